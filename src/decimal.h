// Decimal text for 64-bit values, with no host and no C runtime behind it.
//
// Formatting is shaped for the 32-bit build, where every 64-bit division is a
// library call: the magnitude is cut into base-10^8 chunks with at most two
// 64-bit divisions, and each chunk is written two digits at a time with
// multiplications only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "int64_ops.h"

namespace zentrik::decimal {

// The longest text is "-9223372036854775808": 20 characters.
constexpr std::size_t kMaxLength = 20;

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Formatting works in base-10^8 chunks, which fit 32 bits.
constexpr std::uint32_t kChunk = 100000000;

inline void WritePair(char* p, std::uint32_t v) { __builtin_memcpy(p, &kDigitPairs[2 * v], 2); }

// Digits come out of a 32.32 fixed-point number y that holds v / 10^(2k) a
// little above its true value (by less than one unit of its last pair): the
// integer part is the leading pair, and each multiplication of the fraction by
// 100 brings the next pair into the integer part. A 32 x 32 -> 64-bit product
// is one instruction even on 32-bit x86, so no division is needed.
struct FixedPoint {
  std::uint64_t y;
  std::uint32_t Lead() const { return static_cast<std::uint32_t>(y >> 32); }
  std::uint32_t NextPair() {
    y = std::uint64_t{static_cast<std::uint32_t>(y)} * 100;
    return static_cast<std::uint32_t>(y >> 32);
  }
};

// v / 10^2, v / 10^4, v / 10^6 for v below 10^4, 10^6, 10^8. The first two use
// the rounded-up reciprocal directly; the third needs more precision, then a
// rounding up of its own.
inline FixedPoint Scale2(std::uint32_t v) { return {std::uint64_t{v} * 42949673}; }
inline FixedPoint Scale4(std::uint32_t v) { return {std::uint64_t{v} * 429497}; }
inline FixedPoint Scale6(std::uint32_t v) { return {(std::uint64_t{v} * 281474977 >> 16) + 1}; }

// v < 10^8, written as exactly eight digits.
inline void Write8(char* p, std::uint32_t v) {
  FixedPoint f = Scale6(v);
  WritePair(p, f.Lead());
  WritePair(p + 2, f.NextPair());
  WritePair(p + 4, f.NextPair());
  WritePair(p + 6, f.NextPair());
}

// Writes the leading one or two digits; returns how many. Without a branch:
// a lone digit is the second character of its pair, and the character after
// it is left for the next write to cover.
inline std::size_t WriteLead(char* p, std::uint32_t lead) {
  const std::size_t lone = lead < 10;
  const char* pair = &kDigitPairs[2 * lead];
  p[0] = pair[lone];
  p[1] = pair[1];
  return 2 - lone;
}

// v < 10^8, written with no leading zeros; returns the number of characters.
inline std::size_t WriteUpTo8(char* out, std::uint32_t v) {
  if (v < 100) return WriteLead(out, v);
  FixedPoint f;
  int pairs;
  if (v < 10000) {
    f = Scale2(v), pairs = 1;
  } else if (v < 1000000) {
    f = Scale4(v), pairs = 2;
  } else {
    f = Scale6(v), pairs = 3;
  }
  std::size_t n = WriteLead(out, f.Lead());
  for (int i = 0; i < pairs; ++i, n += 2) WritePair(out + n, f.NextPair());
  return n;
}

inline std::size_t Write32(char* out, std::uint32_t v) {
  if (v < kChunk) return WriteUpTo8(out, v);
  std::uint32_t high = v / kChunk;
  std::size_t n = WriteLead(out, high);
  Write8(out + n, v - high * kChunk);
  return n + 8;
}

// At most two 64-bit divisions, each by a constant; everything else is 32-bit.
inline std::size_t WriteUnsigned(char* out, std::uint64_t u) {
  if (u >> 32 == 0) return Write32(out, static_cast<std::uint32_t>(u));
  std::uint64_t q = u / kChunk;
  auto low8 = static_cast<std::uint32_t>(u - q * kChunk);
  std::size_t n;
  if (q < kChunk) {
    n = WriteUpTo8(out, static_cast<std::uint32_t>(q));
  } else {
    std::uint64_t top = q / kChunk;  // at most 1844
    n = WriteUpTo8(out, static_cast<std::uint32_t>(top));
    Write8(out + n, static_cast<std::uint32_t>(q - top * kChunk));
    n += 8;
  }
  Write8(out + n, low8);
  return n + 8;
}

// Writes a as signed decimal text followed by a NUL; out needs kMaxLength + 1
// bytes. Returns the length without the NUL.
inline std::size_t Format(char* out, std::uint64_t a) {
  const std::size_t sign = a >> 63;
  out[0] = '-';  // covered by the first digit when a is not negative
  std::size_t n = sign + WriteUnsigned(out + sign, sign ? ops::Negate(a) : a);
  out[n] = '\0';
  return n;
}

// Parses NUL-terminated text: leading white space (tab to carriage return and
// space), one optional sign, then decimal digits up to the first non-digit.
// It never fails: no digits give 0, and large values wrap modulo 2^64.
inline std::uint64_t Parse(const char* s) {
  auto at = [&s] { return static_cast<unsigned>(static_cast<unsigned char>(*s)); };
  while (at() == ' ' || at() - '\t' <= unsigned{'\r' - '\t'}) ++s;
  bool negative = *s == '-';
  if (negative || *s == '+') ++s;
  // Two digits a step halve the chain of dependent multiplications. The second
  // character exists whenever the first is a digit: the text ends with a NUL.
  std::uint64_t v = 0;
  for (unsigned d1, d2; (d1 = at() - '0') <= 9; s += 2) {
    if ((d2 = static_cast<unsigned char>(s[1]) - unsigned{'0'}) > 9) {
      v = v * 10 + d1;
      ++s;
      break;
    }
    v = v * 100 + (d1 * 10 + d2);
  }
  return negative ? ops::Negate(v) : v;
}

}  // namespace zentrik::decimal
