// Checks shared by the tests of the two colour-table effects.
#pragma once

#include <gtest/gtest.h>

#include "core/image/PixelBuffer.h"

namespace gr::test {

// Transparent pixels come back unchanged; every other pixel keeps its alpha
// and is a valid premultiplied one (no colour above alpha).
inline void ExpectAlphaKept(const PixelBuffer& source, const PixelBuffer& result) {
  ASSERT_EQ(result.Pixels.size(), source.Pixels.size());
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    const uint32_t a = source.Pixels[i] >> 24;
    if (a == 0) {
      ASSERT_EQ(result.Pixels[i], source.Pixels[i]) << i;
      continue;
    }
    ASSERT_EQ(result.Pixels[i] >> 24, a) << i;
    for (int shift : {0, 8, 16}) ASSERT_LE(result.Pixels[i] >> shift & 255, a) << i;
  }
}

}  // namespace gr::test
