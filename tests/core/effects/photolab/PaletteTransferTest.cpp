/*
 * Checks effect 406, which recolours a picture with the palette of a reference picture. The lower
 * tests call the colour conversions, quantiles and clustering directly with small inputs; the
 * upper ones go through RunTransfer, which puts the reference into an EffectContext, runs the
 * effect and reads the palette back from the same context. Colourful and Noise supply sources and
 * references, so expected results follow from slider meanings, known weights or a second run
 * rather than from stored pictures.
 */
#include "core/effects/photolab/PaletteTransfer.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <set>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "ColourTableChecks.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using PaletteTransfer::Lab;

// The first value is the intensity, the second the number of colours, the fourth the lightness
// mapping and the fifth the saturation.
const std::vector<int32_t> kDefaults{100, 50, 50, 50, 50};

// A smooth, colourful picture: hue across, brightness down.
PixelBuffer Colourful(int w, int h, int seed) {
  // Needs at least two rows, because the brightness divides by h - 1. The phases 2.1 and 4.2 are
  // about a third and two thirds of a turn, which spreads the channels around the hue circle, and
  // the seed shifts the hue sideways. Brightness runs from 0.15 in the top row to 1 in the bottom
  // row, so the channels stay within 0..255.
  PixelBuffer p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double t = (x + seed * 7) * 6.283 / w, v = 0.15 + 0.85 * y / (h - 1);
      const auto c = [&](double phase) {
        return static_cast<uint32_t>(std::lround(255 * v * (0.5 + 0.5 * std::sin(t + phase))));
      };
      p.Pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | c(0) << 16 | c(2.1) << 8 | c(4.2);
    }
  }
  return p;
}

std::shared_ptr<const PaletteReference> Reference(const PixelBuffer& picture) {
  return std::make_shared<const PaletteReference>(PaletteReference::FromPicture(picture));
}

// Without a reference the effect uses the built-in one. The palette can be read just after the
// run, since the effect leaves it in the context; if none was set, the caller gets an empty list.
PixelBuffer RunTransfer(const PixelBuffer& source, const std::vector<int32_t>& p = kDefaults,
                        std::shared_ptr<const PaletteReference> reference = nullptr,
                        std::vector<uint32_t>* palette = nullptr) {
  EffectContext context;
  context.PaletteReference = std::move(reference);
  PixelBuffer result = EffectRunner::Run(406, source, p, &context);
  if (palette) *palette = context.PaletteColours.value_or(std::vector<uint32_t>{});
  return result;
}

TEST(PaletteTransfer, ColourSpaceConversions) {
  // 0.04045 is the end of the straight part of the sRGB curve and still belongs to it, hence the
  // plain division.
  EXPECT_DOUBLE_EQ(PaletteTransfer::SrgbToLinear(0.04045), 0.04045 / 12.92);
  EXPECT_NEAR(PaletteTransfer::SrgbToLinear(0.5), 0.21404114, 1e-8);
  // Values outside 0..1 are clamped before they can reach a byte conversion.
  EXPECT_EQ(PaletteTransfer::LinearToSrgb(-0.5), 0.0);
  EXPECT_EQ(PaletteTransfer::LinearToSrgb(1.5), 1.0);
  EXPECT_DOUBLE_EQ(PaletteTransfer::LinearToSrgb(0.002), 12.92 * 0.002);
  EXPECT_NEAR(PaletteTransfer::LinearToSrgb(0.21404114), 0.5, 1e-8);
  EXPECT_EQ(PaletteTransfer::SrgbToLinearTable()[255], PaletteTransfer::SrgbToLinear(1.0));

  const Lab white = PaletteTransfer::LinearToOklab(1, 1, 1);
  EXPECT_NEAR(white.L, 1, 1e-7);
  EXPECT_NEAR(white.A, 0, 1e-7);
  EXPECT_NEAR(white.B, 0, 1e-7);
  EXPECT_EQ(PaletteTransfer::LinearToOklab(0, 0, 0), (Lab{0, 0, 0}));
  // The published value of pure red.
  const Lab red = PaletteTransfer::LinearToOklab(1, 0, 0);
  EXPECT_NEAR(red.L, 0.627955, 1e-5);
  EXPECT_NEAR(red.A, 0.224863, 1e-5);
  EXPECT_NEAR(red.B, 0.125846, 1e-5);
  const Lab colour = PaletteTransfer::LinearToOklab(0.2, 0.5, 0.7);
  // The way there and back must return the same colour to within 1e-6, and report it as
  // displayable.
  const PaletteTransfer::Linear back = PaletteTransfer::OklabToLinear(colour.L, colour.A, colour.B);
  EXPECT_NEAR(back.R, 0.2, 1e-6);
  EXPECT_NEAR(back.G, 0.5, 1e-6);
  EXPECT_NEAR(back.B, 0.7, 1e-6);
  EXPECT_TRUE(back.InGamut);
  EXPECT_FALSE(PaletteTransfer::OklabToLinear(0.5, 0.4, 0).InGamut);

  EXPECT_EQ(PaletteTransfer::ToString(Lab{0.5, 0, -0.25}), "Lab { L = 0.5, A = 0, B = -0.25 }");
  // Two full RGB triples and one byte left over: the trailing 7 is dropped and does not become a
  // third colour.
  const std::vector<uint8_t> bytes{255, 255, 255, 0, 0, 0, 7};
  const std::vector<Lab> list = PaletteTransfer::ToOklabList(bytes);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], white);
  EXPECT_EQ(list[1], (Lab{0, 0, 0}));
}

TEST(PaletteTransfer, QuantilesAndClusters) {
  std::vector<Lab> ramp;
  // The ramp is built from bright to dark, so Quantiles has to sort by itself. With 17 samples for
  // 17 quantiles, each one falls exactly on a sample.
  for (int i = 16; i >= 0; --i) ramp.push_back({i / 16.0, 0, 0});
  const auto q = PaletteTransfer::Detail::Quantiles(ramp);
  for (int i = 0; i < 17; ++i) EXPECT_NEAR(q[i], i / 16.0, 1e-15) << i;
  for (double v : PaletteTransfer::Detail::Quantiles({Lab{0.3, 0, 0}})) EXPECT_EQ(v, 0.3);
  // Two values: the line between them.
  EXPECT_DOUBLE_EQ(PaletteTransfer::Detail::Quantiles({Lab{0.2, 0, 0}, Lab{0.6, 0, 0}})[4], 0.3);

  // Three distinct colours asked for five clusters: the duplicates seeded
  // last get no members and are dropped; shares are member counts.
  std::vector<Lab> samples;
  for (int i = 0; i < 6; ++i) samples.push_back({0.2, 0.1, 0});
  for (int i = 0; i < 3; ++i) samples.push_back({0.8, 0, 0.1});
  samples.push_back({0.5, -0.1, -0.1});
  const auto palette = PaletteTransfer::Detail::Cluster(samples, 5, 12);
  ASSERT_EQ(palette.Colours.size(), 3u);
  EXPECT_NEAR(palette.Colours[0].L, 0.2, 1e-12);
  EXPECT_NEAR(palette.Colours[1].L, 0.8, 1e-12);
  EXPECT_NEAR(palette.Colours[2].A, -0.1, 1e-12);
  // There are ten samples, so 6, 3 and 1 members give 0.6, 0.3 and 0.1.
  EXPECT_EQ(palette.Weights, (std::vector<double>{0.6, 0.3, 0.1}));
}

TEST(PaletteTransfer, NumberOfColoursGivesTwoToSixteenPaletteColours) {
  const PixelBuffer source = Colourful(60, 40, 0);
  const auto reference = Reference(test::Noise(64, 64, 3));
  // The slider spreads 2 to 16 over 0 to 100: 50 gives 2 + 50 * 14 / 100 = 9. The noise reference
  // matters here, because clusters without members are dropped and a picture with few colours
  // could return fewer.
  for (const auto& [colours, count] : std::vector<std::pair<int32_t, size_t>>{{0, 2}, {50, 9}, {100, 16}}) {
    std::vector<uint32_t> palette;
    RunTransfer(source, {100, colours, 50, 50, 50}, reference, &palette);
    EXPECT_EQ(palette.size(), count) << colours;
    for (uint32_t c : palette) EXPECT_EQ(c >> 24, 0xFFu);
  }
}

TEST(PaletteTransfer, PaletteColoursComeInDecreasingWeight) {
  // 60 % blue, 30 % orange, 10 % green; three colours asked for.
  PaletteReference reference;
  std::vector<uint8_t> bytes;
  const auto add = [&](int count, uint8_t r, uint8_t g, uint8_t b) {
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), {r, g, b});
  };
  // The smallest group goes in first, so the expected order cannot come from the order of the
  // samples.
  add(10, 40, 160, 60);
  add(30, 230, 140, 30);
  add(60, 30, 70, 200);
  reference.Samples = PaletteTransfer::ToOklabList(bytes);
  std::vector<uint32_t> palette;
  // Slider value 7 gives 2 + 0.98, which rounds to the three colours wanted.
  RunTransfer(Colourful(30, 20, 1), {100, 7, 50, 50, 50}, std::make_shared<const PaletteReference>(reference),
              &palette);
  EXPECT_EQ(palette, (std::vector<uint32_t>{0xFF1E46C8u, 0xFFE68C1Eu, 0xFF28A03Cu}));
}

TEST(PaletteTransfer, SaturationZeroGivesGreyAndLightnessCanStay) {
  const PixelBuffer source = Colourful(50, 30, 2);
  const auto reference = Reference(Colourful(40, 40, 5));
  for (uint32_t p : RunTransfer(source, {100, 50, 50, 50, 0}, reference).Pixels) {
    const int r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
    // Rounding to bytes may part the channels of a grey by one step, so a difference of 1 is
    // accepted.
    ASSERT_LE(std::abs(r - g), 1) << std::hex << p;
    ASSERT_LE(std::abs(g - b), 1) << std::hex << p;
  }
  // Without the lightness mapping a grey stays the same grey.
  PixelBuffer ramp(256, 2);
  // Multiplying by 0x010101 copies v into the three channels, so 0x80 becomes 0x808080. Both rows
  // hold the same 256 greys.
  for (uint32_t v = 0; v < 256; ++v) ramp.Pixels[v] = ramp.Pixels[256 + v] = 0xFF000000u | v * 0x010101u;
  EXPECT_EQ(RunTransfer(ramp, {100, 50, 50, 0, 0}, reference), ramp);
  // Intensity 0 gives the input back.
  EXPECT_EQ(RunTransfer(source, {0, 50, 50, 50, 50}, reference), source);
}

TEST(PaletteTransfer, AlphaAndEmptyInputs) {
  const auto reference = Reference(Colourful(40, 40, 5));
  const PixelBuffer clear(12, 9);
  EXPECT_EQ(RunTransfer(clear, kDefaults, reference), clear);
  PaletteReference empty;
  // Through the runner an empty reference means an unchanged picture, while Transfer called
  // directly throws on empty samples, as the last test shows.
  EXPECT_EQ(RunTransfer(Colourful(8, 8, 0), kDefaults, std::make_shared<const PaletteReference>(empty)),
            Colourful(8, 8, 0));
  const PixelBuffer source = test::Noise(40, 30, 6, true);
  const PixelBuffer result = RunTransfer(source, kDefaults, reference);
  test::ExpectAlphaKept(source, result);
}

TEST(PaletteTransfer, PreviewCropUsesThePaletteOfTheWholePicture) {
  const PixelBuffer whole = Colourful(64, 48, 3);
  const auto reference = Reference(test::Noise(50, 50, 4));
  const PixelBuffer full = RunTransfer(whole, kDefaults, reference);
  EffectContext context;
  context.PaletteReference = reference;
  // The crop comes with the whole picture, its size and the crop's origin. The origin must match
  // the Crop call below. A palette worked out from the crop alone would give other colours than
  // the full run, and the preview would not match the final result.
  context.FullSource = std::make_shared<const PixelBuffer>(whole);
  context.FullWidth = whole.Width;
  context.FullHeight = whole.Height;
  context.CropX = 10;
  context.CropY = 20;
  const PixelBuffer crop = EffectRunner::Run(406, whole.Crop(10, 20, 30, 20), kDefaults, &context);
  EXPECT_EQ(crop, full.Crop(10, 20, 30, 20));
}

TEST(PaletteTransfer, TheBuiltInReferenceKeepsWarmColoursWarmAndCoolOnesCool) {
  // A photograph's usual colours in bands: an orange suit, coffee brown,
  // skin, sky blue, deep blue, foliage green, white and near black.
  const uint32_t bands[] = {0xFFE0642Au, 0xFF7A4A2Cu, 0xFFE2B49Au, 0xFF78A8DCu,
                            0xFF203C8Cu, 0xFF4C7A34u, 0xFFF4F2EEu, 0xFF141210u};
  PixelBuffer photo(80, 64);
  // Eight vertical bands of 10 pixels: x / 10 picks the colour, so x = 37 falls in band 3, sky
  // blue.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 80; ++x) photo.Pixels[static_cast<size_t>(y) * 80 + x] = bands[x / 10];
  const PixelBuffer out = RunTransfer(photo);
  auto channels = [&](int32_t band) {
    // Reads the middle of the band at half height, well away from the neighbouring colours.
    const uint32_t p = out.Pixels[static_cast<size_t>(32) * 80 + band * 10 + 5];
    return std::array<int32_t, 3>{static_cast<int32_t>(p >> 16 & 255u), static_cast<int32_t>(p >> 8 & 255u),
                                  static_cast<int32_t>(p & 255u)};
  };
  // Orange, brown and skin keep red above green above blue.
  for (int32_t band : {0, 1, 2}) {
    const auto [r, g, b] = channels(band);
    EXPECT_GT(r, g) << band;
    EXPECT_GT(g, b) << band;
    EXPECT_GT(r - b, 40) << band;
  }
  // The blues stay blue, the green stays green.
  for (int32_t band : {3, 4}) {
    const auto [r, g, b] = channels(band);
    EXPECT_GT(b, r + 30) << band;
    EXPECT_GT(b, g) << band;
  }
  // The local name gr hides the namespace gr for the rest of this test.
  const auto [gr, gg, gb] = channels(5);
  EXPECT_GT(gg, gr);
  EXPECT_GT(gg, gb);
}

TEST(PaletteTransfer, BuiltInReferenceAndReproducibleRunsForAnyWorkerCount) {
  const auto builtIn = PaletteReference::Default();
  EXPECT_EQ(builtIn, PaletteReference::Default());
  EXPECT_EQ(builtIn->Picture.Width, 360);
  EXPECT_EQ(builtIn->Picture.Height, 283);
  EXPECT_TRUE(builtIn->File.empty());
  // The samples come from a reduced picture 200 pixels wide: 283 * 200 / 360 = 157.2, so 157 rows.
  EXPECT_EQ(builtIn->Samples.size(), 200u * 157u);
  // Large references are held at 512 pixels on the longer side.
  const PaletteReference large = PaletteReference::FromPicture(Colourful(1030, 300, 0));
  EXPECT_EQ(large.Picture.Width, 512);
  // The height follows the same factor: 300 * 512 / 1030 = 149.1.
  EXPECT_EQ(large.Picture.Height, 149);

  EXPECT_TRUE(EffectRegistry::Find(406).has_value());
  const PixelBuffer source = test::Noise(90, 70, 7, true);
  for (const std::vector<int32_t>& p : {kDefaults, std::vector<int32_t>{70, 100, 0, 100, 100}}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunTransfer(source, p); });
    EXPECT_EQ(one, eight);
    EXPECT_EQ(RunTransfer(source, p), one);
    // Guards the equalities above, which an effect that did nothing would also pass.
    EXPECT_NE(one, source);
  }
  std::vector<uint32_t> a, b;
  const auto samples = PaletteTransfer::Sample(source);
  // The same samples go in twice with separate palette outputs, so both the result and the palette
  // must be reproducible. The colour slider at 50 again means nine colours.
  EXPECT_EQ(PaletteTransfer::Transfer(samples, builtIn->Samples, 50, 50, 50, 50, a),
            PaletteTransfer::Transfer(samples, builtIn->Samples, 50, 50, 50, 50, b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 9u);
  // Either list being empty is an error here, as there would be nothing to build quantiles or
  // clusters from.
  EXPECT_THROW(PaletteTransfer::Transfer({}, builtIn->Samples, 50, 50, 50, 50, a), ArgumentError);
  EXPECT_THROW(PaletteTransfer::Transfer(samples, {}, 50, 50, 50, 50, a), ArgumentError);
}

}  // namespace
}  // namespace gr
