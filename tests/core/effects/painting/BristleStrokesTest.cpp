/*
 * Tests the effect that paints a picture from many brush strokes, each kept or undone by how well
 * it matches the photo. Runs by effect number compare whole pictures across seeds and worker
 * counts, while Count calls BristleStrokes::Paint directly and reads the tallies it fills in:
 * strokes per pass, kept and undone strokes, underpainting size and the closing passes. The random
 * draws happen in a fixed order, so the same seed must always give the same bytes.
 */
#include "core/effects/painting/BristleStrokes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "OldPictures.h"

namespace gr {
namespace {

// The first test pins one digest for these and one for the quick settings, in that order, so
// changing either list changes an expected value.
const std::vector<int32_t> kDefaults{50, 30, 25, 60, 70};
// No extra strokes per pass: quick on test pictures.
const std::vector<int32_t> kQuick{50, 0, 25, 60, 70};

// Always paints with seed 6, so the tallies of two calls differ only through their arguments. The
// painted picture is handed over only when result is given.
BristleStrokes::Counts Count(const PixelBuffer& source, const std::vector<int32_t>& p,
                             std::shared_ptr<const PixelBuffer> background = {}, PixelBuffer* result = nullptr) {
  EffectContext context;
  context.FixedSeed = 6;
  context.Background = std::move(background);
  BristleStrokes::Counts counts;
  PixelBuffer out = BristleStrokes::Paint(source, p[0], p[1], p[2], p[3], p[4], context, &counts);
  if (result) *result = std::move(out);
  return counts;
}

TEST(BristleStrokes, KeepsItsPinnedBytes) {
  // The defaults and the quick corner, with several workers: a change of a
  // draw's order, a rounding or the keep-or-undo rule shows here.
  const PixelBuffer photo = test::Scene(320, 240);
  test::ExpectPinnedDigests(305, photo, {kDefaults, kQuick}, {15681190093099428107ull, 15248604889354164267ull}, 3, 5);
}

TEST(BristleStrokes, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(96, 64);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(305, photo, kQuick, 15);
  // The same seed with a third worker count must repeat the picture, and the next line shows that
  // a new seed does change it.
  EXPECT_EQ(test::RunWithCores(305, photo, kQuick, 3, 15), first);
  EXPECT_NE(test::RunWithCores(305, photo, kQuick, 3, 16), first);
  EXPECT_TRUE(test::HasColour(first));
  EXPECT_NE(first, photo);
  test::ExpectSameWithOneAndEightWorkers(305, photo, {100, 100, 100, 100, 100}, 2);
  test::ExpectCancelledRunFails(305, photo, kQuick);
}

TEST(BristleStrokes, ParametersAtTheEndsAndOutOfRange) {
  const PixelBuffer photo = test::Scene(40, 30);
  // Values out of range are clamped to the nearer end, 0 or 100, and do not fall back to the
  // defaults.
  EXPECT_EQ(test::RunWithCores(305, photo, {1000000, 1000000, 1000000, 1000000, 1000000}, 2, 5),
            test::RunWithCores(305, photo, {100, 100, 100, 100, 100}, 2, 5));
  EXPECT_EQ(test::RunWithCores(305, photo, {-1000000, -1000000, -1000000, -1000000, -1000000}, 2, 5),
            test::RunWithCores(305, photo, {0, 0, 0, 0, 0}, 2, 5));
}

TEST(BristleStrokes, PicturesUnderTenPixelsComeBackUnchanged) {
  for (auto [w, h] : {std::pair{9, 200}, std::pair{200, 9}, std::pair{9, 500}}) {
    const PixelBuffer photo = test::Scene(w, h);
    // A marker no run here would set. If it is still there afterwards, the early return came
    // before any seed was chosen.
    EffectContext::LastSeed.store(-12345);
    EXPECT_EQ(test::RunWithCores(305, photo, kDefaults, 1), photo) << w << " x " << h;
    EXPECT_EQ(EffectContext::LastSeed.load(), -12345);  // no seed drawn
  }
}

TEST(BristleStrokes, SaturationPassAndSharpening) {
  const PixelBuffer photo = test::Scene(40, 30);
  // 50 is the neutral point of the fourth setting, so the pass is left out altogether.
  const BristleStrokes::Counts fifty = Count(photo, {50, 0, 25, 50, 70});
  EXPECT_FALSE(fifty.SaturationPass);
  const BristleStrokes::Counts sixty = Count(photo, {50, 0, 25, 60, 70});
  EXPECT_TRUE(sixty.SaturationPass);
  // The amount is twice the distance from 50: 60 gives 20, and 0 gives -100, which takes all
  // colour out.
  EXPECT_EQ(sixty.SaturationAmount, 20);  // a factor of 1.2
  EXPECT_EQ(sixty.SharpenAmount, 40);
  EXPECT_EQ(Count(photo, {50, 0, 25, 0, 70}).SaturationAmount, -100);
}

TEST(BristleStrokes, ABackgroundReplacesTheUnderpaintingAndChecksFromTheStart) {
  const PixelBuffer photo = test::Scene(60, 40);
  auto background = std::make_shared<PixelBuffer>(60, 40);
  std::fill(background->Pixels.begin(), background->Pixels.end(), 0xFF808080u);
  const BristleStrokes::Counts with = Count(photo, kQuick, background);
  // Width 0 says that no underpainting was made, since the background takes its place.
  EXPECT_EQ(with.UnderpaintWidth, 0);
  EXPECT_EQ(with.SharpenAmount, 10);
  EXPECT_GT(with.CheckedEarly, 0);
  const BristleStrokes::Counts without = Count(photo, kQuick);
  // Half of 60 x 40 on each side.
  EXPECT_EQ(without.UnderpaintWidth, 30);
  EXPECT_EQ(without.UnderpaintHeight, 20);
  EXPECT_EQ(without.CheckedEarly, 0);
  EXPECT_GT(without.Undone + without.Kept, 0);
  EXPECT_TRUE(without.FastBlend);
}

TEST(BristleStrokes, OnABackgroundCloseStrokesAreKeptThoughTheyDoNotImprove) {
  // On a background equal to the photo no stroke can improve the picture;
  // those whose mean error stays at 18 or below stay all the same.
  const PixelBuffer photo = test::Scene(60, 40);
  // The fourth setting of 50 also turns the saturation pass off. The background is a clone with
  // its own pixels.
  const BristleStrokes::Counts c = Count(photo, {50, 0, 25, 50, 0}, std::make_shared<PixelBuffer>(photo.Clone()));
  EXPECT_GT(c.Kept, 0);
  EXPECT_GT(c.Undone, 0);
}

TEST(BristleStrokes, OneStrokeAPassWhenThePictureIsSmall) {
  // The count is cut down to 0 here, yet each pass still paints one stroke, so the 501 passes give
  // 501 strokes.
  EXPECT_EQ(BristleStrokes::StrokesPerPass(30, 100, 100), 0);
  const BristleStrokes::Counts c = Count(test::Scene(100, 100), kDefaults);
  ASSERT_EQ(c.StrokesInPass.size(), 501u);
  EXPECT_TRUE(std::all_of(c.StrokesInPass.begin(), c.StrokesInPass.end(), [](int64_t n) { return n == 1; }));
  EXPECT_EQ(c.Strokes, 501);
  // Larger pictures: N per pass, twelve times that from pass 400.
  const BristleStrokes::Counts big = Count(test::Scene(240, 220), {50, 30, 25, 60, 70});
  // 3 x 240 x 220 / 48400 = 3.27, cut to 3. Each pass paints one more than the count, so 4, and
  // from pass 400 on 12 x 3 + 1 = 37.
  EXPECT_EQ(BristleStrokes::StrokesPerPass(30, 240, 220), 3);
  EXPECT_EQ(big.StrokesInPass[0], 4);
  EXPECT_EQ(big.StrokesInPass[399], 4);
  EXPECT_EQ(big.StrokesInPass[400], 37);
}

TEST(BristleStrokes, StrokeCountOfAVeryLargePicture) {
  // 9 x 20000 x 20000 does not fit in 32 bits.
  EXPECT_EQ(BristleStrokes::StrokesPerPass(100, 20000, 20000), 74380);
  // The three results stand in the ratio 9 to 3 to 1 and are cut off only at the end: 400,000,000
  // / 48400 = 8264.46, and three times that is 24793.4. Cutting before multiplying would give
  // 24792.
  EXPECT_EQ(BristleStrokes::StrokesPerPass(30, 20000, 20000), 24793);
  EXPECT_EQ(BristleStrokes::StrokesPerPass(0, 20000, 20000), 8264);
}

TEST(BristleStrokes, SmallPicturesAreUnderpaintedAtFullSize) {
  for (auto [w, h] : {std::pair{19, 60}, std::pair{60, 19}, std::pair{10, 10}}) {
    const BristleStrokes::Counts c = Count(test::Scene(w, h), kQuick);
    // One side below 20 is enough to keep the full size; from 20 on both sides are halved, as the
    // 20 x 60 case shows.
    EXPECT_EQ(c.UnderpaintWidth, w);
    EXPECT_EQ(c.UnderpaintHeight, h);
  }
  const BristleStrokes::Counts c = Count(test::Scene(20, 60), kQuick);
  EXPECT_EQ(c.UnderpaintWidth, 10);
  EXPECT_EQ(c.UnderpaintHeight, 30);
}

TEST(BristleStrokes, TransparentAreasGetNoPaint) {
  PixelBuffer photo = test::Scene(80, 60);
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 30; ++x) photo.Pixels[static_cast<size_t>(y) * 80 + x] = 0;
    // Clears only the top bit of alpha, so 255 becomes 127 while the colour bytes stay as they
    // were.
    photo.Pixels[static_cast<size_t>(y) * 80 + 50] &= 0x7FFFFFFFu;  // a translucent column
  }
  PixelBuffer result;
  const BristleStrokes::Counts c = Count(photo, kQuick, {}, &result);
  // Transparency anywhere rules out the fast blend that the opaque pictures get.
  EXPECT_FALSE(c.FastBlend);
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * 80 + x], 0u);
    // Column 60 was left opaque and must not pick up any transparency from its surroundings.
    EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * 80 + 60] >> 24, 255u);
    const uint32_t p = result.Pixels[static_cast<size_t>(y) * 80 + 50];
    // The source's alpha with the colour premultiplied by it.
    EXPECT_EQ(p >> 24, photo.Pixels[static_cast<size_t>(y) * 80 + 50] >> 24);
    EXPECT_LE((p >> 16) & 255u, p >> 24);
    EXPECT_LE((p >> 8) & 255u, p >> 24);
    EXPECT_LE(p & 255u, p >> 24);
  }
  test::ExpectSameWithOneAndEightWorkers(305, photo, kQuick, 9);
}

TEST(BristleStrokes, GradientFieldIsZeroOnTheBorderAndRandomWhereFlat) {
  PixelBuffer photo(20, 12);
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 20; ++x) photo.Pixels[static_cast<size_t>(y) * 20 + x] = x < 10 ? 0xFF000000u : 0xFF00FF00u;
  }
  DelphiRandom random(1);
  EffectContext context;
  const BristleStrokes::Field f = BristleStrokes::RandomAngles(photo, random, context);
  for (int32_t x = 0; x < 20; ++x) {
    EXPECT_EQ(f.Magnitude[static_cast<size_t>(x)], 0);
    EXPECT_EQ(f.Angle[static_cast<size_t>(x)], 0.0f);
  }
  // The green step: H = 3 + 10 + 3 times -255 = -4080 across it, V = 0.
  EXPECT_EQ(f.Magnitude[5 * 20 + 9], 4080 / 32);
  EXPECT_EQ(f.Magnitude[5 * 20 + 10], 4080 / 32);
  // With H negative and V zero the gradient's angle is pi, and a quarter turn is added so that
  // strokes run along the edge.
  EXPECT_FLOAT_EQ(f.Angle[5 * 20 + 9], static_cast<float>(3.1415927f + 1.5707));
  // Flat pixels: one draw each, in row order, from what is left.
  EXPECT_EQ(f.Magnitude[5 * 20 + 3], 0);
  EXPECT_GE(f.Angle[5 * 20 + 3], 0.0f);
  EXPECT_LT(f.Angle[5 * 20 + 3], 6.28f);
  DelphiRandom replay(1);
  // Row 1, column 1 is the first pixel inside the border. That it matches the first draw of a
  // fresh generator with the same seed shows that the border uses up no draws.
  EXPECT_FLOAT_EQ(f.Angle[1 * 20 + 1], static_cast<float>(replay.NextDouble() * 6.28));
}

}  // namespace
}  // namespace gr
