// Watercolour splashes: the picture painted with stamped blots from a sheet
// of splash shapes, each tinted with the source colour under its centre,
// turned along the picture's contours, tried in a few variants on a trial
// canvas and kept only when it brings the canvas closer to the source. Very
// large splashes come first, small ones last. Splashes are laid one after
// another in the order of their draws (workers only stamp, emboss and score
// them beforehand), so a seed always gives the same picture.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace WatercolorSplashes {

// What a run derives from the five parameters (each clamped to 0..100).
struct Settings {
  int32_t MaxSize = 0, MinSize = 0;
  int32_t Iterations = 1;
  float Opacity = 0.1f;
  int32_t BaseTries = 1;
  int32_t Samples = 10;
  int32_t F = 10;  // the last iteration's index
  double Divisor = 0.0;
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t minSize, int32_t maxSize, int32_t iterations, int32_t quality, int32_t opacity,
                     bool background);

// The settings of iteration i.
struct Iteration {
  int32_t Size = 0;   // I
  int32_t Grid = 1;   // K
  int32_t Lo = 0, Hi = 0, Clear = 0, Step = 2, MinGain = 0, MinDiff = 2, Tries = 1;
  bool Free = false;
  bool GridPass = false;
  bool operator==(const Iteration&) const = default;
};
Iteration IterationFor(const Settings& settings, int32_t i, int32_t quality, bool background);

// Parameters: min brush size, max brush size, iterations, quality, opacity
// (defaults 10, 70, 50, 50, 80).
PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations, int32_t quality,
                  int32_t opacity, EffectContext& context);

// What one run did, for the tests.
struct Counts {
  int64_t Splashes = 0;     // splashes tried
  int64_t Unscored = 0;     // tries placed without scoring
  int64_t Scored = 0;       // tries stamped and compared
  int64_t Committed = 0;    // splashes laid
  bool DefaultSet = false;  // the embedded sheet was used
};
PixelBuffer Paint(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations, int32_t quality,
                  int32_t opacity, EffectContext& context, Counts* counts);

}  // namespace WatercolorSplashes
}  // namespace gr
