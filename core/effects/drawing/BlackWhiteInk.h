// The Black & White effect (id 200): pure black ink on white paper. Each
// pixel of a lightly smoothed grey picture is compared with a threshold from
// its neighbourhood and the picture's brightness; an optional simplification
// smooths the ink shapes with a weighted vote and a majority filter.
#pragma once

#include <cstdint>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/PixelBuffer.h"

namespace gr {
class EffectContext;
}

namespace gr::BlackWhiteInk {

// What the sliders become; the parameters are used as given, unclamped.
struct Settings {
  int64_t Detail = 0;       // 192 - round(p1 * 2.55)
  int64_t Light = 0;        // (round(p2 * 2.55) - 15) * 5
  int64_t OffsetShift = 0;  // p4 * 2 - 100; the threshold offset adds the mean brightness
  int64_t Strength = 0;     // round(p3 * 2.55); the simplification runs when p3 > 0
  bool Simplifies = false;

  static Settings From(int32_t p1, int32_t p2, int32_t p3, int32_t p4);
  int64_t Offset(int64_t mean) const { return OffsetShift + mean; }
  bool operator==(const Settings&) const = default;
};

// Where the mean brightness is sampled: min(height, 50) rows spaced by
// max(height / 50, 1), the last one clamped to the picture.
std::vector<int32_t> MeanRows(int32_t height);

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// The sum of the byte map over the (2r + 1) x (2r + 1) window around each
// pixel, coordinates clamped to the picture (replicated edges).
std::vector<int32_t> BoxSum(const std::vector<uint8_t>& map, int32_t width, int32_t height, int32_t radius,
                            const CancelToken& cancel);

// Smooths the ink map (0 ink, 255 paper) in place: up to 15 vote iterations
// (3 for a preview crop) over a 7 x 7 tent window, then, for a whole
// picture, one majority pass over 3 x 3 blocks.
void Simplify(std::vector<uint8_t>& ink, int32_t width, int32_t height, int64_t strength,
              const EffectContext& context);

}  // namespace gr::BlackWhiteInk
