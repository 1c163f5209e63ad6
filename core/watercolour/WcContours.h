// The pencil and ink work over a finished watercolour: the colour edges of
// the source, weakened where the painting already shows an edge, are thinned,
// linked by hysteresis, traced into chains and drawn as wobbly tapered
// strokes that darken the painting; a second pass puts back thin dark details
// of the source that the washes left too light. Random values come only from
// keyed streams and a seeded phase function, so results never depend on the
// worker count.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/image/WcKit.h"

namespace gr {

class WcContours {
 public:
  // painted is changed in place by both drawing passes and must outlive the
  // object, as must source.
  WcContours(const WcKit::Planes& source, WcKit::Planes& painted, int32_t width, int32_t height, double scale,
             double strength, int32_t seed, const WcKit& kit);

  const WcKit::Planes& Source;
  WcKit::Planes& Painted;
  WcKit Kit;
  int32_t Width, Height;
  int64_t Count;
  double Scale;
  double Strength;
  int32_t Seed;
  std::vector<uint8_t> Edges;
  std::vector<float> Lines;
  std::vector<float> FineDensity;
  double High, Low, MinDash, MinLength, Darkness, LineWidth, MaxDensity;
  double Sigma;       // smoothing of the gradients
  double FineWeight;  // h: 0 without a fine pass
  int32_t Strokes = 0;

  // Finds, traces and draws the contours and darkens the painting.
  void DrawContours();
  // Restores thin dark details of the source where the painting is lighter.
  void DrawAccents();

  // ---- Steps (public for tests) -------------------------------------------

  // 3 when round(v) < 2, else 2 round(v) + 1.
  static int32_t WindowSize(double v);
  // fract(sin(a 12.9898 + b 78.233 + seed 0.1731) 43758.5453) 2 pi.
  double Phase(int32_t a, int32_t b) const;
  // Cells (not on the outer rows and columns) that are at least threshold and
  // the largest along their orientation step.
  std::vector<uint8_t> Thin(std::span<const float> strength, std::span<const int8_t> stepX,
                            std::span<const int8_t> stepY, double threshold) const;
  // Edges from the maxima at or above high, grown through maxima at or above
  // low; cells whose exclusion value is above 0 never join.
  void Hysteresis(std::span<const float> strength, std::span<const uint8_t> maxima, double high, double low,
                  std::span<const float> exclusion);
  // Every chain of edge cells: line ends first, then closed loops. Each
  // chain of at least three cells goes to draw with the next stroke index.
  void TraceChains(const std::function<void(const std::vector<int32_t>&, int32_t)>& draw);
  // TraceChains drawing every chain with DrawStroke.
  void Trace(std::span<const float> strength, bool fine);
  // Draws one chain into Lines, unless it is rejected; true when drawn.
  bool DrawStroke(const std::vector<int32_t>& chain, int32_t index, std::span<const float> strength, bool fine);
  void ForEachIndex(const std::function<void(int64_t)>& body) const;
};

}  // namespace gr
