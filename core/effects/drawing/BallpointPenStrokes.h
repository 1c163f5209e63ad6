// The strokes of the ballpoint pen effect: the stroke value, the pen that
// plans them (contour strokes along the line map, then hatching passes of
// parallel scan lines within an ink budget) and the renderer that draws them
// into layer pictures. Planning runs on one thread with one generator, so
// the strokes depend only on the maps, the settings and the seed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/Point.h"

namespace gr {
class LiveCanvas;
}

namespace gr::BallpointPen {

// One quadratic pen stroke with optional ticks beyond its ends.
struct Stroke {
  float X0 = 0, Y0 = 0;  // start
  float Cx = 0, Cy = 0;  // control point
  float X1 = 0, Y1 = 0;  // end
  float Width = 0;       // pixels
  float StartTick = 0;   // tick length beyond the start, 0 for none
  float EndTick = 0;     // tick length beyond the end
  float Opacity = 0;     // 0 .. 1.2; ink alpha min(round(192 opacity), 255)
  bool operator==(const Stroke&) const = default;
  std::string ToString() const;
};

// Lists 0..5: the six hatching layers; 6, 7: cross-hatching; 8: contours.
using StrokeLists = std::array<std::vector<Stroke>, 9>;
inline constexpr int ContourList = 8;

// The hatching keeps about this many strokes at most, trying up to six
// spacings.
inline constexpr int64_t InkBudget = 400000;
inline constexpr int32_t HatchingTries = 6;

// How the hatching schedule ended.
struct HatchingOutcome {
  int32_t Tries = 0;  // 1..6 when hatching ran
  int64_t Total = 0;  // strokes of the kept try (lists 0..7)
  float Density = 1;  // the spacing factor of the kept try
  bool operator==(const HatchingOutcome&) const = default;
};

// The spacing factor of the next try after one with total strokes:
// sqrt(total / budget) density 1.05.
float NextDensity(int64_t total, float density, int64_t budget = InkBudget);

// Straight 0xAARRGGBB ink: alpha min(round(opacity 192), 255), colour 0x304098.
uint32_t InkColour(float opacity);

// A 32-bit hash of a cell and a salt (wrapping integer arithmetic).
uint32_t CellHash(int32_t x, int32_t y, int32_t salt);

// Smooth value noise in [0, 1) over cells of the given size.
float ValueNoise(float x, float y, float cell, int32_t salt);

// The planner's state for one run: the maps it reads, its generator, the
// stroke lists and the working fields of the pass or path being planned.
class Pen {
 public:
  std::span<const float> Tone;     // adjusted tone, 0 dark .. 1 light
  std::span<const uint8_t> Lines;  // line strengths 0..255
  std::span<const uint8_t> Depth;  // stroke thickness per line pixel
  StrokeLists Lists;
  std::vector<uint8_t> Visited;  // contour tracer bookkeeping
  int32_t Width = 0, Height = 0;
  int32_t Thickness = 0;  // the line thickness slider
  float Scale = 1;
  float Imprecision = 0;
  float Dark = 0;
  float TickUnit = 0;  // for contour ticks
  float TickChance = 0;
  float Pad = 0;
  uint32_t State = 1;

  // The pass being planned.
  int32_t Pass = 0;
  float Step = 0;  // scan-line spacing
  float Cos = 0, Sin = 0, NormalX = 0, NormalY = 0;
  float Offset = 0;
  float Angle = 0;
  float CentreX = 0, CentreY = 0;
  float PassTickUnit = 0;
  float MinRun = 0;

  // The contour path being traced.
  float PosX = 0, PosY = 0, DirX = 0, DirY = 0;
  float Turn = 0, TurnMin = 0, TurnMax = 0;

  CancelToken Cancel;

  // xorshift32 on State; a float in [0, 1) from its top 24 bits.
  float NextRandom();
  float BaseWidth() const;
  // The tone at the truncated point, clamped to the picture.
  float SampleTone(float x, float y) const;

  // ---- Hatching ----

  // How far from (px, py) along (dx, dy), at most max, the tone still
  // matches the tone at (px, py) within 0.18.
  float Reach(float px, float py, float dx, float dy, float max) const;
  // One pass of parallel scan lines at an angle over the map's values above
  // threshold, into Lists[index].
  void PlanPass(int32_t index, std::span<const uint8_t> map, int32_t threshold, float degrees, float spacing,
                float density, float tickUnit, float minRun);
  void EmitRun(float a, float b);
  void MakeStroke(float a, float b, float shift);
  float TickLength(float x, float y, float dx, float dy, float extension);
  float TickWalk(float x, float y, float dx, float dy, float max);
  // The eight passes, repeated with a wider spacing while they make more
  // strokes than the budget, at most six times; the last try is kept.
  HatchingOutcome Hatch(uint32_t seed, float spacing, float tickUnit, std::span<const uint8_t> layerCount,
                        std::span<const uint8_t> crossMap, int64_t budget = InkBudget);

  // ---- Contours ----

  // Traces every strong line of the line map into Lists[8].
  void Trace();
  // The principal direction of the line pixels in the 7 x 7 window around
  // the rounded point; false where there are none.
  bool Orientation(float x, float y, float& dirX, float& dirY) const;
  // Moves the point across the line (along the normal) to its centre.
  bool Recentre(Point& p, float nx, float ny) const;
  // Advances the tracer 1.5 pixels along the line (not called Step: that
  // name is the scan spacing).
  bool TakeStep();
  // The largest of start and the map's 3 x 3 block around the rounded point.
  int32_t MaxAround(std::span<const uint8_t> map, float x, float y, int32_t start) const;
  void MarkVisited(float x, float y);
  void ContourStroke(const std::vector<float>& xs, const std::vector<float>& ys, int32_t count);
  struct WobbleSettings {
    float Amplitude = 0, LargeCell = 1, SmallCell = 1;
  };
  void Wobble(Point& p, const WobbleSettings& settings) const;

 private:
  // Waits at the pause gate, then stops a cancelled run.
  void Checkpoint() const;
};

// Draws lists k, k + 4 and k + 8 (those below 9) into the layer, which is
// cleared to opaque white first; the layer's lock is held while a stroke is
// drawn, so a live view can read it. Stops with OperationCanceled.
void RenderLayer(LiveCanvas& layer, const StrokeLists& lists, int32_t first, const CancelToken& cancel);

}  // namespace gr::BallpointPen
