// Rounding to the nearest integer with ties to even for the many small
// values of the drawing effects' inner loops (pixel coordinates, channel
// values), without a call into the maths library. The same result as
// RoundToInt32 for every |x| < 2^31.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/image/Numerics.h"

namespace gr {

inline int32_t RoundSmall(double x) {
  if (!(std::fabs(x) < 2147483647.0)) return RoundToInt32(x);
  // Adding and taking away 1.5 x 2^52 leaves x rounded in the current
  // (nearest, ties to even) mode; nothing here may reassociate it.
  constexpr double kShift = 6755399441055744.0;
  return static_cast<int32_t>((x + kShift) - kShift);
}

}  // namespace gr
