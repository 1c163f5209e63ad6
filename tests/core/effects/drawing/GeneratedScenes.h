// Small generated pictures with contours, colour and dark areas for the
// drawing-effect tests, and a guard that fixes the worker count for a scope.
#pragma once

#include <cstdint>

#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace gr::test {

// A colour gradient with a dark disc, a bright square and a thin dark bar:
// hard edges, soft tones and every colour channel in use.
inline PixelBuffer Scene(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t r = static_cast<uint32_t>(40 + 180 * x / (width > 1 ? width - 1 : 1));
      uint32_t g = static_cast<uint32_t>(60 + 150 * y / (height > 1 ? height - 1 : 1));
      uint32_t b = static_cast<uint32_t>((x * 7 + y * 3) % 200 + 30);
      int32_t dx = x - width / 3, dy = y - height / 2;
      if (dx * dx + dy * dy < (width / 5) * (width / 5)) r = 30, g = 20, b = 60;
      if (x > width * 3 / 5 && x < width * 4 / 5 && y > height / 5 && y < height / 2) r = 250, g = 240, b = 200;
      if (y > height * 3 / 4 && y < height * 3 / 4 + 3) r = g = b = 10;
      picture.Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return picture;
}

// Sets the user's core setting for the lifetime of the object.
class ScopedCores {
 public:
  explicit ScopedCores(int cores) : Previous(Parallelism::Cores.load()) { Parallelism::Cores.store(cores); }
  ~ScopedCores() { Parallelism::Cores.store(Previous); }
  ScopedCores(const ScopedCores&) = delete;
  ScopedCores& operator=(const ScopedCores&) = delete;

 private:
  int Previous;
};

}  // namespace gr::test
