// The 2-D vector of the classic painting engine, with its arithmetic.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace gr::ClassicPainting {

struct PointF {
  float X = 0;
  float Y = 0;

  // sqrt(X^2 + Y^2) computed in double (inline: the stroke raster calls it
  // per pixel).
  float Length() const {
    const double x = X, y = Y;
    return static_cast<float>(std::sqrt(x * x + y * y));
  }
  // The point divided by its length; (0, 0) stays as it is.
  PointF Normalized() const;
  static float Dot(PointF a, PointF b);

  // Field-wise: a NaN equals a NaN, 0 equals -0.
  bool operator==(const PointF& other) const;
  int32_t Hash() const;
  // "PointF { X = 3, Y = 4, Length = 5 }"
  std::string ToString() const;
};

inline PointF operator+(PointF a, PointF b) { return {a.X + b.X, a.Y + b.Y}; }
inline PointF operator-(PointF a, PointF b) { return {a.X - b.X, a.Y - b.Y}; }
inline PointF operator-(PointF a) { return {-a.X, -a.Y}; }

// The hash of a float that treats 0 and -0 alike, and all NaNs alike.
int32_t FloatHash(float v);

}  // namespace gr::ClassicPainting
