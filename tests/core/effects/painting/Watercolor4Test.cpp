/*
 * Checks effect 313 from the outside in: whole runs through EffectRunner, the stage driver
 * Watercolor4::Paint on float planes, and WcPainting by itself. Several tests paint the planes
 * directly, turn them into pixels with Compose and require the effect's output to be identical,
 * which ties the layers together. Others pin digests of the planes, or follow the progress reports
 * and the live view that a run publishes through its EffectContext. The picture's long side
 * divided by 2000 is the scale handed to the stage driver.
 */
#include "core/effects/painting/Watercolor4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "core/brushes/Finish.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/image/Resample.h"
#include "core/watercolour/WcOptics.h"
#include "core/watercolour/WcPaper.h"
#include "core/watercolour/WcState.h"

namespace gr {
namespace {

// The second entry is the strength of the contours. Fifty is also what an entry outside the range
// falls back to.
const std::vector<int32_t> kDefaults{50, 50, 50, 50, 50};

// The effect's last step: the planes on the canvas colour, opaque.
PixelBuffer Compose(const WcKit::Planes& painted, int32_t w, int32_t h, std::array<float, 3> canvas = {1, 1, 1}) {
  // Has to reproduce the effect's own rounding exactly, since its result is compared for equality
  // with whole runs.
  PixelBuffer out(w, h);
  for (size_t i = 0; i < out.Pixels.size(); ++i) {
    uint32_t p = 0xFF000000u;
    for (int32_t c = 0; c < 3; ++c) {
      const float v = Finish::Clamp01(painted[c][i] * canvas[c]);
      // Adding 0.5 before the cut to a whole number rounds to the nearest level: 0.5 gives 127.5 +
      // 0.5 = 128. Plane 0 goes to bits 16 to 23, plane 2 to the lowest byte.
      p |= static_cast<uint32_t>(v * 255.0 + 0.5) << (16 - 8 * c);
    }
    out.Pixels[i] = p;
  }
  return out;
}

TEST(Watercolor4, RegisteredTheSameOnEveryRunAndWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(72, 54);
  // A value no run here would leave behind, so that the 0 found below shows the run itself wrote
  // it.
  EffectContext::LastSeed = 77;
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(313, photo, kDefaults);
  EXPECT_EQ(EffectContext::LastSeed.load(), 0);
  EXPECT_EQ(test::RunWithCores(313, photo, kDefaults, 3), first);
  // An explicit seed of 0 gives the same picture as no seed: without one this effect is
  // repeatable, not random.
  EXPECT_EQ(test::RunWithCores(313, photo, kDefaults, 3, 0), first);
  const PixelBuffer seeded = test::RunWithCores(313, photo, kDefaults, 3, 12345);
  EXPECT_EQ(test::RunWithCores(313, photo, kDefaults, 5, 12345), seeded);
  EXPECT_NE(seeded, first);
  EXPECT_NE(first, photo);
  EXPECT_TRUE(std::all_of(first.Pixels.begin(), first.Pixels.end(), [](uint32_t p) { return p >> 24 == 255; }));
}

TEST(Watercolor4, WorkingSizeTable) {
  struct Case {
    double S, C;
    int32_t D;
    double E, Scale, PaintingScale;
    int32_t Margin;
  };
  const Case cases[] = {{800, 1, 1300, 1, 0.4, 0.4, 6},
                        {1300, 1, 1300, 1, 0.65, 0.65, 10},
                        {1600, 1, 1300, 0.8125, 0.8, 0.65, 10},
                        {4000, 1.414214, 1838, 0.4595, 1.414214, 0.649831, 10},
                        {10000, 2.236068, 2000, 0.2, 2.236068, 0.447214, 7}};
  for (const Case& c : cases) {
    // For S = 4000: C is sqrt(2) = 1.414214, D is 1300 x C cut to 1838, E is 1838 / 4000 = 0.4595
    // and the scale is 2 / C = 1.414214. At 10000, 1300 x C would be about 2907, but D stops at
    // 2000. Up to 2000 C stays at 1, and E does not rise above 1.
    const Watercolor4::Working w = Watercolor4::WorkingSize(c.S / 2000);
    EXPECT_NEAR(w.C, c.C, 5e-7) << c.S;
    EXPECT_EQ(w.D, c.D) << c.S;
    EXPECT_NEAR(w.E, c.E, 5e-5) << c.S;
    EXPECT_NEAR(w.S, c.Scale, 5e-7) << c.S;
    // A reduced painting is made at a scale reduced by the same factor: at 1600 that is 0.8 x
    // 0.8125 = 0.65. The margin follows from this scale, not from the picture's.
    const double painting = w.E < 1 ? w.S * w.E : w.S;
    EXPECT_NEAR(painting, c.PaintingScale, 5e-7) << c.S;
    EXPECT_EQ(Watercolor4::Margin(painting), c.Margin) << c.S;
  }
  // 1300 is painted at full size, 1301 reduced and upscaled.
  EXPECT_EQ(Watercolor4::WorkingSize(1300 / 2000.0).E, 1.0);
  EXPECT_DOUBLE_EQ(Watercolor4::WorkingSize(1301 / 2000.0).E, 1300 / 1301.0);
}

TEST(Watercolor4, MirrorAndCanvasColour) {
  // Reflection turns on the edge cell without repeating it, so positions recur after 2(n - 1)
  // cells. 7 in 3 has a period of 4: 7 leaves 3, which folds back to 1. With a single cell the
  // period would be 0, and the answer is cell 0.
  for (auto [a, n, m] : {std::tuple{-1, 5, 1}, {5, 5, 3}, {0, 5, 0}, {4, 5, 4}, {-3, 2, 1}, {7, 3, 1}, {-2, 1, 0}})
    EXPECT_EQ(Watercolor4::Mirror(a, n), m) << a << " in " << n;
  EffectContext context;
  EXPECT_EQ(Watercolor4::CanvasColour(context), (std::array<float, 3>{1, 1, 1}));
  context.PaperColour = 0x00FF8033u;
  // The paper colour is read as 0xRRGGBB: FF, 80 and 33 become 1, 128 / 255 and 51 / 255. Without
  // one the canvas is white, as checked above.
  EXPECT_EQ(Watercolor4::CanvasColour(context), (std::array<float, 3>{1.0f, 128 / 255.0f, 51 / 255.0f}));
}

TEST(Watercolor4, ColourIntensityAroundTheLuma) {
  const WcKit kit;
  for (int32_t colour : {0, 100}) {
    WcKit::Planes planes{{0.8f, 0.1f}, {0.4f, 0.1f}, {0.2f, 0.9f}};
    const WcKit::Planes before = planes;
    Watercolor4::ColourIntensity(planes, colour, kit);
    // The factor runs from 0.4 at 0 to 1.6 at 100 and is 1 at 50, where the colours stay as they
    // are.
    const double k = colour * 1.2 / 100 + 0.4;
    for (size_t i = 0; i < 2; ++i) {
      // The luma is narrowed to float before it is used, while the rest is worked out in double;
      // exact equality needs this same order. In the second pixel it is about 0.191, so at factor
      // 1.6 blue 0.9 would become 1.33 and is clamped to 1.
      const float y = static_cast<float>(0.299 * before[0][i] + 0.587 * before[1][i] + 0.114 * before[2][i]);
      for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(planes[c][i], static_cast<float>(std::clamp((before[c][i] - y) * k + y, 0.0, 1.0)));
    }
  }
}

TEST(Watercolor4, ThinPicturesComeBackUnchangedAndTwoByTwoIsPainted) {
  for (auto [w, h] : {std::pair{1, 9}, {9, 1}, {1, 1}}) {
    PixelBuffer photo = test::Scene(w, h);
    // A half-transparent pixel makes the comparison cover alpha as well: the picture has to come
    // back bit for bit.
    photo.Pixels[0] = 0x80402010u;
    EffectContext::LastSeed = 77;
    EffectContext context;
    bool reported = false;
    context.Progress = [&](int32_t) { reported = true; };
    EXPECT_EQ(EffectRunner::Run(313, photo, kDefaults, &context), photo) << w << " x " << h;
    // A picture one pixel wide or high is returned before the run touches the last seed or reports
    // progress.
    EXPECT_EQ(EffectContext::LastSeed.load(), 77);
    EXPECT_FALSE(reported);
  }
  const PixelBuffer tiny = test::Scene(2, 2);
  const PixelBuffer painted = test::ExpectSameWithOneAndEightWorkers(313, tiny, kDefaults);
  EXPECT_EQ(painted.Width, 2);
  EXPECT_NE(painted, tiny);
}

TEST(Watercolor4, TransparentPixelsKeepTheirAlpha) {
  PixelBuffer photo = test::Scene(40, 30);
  for (int32_t x = 0; x < 40; ++x) {
    photo.Pixels[x] = 0;                                     // clear
    // The mask limits each channel to 127, below the alpha of 128, so the second row is valid
    // premultiplied colour.
    photo.Pixels[40 + x] = 0x80000000u | (photo.Pixels[40 + x] & 0x007F7F7Fu);  // half
  }
  const PixelBuffer out = test::RunWithCores(313, photo, kDefaults, 4);
  for (size_t i = 0; i < out.Pixels.size(); ++i) {
    const uint32_t a = out.Pixels[i] >> 24;
    ASSERT_EQ(a, photo.Pixels[i] >> 24) << i;
    // No channel may exceed its alpha, which also forces the cleared row to stay entirely zero.
    for (int32_t shift : {0, 8, 16}) ASSERT_LE((out.Pixels[i] >> shift) & 0xFF, a) << i;
  }
}

TEST(Watercolor4, ProgressOrderContoursAndLiveView) {
  const PixelBuffer photo = test::Scene(64, 48);
  for (int32_t contours : {50, 0}) {
    EffectContext context;
    context.LiveViewWanted = true;
    std::vector<int32_t> reports;
    int snapshots = 0;
    std::function<PixelBuffer()> firstView;
    context.Progress = [&](int32_t percent) {
      reports.push_back(percent);
      if (context.LiveView) {
        // Keeps the first function handed out, to be called again after the run and compared with
        // the final one.
        if (!firstView) firstView = context.LiveView;
        const PixelBuffer view = context.LiveView();
        EXPECT_GT(view.Width, 0);
        ++snapshots;
      }
    };
    const PixelBuffer out = EffectRunner::Run(313, photo, {50, contours, 50, 50, 50}, &context);
    ASSERT_GE(reports.size(), 10u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // Sorted and without equal neighbours means strictly rising: no percentage is reported twice.
    EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());
    EXPECT_EQ(std::vector<int32_t>(reports.begin(), reports.begin() + 5), (std::vector<int32_t>{1, 5, 8, 10, 14}));
    // The contours add a report of their own, 98, so the fixed tail is four long with them and
    // three without.
    std::vector<int32_t> tail(reports.end() - (contours ? 4 : 3), reports.end());
    EXPECT_EQ(tail, contours ? std::vector<int32_t>({95, 97, 98, 100}) : std::vector<int32_t>({95, 97, 100}));
    for (size_t j = 5; j + (contours ? 4 : 3) < reports.size(); ++j) {
      EXPECT_GT(reports[j], 14);
      EXPECT_LT(reports[j], 95);
    }
    // The glaze reports follow the pass formula for one pass count.
    const std::vector<int32_t> middle(reports.begin() + 5, reports.end() - (contours ? 4 : 3));
    bool formula = false;
    // The number of passes is not visible from here, so the test looks for one count that explains
    // the whole middle part. A report has to equal the formula for some k from -1 to passes - 1,
    // with whole-number division throughout.
    for (int32_t passes = 1; passes < 80 && !formula; ++passes) {
      formula = std::all_of(middle.begin(), middle.end(), [&](int32_t r) {
        for (int32_t k = -1; k < passes; ++k)
          if (((k + 1) * 80) / (passes + 1) + 14 + ((80 / (passes + 1)) * 4) / 6 == r) return true;
        return false;
      });
    }
    EXPECT_TRUE(formula);
    EXPECT_GT(snapshots, 3);
    // The finished live view is the result (opaque source, white canvas).
    ASSERT_TRUE(context.LiveView);
    const PixelBuffer view = context.LiveView();
    ASSERT_EQ(view.Width, 64);
    ASSERT_EQ(view.Height, 48);
    // The function is set once and follows the pictures the run publishes.
    ASSERT_TRUE(firstView);
    // Called after the run, the function from the first report has to show the finished picture,
    // not the early state it was handed out with.
    EXPECT_EQ(firstView(), view);
    // The view may differ from the result by one level in each colour channel; alpha is left out
    // of the comparison.
    for (size_t i = 0; i < view.Pixels.size(); ++i)
      for (int32_t shift : {0, 8, 16})
        ASSERT_LE(std::abs(static_cast<int32_t>((view.Pixels[i] >> shift) & 0xFF) -
                           static_cast<int32_t>((out.Pixels[i] >> shift) & 0xFF)),
                  1);
  }
}

TEST(Watercolor4, FiveGlazesReportTheirProgressSteps) {
  // passes + 1 = 5: ((k + 1) x 80) / 5 + 14 + (16 x 4) / 6.
  std::vector<int32_t> values;
  // The divisions cut off: 64 / 6 is 10, so k = -1 gives 0 + 14 + 10 = 24, and each further pass
  // adds 16.
  for (int32_t k = -1; k <= 3; ++k) values.push_back(((k + 1) * 80) / 5 + 14 + ((80 / 5) * 4) / 6);
  EXPECT_EQ(values, (std::vector<int32_t>{24, 40, 56, 72, 88}));
}

TEST(Watercolor4, ColourFiftySkipsTheColourPassAndContoursZeroTheContours) {
  const PixelBuffer photo = test::Scene(48, 36);
  const WcKit::Planes planes = Watercolor4::ToPicture(photo);
  const double x = 48 / 2000.0;
  EffectContext plain;
  // Contours are 0 and the colour varies. Each call gets a fresh relay, so no progress state
  // passes from one painting to the next.
  auto paint = [&](int32_t colour) {
    WcProgressRelay relay(plain);
    return Watercolor4::Paint(planes, 48, 36, x, WcSettings::Make(0, 50, 0, 50, 50, colour), nullptr, WcKit{}, relay,
                              nullptr);
  };
  WcProgressRelay relay(plain);
  // The stage beneath Paint, called directly. A long side of 48 is far below 1300, so nothing is
  // reduced and the working scale can be passed on as it is.
  const WcKit::Planes bare = Watercolor4::PaintPadded(planes, 48, 36, Watercolor4::WorkingSize(x).S,
                                                      WcSettings::Make(0, 50, 0, 50, 50, 50), nullptr, false, WcKit{},
                                                      relay, nullptr);
  // With contours 0 and colour 50 Paint must add nothing to the bare stage, not even a rounding
  // difference.
  EXPECT_EQ(paint(50), bare);
  WcKit::Planes intensified = bare;
  // Colour 60 gives a factor of 60 x 1.2 / 100 + 0.4 = 1.12. Applying it to the finished planes
  // has to equal Paint's own result, so the colour pass works on the painting and not on the
  // source.
  Watercolor4::ColourIntensity(intensified, 60, WcKit{});
  EXPECT_EQ(paint(60), intensified);
  EXPECT_NE(intensified, bare);
}

TEST(Watercolor4, CancelledRunsFail) { test::ExpectCancelledRunFails(313, test::Scene(40, 30), kDefaults); }

// A white picture: every region is below density 0.035, so nothing is painted.
WcKit::Planes White(int32_t w, int32_t h) { return WcKit::Planes(3, std::vector<float>(w * h, 1.0f)); }

// Above 900 cells on the long side the finished view shows every step-th cell.
TEST(Watercolor4, TheFinishedLiveViewOfAWidePictureShowsEveryOtherCell) {
  // The long side of 1000 is over 900, so the step is 2 and the view measures 500 x 12.
  const PixelBuffer photo = test::Scene(1000, 24);
  EffectContext context;
  context.LiveViewWanted = true;
  const PixelBuffer out = EffectRunner::Run(313, photo, kDefaults, &context);
  ASSERT_TRUE(context.LiveView);
  const PixelBuffer view = context.LiveView();
  ASSERT_EQ(view.Width, 500);
  ASSERT_EQ(view.Height, 12);
  // Cell (x, y) of the view is held against cell (2x, 2y) of the result, again to within one
  // level.
  for (int32_t y = 0; y < view.Height; ++y)
    for (int32_t x = 0; x < view.Width; ++x)
      for (int32_t shift : {0, 8, 16})
        ASSERT_LE(std::abs(static_cast<int32_t>((view.Pixels[y * 500 + x] >> shift) & 0xFF) -
                           static_cast<int32_t>((out.Pixels[2 * y * 1000 + 2 * x] >> shift) & 0xFF)),
                  1)
            << x << ", " << y;
}

TEST(Watercolor4, BarePaperWithoutPaintAndTextureZeroWithoutShading) {
  const int32_t w = 48, h = 36;
  const double s = 0.05;
  for (int32_t texture : {50, 0}) {
    const WcSettings settings = WcSettings::Make(0, 50, 50, 50, texture, 50);
    WcPainting painting(settings, WcKit{});
    EffectContext context;
    WcProgressRelay relay(context);
    const WcKit::Planes painted = painting.Paint(White(w, h), w, h, s, nullptr, false, relay, nullptr);
    // No cell may be marked as painted; otherwise the comparison with bare paper below would mean
    // nothing.
    EXPECT_TRUE(std::none_of(painting.Painted.begin(), painting.Painted.end(), [](uint8_t p) { return p != 0; }));
    // Expected: the tinted paper colour through the optics, times the shading (or 1).
    const WcKit kit;
    // Generated a second time from the same size, scale and seed 0, the paper has to come out
    // identical for the exact comparison at the end. The scale argument is 0.05 x 2000 / 220,
    // about 0.45.
    WcPaper paper = WcPaper::Generate(w, h, s * 2000 / 220, 0, true, true, kit);
    // A copy, so that the tint below leaves the paper object unchanged for the shading.
    WcKit::Planes colour = *paper.Colour;
    for (int32_t c = 0; c < 3; ++c)
      for (float& v : colour[c]) v *= WcPainting::PaperTint[c];
    // The empty layer list leaves the tinted paper alone in the optics. The shading is multiplied
    // on afterwards, and at texture 0 it is left out altogether.
    WcKit::Planes expected = WcOptics::Mix(colour, w, h, {}, 3.0f, kit);
    if (texture == 50) {
      const std::vector<float> shade = paper.Shading(90, 30, 0.78, 1.0, 0.95, 1.03, kit);
      for (auto& plane : expected)
        for (size_t i = 0; i < plane.size(); ++i) plane[i] *= shade[i];
    }
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(painted[c], expected[c]) << texture;
  }
}

TEST(Watercolor4, APaperColourTintsBarePaperExactly) {
  const int32_t w = 40, h = 30;
  PixelBuffer white(w, h);
  std::fill(white.Pixels.begin(), white.Pixels.end(), 0xFFFFFFFFu);
  EffectContext context;
  context.PaperColour = 0x00E0C8A0u;
  const PixelBuffer out = EffectRunner::Run(313, white, kDefaults, &context);
  // The painting itself, straight from the stage driver.
  const WcSettings settings = WcSettings::Make(0, 50, 50, 50, 50, 50);
  EffectContext plain;
  WcProgressRelay relay(plain);
  // Painted without the paper colour. The whole run has to equal this painting with the colour
  // multiplied on in the last step, which shows that the colour does not influence the painting
  // itself.
  const WcKit::Planes painted =
      Watercolor4::Paint(Watercolor4::ToPicture(white), w, h, 40 / 2000.0, settings, nullptr, WcKit{}, relay, nullptr);
  EXPECT_EQ(out, Compose(painted, w, h, Watercolor4::CanvasColour(context)));
}

TEST(Watercolor4, APreviewCropGetsTheWholePicturesScaleAndGuide) {
  const PixelBuffer full = test::Scene(160, 120);
  PixelBuffer crop(80, 60);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) crop.Pixels[y * 80 + x] = full.Pixels[(y + 30) * 160 + x + 40];
  // Tells the run where the crop lies: the offsets 40 and 30 are those used to cut it out above.
  EffectContext context;
  context.FullSource = std::make_shared<const PixelBuffer>(full);
  context.FullWidth = 160;
  context.FullHeight = 120;
  context.CropX = 40;
  context.CropY = 30;
  const PixelBuffer out = EffectRunner::Run(313, crop, kDefaults, &context);
  // The whole picture goes through the resampler although its size stays 160 x 120, and then
  // serves as the guide.
  const WcPicture guide{
      Watercolor4::ToPicture(Resample::Resize(full, 160, 120, SamplingOptions::LinearMipmapNearest(), false)), 160, 120};
  const WcSettings settings = WcSettings::Make(0, 50, 50, 50, 50, 50);
  EffectContext plain;
  WcProgressRelay relay(plain);
  // The crop is 80 wide, but the scale comes from the whole picture's 160, so strokes and paper
  // keep the size they have in the full painting.
  const WcKit::Planes painted =
      Watercolor4::Paint(Watercolor4::ToPicture(crop), 80, 60, 160 / 2000.0, settings, &guide, WcKit{}, relay, nullptr);
  EXPECT_EQ(out, Compose(painted, 80, 60));
  // Without the whole picture the crop is painted at its own scale.
  EXPECT_NE(test::RunWithCores(313, crop, kDefaults, 4), out);
}

TEST(Watercolor4, ParametersOutsideTheRangeAreFifty) {
  const PixelBuffer photo = test::Scene(40, 30);
  // Four of the five values are out of range, some below and some above; the third is a valid 50.
  EXPECT_EQ(test::RunWithCores(313, photo, {-1, 101, 50, 1000, -50}, 4), test::RunWithCores(313, photo, kDefaults, 4));
}

// FNV-1a over the bytes of the planes' floats.
uint64_t Digest(const WcKit::Planes& planes) {
  // The 64-bit offset basis of FNV-1a; the multiplier in the loop is its prime.
  uint64_t h = 14695981039346656037ull;
  for (const auto& plane : planes)
    for (float v : plane) {
      // Hashes the bit pattern instead of the value, so that even 0 and -0 count as different.
      // Taking the bytes by shifts, lowest first, keeps the digest independent of the machine's
      // byte order.
      uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      for (int shift = 0; shift < 32; shift += 8) {
        h ^= (bits >> shift) & 0xFF;
        h *= 1099511628211ull;
      }
    }
  return h;
}

// Pinned digests of the painting at its own size and reduced and enlarged
// again (with the upscale's sharpening, paper and texture), with the coarse
// and the fine contours and accents, each with one and eight workers. They
// were recorded before the painting was made faster: a speed-up must keep
// every byte.
TEST(Watercolor4, PinnedPaintingsAtFullAndReducedSize) {
  struct Case {
    double X;  // the picture's long side / 2000
    std::array<int32_t, 6> Settings;  // seed, detail, contours, white paper, texture, colour
    uint64_t Expected;
  };
  const Case cases[] = {
      {96 / 2000.0, {0, 50, 50, 50, 50, 50}, 0x26cb820087271328ull},
      {96 / 2000.0, {7, 70, 100, 80, 0, 70}, 0x73695ecb90d1797full},
      {1.3, {0, 50, 50, 50, 50, 50}, 0x93786441d7dcb573ull},
      {1.3, {7, 30, 90, 20, 80, 40}, 0xa881f7a4e39701b6ull},
  };
  const PixelBuffer photo = test::Scene(96, 72);
  const WcKit::Planes planes = Watercolor4::ToPicture(photo);
  // The scale is passed separately from the planes, so 1.3 treats the 96-pixel picture as one with
  // a long side of 2600. That is over 1300 and takes the reduced path, at the cost of a small
  // picture.
  for (const Case& c : cases) {
    const auto& k = c.Settings;
    const WcSettings settings = WcSettings::Make(k[0], k[1], k[2], k[3], k[4], k[5]);
    for (int cores : {1, 8}) {
      // Sets the worker count for this round of the loop. Both counts are held against the same
      // digest, so the result may not depend on how the work is divided.
      test::ScopedCores scoped(cores);
      EffectContext plain;
      WcProgressRelay relay(plain);
      const WcKit::Planes painted = Watercolor4::Paint(planes, 96, 72, c.X, settings, nullptr, WcKit{}, relay, nullptr);
      const uint64_t digest = Digest(painted);
      EXPECT_EQ(digest, c.Expected) << c.X << " " << settings.ToString() << " with " << cores << " workers: 0x"
                                    << std::hex << digest << "ull";
    }
  }
}

// With a live view at the painting's own size, the reduced painting is
// composed from the view's layers: the same planes as the pinned painting
// made without a view.
TEST(Watercolor4, ALiveViewKeepsTheReducedPainting) {
  const PixelBuffer photo = test::Scene(96, 72);
  const WcKit::Planes planes = Watercolor4::ToPicture(photo);
  // The settings of the fourth pinned case, whose digest is expected again below.
  const WcSettings settings = WcSettings::Make(7, 30, 90, 20, 80, 40);
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    EffectContext viewed;
    viewed.LiveViewWanted = true;
    WcProgressRelay relay(viewed);
    // The context is passed as the last argument, where the pinned paintings pass nullptr; this is
    // what brings the live view into the painting.
    const WcKit::Planes shown = Watercolor4::Paint(planes, 96, 72, 1.3, settings, nullptr, WcKit{}, relay, &viewed);
    EXPECT_TRUE(viewed.LiveView);
    EXPECT_EQ(Digest(shown), 0xa881f7a4e39701b6ull) << "with " << cores << " workers";
  }
}

}  // namespace
}  // namespace gr
