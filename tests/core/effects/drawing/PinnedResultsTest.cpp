// Pinned digests of each drawing effect on a small generated picture. They
// catch an accidental change of a constant, an order of draws or a rounding;
// change a digest only together with a deliberate change of the effect.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "DrawingPictures.h"

namespace gr {
namespace {

// FNV-1a over the pixel values.
uint64_t Digest(const PixelBuffer& picture) {
  uint64_t h = 14695981039346656037ull;
  for (uint32_t p : picture.Pixels) {
    for (int shift = 0; shift < 32; shift += 8) {
      h ^= (p >> shift) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

struct Pinned {
  int32_t Id;
  std::vector<int32_t> Parameters;
  uint64_t Expected;
};

// Each case run with a fixed seed; a mismatch prints the digest to record.
template <size_t N>
void ExpectPinned(const PixelBuffer& source, const Pinned (&cases)[N]) {
  for (const Pinned& c : cases) {
    EffectContext context;
    context.FixedSeed = 2024;
    uint64_t digest = Digest(EffectRunner::Run(c.Id, source, c.Parameters, &context));
    EXPECT_EQ(digest, c.Expected) << c.Id << ": " << std::hex << "0x" << digest << "ull";
  }
}

TEST(PinnedResults, EachEffectOnAGeneratedPicture) {
  const PixelBuffer source = test::Photo(64, 48, true);
  const Pinned cases[] = {
      {100, {20, 50, 65, 5, 80}, 0x22820ed57a31247aull},
      {100, {35, 20, 40, 60, 0}, 0x84540169791c6887ull},
      {101, {10, 40, 30, 0, 30}, 0x31b5647519c7a9cfull},
      {101, {10, 40, 30, 70, 30}, 0xef813a90808d3437ull},
      {102, {20, 80, 30, 25, 0}, 0xb1ac83aab74dca7aull},
      {102, {20, 80, 30, 25, 90}, 0xfec681089619690cull},
      {200, {50, 50, 0, 0, 0}, 0xe834675ca14a7c74ull},
      {200, {60, 40, 50, 3, 0}, 0x9f48bbe1f6e7c87cull},
      {201, {120, 0, 50, 0, 0}, 0x50c9d9355802b2e5ull},
      {201, {120, 30, 50, 0, 0}, 0x152205c4839d6548ull},
  };
  ExpectPinned(source, cases);
}

// The hatching, sanguine, pen, ballpoint and felt-tip effects, recorded
// before their runs were made faster: a speed-up must keep every byte.
TEST(PinnedResults, TheMarkDrawingEffects) {
  const PixelBuffer source = test::Photo(64, 48, true);
  const Pinned cases[] = {
      {103, {50, 50, 50, 50, 50}, 0x8fcea599f46be8full},
      {103, {20, 80, 30, 70, 10}, 0x976c3cb689b1501bull},
      {104, {50, 50, 50, 50, 50}, 0xf11fd011fd32c876ull},
      {104, {20, 80, 30, 70, 10}, 0x35fe53796353925aull},
      {105, {50, 50, 50, 50, 50}, 0xbe876b20b4fd448cull},
      {105, {20, 80, 30, 70, 10}, 0x64e691d2dc21cea7ull},
      {106, {50, 50, 50, 50, 50}, 0x54b45f879276a822ull},
      {106, {20, 80, 30, 70, 10}, 0xf9984c5dd79d0359ull},
      {204, {50, 50, 50, 50, 50}, 0xa04a8e4fa16f8086ull},
      {204, {20, 80, 30, 70, 10}, 0xa1afa5e041c5c37eull},
      {202, {50, 50, 50, 50, 50}, 0xfef60c686cc60e3aull},
      {202, {100, 70, 30, 60, 100}, 0x7ea546a0259e0787ull},
  };
  ExpectPinned(source, cases);
}

}  // namespace
}  // namespace gr
