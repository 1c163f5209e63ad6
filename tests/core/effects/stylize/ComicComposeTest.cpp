#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "ComicFixtures.h"
#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/WcKit.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

constexpr int32_t kPw = 32, kPh = 24;

// A painting of 32 x 24 laid out at w x h.
ComicBook::Painting PaintingTo(EffectContext& context, int32_t w, int32_t h) {
  ComicBook::Painting painting = test::ComicPaintingOf(context, kPw, kPh, 1.0);
  painting.W = w;
  painting.H = h;
  return painting;
}

// Grey colours under uniform ink: each channel is c x ink + v (1 - c) with
// the same v, so the ink share c follows from the blue and red channels,
// whose ink colours differ by 0.02.
double InkShare(const WcKit::Planes& out, size_t i) {
  return (out[2][i] - out[0][i]) / (ComicBook::InkColour[2] - ComicBook::InkColour[0]);
}

TEST(ComicCompose, AtThePaintingSizeTheInkIsLaidAsItIs) {
  struct Case {
    float ink;
    double gain, share;
  };
  // c = min(ink, b), b = clamp(gain, 0.05, 1).
  for (const Case c : {Case{0.3f, 1.7, 0.3}, Case{0.7f, 0.5, 0.5}, Case{0.02f, 0, 0.02}, Case{0.2f, 0, 0.05}}) {
    EffectContext context;
    const ComicBook::Painting painting = PaintingTo(context, kPw, kPh);
    const WcKit::Planes out = painting.Compose(test::FlatPlanes(kPw, kPh, 0.5f, 0.5f, 0.5f),
                                               std::vector<float>(kPw * kPh, c.ink), std::nullopt, c.gain);
    for (size_t i : {size_t{0}, size_t{300}, size_t{kPw * kPh - 1}}) EXPECT_NEAR(InkShare(out, i), c.share, 2e-5) << c.ink;
  }
}

TEST(ComicCompose, AnEnlargementByTwoOrMoreSharpensTheInk) {
  struct Case {
    float ink;
    double share;
  };
  // c = clamp((ink - 0.45) x 6 + 0.5, 0, 1).
  for (const Case c : {Case{0.45f, 0.5}, Case{0.534f, 1}, Case{0.6f, 1}, Case{0.36f, 0}, Case{0.3f, 0}}) {
    for (const int32_t factor : {2, 3}) {
      EffectContext context;
      const ComicBook::Painting painting = PaintingTo(context, kPw * factor, kPh * factor);
      const WcKit::Planes out = painting.Compose(test::FlatPlanes(kPw, kPh, 0.5f, 0.5f, 0.5f),
                                                 std::vector<float>(kPw * kPh, c.ink), std::nullopt, 1.7);
      EXPECT_NEAR(InkShare(out, 500), c.share, 1e-4) << c.ink << " x" << factor;
    }
  }
  EffectContext context;
  const WcKit::Planes faint = PaintingTo(context, kPw * 2, kPh * 2)
                                  .Compose(test::FlatPlanes(kPw, kPh, 0.5f, 0.5f, 0.5f),
                                           std::vector<float>(kPw * kPh, 0.367f), std::nullopt, 1.7);
  EXPECT_LT(InkShare(faint, 500), 0.003);
}

// Without ink every channel is its colour times the grain factor q, so the
// ratio of a patterned channel to a constant one shows the resized colours.
TEST(ComicCompose, AReductionResizesWithoutFlowSmoothingAndContoursZeroLeaveTheGrain) {
  WcKit::Planes colours = test::FlatPlanes(kPw, kPh, 0.5f, 0.5f, 0.5f);
  for (int32_t y = 0; y < kPh; ++y)
    for (int32_t x = 0; x < kPw; ++x) colours[0][static_cast<size_t>(y) * kPw + x] = x + y > 26 ? 0.8f : 0.2f;
  for (const int32_t w : {kPw / 2, kPw}) {
    const int32_t h = w * kPh / kPw;
    EffectContext context;
    const ComicBook::Painting painting = PaintingTo(context, w, h);
    const WcKit::Planes out = painting.Compose(colours, std::vector<float>(kPw * kPh, 0.0f), std::nullopt, 0);
    const std::vector<float> expected = ComicBook::Resize(colours[0], kPw, kPh, w, h, painting.Kit);
    double sum = 0, squares = 0;
    for (size_t i = 0; i < out[0].size(); ++i) {
      EXPECT_NEAR(out[0][i] / out[1][i] * 0.5, expected[i], 1e-5) << w << " " << i;
      const double q = out[1][i] / 0.5 - 1;
      sum += q;
      squares += q * q;
    }
    // The grain is normalised: about 1 % per standard deviation.
    const double n = static_cast<double>(out[0].size());
    EXPECT_NEAR(std::sqrt(squares / n - (sum / n) * (sum / n)), 0.01, 2e-4) << w;
    EXPECT_NEAR(sum / n, 0, 2e-3) << w;
  }
}

TEST(ComicCompose, TheSameSeedGivesTheSameGrain) {
  auto grain = [](std::optional<int32_t> seed) {
    EffectContext context;
    context.FixedSeed = seed;
    return PaintingTo(context, kPw * 2, kPh * 2)
        .Compose(test::FlatPlanes(kPw, kPh, 0.5f, 0.5f, 0.5f), std::vector<float>(kPw * kPh, 0.0f), std::nullopt, 0)[1];
  };
  EXPECT_EQ(test::Digest(grain(std::nullopt)), test::Digest(grain(1)));
  EXPECT_EQ(test::Digest(grain(9)), test::Digest(grain(9)));
  EXPECT_NE(test::Digest(grain(9)), test::Digest(grain(1)));
}

// Enlarged, the smooth raw values are drawn only where the cleaned ink kept
// a stroke (dilated twice): far from the kept stroke the raw haze is gone.
TEST(ComicCompose, AnEnlargedPictureDrawsTheRawInkOnlyWhereTheInkKeptAStroke) {
  std::vector<float> ink(kPw * kPh, 0.0f), raw(kPw * kPh, 0.3f);
  for (int32_t y = 0; y < kPh; ++y) {
    ink[static_cast<size_t>(y) * kPw + 8] = 0.9f;
    raw[static_cast<size_t>(y) * kPw + 8] = 0.9f;
  }
  EffectContext context;
  const ComicBook::Painting painting = PaintingTo(context, kPw * 3, kPh * 3);
  const std::vector<float> out = painting.InkToOutput(ink, raw);
  ASSERT_EQ(out.size(), static_cast<size_t>(kPw * kPh * 9));
  const size_t row = static_cast<size_t>(kPh * 3 / 2) * kPw * 3;
  EXPECT_GT(out[row + 8 * 3 + 1], 0.6f);
  EXPECT_EQ(out[row + 20 * 3], 0.0f);
  EXPECT_EQ(out[row + 28 * 3], 0.0f);
  EXPECT_GT(out[row + 10 * 3 + 1], 0.1f);  // the dilation keeps the haze next to the stroke
}

// Colours following the lightness of WavyLab, its synthetic ink, and a
// raw ink a little stronger.
std::tuple<WcKit::Planes, std::vector<float>, std::vector<float>> WavyInputs() {
  const WcKit::Planes lab = test::WavyLab(kPw, kPh);
  WcKit::Planes colours(3);
  for (size_t k = 0; k < 3; ++k) {
    colours[k].resize(lab[0].size());
    for (size_t i = 0; i < lab[0].size(); ++i) colours[k][i] = std::clamp(lab[0][i] / 100.0f + 0.1f * k, 0.0f, 1.0f);
  }
  std::vector<float> ink = test::SyntheticInk(kPw, kPh);
  std::vector<float> raw = ink;
  for (float& v : raw) v = std::min(1.0f, v * 1.2f);
  return {std::move(colours), std::move(ink), std::move(raw)};
}

TEST(ComicCompose, OneAndEightWorkersGiveTheSameOutput) {
  const auto [colours, ink, raw] = WavyInputs();
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    EffectContext context;
    return PaintingTo(context, kPw * 3, kPh * 3).Compose(colours, ink, raw, 1.7);
  });
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(test::Digest(one[k]), test::Digest(eight[k])) << k;
}

// The bytes of an enlarged composition and of its ink, pinned so that a
// change of a constant or of an order shows.
TEST(ComicCompose, PinnedBytesOfAnEnlargedComposition) {
  const auto [colours, ink, raw] = WavyInputs();
  EffectContext context;
  context.FixedSeed = 5;
  const ComicBook::Painting painting = PaintingTo(context, kPw * 3 + 1, kPh * 3 - 1);
  EXPECT_EQ(test::Digest(painting.InkToOutput(ink, raw)), 0x60441bf25c2cf70cull);
  const WcKit::Planes out = painting.Compose(colours, ink, raw, 1.7);
  EXPECT_EQ(test::Digest(out[0]), 0x8e6254fb07d5e495ull);
  EXPECT_EQ(test::Digest(out[1]), 0x3328fea5c71c5bf1ull);
  EXPECT_EQ(test::Digest(out[2]), 0x4fe526c3a7ac5dc1ull);
}

}  // namespace
}  // namespace gr
