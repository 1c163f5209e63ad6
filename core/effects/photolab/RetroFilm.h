// Retro film (effect 403): an old colour film stock. A fixed colour
// cross-mix with an adjustable warm or cool cast, saturation and contrast
// around mid-grey, hashed film grain and a vignette centred on the whole
// picture. Both entries (rows one after another, rows in parallel) give the
// same picture.
#pragma once

#include <array>
#include <cstdint>

#include "core/effects/photolab/VintageSepia.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace RetroFilm {

struct Settings {
  int32_t Grain = 0;
  int32_t Amplitude = 0;
  float Saturation = 1;
  float Contrast = 1;
  float Warmth = 0;
  // Rows R, G, B of red, green and blue weights and an offset.
  std::array<std::array<float, 4>, 3> Mix{};
  VintageSepia::Vignette Shade;
};
Settings Setup(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, const EffectContext& context,
               int32_t width, int32_t height);

// Transforms one row in place.
void ProcessRow(uint32_t* row, int32_t width, int32_t y, const Settings& settings);

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);
PixelBuffer ApplyParallel(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                          EffectContext& context);

}  // namespace RetroFilm
}  // namespace gr
