// Decimal text for 64-bit values, with no host and no C runtime behind it.
//
// Formatting is shaped for the 32-bit build, where every 64-bit division is a
// library call: the magnitude is cut into base-10^8 chunks with at most one
// 64-bit division, and each chunk is written two digits at a time with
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

// One 64-bit division, by a constant, and only from 2^32 up; everything else
// is 32-bit. The quotient q is below 2^38, so q / 10^8 is (q / 2^8) / 5^8
// with a 32-bit dividend: a multiplication, not a second library call.
inline std::size_t WriteUnsigned(char* out, std::uint64_t u) {
  if (u >> 32 == 0) return Write32(out, static_cast<std::uint32_t>(u));
  std::uint64_t q = u / kChunk;
  auto low8 = static_cast<std::uint32_t>(u - q * kChunk);
  std::size_t n;
  if (q < kChunk) {
    n = WriteUpTo8(out, static_cast<std::uint32_t>(q));
  } else {
    std::uint32_t top = static_cast<std::uint32_t>(q >> 8) / (kChunk >> 8);  // at most 1844
    n = WriteUpTo8(out, top);
    Write8(out + n, static_cast<std::uint32_t>(q) - top * kChunk);
    n += 8;
  }
  Write8(out + n, low8);
  return n + 8;
}

// Writes a as signed decimal text followed by a NUL. Returns the length
// without the NUL. The buffer's size is part of its type, so one too small for
// the longest text and its NUL is a compile error, not a byte written past it.
template <std::size_t N>
inline std::size_t Format(char (&out)[N], std::uint64_t a) {
  static_assert(N > kMaxLength, "the buffer must hold the longest text and its NUL");
  const std::size_t sign = a >> 63;
  out[0] = '-';  // covered by the first digit when a is not negative
  std::size_t n = sign + WriteUnsigned(out + sign, sign ? ops::Negate(a) : a);
  out[n] = '\0';
  return n;
}

// Parsing reads four characters at a time, so it may read up to three bytes
// past the text's NUL: the text's storage must extend that far.
constexpr std::size_t kParseSlack = 3;

inline std::uint32_t Load4(const char* s) {
  std::uint32_t w;
  __builtin_memcpy(&w, s, 4);
  return w;
}

// The high bit of each byte of w that is not an ASCII digit: below '0' the
// subtraction wraps, above '9' the addition reaches 0x80 (or, from 0xBA up,
// wraps while the subtraction stays high). A byte's borrow or carry only
// reaches the bytes after it, so the first non-digit is always marked.
inline std::uint32_t NonDigitBytes(std::uint32_t w) { return ((w - 0x30303030) | (w + 0x46464646)) & 0x80808080; }

// Four digits, one a byte with the first in the lowest, as a number up to
// 9999: adjacent digits pair up as d0 * 10 + d1, then the pairs as p0 * 100 + p1.
inline std::uint32_t FourDigits(std::uint32_t digits) {
  digits = digits * 10 + (digits >> 8);
  return ((digits & 0x00FF00FF) * (100 << 16 | 1)) >> 16;
}

// For k leading digits (0 to 3): the factor that moves them to the top bytes,
// so the bytes below read as leading zeros, and ten to the power k.
struct Lead {
  std::uint32_t toTop, scale;
};
inline constexpr Lead kLead[4] = {{0, 1}, {1u << 24, 10}, {1u << 16, 100}, {1u << 8, 1000}};

// The leading digits of four characters: their value, ten to the power of
// their count, and whether all four were digits (so more may follow).
struct DigitRun {
  std::uint32_t value, scale;
  bool full;
};

inline DigitRun LeadingDigits(const char* s) {
  const std::uint32_t w = Load4(s), nonDigits = NonDigitBytes(w), digits = w & 0x0F0F0F0F;
  if (nonDigits == 0) return {FourDigits(digits), 10000, true};
  const Lead& lead = kLead[__builtin_ctz(nonDigits) / 8];
  return {FourDigits(digits * lead.toTop), lead.scale, false};
}

// Parses NUL-terminated text: leading white space (tab to carriage return and
// space), one optional sign, then decimal digits up to the first non-digit.
// It never fails: no digits give 0, and large values wrap modulo 2^64. The
// text's storage must extend kParseSlack bytes past its NUL.
inline std::uint64_t Parse(const char* s) {
  auto at = [&s] { return static_cast<unsigned>(static_cast<unsigned char>(*s)); };
  while (at() <= ' ' && (at() == ' ' || at() - '\t' <= unsigned{'\r' - '\t'})) ++s;
  const bool negative = *s == '-';
  s += negative || *s == '+';
  // Up to eight digits fit 32 bits; only longer text needs 64-bit steps.
  DigitRun run = LeadingDigits(s);
  std::uint32_t first = run.value;
  if (run.full) {
    run = LeadingDigits(s += 4);
    first = first * run.scale + run.value;
  }
  std::uint64_t v = first;
  if (run.full) {
    run = LeadingDigits(s += 4);
    v = std::uint64_t{first} * run.scale + run.value;  // one 32 x 32-bit product
    while (run.full) {
      run = LeadingDigits(s += 4);
      v = v * run.scale + run.value;
    }
  }
  return negative ? ops::Negate(v) : v;
}

}  // namespace zentrik::decimal
