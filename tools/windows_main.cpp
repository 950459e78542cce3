// zentrik-host.exe: the tool on Windows. The command line arrives in UTF-16
// and is handed on in UTF-8, the tool's text throughout, converted by the
// stand-in host's converters as a 4D host's text would be; and the program
// knows its own folder, where the bundle and a release's SHA256SUMS lie.
// Everything else is zentrik-host.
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

std::string ExeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return Utf8(path.substr(0, path.find_last_of(L"\\/")));
}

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
