/*
 * Builds, multiplies and applies 3 x 3 matrices. The factories all go through Affine, which leaves
 * the perspective row at its default 0, 0, 1, so Map takes its path without division for them and
 * for their products.
 */
#include "core/image/Matrix.h"

#include <cmath>

#include "core/image/StableMath.h"

namespace gr {

Matrix Matrix::Translate(float dx, float dy) { return Affine(1.0f, 0.0f, dx, 0.0f, 1.0f, dy); }

Matrix Matrix::Scale(float sx, float sy) { return Affine(sx, 0.0f, 0.0f, 0.0f, sy, 0.0f); }

// For 90 degrees the cosine is snapped to 0 and the result is Affine(0, -1, 0, 1, 0, 0), which
// takes (1, 0) to (0, 1).
Matrix Matrix::RotateDegrees(float degrees) {
  double radians = static_cast<double>(degrees) * 0.017453292519943295;
  float s = static_cast<float>(StableMath::Sin(radians));
  float c = static_cast<float>(StableMath::Cos(radians));
  // Quarter turns come out exact instead of leaving a tiny cosine.
  if (std::fabs(s) < 1e-7f) s = 0.0f;
  if (std::fabs(c) < 1e-7f) c = 0.0f;
  return Affine(c, -s, 0.0f, s, c, 0.0f);
}

Matrix Matrix::Affine(float scaleX, float skewX, float transX, float skewY, float scaleY, float transY) {
  Matrix m;
  m.ScaleX = scaleX, m.SkewX = skewX, m.TransX = transX;
  m.SkewY = skewY, m.ScaleY = scaleY, m.TransY = transY;
  return m;
}

Point Matrix::Map(Point p) const {
  float x = ScaleX * p.X + SkewX * p.Y + TransX;
  float y = SkewY * p.X + ScaleY * p.Y + TransY;
  if (IsAffine()) return {x, y};
  // With Persp2 at 2 and the rest as in the identity, (4, 6) has w = 2 and maps to (2, 3).
  float w = Persp0 * p.X + Persp1 * p.Y + Persp2;
  return {x / w, y / w};
}

// Order matters: Translate(10, 0) * Scale(2, 2) takes x = 3 to 16, the reverse product to 26.
Matrix Matrix::operator*(const Matrix& o) const {
  Matrix m;
  m.ScaleX = ScaleX * o.ScaleX + SkewX * o.SkewY + TransX * o.Persp0;
  m.SkewX = ScaleX * o.SkewX + SkewX * o.ScaleY + TransX * o.Persp1;
  m.TransX = ScaleX * o.TransX + SkewX * o.TransY + TransX * o.Persp2;
  m.SkewY = SkewY * o.ScaleX + ScaleY * o.SkewY + TransY * o.Persp0;
  m.ScaleY = SkewY * o.SkewX + ScaleY * o.ScaleY + TransY * o.Persp1;
  m.TransY = SkewY * o.TransX + ScaleY * o.TransY + TransY * o.Persp2;
  m.Persp0 = Persp0 * o.ScaleX + Persp1 * o.SkewY + Persp2 * o.Persp0;
  m.Persp1 = Persp0 * o.SkewX + Persp1 * o.ScaleY + Persp2 * o.Persp1;
  m.Persp2 = Persp0 * o.TransX + Persp1 * o.TransY + Persp2 * o.Persp2;
  return m;
}

}  // namespace gr
