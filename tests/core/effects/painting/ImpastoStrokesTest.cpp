#include "core/effects/painting/ImpastoStrokes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{10, 50, 50, 50, 100};
// Small strokes, few trials: quick runs.
const std::vector<int32_t> kQuick{3, 7, 20, 0, 100};

// A run with the given worker setting and band count (Threads).
PixelBuffer RunBands(const PixelBuffer& source, const std::vector<int32_t>& p, int cores, int32_t threads,
                std::optional<int32_t> seed, std::shared_ptr<const PixelBuffer> background = nullptr) {
  test::ScopedCores scoped(cores);
  EffectContext context;
  context.Threads = threads;
  context.FixedSeed = seed;
  context.Background = std::move(background);
  return EffectRunner::Run(304, source, p, &context);
}

bool Opaque(const PixelBuffer& picture) {
  for (uint32_t p : picture.Pixels)
    if ((p >> 24) != 255) return false;
  return true;
}

TEST(ImpastoStrokes, OneBandIsTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(150, 110);
  const PixelBuffer copy = photo.Clone();
  for (int32_t threads : {1, 2}) {
    const PixelBuffer one = RunBands(photo, kQuick, 1, threads, 21);
    EXPECT_EQ(EffectContext::LastSeed.load(), 21);
    EXPECT_EQ(RunBands(photo, kQuick, 8, threads, 21), one) << threads;
    EXPECT_NE(RunBands(photo, kQuick, 8, threads, 22), one) << threads;
    EXPECT_TRUE(test::HasColour(one));
    EXPECT_TRUE(Opaque(one));
  }
  EXPECT_EQ(photo, copy);
  const std::vector<int32_t> careful{3, 7, 50, 100, 100};
  EXPECT_EQ(RunBands(photo, careful, 1, 1, 4), RunBands(photo, careful, 8, 1, 4));
}

TEST(ImpastoStrokes, ManyBandsKeepSizeAndAlpha) {
  // Eight bands on a short picture: most strokes reach over band borders.
  const PixelBuffer photo = test::Scene(180, 96);
  for (int round = 0; round < 4; ++round) {
    const PixelBuffer result = RunBands(photo, {3, 7, 60, 10, 70}, 8, 8, round);
    ASSERT_EQ(result.Width, 180);
    ASSERT_EQ(result.Height, 96);
    EXPECT_TRUE(Opaque(result)) << round;
    EXPECT_TRUE(test::HasColour(result)) << round;
  }
  // A translucent source starts from a transparent canvas; every pixel stays premultiplied.
  PixelBuffer translucent = photo.Clone();
  for (uint32_t& p : translucent.Pixels) {
    const uint32_t a = 200;
    auto scale = [&](int shift) { return ((p >> shift) & 255u) * a / 255u << shift; };
    p = a << 24 | scale(16) | scale(8) | scale(0);
  }
  const PixelBuffer result = RunBands(translucent, kQuick, 8, 8, 3);
  for (uint32_t p : result.Pixels) {
    const uint32_t a = p >> 24;
    ASSERT_LE((p >> 16) & 255u, a);
    ASSERT_LE((p >> 8) & 255u, a);
    ASSERT_LE(p & 255u, a);
  }
}

TEST(ImpastoStrokes, ManyBandsGiveTheSameBytesOnEveryRunAndWithAnyWorkers) {
  // Six bands on short pictures: strokes reach over band borders all the
  // time, yet the picture depends on the band count and the seed alone.
  struct Case {
    PixelBuffer photo;
    std::vector<int32_t> parameters;
  };
  const Case cases[] = {{test::Scene(180, 96), {3, 7, 60, 10, 70}}, {test::Scene(150, 130), kDefaults}};
  for (const Case& c : cases) {
    const PixelBuffer first = RunBands(c.photo, c.parameters, 8, 7, 11);
    for (int round = 0; round < 3; ++round) ASSERT_EQ(RunBands(c.photo, c.parameters, 8, 7, 11), first) << round;
    EXPECT_EQ(RunBands(c.photo, c.parameters, 1, 7, 11), first);
    EXPECT_EQ(RunBands(c.photo, c.parameters, 3, 7, 11), first);
    EXPECT_NE(RunBands(c.photo, c.parameters, 8, 2, 11), first);
  }
}

TEST(ImpastoStrokes, SmallPicturesGiveTheBlankCanvas) {
  for (auto [w, h] : {std::pair{49, 200}, {200, 49}, {49, 1000}}) {
    const PixelBuffer result = RunBands(test::Scene(w, h), kDefaults, 2, 2, 1);
    ASSERT_EQ(result.Width, w);
    for (uint32_t p : result.Pixels) ASSERT_EQ(p, 0xFFFFFFFFu);
  }
  auto background = std::make_shared<PixelBuffer>(test::Scene(49, 200));
  EXPECT_EQ(RunBands(test::Scene(49, 200), kDefaults, 2, 2, 1, background), *background);
  // A fully transparent source: nothing is drawn on its transparent canvas.
  const PixelBuffer clear(120, 90);
  EXPECT_EQ(RunBands(clear, kQuick, 2, 3, 1), clear);
}

TEST(ImpastoStrokes, Settings) {
  const ImpastoStrokes::Settings zero = ImpastoStrokes::SettingsFor(300, 200, 0, 0, 50, 50, 100);
  EXPECT_EQ(zero.MinSize, 3);
  EXPECT_EQ(zero.MaxSize, 3);
  const ImpastoStrokes::Settings defaults = ImpastoStrokes::SettingsFor(4242, 2830, 10, 50, 50, 50, 100);
  EXPECT_EQ(defaults.MinSize, 51);
  EXPECT_EQ(defaults.MaxSize, 256);
  EXPECT_EQ(defaults.Scale, 2);
  EXPECT_EQ(defaults.WorkWidth, 2121);
  EXPECT_EQ(defaults.WorkHeight, 1415);
  EXPECT_EQ(defaults.Levels, 16);
  struct Case {
    int32_t quality, scale, levels;
  };
  for (const Case& c : {Case{97, 2, 18}, Case{98, 1, 18}, Case{0, 2, 8}, Case{100, 1, 18}, Case{25, 2, 12}}) {
    const ImpastoStrokes::Settings s = ImpastoStrokes::SettingsFor(3000, 2000, 10, 50, 50, c.quality, 100);
    EXPECT_EQ(s.Scale, c.scale) << c.quality;
    EXPECT_EQ(s.Levels, c.levels) << c.quality;
  }
  // 1,920,000 pixels are still painted at full size.
  EXPECT_EQ(ImpastoStrokes::SettingsFor(1600, 1200, 10, 50, 50, 50, 100).Scale, 1);
  // The sizes have their own bounds; the other parameters are clamped to 0..100.
  const ImpastoStrokes::Settings above = ImpastoStrokes::SettingsFor(300, 200, 1000000, 1000000, 1000000, 1000000, 1000000);
  EXPECT_EQ(above.MinSize, 1024);
  EXPECT_EQ(above.MaxSize, 2048);
  ImpastoStrokes::Settings high = ImpastoStrokes::SettingsFor(300, 200, 100, 100, 100, 100, 100);
  EXPECT_EQ(high.MinSize, 512);
  EXPECT_EQ(high.MaxSize, 512);
  high.MinSize = 1024, high.MaxSize = 2048;
  EXPECT_EQ(above, high);
  EXPECT_EQ(ImpastoStrokes::SettingsFor(300, 200, -1000000, -1000000, -1000000, -1000000, -1000000),
            ImpastoStrokes::SettingsFor(300, 200, 0, 0, 0, 0, 0));
  EXPECT_FLOAT_EQ(ImpastoStrokes::SettingsFor(300, 200, 0, 0, 0, 0, 0).Opacity, 0.05f);
}

TEST(ImpastoStrokes, BlocksOfLargeError) {
  // A 70 x 40 picture, canvas equal except a bright patch in the block at
  // (32, 0); every fourth pixel is sampled, alpha ignored.
  PixelBuffer source(70, 40), canvas(70, 40);
  for (uint32_t& p : source.Pixels) p = 0xFF404040u;
  for (size_t k = 0; k < canvas.Pixels.size(); ++k) canvas.Pixels[k] = source.Pixels[k] & 0x00FFFFFFu;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 32; x < 64; ++x) canvas.Pixels[static_cast<size_t>(y) * 70 + x] = 0xFFFFFFFFu;
  std::vector<ImpastoStrokes::Block> blocks = ImpastoStrokes::Blocks(source, canvas, 0, 40, 10, 30);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (ImpastoStrokes::Block{32, 0, 64, 32}));
  // The last row and column of blocks are cut at the band and the picture.
  for (uint32_t& p : canvas.Pixels) p = 0xFF000000u;
  blocks = ImpastoStrokes::Blocks(source, canvas, 2, 40, 10, 30);
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0], (ImpastoStrokes::Block{0, 2, 32, 34}));
  EXPECT_EQ(blocks[2], (ImpastoStrokes::Block{64, 2, 70, 34}));
  EXPECT_EQ(blocks[5], (ImpastoStrokes::Block{64, 34, 70, 40}));
  // Rows 37..39 hold no multiple of four: no samples, no blocks.
  EXPECT_TRUE(ImpastoStrokes::Blocks(source, canvas, 37, 40, 10, 30).empty());
}

TEST(ImpastoStrokes, ExtremeParametersAndBackground) {
  const PixelBuffer photo = test::Scene(80, 60);
  const std::vector<int32_t> low(5, 0), below(5, -1000000);
  EXPECT_EQ(RunBands(photo, below, 2, 1, 5), RunBands(photo, low, 2, 1, 5));
  // The largest strokes on a picture much smaller than they are.
  const PixelBuffer big = RunBands(test::Scene(60, 50), {100, 100, 0, 0, 100}, 8, 3, 5);
  EXPECT_TRUE(Opaque(big));
  EXPECT_EQ(RunBands(photo, low, 8, 1, 5), RunBands(photo, low, 1, 1, 5));
  auto background = std::make_shared<PixelBuffer>(test::Scene(80, 60));
  for (uint32_t& p : background->Pixels) p = 0xFF000000u | (~p & 0x00FFFFFFu);
  const PixelBuffer painted = RunBands(photo, kQuick, 1, 1, 2, background);
  EXPECT_EQ(RunBands(photo, kQuick, 8, 1, 2, background), painted);
  EXPECT_NE(painted, *background);
}

TEST(ImpastoStrokes, PinnedPictures) {
  // Speed work keeps every byte: digests recorded before it, one band
  // (Threads 1 or 2) with one and eight workers, and seven bands on one
  // worker (the bands then take their turns in order).
  const PixelBuffer wide = test::Scene(160, 120), tall = test::Scene(97, 211);
  for (int cores : {1, 8}) {
    for (int32_t threads : {1, 2}) {
      EXPECT_EQ(test::Digest(RunBands(wide, kDefaults, cores, threads, 1234)), 0x6e7cf1a4ce5fe0b8ull) << cores;
      EXPECT_EQ(test::Digest(RunBands(tall, {20, 80, 70, 30, 60}, cores, threads, 1234)), 0x58fcc5b3fd8be4aaull)
          << cores;
    }
  }
  EXPECT_EQ(test::Digest(RunBands(wide, kDefaults, 1, 8, 1234)), 0xb0c498bc0d0131a4ull);
}

TEST(ImpastoStrokes, PinnedHalfScalePicture) {
  // Over 1.92 megapixels the strokes are chosen on a half-size picture and
  // stamped again at full size: the one size where the two differ. Quick
  // settings; one band with one and eight workers, recorded before speed
  // work on the full-size strokes.
  const PixelBuffer photo = test::Scene(1604, 1200);
  const std::vector<int32_t> quick{3, 9, 10, 0, 80};
  for (int cores : {1, 8}) {
    EXPECT_EQ(test::Digest(RunBands(photo, quick, cores, 1, 77)), 0xa5768c1cdf9c755dull) << cores;
  }
}

TEST(ImpastoStrokes, HalfScaleBandsFinishOrStopWhenCancelled) {
  // Many bands whose full-size strokes are laid by whichever thread is
  // free: the picture keeps its size and alpha, and a run cancelled while
  // they wait stops.
  const PixelBuffer photo = test::Scene(1604, 1200);
  const std::vector<int32_t> quick{3, 9, 10, 0, 80};
  const PixelBuffer result = RunBands(photo, quick, 8, 8, 5);
  ASSERT_EQ(result.Width, photo.Width);
  ASSERT_EQ(result.Height, photo.Height);
  EXPECT_TRUE(Opaque(result));
  EXPECT_TRUE(test::HasColour(result));
  // Whichever thread lays them, they land in the same order on every run.
  EXPECT_EQ(RunBands(photo, quick, 8, 8, 5), result);
  for (int cancelAt : {10, 50}) {
    test::ScopedCores scoped(8);
    EffectContext context;
    context.Threads = 8;
    CancelSource cancel;
    context.Cancel = cancel.Token();
    context.Progress = [&](int32_t percent) {
      if (percent >= cancelAt) cancel.Cancel();
    };
    EXPECT_THROW(EffectRunner::Run(304, photo, quick, &context), OperationCanceled) << cancelAt;
  }
}

TEST(ImpastoStrokes, CancelledRunFails) { test::ExpectCancelledRunFails(304, test::Scene(120, 120), kQuick); }

}  // namespace
}  // namespace gr
