// Impasto brushstrokes: thick, embossed bristle strokes from large to small.
// Each pass scans the picture (late passes sample places still wrong), tries
// a few tips at angles along the picture's edges on a trial canvas and lays
// the best with a relief of light and shadow. Large pictures are tried at
// half size and every kept stroke is drawn again at full size. The passes
// are shared among workers by bands of rows, each with its own generator,
// so the picture depends on the band count; strokes reaching over a band's
// border are laid under a lock per canvas.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace ImpastoStrokes {

// The run's sizes and levels for a picture and the five parameters.
struct Settings {
  int32_t MinSize = 3, MaxSize = 3;
  int32_t Iterations = 0, Quality = 0;
  int32_t Scale = 1;
  int32_t WorkWidth = 1, WorkHeight = 1;
  int32_t Levels = 8;
  float Opacity = 1.0f;
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t width, int32_t height, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);

// A rectangle of the working picture, [X0, X1) x [Y0, Y1).
struct Block {
  int32_t X0, Y0, X1, Y1;
  bool operator==(const Block&) const = default;
};
// The blocks of side max(side, 32) over rows y0..y1 whose mean difference
// (sampled every fourth pixel, alpha ignored) between source and canvas is
// above the threshold, rows outer, columns inner.
std::vector<Block> Blocks(const PixelBuffer& source, const PixelBuffer& canvas, int32_t y0, int32_t y1,
                          int32_t side, int32_t threshold);

// Parameters: min brush size, max brush size, iterations, quality, opacity
// (defaults 10, 50, 50, 50, 100). The bands are EffectContext::Threads - 1
// (at least one); the picture depends on their number and the seed, never on
// the worker count or the timing of the workers.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace ImpastoStrokes
}  // namespace gr
