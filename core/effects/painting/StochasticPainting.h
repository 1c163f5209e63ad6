// Stochastic painting: the picture painted with stamps of 38 template
// brushes. Each stroke takes the source colour at a random spot, follows the
// local edge (or a random direction where the picture is flat) and is drawn
// only when it brings the canvas closer to the source; otherwise a few other
// brushes and angles are tried. Stroke sizes shrink from the largest to the
// smallest on a cubic schedule. Strokes are painted one after another on the
// calling thread, so a seed always gives the same picture.
#pragma once

#include <cstdint>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace StochasticPainting {

inline constexpr int32_t kTile = 250;
inline constexpr int32_t kBrushCount = 38;

// A template brush: white tip whose alpha is the mark's coverage, its own
// orientation, and the coverage bytes (kTile x kTile, row-major).
struct TemplateBrush {
  Brush Tip;
  std::vector<uint8_t> Mask;
};

// Tile i of the template sheet (column i mod 5, row i div 5) made into a brush:
// dark marks become opaque coverage.
TemplateBrush CutTile(const PixelBuffer& atlas, int32_t i);
// The 38 template brushes in tile order, built once per process.
const std::vector<TemplateBrush>& LoadTemplateBrushes();

// What a run derives from its parameters and the picture size.
struct Settings {
  int32_t MinSize = 5, MaxSize = 10, Precision = 1, Opacity = 20;
  int64_t Count = 0;
  int32_t Step = 1, Tries = 1;
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height);

// Parameters: min brush size, max brush size, iterations, precision, opacity
// (defaults 10, 50, 20, 50, 90).
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// What one run did, for the tests.
struct Counts {
  int64_t Strokes = 0;     // positions drawn
  int64_t Skipped = 0;     // transparent spots
  int64_t Tries = 0;       // brush and angle variants scored
  int64_t Drawn = 0;       // strokes laid on the canvas
  int64_t Checkpoints = 0;
  int32_t FinalState = 0;  // the generator after the run
};
PixelBuffer Paint(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context, Counts* counts);

}  // namespace StochasticPainting
}  // namespace gr
