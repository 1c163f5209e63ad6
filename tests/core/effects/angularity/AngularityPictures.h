// Generated pictures and a worker-count guard for the angularity tests.
#pragma once

#include <cstdint>

#include "core/effects/Parallelism.h"
#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"

namespace gr::test {

// Sets the core setting for the scope of a test.
class ScopedCores {
 public:
  explicit ScopedCores(int cores) { Parallelism::Cores = cores; }
  ~ScopedCores() { Parallelism::Cores = 0; }
  ScopedCores(const ScopedCores&) = delete;
  ScopedCores& operator=(const ScopedCores&) = delete;
};

// An opaque picture with flat shapes on a gentle gradient and a little
// noise: a disc, a rectangle and a diagonal band, so there are curved,
// straight and slanted borders between distinct colours.
inline PixelBuffer Shapes(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t r = 40 + 60 * x / width, g = 90 + 40 * y / height, b = 150;
      double cx = x - 0.35 * width, cy = y - 0.5 * height, radius = 0.25 * height;
      if (cx * cx + cy * cy < radius * radius) r = 220, g = 200, b = 40;
      if (x > 0.6 * width && x < 0.9 * width && y > 0.15 * height && y < 0.55 * height) r = 200, g = 40, b = 60;
      if (y > x * height / width + 0.25 * height && y < x * height / width + 0.4 * height) r = 30, g = 30, b = 30;
      noise = noise * 1103515245u + 12345u;
      int32_t n = static_cast<int32_t>((noise >> 16) % 7) - 3;
      auto c = [n](int32_t v) { return static_cast<uint32_t>(v + n < 0 ? 0 : v + n > 255 ? 255 : v + n); };
      picture.Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
    }
  }
  return picture;
}

// The 24-bit form of an opaque picture.
inline BgrImage Bgr(const PixelBuffer& picture) { return BgrImage::FromPixelBuffer(picture).Image; }

}  // namespace gr::test
