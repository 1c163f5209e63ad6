// The point of the vector pictures: the drawing layer's single-precision
// point, in pixels of the picture at scale 1, y growing downwards.
#pragma once

#include <string>

#if __has_include("core/image/Point.h")
#include "core/image/Point.h"
#else
namespace gr {
struct Point {
  float X = 0.0f;
  float Y = 0.0f;
  bool operator==(const Point&) const = default;
};
}  // namespace gr
#endif

namespace gr {

// "{X=1.5, Y=2}": the printable form used by the records of vector pictures.
std::string PointText(const Point& point);

}  // namespace gr
