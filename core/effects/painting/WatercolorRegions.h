// Watercolor 2: the picture painted as flat washes. Random spots grow into
// regions of similar colour ring by ring; each region is filled with its mean
// colour, a small random change of brightness and the grain of a paper
// texture, until enough of the picture is covered. The result is then
// brightened or darkened, the strong edges of the source darkened and the
// saturation changed. The regions are found on the calling thread; the
// smoothing, the edge map and the finishing run over rows in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;
class WorkTeam;

namespace WatercolorRegions {

// Parameters: density, region threshold, brightness, edge intensity and
// saturation (defaults 90, 20, 60, 20, 55), each clamped to 0..100.
PixelBuffer Apply(const PixelBuffer& source, int32_t density, int32_t threshold, int32_t brightness,
                  int32_t edgeIntensity, int32_t saturation, EffectContext& context);

// What the brightness parameter (0..100) adds to every channel.
int32_t BrightnessOffset(int32_t brightness);

// The paper grain: 1024 x 768 values, row-major, about -75 .. 75, negative
// where the paper is bright. Built once from the embedded texture.
const std::vector<int32_t>& Texture();

// alpha << 24 | c(r + grain) << 16 | c(g + grain) << 8 | c(b + grain) with
// c clamping to 0..254 and to the alpha, so that the word stays a valid
// premultiplied pixel.
uint32_t AddGrain(uint32_t alpha, int32_t r, int32_t g, int32_t b, int32_t grain);

// Each solid pixel (alpha of 128 or more) replaced by the mean of the solid
// pixels of its 5 x 5 block that differ from it by at most 35; others copied.
std::vector<uint32_t> Smooth(const PixelBuffer& source, const WorkTeam& team);

// The edge darkening amounts of the smoothed pixels, at most limit; zero on
// the border and where the pixel or one of its four neighbours is not solid.
std::vector<uint8_t> EdgeMap(const std::vector<uint32_t>& smoothed, const std::vector<uint8_t>& solid, int32_t width,
                             int32_t height, int32_t limit, const WorkTeam& team);

// What one run did, for the tests.
struct Counts {
  int64_t Regions = 0;        // regions painted
  int64_t Unpainted = 0;      // regions whose ring growth ended at 7 or less
  int64_t PaintedPixels = 0;
};
PixelBuffer Paint(const PixelBuffer& source, int32_t density, int32_t threshold, int32_t brightness,
                  int32_t edgeIntensity, int32_t saturation, EffectContext& context, Counts* counts);

}  // namespace WatercolorRegions
}  // namespace gr
