// What only the library's own objects show: the library-wide values and the
// pure decimal routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "command_table.h"
#include "decimal.h"
#include "host.h"
#include "host_access.h"
#include "plugin_under_test.h"

namespace {

using namespace standin;
using zentrik::FindCommand;
namespace host_values = zentrik::host;

TEST(LibraryValues, InitialisationResetsOnlyTheCharacterSetMode) {
  Host host(testing_plugin::Entry());
  host.Initialise();
  host_values::CharsetMode = 1;
  host_values::LastHostError = -7;
  host.Initialise(-1);
  EXPECT_EQ(host_values::CharsetMode, 0);
  EXPECT_EQ(host_values::TextFormMode, 1);
  EXPECT_EQ(host_values::LastHostError, -7);
}

TEST(LibraryValues, LastHostErrorFollowsEachConversion) {
  Host host(testing_plugin::Entry());
  host.Initialise();
  host.Call(*FindCommand("FromText64"), {Text(std::string(256, '3')), Int32(0), Int32(0)});
  EXPECT_EQ(host_values::LastHostError, kCutShort);
  host.Call(*FindCommand("ToText64"), {Real(1)});
  EXPECT_EQ(host_values::LastHostError, kOk);
  host.Call(*FindCommand("Add64"), {Real(1), Real(2)});
  EXPECT_EQ(host_values::LastHostError, kOk);
  // A host that fails a conversion: its code is kept.
  host.SetServiceFault(ServiceFault::Fail);
  host.Call(*FindCommand("Operate64"), {Text("+"), Real(1), Real(2)});
  EXPECT_EQ(host_values::LastHostError, kFailed);
  // A host that leaves the field alone on success: the plug-in's own zero is what it reads.
  host.SetServiceFault(ServiceFault::KeepErrorField);
  host.Call(*FindCommand("ToText64"), {Real(1)});
  EXPECT_EQ(host_values::LastHostError, kOk);
}

// In character set 1 the plug-in side holds Unicode text; the requests say so.
TEST(LibraryValues, CharacterSetModeOneAsksForUnicodeText) {
  Host host(testing_plugin::Entry());
  host.Initialise();
  host_values::CharsetMode = 1;
  EXPECT_EQ(host.Call(*FindCommand("ToText64"), {Real(-9)}).text, "-9");
  EXPECT_EQ(host.Call(*FindCommand("FromText64"), {Text(" 42\u20ac"), Int32(0), Int32(0)}).real, 42u);
  ASSERT_EQ(host.Requests().size(), 2u);
  EXPECT_EQ(host.Requests()[0].form, 3);
  EXPECT_EQ(host.Requests()[0].charset, 1);
  EXPECT_EQ(host.Requests()[1].form, 2);
  EXPECT_EQ(host.Requests()[1].charset, 1);
  host_values::CharsetMode = 0;
}

// The guard is seeded from the time-stamp counter, where the image lies and
// where the loader's stack lies. Each source alone must change the kept
// bytes: two loads a few cycles apart (counters that differ in their low byte
// only), or at the same moment and base on stacks 16 bytes apart, or on the
// same stack at bases that differ in any one of the bits a loader chooses,
// from 64 KiB to 16 MiB (on the 32-bit build too, where a shift too far
// drops the highest of them). The first byte stays zero whatever comes.
TEST(LibraryValues, TheTextGuardTakesEachOfItsSources) {
  const std::uintptr_t builtIn = host_values::TextGuard;
  auto seeded = [](std::uintptr_t counter, std::uintptr_t base, std::uintptr_t stack) {
    host_values::SeedTextGuard(counter, base, stack);
    return host_values::TextGuard;
  };
  const std::uintptr_t counter = 0x3C5A9100, base = 0x10000000, stack = 0x0019FE40;
  std::set<std::uintptr_t> guards;
  for (std::uintptr_t low = 0; low < 256; ++low) {
    std::uintptr_t guard = seeded(counter + low, base, stack);
    EXPECT_EQ(guard & 0xFF, 0u) << low;
    guards.insert(guard);
  }
  EXPECT_EQ(guards.size(), 256u) << "counters that differ in their low byte give the same guard";
  EXPECT_NE(seeded(counter, base, stack), seeded(counter, base, stack + 16)) << "the stack is left out";
  for (int bit = 16; bit <= 24; ++bit)
    EXPECT_NE(seeded(counter, base, stack), seeded(counter, base ^ std::uintptr_t{1} << bit, stack))
        << "the image's base is left out: bases 0x" << std::hex << (std::uintptr_t{1} << bit)
        << " apart give one guard";
  host_values::TextGuard = builtIn;
}

TEST(Decimal, FormatsEveryLengthAndBoundary) {
  char buffer[zentrik::decimal::kMaxLength + 1 + zentrik::decimal::kParseSlack];  // Parse reads it back
  std::uint64_t p = 1;
  for (int digits = 1; digits <= 19; ++digits, p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1, p * 2 - 1}) {
      for (std::int64_t s : {static_cast<std::int64_t>(v), -static_cast<std::int64_t>(v)}) {
        std::size_t n = zentrik::decimal::Format(buffer, static_cast<std::uint64_t>(s));
        EXPECT_EQ(std::string(buffer, n), std::to_string(s));
        EXPECT_EQ(buffer[n], '\0');
      }
    }
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t v = rng() >> (rng() % 64);
    std::size_t n = zentrik::decimal::Format(buffer, v);
    char expected[24];
    auto end = std::to_chars(expected, expected + sizeof expected, static_cast<std::int64_t>(v)).ptr;
    ASSERT_EQ(std::string(buffer, n), std::string(expected, end));
    ASSERT_EQ(zentrik::decimal::Parse(buffer), v);
  }
}

// The fixed-point digit extraction is exact for every eight-digit chunk. The
// native builds check all of them, in slices that ctest's shards of the suite
// run side by side; under emulation a sample is enough.
constexpr std::uint32_t kChunkSlice = 12'500'000;
class EveryChunk : public testing::TestWithParam<std::uint32_t> {};

TEST_P(EveryChunk, BelowOneHundredMillionIsExact) {
#if defined(__i386__) || defined(__SANITIZE_ADDRESS__)
  constexpr std::uint32_t kStep = 997;
#else
  constexpr std::uint32_t kStep = 1;
#endif
  const std::uint32_t begin = GetParam() * kChunkSlice;
  char expected[9];  // v's eight digits
  char out[16];
  for (std::uint32_t v = (begin + kStep - 1) / kStep * kStep; v < begin + kChunkSlice; v += kStep) {
    if (kStep == 1 && v != begin) {
      for (int k = 7; ++expected[k] > '9'; --k) expected[k] = '0';  // decimal increment
    } else {
      std::snprintf(expected, sizeof expected, "%08u", v);
    }
    zentrik::decimal::Write8(out, v);
    ASSERT_EQ(std::memcmp(out, expected, 8), 0) << v;
    std::size_t zeros = std::min<std::size_t>(std::strspn(expected, "0"), 7);
    ASSERT_EQ(zentrik::decimal::WriteUpTo8(out, v), 8 - zeros) << v;
    ASSERT_EQ(std::memcmp(out, expected + zeros, 8 - zeros), 0) << v;
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, EveryChunk, testing::Range(0u, 100'000'000 / kChunkSlice));

// Parsing may read past the NUL by kParseSlack bytes; the text is copied
// into storage that allows it, as the plug-in's text reserve does, and no
// more: a heap block of exactly that size (not a string, whose capacity may
// run further), so that AddressSanitizer reports a read past it.
std::uint64_t Parse(const std::string& text) {
  const std::size_t size = text.size() + 1 + zentrik::decimal::kParseSlack;
  const std::unique_ptr<char[]> storage(new char[size]);
  std::memset(storage.get(), 0, size);
  std::memcpy(storage.get(), text.data(), text.size());
  return zentrik::decimal::Parse(storage.get());
}

TEST(Decimal, ParsingStopsAtTheFirstNonDigitAndWraps) {
  EXPECT_EQ(Parse(""), 0u);
  EXPECT_EQ(Parse("\x0b\x0c 12"), 12u);
  EXPECT_EQ(Parse("\b12"), 0u);  // backspace is not white space
  EXPECT_EQ(Parse(std::string("\x0e") + "12"), 0u);
  EXPECT_EQ(Parse(std::string("\xa0") + "12"), 0u);
  EXPECT_EQ(Parse("36893488147419103233"), 1u);  // 2^65 + 1
  // Digits that end at a four-character step: the last read takes the NUL and all of the slack.
  EXPECT_EQ(Parse("1234"), 1234u);
  EXPECT_EQ(Parse("-12345678"), static_cast<std::uint64_t>(-12345678));
  EXPECT_EQ(Parse("-0"), 0u);
  EXPECT_EQ(Parse("1/2"), 1u);
  EXPECT_EQ(Parse("1:2"), 1u);
}

// Digits are found four bytes at a time; every byte next to a digit in value
// or in place, and every length and position of the first non-digit, must
// read as one digit at a time would. Bytes from 0xFA up carry out of their
// own lane in the digit test, so they are in the mix too.
TEST(Decimal, ParsingMatchesADigitAtATimeReading) {
  const std::string alphabet = std::string("0123456789/:+- \t\xff\xfa\xf9\xaf\x80") + '\0';
  auto simple = [](const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return std::uint64_t{0};
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
    return negative ? ~v + 1 : v;
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) {
    std::string text(rng() % 30, '0');
    for (char& c : text) c = rng() % 3 ? static_cast<char>('0' + rng() % 10) : alphabet[rng() % alphabet.size()];
    const std::string upToNul = text.substr(0, text.find('\0'));
    ASSERT_EQ(Parse(text), simple(upToNul)) << testing::PrintToString(text);
  }
}

}  // namespace
