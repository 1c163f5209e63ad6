/*
 * Checks the context that travels with an effect run: how it picks seeds, prepares a background,
 * tells a whole-picture run from a preview or patch, exposes a live view, and hands over a vector
 * result. Most behaviour follows from which fields the caller set beforehand, so the tests fill in
 * a fresh context and then ask it questions. The last recorded seed is the exception: it is static
 * and shared between contexts, so each check reads it right after the call that sets it.
 */
#include "core/effects/EffectContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/effects/Parallelism.h"
#include "core/image/BgrImage.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

TEST(EffectContext, NewContextDefaults) {
  EffectContext context;
  EXPECT_EQ(context.Threads, Parallelism::ProcessorCount());
  EXPECT_EQ(context.ContourWidth, 1.0f);
  EXPECT_EQ(context.Angularity, 0);
  EXPECT_FALSE(context.FixedSeed.has_value());
  EXPECT_FALSE(context.Cancel.IsCancellationRequested());
  EXPECT_TRUE(context.WorksOnWholePicture());
  EXPECT_EQ(context.FullSize(), std::make_pair(0, 0));
}

// A fixed seed wins over the seed passed in, for RecordSeed and NewRandom alike, and LastSeed
// receives the seed really used rather than the one requested.
TEST(EffectContext, RecordSeedPrefersTheFixedSeed) {
  EffectContext context;
  EXPECT_EQ(context.RecordSeed(1969), 1969);
  EXPECT_EQ(EffectContext::LastSeed.load(), 1969);
  context.FixedSeed = 7;
  EXPECT_EQ(context.RecordSeed(1969), 7);
  EXPECT_EQ(EffectContext::LastSeed.load(), 7);
  EXPECT_EQ(context.NewRandom(5).Seed, 7);
}

TEST(EffectContext, NewRandomWithoutSeedUsesTheTickCount) {
  auto ticks = [] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Cutting the milliseconds to 32 bits makes the count wrap after 2^32 ms, about 49.7 days.
    // Widening to int64_t afterwards keeps the value non-negative for the comparisons below.
    return static_cast<int64_t>(static_cast<uint32_t>(ms));
  };
  EffectContext context;
  int64_t before = ticks();
  DelphiRandom random = context.NewRandom();
  int64_t after = ticks();
  // Going through uint32_t first keeps a seed with its top bit set from comparing as a negative
  // number.
  int64_t seed = static_cast<uint32_t>(random.Seed);
  EXPECT_EQ(random.Seed, EffectContext::LastSeed.load());
  if (after >= before) {  // the 32-bit tick count did not wrap meanwhile
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, after);
  }
  EXPECT_EQ(context.NewRandom(1234).Seed, 1234);
}

// The background is cropped or padded, never scaled: of a 100 by 50 picture on an 80 by 80 canvas,
// the first 80 columns are kept and rows 50 to 79 stay fully transparent, value 0.
TEST(EffectContext, BackgroundAtCopiesTopLeftRows) {
  EffectContext context;
  EXPECT_EQ(context.BackgroundAt(10, 10), std::nullopt);
  context.Background = std::make_shared<const PixelBuffer>(Filled(100, 50, 0xFF112233u));
  std::optional<PixelBuffer> canvas = context.BackgroundAt(80, 80);
  ASSERT_TRUE(canvas.has_value());
  ASSERT_EQ(canvas->Width, 80);
  ASSERT_EQ(canvas->Height, 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(canvas->Pixels[y * 80 + x], y < 50 ? 0xFF112233u : 0u) << x << "," << y;
    }
  }
}

// The colours are premultiplied: the half-transparent red 0x40 over white gives 64 + 255 * (255 -
// 128) / 255 = 191, or 0xBF. Pixels beyond the 2 by 1 background keep the plain colour.
TEST(EffectContext, BackgroundOnColourDrawsOverTheColour) {
  EffectContext context;
  EXPECT_EQ(context.BackgroundOnColour(4, 4, 0xFFFFFFFFu), std::nullopt);
  PixelBuffer background(2, 1);
  background.Pixels = {0x80402010u, 0xFF010203u};
  context.Background = std::make_shared<const PixelBuffer>(background);
  std::optional<PixelBuffer> canvas = context.BackgroundOnColour(3, 2, 0xFFFFFFFFu);
  ASSERT_TRUE(canvas.has_value());
  EXPECT_EQ(canvas->Pixels, (std::vector<uint32_t>{0xFFBF9F8Fu, 0xFF010203u, 0xFFFFFFFFu,  //
                                                   0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
}

// A whole-picture run wants a vector without being asked, while a preview wants one only when
// VectorOutput is set.
TEST(EffectContext, WholePictureAndVectorWishes) {
  EffectContext apply;
  EXPECT_TRUE(apply.WantsVector());

  EffectContext preview;
  preview.FullSource = std::make_shared<const PixelBuffer>(Filled(300, 200, 0xFF000000u));
  preview.FullWidth = 300;
  preview.FullHeight = 200;
  preview.CropX = 40;
  preview.CropY = 30;
  EXPECT_FALSE(preview.WantsVector());
  EXPECT_EQ(preview.FullSize(), std::make_pair(300, 200));
  EXPECT_EQ(preview.CropOffset(), std::make_pair(40, 30));
  preview.VectorOutput = true;
  EXPECT_TRUE(preview.WantsVector());

  // A patch takes precedence over the preview fields: its size comes from PatchSource although
  // FullWidth says 999, and its offset from PatchX and PatchY although CropX and CropY are set.
  EffectContext patch;
  patch.PatchSource = std::make_shared<const PixelBuffer>(Filled(64, 32, 0xFF000000u));
  patch.PatchX = 5;
  patch.PatchY = 6;
  patch.CropX = 1;
  patch.CropY = 2;
  patch.FullWidth = 999;
  EXPECT_FALSE(patch.WorksOnWholePicture());
  EXPECT_EQ(patch.FullSize(), std::make_pair(64, 32));
  EXPECT_EQ(patch.CropOffset(), std::make_pair(5, 6));
}

// The context holds on to the shared working picture and copies it only when polled, so a pixel
// written after SetLiveView still shows up in the first view.
TEST(EffectContext, LiveViewIsTakenWhenPolled) {
  EffectContext context;
  auto working = std::make_shared<PixelBuffer>(Filled(2, 2, 0xFF000000u));
  context.SetLiveView(working);
  working->Pixels[3] = 0xFFFFFFFFu;
  PixelBuffer first = context.LiveView();
  EXPECT_EQ(first.Pixels[3], 0xFFFFFFFFu);
  working->Pixels[0] = 0xFF00FF00u;
  EXPECT_EQ(first.Pixels[0], 0xFF000000u);  // a snapshot, not the working array
  EXPECT_EQ(context.LiveView().Pixels[0], 0xFF00FF00u);
}

// Grey bytes are repeated in the three colour channels with full alpha. The length must match the
// size: 3 bytes for 2 by 2 pixels are refused. In the BGR picture blue comes first, so bytes 1, 2,
// 3 become 0xFF030201.
TEST(EffectContext, LiveViewOfGreyBytesAndBgr) {
  EffectContext context;
  auto grey = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{0, 128, 255});
  context.SetLiveViewPixels(grey, 3, 1);
  EXPECT_EQ(context.LiveView().Pixels, (std::vector<uint32_t>{0xFF000000u, 0xFF808080u, 0xFFFFFFFFu}));
  EXPECT_THROW(context.SetLiveViewPixels(grey, 2, 2), ArgumentError);

  auto picture = std::make_shared<BgrImage>(2, 1);
  picture->Data = {1, 2, 3, 4, 5, 6};
  context.SetLiveViewBgr(picture);
  EXPECT_EQ(context.LiveView().Pixels, (std::vector<uint32_t>{0xFF030201u, 0xFF060504u}));
}

// Values are clamped to 0 to 1 before scaling, so 1.7 gives 255 and -0.2 gives 0, and NaN also
// ends up as 0. For 0.5 the sum is 0.5 * 255 + 0.5 = 128, or 0x80.
TEST(EffectContext, LiveViewOfFloatPlanesClampsAndRounds) {
  EffectContext context;
  float nan = std::numeric_limits<float>::quiet_NaN();
  auto red = std::make_shared<std::vector<float>>(std::vector<float>{1.7f, -0.2f, 0.5f, nan});
  auto green = std::make_shared<std::vector<float>>(std::vector<float>{0.0f, 1.0f, 0.25f, 0.1f});
  auto blue = std::make_shared<std::vector<float>>(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f});
  context.SetLiveViewPlanes({red, green, blue}, 2, 2);
  // 0.25 * 255 + 0.5 = 64.25 truncates to 64.
  EXPECT_EQ(context.LiveView().Pixels,
            (std::vector<uint32_t>{0xFFFF0080u, 0xFF00FF80u, 0xFF804080u, 0xFF001A80u}));
}

// A type of its own lets the test tell the maker's failure from a cancellation or any other
// exception.
struct MakerFailed : std::runtime_error {
  MakerFailed() : std::runtime_error("maker failed") {}
};

// With VectorOutput set, the maker runs inside SetVectorResult and its exception reaches the
// caller. The raster is still stored in the context by then, and nothing is left to be made later.
TEST(EffectContext, VectorResultWithVectorOutputMakesTheVectorNow) {
  CancelSource cancel;
  EffectContext context;
  context.Cancel = cancel.Token();
  context.VectorOutput = true;
  bool sawRunToken = false;
  auto maker = [&](const CancelToken& token) -> std::shared_ptr<VectorPicture> {
    // Cancelling from within the maker and then asking the token shows that it is the run's own
    // token, since an unrelated one would still read false.
    cancel.Cancel();
    sawRunToken = token.IsCancellationRequested();
    throw MakerFailed();
  };
  EXPECT_THROW(context.SetVectorResult(Filled(3, 3, 0xFF0000FFu), maker), MakerFailed);
  EXPECT_TRUE(sawRunToken);
  ASSERT_NE(context.Raster, nullptr);
  EXPECT_EQ(context.Raster->Pixels[0], 0xFF0000FFu);
  EXPECT_FALSE(context.VectorLater);
}

// Without VectorOutput a whole-picture run gets its raster back at once and the maker is kept in
// VectorLater until someone calls it. The run is cancelled from the start, which must not affect
// the later call.
TEST(EffectContext, VectorResultOfAWholePictureRunIsMadeLater) {
  CancelSource cancel;
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  int made = 0;
  // Starts as true so that the final check passes only if the maker ran and saw a token that was
  // not cancelled.
  bool tokenCancelled = true;
  auto maker = [&](const CancelToken& token) -> std::shared_ptr<VectorPicture> {
    ++made;
    tokenCancelled = token.IsCancellationRequested();
    return nullptr;
  };
  PixelBuffer result = context.SetVectorResult(Filled(2, 1, 0xFF123456u), maker);
  EXPECT_EQ(result, Filled(2, 1, 0xFF123456u));
  EXPECT_EQ(made, 0);
  EXPECT_EQ(context.Raster, nullptr);
  ASSERT_TRUE(context.VectorLater);
  context.VectorLater();
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(tokenCancelled);  // made on demand with a token that never cancels
}

// A FullWidth other than 0 is enough to make this a preview; as no vector is wanted, the raster
// passes through and the maker is neither run nor kept.
TEST(EffectContext, VectorResultOfAPreviewStoresNothing) {
  EffectContext context;
  context.FullWidth = 640;
  int made = 0;
  auto maker = [&](const CancelToken&) -> std::shared_ptr<VectorPicture> {
    ++made;
    return nullptr;
  };
  EXPECT_EQ(context.SetVectorResult(Filled(1, 1, 0xFF000000u), maker).Pixels[0], 0xFF000000u);
  EXPECT_FALSE(context.VectorLater);
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace gr
