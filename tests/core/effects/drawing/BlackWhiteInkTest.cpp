#include "core/effects/drawing/BlackWhiteInk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "DrawingPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using BlackWhiteInk::Settings;

TEST(BlackWhiteInk, SettingsFromTheSliders) {
  struct Case {
    int32_t p1, p2, p3, p4;
    Settings expected;
  };
  const Case cases[] = {
      // 50 x 2.55 is 127.49999999999999 in doubles, so detail is 192 - 127.
      {50, 50, 0, 0, {65, 560, -100, 0, false}},
      {0, 0, 0, 0, {192, -75, -100, 0, false}},
      {100, 100, 100, 7, {-63, 1200, -86, 255, true}},
      {20, 10, 1, -5, {141, 55, -110, 3, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Settings::From(c.p1, c.p2, c.p3, c.p4), c.expected) << c.p1 << " " << c.p2 << " " << c.p3;
  }
  EXPECT_EQ(Settings::From(50, 50, 0, 0).Offset(120), 20);
}

TEST(BlackWhiteInk, MeanBrightnessSamplesFiftyRowsAtMost) {
  EXPECT_EQ(BlackWhiteInk::MeanRows(1), std::vector<int32_t>{0});
  EXPECT_EQ(BlackWhiteInk::MeanRows(3), (std::vector<int32_t>{0, 1, 2}));
  std::vector<int32_t> rows = BlackWhiteInk::MeanRows(149);  // step 2
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[1], 2);
  EXPECT_EQ(rows.back(), 98);
  EXPECT_EQ(BlackWhiteInk::MeanRows(150).back(), 147);  // step 3
}

TEST(BlackWhiteInk, BoxSumClampsItsWindowToThePicture) {
  const int32_t width = 7, height = 5;
  std::vector<uint8_t> map(width * height);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 37 % 251);
  for (int32_t radius : {1, 2, 4}) {
    std::vector<int32_t> sums = BlackWhiteInk::BoxSum(map, width, height, radius, {});
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        int32_t expected = 0;
        for (int32_t dy = -radius; dy <= radius; ++dy) {
          for (int32_t dx = -radius; dx <= radius; ++dx) {
            expected += map[std::clamp(y + dy, 0, height - 1) * width + std::clamp(x + dx, 0, width - 1)];
          }
        }
        ASSERT_EQ(sums[y * width + x], expected) << radius << " at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(BlackWhiteInk::BoxSum({3}, 1, 1, 4, {}), std::vector<int32_t>{81 * 3});
}

// On one pixel every window is that pixel: T = (5g - 35) / 6 at the default
// sliders and the paper test is 6g >= 560, so grey 94 is paper and 93 ink.
TEST(BlackWhiteInk, OnePixelAgainstTheFormula) {
  struct Case {
    uint32_t pixel, expected;
  };
  const Case cases[] = {
      {0xFF5E5E5Eu, 0xFFFFFFFFu},  // 94
      {0xFF5D5D5Du, 0xFF000000u},  // 93
      {0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x09FFFFFFu, 0x00000000u},  // alpha 9: transparent
      {0x80404040u, 0xFF000000u},  // translucent: its premultiplied 64 counts
  };
  for (const Case& c : cases) {
    EffectContext context;
    PixelBuffer result = BlackWhiteInk::Apply(test::Filled(1, 1, c.pixel), 50, 50, 0, 0, 0, context);
    EXPECT_EQ(result.Pixels, std::vector<uint32_t>{c.expected}) << std::hex << c.pixel;
  }
}

TEST(BlackWhiteInk, EmptyPicturesComeBackAsClones) {
  EffectContext context;
  EXPECT_EQ(BlackWhiteInk::Apply(PixelBuffer(0, 4), 50, 50, 0, 0, 0, context), PixelBuffer(0, 4));
  EXPECT_EQ(BlackWhiteInk::Apply(PixelBuffer(3, 0), 50, 50, 0, 0, 0, context), PixelBuffer(3, 0));
}

TEST(BlackWhiteInk, ResultIsInkOnPaperWithTheSourceTransparencyKept) {
  PixelBuffer source = test::Photo(48, 40, true);
  EffectContext context;
  PixelBuffer result = BlackWhiteInk::Apply(source, 50, 50, 30, 0, 0, context);
  int inks = 0, papers = 0;
  for (size_t i = 0; i < result.Pixels.size(); ++i) {
    uint32_t p = result.Pixels[i];
    if (source.Pixels[i] >> 24 < 10) {
      EXPECT_EQ(p, 0u);
    } else {
      ASSERT_TRUE(p == 0xFF000000u || p == 0xFFFFFFFFu) << std::hex << p;
      (p == 0xFF000000u ? inks : papers)++;
    }
  }
  EXPECT_GT(inks, 0);
  EXPECT_GT(papers, 0);
}

TEST(BlackWhiteInk, FourthSliderShiftsTheThresholdByTwiceItsValue) {
  // On a flat grey 120 the threshold is (565 + 2 p4) / 6: 119 for p4 = 77
  // (paper), 120 for p4 = 78 (ink).
  PixelBuffer flat = test::Filled(9, 9, 0xFF787878u);
  EffectContext context;
  EXPECT_EQ(BlackWhiteInk::Apply(flat, 50, 50, 0, 77, 0, context).Pixels[40], 0xFFFFFFFFu);
  EXPECT_EQ(BlackWhiteInk::Apply(flat, 50, 50, 0, 78, 0, context).Pixels[40], 0xFF000000u);
}

TEST(BlackWhiteInk, ProgressWithoutAndWithSimplification) {
  PixelBuffer source = test::Photo(40, 32);
  test::ProgressLog plain;
  EffectContext context;
  plain.Attach(context);
  BlackWhiteInk::Apply(source, 50, 50, 0, 0, 0, context);
  EXPECT_EQ(plain.Values, (std::vector<int32_t>{10, 30, 60, 100}));

  test::ProgressLog simplified;
  EffectContext whole;
  simplified.Attach(whole);
  BlackWhiteInk::Apply(source, 50, 50, 60, 0, 0, whole);
  ASSERT_GE(simplified.Values.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(simplified.Values.begin(), simplified.Values.begin() + 3),
            (std::vector<int32_t>{10, 30, 60}));
  EXPECT_EQ(simplified.Values.back(), 100);
  // Iteration i of 15 reports 60 + round(i / 15 * 40).
  for (size_t k = 3; k + 1 < simplified.Values.size(); ++k) {
    EXPECT_EQ(simplified.Values[k], 60 + static_cast<int32_t>(std::nearbyint((k - 2) / 15.0 * 40)));
  }
}

// A checkerboard survives a weak vote unchanged; only the majority pass of a
// whole-picture run turns it into something else.
TEST(BlackWhiteInk, PreviewCropsSkipTheMajorityPass) {
  const int32_t size = 16;
  std::vector<uint8_t> board(size * size);
  for (int32_t i = 0; i < size * size; ++i) board[i] = ((i % size + i / size) % 2) ? 255 : 0;
  std::vector<uint8_t> preview = board, whole = board;
  EffectContext crop;
  crop.FullWidth = 200;
  crop.FullHeight = 200;
  BlackWhiteInk::Simplify(preview, size, size, 1, crop);
  EXPECT_EQ(preview, board);
  EffectContext context;
  BlackWhiteInk::Simplify(whole, size, size, 1, context);
  EXPECT_NE(whole, board);
}

// Paper and ink flip back and forth under an extreme strength, so every
// iteration changes many pixels: a preview stops after 3, a whole picture after 15.
TEST(BlackWhiteInk, VoteIterationLimits) {
  const int32_t size = 24;
  std::vector<uint8_t> stripes(size * size);
  for (int32_t i = 0; i < size * size; ++i) stripes[i] = (i / size) % 6 < 3 ? 255 : 0;
  auto iterations = [&](int32_t fullWidth) {
    std::vector<uint8_t> ink = stripes;
    test::ProgressLog log;
    EffectContext context;
    context.FullWidth = fullWidth;
    log.Attach(context);
    BlackWhiteInk::Simplify(ink, size, size, 400, context);
    return log.Values;
  };
  EXPECT_EQ(iterations(100), (std::vector<int32_t>{73, 87, 100}));
  EXPECT_EQ(iterations(0).size(), 15u);
}

TEST(BlackWhiteInk, VoteStopsAfterAQuietIterationAndKeepsItsChanges) {
  // One lone ink pixel turns to paper: a single change ends the vote, and
  // no progress is reported for it.
  std::vector<uint8_t> ink(12 * 12, 255);
  ink[5 * 12 + 5] = 0;
  test::ProgressLog log;
  EffectContext context;
  context.FullWidth = 100;
  log.Attach(context);
  BlackWhiteInk::Simplify(ink, 12, 12, 1, context);
  EXPECT_EQ(ink, std::vector<uint8_t>(12 * 12, 255));
  EXPECT_TRUE(log.Values.empty());
}


// The vote and the majority pass on noisy ink of several shapes, thin ones
// included, where every window reaches past the edges: pinned digests.
TEST(BlackWhiteInk, SimplifiedNoiseIsPinned) {
  struct Case {
    int32_t Width, Height, Strength;
    uint64_t Expected;
  };
  const Case cases[] = {
      {1, 1, 90, 0x44bd2bd473ccf799ull},    {1, 9, 90, 0xe54019af3284849eull},
      {9, 1, 90, 0xe54019af3284849eull},    {2, 2, 90, 0x2e0c43a083d800a9ull},
      {3, 5, 60, 0xe2612629abe0a860ull},    {17, 13, 90, 0x3e35b2653d64fab2ull},
      {40, 31, 120, 0x8d807ba4b6c1f5d9ull}, {64, 3, 30, 0xd869d8d9a2fac582ull},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> ink(static_cast<size_t>(c.Width) * c.Height);
    uint32_t state = 12345;
    for (uint8_t& value : ink) {
      state = state * 1664525u + 1013904223u;
      value = (state >> 24) < 110 ? 0 : 255;
    }
    EffectContext context;
    BlackWhiteInk::Simplify(ink, c.Width, c.Height, c.Strength, context);
    uint64_t digest = 1469598103934665603ull;
    for (uint8_t value : ink) digest = (digest ^ value) * 1099511628211ull;
    EXPECT_EQ(digest, c.Expected) << c.Width << " x " << c.Height << ": 0x" << std::hex << digest << "ull";
  }
}

}  // namespace
}  // namespace gr
