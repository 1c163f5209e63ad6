#include "core/effects/painting/OldPaintings.h"

#include <algorithm>

#include "core/image/Numerics.h"

namespace gr::OldPaintings {

int32_t Contrast(int32_t x, int32_t b, int32_t c) {
  x = Clamp(x, 0, 100);
  if (x <= c) return (2 * x * b + c) / std::max(1, 2 * c);
  return b + (2 * (x - c) * (255 - b) + 100 - c) / (200 - 2 * c);
}

}  // namespace gr::OldPaintings
