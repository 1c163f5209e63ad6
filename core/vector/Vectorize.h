// Vectorize (effect 505): a photograph becomes flat-coloured shapes with
// smooth borders. The picture is smoothed, reduced to a small palette,
// labelled, cut into regions that are cleaned and merged, and the region
// borders are traced and fitted with curves; the vector picture goes to the
// context and its rendering is the pixel result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;
class VectorPalette;
class VectorPicture;
struct VectorHistogram;

namespace Vectorize {

// What "number of colors", "minimum detail size", "contour simplification"
// and "curvature" become (the smoothing is used directly).
struct Settings {
  int32_t Colors = 0;
  int32_t MinArea = 0;
  float Tolerance = 0;
  float FitError = 0;
  float CornerCos = 0;
  float CornerCos2 = 0;
  float Roundness = 0;
  float OutlineSmoothing = 0;
  float ToleranceBoost = 0;

  Settings() = default;
  Settings(int32_t p1, int32_t p3, int32_t p4, int32_t p5);
  bool operator==(const Settings&) const = default;
};

// The parameters clamped to 0 ... 100: more colours than the palette holds
// or more smoothing than that would overflow its tables or run for hours.
int32_t ClampParameter(int32_t value);

// The effect function of id 505.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// The pipeline up to the vector picture, without the outline option and
// without rendering.
VectorPicture Run(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// The smoothing chain (despeckle, banded blur, similarity smoothing,
// sharpen); the source's own pixels, not a copy, when smoothing <= 0.
// With live the similarity smoothing shows its passes as the live view.
std::shared_ptr<const std::vector<uint32_t>> Smooth(const PixelBuffer& source, int32_t smoothing,
                                                     EffectContext& context, bool live);

// Replaces isolated dots by the fourth darkest of their eight neighbours.
PixelBuffer Despeckle(const PixelBuffer& source, const WorkTeam& team);
// Steepens colour transitions without overshoot.
std::vector<uint32_t> Sharpen(const PixelBuffer& source, float strength, const WorkTeam& team);

// The histogram of the smoothed whole picture behind a preview crop, kept
// for the last picture and smoothing value.
std::shared_ptr<const VectorHistogram> CachedHistogram(const std::shared_ptr<const PixelBuffer>& full,
                                                       int32_t smoothing, EffectContext& context);

// Gives lone pixels the label most of their neighbours share, when its
// colour is close enough.
std::vector<uint8_t> CleanLabels(const std::vector<uint8_t>& labels, const std::vector<uint32_t>& smoothed,
                                 const VectorPalette& palette, int32_t width, int32_t height, const WorkTeam& team);

// Makes the label map, in palette colours, the context's live view.
void ShowLabels(std::shared_ptr<const std::vector<uint8_t>> labels, const VectorPalette& palette, int32_t width,
                int32_t height, EffectContext& context);

}  // namespace Vectorize
}  // namespace gr
