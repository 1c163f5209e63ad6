#include <gtest/gtest.h>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::Painting;

// A crop at (0, 0) of w x h picture pixels of a whole picture of refW x refH.
Painting CropOf(int32_t w, int32_t h, int32_t refW, int32_t refH) {
  Illustration::Settings s = test::PartOf(refW, refH);
  s.OffX = 0;
  s.OffY = 0;
  return test::IllustrationOf(w, h, s);
}

// Two regions' tones: region 0 black, grey, white; region 1 red, green,
// blue; inks dark blue and dark red.
Painting::Palette TwoRegions() {
  Painting::Palette p;
  p.Tones = {{0, 0.5f, 1, 1, 0, 0}, {0, 0.5f, 1, 0, 1, 0}, {0, 0.5f, 1, 0, 0, 1}};
  p.Ink = {{0, 0.2f}, {0, 0}, {0.2f, 0}};
  return p;
}

// The index map of a vertical edge: columns below `edge` take index a, the
// others index b.
std::vector<int32_t> Edge(const Painting& p, int32_t edge, int32_t a, int32_t b) {
  std::vector<int32_t> index(static_cast<size_t>(p.Count));
  for (int64_t i = 0; i < p.Count; ++i) index[i] = i % p.WorkW < edge ? a : b;
  return index;
}

std::array<float, 3> Pixel(const WcKit::Planes& planes, int32_t w, int32_t x, int32_t y) {
  const size_t i = static_cast<size_t>(y) * w + x;
  return {planes[0][i], planes[1][i], planes[2][i]};
}

TEST(IllustrationCompose, TheVoteWidensWithTheEnlargement) {
  struct Case {
    Painting P;
    double Sigma;
    int32_t Radius;
  };
  const Case cases[] = {
      {test::IllustrationOf(64, 48), 0.75, 2},      // its own size
      {CropOf(60, 60, 2100, 1050), 0.75, 2},        // 1.5 picture pixels per working pixel
      {CropOf(90, 90, 3150, 1575), 1.275, 4},       // 2.25
      {CropOf(120, 120, 4200, 2100), 1.8, 5},       // 3
      {CropOf(200, 200, 8400, 4200), 1.8, 5},       // 6
  };
  for (const Case& c : cases) {
    const Painting::ComposeWindow k = c.P.ComposeKernel();
    EXPECT_NEAR(k.Sigma, c.Sigma, 1e-12) << c.P.FullW;
    EXPECT_EQ(k.Radius, c.Radius) << c.P.FullW;
  }
}

TEST(IllustrationCompose, AWindowOfOneIndexTakesItsToneExactly) {
  for (const Painting& p : {test::IllustrationOf(32, 24), CropOf(120, 120, 4200, 2100)}) {
    const WcKit::Planes out = p.Compose(Edge(p, p.WorkW / 2, 1, 5), TwoRegions(), std::nullopt);
    EXPECT_EQ(Pixel(out, p.SrcW, 0, 3), (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(Pixel(out, p.SrcW, p.SrcW - 1, 3), (std::array<float, 3>{0, 0, 1}));
  }
}

TEST(IllustrationCompose, AnEdgeIsCrispAndEqualWeightsMixEvenly) {
  // Its own size: the window holds the cell before the pixel's own and two
  // after, so the mix reaches two pixels before the edge and one after.
  const Painting own = test::IllustrationOf(32, 24);
  const WcKit::Planes out = own.Compose(Edge(own, 16, 0, 3), TwoRegions(), std::nullopt);
  EXPECT_EQ(Pixel(out, 32, 13, 5), (std::array<float, 3>{0, 0, 0}));
  EXPECT_GT(Pixel(out, 32, 14, 5)[0], 0.0f);
  EXPECT_LT(Pixel(out, 32, 14, 5)[0], 0.05f);
  EXPECT_LT(Pixel(out, 32, 15, 5)[0], 0.5f);
  EXPECT_GT(Pixel(out, 32, 16, 5)[0], 0.5f);
  EXPECT_LT(Pixel(out, 32, 16, 5)[0], 1.0f);
  EXPECT_EQ(Pixel(out, 32, 17, 5), (std::array<float, 3>{1, 0, 0}));
  // 1.25 picture pixels per working pixel (sigma still 0.75): picture
  // column 2 samples working position 1.5, halfway between two cells of
  // each index, and becomes the even mix of black and red.
  const Painting crop = CropOf(40, 40, 1750, 1000);
  ASSERT_EQ(crop.ComposeKernel().Sigma, 0.75);
  const WcKit::Planes mixed = crop.Compose(Edge(crop, 2, 0, 3), TwoRegions(), std::nullopt);
  EXPECT_EQ(Pixel(mixed, 40, 2, 7), (std::array<float, 3>{0.5f, 0, 0}));
}

TEST(IllustrationCompose, InkIsLaidInTheWinningRegionsInkColour) {
  const Painting p = test::IllustrationOf(32, 24);
  std::vector<float> ink(32 * 24, 0.0f);
  ink[3 * 32 + 2] = 1;      // in region 0's light tone
  ink[3 * 32 + 30] = 0.5f;  // in region 1's dark tone
  const WcKit::Planes out = p.Compose(Edge(p, 16, 2, 3), TwoRegions(), ink);
  const auto full = Pixel(out, 32, 2, 3);
  EXPECT_FLOAT_EQ(full[0], 1 * 0.08f);
  EXPECT_FLOAT_EQ(full[1], 1 * 0.08f);
  EXPECT_FLOAT_EQ(full[2], 0.08f + 0.92f * 0.2f);
  const auto half = Pixel(out, 32, 30, 3);
  EXPECT_FLOAT_EQ(half[0], 1 * 0.54f + 0.2f * 0.46f);
  EXPECT_FLOAT_EQ(half[2], 0.0f);
}

TEST(IllustrationCompose, ThePictureIsTheSameWithOneAndEightWorkers) {
  const auto [one, eight] = test::WithOneAndEightWorkers([] {
    const Painting p = CropOf(150, 150, 4200, 2100);
    std::vector<int32_t> index(static_cast<size_t>(p.Count));
    for (int64_t i = 0; i < p.Count; ++i) index[i] = ((i % p.WorkW) / 7 + (i / p.WorkW) / 5) % 6;
    std::vector<float> ink(150 * 150);
    for (size_t i = 0; i < ink.size(); ++i) ink[i] = static_cast<float>(i % 13) / 13;
    return p.Compose(index, TwoRegions(), ink);
  });
  EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace gr
