// zentrik-host.exe loads the plug-in with LoadLibrary, so that what it reports
// is what Windows itself does with the file: the same loader a 4D host uses.
#include <windows.h>

#include "plugin_load.h"
#include "windows_text.h"

namespace zentrik_host {

std::string DefaultPlugin() { return ExeFolder() + "\\Zentrik.bundle\\Contents\\Windows\\Zentrik.4DX"; }
const char* const kDefaultPluginMissing =
    "; zentrik-host.exe looks for Zentrik.bundle beside itself: give --plugin PATH";

Plugin OpenPlugin(const std::string& path, const PluginFile& file) {
  if (file.isElf) throw CannotLoad{path + " is a Linux shared library; zentrik-host.exe loads Windows DLLs"};
  // A full path, so that Windows looks for what the DLL needs beside it
  // first, not beside zentrik-host.exe.
  const std::wstring wide = Utf16(path);
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) throw CannotLoad{"Windows cannot load " + path + ": " + SystemMessage(GetLastError())};
  std::shared_ptr<void> keep(module, [](void* m) { FreeLibrary(static_cast<HMODULE>(m)); });
  FARPROC entry = GetProcAddress(module, "FourDPack");
  if (entry == nullptr) throw CannotLoad{path + " has no export named FourDPack, so it is no 4D plug-in"};
  return Plugin{reinterpret_cast<zentrik::EntryPoint>(reinterpret_cast<void*>(entry)), keep};
}

}  // namespace zentrik_host
