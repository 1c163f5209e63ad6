// The impressionist painter: short straight strokes of a soft round brush on
// white, coarse and long first, then ever finer ones where the picture has
// edges or the painting still differs from it. Strokes follow the edges and
// stop before they run into very different colours. Works on 24-bit
// pictures.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;
class WorkTeam;

namespace Impressionist {

// Parameters: min brush size, iterations, abstraction, strength, saturation
// (defaults 20, 20, 50, 51, 51).
PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t iterations, int32_t abstraction,
                  int32_t strength, int32_t saturation, EffectContext& context);

// What one painting did, for tests: tries, strokes made, stop searches
// run, and the last level painted.
struct Counts {
  int64_t Tries = 0, Strokes = 0, Searches = 0;
  int32_t LastLevel = -1;
};

// The painter on the legacy scales; it saturates the source it is given.
BgrImage Paint(BgrImage& source, int32_t minSize, int32_t iterations, int32_t abstraction, int32_t strength,
               int32_t saturation, EffectContext& context, Counts* counts = nullptr);

// The brush (tip 0 of the knife tips) and the pictures of one run. The canvas
// is shared with the live view, so it is written through std::atomic_ref.
struct Scene {
  const BgrImage* Source = nullptr;
  std::shared_ptr<BgrImage> Canvas;
  int32_t TipWidth = 0, TipHeight = 0, HalfWidth = 0, HalfHeight = 0;
  std::vector<uint8_t> Coverage;  // min(255, A * k / 255)
  std::vector<uint8_t> Shade;     // the tip's third byte
  // The coverage and 255 - the shade of each tip pixel, four times over in
  // 16-bit lanes, so that two neighbouring pixels are painted at once.
  std::vector<uint16_t> CoverageLanes, LightLanes;
  int32_t Softness = 0;
  // From tip 0 with k = strength / 2 + 128.
  static Scene Make(const BgrImage& source, std::shared_ptr<BgrImage> canvas, int32_t strength);
};

// The colour range of every 16 x 16 cell of the source.
struct Blocks {
  int32_t Columns = 0, Rows = 0;
  std::vector<std::array<uint8_t, 3>> Min, Max;  // B, G, R per cell
  explicit Blocks(const BgrImage& source);
};

struct Stroke {
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  int32_t Steps = 0, Radius = 0, HalfWidth = 0, HalfHeight = 0;
  int32_t Red = 0, Green = 0, Blue = 0, Red2 = 0, Green2 = 0, Blue2 = 0;
  int32_t Thin = 1;
  bool Heavy = false, Large = false, Soft = false, Firm = false;
  int32_t StopStep = std::numeric_limits<int32_t>::max();
  int32_t StopRow = 0, StopColumn = 0;
  int32_t Top = 0, Bottom = 0;

  // The centre of step i.
  int32_t CentreX(int32_t i) const { return static_cast<int32_t>((int64_t{i} * X1 + int64_t{Steps - i} * X0) / Steps); }
  int32_t CentreY(int32_t i) const { return static_cast<int32_t>((int64_t{i} * Y1 + int64_t{Steps - i} * Y0) / Steps); }
  // The disc's half widths by row, -HalfHeight .. HalfHeight - 1 (-1: none).
  std::vector<int32_t> Disc() const;
  // A covered pixel's colour is too far from the stroke's colours.
  bool Check(int32_t coverage, const uint8_t* pixel) const;
  // Finds where the stroke must stop: after budget such pixels.
  void Search(const Scene& scene, int64_t budget);
  void Scan(const Scene& scene, int64_t budget, const std::vector<int32_t>& disc);
  // Paints the stroke's pixels of rows r0 .. r1 - 1 onto the canvas.
  void Paint(const Scene& scene, int32_t r0, int32_t r1) const;
};

// The picture's colours pushed away from their grey by amount percent; the
// last row and column are left alone.
void Saturate(BgrImage& picture, int32_t amount);
// A 3 x 3 sharpening of the canvas; the outermost rows and columns stay.
void Sharpen(BgrImage& picture);
// The largest horizontal and vertical gradient of the three channels.
std::array<int32_t, 2> Gradient(const BgrImage& source, int32_t x, int32_t y);
// How far the canvas differs from the source around (x, y).
int32_t Difference(const BgrImage& canvas, const BgrImage& source, int32_t x, int32_t y);
// The colour range of the cells under the box reaches far from the stroke's colours.
bool Contrast(const Blocks& blocks, const Stroke& stroke, int32_t left, int32_t top, int32_t right, int32_t bottom);

}  // namespace Impressionist
}  // namespace gr
