#include <algorithm>
#include <cmath>

#include "core/effects/stylize/SpaceFilling.h"
#include "core/image/Numerics.h"

namespace gr::SpaceFilling {
using detail::Ceil;
using detail::Floor;

Style Style::Mosaic() {
  Style s;
  s.RotationPeriod = 1.5707963267948966;
  s.EdgeLimitFine = 0.5;
  s.EdgeLimitMax = 0.85;
  s.ToleranceFine = 2.5;
  s.ToleranceFull = 1.5;
  return s;
}

Style Style::Circles() {
  Style s;
  s.RotationPeriod = 0.0;
  s.EdgeLimitFine = 0.55;
  s.EdgeLimitMax = 0.9;
  s.ToleranceFine = 3.5;
  s.ToleranceFull = 2.0;
  s.TriesFactor = 1.6;
  s.MinContourWidth = 2.5;
  s.GapResize = true;
  return s;
}

Style Style::Triangles() {
  Style s;
  s.RotationPeriod = 2.0943951023931953;
  s.EdgeLimitFine = 0.5;
  s.EdgeLimitMax = 0.85;
  s.ToleranceFine = 2.5;
  s.ToleranceFull = 1.5;
  s.GapSizeBase = 1.0;
  s.GapSizeSpread = 0.2;
  s.GapResize = true;
  return s;
}

Triangle::Triangle(float x, float y, float size, float cos, float sin) : X(x), Y(y), Size(size) {
  const double c = cos, s = sin, r = size;
  V[0][0] = F(x + r * c);
  V[0][1] = F(y + r * s);
  V[1][0] = F(x + r * (-0.5 * c - 0.8660254 * s));
  V[1][1] = F(y + r * (-0.5 * s + 0.8660254 * c));
  V[2][0] = F(x + r * (-0.5 * c + 0.8660254 * s));
  V[2][1] = F(y + r * (-0.5 * s - 0.8660254 * c));
  for (int k = 0; k < 3; ++k) {
    const int n = (k + 1) % 3;
    E[k][0] = V[n][0] - V[k][0];
    E[k][1] = V[n][1] - V[k][1];
  }
}

Box Triangle::Bounds(bool exact) const {
  if (!exact) return PixelBounds(X, Y, Ceil(Size));
  const float minX = std::min({V[0][0], V[1][0], V[2][0]}), maxX = std::max({V[0][0], V[1][0], V[2][0]});
  const float minY = std::min({V[0][1], V[1][1], V[2][1]}), maxY = std::max({V[0][1], V[1][1], V[2][1]});
  return {Floor(minX), Floor(minY), Ceil(maxX), Ceil(maxY)};
}

}  // namespace gr::SpaceFilling
