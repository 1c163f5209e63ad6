#include <gtest/gtest.h>

#include <cmath>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::Painting;
using Chains = std::vector<std::vector<int32_t>>;

Illustration::Settings WithContours(int32_t contours) {
  Illustration::Settings s = test::IllustrationSettings();
  s.Contours = contours;
  return s;
}

// A 100 x 40 painting at its own size whose scale d is 1.4 (a whole picture
// of 1400 x 700 pixels), so that gaps of up to 7 pixels are bridged at
// contours 100.
Painting Scaled(int32_t contours) { return test::IllustrationOf(100, 40, test::PartOf(1400, 700, WithContours(contours))); }

// The pixels of a straight line of n steps from (x, y) in direction degrees.
std::vector<int32_t> Line(int32_t x, int32_t y, double degrees, int32_t n, int32_t w = 100) {
  std::vector<int32_t> chain;
  const double a = degrees * 3.14159265358979 / 180;
  for (int32_t k = 0; k < n; ++k) {
    chain.push_back(static_cast<int32_t>(std::lround(y + k * std::sin(a))) * w +
                    static_cast<int32_t>(std::lround(x + k * std::cos(a))));
  }
  return chain;
}

TEST(IllustrationContours, ThresholdsFollowTheContourValue) {
  const Painting p = Scaled(50);
  struct Case {
    double Contours, M, High, Width;
  };
  for (const Case c : {Case{0, 0, 5.2, 1.1 * 1.4}, Case{0.25, 0, 4.45, 1.35 * 1.4}, Case{0.5, 0, 3.7, 1.6 * 1.4},
                       Case{1, 1, 1.6, 2.6 * 1.4}}) {
    const Painting::ContourLimits l = p.ContourThresholds(c.Contours);
    EXPECT_DOUBLE_EQ(l.M, c.M) << c.Contours;
    EXPECT_NEAR(l.High, c.High, 1e-12) << c.Contours;
    EXPECT_NEAR(l.Low, (0.45 - 0.25 * c.M) * c.High, 1e-12) << c.Contours;
    EXPECT_NEAR(l.BaseWidth, c.Width, 1e-12) << c.Contours;
  }
}

TEST(IllustrationContours, ContoursZeroDrawNoInk) {
  auto painting = [](int32_t contours) {
    return test::IllustrationOf(150, 110, test::PartOf(1400, 1000, WithContours(contours)));
  };
  const WcKit::Planes lab = test::WavyLab(150, 110);
  const std::vector<float> t(150 * 110, 0.0f);
  EXPECT_TRUE(painting(0).ContourStrokes(lab[0], t).empty());
  EXPECT_FALSE(painting(0).DrawStrokes({}).has_value());
  // The same picture has contour lines at 100.
  EXPECT_FALSE(painting(100).ContourStrokes(lab[0], t).empty());
}

TEST(IllustrationContours, TracingStartsAtLineEndsAndFindsRingsInTheSecondPass) {
  const int32_t w = 30, h = 20;
  std::vector<uint8_t> kept(w * h, 0);
  // A ring: the outline of the square (12, 3) ... (21, 12).
  for (int32_t k = 12; k <= 21; ++k) {
    kept[3 * w + k] = kept[12 * w + k] = 1;
  }
  for (int32_t k = 3; k <= 12; ++k) {
    kept[k * w + 12] = kept[k * w + 21] = 1;
  }
  // A line further down, found from its left end; a 2-pixel stub dropped.
  for (int32_t x = 2; x <= 8; ++x) kept[16 * w + x] = 1;
  kept[1 * w + 1] = kept[1 * w + 2] = 1;
  const Chains chains = Painting::TraceChains(kept, w, h);
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0], Line(2, 16, 0, 7, w));
  EXPECT_EQ(chains[1].size(), 36u);
  EXPECT_EQ(chains[1].front(), 3 * w + 12);
  EXPECT_EQ(chains[1][1], 3 * w + 13);
}

TEST(IllustrationContours, GapsAreBridgedOnlyBetweenFacingEndsWithinTheGap) {
  const Painting p = Scaled(100);
  struct Case {
    int32_t Gap;     // columns between the two lines
    double Degrees;  // direction of the second line
    size_t Chains;   // after joining
  };
  for (const Case c : {Case{6, 0, 1}, Case{8, 0, 2}, Case{5, 50, 1}, Case{5, 70, 2}, Case{5, 180, 2}}) {
    const Chains lines{Line(10, 20, 0, 20), Line(29 + c.Gap, 20, c.Degrees, 20)};
    const Chains joined = p.LinkChains(lines, 5 * p.Scale * 1.0);
    EXPECT_EQ(joined.size(), c.Chains) << c.Gap << " " << c.Degrees;
    if (joined.size() == 1) {
      EXPECT_EQ(joined[0].size(), 40u);
      EXPECT_EQ(joined[0].front(), lines[0].front());
      EXPECT_EQ(joined[0].back(), lines[1].back());
    }
  }
  // A second line drawn backwards is taken backwards; a gap below one
  // working pixel joins nothing.
  Chains reversed{Line(10, 20, 0, 20), Line(35, 20, 0, 20)};
  std::reverse(reversed[1].begin(), reversed[1].end());
  const Chains joined = p.LinkChains(reversed, 7);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].back(), reversed[1].front());
  EXPECT_EQ(p.LinkChains(reversed, 0.9).size(), 2u);
}

TEST(IllustrationContours, ShortChainsMakeNoStrokes) {
  const Painting p = Scaled(50);
  const Painting::ContourLimits limits = p.ContourThresholds(0.5);
  const std::vector<float> response(100 * 40, 3.0f);
  // 3 pixels: no stroke; 12 pixels (11 long) are under 10 d = 14; 20 are kept.
  const Chains chains{Line(5, 5, 0, 3), Line(5, 10, 0, 12), Line(5, 20, 0, 20)};
  const std::vector<Painting::Stroke> strokes = p.ChainStrokes(chains, response, limits);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].X.size(), 20u);
  EXPECT_FLOAT_EQ(strokes[0].Y[7], 20.0f);
  // Tapered: thin at both ends, widest in the middle.
  EXPECT_LT(strokes[0].Width.front(), strokes[0].Width[10]);
  EXPECT_LT(strokes[0].Width.back(), strokes[0].Width[10]);
}

TEST(IllustrationContours, ThinStrokesAreDrawnAtHalfAPixelWithLowerOpacity) {
  const Painting p = test::IllustrationOf(40, 30);
  auto coverageOf = [&](float width) {
    Painting::Stroke s{{10, 20}, {10, 10}, {width, width}};
    return p.DrawStrokes({s}).value();
  };
  const std::vector<float> thin = coverageOf(0.2f);
  EXPECT_NEAR(thin[10 * 40 + 15], 0.4f, 1e-6);
  EXPECT_EQ(thin[12 * 40 + 15], 0.0f);
  EXPECT_EQ(thin[10 * 40 + 25], 0.0f);
  const std::vector<float> wide = coverageOf(2.0f);
  EXPECT_EQ(wide[10 * 40 + 15], 1.0f);
  EXPECT_EQ(wide[11 * 40 + 15], 1.0f);
  EXPECT_FLOAT_EQ(wide[12 * 40 + 15], 0.5f);
  EXPECT_EQ(wide[14 * 40 + 15], 0.0f);
}

TEST(IllustrationContours, StrokesOfACropLandOnTheWholePicturesPixels) {
  // A crop of 400 x 300 at (1000, 600) of a 4000 x 3000 picture: the crop's
  // working origin is (350, 210) of the whole picture's working grid.
  Illustration::Settings s = test::PartOf(4000, 3000);
  s.OffX = 1000;
  s.OffY = 600;
  const Painting crop = test::IllustrationOf(400, 300, s);
  ASSERT_EQ(crop.CropX, 350);
  const Painting::Stroke stroke{{20, 40}, {30, 30}, {1, 1}};
  const std::vector<float> ink = crop.DrawStrokes({stroke}).value();
  // Working (370, 240) lies at ((370.5) x 4000 / 1400 - 0.5 - 1000, ...).
  const double x = 370.5 * 4000 / 1400 - 0.5 - 1000, y = 240.5 * 3000 / 1050 - 0.5 - 600;
  EXPECT_GT(ink[static_cast<size_t>(std::lround(y)) * 400 + static_cast<size_t>(std::lround(x))], 0.9f);
  EXPECT_EQ(ink[static_cast<size_t>(std::lround(y) - 6) * 400 + static_cast<size_t>(std::lround(x))], 0.0f);
}

TEST(IllustrationContours, StrokesAndInkAreTheSameWithOneAndEightWorkers) {
  const auto [one, eight] = test::WithOneAndEightWorkers([] {
    const Painting p = test::IllustrationOf(150, 110, test::PartOf(1400, 1000, WithContours(100)));
    const WcKit::Planes lab = test::WavyLab(150, 110);
    const std::vector<float> t(150 * 110, 0.1f);
    const auto strokes = p.ContourStrokes(lab[0], t);
    std::vector<float> flat;
    for (const auto& s : strokes) flat.insert(flat.end(), s.Width.begin(), s.Width.end());
    return std::make_pair(flat, p.DrawStrokes(strokes).value_or(std::vector<float>{}));
  });
  EXPECT_FALSE(one.first.empty());
  EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace gr
