// The per-effect "Angularity" option: before the listed effects run, the
// picture can be simplified into flat regions with straight borders.
#pragma once

#include <cstdint>
#include <memory>

namespace gr {

class PixelBuffer;
class EffectContext;

namespace Angularity {

// The effects that offer the angularity setting (the window shows it only for
// them and parameter files store it only for them).
constexpr bool AppliesTo(int32_t id) {
  switch (id) {
    case 100: case 101: case 102: case 103: case 104:
    case 200: case 202: case 203: case 204:
    case 300: case 301: case 306: case 307: case 308: case 309:
    case 500: case 501: case 502: case 503:
      return true;
    default:
      return false;
  }
}

// The picture the effect runs on: the very source object when the context's
// strength (clamped to 0-100) is 0, the effect is not listed above, or the
// picture is narrower or lower than 2 pixels; else the simplified picture.
std::shared_ptr<const PixelBuffer> Apply(int32_t id, std::shared_ptr<const PixelBuffer> source,
                                         const EffectContext& context);

}  // namespace Angularity
}  // namespace gr
