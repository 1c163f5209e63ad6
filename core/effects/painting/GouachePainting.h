// The gouache painter: the picture is painted from coarse to fine with flat,
// opaque patches, each a star-shaped region grown from a seed pixel along a
// fan of spokes that stop at colour changes and edges. An optional second
// layer drags a small bristle brush through every patch along a smoothed
// orientation field of the photo, building a paint-thickness map that lights
// the picture as relief at the end. Uncovered holes are closed, the source's
// contour lines darkened in, and a finishing colour pass ends the run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace GouachePainting {

// Parameters: iterations, brush size, precision, strength, contours
// (defaults 70, 25, 25, 50, 30).
PixelBuffer Apply(const PixelBuffer& source, int32_t iterations, int32_t brushSize, int32_t precision,
                  int32_t strength, int32_t contours, EffectContext& context);

// The bristle tip the brush layer stamps: the alpha of the embedded brush
// picture with its specks (8-connected groups under 10 pixels) removed.
struct BrushTip {
  std::vector<uint8_t> Mask;
  int32_t Width = 0;
  int32_t Height = 0;
};
// The mask cleaned of its specks, in place.
void CleanMask(std::vector<uint8_t>& mask, int32_t width, int32_t height);
// The tip, decoded and cleaned once per process.
const BrushTip& Tip();

// Whether the brush layer stamps with 256-bit lanes where the processor has
// them (the default); tests turn them off to compare the narrow ones.
void UseWideLanes(bool use);

// The 3 x 3 box mean of a plane (coordinates clamped into it, the nine
// values summed and divided by 9), rows in parallel.
void BoxMean3(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, const WorkTeam& team);

// The state of one painting run.
class Painter {
 public:
  // At most this many strokes per patch and stamp points over all of them.
  static constexpr int32_t kMaxStrokes = 300;
  static constexpr int32_t kMaxPoints = 33000;

  // What one run did, for checks of its limits.
  struct Record {
    int64_t Patches = 0;
    int64_t BrushedPatches = 0;
    int64_t Strokes = 0;
    int32_t FewestStrokes = 0;
    int32_t MostStrokes = 0;
    int32_t MostPoints = 0;
    // Strokes that recorded no stamp point, or came out smaller than the tip.
    int64_t StrokesWithoutStamp = 0;
    int64_t StrokesBelowTip = 0;
    // Patches whose box was scanned by rows in parallel, and brush layers
    // rendered in more than one band.
    int64_t LargeBoxes = 0;
    int64_t BandedLayers = 0;
    // Holes left after the levels, and those closed from their border.
    int64_t Holes = 0;
    int64_t BorderFills = 0;
  };

  // The first four numbers already clamped to 0..100; rawStrength is the
  // unclamped fourth parameter, which only the opacity base uses.
  Painter(const PixelBuffer& source, int32_t iterations, int32_t brushSize, int32_t precision, int32_t strength,
          int32_t rawStrength, EffectContext& context);

  // All levels, the hole filling and the relief, on the canvas.
  void Paint();

  // The picture being painted, shared with the live view: written through
  // std::atomic_ref while the run goes on.
  std::shared_ptr<PixelBuffer> Canvas;

  // Derived numbers.
  int32_t Levels = 0;
  int32_t TopRadius = 0;
  int32_t MinRadius = 0;
  int32_t MinArea = 0;
  int32_t HoleLimit = 0;
  int32_t EdgeLimit = 0;
  int32_t ColourDivisor = 0;
  int32_t EdgeDivisor = 0;
  int32_t BrushStrength = 0;
  int32_t Streak = 0;
  int32_t OpacityBase = 0;
  float SizeFactor = 1.0f;

  // Paint thickness 0..3000; empty without the brush layer.
  std::vector<uint16_t> Thickness;
  // Pixel markers: 0 uncovered, 1 covered (2 and 3 only inside hole filling).
  std::vector<uint8_t> Painted;
  Record Done;

 private:
  struct Tint {
    int32_t Mean = 0;
    float Contrast = 0, Brightness = 0, Shift = 0;
  };
  struct Structure {
    float Anisotropy = 0.0f, Cos = 1.0f, Sin = 0.0f, Flatness = 1.0f;
  };
  // One brush pixel of one stroke: the colour with the opacity in the top
  // byte, and the thickness it adds.
  struct BrushPixel {
    uint32_t ColourOpacity;
    uint8_t Load;
  };

  void Maps();
  void Level(int32_t level);
  void Candidates(int64_t seeds, int32_t repaint, int32_t reach, int32_t level, std::vector<int64_t>& keys,
                  int64_t uncovered);
  // A patch that passed its tests, to be painted.
  struct Patch {
    int64_t Area = 0;
    int32_t MaxLen = 0;
    uint32_t Colour = 0;
  };
  // The tests of a patch at (x, y): its area, or 0 when it is not painted.
  int64_t Stroke(int32_t x, int32_t y, int32_t r, int32_t q, Patch& patch);
  // Paints the patch in List flat; true when a brush layer over it waits.
  bool PaintPatch(const Patch& patch, int32_t r);
  Structure LocalStructure(int32_t x, int32_t y, int32_t r, uint32_t centre) const;
  void WalkSpokes(int32_t x, int32_t y, int32_t r, uint32_t centre, const Structure& s);
  void VarySpokes(float flatness);
  // Collects the patch into List and RegionColours; returns its area and
  // adds its covered pixels and colour sums.
  int64_t Region(int32_t x, int32_t y, int32_t maxLen, int32_t minLen, int64_t& covered, int64_t sums[3]);
  void FillHoles();
  bool FillFromBorder(int64_t count);

  void LoadBrush();
  // Draws the strokes over the patch in List; true when they stamp
  // somewhere, and the layer then waits in Layer to be rendered.
  bool Brush(int64_t area, int32_t maxLen, uint32_t colour);
  // Renders band band of the layer waiting in Layer: its rows only.
  void RenderBand(int32_t band);
  void RenderBrush(int32_t yFrom, int32_t yTo, int32_t strokes, uint32_t colour);
  void Relief();
  double Orientation(int32_t px, int32_t py) const {
    return Orient[static_cast<size_t>(std::min(py / 8, CellsY - 1)) * CellsX + std::min(px / 8, CellsX - 1)];
  }

  // Canvas writes go through atomic_ref: the live view reads the array meanwhile.
  void Put(size_t index, uint32_t colour) {
    std::atomic_ref<uint32_t>(Canvas->Pixels[index]).store(colour, std::memory_order_relaxed);
  }
  int32_t GreyAt(int32_t x, int32_t y) const { return Grey[static_cast<size_t>(y) * Width + x]; }

  EffectContext& Context;
  WorkTeam Options;
  DelphiRandom Random;
  const uint32_t* Source;
  int32_t Width, Height;
  bool Background;

  std::vector<uint8_t> Grey;
  std::vector<uint16_t> Edges;
  std::vector<uint32_t> Flat;
  std::vector<int32_t> List;
  std::vector<uint32_t> RegionColours;
  std::vector<int32_t> RowPixels;
  std::vector<uint32_t> RowColours;
  std::vector<int32_t> RowCount, RowPainted;
  // The queue of hole filling.
  std::vector<int32_t> Small;
  std::vector<int32_t> Spokes;
  std::vector<float> SpokeCos, SpokeSin, SpokeScratch;
  // Per offset up to SectorReach from a seed, which spokes lie around its
  // angle for SectorSpokes spokes (see Region).
  std::vector<uint8_t> Sectors;
  int32_t SectorReach = 0, SectorSpokes = 0;
  // Makes the table reach at least this far (up to a limit) for the spoke count.
  void GrowSectors(int32_t reach);
  float AngleStep = 0.0f;

  // The brush layer.
  const BrushTip* TipShape = nullptr;
  int32_t CellsX = 0, CellsY = 0;
  std::vector<double> Orient;
  std::vector<BrushPixel> StrokePixels;
  std::vector<int32_t> StrokeWidth, StrokeHeight, StrokeStart, StrokeCount;
  std::vector<int32_t> PointX, PointY;
  // Per pixel of the box the strokes of a patch reach: how much of a brush
  // pixel's opacity lands there, in 64ths, or kNoColour.
  std::vector<uint8_t> Fade;
  int32_t FadeLeft = 0, FadeTop = 0, FadeWidth = 0;
  // The rows, strokes, colour and bands of the layer waiting to be rendered.
  struct LayerBands {
    int32_t Top = 0, Rows = 0, Strokes = 0;
    uint32_t Colour = 0;
    int32_t Bands = 1;
  };
  LayerBands Layer;
};

}  // namespace GouachePainting
}  // namespace gr
