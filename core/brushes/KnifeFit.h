// Fits a knife tip to a 256 x 256 brush tip: the convex hull of its inked
// pixels, the rotation that makes the hull's bounding box smallest, and the
// tip rendered rotated into that box.
#pragma once

#include <cstdint>
#include <vector>

#include "core/brushes/OldBrush.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class KnifeFit {
 public:
  struct Point {
    float x = 0.0f, y = 0.0f;
    bool operator==(const Point&) const = default;
  };
  // The hull's box in rotated coordinates u, v.
  struct Box {
    double MinU = 0, MinV = 0, MaxU = 0, MaxV = 0;
    bool operator==(const Box&) const = default;
  };
  struct Rendered {
    std::vector<uint8_t> Alpha;
    int32_t Width = 0;
    int32_t Height = 0;
  };

  static constexpr int32_t Side = 256;

  // tip must be 256 x 256.
  explicit KnifeFit(const PixelBuffer& tip);

  // The alpha byte of every pixel, row-major.
  std::vector<uint8_t> Alpha;
  // Counter-clockwise in a y-up frame, in pixel-corner coordinates; empty
  // for a tip without ink (no alpha above 7).
  std::vector<Point> Hull;

  Box BoundsAt(double theta) const;
  // The angle whose box is smallest, turned a quarter more when the box is
  // taller than wide, so that the knife's long side lies along u.
  double BestAngle() const;
  // The tip's alpha sampled (nearest) into the box at that angle.
  Rendered RenderRotated(double theta) const;
  // The rendered tip as a black knife tip.
  OldBrush MakeBrush(double theta) const;
  // Positive when a -> b -> c turns counter-clockwise in a y-up frame.
  static double Cross(Point a, Point b, Point c);
};

}  // namespace gr
