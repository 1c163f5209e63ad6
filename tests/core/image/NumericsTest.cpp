/*
 * Compares Remainder32, set up once per divisor, with the built-in % for divisors and numbers at
 * the edges of the 32-bit range, pseudo-random numbers and the neighbours of multiples.
 */
#include "core/image/Numerics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gr {
namespace {

TEST(Remainder32, MatchesTheDivision) {
  const std::vector<uint32_t> divisors = {1, 2, 3, 7, 16, 255, 1000, 46934, 65535, 65536, 1u << 31, 0x7FFFFFFFu,
                                          0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::vector<uint32_t> numbers = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  // The seed must not be 0, which these shifts and xors would never leave.
  uint32_t x = 2463534242u;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    numbers.push_back(x);
  }
  for (const uint32_t d : divisors) {
    const Remainder32 r(d);
    for (const uint32_t n : numbers) ASSERT_EQ(r.Of(n), n % d) << n << " % " << d;
    // Around the multiples, where a rounding fault would show.
    for (uint64_t k = d; k <= 0xFFFFFFFFull && k < 200ull * d + 1; k += d) {
      for (const int64_t off : {-1, 0, 1}) {
        const int64_t n = static_cast<int64_t>(k) + off;
        // One past 0xFFFFFFFF no longer fits 32 bits and would wrap to 0.
        if (n < 0 || n > 0xFFFFFFFFll) continue;
        ASSERT_EQ(r.Of(static_cast<uint32_t>(n)), static_cast<uint32_t>(n) % d) << n << " % " << d;
      }
    }
  }
}

}  // namespace
}  // namespace gr
