// Small generated photographs for the stylize effect tests.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr::test {

// A colour gradient with a dark disc and a bright bar; with translucentCorner
// the top-left quarter fades from transparent (premultiplied).
inline PixelBuffer Scene(int32_t width, int32_t height, bool translucentCorner = false) {
  PixelBuffer p(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t r = 60 + 150 * x / width, g = 90 + 100 * y / height, b = 170 - 80 * x / width;
      const int32_t dx = x - width / 2, dy = y - height / 2;
      if (dx * dx + dy * dy < width * height / 12) r = 30, g = 25, b = 40;
      if (y > height * 3 / 4 && x > width / 5) r = 240, g = 230, b = 90;
      uint32_t a = 255;
      if (translucentCorner && x < width / 4 && y < height / 4) a = static_cast<uint32_t>(x * 255 / (width / 4));
      p.Pixels[static_cast<size_t>(y) * width + x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | b * a / 255;
    }
  }
  return p;
}

}  // namespace gr::test
