// Stippling (id 201): the picture as dots of ink on white. The picture is
// reduced to a grid of cells, error diffusion decides for each cell between
// blank paper and an ink dot of its own colour, and every ink cell is drawn
// as an antialiased disc.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {
class EffectContext;
}

namespace gr::Stippling {

struct Settings {
  int32_t CellSize = 1;       // round(dot size / 100 * 7) + 1: 1 ... 8 on the slider
  float Threshold = 0.0f;     // darkening / 255: cells whose weakest channel is below it get ink
  float ColourFactor = 0.0f;  // color / 50: 0 grey, 1 the picture's colours, 2 twice as far from grey

  static Settings From(int32_t darkening, int32_t dotSize, int32_t colour);
  bool operator==(const Settings&) const = default;
};

// The registry's normal entry (serial colour pass) and its alternative (a
// parallel colour pass and a padded byte grid); both give the same picture.
PixelBuffer Apply(const PixelBuffer& source, int32_t darkening, int32_t dotSize, int32_t colour, int32_t p4,
                  int32_t p5, EffectContext& context);
PixelBuffer ApplyParallel(const PixelBuffer& source, int32_t darkening, int32_t dotSize, int32_t colour,
                          int32_t p4, int32_t p5, EffectContext& context);

// Both entries: the cell grid, its colour pass and diffusion, then the dots.
PixelBuffer Run(const PixelBuffer& source, int32_t darkening, int32_t dotSize, int32_t colour,
                EffectContext& context, bool parallel);

// One pixel of the colour pass: each channel moved away from (or towards) the
// pixel's grey by the factor; alpha stays.
uint32_t ColourPixel(uint32_t pixel, float factor);

}  // namespace gr::Stippling
