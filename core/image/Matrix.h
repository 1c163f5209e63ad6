// A 3 x 3 transformation of the drawing routines, entries named and ordered
// as rows: x' = ScaleX x + SkewX y + TransX, y' = SkewY x + ScaleY y + TransY,
// with the perspective row (Persp0, Persp1, Persp2) dividing both.
#pragma once

#include "core/image/Point.h"

namespace gr {

struct Matrix {
  float ScaleX = 1.0f, SkewX = 0.0f, TransX = 0.0f;
  float SkewY = 0.0f, ScaleY = 1.0f, TransY = 0.0f;
  float Persp0 = 0.0f, Persp1 = 0.0f, Persp2 = 1.0f;

  static Matrix Translate(float dx, float dy);
  static Matrix Scale(float sx, float sy);
  // Clockwise on screen for positive degrees (y grows downwards).
  static Matrix RotateDegrees(float degrees);
  static Matrix Affine(float scaleX, float skewX, float transX, float skewY, float scaleY, float transY);

  bool IsAffine() const { return Persp0 == 0.0f && Persp1 == 0.0f && Persp2 == 1.0f; }
  Point Map(Point p) const;
  // This matrix applied after other: (this * other)(p) = this(other(p)).
  Matrix operator*(const Matrix& other) const;

  bool operator==(const Matrix&) const = default;
};

}  // namespace gr
