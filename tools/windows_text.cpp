#include "windows_text.h"

#include <windows.h>

#include <cstdio>

#include "text_codec.h"

namespace zentrik_host {

// The stand-in host's converters, so that a text reaches the plug-in exactly
// as it would from a 4D host's UTF-16 (wchar_t is UTF-16 on Windows).
std::string Utf8(const std::wstring& s) {
  return standin::Utf16ToUtf8({reinterpret_cast<const char16_t*>(s.data()), s.size()});
}

std::wstring Utf16(const std::string& s) {
  std::u16string units = standin::Utf8ToUtf16(s);
  return {units.begin(), units.end()};
}

std::string SystemMessage(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n ? std::wstring(text, n) : L"";
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "error %lu", error);
  return message.empty() ? code : Utf8(message) + " (" + code + ")";
}

}  // namespace zentrik_host
