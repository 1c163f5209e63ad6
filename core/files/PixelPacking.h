// Straight colours from files to the premultiplied 0xAARRGGBB pixels of a
// PixelBuffer, shared by the readers; the way back is
// PixelBuffer::ReadUnpremultiplied.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr::PixelPacking {

static_assert(std::endian::native == std::endian::little,
              "pixel rows are handed to the codecs as B, G, R, A bytes");

// round(c × a / 255), exact for all bytes.
inline uint32_t MulDiv255(uint32_t c, uint32_t a) {
  uint32_t product = c * a + 128;
  return (product + (product >> 8)) >> 8;
}

// A premultiplied pixel from straight channels.
inline uint32_t Premultiply(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 255) return 0xFF000000u | r << 16 | g << 8 | b;
  if (a == 0) return 0;
  return a << 24 | MulDiv255(r, a) << 16 | MulDiv255(g, a) << 8 | MulDiv255(b, a);
}

// Premultiplies a straight 0xAARRGGBB value (B, G, R, A bytes in memory).
inline uint32_t PremultiplyPacked(uint32_t straight) {
  uint32_t a = straight >> 24;
  if (a == 255) return straight;
  return Premultiply(straight >> 16 & 0xFF, straight >> 8 & 0xFF, straight & 0xFF, a);
}

// Every pixel of the picture is opaque.
inline bool AllOpaque(const PixelBuffer& buffer) {
  return std::all_of(buffer.Pixels.begin(), buffer.Pixels.end(), PixelBuffer::IsOpaque);
}

}  // namespace gr::PixelPacking
