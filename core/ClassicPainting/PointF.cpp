/*
 * Gives both point types equality, hashes and text forms. Both hashes go through Combine, and the
 * float type first sends each coordinate through FloatHash, so points that compare equal also hash
 * equal.
 */
#include "core/ClassicPainting/PointF.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

#include "core/ClassicPainting/Point.h"

namespace gr::ClassicPainting {
namespace {

int32_t Combine(int32_t x, int32_t y) {
  // The arithmetic runs in uint32_t, where overflow wraps; in int32_t the same overflow would be
  // undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(-1521134295) +
                              static_cast<uint32_t>(y));
}

bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

int32_t FloatHash(float v) {
  // 0 and -0 compare equal but differ in their bits, so the bit cast below would split them.
  if (v == 0) return 0;
  if (std::isnan(v)) return 0x7FC00000;
  return std::bit_cast<int32_t>(v);
}

PointF PointF::Normalized() const {
  double x = X, y = Y;
  double length = static_cast<double>(Length());
  if (length == 0) return *this;
  return {static_cast<float>(x / length), static_cast<float>(y / length)};
}

float PointF::Dot(PointF a, PointF b) {
  // A product of two floats is exact in double, so only the sum and the final narrowing round.
  return static_cast<float>(static_cast<double>(a.X) * b.X + static_cast<double>(a.Y) * b.Y);
}

bool PointF::operator==(const PointF& other) const { return SameFloat(X, other.X) && SameFloat(Y, other.Y); }

int32_t PointF::Hash() const { return Combine(FloatHash(X), FloatHash(Y)); }

std::string PointF::ToString() const {
  return fmt::format("PointF {{ X = {}, Y = {}, Length = {} }}", X, Y, Length());
}

int32_t Point::Hash() const { return Combine(X, Y); }

std::string Point::ToString() const { return fmt::format("Point {{ X = {}, Y = {} }}", X, Y); }

}  // namespace gr::ClassicPainting
