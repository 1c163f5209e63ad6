// The older brush-stroke painter: dabs cut from grey brush masks, large ones
// first, then smaller and smaller, each placed where the canvas still
// differs from the picture, given the picture's mean colour under it and
// kept only when it brings the canvas closer. Dark contour strokes are
// multiplied in at the end. Works on 24-bit pictures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/image/BgrImage.h"
#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace OldBrushstrokes {

// Parameters: min brush size, max brush size, iterations, edge intensity,
// precision (defaults 4, 78, 50, 12, 75).
PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations,
                  int32_t edges, int32_t precision, EffectContext& context);

// What one painting did, for tests: trials made, dabs kept, and the dab
// size of every trial where it changed; then how the workers shared the
// trials: the trials judged side by side, those judged again because a dab
// painted earlier in their batch met their square, and the times the loop
// went back to a pass whose spot search would have decided otherwise.
struct Counts {
  int64_t Passes = 0, Accepted = 0;
  int64_t Shared = 0, JudgedAgain = 0, Retaken = 0;
  std::vector<int32_t> Sizes;
};

// The fewest dab points a batch of trials must hold before the workers
// share it (each row of a dab counting as some points more): about a
// millisecond of trials, against the cost of waking them.
constexpr uint64_t kShareFrom = uint64_t{1} << 21;

// The painter on the legacy scales (sizes, edge intensity and precision
// 0..255, iterations 0..100). Tests may lower shareFrom to share batches of
// small pictures.
BgrImage Paint(const BgrImage& source, int32_t minSize, int32_t maxSize, int32_t iterations,
               int32_t edgeIntensity, int32_t precision, EffectContext& context, Counts* counts = nullptr,
               uint64_t shareFrom = kShareFrom);

// The 38 built-in grey masks of 250 x 250 bytes (255 = no paint), inflated
// once per process from "Grisaillerie_Painting7.bin"; DataError when that
// file does not inflate to exactly their size.
constexpr int32_t kMaskSide = 250;
constexpr int32_t kMaskCount = 38;
std::span<const uint8_t> Painting();
// Inflates a zlib stream that must give exactly size bytes; DataError otherwise.
std::vector<uint8_t> Inflate(std::span<const uint8_t> packed, size_t size);

// Built-in mask i with its grey byte in B, G and R.
BgrImage BrushAt(int32_t i);

// The mask turned by -degrees about its centre; only the third byte (R) is
// written (255 outside the mask). A turn of exactly 30 degrees gives a
// picture large enough for the turned mask, the others keep its size.
BgrImage Rotate(const BgrImage& mask, int32_t degrees);

// A size x size dab: a mask (drawn from the built-in ones, or from masks
// when given; a single mask is taken without a draw) resized and turned by
// a drawn angle, cut to its central size x size region. The last row and
// column keep the unturned mask.
BgrImage MakeDab(int32_t size, DelphiRandom& random, const std::vector<BgrImage>* masks);

// A painted point of a dab: column, row and its mask byte (0 = full paint).
struct Dab {
  int32_t I = 0;
  int32_t J = 0;
  int32_t Red = 0;
  bool operator==(const Dab&) const = default;
  std::string ToString() const;
};

// The dab's points with a third byte below 250, in row-major order.
std::vector<Dab> Collect(const BgrImage& mask);

}  // namespace OldBrushstrokes
}  // namespace gr
