// The plug-in's table of contents: every command with its selector, its
// parameter kinds and its result kind. The dispatcher, the command-line host,
// the host-side declarations and the reference docs are all built from it.
//
// X(selector, name, parameter 1, parameter 2, parameter 3, result, parameter names)
// The command's routine carries the command's name.
#pragma once
#include <cstdint>
#include <string_view>

#define ZENTRIK_COMMANDS(X)                                    \
  X(1, Add64, Real, Real, None, Real, "a b")                   \
  X(2, Subtract64, Real, Real, None, Real, "a b")              \
  X(3, Multiply64, Real, Real, None, Real, "a b")              \
  X(4, Divide64, Real, Real, None, Real, "a b")                \
  X(5, Modulo64, Real, Real, None, Real, "a b")                \
  X(6, And64, Real, Real, None, Real, "a b")                   \
  X(7, Or64, Real, Real, None, Real, "a b")                    \
  X(8, Xor64, Real, Real, None, Real, "a b")                   \
  X(9, Not64, Real, None, None, Real, "a")                     \
  X(10, ShiftRight64, Real, Int16, None, Real, "a count")      \
  X(11, ShiftLeft64, Real, Int16, None, Real, "a count")       \
  X(12, High32, Real, None, None, Int32, "a")                  \
  X(13, Low32, Real, None, None, Int32, "a")                   \
  X(14, Compare64, Real, Real, None, Int16, "a b")             \
  X(15, FromText64, Text, Int32, Int32, Real, "text low high") \
  X(16, ToText64, Real, None, None, Text, "a")                 \
  X(17, Operate64, Text, Real, Real, Real, "operator a b")     \
  X(18, Max64, None, None, None, Real, "")                     \
  X(19, Min64, None, None, None, Real, "")                     \
  X(20, ByteSwap64, Real, None, None, Real, "a")

namespace zentrik {

// Real: a 4D Real whose 8 bytes, read in place, carry a 64-bit integer's bit pattern;
// Int16, Int32: 4D's Integer and Longint; Text: host text.
enum class Kind : std::uint8_t { None, Real, Int16, Int32, Text };

struct CommandInfo {
  std::int32_t selector;
  const char* name;
  Kind parameters[3];
  Kind result;
  const char* parameterNames;  // separated by spaces, in parameter order

  constexpr bool UsesText() const {
    return result == Kind::Text || parameters[0] == Kind::Text || parameters[1] == Kind::Text ||
           parameters[2] == Kind::Text;
  }
  constexpr int ParameterCount() const {
    int n = 0;
    while (n < 3 && parameters[n] != Kind::None) ++n;
    return n;
  }
};

#define ZENTRIK_COMMAND_INFO(sel, name, p1, p2, p3, res, names) \
  CommandInfo{sel, #name, {Kind::p1, Kind::p2, Kind::p3}, Kind::res, names},
inline constexpr CommandInfo kCommands[] = {ZENTRIK_COMMANDS(ZENTRIK_COMMAND_INFO)};
#undef ZENTRIK_COMMAND_INFO

constexpr int kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// The host type a 4D developer declares for each kind. An 8-byte Real
// variable carries a value's bit pattern, not a number.
constexpr const char* HostTypeName(Kind kind) {
  switch (kind) {
    case Kind::Real: return "Real";
    case Kind::Int16: return "Integer";
    case Kind::Int32: return "Longint";
    case Kind::Text: return "Text";
    case Kind::None: break;
  }
  return "";
}

// The command named exactly `name`, or null.
constexpr const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace zentrik
