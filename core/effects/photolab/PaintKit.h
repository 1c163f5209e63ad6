// Drawing helpers for text and picture marks. For now only the tolerant
// float comparison that sort comparers across the program use.
#pragma once

#include <cmath>
#include <cstdint>

namespace gr::PaintKit {

// 0 when |a - b| <= max(1e-4, 1e-4 * min(|a|, |b|)) in single precision,
// otherwise -1 when a < b and 1 in every other case (NaN included).
inline int32_t CompareApprox(float a, float b) {
  float absA = std::fabs(a);
  float absB = std::fabs(b);
  float smaller = absA < absB ? absA : absB;
  float relative = 0.0001f * smaller;
  float tolerance = relative > 0.0001f ? relative : 0.0001f;
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

}  // namespace gr::PaintKit
