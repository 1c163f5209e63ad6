// Pencil Sketch 3 (id 102): many short pencil walks that start preferably on
// dark pixels, follow the local edge and darken a grey drawing step by step,
// optionally over a local contrast boost and tinted with the photo's colours.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {
class EffectContext;
}

namespace gr::PencilSketch3 {

// The sliders scaled to 0 ... 255 and what the walks derive from them for a
// picture of width x height.
struct Settings {
  int32_t Iterations = 0;  // I = round(p1 * 2.55)
  int32_t Length = 0;      // L = round(p2 * 2.55)
  int32_t Blending = 0;    // B = round(p3 * 2.55)
  int32_t Contrast = 0;    // C = round(p4 * 2.55)
  int32_t Colour = 0;      // K = round(p5 * 2.55)
  int32_t Walks = 0;       // N; walks 0 ... N run
  int32_t ProgressEvery = 1;
  int32_t ToneDivisor = 8;  // (255 - L) / 8 + 8, never 0
  int32_t Tolerance = 0;    // B / 3
  double Fade = 0.7;        // L / 1500 + 0.7

  static Settings From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height);
  bool operator==(const Settings&) const = default;
};

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// Sharpens the 0x00RRGGBB work picture in place against each channel's 9 x 9
// neighbourhood and overall mean; the last row and column stay as they are.
void LocalContrast(std::vector<uint32_t>& work, int32_t width, int32_t height, int32_t amount,
                   const EffectContext& context);

// The signed Scharr-like difference at index i across steps s1 (the axis of
// the difference) and s2, largest over red, green and blue.
int32_t Gradient(const std::vector<uint32_t>& work, int64_t index, int64_t step1, int64_t step2);

// The tinted 0x00RRGGBB colour of a drawing grey v over the work pixel with share q.
uint32_t Colourize(int32_t grey, uint32_t pixel, double share);

// One premultiplied channel laid on white with the alpha share.
int32_t OverWhite(int32_t channel, double alphaShare);

}  // namespace gr::PencilSketch3
