#include "core/effects/drawing/PencilSketch3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/effects/EffectContext.h"
#include "DrawingPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using PencilSketch3::Settings;

TEST(PencilSketch3, SettingsAtTheDefaults) {
  // Defaults 20, 80, 30, 25, 0; a preview crop of 225 pixels square runs
  // about 7700 walks, a whole 4000 x 3000 picture about 1.8 million.
  Settings preview = Settings::From(20, 80, 30, 25, 0, 225, 225);
  EXPECT_EQ(preview, (Settings{51, 204, 76, 64, 0, 7720, 386, 14, 25, 204 / 1500.0 + 0.7}));
  Settings whole = Settings::From(20, 80, 30, 25, 0, 4000, 3000);
  EXPECT_EQ(whole.Walks, 1830000);
  EXPECT_EQ(whole.ProgressEvery, 91500);
  // Both factors stop at 35 (7000 pixels a side).
  EXPECT_EQ(Settings::From(20, 80, 30, 25, 0, 9000, 8000).Walks, 6100 * 35 * 35);
  EXPECT_EQ(Settings::From(0, 0, 0, 0, 100, 3, 3).Walks, 0);
  EXPECT_EQ(Settings::From(0, 0, 0, 0, 100, 3, 3).ProgressEvery, 1);
  EXPECT_EQ(Settings::From(0, 0, 0, 0, 100, 3, 3).Fade, 0.7);
}

TEST(PencilSketch3, NoStrokeLengthDividesByZero) {
  for (int32_t p2 = -200; p2 <= 300; ++p2) {
    ASSERT_NE(Settings::From(20, p2, 30, 25, 0, 64, 64).ToneDivisor, 0) << p2;
  }
  EXPECT_EQ(Settings::From(20, 125, 30, 25, 0, 64, 64).ToneDivisor, 1);  // L = 319
  EffectContext context;
  context.FixedSeed = 3;
  PixelBuffer result = PencilSketch3::Apply(test::Photo(24, 24), 20, 125, 30, 25, 0, context);
  EXPECT_EQ(result.Width, 24);
}

TEST(PencilSketch3, PicturesBelowThreePixelsComeBackAsClones) {
  EffectContext context;
  for (auto [w, h] : {std::pair{2, 10}, std::pair{10, 2}, std::pair{0, 0}}) {
    PixelBuffer source = test::Filled(w, h, 0xFF336699u);
    EXPECT_EQ(PencilSketch3::Apply(source, 20, 80, 30, 25, 0, context), source);
  }
}

// A picture without any dark enough pixel offers no start; the walks end and
// the drawing stays white (or the picture transparent).
TEST(PencilSketch3, WhiteAndTransparentPicturesFinish) {
  struct Case {
    uint32_t pixel, expected;
  };
  for (Case c : {Case{0xFFFFFFFFu, 0xFFFFFFFFu}, Case{0x00000000u, 0x00000000u}, Case{0x05000000u, 0x05050505u}}) {
    EffectContext context;
    test::ProgressLog log;
    log.Attach(context);
    PixelBuffer result = PencilSketch3::Apply(test::Filled(40, 30, c.pixel), 20, 80, 30, 25, 0, context);
    EXPECT_EQ(result, test::Filled(40, 30, c.expected)) << std::hex << c.pixel;
    EXPECT_EQ(log.Values, std::vector<int32_t>{100});
  }
}

// One barely grey pixel among 65,536 white ones: a start would take about
// 16 million tries on average, so the search gives up and the run ends.
TEST(PencilSketch3, ANearlyWhitePictureFinishesToo) {
  PixelBuffer source = test::Filled(256, 256, 0xFFFFFFFFu);
  source.Pixels[100 * 256 + 100] = 0xFFFDFDFDu;  // sum / 3 = 253
  EffectContext context;
  context.FixedSeed = 1;
  PixelBuffer result = PencilSketch3::Apply(source, 20, 80, 30, 0, 0, context);
  EXPECT_EQ(result.Width, 256);
}

TEST(PencilSketch3, ProgressEveryTwentiethOfTheWalks) {
  // 64 x 64: N = round(6100 x 0.32 x 0.32) = 625, reports every 31 walks.
  EffectContext context;
  context.FixedSeed = 7;
  test::ProgressLog log;
  log.Attach(context);
  PencilSketch3::Apply(test::Photo(64, 64), 20, 80, 30, 25, 0, context);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i <= 625; i += 31) expected.push_back(static_cast<int32_t>(std::nearbyint(i / 625.0 * 100)));
  expected.push_back(100);
  EXPECT_EQ(log.Values, expected);
}

TEST(PencilSketch3, OnThreeByThreeOnlyTheCentreIsDrawn) {
  EffectContext context;
  context.FixedSeed = 11;
  PixelBuffer result = PencilSketch3::Apply(test::Filled(3, 3, 0xFF000000u), 20, 80, 30, 0, 0, context);
  for (int i = 0; i < 9; ++i) {
    if (i == 4) {
      EXPECT_LT(result.Pixels[i] & 0xFF, 255u);
    } else {
      EXPECT_EQ(result.Pixels[i], 0xFFFFFFFFu) << i;
    }
  }
}

// The mean drawing value of the pixels `ring` steps inside the border.
double RingMean(const PixelBuffer& picture, int32_t ring) {
  const int32_t w = picture.Width, h = picture.Height;
  double total = 0;
  int32_t count = 0;
  for (int32_t y = ring; y < h - ring; ++y) {
    for (int32_t x = ring; x < w - ring; ++x) {
      if (std::min({x, y, w - 1 - x, h - 1 - y}) != ring) continue;
      total += picture.Pixels[y * w + x] & 0xFF;
      ++count;
    }
  }
  return total / count;
}

// Walks that run off the picture leave it: the pixels just inside the
// border are drawn like their neighbours, not darkened by every walk that
// heads out. The outermost ring stays white paper.
TEST(PencilSketch3, NoDarkRingInsideTheBorder) {
  struct Case {
    PixelBuffer source;
    int32_t contrast;
  };
  const Case cases[] = {{test::Filled(120, 90, 0xFF808080u), 25},
                        {test::Photo(120, 90), 25},
                        {test::Photo(120, 90), 0},
                        {test::Photo(91, 140), 60}};
  for (const Case& c : cases) {
    for (int32_t seed : {1, 2, 3}) {
      EffectContext context;
      context.FixedSeed = seed;
      PixelBuffer result = PencilSketch3::Apply(c.source, 20, 80, 30, c.contrast, 0, context);
      EXPECT_EQ(RingMean(result, 0), 255.0);
      double next = (RingMean(result, 2) + RingMean(result, 3)) / 2;
      EXPECT_GT(RingMean(result, 1), next - 8) << c.source.Width << " x " << c.source.Height << ", contrast "
                                               << c.contrast << ", seed " << seed;
    }
  }
}

TEST(PencilSketch3, TranslucentPixelsKeepTheirAlphaAndStayPremultiplied) {
  PixelBuffer source = test::Photo(48, 48, true);
  EffectContext context;
  context.FixedSeed = 5;
  PixelBuffer result = PencilSketch3::Apply(source, 20, 80, 30, 25, 100, context);
  ASSERT_EQ(result.Pixels.size(), source.Pixels.size());
  for (size_t i = 0; i < source.Pixels.size(); ++i) ASSERT_EQ(result.Pixels[i] >> 24, source.Pixels[i] >> 24);
  EXPECT_TRUE(test::Premultiplied(result));
}

TEST(PencilSketch3, WithoutColourTheDrawingIsGrey) {
  EffectContext context;
  context.FixedSeed = 9;
  PixelBuffer result = PencilSketch3::Apply(test::Photo(40, 40), 20, 80, 30, 25, 0, context);
  int drawn = 0;
  for (uint32_t p : result.Pixels) {
    ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);
    ASSERT_EQ(p & 0xFF, (p >> 16) & 0xFF);
    drawn += (p & 0xFF) < 255;
  }
  EXPECT_GT(drawn, 0);
}

TEST(PencilSketch3, TintFormula) {
  struct Case {
    int32_t grey;
    uint32_t pixel;
    double share;
    uint32_t expected;
  };
  const Case cases[] = {
      // red 200, 50, 50: luma 95, chroma 150, ratio 100 / 95, full saturation
      {100, 0x00C83232u, 1.0, 0x00D33535u},
      {100, 0x00C83232u, 0.5, 0x009C4C4Cu},  // round(155.5) = 156, round(76.5) = 76
      {100, 0x00C83232u, 0.0, 0x00646464u},
      {90, 0x00808485u, 1.0, 0x005A5A5Au},  // chroma 5: plain
      {90, 0x00030001u, 1.0, 0x005A5A5Au},  // luma 1: plain
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PencilSketch3::Colourize(c.grey, c.pixel, c.share), c.expected) << std::hex << c.pixel << " " << c.share;
  }
}

TEST(PencilSketch3, ScharrDifferenceAcrossAnEdge) {
  // Black columns 0-1, white columns 2-3: left minus right at (1, 1).
  std::vector<uint32_t> work(4 * 3, 0x00FFFFFFu);
  for (int y = 0; y < 3; ++y) work[y * 4] = work[y * 4 + 1] = 0;
  EXPECT_EQ(PencilSketch3::Gradient(work, 5, 1, 4), -4080);  // horizontal: 3 x (-510) + 10 x (-255)
  EXPECT_EQ(PencilSketch3::Gradient(work, 5, 4, 1), 0);      // vertical: no change
  // The largest channel wins, signed: only blue falls across the edge.
  for (int y = 0; y < 3; ++y) work[y * 4] = work[y * 4 + 1] = 0x00FFFF00u;
  EXPECT_EQ(PencilSketch3::Gradient(work, 5, 1, 4), 0);
}

TEST(PencilSketch3, LocalContrastAgainstItsFormula) {
  const int32_t width = 6, height = 5, amount = 64;
  std::vector<uint32_t> work(width * height);
  for (int32_t i = 0; i < width * height; ++i) work[i] = static_cast<uint32_t>((i * 53) % 256 * 0x010203 & 0xFFFFFF);
  std::vector<uint32_t> expected = work;
  for (int shift : {0, 8, 16}) {
    int64_t total = 0;
    for (uint32_t p : work) total += (p >> shift) & 0xFF;
    int64_t mean = total / (width * height);
    for (int32_t y = 0; y < height - 1; ++y) {
      for (int32_t x = 0; x < width - 1; ++x) {
        int64_t s = 0;
        for (int dy = -4; dy <= 4; ++dy) {
          for (int dx = -4; dx <= 4; ++dx) {
            s += (work[std::clamp(y + dy, 0, height - 1) * width + std::clamp(x + dx, 0, width - 1)] >> shift) & 0xFF;
          }
        }
        int64_t v = (work[y * width + x] >> shift) & 0xFF;
        int64_t reference = (mean + 2 * ((s - v) / 80)) / 3;
        int64_t value = std::clamp<int64_t>(v + std::llrint((amount * (v - reference)) / 100.0), 0, 255);
        uint32_t& e = expected[y * width + x];
        e = (e & ~(0xFFu << shift)) | static_cast<uint32_t>(value) << shift;
      }
    }
  }
  EffectContext context;
  PencilSketch3::LocalContrast(work, width, height, amount, context);
  EXPECT_EQ(work, expected);
}

TEST(PencilSketch3, OverWhiteUsesTheStoredChannel) {
  EXPECT_EQ(PencilSketch3::OverWhite(200, 1.0), 200);
  EXPECT_EQ(PencilSketch3::OverWhite(128, 128 / 255.0), 191);
  EXPECT_EQ(PencilSketch3::OverWhite(0, 0.0), 255);
}

}  // namespace
}  // namespace gr
