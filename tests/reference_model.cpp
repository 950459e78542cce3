/*
 * Computes the result each command selector should produce, using 64-bit integers held as two
 * 32-bit words. Add and Sub carry and borrow by hand, shifts move one bit per step, Mul multiplies
 * 16-bit limbs, and DivMod divides the magnitudes and then fixes the signs. Expected reads each
 * argument through FromBits or PluginSideText, dispatches on the selector, and wraps the result as
 * a Real, Int32, Int16 or Text value.
 */
#include "reference_model.h"

#include <cctype>

#include "text_codec.h"

namespace model {
namespace {

using Kind = zentrik::Kind;

Words Add(Words a, Words b) {
  std::uint32_t lo = a.lo + b.lo;
  // If the low sum wrapped, it is smaller than a.lo: 0xFFFFFFFF + 1 gives lo 0, so 1 carries into
  // hi.
  return {lo, a.hi + b.hi + (lo < a.lo ? 1u : 0u)};
}
// Borrows when a.lo < b.lo: {0,1} minus {1,0} gives lo 0xFFFFFFFF, hi 0.
Words Sub(Words a, Words b) { return {a.lo - b.lo, a.hi - b.hi - (a.lo < b.lo ? 1u : 0u)}; }
Words Not(Words a) { return {~a.lo, ~a.hi}; }
// Two's complement: invert and add one. The minimum, {0,0x80000000}, negates to itself.
Words Neg(Words a) { return Add(Not(a), {1, 0}); }
bool IsNeg(Words a) { return (a.hi & 0x80000000u) != 0; }
bool IsZero(Words a) { return a.lo == 0 && a.hi == 0; }

Words Shl1(Words a) { return {a.lo << 1, a.hi << 1 | a.lo >> 31}; }
// Bit 0 of hi moves into bit 31 of lo, and the sign bit of hi is copied back in.
Words Shr1Arith(Words a) { return {a.lo >> 1 | a.hi << 31, a.hi >> 1 | (a.hi & 0x80000000u)}; }
Words Shr1Logical(Words a) { return {a.lo >> 1 | a.hi << 31, a.hi >> 1}; }

Words ShiftLeft(Words a, unsigned n) {
  // Counts above 64 stop after 64 shifts, which leaves 0 here and 0 or all ones in ShiftRight.
  for (unsigned i = 0; i < n && i < 64; ++i) a = Shl1(a);
  return a;
}
Words ShiftRight(Words a, unsigned n) {
  for (unsigned i = 0; i < n && i < 64; ++i) a = Shr1Arith(a);
  return a;
}

// Schoolbook multiplication on 16-bit limbs, keeping the low four limbs.
Words Mul(Words a, Words b) {
  std::uint32_t x[4] = {a.lo & 0xFFFF, a.lo >> 16, a.hi & 0xFFFF, a.hi >> 16};
  std::uint32_t y[4] = {b.lo & 0xFFFF, b.lo >> 16, b.hi & 0xFFFF, b.hi >> 16};
  std::uint32_t r[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::uint32_t carry = 0;
    // Only limb pairs landing below position 4 are summed, and the carry out of limb 3 is dropped,
    // so the product wraps modulo 2^64.
    for (int j = 0; i + j < 4; ++j) {
      // Cannot overflow: 0xFFFF*0xFFFF plus two values under 2^32 stays under 2^64.
      std::uint64_t t = std::uint64_t{x[i]} * y[j] + r[i + j] + carry;
      r[i + j] = static_cast<std::uint32_t>(t & 0xFFFF);
      carry = static_cast<std::uint32_t>(t >> 16);
    }
  }
  return {r[0] | r[1] << 16, r[2] | r[3] << 16};
}

bool UnsignedLess(Words a, Words b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }

// Restoring binary long division of magnitudes.
void DivMod(Words a, Words b, Words& q, Words& r) {
  q = {0, 0};
  r = a;
  if (IsZero(b)) return;  // quotient 0, remainder a
  // The minimum negates to itself, but as an unsigned magnitude it is still 2^63, and UnsignedLess
  // treats it that way.
  Words n = IsNeg(a) ? Neg(a) : a, d = IsNeg(b) ? Neg(b) : b;
  Words quot{0, 0}, rem{0, 0};
  for (int bit = 63; bit >= 0; --bit) {
    rem = Shl1(rem);
    // Takes bit `bit` of n, reading hi for bits 32 to 63.
    std::uint32_t nb = bit >= 32 ? (n.hi >> (bit - 32)) & 1 : (n.lo >> bit) & 1;
    rem.lo |= nb;
    quot = Shl1(quot);
    if (!UnsignedLess(rem, d)) {
      rem = Sub(rem, d);
      quot.lo |= 1;
    }
  }
  // The quotient truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives q
  // -3, r -1.
  q = IsNeg(a) != IsNeg(b) ? Neg(quot) : quot;
  r = IsNeg(a) ? Neg(rem) : rem;
}

std::int16_t Compare(Words a, Words b) {
  if (a.lo == b.lo && a.hi == b.hi) return 0;
  // The high words are compared signed; when they are equal, the low words are compared unsigned.
  auto ha = static_cast<std::int32_t>(a.hi), hb = static_cast<std::int32_t>(b.hi);
  if (ha != hb) return ha > hb ? 1 : -1;
  return a.lo > b.lo ? 1 : -1;
}

// Reverses all eight bytes, so the low byte of lo becomes the high byte of hi.
Words ByteSwap(Words a) {
  std::uint8_t bytes[8];
  for (int k = 0; k < 4; ++k) {
    bytes[k] = static_cast<std::uint8_t>(a.lo >> (8 * k));
    bytes[4 + k] = static_cast<std::uint8_t>(a.hi >> (8 * k));
  }
  Words r{0, 0};
  for (int k = 0; k < 4; ++k) {
    r.lo |= std::uint32_t{bytes[7 - k]} << (8 * k);
    r.hi |= std::uint32_t{bytes[3 - k]} << (8 * k);
  }
  return r;
}

Words Parse(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Words v{0, 0};
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Computes v*10 as v*8 + v*2, wrapping on overflow. The loop stops at the first non-digit, and
    // text with no digits gives 0.
    Words ten = Add(ShiftLeft(v, 3), ShiftLeft(v, 1));
    v = Add(ten, {static_cast<std::uint32_t>(text[i] - '0'), 0});
  }
  return negative ? Neg(v) : v;
}

Words Operate(char op, Words a, Words b) {
  Words q, r;
  // Division runs before the switch for every operator; a zero divisor yields q 0 and r a.
  DivMod(a, b, q, r);
  switch (op) {
    case '+': return Add(a, b);
    case '-': return Sub(a, b);
    case '*': return Mul(a, b);
    case '/': return q;
    case '%': return r;
    case '&': return {a.lo & b.lo, a.hi & b.hi};
    case '|': return {a.lo | b.lo, a.hi | b.hi};
    case '^': return {a.lo ^ b.lo, a.hi ^ b.hi};
    case '~': return Not(a);
    // Only the low 8 bits of b count as the shift amount.
    case '<': return ShiftLeft(a, b.lo & 0xFF);
    case '>': return ShiftRight(a, b.lo & 0xFF);
    default: return {0, 0};
  }
}

standin::Value RealValue(Words w) { return {Kind::Real, ToBits(w), 0, {}}; }
standin::Value IntValue(Kind k, std::int32_t v) { return {k, 0, v, {}}; }

}  // namespace

Words FromBits(std::uint64_t v) { return {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)}; }
std::uint64_t ToBits(Words w) { return std::uint64_t{w.hi} << 32 | w.lo; }

std::string PluginSideText(const std::string& utf8) {
  std::string bytes = standin::Utf16ToCp1252(standin::Utf8ToUtf16(utf8));
  // Keeps at most 255 bytes of the converted text.
  return bytes.substr(0, 255);
}

standin::Value Expected(const zentrik::CommandInfo& command, const std::vector<standin::Arg>& args) {
  auto real = [&](std::size_t i) { return FromBits(args.at(i).value); };
  auto count = [&](std::size_t i) { return static_cast<unsigned>(args.at(i).value & 0xFF); };
  switch (command.selector) {
    case 1: return RealValue(Operate('+', real(0), real(1)));
    case 2: return RealValue(Operate('-', real(0), real(1)));
    case 3: return RealValue(Operate('*', real(0), real(1)));
    case 4: return RealValue(Operate('/', real(0), real(1)));
    case 5: return RealValue(Operate('%', real(0), real(1)));
    case 6: return RealValue(Operate('&', real(0), real(1)));
    case 7: return RealValue(Operate('|', real(0), real(1)));
    case 8: return RealValue(Operate('^', real(0), real(1)));
    case 9: return RealValue(Not(real(0)));
    case 10: return RealValue(ShiftRight(real(0), count(1)));
    case 11: return RealValue(ShiftLeft(real(0), count(1)));
    // Selector 12 returns the high word as a signed value, and 13 returns the low word.
    case 12: return IntValue(Kind::Int32, static_cast<std::int32_t>(real(0).hi));
    case 13: return IntValue(Kind::Int32, static_cast<std::int32_t>(real(0).lo));
    case 14: return IntValue(Kind::Int16, Compare(real(0), real(1)));
    case 15: {
      std::string text = PluginSideText(args.at(0).text);
      // c_str() parsing stops at the first embedded NUL. Empty text, or text starting with NUL,
      // takes the value from arguments 1 and 2 as lo and hi.
      if (!text.empty() && text.find('\0') != 0) return RealValue(Parse(text.c_str()));
      return RealValue({static_cast<std::uint32_t>(args.at(1).value), static_cast<std::uint32_t>(args.at(2).value)});
    }
    case 16: return {Kind::Text, 0, 0, std::to_string(static_cast<std::int64_t>(args.at(0).value))};
    case 17: {
      std::string text = PluginSideText(args.at(0).text);
      // The first character picks the operator, so empty text or an unknown character gives 0.
      return RealValue(Operate(text.empty() ? '\0' : text[0], real(1), real(2)));
    }
    // These are the largest and smallest signed 64-bit values.
    case 18: return RealValue({0xFFFFFFFFu, 0x7FFFFFFFu});
    case 19: return RealValue({0, 0x80000000u});
    case 20: return RealValue(ByteSwap(real(0)));
  }
  // Selectors outside 1 to 20 give a default-constructed Value.
  return {};
}

}  // namespace model
