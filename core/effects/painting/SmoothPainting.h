// Smooth painting: template matching with a brush tip cut from the template
// sheet in seven rotations. For every pixel the rotation whose footprint
// covers the most uniform colour is found; a thinned-out set of the best
// positions is stamped with the mean colour under it, worst matches first.
// Four stamping steps make a pass; one to five passes each paint the result
// of the one before. Rows are searched and drawn in parallel with results
// that do not depend on the worker count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;
class WorkTeam;

namespace SmoothPainting {

// R + G + B of a pixel word as stored (premultiplied), 0 ... 765.
int32_t ChannelSum(uint32_t pixel);

// A brush footprint: its points from the brush centre in row order, and the
// same points as runs of 8 columns for reading 8 picture pixels at a time.
struct Mark {
  std::vector<int32_t> DX, DY, Alpha;
  std::vector<int32_t> RowStart;  // per brush row, then the number of points
  std::vector<int32_t> GroupOffset;
  std::vector<int32_t> GroupAlpha;  // 8 per group
  std::vector<int32_t> GroupMask;   // 8 per group: -1 where the alpha counts
};

// The seven rotations of sheet tile (column 1, row n) at size s, for a
// picture of the given width.
std::vector<Mark> Marks(int32_t tile, int32_t size, int32_t width);

// Passes (1..5) and brush size (8..50) for the two parameters.
struct Settings {
  int32_t Passes = 1, Size = 8;
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t maxBrushSize, int32_t iterations);

// What one run did, for the tests.
struct Counts {
  std::vector<int64_t> Candidates;  // per step of every pass, before dropping
  std::vector<int64_t> Drawn;       // per step of every pass
  std::vector<int32_t> Sizes;       // per pass
};

// One pass on the picture.
PixelBuffer PaintPass(const PixelBuffer& picture, int32_t size, DelphiRandom& random, const WorkTeam& team,
                      EffectContext& context, const std::function<void(int32_t)>& step, Counts* counts);

// Parameters: max brush size and iterations (defaults 35 and 0); the other
// three are ignored.
PixelBuffer Apply(const PixelBuffer& source, int32_t maxBrushSize, int32_t iterations, int32_t, int32_t, int32_t,
                  EffectContext& context);
PixelBuffer Paint(const PixelBuffer& source, int32_t maxBrushSize, int32_t iterations, EffectContext& context,
                  Counts* counts);

}  // namespace SmoothPainting
}  // namespace gr
