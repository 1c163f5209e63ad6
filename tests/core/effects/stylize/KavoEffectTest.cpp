/*
 * Tests the effects with the ids 612 and 613, from their single steps up to whole runs. The steps
 * (kernel, mirroring, blur, bilateral filter, tangents, lines, smear, noise) work on small float
 * pictures with interleaved channels, several of them in place. Whole runs go through RunKavo to
 * EffectRunner::Run, with an EffectContext that carries seed, crop position, progress and
 * cancellation in and the live view out. The last seed and the switch for the eight-lane code are
 * shared by the whole process, so a test that turns the switch off must turn it on again.
 */
#include "core/effects/stylize/KavoEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "StylizePictures.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using KRun = KavoEffect::Run;
using KavoEffect::Settings;

PixelBuffer RunKavo(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& p, EffectContext& context) {
  return EffectRunner::Run(id, source, p, &context);
}

// Runs with the five sliders at their middle unless others are given. The context ends with the
// call, so a test that sets a seed or crop, or reads the live view, needs the overload above.
PixelBuffer RunKavo(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& p = {50, 50, 50, 50, 50}) {
  EffectContext context;
  return RunKavo(id, source, p, context);
}

// A flat float picture of c channels.
std::vector<float> Flat(int32_t w, int32_t h, int32_t c, float value) {
  return std::vector<float>(static_cast<size_t>(w) * h * c, value);
}

// A three-channel picture: dark above row h / 2, light below, with a slope.
std::vector<float> Halves(int32_t w, int32_t h) {
  std::vector<float> p(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        // The step of 0.6 dwarfs the rest: the slope adds only 0.0155 across 32 columns. The slope
        // and the channel offsets make neighbouring values differ, so a moved colour can be
        // noticed.
        p[(static_cast<size_t>(y) * w + x) * 3 + c] = (y < h / 2 ? 0.2f : 0.8f) + 0.001f * c + 0.0005f * x;
      }
    }
  }
  return p;
}

TEST(KavoEffect, GaussKernelRadii) {
  // The radius is four sigma, as in 4 x 6 = 24, and sigma 0.1 still gets a radius of 1, so its
  // kernel keeps three weights.
  const struct {
    float Sigma;
    int32_t Radius;
  } cases[] = {{0.5f, 2}, {1.0f, 4}, {0.1f, 1}, {6.0f, 24}};
  for (const auto& c : cases) {
    const KavoEffect::Kernel k = KavoEffect::GaussKernel(c.Sigma);
    EXPECT_EQ(k.Radius, c.Radius) << c.Sigma;
    ASSERT_EQ(k.Weights.size(), static_cast<size_t>(2 * c.Radius + 1));
    float sum = 0;
    for (float w : k.Weights) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // The two ends must be equal to the last bit, which a kernel normalised evenly on both sides
    // gives.
    EXPECT_EQ(k.Weights.front(), k.Weights.back());
  }
}

TEST(KavoEffect, ReflectMirrorsWithoutRepeatingTheBorder) {
  // Entry i + 2 belongs to index i. With five elements the pattern repeats after 2 x (5 - 1) = 8
  // steps, so index 7 gives 1 and -6 gives 2, as checked below.
  const std::vector<int32_t> expected{2, 1, 0, 1, 2, 3, 4, 3, 2};
  for (int32_t i = -2; i <= 6; ++i) EXPECT_EQ(KavoEffect::Reflect(i, 5), expected[i + 2]) << i;
  // With a single element the period 2 x (n - 1) is 0, so this length needs its own answer and
  // must not be used as a divisor.
  EXPECT_EQ(KavoEffect::Reflect(-1, 1), 0);
  EXPECT_EQ(KavoEffect::Reflect(7, 5), 1);
  EXPECT_EQ(KavoEffect::Reflect(-6, 5), 2);
  // The shortcut agrees with mirroring step by step far outside the range.
  for (int32_t n = 2; n <= 7; ++n) {
    // n starts at 2 because the stepwise loop would swing between -1 and 1 for ever with n = 1.
    for (int32_t i = -40; i <= 40; ++i) {
      int32_t j = i;
      while (j < 0 || j >= n) j = j < 0 ? -j : 2 * n - j - 2;
      EXPECT_EQ(KavoEffect::Reflect(i, n), j) << i << " " << n;
    }
  }
}

TEST(KavoEffect, BlurReducesOnlyAboveSigmaSix) {
  EXPECT_EQ(KRun::BlurReduction(6.0f), 1);
  // Divided by its factor, the sigma comes out just above 3: 6.01 / 2 = 3.005 and 9.5 / 3 = 3.17.
  EXPECT_EQ(KRun::BlurReduction(6.01f), 2);
  EXPECT_EQ(KRun::BlurReduction(9.5f), 3);
  // Sigma 6.01: the 2 x 2 means blurred at 3.005 and sampled back up.
  const int32_t w = 40, h = 30;
  std::vector<float> picture(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<float>((i * 37) % 11) / 10.0f;
  EffectContext context;
  KRun run(context, w);
  std::vector<float> reduced(20 * 15);
  for (int32_t y = 0; y < 15; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      float sum = 0;
      for (int32_t dy = 0; dy < 2; ++dy) {
        for (int32_t dx = 0; dx < 2; ++dx) sum += picture[(2 * y + dy) * w + 2 * x + dx];
      }
      reduced[y * 20 + x] = sum / 4;
    }
  }
  // A second run is made because the constructor takes the width of the picture, here 20. Sigma
  // 3.005 is under the limit, so this blur works at full size and serves as the reference.
  KRun(context, 20).Blur(reduced, 20, 15, 1, 3.005f);
  std::vector<float> blurred = picture;
  run.Blur(blurred, w, h, 1, 6.01f);
  // Pixel (2X + 1, 2Y + 1) samples at (X + 0.25, Y + 0.25).
  const float expected = 0.5625f * reduced[5 * 20 + 7] + 0.1875f * reduced[5 * 20 + 8] +
                         0.1875f * reduced[6 * 20 + 7] + 0.0625f * reduced[6 * 20 + 8];
  // Pixel (15, 11) lies at 15.5 / 2 - 0.5 = 7.25 and 11.5 / 2 - 0.5 = 5.25 in the reduced picture.
  // The weights are therefore 0.75 x 0.75 = 0.5625 for the nearest value, 0.1875 for the two
  // beside it and 0.0625 for the diagonal one.
  EXPECT_NEAR(blurred[11 * w + 15], expected, 1e-6f);
  // A flat picture stays flat with either path.
  for (float sigma : {0.7f, 6.0f, 6.01f, 14.0f}) {
    // Both sides are odd, so blocks of two pixels do not fit evenly; weights that miss a sum of 1
    // at the border would show as a tint.
    std::vector<float> flat = Flat(13, 9, 3, 0.25f);
    run.Blur(flat, 13, 9, 3, sigma);
    for (float v : flat) ASSERT_NEAR(v, 0.25f, 1e-6f) << sigma;
  }
}

TEST(KavoEffect, BilateralOffsetsAndFlatPictures) {
  // Five offsets are the centre and its four neighbours. 81 is the number of grid points within a
  // radius of 5, far fewer than a full disc for sigma 13.6 would hold, so the cost stays bounded.
  EXPECT_EQ(KRun::BilateralOffsetCount(0.4f), 5);
  EXPECT_EQ(KRun::BilateralOffsetCount(13.6f), 81);
  EffectContext context;
  KRun run(context, 20);
  std::vector<float> flat = Flat(20, 10, 3, 0.6f);
  run.Bilateral(flat, 20, 10, 0.2f, 4.0f);
  for (float v : flat) ASSERT_NEAR(v, 0.6f, 1e-6f);
  // An edge far above the colour sigma survives.
  std::vector<float> halves = Halves(20, 20);
  // The step of 0.6 in a channel is twelve times the colour sigma of 0.05, so pixels across the
  // edge get practically no weight although the spatial sigma reaches them.
  run.Bilateral(halves, 20, 20, 0.05f, 3.0f);
  EXPECT_LT(halves[(9 * 20 + 10) * 3], 0.25f);
  EXPECT_GT(halves[(10 * 20 + 10) * 3], 0.75f);
}

TEST(KavoEffect, TangentsFollowEdges) {
  EffectContext context;
  KRun run(context, 16);
  auto [tx, ty] = run.Tangents(Flat(16, 12, 3, 0.5f), 16, 12, 2.0f);
  for (size_t i = 0; i < tx.size(); ++i) {
    // Without a gradient there is no edge to follow, and the direction falls back to exactly (0,
    // 1) instead of dividing zero by zero.
    ASSERT_EQ(tx[i], 0.0f);
    ASSERT_EQ(ty[i], 1.0f);
  }
  // Rows dark above, light below: the edge runs along x.
  auto [hx, hy] = run.Tangents(Halves(16, 16), 16, 16, 1.0f);
  // A tangent may point either way along the edge, so only its size along x is checked.
  EXPECT_NEAR(std::abs(hx[8 * 16 + 8]), 1.0f, 1e-3f) << hx[8 * 16 + 8] << " " << hy[8 * 16 + 8];
  EXPECT_NEAR(hy[8 * 16 + 8], 0.0f, 5e-3f);
}

TEST(KavoEffect, FlatPictureDrawsNoLine) {
  EffectContext context;
  KRun run(context, 24);
  // A value of 1 means no line, and lower values mean darker ones. A flat picture must give
  // exactly 1, since a tiny offset would grey the whole picture.
  const std::vector<float> lines = run.Lines(Flat(24, 20, 3, 0.4f), 24, 20, Settings{}, 1.0f);
  for (float v : lines) ASSERT_EQ(v, 1.0f);
  // A strong edge does draw one.
  const std::vector<float> edge = run.Lines(Halves(24, 24), 24, 24, Settings{}, 1.0f);
  float darkest = 1;
  for (float v : edge) darkest = std::min(darkest, v);
  EXPECT_LT(darkest, 0.5f);
}

TEST(KavoEffect, ZeroToleranceSmearsOnTheNoiseAlone) {
  const int32_t w = 32, h = 32;
  // Smear changes the picture in place, so each call starts from a fresh one. The tangents point
  // along y, across the border of the halves, so strokes can carry dark colour into the light half
  // and back.
  auto smear = [&](float tolerance) {
    EffectContext context;
    KRun run(context, w);
    Settings settings;
    settings.ColourTolerance = tolerance;
    std::vector<float> picture = Halves(w, h);
    std::vector<float> tx(w * h, 0.0f), ty(w * h, 1.0f);
    run.Smear(picture, w, h, 0, 0, tx, ty, settings, 1.0f);
    return picture;
  };
  const std::vector<float> noiseAlone = smear(0.0f);
  // A tolerance so wide its colour penalty vanishes next to the noise.
  EXPECT_EQ(noiseAlone, smear(1e9f));
  // An ordinary tolerance has to make a difference, or the equality above would hold just because
  // the setting is ignored.
  EXPECT_NE(noiseAlone, smear(0.42f));
  EXPECT_NE(noiseAlone, Halves(w, h));
}

TEST(KavoEffect, HashAndNoiseSpotValues) {
  // These values are pinned because Speckle() draws its picture from Hash: a change here would
  // also move the digests of PicturesKeepTheirRecordedBytes.
  EXPECT_EQ(KavoEffect::Hash(0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(KavoEffect::Hash(1, 0, 0), 0.7381148466374725);
  EXPECT_DOUBLE_EQ(KavoEffect::Hash(3, -7, 1), 0.22733103181235492);
  EXPECT_DOUBLE_EQ(KavoEffect::Hash(100, 200, 5), 0.4753076157066971);
  EXPECT_NEAR(KavoEffect::GaussNoise(3, -7, 1), -0.16593578910454068, 1e-6);
  EXPECT_NEAR(KavoEffect::GaussNoise(10, 20, 2), 2.6523690085552873, 1e-6);
}

TEST(KavoEffect, RowsRunInChunksWithRisingProgress) {
  // Reports of 40, 80 and 100 mean chunks of 8, 8 and 4 of the 20 rows; 50 and 100 mean two chunks
  // of 10. Ten rows of 40000 and eight of 50000 both make 400000 pixels, while width 200000 still
  // gets eight rows and not two.
  const struct {
    int32_t Width;
    std::vector<int32_t> Reports;
  } cases[] = {{1000, {100}}, {200000, {40, 80, 100}}, {50000, {40, 80, 100}}, {40000, {50, 100}}};
  for (const auto& c : cases) {
    EffectContext context;
    std::vector<int32_t> reports;
    context.Progress = [&](int32_t p) { reports.push_back(p); };
    KRun run(context, c.Width);
    run.SetStage(0, 100);
    std::vector<int32_t> seen(20, 0);
    // Rows may run on several threads without a lock, as a row writes only its own element. The
    // check for ones below proves that no row is skipped or run twice.
    run.ParallelRows(20, [&](int32_t row) { ++seen[row]; });
    EXPECT_EQ(reports, c.Reports) << c.Width;
    EXPECT_EQ(seen, std::vector<int32_t>(20, 1));
  }
}

TEST(KavoEffect, SettingsFollowTheSliders) {
  Settings watercolour;
  // The default Settings are the first effect with its sliders in the middle; the second differs
  // from them there only in Saturation.
  EXPECT_EQ(KavoEffect::MakeSettings(0, 50, 50, 50, 50, 50), watercolour);
  Settings illustration;
  illustration.Saturation = 1.15f;
  EXPECT_EQ(KavoEffect::MakeSettings(1, 50, 50, 50, 50, 50), illustration);
  EXPECT_EQ(KavoEffect::MakeSettings(0, 50, 50, 50, 50, 50).BrushScale, 1.0f);

  // The second slider at 0 turns the bilateral filter off altogether and leaves only a slight
  // blur.
  const Settings simple = KavoEffect::MakeSettings(0, 50, 0, 50, 50, 50);
  EXPECT_EQ(simple.BilateralPasses, 0);
  EXPECT_EQ(simple.RangeSigma, 0.0f);
  EXPECT_FLOAT_EQ(simple.PreBlur, 0.375f);

  EXPECT_FLOAT_EQ(watercolour.SharpAmount, 1.58f);
  EXPECT_EQ(watercolour.EdgeAmount, 0.0f);
  // The fourth slider passes through zero: EdgeAmount is -0.6 at 0, 0 at 50 and 1.5 at 100, so its
  // lower half softens edges and its upper half strengthens them.
  const Settings soft = KavoEffect::MakeSettings(0, 50, 50, 50, 0, 50);
  EXPECT_EQ(soft.SharpAmount, 0.0f);
  EXPECT_FLOAT_EQ(soft.EdgeAmount, -0.6f);
  EXPECT_FLOAT_EQ(KavoEffect::MakeSettings(0, 50, 50, 50, 100, 50).EdgeAmount, 1.5f);
  // In the second effect the same slider governs the lines: at 0 their strength is 0, so none are
  // drawn whatever the threshold.
  EXPECT_EQ(KavoEffect::MakeSettings(1, 50, 50, 50, 0, 50).LineStrength, 0.0f);
  EXPECT_FLOAT_EQ(KavoEffect::MakeSettings(1, 50, 50, 50, 0, 50).LineThreshold, 0.024f);
  EXPECT_EQ(KavoEffect::MakeSettings(1, 50, 50, 50, 100, 50).LineThreshold, 0.0f);
  EXPECT_FLOAT_EQ(KavoEffect::MakeSettings(1, 100, 50, 0, 100, 50).LineSharpness, 320.0f);
  EXPECT_FLOAT_EQ(KavoEffect::MakeSettings(1, 100, 50, 0, 100, 50).LineWidth, 0.55f);
  EXPECT_FLOAT_EQ(KavoEffect::MakeSettings(0, 0, 50, 100, 50, 50).StrokeLength, 21.6f);
  EXPECT_FLOAT_EQ(KavoEffect::MakeSettings(0, 0, 50, 100, 50, 50).BrushScale, 0.5f);
  // Twice the 1.15 of the middle position.
  EXPECT_FLOAT_EQ(KavoEffect::MakeSettings(1, 50, 50, 50, 50, 100).Saturation, 2.3f);
  // Values far outside the sliders count as their nearest end.
  EXPECT_EQ(KavoEffect::MakeSettings(1, 1000000, 1000000, -1000000, 1000000, -1000000),
            KavoEffect::MakeSettings(1, 100, 100, 0, 100, 0));
}

TEST(KavoEffect, LabRoundTrip) {
  const auto lab = KRun::ToLab(1.0, 1.0, 1.0);
  // White must have lightness 100 and no colour; the tolerances leave room for rounded conversion
  // constants.
  EXPECT_NEAR(lab[0], 100.0, 1e-3);
  EXPECT_NEAR(lab[1], 0.0, 1e-2);
  EXPECT_NEAR(lab[2], 0.0, 1e-2);
  // FromLab returns the channels in the order in which ToLab took them, so the inputs can be
  // compared one by one.
  const auto bgr = KRun::FromLab(KRun::ToLab(0.2, 0.5, 0.7)[0], KRun::ToLab(0.2, 0.5, 0.7)[1],
                                KRun::ToLab(0.2, 0.5, 0.7)[2]);
  EXPECT_NEAR(bgr[0], 0.2, 1e-4);
  EXPECT_NEAR(bgr[1], 0.5, 1e-4);
  EXPECT_NEAR(bgr[2], 0.7, 1e-4);
}

TEST(KavoEffect, BothEffectsRunByIdOutsideTheCategories) {
  const PixelBuffer source = test::Scene(48, 40, true);
  // Kept to prove that a run does not write into its source.
  const PixelBuffer copy = source;
  for (int32_t id : {612, 613}) {
    ASSERT_TRUE(EffectRegistry::Find(id).has_value());
    const PixelBuffer result = RunKavo(id, source);
    EXPECT_EQ(source, copy);
    EXPECT_EQ(result.Width, 48);
    EXPECT_EQ(result.Height, 40);
    EXPECT_NE(result, source);
    // Alpha travels beside the colour.
    for (size_t i = 0; i < source.Pixels.size(); ++i) ASSERT_EQ(result.Pixels[i] >> 24, source.Pixels[i] >> 24);
  }
  EXPECT_NE(RunKavo(612, source), RunKavo(613, source));
}

TEST(KavoEffect, OneAndEightWorkersGiveTheSameBytes) {
  const PixelBuffer source = test::Scene(96, 80, true);
  for (int32_t id : {612, 613}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunKavo(id, source); });
    EXPECT_EQ(one, eight) << id;
  }
}

// A picture with fine detail everywhere: hashed speckle over a gradient.
PixelBuffer Speckle(int32_t width, int32_t height) {
  PixelBuffer p(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const auto speckle = static_cast<uint32_t>(KavoEffect::Hash(x, y, 5) * 90.0);
      // Red goes past 255 towards the right and wraps in the mask below: 40 + 3 x 82 = 286 becomes
      // 30. That adds hard jumps to the speckle. Green stays positive for the 61 rows used here,
      // 200 - 2 x 60 = 80 at the least.
      const uint32_t r = 40 + 3 * x + speckle, g = 200 - 2 * y + speckle / 2, b = 120 + speckle;
      p.Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (r & 255) << 16 | (g & 255) << 8 | (b & 255);
    }
  }
  return p;
}

uint64_t PixelDigest(const PixelBuffer& picture) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a of the pixels' bytes, low byte first
  for (const uint32_t v : picture.Pixels) {
    for (int b = 0; b < 4; ++b) {
      // Shifting instead of reading memory keeps the digest the same on machines of either byte
      // order. Width and height are not part of it, so two shapes with the same pixel sequence
      // would agree.
      h ^= (v >> (8 * b)) & 255u;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Digests recorded before the filters were made faster: a speed-up must keep
// every byte, with the eight-lane code and without it. The crop cases take
// their scale from a 12-megapixel whole picture, so the small fixtures run
// the filters at full-size reaches (reduced blurs, the wide bilateral disc,
// long smears).
TEST(KavoEffect, PicturesKeepTheirRecordedBytes) {
  const struct {
    int32_t Id;
    bool Crop;
    std::vector<int32_t> Parameters;
    uint64_t Scene, Speckle;
  } cases[] = {
      {612, false, {50, 50, 50, 50, 50}, 0x031a8741c7553990ull, 0x475371f30489465bull},
      {613, false, {50, 50, 50, 50, 50}, 0x2d91aaad7530bca3ull, 0x07cb9d0389d72c49ull},
      {612, false, {0, 0, 0, 0, 0}, 0x201d8b3def1f4c6dull, 0x9c53e29c839e38e0ull},
      {613, false, {100, 100, 100, 100, 100}, 0xdcfa7a59d173d7acull, 0xfbeded8e0d24311dull},
      {612, true, {50, 50, 50, 50, 50}, 0x30bc22d8ebb83124ull, 0x1a0d9b652e07d2e4ull},
      {613, true, {50, 50, 50, 50, 50}, 0xc279a9e048269786ull, 0x43c04b4c56dff0ffull},
      {612, true, {20, 80, 30, 70, 60}, 0x11dde61d446dc199ull, 0x4b60fb8b0e5842a0ull},
      {613, true, {80, 20, 60, 40, 50}, 0x946dca5201ca9744ull, 0x68a9ce9332a6c625ull},
  };
  const PixelBuffer scene = test::Scene(96, 72, true);
  const PixelBuffer speckle = Speckle(83, 61);
  for (const auto& c : cases) {
    auto run = [&](const PixelBuffer& source) {
      // A new context for each run, so that no seed, live view or other state is carried from one
      // run to the next.
      EffectContext context;
      if (c.Crop) {
        // The small picture stands in as its own whole, while the sizes below claim 4242 x 2830,
        // about 12 million pixels; they are what brings the large reaches about.
        context.FullSource = std::make_shared<PixelBuffer>(source);
        context.FullWidth = 4242;
        context.FullHeight = 2830;
        context.CropX = 1000;
        context.CropY = 700;
      }
      return PixelDigest(RunKavo(c.Id, source, c.Parameters, context));
    };
    // Pointers keep the pictures from being copied into the pairs.
    for (const auto& [picture, expected] : {std::pair{&scene, c.Scene}, std::pair{&speckle, c.Speckle}}) {
      const auto [one, eight] = test::WithOneAndEightWorkers([&] { return run(*picture); });
      EXPECT_EQ(one, eight) << c.Id;
      EXPECT_EQ(one, expected) << c.Id << " crop " << c.Crop << " width " << picture->Width;
      // The switch holds for the whole process, so it is set back right after the run. The check
      // in between is an EXPECT: an ASSERT would leave the test and keep the eight-lane code off
      // for later ones.
      KavoEffect::UseWideLanes(false);
      EXPECT_EQ(run(*picture), expected) << c.Id << " one pixel at a time";
      KavoEffect::UseWideLanes(true);
    }
  }
}

TEST(KavoEffect, FixedSeedReplacesTheProposal) {
  const PixelBuffer source = test::Scene(64, 48);
  EffectContext plain;
  const PixelBuffer first = RunKavo(612, source, {50, 50, 50, 50, 50}, plain);
  // Without a fixed seed the first run uses 1, which is why FixedSeed = 1 must give the same
  // picture at the end.
  EXPECT_EQ(EffectContext::LastSeed.load(), 1);
  EffectContext fixed;
  fixed.FixedSeed = 1234;
  const PixelBuffer seeded = RunKavo(612, source, {50, 50, 50, 50, 50}, fixed);
  EXPECT_EQ(EffectContext::LastSeed.load(), 1234);
  EXPECT_NE(first, seeded);
  // The same context is used again on purpose: a fixed seed must not be used up or advanced by a
  // run.
  EXPECT_EQ(RunKavo(612, source, {50, 50, 50, 50, 50}, fixed), seeded);
  EffectContext one;
  one.FixedSeed = 1;
  EXPECT_EQ(RunKavo(612, source, {50, 50, 50, 50, 50}, one), first);
}

TEST(KavoEffect, TinyPicturesAndExtremeParameters) {
  // The third set lies far outside the sliders and alternates in sign; it must be clamped before
  // sizes or radii are derived from it.
  const std::vector<std::vector<int32_t>> parameters{
      {0, 0, 0, 0, 0}, {100, 100, 100, 100, 100}, {1000000, -1000000, 1000000, -1000000, 1000000}};
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 256}, std::pair{256, 1}, std::pair{9, 7}}) {
    const PixelBuffer source = test::Scene(w, h);
    for (int32_t id : {612, 613}) {
      for (const auto& p : parameters) {
        const PixelBuffer result = RunKavo(id, source, p);
        EXPECT_EQ(result.Width, w);
        EXPECT_EQ(result.Height, h);
      }
    }
  }
}

TEST(KavoEffect, ProgressRisesAndCropsReportNone) {
  const PixelBuffer source = test::Scene(64, 64);
  EffectContext whole;
  std::vector<int32_t> reports;
  whole.Progress = [&](int32_t p) { reports.push_back(p); };
  RunKavo(613, source, {50, 50, 50, 50, 50}, whole);
  ASSERT_FALSE(reports.empty());
  // Equal neighbours are allowed, since short stages can round to the same percentage.
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
  EXPECT_GE(reports.front(), 1);
  // The effect itself ends at 99 and does not report 100.
  EXPECT_EQ(reports.back(), 99);

  EffectContext crop;
  int32_t calls = 0;
  crop.Progress = [&](int32_t) { ++calls; };
  crop.FullSource = std::make_shared<PixelBuffer>(source);
  crop.FullWidth = 64;
  crop.FullHeight = 64;
  crop.CropX = 16;
  crop.CropY = 8;
  PixelBuffer part(32, 32);
  for (int32_t y = 0; y < 32; ++y) {
    // The offset (16, 8) must match CropX and CropY, or the part would claim a place it was not
    // cut from.
    for (int32_t x = 0; x < 32; ++x) part.Pixels[y * 32 + x] = source.Pixels[(y + 8) * 64 + x + 16];
  }
  RunKavo(613, part, {50, 50, 50, 50, 50}, crop);
  EXPECT_EQ(calls, 0);
}

TEST(KavoEffect, CropSmearMatchesTheWholeRun) {
  // The noise is drawn in whole-picture coordinates, so a crop's smear takes
  // the same colours as the whole run there (away from the crop's border,
  // where the crop has no pixels to take).
  const int32_t w = 64, h = 64, cx = 12, cy = 20, cw = 40, ch = 36;
  const float s = 0.5f;
  std::vector<float> whole(static_cast<size_t>(w) * h * 3);
  // 7919 and 101 share no factor, so neighbouring values differ strongly, and a stroke that takes
  // another pixel nearly always shows.
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<float>((i * 7919) % 101) / 100.0f;
  std::vector<float> part(static_cast<size_t>(cw) * ch * 3);
  for (int32_t y = 0; y < ch; ++y) {
    // Copies rows of cw x 3 floats. It has to happen before the smear below, which overwrites
    // whole in place.
    for (int32_t x = 0; x < cw * 3; ++x) part[y * cw * 3 + x] = whole[(y + cy) * w * 3 + cx * 3 + x];
  }
  EffectContext context;
  KRun run(context, w);
  Settings settings;
  // A slanted unit vector, 0.36 + 0.64 = 1, so strokes cross rows and columns and a mistake in
  // either offset shows.
  std::vector<float> tx(w * h, 0.6f), ty(w * h, 0.8f);
  run.Smear(whole, w, h, 0, 0, tx, ty, settings, s);
  run.Smear(part, cw, ch, cx, cy, std::vector<float>(cw * ch, 0.6f), std::vector<float>(cw * ch, 0.8f), settings,
            s);
  // The margin is twice the scaled stroke length and one more pixel, so strokes of the compared
  // pixels stay inside the crop.
  const int32_t reach = static_cast<int32_t>(std::ceil(2 * s * settings.StrokeLength)) + 1;
  int32_t same = 0, total = 0;
  for (int32_t y = reach; y < ch - reach; ++y) {
    for (int32_t x = reach; x < cw - reach; ++x) {
      ++total;
      bool equal = true;
      for (int32_t c = 0; c < 3; ++c) {
        equal = equal && std::abs(part[(y * cw + x) * 3 + c] - whole[((y + cy) * w + x + cx) * 3 + c]) < 1e-4f;
      }
      same += equal ? 1 : 0;
    }
  }
  // A longer default stroke would shrink the compared area; this keeps the test from passing on
  // next to nothing.
  ASSERT_GT(total, 100);
  EXPECT_GE(same, total * 99 / 100);
}

TEST(KavoEffect, LiveViewShowsEveryOtherPixel) {
  const PixelBuffer source = test::Scene(21, 10);
  EffectContext context;
  RunKavo(612, source, {50, 50, 50, 50, 50}, context);
  ASSERT_TRUE(context.LiveView);
  // The view is asked for after the run has ended, so what it reads must live as long as the
  // context. 21 x 10 gives 10 x 5: the odd last column is dropped.
  const PixelBuffer view = context.LiveView();
  EXPECT_EQ(view.Width, 10);
  EXPECT_EQ(view.Height, 5);
  for (uint32_t p : view.Pixels) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST(KavoEffect, CancelledRunStops) {
  CancelSource cancel;
  // Cancelled before the run begins, so the first check of the token has to throw and no picture
  // is returned.
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  EXPECT_THROW(RunKavo(612, test::Scene(40, 40), {50, 50, 50, 50, 50}, context), OperationCanceled);
}

}  // namespace
}  // namespace gr
