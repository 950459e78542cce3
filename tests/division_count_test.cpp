// On 32-bit x86 every 64-bit division is a call into the compiler's helper.
// The shipped DLL formats text on hot paths, so its formatting must divide
// 64-bit values at most twice, and not at all for values below 2^32. The
// helper is wrapped at link time to count the calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "decimal.h"

namespace {
int divisions = 0;
}

extern "C" std::uint64_t __real___udivdi3(std::uint64_t, std::uint64_t);
extern "C" std::uint64_t __wrap___udivdi3(std::uint64_t a, std::uint64_t b) {
  ++divisions;
  return __real___udivdi3(a, b);
}

TEST(Decimal, FormattingDividesSixtyFourBitValuesAtMostTwice) {
  char buffer[zentrik::decimal::kMaxLength + 1];
  std::uint64_t p = 1;
  for (int digits = 1; digits <= 20; ++digits, p *= 10) {
    for (std::uint64_t v : {p, p * 3 - 1, ~std::uint64_t{0} - p}) {
      divisions = 0;
      std::size_t n = zentrik::decimal::Format(buffer, v);
      int counted = divisions;
      EXPECT_EQ(std::string(buffer, n), std::to_string(static_cast<std::int64_t>(v)));
      EXPECT_LE(counted, 2) << v;
      if (v >> 32 == 0 || ~v + 1 <= 0xFFFFFFFF) EXPECT_EQ(counted, 0) << v;
    }
  }
  // The count is real: an ordinary 64-bit division goes through the helper.
  divisions = 0;
  volatile std::uint64_t a = 1ULL << 40, b = 3;
  EXPECT_EQ(a / b, 366503875925ULL);
  EXPECT_EQ(divisions, 1);
}
