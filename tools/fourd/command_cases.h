// Edge cases of every command as the host sees them: the arguments it lays
// out and the result it should read back, a line each (command_case.h has
// the helpers that write them). Shared by the suites that run the plug-in
// through the stand-in host, in-process and under a Windows loader, which
// read it through command_cases::Table().
#pragma once
#include <vector>

#include "command_case.h"

namespace command_cases {

inline const std::vector<Case> kCases = {
    // Word extraction and the extremes.
    {"High32", {S(-1)}, I32(-1)},
    {"High32", {B(0x1'00000000)}, I32(1)},
    {"High32", {S(kMin)}, I32(INT32_MIN)},
    {"Low32", {B(0x1'80000000)}, I32(INT32_MIN)},
    {"Low32", {S(-1)}, I32(-1)},
    {"Low32", {B(0x7FFFFFFF'12345678)}, I32(0x12345678)},
    {"Max64", {}, S(kMax)},
    {"Min64", {}, S(kMin)},
    // Wrap-around arithmetic and carries between the words.
    {"Add64", {S(kMax), S(1)}, S(kMin)},
    {"Add64", {B(0xFFFFFFFF), S(1)}, B(0x1'00000000)},
    {"Add64", {S(-1), S(-1)}, S(-2)},
    {"Subtract64", {S(kMin), S(1)}, S(kMax)},
    {"Subtract64", {B(0x1'00000000), S(1)}, B(0xFFFFFFFF)},
    {"Subtract64", {S(0), S(kMin)}, S(kMin)},
    {"Multiply64", {B(0x1'00000000), B(0x1'00000000)}, S(0)},
    {"Multiply64", {S(-3), S(5)}, S(-15)},
    {"Multiply64", {S(4294967296), S(4294967295)}, S(-4294967296)},
    {"Multiply64", {S(kMin), S(-1)}, S(kMin)},
    // Division truncates toward zero; the remainder takes the sign of a.
    {"Divide64", {S(7), S(2)}, S(3)},
    {"Divide64", {S(-7), S(2)}, S(-3)},
    {"Divide64", {S(7), S(-2)}, S(-3)},
    {"Divide64", {S(-7), S(-2)}, S(3)},
    {"Divide64", {S(kMin), S(-1)}, S(kMin)},
    {"Divide64", {S(kMin + 1), S(-1)}, S(kMax)},  // next to the quotient that wraps, none does
    {"Divide64", {S(kMin), S(kMin)}, S(1)},
    {"Divide64", {S(kMax), S(kMin)}, S(0)},
    {"Modulo64", {S(7), S(2)}, S(1)},
    {"Modulo64", {S(-7), S(2)}, S(-1)},
    {"Modulo64", {S(7), S(-2)}, S(1)},
    {"Modulo64", {S(-7), S(-2)}, S(-1)},
    {"Modulo64", {S(kMin), S(-1)}, S(0)},
    {"Modulo64", {S(kMin), S(kMax)}, S(-1)},
    // A zero divisor: quotient 0, remainder a, no trap.
    {"Divide64", {S(42), S(0)}, S(0)},
    {"Divide64", {S(kMin), S(0)}, S(0)},
    {"Modulo64", {S(-42), S(0)}, S(-42)},
    {"Modulo64", {S(kMin), S(0)}, S(kMin)},
    // Bit logic.
    {"And64", {B(0xF0F0F0F0'0F0F0F0F), B(0xFF00FF00'FF00FF00)}, B(0xF000F000'0F000F00)},
    {"Or64", {B(0xF0F0F0F0'00000000), B(0x0000000F'0F0F0F0F)}, B(0xF0F0F0FF'0F0F0F0F)},
    {"Xor64", {S(-1), B(0x12345678'9ABCDEF0)}, B(0xEDCBA987'6543210F)},
    {"Not64", {S(0)}, S(-1)},
    {"Not64", {S(kMax)}, S(kMin)},
    // Shifts: the count's low 8 bits, 64 and more shift everything out.
    {"ShiftLeft64", {S(1), I16(63)}, S(kMin)},
    {"ShiftLeft64", {S(1), I16(64)}, S(0)},
    {"ShiftLeft64", {S(1), I16(256)}, S(1)},
    {"ShiftLeft64", {S(1), I16(257)}, S(2)},
    {"ShiftLeft64", {S(1), I16(300)}, S(1LL << 44)},
    {"ShiftLeft64", {S(1), I16(-1)}, S(0)},
    {"ShiftLeft64", {S(1), I16(-200)}, S(1LL << 56)},
    {"ShiftLeft64", {B(0x00000000'80000001), I16(1)}, B(0x00000001'00000002)},
    {"ShiftLeft64", {B(0x00000000'FFFFFFFF), I16(36)}, B(0xFFFFFFF0'00000000)},
    {"ShiftLeft64", {S(5), I16(0)}, S(5)},
    {"ShiftRight64", {S(-8), I16(1)}, S(-4)},
    {"ShiftRight64", {S(-1), I16(200)}, S(-1)},
    {"ShiftRight64", {S(kMax), I16(200)}, S(0)},
    {"ShiftRight64", {B(0x40000000'00000000), I16(32)}, S(0x40000000)},
    {"ShiftRight64", {S(kMin), I16(63)}, S(-1)},
    {"ShiftRight64", {S(kMin), I16(64)}, S(-1)},
    {"ShiftRight64", {B(0x00000001'00000000), I16(1)}, B(0x80000000)},
    {"ShiftRight64", {B(0x80000000'00000000), I16(36)}, B(0xFFFFFFFF'F8000000)},
    {"ShiftRight64", {S(-5), I16(256)}, S(-5)},
    // Comparison: the high words signed, the low words unsigned.
    {"Compare64", {B(0x80000000), B(0x7FFFFFFF)}, I16(1)},
    {"Compare64", {S(-1), S(0)}, I16(-1)},
    {"Compare64", {S(12345), S(12345)}, I16(0)},
    {"Compare64", {S(kMin), S(kMax)}, I16(-1)},
    {"Compare64", {B(0x1'00000000), B(0xFFFFFFFF)}, I16(1)},
    // Byte order.
    {"ByteSwap64", {B(0x01020304'05060708)}, B(0x08070605'04030201)},
    {"ByteSwap64", {B(0x12000000'00000034)}, B(0x34000000'00000012)},
    {"ByteSwap64", {S(0)}, S(0)},
    // Decimal text out.
    {"ToText64", {S(0)}, T("0")},
    {"ToText64", {S(-1)}, T("-1")},
    {"ToText64", {S(10)}, T("10")},
    {"ToText64", {S(99999999)}, T("99999999")},
    {"ToText64", {S(100000000)}, T("100000000")},
    {"ToText64", {S(4294967295)}, T("4294967295")},
    {"ToText64", {S(4294967296)}, T("4294967296")},
    {"ToText64", {S(10000000000000000)}, T("10000000000000000")},
    {"ToText64", {S(kMax)}, T("9223372036854775807")},
    {"ToText64", {S(kMin)}, T("-9223372036854775808")},
    // Decimal text in.
    {"FromText64", {T("123"), I32(0), I32(0)}, S(123)},
    {"FromText64", {T("  -42"), I32(0), I32(0)}, S(-42)},
    {"FromText64", {T("\t+7x"), I32(0), I32(0)}, S(7)},
    {"FromText64", {T("\n\v\f\r9"), I32(0), I32(0)}, S(9)},
    {"FromText64", {T("12abc"), I32(0), I32(0)}, S(12)},
    {"FromText64", {T("+"), I32(5), I32(5)}, S(0)},
    {"FromText64", {T("-"), I32(5), I32(5)}, S(0)},
    {"FromText64", {T("abc"), I32(5), I32(5)}, S(0)},
    {"FromText64", {T(" "), I32(5), I32(5)}, S(0)},
    {"FromText64", {T("9223372036854775807"), I32(0), I32(0)}, S(kMax)},
    {"FromText64", {T("9223372036854775808"), I32(0), I32(0)}, S(kMin)},
    {"FromText64", {T("-9223372036854775808"), I32(0), I32(0)}, S(kMin)},
    {"FromText64", {T("18446744073709551616"), I32(0), I32(0)}, S(0)},
    {"FromText64", {T("18446744073709551615"), I32(0), I32(0)}, S(-1)},
    {"FromText64", {T("+-5"), I32(0), I32(0)}, S(0)},
    {"FromText64", {T("--5"), I32(0), I32(0)}, S(0)},
    {"FromText64", {T("- 5"), I32(0), I32(0)}, S(0)},
    {"FromText64", {T("~5"), I32(0), I32(0)}, S(0)},  // '~' is no sign (it is one of Operate64's operators)
    {"FromText64", {T("1e3"), I32(0), I32(0)}, S(1)},
    {"FromText64", {T("12.9"), I32(0), I32(0)}, S(12)},
    {"FromText64", {T("99999999999999999999"), I32(0), I32(0)}, S(7766279631452241919)},
    {"FromText64", {T("-18446744073709551615"), I32(0), I32(0)}, S(1)},
    {"FromText64", {T("\u00e97"), I32(0), I32(0)}, S(0)},
    {"FromText64", {T("\u00a012"), I32(0), I32(0)}, S(0)},
    {"FromText64", {T("007"), I32(0), I32(0)}, S(7)},
    // Empty text: the value comes from the two 32-bit halves, unsigned.
    {"FromText64", {T(""), I32(5), I32(-1)}, B(0xFFFFFFFF'00000005)},
    {"FromText64", {T(""), I32(-1), I32(1)}, S(8589934591)},
    {"FromText64", {T(""), I32(0), I32(0)}, S(0)},
    {"FromText64", {T(""), I32(INT32_MIN), I32(INT32_MIN)}, B(0x80000000'80000000)},
    // The operator character.
    {"Operate64", {T("+"), S(2), S(3)}, S(5)},
    {"Operate64", {T("-"), S(2), S(3)}, S(-1)},
    {"Operate64", {T("*"), S(2), S(3)}, S(6)},
    {"Operate64", {T("/"), S(2), S(3)}, S(0)},
    {"Operate64", {T("%"), S(2), S(3)}, S(2)},
    {"Operate64", {T("&"), S(6), S(3)}, S(2)},
    {"Operate64", {T("|"), S(6), S(3)}, S(7)},
    {"Operate64", {T("^"), S(6), S(3)}, S(5)},
    {"Operate64", {T("+x"), S(2), S(3)}, S(5)},
    {"Operate64", {T("<<"), S(2), S(3)}, S(16)},
    {"Operate64", {T("**"), S(2), S(3)}, S(6)},
    {"Operate64", {T("<"), S(1), B(0x00000001'00000005)}, S(32)},
    {"Operate64", {T("<"), S(1), B(0x105)}, S(32)},
    {"Operate64", {T("<"), S(1), S(64)}, S(0)},
    {"Operate64", {T(">"), S(-16), S(2)}, S(-4)},
    {"Operate64", {T(">"), S(-16), S(255)}, S(-1)},
    {"Operate64", {T(">"), S(16), S(256)}, S(16)},
    {"Operate64", {T("~"), S(0), S(12345)}, S(-1)},
    {"Operate64", {T("/"), S(9), S(0)}, S(0)},
    {"Operate64", {T("%"), S(9), S(0)}, S(9)},
    {"Operate64", {T("/"), S(kMin), S(-1)}, S(kMin)},
    {"Operate64", {T("a"), S(2), S(3)}, S(0)},
    {"Operate64", {T("$"), S(2), S(3)}, S(0)},
    {"Operate64", {T("="), S(2), S(3)}, S(0)},
    {"Operate64", {T(" "), S(2), S(3)}, S(0)},
    {"Operate64", {T("\u20ac"), S(2), S(3)}, S(0)},  // byte 0x80 in character set 0
    {"Operate64", {T("\u00fe"), S(2), S(3)}, S(0)},  // byte 0xFE
    {"Operate64", {T(""), S(2), S(3)}, S(0)},
};

}  // namespace command_cases
