// Letter case, the one place the tool folds it. Only ASCII letters are
// folded: the names compared (commands, options, the file and folder names
// --check looks for, a download mark's keys) are ASCII, and any other byte is
// kept and compared as it is, whatever the system's locale.
#pragma once
#include <string>
#include <string_view>

namespace zentrik_host {

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string Lower(std::string s) {
  for (char& c : s) c = LowerAscii(c);
  return s;
}
inline std::string Upper(std::string s) {
  for (char& c : s) c = UpperAscii(c);
  return s;
}

// Whether a and b are the same name but for letter case.
constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace zentrik_host
