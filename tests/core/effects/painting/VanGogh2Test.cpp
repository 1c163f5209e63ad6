/*
 * Runs effect 615 from end to end on small generated scenes and checks separately how SettingsFor
 * turns its parameters into collage settings. The picture tests go through the effect runner with
 * the quick parameters, and comparisons between runs depend on a fixed seed, since an unseeded run
 * draws a new one. What is compared is whole pictures, a pinned digest, or the alpha and
 * premultiplied form of single pixels.
 */
#include "core/effects/painting/VanGogh2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/files/PixelPacking.h"
#include "core/image/StableMath.h"
#include "OldPictures.h"

namespace gr {
namespace {

using namespace VanGogh2;

// Few tries and the fewest pieces: quick on test pictures.
const std::vector<int32_t> kQuick{0, 0, 50, 50, 0};

// --- Effect entry --------------------------------------------------------

TEST(VanGogh2, RegisteredReproducibleAndTheSameOnAnyWorkerCount) {
  const PixelBuffer photo = test::Scene(96, 72);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(615, photo, kQuick, 7);
  // The last argument is the seed: a third worker count with seed 7 has to repeat the picture, and
  // seed 8 has to change it.
  EXPECT_EQ(test::RunWithCores(615, photo, kQuick, 3, 7), first);
  EXPECT_NE(test::RunWithCores(615, photo, kQuick, 3, 8), first);
  EXPECT_TRUE(test::HasColour(first));
  EXPECT_TRUE(PixelPacking::AllOpaque(first));
  // Without a fixed seed every run proposes a fresh one.
  EXPECT_NE(test::RunWithCores(615, photo, kQuick, 8), test::RunWithCores(615, photo, kQuick, 8));
}

TEST(VanGogh2, PinnedResult) {
  // Changes only with a reason: a constant, an order or the pack changed.
  const PixelBuffer result = test::RunWithCores(615, test::Scene(64, 48), kQuick, 8, 7);
  // On a mismatch the message prints the digest that was found, in the decimal form used here.
  EXPECT_EQ(test::Digest(result), 5999343300836899705ull) << test::Digest(result);
}

TEST(VanGogh2, ParametersBecomeSettings) {
  const EffectContext whole;
  const Derived d = SettingsFor(0, 50, 50, 50, 50, 400, 300, whole);
  EXPECT_EQ(d.Opacity, 0.0f);
  EXPECT_EQ(d.Collage.Tries, 10);
  EXPECT_EQ(d.Collage.AccuracyLevel, 6);
  EXPECT_EQ(d.Collage.AccuracyFactor, 1.0f);
  EXPECT_EQ(d.Collage.SizeScale, 1.0f);
  EXPECT_EQ(d.Collage.Count, 1500);
  EXPECT_EQ(d.Collage.FullSide, 0);
  // Out of range: opacity 0, the others 50.
  EXPECT_EQ(SettingsFor(-1, 101, -5, 300, -1, 400, 300, whole).Collage, d.Collage);
  EXPECT_EQ(SettingsFor(101, 50, 50, 50, 50, 400, 300, whole).Opacity, 0.0f);
  EXPECT_EQ(SettingsFor(100, 50, 50, 50, 50, 400, 300, whole).Opacity, 1.0f);
  const Derived top = SettingsFor(0, 100, 100, 100, 100, 400, 300, whole);
  EXPECT_EQ(top.Collage.Tries, 20);
  EXPECT_EQ(top.Collage.AccuracyLevel, 12);
  EXPECT_EQ(top.Collage.AccuracyFactor, 2.0f);
  EXPECT_EQ(top.Collage.SizeScale, 4.0f);
  EXPECT_EQ(top.Collage.Count, 2700);
  // The size scale spans a factor of four to each side of the middle: 0.25 at 0, 1 at 50 and 4 at
  // 100.
  EXPECT_EQ(SettingsFor(0, 0, 0, 0, 0, 400, 300, whole).Collage.SizeScale, 0.25f);
  // Low values still leave one try, never none.
  for (int32_t tries = 0; tries <= 9; ++tries) EXPECT_EQ(SettingsFor(0, tries, 50, 50, 50, 9, 9, whole).Collage.Tries, 1);

  // A preview crop: a share of the pieces, fewer tries, the whole picture's side.
  EffectContext preview;
  preview.FullWidth = 4000;
  preview.FullHeight = 3000;
  // The crop covers 480000 of 12000000 pixels, a share of 0.04. Tries at 100 give 20 for a whole
  // picture but 4 here.
  const Derived crop = SettingsFor(0, 100, 50, 50, 50, 800, 600, preview);
  EXPECT_EQ(crop.Collage.Tries, 4);
  EXPECT_EQ(crop.Collage.FullSide, 4000);
  EXPECT_EQ(crop.Collage.Count, 60);  // 1500 x 0.04
  // The share is 0.01, so 1500 pieces would shrink to 15; the lower bound lifts that to 20.
  EXPECT_EQ(SettingsFor(0, 50, 50, 50, 50, 400, 300, preview).Collage.Count, 20);  // at least 20
  EXPECT_EQ(SettingsFor(0, 20, 50, 50, 50, 800, 600, preview).Collage.Tries, 1);
}

TEST(VanGogh2, TransparencyOfTheSourceIsKept) {
  PixelBuffer photo = test::Scene(64, 48);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 16; ++x) photo.Pixels[static_cast<size_t>(y) * 64 + x] = 0;
    // One half-transparent column inside the opaque part. Its channels of 0x40 are below the alpha
    // of 0x80, so the input is itself valid premultiplied colour.
    photo.Pixels[static_cast<size_t>(y) * 64 + 20] = 0x80404040u;
  }
  const PixelBuffer result = test::RunWithCores(615, photo, kQuick, 8, 3);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t p = result.Pixels[static_cast<size_t>(y) * 64 + x];
      const uint32_t a = photo.Pixels[static_cast<size_t>(y) * 64 + x] >> 24;
      // The alpha has to match exactly, in the cleared columns, the half-transparent one and the
      // opaque rest.
      ASSERT_EQ(p >> 24, a);
      // Still a valid premultiplied pixel.
      for (int shift : {0, 8, 16}) ASSERT_LE((p >> shift) & 255u, a);
    }
  }
}

TEST(VanGogh2, TinyPicturesCancellationAndLiveView) {
  PixelBuffer dot(1, 1);
  // A single pixel is the smallest picture there is; the run has to keep its size and its opacity.
  dot.Pixels[0] = 0xFF884422u;
  const PixelBuffer one = test::RunWithCores(615, dot, kQuick, 8, 1);
  EXPECT_EQ(one.Width, 1);
  EXPECT_EQ(one.Height, 1);
  EXPECT_EQ(one.Pixels[0] >> 24, 255u);
  test::ExpectCancelledRunFails(615, test::Scene(32, 24), kQuick);
  EXPECT_GT(test::ExpectLiveViewDuringRun(615, test::Scene(48, 36), kQuick), 0);
}

TEST(VanGogh2, OverABackgroundTheSameOnAnyWorkerCount) {
  const PixelBuffer photo = test::Scene(80, 60);
  // Each call builds its own context, so nothing carries over between the two runs. The seed is
  // fixed because unseeded runs would differ for that reason alone. The 60 x 50 background does
  // not match the 80 x 60 photo, which brings the fitting of a background of another size into the
  // test.
  auto run = [&](int cores) {
    test::ScopedCores scoped(cores);
    EffectContext context;
    context.FixedSeed = 4;
    context.Background = std::make_shared<PixelBuffer>(test::Scene(60, 50));
    return EffectRunner::Run(615, photo, kQuick, &context);
  };
  const PixelBuffer one = run(1);
  EXPECT_EQ(run(8), one);
  EXPECT_TRUE(PixelPacking::AllOpaque(one));
}

}  // namespace
}  // namespace gr
