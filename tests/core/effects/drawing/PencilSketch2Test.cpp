/*
 * Checks a stroke-drawing effect at two levels. The helpers that turn slider values into settings,
 * pace the search and trace lines are called directly and compared with exact numbers. The later
 * tests run the whole effect through Apply, where strokes are placed at random, so a fixed seed in
 * the context makes the runs with pinned or measured results repeatable. A FullWidth that differs
 * from the picture's own width makes Apply treat the picture as a preview crop, which changes how
 * many strokes it lays.
 */
#include "core/effects/drawing/PencilSketch2.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/effects/EffectContext.h"
#include "DrawingPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using PencilSketch2::Settings;

// The expected stroke counts fit 20 x (p3 + 5) for a crop, here 20 x 35 = 700, and round((p3 + 5)
// x pixels / 2000) + 1 for a whole picture, here 35 x 6000 + 1 = 210001.
TEST(PencilSketch2, SettingsFromTheSliders) {
  // Defaults 10, 40, 30, 0, 30: a preview crop lays 700 strokes whatever its
  // size, a whole 4000 x 3000 picture 210001.
  EXPECT_EQ(Settings::From(10, 40, 30, 0, 30, 225 * 225, false), (Settings{10, 45, 75, 700, false, 0}));
  EXPECT_EQ(Settings::From(10, 40, 30, 0, 30, 100 * 100, false).Strokes, 700);
  EXPECT_EQ(Settings::From(10, 40, 30, 0, 30, 4000 * 3000, true).Strokes, 210001);
  EXPECT_EQ(Settings::From(60, 40, 30, 0, 30, 1, false).MinLength, 45);  // never above the maximum
  EXPECT_EQ(Settings::From(10, 40, 30, 50, 30, 1, false).ColourAlpha, 128);  // 127.5 to even
  EXPECT_EQ(Settings::From(10, 40, 30, 100, 100, 1, false).ColourAlpha, 255);
  EXPECT_EQ(Settings::From(10, 40, 30, 100, 100, 1, false).Quality, 250);
  EXPECT_EQ(Settings::From(10, 40, -6, 0, 30, 2000, true).Strokes, 0);  // round(-1) + 1
}

TEST(PencilSketch2, CandidatesAndSearchesPerStep) {
  EXPECT_EQ(PencilSketch2::Tries(0, 75), 9);     // 110 / 3 / 4
  EXPECT_EQ(PencilSketch2::Tries(50, 75), 20);   // 60 / 3
  // The division truncates before the 1 is added: 123 / 15 is 8, so 9 x 60 = 540, where real
  // arithmetic would give 552.
  EXPECT_EQ(PencilSketch2::Tries(50, 250), 540);  // (123 / 15 + 1) x 60
  EXPECT_EQ(PencilSketch2::Tries(4, 128), 26);   // 106 / 4
  // Searches + 1 run per step: 26 up to 5 percent, then 1, 2, 3, 4 and 5 at 100.
  const int64_t strokes = 700;
  EXPECT_EQ(PencilSketch2::Searches(35, strokes), 25);   // 5 percent
  EXPECT_EQ(PencilSketch2::Searches(42, strokes), 0);    // 6 percent
  EXPECT_EQ(PencilSketch2::Searches(175, strokes), 1);   // 25 percent
  // Stroke 699 of 700 is 99.86 percent and still counts as 99; rounding it to 100 would already
  // give 4.
  EXPECT_EQ(PencilSketch2::Searches(699, strokes), 3);
  EXPECT_EQ(PencilSketch2::Searches(700, strokes), 4);
}

TEST(PencilSketch2, LinesIncludeBothEnds) {
  std::vector<int32_t> table(2001, -1);
  EXPECT_EQ(PencilSketch2::Line(0, 0, 3, 1, 10, table), 4);
  // Entries are pixel offsets, y x width + x: with width 10, (2, 1) is 12 and (3, 1) is 13. They
  // run from the first point to the second, so swapping the ends reverses them.
  EXPECT_EQ(std::vector<int32_t>(table.begin(), table.begin() + 4), (std::vector<int32_t>{0, 1, 12, 13}));
  EXPECT_EQ(PencilSketch2::Line(3, 1, 0, 0, 10, table), 4);
  EXPECT_EQ(table[0], 13);
  EXPECT_EQ(table[3], 0);
  EXPECT_EQ(PencilSketch2::Line(5, 5, 5, 5, 10, table), 1);
  EXPECT_EQ(PencilSketch2::Line(0, 0, 2000, 7, 3000, table), 2001);
  // The line before left offset 0 here, so the marker is restored to show that a line of 2002
  // pixels, one more than the table holds, returns 0 without writing anything.
  table[0] = -1;
  EXPECT_EQ(PencilSketch2::Line(0, 0, 2001, 0, 3000, table), 0);
  EXPECT_EQ(table[0], -1);
}

TEST(PencilSketch2, PicturesBelowThreePixelsComeBackAsClones) {
  EffectContext context;
  PixelBuffer source = test::Filled(2, 9, 0xFF808080u);
  EXPECT_EQ(PencilSketch2::Apply(source, 10, 40, 30, 0, 30, context), source);
}

// Transparency anywhere in the picture, not only in its first pixels, makes
// nearly transparent pixels come out transparent.
TEST(PencilSketch2, TransparencyIsFoundAnywhere) {
  PixelBuffer source = test::Photo(60, 50);
  const size_t late = source.Pixels.size() - 7;
  // Guards the test's premise: if the generated picture shrank, the transparent pixel could fall
  // among the first ones and the test would prove nothing about late pixels.
  ASSERT_GT(late, 2001u);
  source.Pixels[late] = 0x05010101u;
  EffectContext context;
  context.FixedSeed = 4;
  context.FullWidth = 300;
  PixelBuffer result = PencilSketch2::Apply(source, 10, 40, 30, 0, 30, context);
  EXPECT_EQ(result.Pixels[late], 0u);

  PixelBuffer opaque = test::Photo(60, 50);
  PixelBuffer drawn = PencilSketch2::Apply(opaque, 10, 40, 30, 0, 30, context);
  for (uint32_t p : drawn.Pixels) ASSERT_TRUE(PixelBuffer::IsOpaque(p));
}

TEST(PencilSketch2, NegativeStrokeCountsLayNothingAndDivideByNothing) {
  PixelBuffer source = test::Photo(50, 40);
  for (bool whole : {false, true}) {
    // With -5 the count is 0 on a crop but 0 + 1 = 1 on this whole 2000-pixel picture, so both
    // sides of zero are reached.
    for (int32_t p3 : {-5, -6, -10, -1000}) {
      EffectContext context;
      context.FixedSeed = 2;
      if (!whole) context.FullWidth = 500;
      PixelBuffer result = PencilSketch2::Apply(source, 10, 40, p3, 0, 30, context);
      ASSERT_EQ(result.Width, 50);
    }
  }
}

TEST(PencilSketch2, ProgressCountsThePercentagesOnce) {
  // p3 = 0 on a preview crop: 100 strokes, one percentage each.
  EffectContext context;
  context.FixedSeed = 6;
  context.FullWidth = 500;
  test::ProgressLog log;
  log.Attach(context);
  PencilSketch2::Apply(test::Photo(32, 32), 10, 40, 0, 0, 30, context);
  std::vector<int32_t> expected(101);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(log.Values, expected);
}

TEST(PencilSketch2, ColourOnlyWhenAskedFor) {
  PixelBuffer source = test::Photo(40, 40);
  auto colourful = [](const PixelBuffer& p) {
    return std::count_if(p.Pixels.begin(), p.Pixels.end(),
                         [](uint32_t v) { return ((v >> 16) & 0xFF) != (v & 0xFF); });
  };
  EffectContext context;
  context.FixedSeed = 8;
  EXPECT_EQ(colourful(PencilSketch2::Apply(source, 10, 40, 30, 0, 30, context)), 0);
  PixelBuffer coloured = PencilSketch2::Apply(source, 10, 40, 30, 100, 30, context);
  EXPECT_GT(colourful(coloured), 100);
  EXPECT_TRUE(test::Premultiplied(coloured));
}

TEST(PencilSketch2, StrokesDrawTowardsTheGreyPicture) {
  // A dark disc beside a bright bar: the drawing is darker over the disc.
  PixelBuffer source = test::Photo(64, 64);
  EffectContext context;
  context.FixedSeed = 10;
  // As a crop the picture gets 700 strokes; as a whole one its 4096 pixels would give only about
  // 73, too sparse for stable means.
  context.FullWidth = 500;
  PixelBuffer result = PencilSketch2::Apply(source, 10, 40, 30, 0, 30, context);
  auto mean = [&](int x0, int x1) {
    int sum = 0, count = 0;
    for (int y = 26; y < 38; ++y) {
      for (int x = x0; x < x1; ++x, ++count) sum += result.Pixels[y * 64 + x] & 0xFF;
    }
    return sum / count;
  };
  EXPECT_LT(mean(17, 26), 150);  // inside the disc
  EXPECT_GT(mean(44, 49), 200);  // on the bar
}

}  // namespace
}  // namespace gr
