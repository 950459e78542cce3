// On 32-bit x86 every 64-bit division is a call into the compiler's helpers.
// The shipped DLL formats text on hot paths, so formatting divides a 64-bit
// value at most once, and not at all for magnitudes below 2^32. The four
// helpers are wrapped at link time to count the calls; the counter is
// volatile, so the calls cannot be treated as free of side effects.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "decimal.h"

namespace {
volatile int divisions = 0;
}

#define COUNTED_HELPER(type, name)                \
  extern "C" type __real_##name(type, type);      \
  extern "C" type __wrap_##name(type a, type b) { \
    divisions = divisions + 1;                    \
    return __real_##name(a, b);                   \
  }
COUNTED_HELPER(std::uint64_t, __udivdi3)
COUNTED_HELPER(std::uint64_t, __umoddi3)
COUNTED_HELPER(std::int64_t, __divdi3)
COUNTED_HELPER(std::int64_t, __moddi3)

TEST(Decimal, FormattingDividesASixtyFourBitValueAtMostOnce) {
  char buffer[zentrik::decimal::kMaxLength + 1];
  std::uint64_t p = 1;
  for (int digits = 1; digits <= 20; ++digits, p *= 10) {
    for (std::uint64_t v : {p, p * 3 - 1, ~std::uint64_t{0} - p, std::uint64_t{1} << (digits * 3 + 3),
                            ~std::uint64_t{0} << (digits * 3 + 3)}) {
      divisions = 0;
      std::size_t n = zentrik::decimal::Format(buffer, v);
      int counted = divisions;
      EXPECT_EQ(std::string(buffer, n), std::to_string(static_cast<std::int64_t>(v)));
      const std::uint64_t magnitude = v >> 63 ? ~v + 1 : v;
      EXPECT_EQ(counted, magnitude >> 32 == 0 ? 0 : 1) << v;
    }
  }
  // The count is real: an ordinary 64-bit division goes through a helper.
  divisions = 0;
  volatile std::uint64_t a = 1ULL << 40, b = 3;
  volatile std::int64_t c = -(1LL << 40), d = 7;
  EXPECT_EQ(a / b, 366503875925ULL);
  EXPECT_EQ(a % b, 1ULL);
  EXPECT_EQ(c / d, -157073089682LL);
  EXPECT_EQ(c % d, -2LL);
  EXPECT_EQ(divisions, 4);
}
