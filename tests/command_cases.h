// Edge cases of every command as the host sees them: the arguments it lays
// out and the result it should read back. Shared by the suites that run the
// plug-in through the stand-in host, in-process and under a Windows loader.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "host.h"

namespace command_cases {

using namespace standin;

// The ends of the signed 64-bit range, where the wrap-around cases below turn over: for example,
// Add64 of kMax and 1 gives kMin.
inline constexpr std::int64_t kMax = INT64_MAX;
// kMin has no positive counterpart. Subtracting it from 0, multiplying it by -1 or dividing it by
// -1 therefore gives kMin back, as the Subtract64, Multiply64, Divide64 and Operate64 cases
// expect.
inline constexpr std::int64_t kMin = INT64_MIN;

// An expected slot given as a signed value. The cast keeps the two's-complement bits, so S(-2)
// holds 0xFFFFFFFFFFFFFFFE. The fields are filled in the order kind, slot bits, integer, text, and
// the unused ones are left zero or empty.
inline Value S(std::int64_t v) { return {Kind::Slot, static_cast<std::uint64_t>(v), 0, {}}; }
// An expected slot given as raw bits. It suits results written in hex whose top bit is set, such
// as SB(0xFFFFFFFF'F8000000), which as a signed literal would need a cast.
inline Value SB(std::uint64_t bits) { return {Kind::Slot, bits, 0, {}}; }
// An expected 32-bit integer result. It is held in the integer field, and the slot bits stay zero.
inline Value I32(std::int32_t v) { return {Kind::Int32, 0, v, {}}; }
// An expected 16-bit result. It is held in the same integer field as I32 and is told apart only by
// its kind.
inline Value I16(std::int32_t v) { return {Kind::Int16, 0, v, {}}; }
inline Value T(const char* s) { return {Kind::Text, 0, 0, s}; }
// The input-side counterpart of SB: an argument given as raw slot bits, used for hex operands such
// as B(0x1'00000000).
inline Arg B(std::uint64_t bits) { return SlotBits(bits); }

// One call as the host makes it: the command, its arguments in parameter order, and the result it
// should read back.
struct Case {
  // The command's name, not its selector, so a case stays valid when the table's selectors change.
  const char* command;
  // In parameter order. For example, FromText64 takes text and then two 32-bit integers, and the
  // shifts take a slot and then a 16-bit count.
  std::vector<Arg> args;
  // Its kind gives the type of result the command returns: slot, integer or text.
  Value expected;
};

// Prints a Value for failure messages. Slots print as signed decimal, so SB(0xFFFFFFFF'FFFFFFFF)
// shows as "slot -1".
inline std::ostream& operator<<(std::ostream& os, const Value& v) {
  switch (v.kind) {
    case Kind::Slot: return os << "slot " << static_cast<std::int64_t>(v.slot);
    case Kind::Int16:
    // Int16 and Int32 results share the integer field, so both print the same way.
    case Kind::Int32: return os << "integer " << v.integer;
    case Kind::Text: return os << "text \"" << v.text << '"';
    // None breaks out to the shared return below. That return also catches any kind value outside
    // the listed cases.
    case Kind::None: break;
  }
  return os << "none";
}

// Shift counts use only the low 8 bits of the Int16: 300 shifts by 44, and -200, whose low byte is
// 0x38, shifts by 56. FromText64 wraps modulo 2^64, so twenty nines give 10^20 - 1 - 5·2^64 =
// 7766279631452241919. On empty text it joins the two Int32 values as low word then high word, so
// 5 and -1 give 0xFFFFFFFF00000005. Operate64 reads only the first character, so "+x" adds and
// "<<" shifts left by 3. Its shift count is also b's low byte, so 0x105 shifts by 5.
inline const std::vector<Case> kCases = {
    // Word extraction and the extremes.
    {"High32", {Slot(-1LL)}, I32(-1)},
    {"High32", {B(0x1'00000000)}, I32(1)},
    {"High32", {Slot(kMin)}, I32(INT32_MIN)},
    {"Low32", {B(0x1'80000000)}, I32(INT32_MIN)},
    {"Low32", {Slot(-1LL)}, I32(-1)},
    {"Low32", {B(0x7FFFFFFF'12345678)}, I32(0x12345678)},
    {"Max64", {}, S(kMax)},
    {"Min64", {}, S(kMin)},
    // Wrap-around arithmetic and carries between the words.
    {"Add64", {Slot(kMax), Slot(1LL)}, S(kMin)},
    {"Add64", {B(0xFFFFFFFF), Slot(1LL)}, SB(0x1'00000000)},
    {"Add64", {Slot(-1LL), Slot(-1LL)}, S(-2)},
    {"Subtract64", {Slot(kMin), Slot(1LL)}, S(kMax)},
    {"Subtract64", {B(0x1'00000000), Slot(1LL)}, SB(0xFFFFFFFF)},
    {"Subtract64", {Slot(0LL), Slot(kMin)}, S(kMin)},
    {"Multiply64", {B(0x1'00000000), B(0x1'00000000)}, S(0)},
    {"Multiply64", {Slot(-3LL), Slot(5LL)}, S(-15)},
    {"Multiply64", {Slot(4294967296LL), Slot(4294967295LL)}, S(-4294967296LL)},
    {"Multiply64", {Slot(kMin), Slot(-1LL)}, S(kMin)},
    // Division truncates toward zero; the remainder takes the sign of a.
    {"Divide64", {Slot(7LL), Slot(2LL)}, S(3)},
    {"Divide64", {Slot(-7LL), Slot(2LL)}, S(-3)},
    {"Divide64", {Slot(7LL), Slot(-2LL)}, S(-3)},
    {"Divide64", {Slot(-7LL), Slot(-2LL)}, S(3)},
    {"Divide64", {Slot(kMin), Slot(-1LL)}, S(kMin)},
    {"Divide64", {Slot(kMin), Slot(kMin)}, S(1)},
    {"Divide64", {Slot(kMax), Slot(kMin)}, S(0)},
    {"Modulo64", {Slot(7LL), Slot(2LL)}, S(1)},
    {"Modulo64", {Slot(-7LL), Slot(2LL)}, S(-1)},
    {"Modulo64", {Slot(7LL), Slot(-2LL)}, S(1)},
    {"Modulo64", {Slot(-7LL), Slot(-2LL)}, S(-1)},
    {"Modulo64", {Slot(kMin), Slot(-1LL)}, S(0)},
    {"Modulo64", {Slot(kMin), Slot(kMax)}, S(-1)},
    // A zero divisor: quotient 0, remainder a, no trap.
    {"Divide64", {Slot(42LL), Slot(0LL)}, S(0)},
    {"Divide64", {Slot(kMin), Slot(0LL)}, S(0)},
    {"Modulo64", {Slot(-42LL), Slot(0LL)}, S(-42)},
    {"Modulo64", {Slot(kMin), Slot(0LL)}, S(kMin)},
    // Bit logic.
    {"And64", {B(0xF0F0F0F0'0F0F0F0F), B(0xFF00FF00'FF00FF00)}, SB(0xF000F000'0F000F00)},
    {"Or64", {B(0xF0F0F0F0'00000000), B(0x0000000F'0F0F0F0F)}, SB(0xF0F0F0FF'0F0F0F0F)},
    {"Xor64", {Slot(-1LL), B(0x12345678'9ABCDEF0)}, SB(0xEDCBA987'6543210F)},
    {"Not64", {Slot(0LL)}, S(-1)},
    {"Not64", {Slot(kMax)}, S(kMin)},
    // Shifts: the count's low 8 bits, 64 and more shift everything out.
    {"ShiftLeft64", {Slot(1LL), Int16(63)}, S(kMin)},
    {"ShiftLeft64", {Slot(1LL), Int16(64)}, S(0)},
    {"ShiftLeft64", {Slot(1LL), Int16(256)}, S(1)},
    {"ShiftLeft64", {Slot(1LL), Int16(257)}, S(2)},
    {"ShiftLeft64", {Slot(1LL), Int16(300)}, S(1LL << 44)},
    {"ShiftLeft64", {Slot(1LL), Int16(-1)}, S(0)},
    {"ShiftLeft64", {Slot(1LL), Int16(-200)}, S(1LL << 56)},
    {"ShiftLeft64", {B(0x00000000'80000001), Int16(1)}, SB(0x00000001'00000002)},
    {"ShiftLeft64", {B(0x00000000'FFFFFFFF), Int16(36)}, SB(0xFFFFFFF0'00000000)},
    {"ShiftLeft64", {Slot(5LL), Int16(0)}, S(5)},
    {"ShiftRight64", {Slot(-8LL), Int16(1)}, S(-4)},
    {"ShiftRight64", {Slot(-1LL), Int16(200)}, S(-1)},
    {"ShiftRight64", {Slot(kMax), Int16(200)}, S(0)},
    {"ShiftRight64", {B(0x40000000'00000000), Int16(32)}, S(0x40000000)},
    {"ShiftRight64", {Slot(kMin), Int16(63)}, S(-1)},
    {"ShiftRight64", {Slot(kMin), Int16(64)}, S(-1)},
    {"ShiftRight64", {B(0x00000001'00000000), Int16(1)}, SB(0x80000000)},
    {"ShiftRight64", {B(0x80000000'00000000), Int16(36)}, SB(0xFFFFFFFF'F8000000)},
    {"ShiftRight64", {Slot(-5LL), Int16(256)}, S(-5)},
    // Comparison: the high words signed, the low words unsigned.
    {"Compare64", {B(0x80000000), B(0x7FFFFFFF)}, I16(1)},
    {"Compare64", {Slot(-1LL), Slot(0LL)}, I16(-1)},
    {"Compare64", {Slot(12345LL), Slot(12345LL)}, I16(0)},
    {"Compare64", {Slot(kMin), Slot(kMax)}, I16(-1)},
    {"Compare64", {B(0x1'00000000), B(0xFFFFFFFF)}, I16(1)},
    // Byte order.
    {"ByteSwap64", {B(0x01020304'05060708)}, SB(0x08070605'04030201)},
    {"ByteSwap64", {B(0x12000000'00000034)}, SB(0x34000000'00000012)},
    {"ByteSwap64", {Slot(0LL)}, S(0)},
    // Decimal text out.
    {"ToText64", {Slot(0LL)}, T("0")},
    {"ToText64", {Slot(-1LL)}, T("-1")},
    {"ToText64", {Slot(10LL)}, T("10")},
    {"ToText64", {Slot(99999999LL)}, T("99999999")},
    {"ToText64", {Slot(100000000LL)}, T("100000000")},
    {"ToText64", {Slot(4294967295LL)}, T("4294967295")},
    {"ToText64", {Slot(4294967296LL)}, T("4294967296")},
    {"ToText64", {Slot(10000000000000000LL)}, T("10000000000000000")},
    {"ToText64", {Slot(kMax)}, T("9223372036854775807")},
    {"ToText64", {Slot(kMin)}, T("-9223372036854775808")},
    // Decimal text in.
    {"FromText64", {Text("123"), Int32(0), Int32(0)}, S(123)},
    {"FromText64", {Text("  -42"), Int32(0), Int32(0)}, S(-42)},
    {"FromText64", {Text("\t+7x"), Int32(0), Int32(0)}, S(7)},
    {"FromText64", {Text("\n\v\f\r9"), Int32(0), Int32(0)}, S(9)},
    {"FromText64", {Text("12abc"), Int32(0), Int32(0)}, S(12)},
    {"FromText64", {Text("+"), Int32(5), Int32(5)}, S(0)},
    {"FromText64", {Text("-"), Int32(5), Int32(5)}, S(0)},
    {"FromText64", {Text("abc"), Int32(5), Int32(5)}, S(0)},
    {"FromText64", {Text(" "), Int32(5), Int32(5)}, S(0)},
    {"FromText64", {Text("9223372036854775807"), Int32(0), Int32(0)}, S(kMax)},
    {"FromText64", {Text("9223372036854775808"), Int32(0), Int32(0)}, S(kMin)},
    {"FromText64", {Text("-9223372036854775808"), Int32(0), Int32(0)}, S(kMin)},
    {"FromText64", {Text("18446744073709551616"), Int32(0), Int32(0)}, S(0)},
    {"FromText64", {Text("18446744073709551615"), Int32(0), Int32(0)}, S(-1)},
    {"FromText64", {Text("+-5"), Int32(0), Int32(0)}, S(0)},
    {"FromText64", {Text("--5"), Int32(0), Int32(0)}, S(0)},
    {"FromText64", {Text("- 5"), Int32(0), Int32(0)}, S(0)},
    {"FromText64", {Text("1e3"), Int32(0), Int32(0)}, S(1)},
    {"FromText64", {Text("12.9"), Int32(0), Int32(0)}, S(12)},
    {"FromText64", {Text("99999999999999999999"), Int32(0), Int32(0)}, S(7766279631452241919LL)},
    {"FromText64", {Text("-18446744073709551615"), Int32(0), Int32(0)}, S(1)},
    {"FromText64", {Text("\u00e97"), Int32(0), Int32(0)}, S(0)},
    {"FromText64", {Text("\u00a012"), Int32(0), Int32(0)}, S(0)},
    {"FromText64", {Text("007"), Int32(0), Int32(0)}, S(7)},
    // Empty text: the value comes from the two 32-bit halves, unsigned.
    {"FromText64", {Text(""), Int32(5), Int32(-1)}, SB(0xFFFFFFFF'00000005)},
    {"FromText64", {Text(""), Int32(-1), Int32(1)}, S(8589934591LL)},
    {"FromText64", {Text(""), Int32(0), Int32(0)}, S(0)},
    {"FromText64", {Text(""), Int32(INT32_MIN), Int32(INT32_MIN)}, SB(0x80000000'80000000)},
    // The operator character.
    {"Operate64", {Text("+"), Slot(2LL), Slot(3LL)}, S(5)},
    {"Operate64", {Text("-"), Slot(2LL), Slot(3LL)}, S(-1)},
    {"Operate64", {Text("*"), Slot(2LL), Slot(3LL)}, S(6)},
    {"Operate64", {Text("/"), Slot(2LL), Slot(3LL)}, S(0)},
    {"Operate64", {Text("%"), Slot(2LL), Slot(3LL)}, S(2)},
    {"Operate64", {Text("&"), Slot(6LL), Slot(3LL)}, S(2)},
    {"Operate64", {Text("|"), Slot(6LL), Slot(3LL)}, S(7)},
    {"Operate64", {Text("^"), Slot(6LL), Slot(3LL)}, S(5)},
    {"Operate64", {Text("+x"), Slot(2LL), Slot(3LL)}, S(5)},
    {"Operate64", {Text("<<"), Slot(2LL), Slot(3LL)}, S(16)},
    {"Operate64", {Text("**"), Slot(2LL), Slot(3LL)}, S(6)},
    {"Operate64", {Text("<"), Slot(1LL), B(0x00000001'00000005)}, S(32)},
    {"Operate64", {Text("<"), Slot(1LL), B(0x105)}, S(32)},
    {"Operate64", {Text("<"), Slot(1LL), Slot(64LL)}, S(0)},
    {"Operate64", {Text(">"), Slot(-16LL), Slot(2LL)}, S(-4)},
    {"Operate64", {Text(">"), Slot(-16LL), Slot(255LL)}, S(-1)},
    {"Operate64", {Text(">"), Slot(16LL), Slot(256LL)}, S(16)},
    {"Operate64", {Text("~"), Slot(0LL), Slot(12345LL)}, S(-1)},
    {"Operate64", {Text("/"), Slot(9LL), Slot(0LL)}, S(0)},
    {"Operate64", {Text("%"), Slot(9LL), Slot(0LL)}, S(9)},
    {"Operate64", {Text("/"), Slot(kMin), Slot(-1LL)}, S(kMin)},
    {"Operate64", {Text("a"), Slot(2LL), Slot(3LL)}, S(0)},
    {"Operate64", {Text("$"), Slot(2LL), Slot(3LL)}, S(0)},
    {"Operate64", {Text("="), Slot(2LL), Slot(3LL)}, S(0)},
    {"Operate64", {Text(" "), Slot(2LL), Slot(3LL)}, S(0)},
    {"Operate64", {Text("\u20ac"), Slot(2LL), Slot(3LL)}, S(0)},  // byte 0x80 in character set 0
    {"Operate64", {Text("\u00fe"), Slot(2LL), Slot(3LL)}, S(0)},  // byte 0xFE
    {"Operate64", {Text(""), Slot(2LL), Slot(3LL)}, S(0)},
};

}  // namespace command_cases
