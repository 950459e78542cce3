/*
 * Turns an exception that no handler catches into one line of text and ends the process with exit
 * status 1. The line holds the exception code, its kind and the module plus offset where it
 * happened. It goes to the callback given to SetCrashReport or, when none is set, to standard
 * error after the tool's buffered output.
 */
#include "windows_crash.h"

#include <windows.h>

#include <cstdio>

#include "output.h"
#include "windows_text.h"

namespace zentrik_host {
namespace {

// A function-local static, so the filter finds the callback whenever it runs; empty means the
// usual message.
std::function<void(const std::string&)>& Report() {
  static std::function<void(const std::string&)> report;
  return report;
}

// "Zentrik.4DX+0x1234", or the bare address outside any module.
std::string Where(void* address) {
  HMODULE module = nullptr;
  char text[64];
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
  }
  std::wstring path(MAX_PATH, L'\0');
  // Resized to the length the call returns, so no trailing NULs remain.
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  std::snprintf(text, sizeof text, "+0x%lX",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module)));
  // With no separator, npos + 1 wraps to 0 and the whole path is kept; a module at 0x10000000 and
  // an address 0x10000690 give "Zentrik.4DX+0x690".
  return Utf8(path.substr(path.find_last_of(L"\\/") + 1)) + text;
}

const char* Kind(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return " (access violation)";
    case EXCEPTION_STACK_OVERFLOW: return " (stack overflow)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return " (illegal instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return " (integer division by zero)";
  }
  // Any other code gets no description after its number.
  return "";
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* e) {
  char code[32];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode));
  const std::string what = std::string("stopped the process: exception ") + code +
                           Kind(e->ExceptionRecord->ExceptionCode) + " at " +
                           Where(e->ExceptionRecord->ExceptionAddress);
  if (Report()) {
    Report()(what);
  } else {
    // Output printed so far is flushed first, so it comes before the message.
    FlushOut();
    std::fprintf(stderr, "zentrik-host: the plug-in %s\n", what.c_str());
  }
  std::fflush(stderr);
  // The process ends here, so the filter never returns a value.
  ExitProcess(1);
}

}  // namespace

void ReportCrashes() {
  // No dialog box from Windows for a fault or a missing file: the tool says what happened.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(OnCrash);
}

void SetCrashReport(std::function<void(const std::string&)> report) { Report() = std::move(report); }

}  // namespace zentrik_host
