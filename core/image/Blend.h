// Per-pixel compositing of premultiplied 0xAARRGGBB colours, each channel
// rounded to nearest once (the standard Porter-Duff and separable-blend
// formulas, the same ones Cairo's operators use).
#pragma once

#include <cstdint>

namespace gr::Blend {

namespace detail {
// x / 255 rounded to nearest (255 is odd, so there is never a tie).
constexpr uint32_t Div255(uint32_t x) { return (x + 127) / 255; }

template <typename Channel>
constexpr uint32_t PerChannel(uint32_t src, uint32_t dst, Channel channel) {
  uint32_t sa = src >> 24, da = dst >> 24;
  // A channel above its alpha (not a valid premultiplied colour) could
  // exceed 255; the clamp keeps it from spilling into the next channel.
  auto one = [&](uint32_t s, uint32_t d) {
    uint32_t v = channel(s, d, sa, da);
    return v < 255 ? v : 255u;
  };
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) out |= one((src >> shift) & 0xFF, (dst >> shift) & 0xFF) << shift;
  return out | one(sa, da) << 24;
}
}  // namespace detail

// src drawn over dst: s + d * (1 - sa).
constexpr uint32_t SourceOver(uint32_t src, uint32_t dst) {
  return detail::PerChannel(src, dst, [](uint32_t s, uint32_t d, uint32_t sa, uint32_t) {
    return s + detail::Div255(d * (255 - sa));
  });
}

// The multiply blend: s * (1 - da) + d * (1 - sa) + s * d; alpha as source-over.
constexpr uint32_t Multiply(uint32_t src, uint32_t dst) {
  return detail::PerChannel(src, dst, [](uint32_t s, uint32_t d, uint32_t sa, uint32_t da) {
    return detail::Div255(s * (255 - da) + d * (255 - sa) + s * d);
  });
}

}  // namespace gr::Blend
