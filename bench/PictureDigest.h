// A 64-bit digest of a picture's size and pixels (FNV-1a over 32-bit words:
// fast enough for 12 megapixels, and any changed byte changes it), so that
// two builds, or one worker and all, can be compared byte for byte.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr::bench {

inline uint64_t Digest(const PixelBuffer& picture) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](uint32_t word) { hash = (hash ^ word) * 1099511628211ull; };
  mix(static_cast<uint32_t>(picture.Width));
  mix(static_cast<uint32_t>(picture.Height));
  for (uint32_t pixel : picture.Pixels) mix(pixel);
  return hash;
}

}  // namespace gr::bench
