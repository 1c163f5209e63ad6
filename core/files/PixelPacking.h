// Conversions between straight colours from files and the premultiplied
// 0xAARRGGBB pixels of a PixelBuffer, shared by the readers and writers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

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

// c × 255 / a rounded to nearest, 0 where alpha is 0.
inline uint32_t Unpremultiply(uint32_t premultiplied) {
  uint32_t a = premultiplied >> 24;
  if (a == 255) return premultiplied;
  if (a == 0) return 0;
  auto channel = [a](uint32_t c) {
    uint32_t v = (c * 255 + a / 2) / a;
    return v > 255 ? 255u : v;
  };
  return a << 24 | channel(premultiplied >> 16 & 0xFF) << 16 |
         channel(premultiplied >> 8 & 0xFF) << 8 | channel(premultiplied & 0xFF);
}

// Every pixel is opaque (no value below 0xFF000000).
inline bool AllOpaque(const uint32_t* pixels, size_t count) {
  return std::all_of(pixels, pixels + count, [](uint32_t p) { return p >= 0xFF000000u; });
}

inline void UnpremultiplyRow(const uint32_t* source, uint32_t* target, size_t count) {
  for (size_t i = 0; i < count; ++i) target[i] = Unpremultiply(source[i]);
}

}  // namespace gr::PixelPacking
