// Space-filling effects: Mosaic (500, squares), Circles (502, discs) and
// Triangles (503, equilateral triangles). The picture is covered with
// flat-coloured shapes that never share a pixel, large ones where the
// picture is calm and small ones in the detail and the gaps. This header
// holds what the placement and the drawing share: the tuning record of each
// effect, the placed-shape record, the three shapes with their inside tests
// and bounds, and the randomised sort and xorshift generator.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace SpaceFilling {

// The tuning constants of one effect.
struct Style {
  double RotationPeriod = 0.0;  // angles in [0, period); 0: never turned
  double EdgeLimitFine = 0.0;
  double EdgeLimitMax = 0.0;
  double ToleranceFine = 0.0;
  double ToleranceFull = 0.0;
  double TriesFactor = 1.0;
  double GapSizeBase = 0.8;
  double GapSizeSpread = 0.4;
  double MinContourWidth = 0.5;
  bool GapResize = false;

  static Style Mosaic();
  static Style Circles();
  static Style Triangles();
};

// One shape of the result, in work-canvas pixels; Color is opaque 0xAARRGGBB.
struct Placed {
  float X = 0, Y = 0, Size = 0, Cos = 1, Sin = 0, Score = 0;
  uint32_t Color = 0xFF000000u;
  bool operator==(const Placed&) const = default;
};

// A grid point and the half size of the largest calm square window there.
struct Candidate {
  int32_t X = 0, Y = 0;
  float Size = 0;
  bool operator==(const Candidate&) const = default;
};

// An inclusive pixel box.
struct Box {
  int32_t X0 = 0, Y0 = 0, X1 = -1, Y1 = -1;
  bool operator==(const Box&) const = default;
};

namespace detail {

inline int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// floor and ceil without a library call where the value is well inside the
// int range; the same results as ToInt32 of std::floor and std::ceil.
inline int32_t Floor(double v) {
  if (!(v > -1e9 && v < 1e9)) return ToInt32(std::floor(v));
  const int32_t t = static_cast<int32_t>(v);
  return t - (v < t ? 1 : 0);
}
inline int32_t Ceil(double v) {
  if (!(v > -1e9 && v < 1e9)) return ToInt32(std::ceil(v));
  const int32_t t = static_cast<int32_t>(v);
  return t + (v > t ? 1 : 0);
}

}  // namespace detail

// (floor(x) - margin, floor(y) - margin, ceil(x) + margin, ceil(y) + margin),
// saturating at the int range. Inline: the placement asks for millions.
inline Box PixelBounds(float x, float y, int32_t margin) {
  using detail::Ceil, detail::Floor, detail::Saturate;
  return {Saturate(int64_t{Floor(x)} - margin), Saturate(int64_t{Floor(y)} - margin),
          Saturate(int64_t{Ceil(x)} + margin), Saturate(int64_t{Ceil(y)} + margin)};
}

// Settles an estimate lo ... hi of the pixels a row's inside test accepts
// into the exact run, for tests whose accepted pixels along a row form one
// run (the disc's bound is a monotone function of the distance to the
// centre column, rounding included). Each end moves until its pixel is inside
// and the next one out is not; when nothing inside lies near the estimate
// the run is unknown (false) and each pixel must be tested.
template <typename Row>
bool SettleSpan(const Row& row, int32_t& lo, int32_t& hi) {
  if (lo > hi) return false;
  while (row.Contains(hi + 1)) ++hi;
  while (hi >= lo && !row.Contains(hi)) --hi;
  if (hi < lo) return false;
  while (row.Contains(lo - 1)) --lo;
  while (!row.Contains(lo)) ++lo;
  return true;
}

// The columns c + a ... c + b held to x0 - 1 ... x1 + 1, rounded inwards.
inline void SpanEstimate(double c, double a, double b, int32_t x0, int32_t x1, int32_t& lo, int32_t& hi) {
  lo = static_cast<int32_t>(std::ceil(std::clamp(c + a, x0 - 1.0, x1 + 1.0)));
  hi = static_cast<int32_t>(std::floor(std::clamp(c + b, x0 - 1.0, x1 + 1.0)));
}

// A square of half side Size turned by (Cos, Sin).
struct Square {
  // Every turn covers the disc of this radius per unit of size around the
  // centre.
  static constexpr double Inscribed = 1.0;
  float X, Y, Size, Cos, Sin;
  Square(float x, float y, float size, float cos, float sin) : X(x), Y(y), Size(size), Cos(cos), Sin(sin) {}
  // The inside test along row j, with the row's share of the products made
  // once.
  struct Row {
    const Square& Shape;
    double DyCos, DySin;
    bool Contains(int32_t i) const {
      const double dx = i + 0.5 - Shape.X;
      const float u = static_cast<float>(dx * Shape.Cos + DySin), v = static_cast<float>(DyCos - dx * Shape.Sin);
      return (u < 0 ? -u : u) <= Shape.Size && (v < 0 ? -v : v) <= Shape.Size;
    }
    // Settling the run costs more than the few pixels a probe of a square
    // tests one by one, so they are always tested.
    bool Span(int32_t, int32_t, int32_t&, int32_t&) const { return false; }
  };
  Row RowAt(int32_t j) const {
    const double dy = j + 0.5 - Y;
    return {*this, dy * Cos, dy * Sin};
  }
  // Whether the centre of pixel (i, j) lies inside.
  bool Contains(int32_t i, int32_t j) const { return RowAt(j).Contains(i); }
  Box Bounds(bool) const {
    const double extent = static_cast<double>(Size) * (static_cast<double>(std::fabs(Cos)) + std::fabs(Sin));
    return PixelBounds(X, Y, detail::Ceil(extent));
  }
};

// A disc of the radius; the rotation is ignored.
struct Disc {
  static constexpr double Inscribed = 1.0;
  float X, Y, Radius;
  double RadiusSquared;
  Disc(float x, float y, float size, float, float)
      : X(x), Y(y), Radius(size), RadiusSquared(static_cast<double>(size) * size) {}
  struct Row {
    const Disc& Shape;
    double Dy2;
    bool Contains(int32_t i) const {
      const double dx = static_cast<float>(i + 0.5 - Shape.X);
      return dx * dx + Dy2 <= Shape.RadiusSquared;
    }
    bool Span(int32_t x0, int32_t x1, int32_t& lo, int32_t& hi) const {
      const double room = Shape.RadiusSquared - Dy2;
      if (room < 0) {  // dx * dx + Dy2 is never below Dy2
        lo = 0;
        hi = -1;
        return true;
      }
      const double half = std::sqrt(room);
      SpanEstimate(Shape.X - 0.5, -half, half, x0, x1, lo, hi);
      return SettleSpan(*this, lo, hi);
    }
  };
  Row RowAt(int32_t j) const {
    const double dy = static_cast<float>(j + 0.5 - Y);
    return {*this, dy * dy};
  }
  bool Contains(int32_t i, int32_t j) const { return RowAt(j).Contains(i); }
  Box Bounds(bool) const { return PixelBounds(X, Y, detail::Ceil(Radius)); }
};

// An equilateral triangle of circumradius Size whose first vertex lies at
// the angle of (Cos, Sin); edges belong to it.
struct Triangle {
  static constexpr double Inscribed = 0.5;
  float X, Y, Size;
  float V[3][2];
  float E[3][2];
  // Inline: the placement makes one for every turn it judges.
  Triangle(float x, float y, float size, float cos, float sin) : X(x), Y(y), Size(size) {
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
  struct Row {
    const Triangle& Shape;
    double Across[3];  // each edge's x component times the row's height over its start
    bool Contains(int32_t i) const {
      const double px = i + 0.5;
      bool positive = false, negative = false;
      for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(Shape.E[k][1]) * (px - Shape.V[k][0]) - Across[k];
        positive |= d > 0;
        negative |= d < 0;
      }
      return !(positive && negative);
    }
    // Either sign may hold inside, so the accepted pixels need not form one
    // run: always tested one by one.
    bool Span(int32_t, int32_t, int32_t&, int32_t&) const { return false; }
  };
  Row RowAt(int32_t j) const {
    const double py = j + 0.5;
    Row row{*this, {}};
    for (int k = 0; k < 3; ++k) row.Across[k] = static_cast<double>(E[k][0]) * (py - V[k][1]);
    return row;
  }
  bool Contains(int32_t i, int32_t j) const { return RowAt(j).Contains(i); }
  // Without exact: the box of the circumscribed circle; with it: the box of
  // the vertices.
  Box Bounds(bool exact) const {
    if (!exact) return PixelBounds(X, Y, detail::Ceil(Size));
    const float minX = std::min({V[0][0], V[1][0], V[2][0]}), maxX = std::max({V[0][0], V[1][0], V[2][0]});
    const float minY = std::min({V[0][1], V[1][1], V[2][1]}), maxY = std::max({V[0][1], V[1][1], V[2][1]});
    return {detail::Floor(minX), detail::Floor(minY), detail::Ceil(maxX), detail::Ceil(maxY)};
  }
};

// One xorshift step of the 32-bit state; the state over 2^32 - 1, rounded to
// float: a value in [0, 1], 1 included. The state must not be 0.
inline double NextDouble(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<double>(static_cast<float>(state / 4294967295.0));
}

// Sorts larger keys first with random pivots drawn from the generator; not
// stable, so the order of equal keys follows the generator. Fewer than two
// records draw nothing.
template <typename Record, typename Key>
void SortDescending(std::span<Record> records, Key key, DelphiRandom& random) {
  while (records.size() > 1) {
    const int32_t n = static_cast<int32_t>(records.size());
    const float pk = key(records[static_cast<size_t>(random.Next(n))]);
    int32_t i = 0, j = n - 1;
    while (i <= j) {
      while (key(records[static_cast<size_t>(i)]) > pk) ++i;
      while (pk > key(records[static_cast<size_t>(j)])) --j;
      if (i <= j) {
        std::swap(records[static_cast<size_t>(i)], records[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    }
    if (j > 0) SortDescending(records.first(static_cast<size_t>(j) + 1), key, random);
    if (i >= n - 1) return;
    records = records.subspan(static_cast<size_t>(i));
  }
}

// The effects: a new picture of the source's size.
PixelBuffer Mosaic(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                   EffectContext& context);
PixelBuffer Circles(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                    EffectContext& context);
PixelBuffer Triangles(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                      EffectContext& context);

// The picture drawn 1.5 times enlarged (nearest sampling) into destination.
void DrawEnlarged(const PixelBuffer& picture, PixelBuffer& destination);

}  // namespace SpaceFilling
}  // namespace gr
