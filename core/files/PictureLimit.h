// The largest picture the program holds in memory: 536,000,000 pixels keep
// a 4-byte-per-pixel buffer below 2^31 bytes. Every decoder checks a size
// against it before it allocates.
#pragma once

#include <cstdint>

#include "core/Errors.h"

namespace gr {

inline constexpr int64_t MaxPicturePixels = 536'000'000;

// Width × height in 64 bits is within the limit (and both sides positive).
inline bool FitsPictureLimit(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width * height <= MaxPicturePixels;
}

// Throws PictureTooLargeException when the size is over the limit.
inline void CheckPictureLimit(int64_t width, int64_t height) {
  if (width > 0 && height > 0 && width * height > MaxPicturePixels) {
    auto side = [](int64_t v) { return static_cast<int>(v > INT32_MAX ? INT32_MAX : v); };
    throw PictureTooLargeException(side(width), side(height));
  }
}

}  // namespace gr
