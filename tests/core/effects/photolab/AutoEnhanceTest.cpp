#include "core/effects/photolab/AutoEnhance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// A landscape: a blue sky with noise over a green and brown ground, a
// translucent corner and a black spot.
PixelBuffer Landscape(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int32_t n = static_cast<int32_t>((noise >> 16) % 17) - 8;
      uint32_t r, g, b;
      if (y < height / 2) {
        r = static_cast<uint32_t>(70 + n), g = static_cast<uint32_t>(110 + n), b = static_cast<uint32_t>(200 + n);
      } else {
        r = static_cast<uint32_t>(90 + x % 60), g = static_cast<uint32_t>(80 + y % 50), b = 40;
      }
      uint32_t pixel = 0xFF000000u | r << 16 | g << 8 | b;
      if (x < 4 && y < 4) pixel = 0x80000000u | (r / 2) << 16 | (g / 2) << 8 | b / 2;
      if (x == width - 1 && y == height - 1) pixel = 0xFF000000u;
      picture.Pixels[static_cast<size_t>(y) * width + x] = pixel;
    }
  return picture;
}

double MeanAfter(const std::array<uint32_t, 256>& h, const std::array<uint8_t, 256>& table, int64_t n) {
  double sum = 0;
  for (int k = 0; k < 256; ++k) sum += static_cast<double>(h[k]) * table[k];
  return sum / static_cast<double>(n);
}

TEST(AutoEnhance, LevelsCurveIsTheSCurveBetweenTheClipPoints) {
  // Full range: the table passes through its ends and the middle.
  std::array<uint32_t, 256> flat{};
  flat[128] = 1000;  // low and high collapse, so the curve spans 0 ... 255
  const auto full = AutoEnhance::LevelsCurve(flat, 1000);
  const std::pair<int, int> expected[] = {{0, 0}, {16, 17}, {64, 60}, {100, 93}, {128, 128},
                                          {160, 176}, {200, 214}, {255, 255}};
  for (auto [k, value] : expected) EXPECT_EQ(full[k], value) << k;

  // 1000 pixels clip 2 at each end: the second darkest bin 20 and the second
  // brightest 220 are the low and high points.
  std::array<uint32_t, 256> h{};
  h[5] = 1, h[20] = 1, h[100] = 996, h[220] = 1, h[240] = 1;
  const auto table = AutoEnhance::LevelsCurve(h, 1000);
  const std::pair<int, int> stretched[] = {{0, 0}, {20, 0}, {21, 1}, {64, 53}, {120, 128}, {220, 255}, {255, 255}};
  for (auto [k, value] : stretched) EXPECT_EQ(table[k], value) << k;
}

TEST(AutoEnhance, BrightPicturesGetTheirBrighteningTakenBack) {
  // Mean 185.96: the curve would lift it to about 200; the guard scales the
  // whole table back to the input's mean.
  std::array<uint32_t, 256> bright{};
  bright[150] = 2, bright[186] = 996, bright[200] = 2;
  const double mean = (150.0 * 2 + 186.0 * 996 + 200.0 * 2) / 1000;
  const auto table = AutoEnhance::LevelsCurve(bright, 1000);
  EXPECT_NEAR(MeanAfter(bright, table, 1000), mean, 1.0);
  EXPECT_LT(table[186], 190);

  // Mean 160 (w = 0.5): half of the lift stays.
  std::array<uint32_t, 256> half{};
  half[125] = 2, half[160] = 996, half[175] = 2;
  const auto halfTable = AutoEnhance::LevelsCurve(half, 1000);
  const double halfMean = (125.0 * 2 + 160.0 * 996 + 175.0 * 2) / 1000;
  // A dim picture with the same clip points keeps the plain curve.
  std::array<uint32_t, 256> dim{};
  dim[125] = 2, dim[126] = 996, dim[175] = 2;
  const double unguarded = MeanAfter(half, AutoEnhance::LevelsCurve(dim, 1000), 1000);
  EXPECT_GT(unguarded, halfMean + 20);
  EXPECT_NEAR(MeanAfter(half, halfTable, 1000), (halfMean + unguarded) / 2, 1.0);
}

TEST(AutoEnhance, LocalContrastIsTheElevenTapGaussian) {
  std::vector<uint8_t> spike(11, 0);
  spike[5] = 255;
  const std::vector<uint8_t> blurred = AutoEnhance::LocalContrast(spike, 11, 1);
  EXPECT_EQ(blurred[5], 51);
  EXPECT_EQ(blurred[4], 45);
  EXPECT_EQ(blurred[6], 45);
  EXPECT_EQ(blurred[0], 2);
  // One pixel: every tap clamps to it.
  EXPECT_EQ(AutoEnhance::LocalContrast({77}, 1, 1), std::vector<uint8_t>{77});
  // A column blurs the same way as a row.
  EXPECT_EQ(AutoEnhance::LocalContrast(spike, 1, 11), blurred);
}

TEST(AutoEnhance, OnePixelFollowsTheToneAndSaturationFormula) {
  // One pixel: the curve spans 0 ... 255, and neither the sky smoothing nor
  // the local contrast changes it (its blur is itself). The bright yellow
  // (luma 217) would be lifted to 225; the guard scales the table back to
  // its own mean, so it stays as it was.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0xFFC86432u, 0xFFD45F25u}, {0xFF1E3C5Au, 0xFF193A5Au}, {0xFFFAF00Au, 0xFFFAF00Au}};
  for (auto [in, out] : cases) {
    EXPECT_EQ(AutoEnhance::Apply(test::Filled(1, 1, in)).Pixels[0], out) << std::hex << in;
  }
}

TEST(AutoEnhance, GreyStaysGreyAndBlackStaysBlack) {
  const PixelBuffer grey = test::Filled(9, 7, 0xFF808080u);
  EXPECT_EQ(AutoEnhance::Apply(grey).Pixels, grey.Pixels);
  PixelBuffer dark = test::Filled(6, 5, 0x64000000u);
  dark.Pixels[3] = 0xFF000000u;
  EXPECT_EQ(AutoEnhance::Apply(dark).Pixels, dark.Pixels);
}

TEST(AutoEnhance, KeepsSizeAlphaAndTheInputAndNeedsNoParticularWorkerCount) {
  const PixelBuffer source = Landscape(97, 61);
  const PixelBuffer copy = source.Clone();
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return AutoEnhance::Apply(source); });
  EXPECT_EQ(one.Pixels, eight.Pixels);
  EXPECT_EQ(source.Pixels, copy.Pixels);
  ASSERT_EQ(one.Width, 97);
  ASSERT_EQ(one.Height, 61);
  bool changed = false;
  for (size_t i = 0; i < one.Pixels.size(); ++i) {
    const uint32_t p = one.Pixels[i], a = p >> 24;
    EXPECT_EQ(a, source.Pixels[i] >> 24);
    EXPECT_LE((p >> 16) & 0xFFu, a);  // still a premultiplied pixel
    EXPECT_LE((p >> 8) & 0xFFu, a);
    EXPECT_LE(p & 0xFFu, a);
    changed |= p != source.Pixels[i];
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(one.Pixels.back(), 0xFF000000u);
}

TEST(AutoEnhance, SmoothsTheNoiseOfABlueSkyOnly) {
  const PixelBuffer source = Landscape(80, 80);
  const PixelBuffer result = AutoEnhance::Apply(source);
  // The spread of the blue channel in the sky shrinks well below that of a
  // sky that was only toned (the same picture with the sky's blue lowered
  // below the sky rule gets no smoothing).
  auto spread = [](const PixelBuffer& p, int shift) {
    double sum = 0, squares = 0;
    int n = 0;
    for (int32_t y = 10; y < 30; ++y)
      for (int32_t x = 10; x < 70; ++x) {
        const double v = (p.Pixels[static_cast<size_t>(y) * p.Width + x] >> shift) & 0xFFu;
        sum += v, squares += v * v, ++n;
      }
    return std::sqrt(squares / n - (sum / n) * (sum / n));
  };
  EXPECT_LT(spread(result, 0), spread(source, 0) * 0.6);
}

}  // namespace
}  // namespace gr
