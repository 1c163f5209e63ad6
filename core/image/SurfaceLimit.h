// The largest drawing surface Cairo can address: sides of at most 32,767
// pixels, and rows that together stay below 2^31 bytes (its pixel library
// indexes them with 32-bit integers, so a larger one is written out of
// bounds). Every drawing surface is checked before it is made.
#pragma once

#include <cstdint>

#include "core/Errors.h"

namespace gr {

inline constexpr int64_t MaxSurfaceSide = 32767;

// A surface of that size with bytesPerPixel bytes per pixel (rows padded to
// 4 bytes) can be made; an empty one always can.
inline bool FitsDrawingSurface(int64_t width, int64_t height, int64_t bytesPerPixel = 4) {
  if (width <= 0 || height <= 0) return true;
  const int64_t stride = (width * bytesPerPixel + 3) / 4 * 4;
  return width <= MaxSurfaceSide && height <= MaxSurfaceSide && stride * height <= INT32_MAX;
}

// Throws PictureTooLargeException (the surface's size) when it cannot be made.
inline void CheckDrawingSurface(int64_t width, int64_t height, int64_t bytesPerPixel = 4) {
  if (!FitsDrawingSurface(width, height, bytesPerPixel)) {
    auto side = [](int64_t v) { return static_cast<int>(v > INT32_MAX ? INT32_MAX : v); };
    throw PictureTooLargeException(side(width), side(height));
  }
}

}  // namespace gr
