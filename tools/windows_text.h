// zentrik-host.exe's text at the edges of Windows: the command line and file
// names arrive in UTF-16 and the tool works in UTF-8 throughout, as the
// stand-in host's text does; Windows' own error messages come back in UTF-8.
#pragma once
#include <string>

namespace zentrik_host {

std::string Utf8(const std::wstring& utf16);  // unpaired surrogates become U+FFFD
std::wstring Utf16(const std::string& utf8);
// Windows' own words for an error code from GetLastError, without the line end.
std::string SystemMessage(unsigned long error);
// The folder zentrik-host.exe itself is in (defined beside its entry, which
// a test program of many calls replaces with its own).
std::string ExeFolder();

}  // namespace zentrik_host
