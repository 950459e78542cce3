// zentrik-host.exe: the tool on Windows. The command line arrives in UTF-16
// and is handed on in UTF-8, the tool's text throughout, converted by the
// stand-in host's converters as a 4D host's text would be. Everything else is
// zentrik-host.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "output.h"
#include "plugin_file.h"
#include "plugin_load.h"
#include "windows_text.h"

namespace zentrik_host {
namespace {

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
  return Main(argc, argv.data());
}
