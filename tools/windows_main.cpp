// zentrik-host.exe: the tool on Windows. The command line arrives in UTF-16
// and is handed on in UTF-8, the tool's text throughout, converted by the
// stand-in host's converters as a 4D host's text would be; --check is the
// Windows tool's own (plugins_check.h). Everything else is zentrik-host.
#include <windows.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "output.h"
#include "plugin_file.h"
#include "plugins_check.h"
#include "plugin_load.h"
#include "windows_text.h"

namespace zentrik_host {
namespace {

// Whether the words ask for --check: before a lone --, which ends the options.
bool AsksForCheck(const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--") return false;
    if (words[i] == "--check" || words[i].rfind("--check=", 0) == 0) return true;
  }
  return false;
}

int Check(int argc, char** argv) {
  CheckOptions options;
  CLI::App app;
  app.set_help_flag();
  app.add_option("--check", options.folder)->required();
  app.add_option("--sums", options.sums);
  try {
    app.parse(argc, argv);
    if (options.folder.empty()) throw BadCall{"--check needs a folder: the Plugins folder or the structure file's"};
    const int status = RunCheck(options);
    FlushOut();
    return status;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zentrik-host: --check takes a folder and, optionally, --sums FILE: %s\n", e.what());
  } catch (const BadCall& e) {
    FlushOut();
    std::fprintf(stderr, "zentrik-host: %s\n", e.message.c_str());
  } catch (const std::exception& e) {
    FlushOut();
    std::fprintf(stderr, "zentrik-host: internal error: %s; this is the tool's own failure, not the plug-in's\n",
                 e.what());
    return kToolFailed;
  }
  return kBadCall;
}

// The console shows the tool's UTF-8 as it is; its code page is put back at exit.
UINT consoleOutput = 0;
void RestoreConsole() { SetConsoleOutputCP(consoleOutput); }

}  // namespace
}  // namespace zentrik_host

int wmain(int argc, wchar_t** wargv) {
  using namespace zentrik_host;
  WatchForPluginFaults();
  if ((consoleOutput = GetConsoleOutputCP()) != 0 && consoleOutput != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    std::atexit(RestoreConsole);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(Utf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return AsksForCheck(words) ? Check(argc, argv.data()) : Main(argc, argv.data());
}
