// zentrik-host.exe loads the plug-in with LoadLibrary, so that what it reports
// is what Windows itself does with the file: the same loader a 4D host uses.
// A fault inside the plug-in reaches the process's unhandled-exception filter.
#include <windows.h>

#include <cstdio>

#include "output.h"
#include "plugin_load.h"
#include "windows_text.h"

namespace zentrik_host {
namespace {

// "Zentrik.4DX+0x690", or the bare address outside any module.
std::string Where(void* address) {
  HMODULE module = nullptr;
  char text[32];
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
  }
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  std::snprintf(
      text, sizeof text, "+0x%lX",
      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module)));
  return Utf8(path.substr(path.find_last_of(L"\\/") + 1)) + text;
}

const char* Kind(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "an access violation";
    case EXCEPTION_STACK_OVERFLOW: return "a stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return "an illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: return "an arithmetic fault, such as a division by zero";
    case EXCEPTION_BREAKPOINT: return "a breakpoint";
  }
  return "an exception";
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* e) {
  const char* during = CallUnderWay();
  if (during == nullptr) return EXCEPTION_CONTINUE_SEARCH;  // the tool's own: it ends as it would
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode));
  const std::string what = std::string("stopped the process ") + during + " with " +
                           Kind(e->ExceptionRecord->ExceptionCode) + " (exception " + code + " at " +
                           Where(e->ExceptionRecord->ExceptionAddress) + ")";
  if (CrashReport()) {
    CrashReport()(what);
  } else {
    FlushOut();
    std::fprintf(stderr, "zentrik-host: the plug-in %s; a 4D host would crash here\n", what.c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(1);
}

}  // namespace

std::string DefaultPlugin() { return ExeFolder() + "\\Zentrik.bundle\\Contents\\Windows\\Zentrik.4DX"; }
const char* const kDefaultPluginMissing =
    "; zentrik-host.exe looks for Zentrik.bundle beside itself: give --plugin PATH";
const char* const kPluginHelp =
    "the plug-in file: a .4DX DLL (by default the one in the\n"
    "                   Zentrik.bundle beside zentrik-host.exe)";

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

void WatchForPluginFaults() {
  // No dialog box from Windows for a fault or a missing file: the tool says what happened.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(OnFault);
}

const char* const kLoadedBy = "Windows";
std::string ReleaseFolder() { return ExeFolder(); }

const bool kSeesDownloadMarks = true;

}  // namespace zentrik_host
