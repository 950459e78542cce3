// Character sets of the stand-in host. Character set 1 is Unicode: UTF-16 in
// the host's own text form, UTF-8 when NUL-terminated. Character set 0 is
// Windows-1252, one byte a character, and cannot hold most of Unicode:
// characters it lacks become '?'.
#pragma once
#include <string>
#include <string_view>

namespace standin {

std::u16string Utf8ToUtf16(std::string_view utf8);  // malformed input becomes U+FFFD
// The offset of the first byte where s stops being UTF-8, or npos when it is UTF-8 throughout.
std::size_t Utf8ErrorAt(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view utf16);  // unpaired surrogates become U+FFFD
std::u16string Cp1252ToUtf16(std::string_view bytes);
std::string Utf16ToCp1252(std::u16string_view utf16);  // unmappable characters become '?'

}  // namespace standin
