#include "core/image/Blend.h"

#include <gtest/gtest.h>

namespace gr {
namespace {

TEST(Blend, SourceOver) {
  struct Case {
    uint32_t src, dst, expected;
  } cases[] = {
      {0xFF102030u, 0xFFFFFFFFu, 0xFF102030u},  // opaque source covers
      {0x00000000u, 0xFF405060u, 0xFF405060u},  // transparent source leaves
      {0x80402010u, 0xFFFFFFFFu, 0xFFBF9F8Fu},  // 0x40 + round(255 * 127 / 255) = 0xBF
      {0x80000000u, 0x00000000u, 0x80000000u},
  };
  for (const auto& c : cases) EXPECT_EQ(Blend::SourceOver(c.src, c.dst), c.expected) << std::hex << c.src;
}

TEST(Blend, Multiply) {
  struct Case {
    uint32_t src, dst, expected;
  } cases[] = {
      {0xFF804020u, 0xFFFFFFFFu, 0xFF804020u},  // white lets the drawing through
      {0xFFFFFFFFu, 0xFF336699u, 0xFF336699u},  // a white drawing shows the canvas
      {0xFF000000u, 0xFF336699u, 0xFF000000u},  // black stays black
      {0x00000000u, 0xFF336699u, 0xFF336699u},  // transparent drawing shows the canvas
      {0xFF808080u, 0xFF808080u, 0xFF404040u},  // round(128 * 128 / 255) = 64
  };
  for (const auto& c : cases) EXPECT_EQ(Blend::Multiply(c.src, c.dst), c.expected) << std::hex << c.src;
}

}  // namespace
}  // namespace gr
