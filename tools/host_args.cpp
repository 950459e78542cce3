#include "host_args.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "letter_case.h"
#include "text_codec.h"

namespace zentrik_host {
namespace {

using nlohmann::json;
using standin::Arg;

template <class T>
std::optional<T> ParseWhole(const std::string& s, int base = 10) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// `0x` and 1 to `digits` hex digits: a bit pattern of that width.
std::optional<std::uint64_t> ParseHex(const std::string& s, std::size_t digits) {
  if (s.size() < 3 || s.size() > 2 + digits || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  return ParseWhole<std::uint64_t>(s.substr(2), 16);
}

// Characters of UTF-8 text: every byte that does not continue a character.
bool StartsCharacter(char ch) { return (ch & 0xC0) != 0x80; }
std::size_t CharacterCount(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), StartsCharacter));
}
// The first n characters, never part of one.
std::string FirstCharacters(const std::string& utf8, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < utf8.size(); ++end)
    if (StartsCharacter(utf8[end]) && seen++ == n) break;
  return utf8.substr(0, end);
}

// An argument of `kind` written as `s`, the same way on the command line and in a batch line.
std::optional<Arg> ParseArg(Kind kind, const std::string& s) {
  switch (kind) {
    case Kind::Text:
      if (CharacterCount(s) <= kMaxTextCharacters) return standin::Text(s);
      break;
    case Kind::Real:
      if (auto bits = ParseHex(s, 16)) return standin::RealBits(*bits);
      if (auto v = ParseWhole<std::int64_t>(s)) return standin::Real(*v);
      if (auto bits = ParseWhole<std::uint64_t>(s)) return standin::RealBits(*bits);
      break;
    case Kind::Int16:
      if (auto bits = ParseHex(s, 4)) return standin::Int16(static_cast<std::int16_t>(*bits));
      if (auto v = ParseWhole<std::int16_t>(s)) return standin::Int16(*v);
      break;
    case Kind::Int32:
      if (auto bits = ParseHex(s, 8)) return standin::Int32(static_cast<std::int32_t>(*bits));
      if (auto v = ParseWhole<std::int32_t>(s)) return standin::Int32(*v);
      break;
    case Kind::None: break;
  }
  return std::nullopt;
}

const char* Expectation(Kind kind) {
  switch (kind) {
    case Kind::Real:
      return "a Real: a decimal integer from -9223372036854775808 to 18446744073709551615, or 0x and 1 to 16 hex "
             "digits";
    case Kind::Int16: return "an Integer: a decimal integer from -32768 to 32767, or 0x and 1 to 4 hex digits";
    case Kind::Int32: return "a Longint: a decimal integer from -2147483648 to 2147483647, or 0x and 1 to 8 hex digits";
    case Kind::Text: return "a Text of at most 4095 characters";
    case Kind::None: break;
  }
  return "nothing";
}

// The byte where s stops being text an argument can carry: a NUL, which would
// end the text there, or the start of what is no UTF-8; npos when none.
std::size_t EncodingFaultAt(const std::string& s) { return std::min(s.find('\0'), standin::Utf8ErrorAt(s)); }

// An argument as the user wrote it; a long one cut after 40 characters, with
// its count of characters (of the text itself: no quotes, no escapes).
std::string Shown(const std::string& written, Quote quote) {
  const std::size_t count = CharacterCount(written);
  const std::string piece = count > 60 ? FirstCharacters(written, 40) : written;
  std::string shown = quote == Quote::Json   ? json(piece).dump(-1, ' ', false, json::error_handler_t::replace)
                      : quote == Quote::Word ? "\"" + piece + "\""
                                             : piece;
  return count > 60 ? shown + "... (" + std::to_string(count) + " characters)" : shown;
}

}  // namespace

// Edits between a and b, each an insertion, a deletion, a substitution or a
// swap of neighbours.
std::size_t TypoDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

void CheckEncoding(const std::string& s, const std::string& what, Quote quote) {
  const std::size_t at = EncodingFaultAt(s);
  if (at == std::string::npos) return;
  // A JSON string's position is counted in its characters, as written between its quotes.
  const std::string where = quote == Quote::Word ? "byte " + std::to_string(at + 1)
                                                 : "character " + std::to_string(CharacterCount(s.substr(0, at)) + 1);
  if (s[at] == '\0')
    throw BadCall{what + " holds a NUL" + (quote == Quote::Word ? " byte" : " (\\u0000)") + " at " + where};
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(s[at])));
  throw BadCall{what + " is not valid UTF-8 at " + where + " (" + byte + ")"};
}

const CommandInfo& CommandNamed(const std::string& name, Quote quote) {
  CheckEncoding(name, "the command name", quote);
  if (const CommandInfo* c = zentrik::FindCommand(name)) return *c;
  // The name in another letter case, or else every name one typo away.
  std::string near;
  for (std::size_t typos : {0, 1}) {
    for (const CommandInfo& c : zentrik::kCommands)
      if (TypoDistance(Lower(name), Lower(c.name)) == typos) near += (near.empty() ? "" : " or ") + std::string(c.name);
    if (!near.empty()) break;
  }
  throw BadCall{"unknown command \"" + name + "\"; " + (near.empty() ? "" : "did you mean " + near + "? ") +
                "--list shows the commands"};
}

void CheckCount(const CommandInfo& c, std::size_t given) {
  const auto wanted = static_cast<std::size_t>(c.ParameterCount());
  if (given == wanted) return;
  std::string names;
  for (const std::string& n : zentrik::ParameterNames(c)) names += (names.empty() ? "" : ", ") + n;
  throw BadCall{std::string(c.name) + " takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s") +
                (names.empty() ? "" : " (" + names + ")") + ", not " + std::to_string(given)};
}

Arg ToArg(const CommandInfo& c, std::size_t i, const std::string& s, Quote quote) {
  const std::string what =
      std::string(c.name) + ": argument " + std::to_string(i + 1) + " (" + zentrik::ParameterNames(c)[i] + ")";
  if (quote != Quote::AsWritten) CheckEncoding(s, what, quote);
  // Text is a JSON string in a batch line; a number may be a JSON number or string.
  if (c.parameters[i] != Kind::Text || quote != Quote::AsWritten)
    if (auto arg = ParseArg(c.parameters[i], s)) return *arg;
  const bool jsonText = c.parameters[i] == Kind::Text && quote != Quote::Word;
  throw BadCall{what + " must be " +
                (jsonText ? "a Text: a JSON string of at most 4095 characters" : Expectation(c.parameters[i])) +
                ", not " + Shown(s, quote)};
}

std::vector<Arg> ToArgs(const CommandInfo& c, const std::vector<std::string>& words) {
  CheckCount(c, words.size());
  std::vector<Arg> args;
  for (std::size_t i = 0; i < words.size(); ++i) args.push_back(ToArg(c, i, words[i], Quote::Word));
  return args;
}

}  // namespace zentrik_host
