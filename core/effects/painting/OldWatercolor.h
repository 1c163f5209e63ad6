// The older watercolour: colours bleed into similar neighbouring colours by
// a random walk over the picture, a layer of watercolour drops is painted
// along its contours, and brightness, a saturation lift, local contrast and a
// paper texture finish it. Works on 24-bit pictures.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/BgrImage.h"
#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace OldWatercolor {

// Parameters: blending, edge intensity, iterations, brightness, paper
// texture (defaults 35, 43, 25, 55, 20).
PixelBuffer Apply(const PixelBuffer& source, int32_t blending, int32_t edges, int32_t iterations,
                  int32_t brightness, int32_t paper, EffectContext& context);

// The painter on the legacy scales (blending, edge intensity, brightness and
// paper texture 0..255, iterations 0..100).
BgrImage Paint(const BgrImage& source, int32_t blending, int32_t edgeIntensity, int32_t iterations,
               int32_t brightness, int32_t paperTexture, EffectContext& context);

// The embedded drop brush (250 x 250 grey), paper (1024 x 768 grey) and the
// paper's neutral level, read once per process.
std::span<const uint8_t> Data();
constexpr size_t kPaperOffset = 62500;
constexpr size_t kDataSize = 848933;

// The random walk of colour bleeding, in place. Every step reads the
// picture; the pixels it writes go through std::atomic_ref, since the live
// view copies the picture while the walk goes on.
void Diffuse(BgrImage& picture, int32_t blending, int32_t iterations, DelphiRandom& random,
             const EffectContext& context);

// Drops laid into the white layer along the contour strokes.
void EdgeDrops(const BgrImage& strokes, BgrImage& layer, int32_t iterations, int32_t edgeIntensity,
               DelphiRandom& random, const CancelToken& cancel);

// The best drop fit of every pixel: fit error (99,999,999 before any fit),
// drop index and mean colour (B, G, R).
struct DropFits {
  std::vector<int32_t> Error;
  std::vector<uint8_t> Drop;
  std::vector<uint8_t> Mean;
  explicit DropFits(size_t pixels) : Error(pixels, 99999999), Drop(pixels, 0), Mean(3 * pixels, 0) {}
};

// The last pass of EdgeDrops: in every whole 10 x 10 block off the picture's
// first and last few rows and columns, the best fits within the limit are
// stamped again, from the worst to the best; pictures under 20 pixels wide
// or high have no such block.
void StampBlocks(DropFits& fits, std::span<const uint8_t> detail, BgrImage& layer, int32_t limit);

// Tone, saturation lift, local contrast, the drop layer (when given) and the
// paper, in place; returns the picture.
BgrImage& Finish(BgrImage& picture, const BgrImage* layer, const std::array<int32_t, 3>& mean,
                 int32_t edgeIntensity, int32_t brightness, int32_t paperTexture);

// Ten 10 x 10 grey drop masks (255 = no paint), the drop brush turned in
// steps of -18 degrees.
std::array<std::array<uint8_t, 100>, 10> MakeDrops();

// Lays drop byte a (below 245) of colour[cpos ..] over picture[pos ..].
void BlendDrop(std::span<uint8_t> picture, size_t pos, int32_t a, std::span<const uint8_t> colour, size_t cpos);

// The HLS conversions of the older effects, on the 0..240 scales; an
// achromatic colour has hue 160 and saturation 0.
struct Hls {
  int32_t H, L, S;
  bool operator==(const Hls&) const = default;
};
Hls ToHls(int32_t r, int32_t g, int32_t b);
std::array<int32_t, 3> FromHls(int32_t h, int32_t l, int32_t s);  // R, G, B
uint8_t ClipByte(double x);

// The state of the generator after k draws (k = 0..8) from state s, by the
// jump multipliers and addends A_k and C_k.
struct Jumps {
  std::array<uint32_t, 9> A, C;
};
const Jumps& GeneratorJumps();

}  // namespace OldWatercolor
}  // namespace gr
