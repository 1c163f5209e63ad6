// Passes that painting effects run on their result before returning it: a
// per-pixel colour pass, a 3 x 3 sharpening and dark lines along the
// source's edges; and three small float helpers of the watercolour code.
// Colour work is done on unpremultiplied 0..1 values; alpha never changes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/effects/CancelToken.h"
#include "core/image/PixelBuffer.h"

namespace gr::Finish {

// Vibrance, saturation, contrast, a guard for skin tones and a blend with the
// unprocessed colour (amount 0 keeps it), all in percent; in place. Rows run
// in parallel and stop with OperationCanceled when the token is cancelled.
void Pass(PixelBuffer& picture, int32_t vibrance, int32_t saturation, int32_t contrast, int32_t skinGuard,
          int32_t amount, const CancelToken& cancel = {});

// A new picture sharpened by the cross kernel [0 -x 0; -x 4x+1 -x; 0 -x 0]
// with x = amount / 100, on unpremultiplied colour, edges clamped, alpha
// kept. Amount 0 gives a copy.
PixelBuffer Sharpen(const PixelBuffer& picture, int32_t amount);

// Multiplies dark lines along the edges of source onto target (same size),
// in place, with the given opacity in percent.
void Overlay(const PixelBuffer& source, PixelBuffer& target, int32_t threshold, int32_t boost, int32_t scale,
             int32_t opacity, const CancelToken& cancel = {});

// 0 below 0, 1 above 1, otherwise v (NaN passes through).
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The hue in degrees 0..360 of a colour with its largest and smallest channel.
float Hue(float r, float g, float b, float max, float min);

// A painted pixel given the source's alpha byte. A painting made from the
// source's stored (premultiplied) bytes already holds its colour at that
// alpha's level, so its colour bytes stay; each is held at the alpha so that
// the pixel stays a valid premultiplied one.
inline uint32_t TakeAlpha(uint32_t painted, uint32_t alpha) {
  auto channel = [&](int shift) { return std::min(painted >> shift & 255u, alpha) << shift; };
  return alpha << 24 | channel(16) | channel(8) | channel(0);
}

// A premultiplied channel byte as an unpremultiplied 0..1 value.
inline float Unit(uint8_t channel, int32_t alpha) {
  if (alpha >= 1 && alpha <= 254) return static_cast<float>(channel * 255.0 / alpha / 255.0);
  return static_cast<float>(channel / 255.0);
}

}  // namespace gr::Finish
