// Pure 64-bit operations behind the commands. They know nothing of the host:
// values travel as the raw two's-complement bit pattern in a uint64_t, and all
// arithmetic is done unsigned so that nothing here is undefined behaviour.
#pragma once
#include <cstdint>

namespace zentrik::ops {

using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr bool IsNegative(u64 a) { return (a >> 63) != 0; }
constexpr u64 Negate(u64 a) { return ~a + 1; }
constexpr u64 Magnitude(u64 a) { return IsNegative(a) ? Negate(a) : a; }

constexpr u64 Add(u64 a, u64 b) { return a + b; }
constexpr u64 Subtract(u64 a, u64 b) { return a - b; }
constexpr u64 Multiply(u64 a, u64 b) { return a * b; }

// Signed division on magnitudes, truncating toward zero. The quotient is
// negated only when exactly one operand is negative, so the minimum value
// divided by -1 stays the minimum value instead of trapping. A zero divisor
// gives quotient 0 and remainder a, which keeps a = q*b + r true everywhere.
constexpr u64 Divide(u64 a, u64 b) {
  if (b == 0) return 0;
  u64 q = Magnitude(a) / Magnitude(b);
  return IsNegative(a) != IsNegative(b) ? Negate(q) : q;
}
constexpr u64 Modulo(u64 a, u64 b) {
  if (b == 0) return a;
  u64 r = Magnitude(a) % Magnitude(b);
  return IsNegative(a) ? Negate(r) : r;
}

constexpr u64 And(u64 a, u64 b) { return a & b; }
constexpr u64 Or(u64 a, u64 b) { return a | b; }
constexpr u64 Xor(u64 a, u64 b) { return a ^ b; }
constexpr u64 Not(u64 a) { return ~a; }

// Shift counts arrive already reduced to 0..255; 64 and more shift every bit out.
constexpr u64 ShiftLeft(u64 a, std::uint8_t n) { return n >= 64 ? 0 : a << n; }
// Arithmetic: the sign fills from the left. Counts from 63 on leave only the sign.
constexpr u64 ShiftRight(u64 a, std::uint8_t n) { return static_cast<u64>(static_cast<i64>(a) >> (n < 64 ? n : 63)); }

constexpr std::int16_t Compare(u64 a, u64 b) {
  i64 x = static_cast<i64>(a), y = static_cast<i64>(b);
  return static_cast<std::int16_t>((x > y) - (x < y));
}

constexpr u64 ByteSwap(u64 a) { return __builtin_bswap64(a); }

constexpr std::int32_t High32(u64 a) { return static_cast<std::int32_t>(a >> 32); }
constexpr std::int32_t Low32(u64 a) { return static_cast<std::int32_t>(a); }
constexpr u64 FromHalves(std::int32_t low, std::int32_t high) {
  return static_cast<u64>(static_cast<std::uint32_t>(high)) << 32 | static_cast<std::uint32_t>(low);
}

constexpr u64 kMax64 = 0x7FFFFFFFFFFFFFFF;
constexpr u64 kMin64 = 0x8000000000000000;

}  // namespace zentrik::ops
