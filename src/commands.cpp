// Each command reads the parameters it uses, calls a pure operation and writes
// its one result. Reading them first means a result storage that is also an
// operand's storage gives the same result. FromText64 reads its two halves
// only for empty text: a host may lay out the text alone.
#include "commands.h"

#include "decimal.h"
#include "host_access.h"
#include "int64_ops.h"
#include "operators.h"

namespace zentrik::commands {

using namespace host;
using ops::u64;

namespace {

using Binary = u64 (*)(u64, u64);

void RealBinary(const CommandRecord& r, Binary op) { WriteReal(r, op(ReadReal(r, 1), ReadReal(r, 2))); }

// A shift count uses only the low 8 bits of the host's 16-bit integer.
std::uint8_t ShiftCount(const CommandRecord& r) { return static_cast<std::uint8_t>(ReadInt16(r, 2)); }

}  // namespace

void Add64(const CommandRecord& r) { RealBinary(r, ops::Add); }
void Subtract64(const CommandRecord& r) { RealBinary(r, ops::Subtract); }
void Multiply64(const CommandRecord& r) { RealBinary(r, ops::Multiply); }
void Divide64(const CommandRecord& r) { RealBinary(r, ops::Divide); }
void Modulo64(const CommandRecord& r) { RealBinary(r, ops::Modulo); }
void And64(const CommandRecord& r) { RealBinary(r, ops::And); }
void Or64(const CommandRecord& r) { RealBinary(r, ops::Or); }
void Xor64(const CommandRecord& r) { RealBinary(r, ops::Xor); }
void Not64(const CommandRecord& r) { WriteReal(r, ops::Not(ReadReal(r, 1))); }

void ShiftRight64(const CommandRecord& r) {
  u64 a = ReadReal(r, 1);
  WriteReal(r, ops::ShiftRight(a, ShiftCount(r)));
}

void ShiftLeft64(const CommandRecord& r) {
  u64 a = ReadReal(r, 1);
  WriteReal(r, ops::ShiftLeft(a, ShiftCount(r)));
}

void High32(const CommandRecord& r) { WriteInt32(r, ops::High32(ReadReal(r, 1))); }
void Low32(const CommandRecord& r) { WriteInt32(r, ops::Low32(ReadReal(r, 1))); }
void Compare64(const CommandRecord& r) { WriteInt16(r, ops::Compare(ReadReal(r, 1), ReadReal(r, 2))); }

// Non-empty text is parsed; empty text builds the value from the two halves,
// which are read only then.
void FromText64(const CommandRecord& r) {
  TextReserve text;
  ReadText(r, 1, text);
  u64 value = text.text[0] != '\0' ? decimal::Parse(text.text) : ops::FromHalves(ReadInt32(r, 2), ReadInt32(r, 3));
  WriteReal(r, value);
}

void ToText64(const CommandRecord& r) {
  char text[decimal::kMaxLength + 1];
  decimal::Format(text, ReadReal(r, 1));
  WriteText(r, text);
}

// Only the operator text's first character counts.
void Operate64(const CommandRecord& r) {
  TextReserve op;
  ReadText(r, 1, op);
  u64 a = ReadReal(r, 2), b = ReadReal(r, 3);
  WriteReal(r, operators::Apply(op.text[0], a, b));
}

void Max64(const CommandRecord& r) { WriteReal(r, ops::kMax64); }
void Min64(const CommandRecord& r) { WriteReal(r, ops::kMin64); }
void ByteSwap64(const CommandRecord& r) { WriteReal(r, ops::ByteSwap(ReadReal(r, 1))); }

}  // namespace zentrik::commands
