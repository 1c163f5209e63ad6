// The veduta tone map: reduction, percentiles, the tone curve's settings at
// the extremes, the colour transfer it builds on, and the reference colours
// the program carries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/VedutaMap.h"
#include "core/Errors.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "core/image/BgrImage.h"

namespace gr::ClassicPainting {
namespace {

namespace vt = gr::PaletteTransfer;

// Calls bgr once per pixel with a pointer to its three bytes, in the order blue, green, red. Rows
// start Stride bytes apart, so padded rows work too.
BgrImage Picture(int width, int height, const std::function<void(int, int, uint8_t*)>& bgr) {
  BgrImage picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bgr(x, y, picture.Data.data() + static_cast<size_t>(y) * picture.Stride + 3 * x);
  }
  return picture;
}

BgrImage Filled(int width, int height, uint8_t value) {
  return Picture(width, height, [value](int, int, uint8_t* p) { p[0] = p[1] = p[2] = value; });
}

// Compares bit patterns: 0.0 and -0.0 differ, identical NaNs match. The size check comes first
// because memcmp reads a.size() floats from both buffers.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

vt::Lab LabOf(uint32_t rgb) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                            static_cast<uint8_t>(rgb)};
  return vt::ToOklabList(bytes)[0];
}

TEST(VedutaMap, FitKeepsLongSide800AndReduces801) {
  BgrImage reduced;
  const BgrImage wide = Filled(800, 300, 10);
  // Addresses are compared, not pixels: a picture that fits comes back as the very object passed
  // in, so it must outlive the result.
  EXPECT_EQ(&VedutaMap::Fit(wide, 800, reduced), &wide);
  EXPECT_TRUE(reduced.Data.empty());
  const BgrImage wider = Filled(801, 300, 10);
  const BgrImage& fitted = VedutaMap::Fit(wider, 800, reduced);
  EXPECT_NE(&fitted, &wider);
  EXPECT_EQ(fitted.Width, 800);
  EXPECT_EQ(fitted.Height, 300);  // 299.63 rounds to 300
  // Tiny results become 2 pixels.
  const BgrImage thin = Filled(1000, 1, 10);
  // 1 x 200 / 1000 is 0.2, which would round to no rows at all without the lower limit.
  const BgrImage& strip = VedutaMap::Fit(thin, 200, reduced);
  EXPECT_EQ(strip.Width, 200);
  EXPECT_EQ(strip.Height, 2);
}

TEST(VedutaMap, PercentileIsTheFirstBinReachingTheFraction) {
  std::array<int32_t, 256> bins{};
  bins[10] = 1;
  bins[20] = 98;
  bins[200] = 1;
  // The running sums are 1 at bin 10, 99 at bin 20 and 100 at bin 200. Fraction 0.5 asks for 50
  // pixels and 0.99 for 99, both first reached at bin 20.
  EXPECT_EQ(VedutaMap::Percentile(0.01f, bins, 100), 10.0f / 255);
  EXPECT_EQ(VedutaMap::Percentile(0.5f, bins, 100), 20.0f / 255);
  EXPECT_EQ(VedutaMap::Percentile(0.99f, bins, 100), 20.0f / 255);
  EXPECT_EQ(VedutaMap::Percentile(1.0f, bins, 100), 200.0f / 255);
  // More than the picture holds: 1.
  EXPECT_EQ(VedutaMap::Percentile(1.0f, bins, 101), 1.0f);
}

TEST(VedutaMap, ToneSettingsAtTheExtremes) {
  struct Case {
    uint8_t Value;
    float Low, Gain, Gamma;
  };
  // In a picture of one value the percentiles are that value. Black: m 0.05 gives log(0.35) /
  // log(0.05) = 0.35, raised to the lower limit 0.93. White: Low is 1 x 0.6, and m 0.95 gives
  // about 20.5, cut to 1.
  const Case cases[] = {
      {0, 0.0f, static_cast<float>(0.97 / 0.95), 0.93f},                // m clamps to 0.05
      {255, 0.6f, static_cast<float>(0.97 / (1.0f - 0.6f)), 1.0f},     // Gain 2.425, m 0.97 -> 0.95
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Value));
    const VedutaMap map(Filled(40, 30, c.Value));
    EXPECT_EQ(map.Low, c.Low);
    EXPECT_EQ(map.Gain, c.Gain);
    EXPECT_NEAR(map.Gain, c.Value == 0 ? 1.0210526f : 2.425f, 1e-6f);
    EXPECT_EQ(map.Gamma, c.Gamma);
    EXPECT_EQ(map.Lut.size(), 107811u);
  }
}

TEST(VedutaMap, OnePixelIsItsOwnPercentiles) {
  // Bin of (R 0.299 + G 0.587 + B 0.114) x 255 for R 200, G 100, B 50: 124.
  const VedutaMap map(Picture(1, 1, [](int, int, uint8_t* p) {
    p[0] = 50;
    p[1] = 100;
    p[2] = 200;
  }));
  // Every setting follows from this p, about 0.4863: Low is 0.2918, Gain 0.97 / 0.6582 = 1.4736
  // and m 0.2866. log(0.35) / log(m) is then 0.84, so Gamma ends at its limit 0.93.
  const float p = 124.0f / 255;
  EXPECT_EQ(map.Low, static_cast<float>(p * 0.6));
  const float gain = static_cast<float>(0.97 / std::max(0.2, static_cast<double>(0.95f - map.Low)));
  EXPECT_EQ(map.Gain, gain);
  // The limits keep log(m) finite and away from 0, since the next line divides by it.
  const double m = std::clamp(static_cast<double>(gain * (p - map.Low)), 0.05, 0.95);
  EXPECT_NEAR(map.Gamma, std::clamp(std::log(0.35) / std::log(m), 0.93, 1.0), 1e-6);
  EXPECT_EQ(map.Lut.size(), 107811u);
}

TEST(VedutaMap, TransparencyPlaysNoPart) {
  // Straight colours 0 and 255 survive premultiplication exactly, so both
  // buffers give the same colour bytes, whatever their alpha.
  PixelBuffer opaque(30, 20), seeThrough(30, 20);
  for (int i = 0; i < 600; ++i) {
    const uint32_t r = (i % 3 == 0) ? 0xFFu : 0, g = (i % 5 == 0) ? 0xFFu : 0, b = (i % 7 == 0) ? 0xFFu : 0;
    opaque.Pixels[i] = 0xFF000000u | r << 16 | g << 8 | b;
    const uint32_t a = i % 2 == 0 ? 0xFFu : 0x80u;
    // Colours are stored premultiplied: at alpha 0x80 a 255 becomes 128, and 128 x 255 / 128 is
    // 255 again.
    seeThrough.Pixels[i] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
  }
  const BgrImage::Converted first = BgrImage::FromPixelBuffer(opaque);
  const BgrImage::Converted second = BgrImage::FromPixelBuffer(seeThrough);
  ASSERT_EQ(first.Image, second.Image);
  const VedutaMap a(first.Image), b(second.Image);
  EXPECT_EQ(a.Low, b.Low);
  EXPECT_EQ(a.Gain, b.Gain);
  EXPECT_EQ(a.Gamma, b.Gamma);
  EXPECT_TRUE(SameBits(a.Lut, b.Lut));
}

// The arguments are value, low, gain and gamma. (0.1 - 0.2) x 2 is negative and ends at 0, (0.9 -
// 0.2) x 2 = 1.4 ends at 1, and 0.5 to the power 0.5 is 0.7071.
TEST(VedutaMap, ToneCurve) {
  EXPECT_EQ(VedutaMap::Tone(0.1f, 0.2f, 2, 1), 0.0f);
  EXPECT_EQ(VedutaMap::Tone(0.9f, 0.2f, 2, 1), 1.0f);
  EXPECT_NEAR(VedutaMap::Tone(0.45f, 0.2f, 2, 0.5f), std::sqrt(0.5f), 1e-6f);
}

// ---- The colour transfer ---------------------------------------------------------

std::vector<uint8_t> Gradient(int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    bytes.push_back(static_cast<uint8_t>(40 + (i * 7) % 200));
    bytes.push_back(static_cast<uint8_t>(60 + (i * 13) % 150));
    bytes.push_back(static_cast<uint8_t>(30 + (i * 3) % 210));
  }
  return bytes;
}

TEST(VedutaMap, TransferToTheCarriedPaletteIsAPureFunctionOfItsInputs) {
  const std::vector<vt::Lab> source = vt::ToOklabList(Gradient(900));
  const std::vector<vt::Lab> reference = vt::ToOklabList(OldPaintings::LoadResource("CanalettoPalette.bin"));
  std::vector<uint32_t> palette1, palette2;
  const std::vector<float> one = vt::Transfer(source, reference, 100, 35, 40, 45, palette1);
  const std::vector<float> two = vt::Transfer(source, reference, 100, 35, 40, 45, palette2);
  ASSERT_EQ(one.size(), 107811u);
  EXPECT_TRUE(SameBits(one, two));
  EXPECT_EQ(palette1, palette2);
  for (float v : one) {
    // ASSERT ends the test at the first value out of range, NaN included, instead of reporting one
    // failure per entry.
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  // Other settings give another table.
  EXPECT_FALSE(SameBits(one, vt::Transfer(source, reference, 50, 35, 40, 45, palette2)));
}

// ---- The carried reference colours -------------------------------------------------

TEST(VedutaPalette, SpreadsAroundEveryStyleColour) {
  const std::vector<uint8_t> file = OldPaintings::LoadResource("CanalettoPalette.bin");
  ASSERT_EQ(file.size(), 13800u);
  const std::vector<vt::Lab> colours = vt::ToOklabList(file);
  // The start values lie at the opposite ends, so an empty list would leave a spread of -1 and
  // fail below.
  double lowest = 1, highest = 0;
  for (const vt::Lab& c : colours) {
    lowest = std::min(lowest, c.L);
    highest = std::max(highest, c.L);
  }
  EXPECT_GE(highest - lowest, 0.5);
  const PainterStyle style = PainterStyles::FromName("canaletto");
  ASSERT_EQ(style.Palette.size(), 12u);
  for (uint32_t centre : style.Palette) {
    const vt::Lab c = LabOf(centre);
    // Counts the colours within a straight-line distance of 0.06 in Oklab. A colour close to two
    // centres counts for both.
    int near = 0;
    for (const vt::Lab& x : colours) {
      const double dl = x.L - c.L, da = x.A - c.A, db = x.B - c.B;
      if (std::sqrt(dl * dl + da * da + db * db) <= 0.06) ++near;
    }
    EXPECT_GE(near, 150) << std::hex << centre;
  }
}

}  // namespace
}  // namespace gr::ClassicPainting
