// Single-precision points and rectangles of the drawing routines, in the
// canvas's user coordinates (y grows downwards).
#pragma once

#include <string>

namespace gr {

struct Point {
  float X = 0.0f;
  float Y = 0.0f;
  bool operator==(const Point&) const = default;
  std::string ToString() const;
};

// Left/top inclusive, right/bottom exclusive; empty when right <= left or
// bottom <= top.
struct Rect {
  float Left = 0.0f, Top = 0.0f, Right = 0.0f, Bottom = 0.0f;
  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
  bool IsEmpty() const { return !(Right > Left && Bottom > Top); }
  static Rect FromXYWH(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
  bool operator==(const Rect&) const = default;
  std::string ToString() const;
};

}  // namespace gr
