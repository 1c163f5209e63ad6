// Small pieces shared by the style passes of the painter (veduta grading and
// lines, edge lines, highlights).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/ClassicPainting/PainterStyle.h"
#include "core/ClassicPainting/SharedPlanes.h"

namespace gr::ClassicPainting {

class Painter;
class VedutaMap;

// Puts the style record back as it was when the scope ends, also when the
// pass ends by an exception (cancellation).
class StyleRestore {
 public:
  explicit StyleRestore(PainterStyle& style) : Live(style), Saved(style) {}
  StyleRestore(const StyleRestore&) = delete;
  StyleRestore& operator=(const StyleRestore&) = delete;
  ~StyleRestore() { Live = Saved; }

 private:
  PainterStyle& Live;
  PainterStyle Saved;
};

inline float PassSmoothstep(float t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return t * t * (3 - 2 * t);
}

// Euclidean RGB distance x 0.57735 (black to white is 1): differences in
// float, the root in double.
inline float ColourDistance(float r0, float g0, float b0, float r1, float g1, float b1) {
  const float dr = r0 - r1, dg = g0 - g1, db = b0 - b1;
  const double sum = static_cast<double>(dr) * dr + static_cast<double>(dg) * dg + static_cast<double>(db) * db;
  return static_cast<float>(std::sqrt(sum) * 0.57735);
}

// The highest saturation the veduta grading lets a hue keep (0 .. 360
// degrees, before the style's limit factor): the table read linearly between
// its 15-degree steps.
float VedutaHueLimit(float hueDegrees);

// One target colour (sRGB 0..1) through the veduta grading of the map and
// the style's veduta settings.
void VedutaGradeColour(const VedutaMap& map, const PainterStyle& style, float c[3]);

}  // namespace gr::ClassicPainting
