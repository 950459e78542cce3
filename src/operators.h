// The operator characters of Operate64, each mapped to the operation of the
// command it stands for.
#pragma once
#include "int64_ops.h"

namespace zentrik::operators {

using ops::u64;
using Operation = u64 (*)(u64 a, u64 b);

// Shift operators count by the low 8 bits of b, as the shift commands do with their count.
constexpr u64 ShiftLeftBy(u64 a, u64 b) { return ops::ShiftLeft(a, static_cast<std::uint8_t>(b)); }
constexpr u64 ShiftRightBy(u64 a, u64 b) { return ops::ShiftRight(a, static_cast<std::uint8_t>(b)); }
constexpr u64 NotA(u64 a, u64) { return ops::Not(a); }
constexpr u64 Zero(u64, u64) { return 0; }

// Characters from '%' (0x25) to '~' (0x7E).
constexpr int kFirst = 0x25;
constexpr int kCount = 90;

struct Table {
  Operation at[kCount];
};

constexpr Table BuildTable() {
  Table t{};
  for (auto& op : t.at) op = Zero;
  t.at['%' - kFirst] = ops::Modulo;
  t.at['&' - kFirst] = ops::And;
  t.at['*' - kFirst] = ops::Multiply;
  t.at['+' - kFirst] = ops::Add;
  t.at['-' - kFirst] = ops::Subtract;
  t.at['/' - kFirst] = ops::Divide;
  t.at['<' - kFirst] = ShiftLeftBy;
  t.at['>' - kFirst] = ShiftRightBy;
  t.at['^' - kFirst] = ops::Xor;
  t.at['|' - kFirst] = ops::Or;
  t.at['~' - kFirst] = NotA;
  return t;
}

inline constexpr Table kTable = BuildTable();

// The character is taken as signed, so bytes 0x80 to 0xFF fall outside the
// table like NUL does, and give 0.
constexpr u64 Apply(char op, u64 a, u64 b) {
  unsigned index = static_cast<unsigned>(static_cast<signed char>(op) - kFirst);
  return index < kCount ? kTable.at[index](a, b) : 0;
}

}  // namespace zentrik::operators
