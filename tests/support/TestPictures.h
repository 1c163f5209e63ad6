// Small generated pictures for tests.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr::test {

// A width x height picture of one colour.
inline PixelBuffer Filled(int32_t width, int32_t height, uint32_t colour) {
  PixelBuffer buffer(width, height);
  buffer.Pixels.assign(buffer.Pixels.size(), colour);
  return buffer;
}

}  // namespace gr::test
