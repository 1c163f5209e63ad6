/*
 * Checks film effects 402 and 403 at two levels: settings, vignette and noise are called directly
 * and compared with known numbers, while whole runs go through EffectRunner and compare pictures.
 * The expected picture is usually another run of the same effect, so the parameterised tests state
 * relations, such as a crop matching that part of the whole. The case list at the end feeds these
 * tests, and no context or source picture is shared between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/photolab/RetroFilm.h"
#include "core/effects/photolab/VintageSepia.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// Without a context from the caller the run gets a fresh default one, which must live in this
// function until the runner returns because only its address is passed.
PixelBuffer RunEffect(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& p, bool parallel = false,
                      EffectContext* context = nullptr) {
  EffectContext own;
  return EffectRunner::Run(id, source, p, context != nullptr ? context : &own, parallel);
}

TEST(FilmTexture, IsTheLightGreyFilmTheGrainExpects) {
  const VintageSepia::Texture& t = VintageSepia::FilmTexture();
  EXPECT_EQ(t.Width, 2904);
  EXPECT_EQ(t.Height, 2064);
  // Light grey, so that (texture - mean) adds a few levels of grain either
  // way: most of the film lies within 40 levels of its mean.
  EXPECT_GE(t.Mean, 180);
  EXPECT_LE(t.Mean, 220);
  size_t near = 0;
  for (uint8_t g : t.Grey) near += std::abs(g - t.Mean) <= 40 ? 1 : 0;
  EXPECT_GT(near, t.Grey.size() * 99 / 100);
}

TEST(VintageSepia, SettingsOfTheDefaults) {
  EffectContext context;
  const VintageSepia::Settings s = VintageSepia::Setup(0, 70, 50, 50, context, 200, 100);
  EXPECT_EQ(s.Colour, 0);
  // 70 percent of 255 is 178.5, which comes out as 179.
  EXPECT_EQ(s.Sepia, 179);
  EXPECT_EQ(s.Grain, 50);
  EXPECT_EQ(s.Amplitude, 15);
  EXPECT_NE(s.Film, nullptr);
  EXPECT_FLOAT_EQ(s.Shade.Cx, 100);
  EXPECT_FLOAT_EQ(s.Shade.Cy, 50);
  // The distance from the centre to a corner, about 111.8; at strength 50 the shading starts at
  // 0.7 of it, about 78.3.
  const float r = std::sqrt(100.0f * 100 + 50 * 50);
  EXPECT_FLOAT_EQ(s.Shade.Inner, 0.7f * r);
  EXPECT_FLOAT_EQ(s.Shade.Depth, 0.425f);
  // A grain of 0 gives no film, so code that uses Film has to expect null.
  EXPECT_EQ(VintageSepia::Setup(0, 70, 50, 0, context, 200, 100).Film, nullptr);
}

TEST(VintageSepia, TheVignetteReachesItsDepthAtTheCorners) {
  EffectContext context;
  const auto full = VintageSepia::Vignette::For(100, context, 200, 100);
  EXPECT_FLOAT_EQ(full.Inner, 0.4f * std::sqrt(100.0f * 100 + 50 * 50));
  EXPECT_NEAR(full.Factor(0, 0), 0.15f, 1e-5f);
  EXPECT_EQ(full.Factor(100, 50), 1.0f);
  const auto none = VintageSepia::Vignette::For(0, context, 200, 100);
  // Strength 0 has to give exactly 1 even in the corner, or a switched-off vignette would still
  // alter pixels.
  EXPECT_EQ(none.Factor(0, 0), 1.0f);
}

TEST(VintageSepia, NoiseIsTheHashOfThePosition) {
  EXPECT_EQ(VintageSepia::Noise(0, 0), -256);
  int32_t low = 0, high = 0;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const int32_t n = VintageSepia::Noise(x, y);
      ASSERT_GE(n, -256);
      ASSERT_LE(n, 255);
      low = std::min(low, n), high = std::max(high, n);
    }
  }
  EXPECT_LT(low, -240);
  EXPECT_GT(high, 240);
}

TEST(VintageSepia, NoStrengthFullColourAndNoGrainKeepTheColours) {
  const PixelBuffer source = test::Noise(33, 21, 6);
  EXPECT_EQ(RunEffect(402, source, {100, 0, 0, 0, 0}), source);
}

TEST(RetroFilm, SettingsOfTheDefaults) {
  EffectContext context;
  const RetroFilm::Settings s = RetroFilm::Setup(30, 35, 60, 20, 25, context, 50, 50);
  EXPECT_NEAR(s.Warmth, -0.005f, 1e-7f);
  EXPECT_FLOAT_EQ(s.Saturation, 0.95f);
  EXPECT_FLOAT_EQ(s.Contrast, 1.28f);
  EXPECT_EQ(s.Amplitude, 8);
  // Only the second value differs from the call above: 40 is neutral, and 35, five below it, gives
  // -5 / 1000 = -0.005.
  EXPECT_EQ(RetroFilm::Setup(30, 40, 60, 20, 25, context, 50, 50).Warmth, 0.0f);
  EXPECT_FLOAT_EQ(RetroFilm::Setup(30, 40, 60, 20, 25, context, 50, 50).Mix[0][3], 0.03f);
}

TEST(RetroFilm, WithoutGrainOrVignetteEachPixelDependsOnlyOnItsColour) {
  PixelBuffer source = test::Filled(30, 20, 0xFF8040C0u);
  // In a picture 30 wide, index 5 is (5, 0) and index 250 is (10, 8), so equal colours sit at
  // unequal distances from the centre.
  source.Pixels[5] = 0xFFFFFFFFu;
  source.Pixels[250] = 0xFFFFFFFFu;
  const PixelBuffer result = RunEffect(403, source, {30, 35, 60, 0, 0});
  EXPECT_EQ(result.Pixels[5], result.Pixels[250]);
  for (size_t i = 0; i < result.Pixels.size(); ++i) {
    if (i != 5 && i != 250) {
      ASSERT_EQ(result.Pixels[i], result.Pixels[0]);
    }
  }
  EXPECT_NE(result.Pixels[0], source.Pixels[0]);
}

// The meaning of the five values depends on Id: index 3 is the grain for both, but the vignette is
// index 2 for 402 and index 4 for 403, while index 4 of 402 is the blur.
struct FilmCase {
  int32_t Id;
  std::vector<int32_t> Parameters;
};

class FilmEffects : public testing::TestWithParam<FilmCase> {};

TEST_P(FilmEffects, SerialParallelAndWorkerCountsAgree) {
  const FilmCase& c = GetParam();
  EXPECT_TRUE(EffectRegistry::Find(c.Id).has_value());
  const PixelBuffer source = test::Noise(150, 90, 11, true);
  const PixelBuffer copy = source;
  const PixelBuffer serial = RunEffect(c.Id, source, c.Parameters, false);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunEffect(c.Id, source, c.Parameters, true); });
  EXPECT_EQ(serial, one);
  EXPECT_EQ(one, eight);
  EXPECT_EQ(RunEffect(c.Id, source, c.Parameters), serial);  // the grain is fixed
  EXPECT_EQ(source, copy);
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    const uint32_t a = source.Pixels[i] >> 24;
    // Alpha is kept and nearly transparent pixels are left as they are
    // (unless Vintage blurs the picture first).
    if (c.Id == 403 || c.Parameters[4] == 0) {
      ASSERT_EQ(serial.Pixels[i] >> 24, a);
      if (a < 5) {
        ASSERT_EQ(serial.Pixels[i], source.Pixels[i]);
      }
    }
    // Pixels are premultiplied, so a colour byte above its alpha would be invalid, with or without
    // blur.
    for (int shift : {0, 8, 16}) ASSERT_LE((serial.Pixels[i] >> shift) & 0xFFu, serial.Pixels[i] >> 24);
  }
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}}) {
    EXPECT_EQ(RunEffect(c.Id, test::Noise(w, h, 2), c.Parameters).Pixels.size(), static_cast<size_t>(w * h));
  }
}

TEST_P(FilmEffects, ACropTakesTheVignetteOfTheWholePicture) {
  const FilmCase& c = GetParam();
  // No grain (it follows the crop's own coordinates) and no blur (it clamps
  // at the crop's edges).
  std::vector<int32_t> p = c.Parameters;
  p[3] = 0;
  if (c.Id == 402) p[4] = 0;
  const int32_t vignette = c.Id == 402 ? 2 : 4;
  p[vignette] = 100;
  const PixelBuffer whole = test::Noise(120, 80, 13);
  const PixelBuffer full = RunEffect(c.Id, whole, p);
  EffectContext context;
  context.FullSource = std::make_shared<const PixelBuffer>(whole);
  context.FullWidth = 120;
  context.FullHeight = 80;
  // The crop covers x 70 to 119, so the whole picture's centre (60, 40) lies outside it, at (-10,
  // 30) in crop coordinates. A vignette centred on the crop itself, at (25, 30), would give
  // different bytes.
  context.CropX = 70;
  context.CropY = 10;
  const PixelBuffer crop = RunEffect(c.Id, whole.Crop(70, 10, 50, 60), p, false, &context);
  EXPECT_EQ(crop, full.Crop(70, 10, 50, 60));
}

TEST_P(FilmEffects, ParametersOutsideTheRangeActAsItsEnds) {
  const FilmCase& c = GetParam();
  const PixelBuffer source = test::Noise(40, 30, 17);
  EXPECT_EQ(RunEffect(c.Id, source, {-1000000, -1000000, -1000000, -1000000, -1000000}),
            RunEffect(c.Id, source, {0, 0, 0, 0, 0}));
  EXPECT_EQ(RunEffect(c.Id, source, {1000000, 1000000, 1000000, 1000000, 1000000}),
            RunEffect(c.Id, source, {100, 100, 100, 100, 100}));
}

INSTANTIATE_TEST_SUITE_P(Defaults, FilmEffects,
                         testing::Values(FilmCase{402, {0, 70, 50, 50, 25}}, FilmCase{402, {100, 100, 100, 100, 100}},
                                         FilmCase{402, {40, 60, 70, 80, 0}},
                                         FilmCase{403, {30, 35, 60, 20, 25}}, FilmCase{403, {100, 100, 100, 100, 100}}),
                         [](const testing::TestParamInfo<FilmCase>& info) {
                           // GoogleTest names may hold only letters, digits and underscores; the
                           // index keeps cases of one effect apart, as in 402_0 and 402_1.
                           return std::to_string(info.param.Id) + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace gr
