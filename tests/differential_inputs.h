// The differential run's inputs: every command over edge values crossed
// with each other, then random values spread over the whole table. Shared by
// the suites that compare the plug-in with the reference model.
#pragma once
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_table.h"
#include "host.h"

namespace differential {

using namespace standin;
using zentrik::CommandInfo;

// clang-format off
inline const std::vector<std::uint64_t> kEdgeReals = {
    0, 1, 2, 3, 7, 10, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
    0x1'00000000, 0x1'00000001, 0x1'80000000, 99999999, 100000000, 9999999999999999, 10000000000000000,
    0x7FFFFFFF'FFFFFFFF, 0x80000000'00000000, 0x80000000'00000001, 0xFFFFFFFF'FFFFFFFF,
    0xFFFFFFFF'FFFFFFFE, 0xFFFFFFFF'00000000, 0xFFFFFFFF'80000000, 0xFFFFFFFE'FFFFFFFF,
    0x01020304'05060708, 0xFFFFFFFF'FFFFFFF9, 0xFFFFFFFF'FFFFFFFD};
// clang-format on

inline const std::vector<std::int16_t> kEdgeCounts = {0,   1,   2,   31,  32,  33,  62, 63,   64,        65,
                                                      127, 128, 255, 256, 257, 300, -1, -200, INT16_MIN, INT16_MAX};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t Bits() {
    switch (Below(4)) {
      case 0: return kEdgeReals[Below(kEdgeReals.size())];
      case 1: return rng_() >> Below(64);     // small and mid-sized magnitudes
      case 2: return ~(rng_() >> Below(64));  // the same, negative
      default: return rng_();
    }
  }
  std::int16_t Count() { return Below(2) ? kEdgeCounts[Below(kEdgeCounts.size())] : static_cast<std::int16_t>(rng_()); }
  std::int32_t Int32() {
    static const std::int32_t kEdges[] = {0, 1, -1, INT32_MIN, INT32_MAX, 5};
    return Below(2) ? kEdges[Below(6)] : static_cast<std::int32_t>(rng_());
  }

  // Decimal-looking text: numbers as written, junk around them, non-ASCII
  // characters, long digit runs and, now and then, empty text.
  std::string NumberText() {
    static const char* const kPieces[] = {" ", "\t", "\n", "+", "-",      "0",      "1",      "5",
                                          "9", "x",  ".",  "e", "\u00e9", "\u20ac", "\u00a0", "\xf0\x9f\x98\x80"};
    switch (Below(6)) {
      case 0: return "";
      case 1: return std::to_string(static_cast<std::int64_t>(Bits()));
      case 2: return std::string(Below(4), ' ') + (Below(2) ? "-" : "+") + Digits(1 + Below(25));
      case 3: return Digits(200 + Below(100));  // longer than the plug-in's buffer
      default: {
        std::string s;
        for (std::size_t n = Below(12); n > 0; --n) s += kPieces[Below(sizeof kPieces / sizeof *kPieces)];
        return s;
      }
    }
  }

  std::string OperatorText() {
    static const char* const kFirst[] = {"+", "-", "*", "/", "%", "&",      "|",      "^", "~", "<",   ">",
                                         "",  "a", "$", "=", " ", "\u20ac", "\u00fe", "!", "}", "\x7f"};
    std::string s = kFirst[Below(sizeof kFirst / sizeof *kFirst)];
    if (Below(3) == 0) s += static_cast<char>(0x20 + Below(0x5F));
    return s;
  }

  std::vector<Arg> ArgsFor(const CommandInfo& command) {
    std::vector<Arg> args;
    for (int i = 0; i < command.ParameterCount(); ++i) {
      switch (command.parameters[i]) {
        case Kind::Real: args.push_back(RealBits(Bits())); break;
        case Kind::Int16: args.push_back(standin::Int16(Count())); break;
        case Kind::Int32: args.push_back(standin::Int32(Int32())); break;
        case Kind::Text: args.push_back(Text(command.selector == 17 ? OperatorText() : NumberText())); break;
        case Kind::None: break;
      }
    }
    return args;
  }

  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

 private:
  std::string Digits(std::size_t n) {
    std::string s;
    while (n-- > 0) s += static_cast<char>('0' + Below(10));
    return s;
  }
  std::mt19937_64 rng_;
};

inline std::string Describe(const CommandInfo& command, const std::vector<Arg>& args, const Value& got,
                            const Value& want) {
  std::ostringstream os;
  os << ShowCall(command.name, args) << " gave " << got << "; the model says " << want;
  return os.str();
}

// Calls `call(command, args)` for every edge combination, then for random
// calls until `budget` calls have been made. Returns the number of calls.
// Of `slices`, only slice `slice` is made: every slices-th edge combination
// from the slice-th on, and its share of the random calls, drawn with a seed
// of its own, so that the slices side by side make as many calls as one run.
template <typename Call>
long ForEachCall(long budget, Call call, long slice = 0, long slices = 1) {
  long edges = 0, calls = 0;
  auto check = [&](const CommandInfo& command, const std::vector<Arg>& args) {
    if (edges++ % slices != slice) return;
    call(command, args);
    ++calls;
  };

  // Edge values crossed with each other, for every command with Real operands.
  for (const CommandInfo& command : zentrik::kCommands) {
    const Kind* p = command.parameters;
    if (p[0] == Kind::Real && p[1] == Kind::Real) {
      for (std::uint64_t a : kEdgeReals)
        for (std::uint64_t b : kEdgeReals) check(command, {RealBits(a), RealBits(b)});
    } else if (p[0] == Kind::Real && p[1] == Kind::Int16) {
      for (std::uint64_t a : kEdgeReals)
        for (std::int16_t n : kEdgeCounts) check(command, {RealBits(a), standin::Int16(n)});
    } else if (p[0] == Kind::Real) {
      for (std::uint64_t a : kEdgeReals) check(command, {RealBits(a)});
    }
  }
  // Random calls spread over the whole table until the budget is spent.
  Generator gen(0x5EED'2026'1214 + static_cast<std::uint64_t>(slice));
  const long random = budget > edges ? budget - edges : 0;
  for (long n = random > slice ? (random - slice + slices - 1) / slices : 0; n > 0; --n) {
    const CommandInfo& command = zentrik::kCommands[gen.Below(zentrik::kCommandCount)];
    call(command, gen.ArgsFor(command));
    ++calls;
  }
  return calls;
}

}  // namespace differential
