// Decimal text for 64-bit values, with no host and no C runtime behind it.
//
// Formatting is shaped for the 32-bit build, where every 64-bit division is a
// library call: the magnitude is cut into base-10^8 chunks with at most two
// 64-bit divisions, and each chunk is written with 32-bit arithmetic, two
// digits at a time.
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

inline void WritePair(char* p, std::uint32_t v) { __builtin_memcpy(p, &kDigitPairs[2 * v], 2); }

// v < 10^8, written as exactly eight digits.
inline void Write8(char* p, std::uint32_t v) {
  std::uint32_t high = v / 10000, low = v % 10000;
  WritePair(p, high / 100);
  WritePair(p + 2, high % 100);
  WritePair(p + 4, low / 100);
  WritePair(p + 6, low % 100);
}

inline std::size_t DigitCount(std::uint32_t v) {
  std::size_t n = 1;
  for (std::uint32_t limit = 10; n < 10 && v >= limit; limit *= 10) ++n;
  return n;
}

// v written with no leading zeros; returns the number of characters.
inline std::size_t Write32(char* out, std::uint32_t v) {
  std::size_t n = DigitCount(v);
  char* p = out + n;
  while (v >= 100) {
    p -= 2;
    WritePair(p, v % 100);
    v /= 100;
  }
  if (v >= 10)
    WritePair(p - 2, v);
  else
    p[-1] = static_cast<char>('0' + v);
  return n;
}

inline std::size_t WriteUnsigned(char* out, std::uint64_t u) {
  constexpr std::uint32_t kChunk = 100000000;
  if (u >> 32 == 0) return Write32(out, static_cast<std::uint32_t>(u));
  std::uint64_t q = u / kChunk;
  auto low8 = static_cast<std::uint32_t>(u - q * kChunk);
  std::size_t n;
  if (q >> 32 == 0) {
    n = Write32(out, static_cast<std::uint32_t>(q));
  } else {
    std::uint64_t top = q / kChunk;  // at most 1844
    n = Write32(out, static_cast<std::uint32_t>(top));
    Write8(out + n, static_cast<std::uint32_t>(q - top * kChunk));
    n += 8;
  }
  Write8(out + n, low8);
  return n + 8;
}

// Writes a as signed decimal text followed by a NUL; out needs kMaxLength + 1
// bytes. Returns the length without the NUL.
inline std::size_t Format(char* out, std::uint64_t a) {
  std::size_t sign = 0;
  if (ops::IsNegative(a)) {
    out[0] = '-';
    sign = 1;
  }
  std::size_t n = sign + WriteUnsigned(out + sign, ops::Magnitude(a));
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
  std::uint64_t v = 0;
  for (unsigned d; (d = at() - '0') <= 9; ++s) v = v * 10 + d;
  return negative ? ops::Negate(v) : v;
}

}  // namespace zentrik::decimal
