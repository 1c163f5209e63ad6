// Effects that paint with the picture's colours and give it back its alpha:
// a half-transparent picture keeps the colour the opaque one gets, so its
// colour is neither darkened by the alpha twice nor lost.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"

namespace gr {
namespace {

// The mean straight colour and the alpha range of a picture.
struct Measure {
  std::array<double, 3> Colour{};
  uint32_t LeastAlpha = 255, MostAlpha = 0;
};

Measure Measured(const PixelBuffer& picture) {
  Measure m;
  double count = 0;
  for (uint32_t p : picture.Pixels) {
    const uint32_t a = p >> 24;
    m.LeastAlpha = std::min(m.LeastAlpha, a);
    m.MostAlpha = std::max(m.MostAlpha, a);
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) m.Colour[static_cast<size_t>(c)] += ((p >> (16 - 8 * c)) & 255u) * 255.0 / a;
    ++count;
  }
  for (double& c : m.Colour) c /= std::max(count, 1.0);
  return m;
}

PixelBuffer Painted(int32_t id, uint32_t pixel) {
  PixelBuffer flat(64, 64);
  for (uint32_t& p : flat.Pixels) p = pixel;
  const std::optional<EffectInfo> info = EffectCatalog::Find(id);
  EffectContext context;
  context.FixedSeed = 5;
  return EffectRunner::Run(id, flat, std::vector<int32_t>(info->Defaults.begin(), info->Defaults.end()), &context);
}

TEST(TranslucentColour, HalfTransparentFlatPicturesKeepTheirColour) {
  // Brushstrokes 2, Gouache, Palette transfer, the classic painters and the
  // two filters outside the categories.
  const int32_t ids[] = {305, 308, 406, 600, 601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 612, 613};
  for (int32_t id : ids) {
    // (200, 100, 50) opaque and at alpha 128 (stored premultiplied).
    const Measure opaque = Measured(Painted(id, 0xFFC86432u));
    const Measure half = Measured(Painted(id, 0x80643219u));
    EXPECT_EQ(half.LeastAlpha, 128u) << id;
    EXPECT_EQ(half.MostAlpha, 128u) << id;
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(half.Colour[c], opaque.Colour[c], 12.0) << id << " channel " << c;
  }
}

}  // namespace
}  // namespace gr
