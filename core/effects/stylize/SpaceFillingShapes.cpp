#include <algorithm>
#include <cmath>

#include "core/effects/stylize/SpaceFilling.h"
#include "core/image/Numerics.h"

namespace gr::SpaceFilling {
namespace {

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// floor and ceil without a library call where the value is well inside the
// int range; the same results as ToInt32 of std::floor and std::ceil.
int32_t Floor(double v) {
  if (!(v > -1e9 && v < 1e9)) return ToInt32(std::floor(v));
  const int32_t t = static_cast<int32_t>(v);
  return t - (v < t ? 1 : 0);
}
int32_t Ceil(double v) {
  if (!(v > -1e9 && v < 1e9)) return ToInt32(std::ceil(v));
  const int32_t t = static_cast<int32_t>(v);
  return t + (v > t ? 1 : 0);
}

}  // namespace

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

Box PixelBounds(float x, float y, int32_t margin) {
  return {Saturate(int64_t{Floor(x)} - margin), Saturate(int64_t{Floor(y)} - margin),
          Saturate(int64_t{Ceil(x)} + margin), Saturate(int64_t{Ceil(y)} + margin)};
}

Box Square::Bounds(bool) const {
  const double extent = static_cast<double>(Size) * (static_cast<double>(std::fabs(Cos)) + std::fabs(Sin));
  return PixelBounds(X, Y, Ceil(extent));
}

Box Disc::Bounds(bool) const { return PixelBounds(X, Y, Ceil(Radius)); }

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
