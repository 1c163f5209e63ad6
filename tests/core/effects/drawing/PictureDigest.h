// A 64-bit FNV-1a digest of a picture's bytes, for results pinned in tests.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr::test {

inline uint64_t PictureDigest(const PixelBuffer& picture) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : picture.Pixels) {
    for (int k = 0; k < 4; ++k) h = (h ^ ((p >> (8 * k)) & 0xFF)) * 1099511628211ull;
  }
  return h;
}

}  // namespace gr::test
