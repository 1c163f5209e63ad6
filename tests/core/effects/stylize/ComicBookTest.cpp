/*
 * Checks the comic book effect, first its small numeric helpers against worked values, then whole
 * paintings and crop previews. Most effect tests install QuickInk, which replaces the network with
 * a fast edge measure and counts its calls, so they can tell which ink was computed and which was
 * reused. Preview runs a crop with a context that points at the whole picture, and this starts
 * background work on that picture. Prepared state and call totals are therefore read after
 * WaitForBackgroundWork. The ink maker and the prepared pictures are shared static state, so
 * QuickInk removes itself when a test ends.
 */
#include "core/effects/stylize/ComicBook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ComicFixtures.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/stylize/ComicNet.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/WcPlanes.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

TEST(ComicBook, ParamOr50) {
  struct Case {
    int32_t value;
    int32_t expected;
  };
  const Case cases[] = {{-1, 50},
                        {0, 0},
                        {1, 1},
                        {50, 50},
                        {99, 99},
                        {100, 100},
                        {101, 50},
                        {std::numeric_limits<int32_t>::min(), 50},
                        {std::numeric_limits<int32_t>::max(), 50}};
  // A value outside 0 to 100 falls back to 50 and is not clamped: 101 gives 50, not 100.
  for (const Case& c : cases) EXPECT_EQ(ComicBook::ParamOr50(c.value), c.expected) << c.value;
}

TEST(ComicBook, ScaledSizeRoundsHalfToEvenSaturatesAndKeepsSixteen) {
  struct Case {
    int32_t size;
    double factor;
    int32_t expected;
  };
  // The product is rounded first and then held to at least 16, so 10 x 0.5 = 5 becomes 16.
  // Doubling 1 << 30 lands one past the int32 maximum and saturates; NaN and negative factors end
  // at 16 too.
  const Case cases[] = {{10, 0.5, 16},
                        {1000, 1.5, 1500},
                        {5, 0.5, 16},
                        {33, 0.5, 16},  // 16.5 rounds to 16
                        {35, 0.5, 18},  // 17.5 rounds to 18
                        {1 << 30, 2.0, std::numeric_limits<int32_t>::max()},
                        {100, std::nan(""), 16},
                        {100, -3.0, 16}};
  for (const Case& c : cases) EXPECT_EQ(ComicBook::ScaledSize(c.size, c.factor), c.expected) << c.size;
}

TEST(ComicBook, StretchFactorSmoothStepAndToByte) {
  // A stretch below 1.1 counts as none and gives exactly 1; from 1.1 on it is kept, up to the
  // limit in the second argument.
  EXPECT_EQ(ComicBook::StretchFactor(1.09, 3.0), 1.0);
  EXPECT_EQ(ComicBook::StretchFactor(-5.0, 3.0), 1.0);
  EXPECT_EQ(ComicBook::StretchFactor(1.1, 3.0), 1.1);
  EXPECT_EQ(ComicBook::StretchFactor(7.0, 3.0), 3.0);
  EXPECT_EQ(ComicBook::SmoothStep(0.5, 0.0, 1.0), 0.5);
  EXPECT_EQ(ComicBook::SmoothStep(-1.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(ComicBook::SmoothStep(3.0, 0.0, 1.0), 1.0);
  // t x t x (3 - 2t) at 0.25 is 0.0625 x 2.5 = 0.15625.
  EXPECT_DOUBLE_EQ(ComicBook::SmoothStep(0.25, 0.0, 1.0), 0.15625);
  EXPECT_EQ(ComicBook::ToByte(-1.0), 0);
  EXPECT_EQ(ComicBook::ToByte(2.0), 255);
  EXPECT_EQ(ComicBook::ToByte(0.5), 128);
  // Just under one level, about 0.97, must round up to 1; truncation would give 0.
  EXPECT_EQ(ComicBook::ToByte(1.0 / 255 - 0.0001), 1);
}

TEST(ComicBook, AnisotropyOfRoundAndLinearTensors) {
  // Arguments are Jxx, Jyy, Jxy and a small floor. Equal eigenvalues mean no preferred direction,
  // hence 0.
  EXPECT_EQ(ComicBook::Anisotropy(1, 1, 0, 1e-9), 0.0);
  EXPECT_EQ(ComicBook::Anisotropy(4, 0, 0, 1e-9), 1.0);
  // A flat area has an all-zero tensor; the answer must be 0 and not the NaN of 0 / 0.
  EXPECT_EQ(ComicBook::Anisotropy(0, 0, 0, 0.5), 0.0);
  // This tensor has eigenvalues 2 and 0, so it is as linear as the axis-aligned one above, only
  // turned by 45 degrees.
  EXPECT_DOUBLE_EQ(ComicBook::Anisotropy(1, 1, 1, 1e-9), 1.0);
}

TEST(ComicBook, ResizeIsBilinearWithMatchedCentres) {
  WcKit kit;
  const std::vector<float> plane{0.0f, 1.0f};
  EXPECT_EQ(ComicBook::Resize(plane, 2, 1, 2, 1, kit), plane);
  // Output centres at 0.25, 0.75, 1.25, 1.75 source pixels, less half a pixel.
  const std::vector<float> wide = ComicBook::Resize(plane, 2, 1, 4, 1, kit);
  // The sample positions are -0.25, 0.25, 0.75 and 1.25; the outer two fall beyond the end pixels
  // and take their values, 0 and 1.
  EXPECT_EQ(wide, (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
  const std::vector<float> tall = ComicBook::Resize({0.0f, 1.0f}, 1, 2, 1, 4, kit);
  EXPECT_EQ(tall, (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
}

TEST(ComicBook, ResizeClampedClampsEvenAtTheSameSize) {
  WcKit kit;
  const WcKit::Planes planes{{-0.5f, 0.5f, 1.5f, 1.0f}};
  // A shortcut for equal sizes must still clamp: -0.5 becomes 0 and 1.5 becomes 1.
  EXPECT_EQ(ComicBook::ResizeClamped(planes, 2, 2, 2, 2, kit)[0], (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  const WcKit::Planes larger = ComicBook::ResizeClamped(planes, 2, 2, 5, 3, kit);
  ASSERT_EQ(larger[0].size(), 15u);
  for (float v : larger[0]) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(ComicBook, StructureTensorOfAVerticalEdgeAndWorkerIndependence) {
  const int w = 40, h = 30;
  WcKit::Planes planes(3, std::vector<float>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (auto& p : planes) p[y * w + x] = x < w / 2 ? 0.0f : 1.0f;
    }
  }
  const auto t = ComicBook::StructureTensor(planes, w, h, 1.0, 2.0, WcKit());
  // Column 20 is the first light one, right at the edge, and row 15 is far from the top and bottom
  // borders.
  const size_t centre = static_cast<size_t>(h / 2) * w + w / 2;
  EXPECT_GT(t.Jxx[centre], 0.0f);
  // The picture does not change from row to row, so the vertical gradient vanishes and the tensor
  // has a single direction.
  EXPECT_NEAR(t.Jyy[centre], 0.0f, 1e-6);
  EXPECT_NEAR(ComicBook::Anisotropy(t.Jxx[centre], t.Jyy[centre], t.Jxy[centre], 1e-9), 1.0, 1e-5);

  const PixelBuffer noise = test::Noise(w, h, 5);
  WcKit::Planes varied(3, std::vector<float>(w * h));
  for (size_t i = 0; i < noise.Pixels.size(); ++i) {
    // Planes are filled from the lowest byte up. Their order does not matter here, because both
    // runs read the same planes.
    for (int c = 0; c < 3; ++c) varied[c][i] = ((noise.Pixels[i] >> (8 * c)) & 255u) / 255.0f;
  }
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    const auto r = ComicBook::StructureTensor(varied, w, h, 1.5, 3.5, WcKit());
    return std::vector<std::vector<float>>{r.Jxx, r.Jyy, r.Jxy};
  });
  EXPECT_EQ(one, eight);
}

TEST(ComicBook, SketchPreviewLightensAndInksTheEdges) {
  const int w = 40, h = 30;
  WcKit::Planes planes(3, std::vector<float>(w * h, 0.9f));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      for (auto& p : planes) p[y * w + x] = -0.5f;  // clamps to 0
    }
  }
  EffectContext context;
  const PixelBuffer preview = ComicBook::SketchPreview(planes, w, h, context);
  ASSERT_EQ(preview.Width, w);
  // Far from the edge: 0.7 on the dark side, 0.9 x 0.3 + 0.7 on the light one.
  EXPECT_EQ(test::At(preview, 2, h / 2), 0xFFB3B3B3u);
  // 0.9 x 0.3 + 0.7 = 0.97, and 0.97 x 255 = 247.35 gives 0xF7.
  EXPECT_EQ(test::At(preview, w - 3, h / 2), 0xFFF7F7F7u);
  // The first light column must be darker than even the dark side's flat 0xB3, which lightening
  // alone cannot produce.
  EXPECT_LT(test::At(preview, w / 2, h / 2) & 255u, 0xB3u);
  for (uint32_t p : preview.Pixels) EXPECT_EQ(p >> 24, 255u);
}

// ---- The effect ---------------------------------------------------------------

// A quick stand-in for the network: ink where the colours change, at the
// painting scale the network would use. Counts its calls for whole pictures
// and for crops; can fail or dawdle on whole pictures.
class QuickInk {
 public:
  QuickInk() {
    // The maker holds a pointer to this object and may be called from background threads, so the
    // object must outlive that work.
    ComicBook::SetInkMaker([this](const PixelBuffer& p, int32_t fw, int32_t fh) { return Make(p, fw, fh); });
  }
  ~QuickInk() {
    // Waiting comes first: a task still running would otherwise call Make on a destroyed object.
    // Only then is the maker removed.
    ComicBook::WaitForBackgroundWork();
    ComicBook::SetInkMaker({});
  }
  // Atomic because background work updates them while the test thread reads or sets them.
  std::atomic<int32_t> Whole{0}, Crops{0}, FailWhole{0};
  std::atomic<int32_t> WholeDelayMs{0};

 private:
  ComicBook::InkPlane Make(const PixelBuffer& p, int32_t fw, int32_t fh) {
    // A call counts as whole when the picture has the full size, so a crop must be smaller than
    // its picture to be counted as one.
    const bool whole = p.Width == fw && p.Height == fh;
    // Counted before the possible throw, so a failed call shows up in Whole as well.
    ++(whole ? Whole : Crops);
    if (whole && FailWhole.load() > 0) {
      // Each failure uses up one, so FailWhole = 1 makes the first whole call fail and lets the
      // next succeed.
      --FailWhole;
      throw std::runtime_error("the network failed");
    }
    if (whole) std::this_thread::sleep_for(std::chrono::milliseconds(WholeDelayMs.load()));
    // The size depends on the full picture as well as the crop, so a crop's ink is made at the
    // scale the whole picture would have.
    const ComicBook::InkSize size = ComicBook::InkSizeFor(p.Width, p.Height, fw, fh);
    const WcKit kit;
    const WcKit::Planes rgb =
        ComicBook::ResizeClamped(WcPlanes::FromPixels(p, kit).Planes, p.Width, p.Height, size.Width, size.Height, kit);
    // The outermost rows and columns keep this base value, since the differences below need a
    // neighbour on both sides.
    std::vector<float> ink(static_cast<size_t>(size.Width) * size.Height, 0.03f);
    for (int32_t y = 1; y + 1 < size.Height; ++y)
      for (int32_t x = 1; x + 1 < size.Width; ++x) {
        const size_t i = static_cast<size_t>(y) * size.Width + x;
        double g = 0;
        for (const auto& c : rgb) g += std::abs(c[i + 1] - c[i - 1]) + std::abs(c[i + size.Width] - c[i - size.Width]);
        // g adds the horizontal and vertical differences of all the channels. A sum of 0.2 gives
        // 0.03 + 0.3 = 0.33; from about 0.61 on the ink stays at 0.95.
        ink[i] = static_cast<float>(std::min(0.95, 0.03 + g * 1.5));
      }
    return {std::move(ink), size.Width, size.Height};
  }
};

PixelBuffer Comic(const PixelBuffer& source, EffectContext& context, std::array<int32_t, 5> p = {50, 50, 50, 100, 25}) {
  return ComicBook::Apply(source, p[0], p[1], p[2], p[3], p[4], context);
}

// A preview of the part (x, y, w, h) of a whole picture, as the main window asks for it.
struct Preview {
  // Held through a shared pointer, so every Run passes the same picture object and its preparation
  // can be found again.
  std::shared_ptr<const PixelBuffer> Whole;
  std::atomic<int32_t> Notified{0};

  PixelBuffer Run(int32_t x, int32_t y, int32_t w, int32_t h, std::array<int32_t, 5> p = {50, 50, 50, 100, 25}) {
    EffectContext context;
    context.FullSource = Whole;
    // The full size and the crop's corner place the crop within the picture; they must agree with
    // the Crop call below.
    context.FullWidth = Whole->Width;
    context.FullHeight = Whole->Height;
    context.CropX = x;
    context.CropY = y;
    // The whole painting this is compared with also turns smoothing off; if only one did, the
    // pixels could differ for that reason alone.
    context.SmoothEdges = false;
    // Notify captures this and may come from background work, so a test has to wait for that work
    // before its Preview goes out of scope.
    context.Notify = [this] { ++Notified; };
    return Comic(Whole->Crop(x, y, w, h), context, p);
  }
};

TEST(ComicBookEffect, RunsThroughTheRunnerReproduciblyWithTheNetwork) {
  ASSERT_TRUE(EffectRegistry::Find(510).has_value());
  const PixelBuffer source = test::ComicScene(40, 28);
  const PixelBuffer kept = source.Clone();
  auto run = [&](std::optional<int32_t> seed) {
    EffectContext context;
    context.FixedSeed = seed;
    return EffectRunner::Run(510, source, {50, 50, 50, 100, 25}, &context);
  };
  // Even without a seed the two runs must match, so neither the number of workers nor chance may
  // affect the painting.
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return run(std::nullopt); });
  EXPECT_EQ(one.Width, 40);
  EXPECT_EQ(one.Height, 28);
  EXPECT_EQ(one.Pixels, eight.Pixels);
  EXPECT_EQ(source.Pixels, kept.Pixels);
  for (uint32_t p : one.Pixels) EXPECT_EQ(p >> 24, 255u);
  EXPECT_EQ(run(7).Pixels, run(7).Pixels);
  EXPECT_NE(one.Pixels, source.Pixels);
  // A headless run keeps nothing for the picture.
  EXPECT_FALSE(ComicBook::IsPrepared(source));
}

TEST(ComicBookEffect, ParametersOutsideTheirRangeAreMapped) {
  QuickInk ink;
  const PixelBuffer source = test::ComicScene(48, 32);
  auto run = [&](std::array<int32_t, 5> p) {
    EffectContext context;
    return Comic(source, context, p).Pixels;
  };
  const auto full = run({50, 50, 50, 100, 25});
  // The fourth value falls back to 100, whether it is too high or too low; -10 does not become 0.
  EXPECT_EQ(run({50, 50, 50, 150, 25}), full);
  EXPECT_EQ(run({50, 50, 50, -10, 25}), full);
  EXPECT_NE(run({50, 50, 50, 50, 25}), full);
  // The others fall back to 50. For the fifth that differs from the 25 used elsewhere, which the
  // next check shows to be a visible change.
  EXPECT_EQ(run({-1, 101, 1000000, 100, -1}), run({50, 50, 50, 100, 50}));
  EXPECT_NE(run({50, 50, 50, 100, 50}), full);
  // Repeats the first run after others with different values, so nothing left over from those may
  // leak into the result.
  EXPECT_EQ(run({50, 50, 50, 100, 25}), full);
}

// The bytes of whole paintings of a small scene with the quick ink, edge
// smoothing included, pinned so that a change of a constant or of an order
// shows.
TEST(ComicBookEffect, PinnedBytesOfWholePaintings) {
  // The digests also depend on QuickInk's own formula: changing its 0.03, 1.5 or 0.95 can alter
  // them without any change in the effect.
  QuickInk ink;
  const PixelBuffer source = test::ComicScene(96, 64);
  struct Case {
    std::array<int32_t, 5> p;
    uint64_t digest;
  };
  for (const Case& c : {Case{{50, 50, 50, 100, 25}, 0x4d4e7086c37bd744ull}, Case{{80, 20, 0, 60, 90}, 0x86257169269e0891ull},
                        Case{{10, 90, 100, 30, 0}, 0xb49a55f7e70640e5ull}}) {
    EffectContext context;
    context.FixedSeed = 3;
    EXPECT_EQ(test::Digest(Comic(source, context, c.p).Pixels), c.digest) << c.p[0];
  }
}

TEST(ComicBookEffect, APictureNarrowerOrLowerThanTwoPixelsIsCopied) {
  for (const auto& [w, h] : {std::pair{1, 500}, std::pair{500, 1}, std::pair{1, 1}}) {
    const PixelBuffer source = test::Noise(w, h, 3, true);
    EffectContext context;
    const PixelBuffer out = Comic(source, context);
    EXPECT_EQ(out.Width, w);
    // The noise has varying alpha, and the copy must keep that too, although a painted picture
    // comes out opaque.
    EXPECT_EQ(out.Pixels, source.Pixels);
  }
}

// The order of the background work for one picture: the crop's network, the
// whole picture's ground, a silent painting (then Notify), the whole network.
TEST(ComicBookEffect, APreviewPreparesThePictureAndThenEqualsItsCropOfTheWholePainting) {
  QuickInk ink;
  Preview preview{std::make_shared<const PixelBuffer>(test::ComicScene(64, 48))};
  EXPECT_FALSE(ComicBook::IsPrepared(*preview.Whole));
  const PixelBuffer first = preview.Run(8, 8, 32, 24);
  // Only the size is checked here, because this first preview may be painted before the whole
  // picture's ink exists.
  EXPECT_EQ(first.Width, 32);
  ComicBook::WaitForBackgroundWork();
  EXPECT_TRUE(ComicBook::IsPrepared(*preview.Whole));
  EXPECT_EQ(preview.Notified.load(), 1);
  EXPECT_EQ(ink.Crops.load(), 1);
  EXPECT_EQ(ink.Whole.load(), 1);

  const PixelBuffer prepared = preview.Run(8, 8, 32, 24);
  EffectContext wholeContext;
  wholeContext.SmoothEdges = false;
  const PixelBuffer whole = Comic(*preview.Whole, wholeContext);
  ComicBook::WaitForBackgroundWork();
  // The count would be 2 if the run had asked for its own ink.
  EXPECT_EQ(ink.Whole.load(), 1);  // the whole picture's run took the prepared ink
  EXPECT_EQ(preview.Notified.load(), 1);
  // Away from the crop's edges (where the resampling and the grain's
  // normalisation see the crop alone) the pixels agree within one level.
  int32_t worst = 0;
  // The crop is 32 x 24; a margin of 4 leaves columns 4 to 27 and rows 4 to 19. Crop pixel (4, 4)
  // is (12, 12) in the whole picture.
  for (int32_t y = 4; y < 20; ++y)
    for (int32_t x = 4; x < 28; ++x) {
      const uint32_t a = test::At(prepared, x, y), b = test::At(whole, x + 8, y + 8);
      for (int shift : {0, 8, 16}) {
        worst = std::max(worst, std::abs(static_cast<int32_t>((a >> shift) & 255u) - static_cast<int32_t>((b >> shift) & 255u)));
      }
    }
  EXPECT_LE(worst, 1);

  // A new picture drops the stage cache of the last one, not its tasks.
  const std::shared_ptr<ComicBook::Stages> stages = ComicBook::Prepare(preview.Whole);
  EXPECT_EQ(ComicBook::Prepare(preview.Whole), stages);
  const auto other = std::make_shared<const PixelBuffer>(test::ComicScene(40, 40));
  ComicBook::Prepare(other);
  // The old stages are still held by the variable above, so their address cannot be reused and
  // unequal pointers prove that a new cache was made.
  EXPECT_NE(ComicBook::Prepare(preview.Whole), stages);
  EXPECT_TRUE(ComicBook::IsPrepared(*preview.Whole));
}

TEST(ComicBookEffect, AFailedNetworkIsNotPreparedAndIsStartedAgain) {
  QuickInk ink;
  ink.FailWhole = 1;
  Preview preview{std::make_shared<const PixelBuffer>(test::ComicScene(48, 40))};
  preview.Run(0, 0, 24, 20);
  ComicBook::WaitForBackgroundWork();
  EXPECT_FALSE(ComicBook::IsPrepared(*preview.Whole));
  // The failed call is the one counted; it must not be retried until another preview asks.
  EXPECT_EQ(ink.Whole.load(), 1);
  preview.Run(0, 0, 24, 20);
  ComicBook::WaitForBackgroundWork();
  EXPECT_EQ(ink.Whole.load(), 2);
  EXPECT_TRUE(ComicBook::IsPrepared(*preview.Whole));
}

TEST(ComicBookEffect, TwoPreviewsOfOneCropShareItsInkAndAMovedCropStartsAnother) {
  QuickInk ink;
  // The delay keeps the whole picture's ink unfinished while the three previews run. If it were
  // ready they could use it, and the crop counts below would not rise as expected.
  ink.WholeDelayMs = 600;
  Preview preview{std::make_shared<const PixelBuffer>(test::ComicScene(64, 48))};
  const PixelBuffer a = preview.Run(10, 6, 30, 30);
  const PixelBuffer b = preview.Run(10, 6, 30, 30);
  // Read without waiting, so the crop's ink must have been requested before Run returns.
  EXPECT_EQ(ink.Crops.load(), 1);
  preview.Run(11, 6, 30, 30);
  // Moving the crop by a single pixel is enough to need new ink; the size alone does not identify
  // a crop.
  EXPECT_EQ(ink.Crops.load(), 2);
  ComicBook::WaitForBackgroundWork();
  // Three previews of one picture share a single run for the whole of it.
  EXPECT_EQ(ink.Whole.load(), 1);
}

}  // namespace
}  // namespace gr
