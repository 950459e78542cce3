// The operator characters of Operate64, each mapped to the operation of the
// command it stands for.
#pragma once
#include "int64_ops.h"

namespace zentrik::operators {

using ops::u64;

// Shift operators count by the low 8 bits of b, as the shift commands do with their count.
constexpr u64 ShiftLeftBy(u64 a, u64 b) { return ops::ShiftLeft(a, static_cast<std::uint8_t>(b)); }
constexpr u64 ShiftRightBy(u64 a, u64 b) { return ops::ShiftRight(a, static_cast<std::uint8_t>(b)); }
constexpr u64 NotA(u64 a, u64) { return ops::Not(a); }

// Any other character, NUL and the bytes from 0x80 up included, gives 0.
constexpr u64 Apply(char op, u64 a, u64 b) {
  switch (op) {
    case '%': return ops::Modulo(a, b);
    case '&': return ops::And(a, b);
    case '*': return ops::Multiply(a, b);
    case '+': return ops::Add(a, b);
    case '-': return ops::Subtract(a, b);
    case '/': return ops::Divide(a, b);
    case '<': return ShiftLeftBy(a, b);
    case '>': return ShiftRightBy(a, b);
    case '^': return ops::Xor(a, b);
    case '|': return ops::Or(a, b);
    case '~': return NotA(a, b);
    default: return 0;
  }
}

}  // namespace zentrik::operators
