#include "text_codec.h"

#include <cstdint>
#include <optional>

namespace standin {
namespace {

// Bytes 0x80 to 0x9F of Windows-1252. Its five unassigned bytes map to the C1
// control of the same number, so every byte has a character.
constexpr char16_t kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes one code point of UTF-16 at i, advancing i.
char32_t NextUtf16(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  if (IsHighSurrogate(c) && i < s.size() && IsLowSurrogate(s[i]))
    return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return IsHighSurrogate(c) || IsLowSurrogate(c) ? kReplacement : c;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one character of UTF-8 at i, advancing i past it; nullopt, after
// the bytes that began it, when they are no character: a byte that starts
// none, a character cut short, an overlong form, a surrogate or past U+10FFFF.
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i) {
  auto lead = static_cast<std::uint8_t>(s[i++]);
  int extra = lead < 0x80                    ? 0
              : lead >= 0xF0 && lead <= 0xF4 ? 3
              : lead >= 0xE0                 ? (lead < 0xF0 ? 2 : -1)
              : lead >= 0xC2                 ? 1
                                             : -1;
  if (extra < 0) return std::nullopt;
  char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  int taken = 0;
  while (taken < extra && i < s.size() && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) {
    c = c << 6 | (static_cast<std::uint8_t>(s[i++]) & 0x3F);
    ++taken;
  }
  constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (taken == extra && c >= kLeast[extra] && c <= 0x10FFFF && !IsHighSurrogate(c) && !IsLowSurrogate(c)) return c;
  return std::nullopt;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) AppendUtf16(out, NextUtf8(s, i).value_or(kReplacement));
  return out;
}

std::size_t Utf8ErrorAt(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (!NextUtf8(s, i)) return start;
  }
  return std::string_view::npos;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = NextUtf16(s, i);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view bytes) {
  std::u16string out;
  for (char b : bytes) {
    auto u = static_cast<std::uint8_t>(b);
    out += u >= 0x80 && u < 0xA0 ? kHighControls[u - 0x80] : static_cast<char16_t>(u);
  }
  return out;
}

std::string Utf16ToCp1252(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = NextUtf16(s, i);
    char byte = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) byte = static_cast<char>(c);
    for (int k = 0; k < 32; ++k)
      if (kHighControls[k] == c) byte = static_cast<char>(0x80 + k);
    out += byte;
  }
  return out;
}

}  // namespace standin
