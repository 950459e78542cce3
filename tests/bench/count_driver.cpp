// The 32-bit program that tests/bench/count_instructions.py runs under
// qemu-i386-static with one log line per executed instruction. It makes the
// calls to be counted and says on stdout what each one is; the script counts
// the instructions.
//
// Every counted region lies between two calls of Mark(). The script pairs the
// regions with the "region" lines printed here, in order, and counts either
// the instructions of the calls the region makes (from each called function's
// first instruction to its return, with whatever it calls in turn) or only
// those inside an address range (the DLL's mapped image, so the host's own
// code and its callback are left out).
//
//   count_driver --self-test   a hand-written routine whose count is known
//   count_driver --bare        the bare operations, built here at -O2
//   count_driver DLL           every command through the DLL's FourDPack
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_table.h"
#include "decimal.h"
#include "host.h"
#include "int64_ops.h"
#include "pe_loader.h"

namespace {

using zentrik::ops::i64;
using zentrik::ops::u64;
namespace ops = zentrik::ops;

// Out of line and opaque to the optimiser, so nothing moves across a mark.
#define OPAQUE __attribute__((noipa))

OPAQUE void Mark() {}

// What the next region is. "calls": the instructions of the functions it
// calls; "LO-HI": only those at addresses in [LO, HI). Printed at the end, so
// that printing adds nothing to the log.
std::vector<std::string> regions;
void Region(const std::string& filter, const std::string& label) { regions.push_back(filter + " " + label); }

std::string Range(std::uintptr_t lo, std::uintptr_t hi) {
  char s[40];
  std::snprintf(s, sizeof s, "%#zx-%#zx", static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
  return s;
}

// The mixed inputs: two values of each decimal length from 1 to 19 digits,
// each with both signs, from a fixed seed, in an interleaved order.
std::vector<u64> MixedValues() {
  std::vector<u64> values;
  u64 state = 0x9E3779B97F4A7C15;
  for (int round = 0; round < 2; ++round) {
    u64 low = 1;
    for (int digits = 1; digits <= 19; ++digits, low *= 10) {
      state = state * 6364136223846793005 + 1442695040888963407;
      u64 span = digits == 19 ? ops::kMax64 - low : low * 9;
      u64 v = low + (state >> 1) % span;
      values.push_back(v);
      values.push_back(ops::Negate(v));
    }
  }
  // Interleave lengths so that neighbours differ: i -> i * 29 mod n (n = 76).
  std::vector<u64> mixed;
  for (std::size_t i = 0; i < values.size(); ++i) mixed.push_back(values[i * 29 % values.size()]);
  return mixed;
}
const std::vector<u64> kValues = MixedValues();

// The second operand of pair i: a value of another length, so divisors are small and large alike.
u64 Second(std::size_t i) { return kValues[(i * 7 + 3) % kValues.size()]; }

constexpr int kMaxShift = 80;

std::string Decimal(u64 v) { return std::to_string(static_cast<i64>(v)); }

// --- A routine whose count is known exactly: 6 instructions and its
// `rep stosb`, which counts once per iteration (and once for a zero count).
extern "C" void KnownRoutine(std::uint32_t count, char* buffer);
extern "C" char KnownRoutineEnd[];
asm(R"(
  .text
  .globl KnownRoutine
  .globl KnownRoutineEnd
  .type KnownRoutine, @function
KnownRoutine:
  pushl %edi
  movl 8(%esp), %ecx
  movl 12(%esp), %edi
  xorl %eax, %eax
  rep stosb
  popl %edi
  ret
KnownRoutineEnd:
  .size KnownRoutine, KnownRoutineEnd - KnownRoutine
)");

void SelfTest() {
  static char buffer[16];
  const std::string range =
      Range(reinterpret_cast<std::uintptr_t>(&KnownRoutine), reinterpret_cast<std::uintptr_t>(KnownRoutineEnd));
  for (std::uint32_t count : {0u, 1u, 7u}) {
    const std::string label = "known" + std::to_string(count);
    Region(range, label);
    Mark();
    KnownRoutine(count, buffer);
    Mark();
    Region("calls", label);
    Mark();
    KnownRoutine(count, buffer);
    Mark();
  }
}

// --- The bare operations: each an ordinary out-of-line function of the
// plug-in's pure operation, counted from its first instruction to its return
// as FourDPack is, with the compiler's helpers it calls.
OPAQUE u64 Add(u64 a, u64 b) { return ops::Add(a, b); }
OPAQUE u64 Subtract(u64 a, u64 b) { return ops::Subtract(a, b); }
OPAQUE u64 Multiply(u64 a, u64 b) { return ops::Multiply(a, b); }
OPAQUE u64 Divide(u64 a, u64 b) { return ops::Divide(a, b); }
OPAQUE u64 Modulo(u64 a, u64 b) { return ops::Modulo(a, b); }
OPAQUE u64 And(u64 a, u64 b) { return ops::And(a, b); }
OPAQUE u64 Or(u64 a, u64 b) { return ops::Or(a, b); }
OPAQUE u64 Xor(u64 a, u64 b) { return ops::Xor(a, b); }
OPAQUE u64 Not(u64 a) { return ops::Not(a); }
OPAQUE u64 ShiftRight(u64 a, std::uint8_t n) { return ops::ShiftRight(a, n); }
OPAQUE u64 ShiftLeft(u64 a, std::uint8_t n) { return ops::ShiftLeft(a, n); }
OPAQUE std::int32_t High32(u64 a) { return ops::High32(a); }
OPAQUE std::int32_t Low32(u64 a) { return ops::Low32(a); }
OPAQUE std::int16_t Compare(u64 a, u64 b) { return ops::Compare(a, b); }
OPAQUE u64 Max() { return ops::kMax64; }
OPAQUE u64 Min() { return ops::kMin64; }
OPAQUE u64 ByteSwap(u64 a) { return ops::ByteSwap(a); }

// Decimal text both ways: the plug-in's cores and the standard library's, each
// writing or reading NUL-terminated text of the same values.
OPAQUE std::size_t FormatCore(char (&out)[zentrik::decimal::kMaxLength + 1], u64 a) {
  return zentrik::decimal::Format(out, a);
}
OPAQUE char* ToChars(char* out, i64 a) {
  char* end = std::to_chars(out, out + zentrik::decimal::kMaxLength, a).ptr;
  *end = '\0';
  return end;
}
OPAQUE u64 ParseCore(const char* text) { return zentrik::decimal::Parse(text); }
OPAQUE i64 FromChars(const char* first, const char* last) {
  i64 v = 0;
  std::from_chars(first, last, v);
  return v;
}

volatile u64 sink;

// Counts the calls that work makes.
template <class Work>
void Bare(const char* label, Work work) {
  Region("calls", label);
  Mark();
  work();
  Mark();
}

void BareOperations() {
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    const u64 a = kValues[i], b = Second(i);
    Bare("Add64", [=] { sink = Add(a, b); });
    Bare("Subtract64", [=] { sink = Subtract(a, b); });
    Bare("Multiply64", [=] { sink = Multiply(a, b); });
    Bare("Divide64", [=] { sink = Divide(a, b); });
    Bare("Modulo64", [=] { sink = Modulo(a, b); });
    Bare("And64", [=] { sink = And(a, b); });
    Bare("Or64", [=] { sink = Or(a, b); });
    Bare("Xor64", [=] { sink = Xor(a, b); });
    Bare("Not64", [=] { sink = Not(a); });
    Bare("High32", [=] { sink = High32(a); });
    Bare("Low32", [=] { sink = Low32(a); });
    Bare("Compare64", [=] { sink = Compare(a, b); });
    Bare("Max64", [] { sink = Max(); });
    Bare("Min64", [] { sink = Min(); });
    Bare("ByteSwap64", [=] { sink = ByteSwap(a); });
    char out[zentrik::decimal::kMaxLength + 1];
    Bare("Format", [&] { sink = FormatCore(out, a); });
    Bare("to_chars", [&] { sink = reinterpret_cast<std::uintptr_t>(ToChars(out, static_cast<i64>(a))); });
    std::string text = Decimal(a);
    const std::size_t length = text.size();
    text.append(zentrik::decimal::kParseSlack, '\0');  // Parse may read this far past the NUL
    const char* first = text.c_str();
    const char* last = first + length;
    Bare("Parse", [=] { sink = ParseCore(first); });
    Bare("from_chars", [=] { sink = FromChars(first, last); });
  }
  for (int n = 0; n <= kMaxShift; ++n) {
    const u64 a = kValues[static_cast<std::size_t>(n) % kValues.size()];
    const auto count = static_cast<std::uint8_t>(n);
    Bare("ShiftRight64", [=] { sink = ShiftRight(a, count); });
    Bare("ShiftLeft64", [=] { sink = ShiftLeft(a, count); });
  }
}

// --- Every command through the DLL's FourDPack, with the stand-in host.
// Only instructions inside the DLL's mapped image count.
int ThroughDll(const char* path) {
  const standin::ExportLoad load = standin::LoadExport(path, "FourDPack");
  if (load.address == nullptr) {
    std::fprintf(stderr, "count_driver: %s\n", load.error.c_str());
    return 1;
  }
  auto entry = reinterpret_cast<zentrik::EntryPoint>(load.address);
  const std::uintptr_t base = standin::MappedBase(*load.dll);
  const std::string image = Range(base, base + standin::MappedSize(*load.dll));
  std::printf("image %s\n", image.c_str());

  standin::Host host(entry);
  host.Initialise();
  auto call = [&](const std::string& label, std::int32_t selector, const std::vector<standin::Arg>& args,
                  zentrik::Kind result) {
    host.SetArgs(args);
    host.PrepareResult(result);
    Region(image, label);
    Mark();
    host.Invoke(selector);
    Mark();
  };
  using standin::Real;
  using zentrik::Kind;
  auto command = [](const char* name) { return zentrik::FindCommand(name); };

  for (std::size_t i = 0; i < kValues.size(); ++i) {
    const auto a = static_cast<i64>(kValues[i]), b = static_cast<i64>(Second(i));
    // Commands of slots only; those with text or a shift count get their own inputs below.
    for (const zentrik::CommandInfo& c : zentrik::kCommands) {
      if (c.parameters[0] == Kind::Text || c.parameters[1] == Kind::Int16) continue;
      std::vector<standin::Arg> args;
      if (c.parameters[0] == Kind::Real) args.push_back(Real(a));
      if (c.parameters[1] == Kind::Real) args.push_back(Real(b));
      call(c.name, c.selector, args, c.result);
    }
    call("FromText64", command("FromText64")->selector,
         {standin::Text(Decimal(kValues[i])), standin::Int32(7), standin::Int32(-7)}, Kind::Real);
    for (char op : std::string("+-*/%&|^<>~"))
      call("Operate64", command("Operate64")->selector, {standin::Text(std::string(1, op)), Real(a), Real(b)},
           Kind::Real);
    call("unknown selector (21)", 21, {Real(a)}, Kind::Real);
  }
  for (int n = 0; n <= kMaxShift; ++n) {
    const auto a = static_cast<i64>(kValues[static_cast<std::size_t>(n) % kValues.size()]);
    for (const char* name : {"ShiftRight64", "ShiftLeft64"})
      call(name, command(name)->selector, {Real(a), standin::Int16(static_cast<std::int16_t>(n))}, Kind::Real);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("mark %#zx\n", static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(&Mark)));
  const std::string what = argc == 2 ? argv[1] : "";
  if (what == "--self-test") {
    SelfTest();
  } else if (what == "--bare") {
    BareOperations();
  } else if (!what.empty() && what[0] != '-') {
    if (int status = ThroughDll(argv[1]); status != 0) return status;
  } else {
    std::fprintf(stderr, "usage: count_driver --self-test | --bare | DLL\n");
    return 2;
  }
  for (const std::string& r : regions) std::printf("region %s\n", r.c_str());
  return 0;
}
