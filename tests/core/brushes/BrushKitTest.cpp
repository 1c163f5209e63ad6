/*
 * Checks BrushKit::ColourDifference, the sum of the absolute red, green and blue byte differences,
 * on a table of colour pairs, each taken in both orders.
 */
#include "core/brushes/BrushKit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace gr {
namespace {

TEST(BrushKit, ColourDifferenceIgnoresAlpha) {
  struct Case {
    uint32_t a;
    uint32_t b;
    int expected;
  };
  const Case cases[] = {
      {0xFF000000u, 0x00000000u, 0},      // opaque and transparent black
      {0xFFFFFFFFu, 0xFF000000u, 765},    // the largest difference
      {0x00102030u, 0xFF302010u, 64},     // 0x20 + 0 + 0x20
      {0x80FF0000u, 0x8000FF00u, 510},
      {0x12345678u, 0x12345678u, 0},
      {0xFF0000FFu, 0xFF000000u, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrushKit::ColourDifference(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
    // Signed differences would cancel out or change sign here, so the swapped call has to match.
    EXPECT_EQ(BrushKit::ColourDifference(c.b, c.a), c.expected);
  }
}

}  // namespace
}  // namespace gr
