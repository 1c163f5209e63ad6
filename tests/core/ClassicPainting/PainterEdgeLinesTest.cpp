// Edge lines on small painters: which edges become segments, which segments
// are drawn, and the wavy line itself.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "PainterFixture.h"
#include "StylePassFixture.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/Parallelism.h"

namespace gr::ClassicPainting {
namespace {

using testing::PassSetup;
using testing::Rgb;
using testing::SameCanvas;

constexpr Rgb kDark{40, 35, 30};
constexpr Rgb kOrange{230, 150, 60};
constexpr Rgb kSky{135, 206, 235};

// The edge tests share one style and vary just the seed, so differences between them come from the
// picture.
PainterStyle Style(int seed = 3) {
  PainterStyle style = PainterStyles::FromName("canaletto");
  style.Seed = seed;
  return style;
}

std::unique_ptr<Painter> Made(const PassSetup& setup, int seed = 3) {
  auto p = std::make_unique<Painter>();
  testing::FillForPasses(*p, Style(seed), setup);
  return p;
}

// The tests whose length limits are given in Scale pass 1600 as longSide; most others pass 0.
PassSetup Shapes(int width, int height, float longSide, testing::PictureFn picture) {
  PassSetup setup;
  setup.Width = width;
  setup.Height = height;
  setup.LongSide = longSide;
  setup.Picture = std::move(picture);
  return setup;
}

// The far bounds are excluded: a side of 9 from 60 covers 60 to 68.
testing::PictureFn Square(int x0, int y0, int side) {
  return [=](int x, int y) { return x >= x0 && x < x0 + side && y >= y0 && y < y0 + side ? kOrange : kDark; };
}

// The canvas starts white, so every channel must still be exactly 1; the lightest stroke counts as
// a change.
bool Unchanged(const Painter& p, float value = 1) {
  for (size_t c = 0; c < 3; ++c) {
    for (float v : p.Canvas[c]) {
      if (v != value) return false;
    }
  }
  return true;
}

TEST(EdgeLines, NoEdgesDrawNothing) {
  // A gentle ramp: gradients far below 0.05.
  auto p = Made(Shapes(80, 60, 0, [](int x, int) {
    // The ramp rises one level every 8 pixels, from 100 to 109 across the picture, so a step is
    // about 0.004 of the full range.
    const uint8_t v = static_cast<uint8_t>(100 + x / 8);
    return Rgb{v, v, v};
  }));
  EXPECT_TRUE(p->EdgeSegments().empty());
  p->EdgeLines();
  EXPECT_TRUE(Unchanged(*p));
}

TEST(EdgeLines, StraightStepGivesOneSegmentTowardTheLightSide) {
  auto p = Made(Shapes(128, 128, 0, [](int x, int) { return x < 64 ? kDark : kOrange; }));
  const std::vector<Painter::Seg> segments = p->EdgeSegments();
  ASSERT_EQ(segments.size(), 1u);
  const Painter::Seg& s = segments[0];
  EXPECT_NEAR(s.X0, 63, 1e-3);
  EXPECT_NEAR(s.X1, 63, 1e-3);
  // The length is compared without its sign, since the edge may be traced up or down. It covers
  // 125 of the 128 rows.
  EXPECT_NEAR(std::fabs(s.Y1 - s.Y0), 125, 1e-3);
  // The normal (1, 0) points from the dark left half to the orange right half.
  EXPECT_NEAR(s.Nx, 1, 1e-6);
  EXPECT_NEAR(s.Ny, 0, 1e-6);
  EXPECT_GT(s.Strength, 0.3f);
  p->EdgeLines();
  // Darkened along the edge, untouched far from it.
  float darkest = 1;
  for (int y = 0; y < 128; ++y) {
    for (int x = 58; x <= 68; ++x) darkest = std::min(darkest, p->Canvas[1][y * 128 + x]);
  }
  EXPECT_LT(darkest, 0.75f);
  for (int y = 0; y < 128; ++y) {
    // Columns well away from the edge must still be exactly white, so the line cannot spread
    // across the picture.
    for (int x : {0, 30, 100, 127}) EXPECT_EQ(p->Canvas[0][y * 128 + x], 1.0f);
  }
}

// A Segments of 0 leaves the count open, and a Longest of 0 means that nothing may be found. The
// square of 24 must give its four sides, each at least 12 and under 20 long, because corners
// shorten them. In the bent case 0.0875 is the tangent of 5 degrees, so the two arms lean 5
// degrees either way.
TEST(EdgeLines, ShortAndBowedEdgesAreDropped) {
  struct Case {
    const char* Name;
    testing::PictureFn Picture;
    size_t Segments;  // 0: any number, each shorter than Longest
    float Longest;
  };
  const Case cases[] = {
      {"square of 9", Square(60, 60, 9), 0, 0},
      {"square of 24", Square(50, 50, 24), 4, 20},
      // Two arms 10 degrees apart: traced as one chain across the bend, which
      // bows by about 4 pixels and is dropped; only shorter pieces remain.
      {"bent", [](int x, int y) { return x < 64 + std::abs(y - 64) * 0.0875 ? kDark : kOrange; }, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto p = Made(Shapes(128, 128, 0, c.Picture));
    const auto segments = p->EdgeSegments();
    if (c.Segments > 0) {
      EXPECT_EQ(segments.size(), c.Segments);
    }
    if (c.Longest == 0) {
      EXPECT_TRUE(segments.empty());
    }
    for (const auto& s : segments) {
      const float length = std::hypot(s.X1 - s.X0, s.Y1 - s.Y0);
      EXPECT_GE(length, 12.0f);
      EXPECT_LT(length, c.Longest);
    }
  }
}

// A 22-row step between two colours; the segment (about 20 long, under 30
// Scale) is tested for sky on both sides.
TEST(EdgeLines, ShortEdgeBetweenSkiesIsDropped) {
  struct Case {
    const char* Name;
    Rgb Left, Right;
    size_t Vertical;
  };
  const Case cases[] = {
      {"sky both sides", kSky, kSky, 0},
      {"sky one side", kSky, kOrange, 1},
      {"no sky", kDark, kOrange, 1},
      {"pale grey both sides", Rgb{220, 220, 215}, Rgb{200, 200, 200}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto p = Made(Shapes(100, 64, 1600, [](int x, int y) { return x >= 50 && y >= 20 && y < 42 ? kOrange : kDark; }));
    // The colours beside the edge are replaced after the painter is filled and before EdgeSegments
    // runs. This lets the sides vary while the picture, and with it the step at column 50, stays
    // the same in each case.
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 100; ++x) {
        const Rgb colour = x < 50 ? c.Left : c.Right;
        const size_t i = static_cast<size_t>(y) * 100 + x;
        p->SmoothBytes[0][i] = colour.R;
        p->SmoothBytes[1][i] = colour.G;
        p->SmoothBytes[2][i] = colour.B;
      }
    }
    size_t vertical = 0;
    for (const auto& s : p->EdgeSegments()) {
      // The picture also has horizontal steps at rows 20 and 42, so only segments that are nearly
      // vertical are counted.
      if (std::fabs(s.X1 - s.X0) < 1) ++vertical;
    }
    EXPECT_EQ(vertical, c.Vertical);
  }
}

TEST(EdgeLines, FlatSegmentsAreDrawnOnlyNearSteepOnes) {
  // A horizontal step alone: found, not drawn.
  auto alone = Made(Shapes(128, 96, 1600, [](int, int y) { return y < 48 ? kDark : kOrange; }));
  // The segment must be found first; otherwise a blank canvas would prove nothing about the
  // drawing rule.
  ASSERT_EQ(alone->EdgeSegments().size(), 1u);
  alone->EdgeLines();
  EXPECT_TRUE(Unchanged(*alone));
  // With a steep edge 15 pixels from its middle, the flat one is drawn too.
  auto joined = Made(Shapes(128, 96, 1600, [](int x, int y) { return y < 48 && x < 30 ? kDark : kOrange; }));
  const auto segments = joined->EdgeSegments();
  // The dark corner has a steep edge at x = 30 and a flat one at y = 48 that ends there, so the
  // middle of the flat one is near x = 15.
  ASSERT_EQ(segments.size(), 2u);
  joined->EdgeLines();
  float darkest = 1;
  // The window ends at x = 19, about 10 pixels short of the steep edge, so the darkening found
  // here belongs to the flat one.
  for (int y = 40; y < 56; ++y) {
    for (int x = 4; x < 20; ++x) darkest = std::min(darkest, joined->Canvas[1][y * 128 + x]);
  }
  EXPECT_LT(darkest, 0.9f);
}

TEST(EdgeLines, ShortSegmentsWithoutDetailAreSkipped) {
  // Sides of 19 pixels, under 40 Scale.
  const auto picture = Square(50, 50, 24);
  auto with = Made(Shapes(128, 128, 1600, picture));
  // The detail plane is overwritten after filling, so the two painters differ in nothing else: at
  // 200 the sides are drawn, at 29 they are left out.
  with->DetailBytes.assign(128 * 128, 200);
  with->EdgeLines();
  EXPECT_FALSE(Unchanged(*with));
  auto without = Made(Shapes(128, 128, 1600, picture));
  without->DetailBytes.assign(128 * 128, 29);
  without->EdgeLines();
  EXPECT_TRUE(Unchanged(*without));
}

TEST(EdgeLines, SameLinesForOnePictureAndSeedWithAnyWorkerCount) {
  const PassSetup setup = Shapes(160, 120, 0, testing::SceneFn(160, 120));
  auto run = [&](int cores, int seed) {
    // The worker count is set before the painter is made, so filling is covered as well as
    // drawing, and it is reset to 0 for later tests.
    Parallelism::Cores = cores;
    auto p = Made(setup, seed);
    p->EdgeLines();
    Parallelism::Cores = 0;
    return p;
  };
  const auto one = run(1, 3), eight = run(8, 3), again = run(8, 3), other = run(8, 4);
  // Makes sure something was drawn; otherwise the equal canvases below could both be blank.
  EXPECT_FALSE(Unchanged(*one));
  EXPECT_TRUE(SameCanvas(*one, *eight));
  EXPECT_TRUE(SameCanvas(*eight, *again));
  EXPECT_FALSE(SameCanvas(*one, *other));
}

TEST(WavyLine, LinesUnderOnePixelDrawNothing) {
  auto p = Made(Shapes(40, 40, 0, testing::Uniform(kDark)));
  // The ends are 0.6 and 0.7 apart, a length of about 0.92.
  p->DrawWavyLine(10, 10, 10.6f, 10.7f, 3, 0, 0, 0, 1, 1, false);
  EXPECT_TRUE(Unchanged(*p));
  // Multiplying white changes nothing; a long line of black does.
  p->DrawWavyLine(5, 20, 35, 20, 3, 1, 1, 1, 1, 1, true);
  EXPECT_TRUE(Unchanged(*p));
  p->DrawWavyLine(5, 20, 35, 20, 3, 0, 0, 0, 1, 1, true);
  EXPECT_FALSE(Unchanged(*p));
  int touched = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (p->Canvas[0][y * 40 + x] != 1.0f) {
        ++touched;
        // The waves and the width may move paint at most 5 rows from the line, and none may fall
        // beyond its ends at columns 5 and 35.
        EXPECT_NEAR(y, 20, 5) << x;
        EXPECT_GE(x, 5);
        EXPECT_LE(x, 35);
      }
    }
  }
  // The line spans 31 columns, so more than 30 pixels means about one or more for each column.
  EXPECT_GT(touched, 30);
}

// With strength 0.5, red can fall from 1 to 1 + (0.2 - 1) * 0.5 = 0.6 at most, and blue to 0.8. A
// pixel covered twice by the same line would go lower, so the bounds also show that the line
// blends once per pixel.
TEST(WavyLine, BlendsTowardTheColourWithinTheStrength) {
  auto p = Made(Shapes(60, 60, 0, testing::Uniform(kDark)), 3);
  p->DrawWavyLine(30, 5, 31, 55, 4, 0.2f, 0.4f, 0.6f, 0.5f, 9, false);
  for (size_t i = 0; i < 3600; ++i) {
    // At most half way from white toward the colour.
    ASSERT_GE(p->Canvas[0][i], 0.6f - 1e-6f);
    ASSERT_GE(p->Canvas[2][i], 0.8f - 1e-6f);
  }
  EXPECT_FALSE(Unchanged(*p));
}

}  // namespace
}  // namespace gr::ClassicPainting
