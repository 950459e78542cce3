// What the first bytes of a text file say of its encoding, the one place the
// tool reads them: a byte-order mark, or, without one, the NUL bytes that
// UTF-16 puts beside each ASCII character.
#pragma once
#include <cstddef>
#include <string_view>

namespace zentrik_host {

enum class ByteOrderMark { None, Utf8, Utf16LittleEndian, Utf16BigEndian };

constexpr ByteOrderMark MarkOf(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return ByteOrderMark::Utf8;
  if (text.substr(0, 2) == "\xFF\xFE") return ByteOrderMark::Utf16LittleEndian;
  if (text.substr(0, 2) == "\xFE\xFF") return ByteOrderMark::Utf16BigEndian;
  return ByteOrderMark::None;
}

constexpr std::size_t MarkSize(ByteOrderMark mark) {
  return mark == ByteOrderMark::Utf8 ? 3 : mark == ByteOrderMark::None ? 0 : 2;
}

// Text saved as UTF-16 (Notepad's "Unicode", PowerShell 5.1's `>`): it begins
// with a UTF-16 byte-order mark, or without one has a NUL beside its first
// ASCII character, before it in big-endian order and after it in
// little-endian order. A line cut from big-endian text at a line break may be
// that lone NUL.
constexpr bool LooksLikeUtf16(std::string_view start) {
  const ByteOrderMark mark = MarkOf(start);
  if (mark == ByteOrderMark::Utf16LittleEndian || mark == ByteOrderMark::Utf16BigEndian) return true;
  const bool second = start.size() >= 2 && start[1] == '\0';
  return !start.empty() && (start[0] == '\0') != second;
}

}  // namespace zentrik_host
