/*
 * Checks effect 506, which redraws a picture as lines on white paper, both from outside and step
 * by step. The outer tests send small synthetic pictures through EffectRunner by way of
 * RunHalftone and judge the returned pixels: direction and spacing of the lines, alpha, crops,
 * cancellation and independence from the worker count. The inner tests call the static steps of
 * LineHalftone directly and compare them with values worked out by hand. Parameters travel as a
 * list of five numbers whose order matters: spacing, angle, flow, waves and colour, each held to 0
 * to 100.
 */
#include "core/effects/stylize/LineHalftone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "StylizePictures.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{19, 75, 30, 0, 100};

// Without a context the run gets a fresh one that dies with the call. Pass one to set a crop or
// cancel token, or to read back what the run leaves in it, such as LiveView.
PixelBuffer RunHalftone(const PixelBuffer& source, const std::vector<int32_t>& p = kDefaults,
                        EffectContext* context = nullptr) {
  EffectContext own;
  return EffectRunner::Run(506, source, p, context != nullptr ? context : &own);
}

PixelBuffer Plain(int32_t w, int32_t h, uint32_t colour) {
  PixelBuffer p(w, h);
  std::fill(p.Pixels.begin(), p.Pixels.end(), colour);
  return p;
}

uint32_t Red(uint32_t p) { return (p >> 16) & 0xFFu; }

// Compares each pixel with the first of its own row, so rows may still differ from one another.
// True for a picture of horizontal stripes, and also for a blank one.
bool RowsAreConstant(const PixelBuffer& p) {
  for (int32_t y = 0; y < p.Height; ++y) {
    for (int32_t x = 1; x < p.Width; ++x) {
      if (test::At(p, x, y) != test::At(p, 0, y)) return false;
    }
  }
  return true;
}

// Pixel (x, y) moves to row x, column y. The new width is the old height, hence the index x *
// p.Height + y. This lets RowsAreConstant test columns as well.
PixelBuffer Transposed(const PixelBuffer& p) {
  PixelBuffer t(p.Height, p.Width);
  for (int32_t y = 0; y < p.Height; ++y) {
    for (int32_t x = 0; x < p.Width; ++x) t.Pixels[static_cast<size_t>(x) * p.Height + y] = test::At(p, x, y);
  }
  return t;
}

TEST(LineHalftone, RunsThroughTheRunnerLeavingItsSourceAlone) {
  EXPECT_TRUE(EffectRegistry::Find(506).has_value());
  const PixelBuffer source = test::Scene(72, 56, true);
  const PixelBuffer copy = source;
  const PixelBuffer result = RunHalftone(source);
  EXPECT_EQ(source, copy);
  EXPECT_EQ(result.Width, 72);
  EXPECT_EQ(result.Height, 56);
  EXPECT_NE(result, source);
  EXPECT_EQ(RunHalftone(source), result);
}

// The extra sets take the closest spacing, 3 pixels, and the widest, 40, so the split of work is
// tried at both ends of the pitch and of the radii that follow from it.
TEST(LineHalftone, OneAndEightWorkersGiveTheSameBytes) {
  const PixelBuffer source = test::Scene(97, 83, true);
  for (const std::vector<int32_t>& p : {kDefaults, std::vector<int32_t>{0, 30, 100, 100, 60},
                                        std::vector<int32_t>{100, 0, 0, 50, 0}}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunHalftone(source, p); });
    EXPECT_EQ(one, eight);
  }
}

// The pitch is 3 + 0.37 x 19 = 10.03 pixels. Angle 75 is three quarters of 180 degrees, so 135,
// with a negative cosine. Flow is 0.3 to the power 1.5, or 0.1643168, times ten pitches, and one
// wave is six pitches long, 60.18 pixels.
TEST(LineHalftone, SettingsOfTheDefaults) {
  const LineHalftone::Settings s = LineHalftone::SettingsFor(19, 75, 30, 0, 100);
  EXPECT_NEAR(s.Pitch, 10.03f, 1e-5f);
  EXPECT_NEAR(s.Cos, -0.70710678f, 1e-6f);
  EXPECT_NEAR(s.Sin, 0.70710678f, 1e-6f);
  EXPECT_NEAR(s.Flow, 0.1643168f * 100.3f, 1e-3f);
  EXPECT_EQ(s.WaveAmplitude, 0.0f);
  EXPECT_NEAR(s.WaveFrequency, 2 * 3.14159265f / 60.18f, 1e-6f);
  EXPECT_EQ(s.Colour, 1.0f);
  EXPECT_EQ(s.SmallRadius, 3);
  EXPECT_EQ(s.FlowRadius, 22);
  // The extreme spacings: 3 and 40 pixels, and the radii they give.
  EXPECT_EQ(LineHalftone::SettingsFor(0, 0, 0, 0, 0).Pitch, 3.0f);
  EXPECT_EQ(LineHalftone::SettingsFor(0, 0, 0, 0, 0).SmallRadius, 1);
  EXPECT_EQ(LineHalftone::SettingsFor(100, 0, 0, 0, 0).Pitch, 40.0f);
  EXPECT_EQ(LineHalftone::SettingsFor(100, 0, 0, 0, 0).FlowRadius, 82);
}

TEST(LineHalftone, ParametersOutsideTheRangeActAsItsEnds) {
  const PixelBuffer source = test::Scene(40, 36);
  EXPECT_EQ(RunHalftone(source, {-1000000, -1000000, -1000000, -1000000, -1000000}),
            RunHalftone(source, {0, 0, 0, 0, 0}));
  EXPECT_EQ(RunHalftone(source, {1000000, 1000000, 1000000, 1000000, 1000000}),
            RunHalftone(source, {100, 100, 100, 100, 100}));
}

// A flat grey source means that any change along a row or column comes from the lines alone.
// Angles 0, 50 and 100 stand for 0, 90 and 180 degrees: horizontal, vertical, horizontal again.
// Each expectation of constant rows is paired with one of varying columns or the reverse, since a
// blank result would be constant both ways.
TEST(LineHalftone, AnglesTurnTheLines) {
  const PixelBuffer grey = Plain(60, 60, 0xFF808080u);
  const PixelBuffer at0 = RunHalftone(grey, {19, 0, 0, 0, 0});
  const PixelBuffer at50 = RunHalftone(grey, {19, 50, 0, 0, 0});
  const PixelBuffer at100 = RunHalftone(grey, {19, 100, 0, 0, 0});
  EXPECT_TRUE(RowsAreConstant(at0));
  EXPECT_FALSE(RowsAreConstant(Transposed(at0)));
  EXPECT_TRUE(RowsAreConstant(Transposed(at50)));
  EXPECT_FALSE(RowsAreConstant(at50));
  EXPECT_TRUE(RowsAreConstant(at100));
  EXPECT_FALSE(RowsAreConstant(Transposed(at100)));
}

TEST(LineHalftone, WithoutWavesOrFlowTheLinesAreEvenlySpaced) {
  // Spacing 100 gives a pitch of exactly 40 pixels.
  const PixelBuffer result = RunHalftone(Plain(8, 130, 0xFF808080u), {100, 0, 0, 0, 0});
  // Once the rows are known to be constant, column 0 speaks for the whole picture in the checks
  // below.
  ASSERT_TRUE(RowsAreConstant(result));
  // Rows 0 to 89 are compared with the row one pitch below. One level of difference is allowed for
  // rounding.
  for (int32_t y = 0; y + 40 < 130; ++y) {
    EXPECT_NEAR(static_cast<int>(Red(test::At(result, 0, y))), static_cast<int>(Red(test::At(result, 0, y + 40))),
                1)
        << y;
  }
  // Dark at the line centres, paper half way between them.
  EXPECT_LT(Red(test::At(result, 0, 40)), 60u);
  EXPECT_EQ(Red(test::At(result, 0, 20)), 255u);
}

// At colour 0 the ink is one neutral grey, 0x19 or 25, whatever the source colour. Blending it
// with white paper can only lighten it, so 25 is the lowest value a pixel may have.
TEST(LineHalftone, ColourZeroDrawsDarkGreyLines) {
  const PixelBuffer result = RunHalftone(test::Scene(64, 64), {19, 75, 30, 0, 0});
  for (uint32_t p : result.Pixels) {
    const uint32_t r = Red(p);
    EXPECT_EQ(r, (p >> 8) & 0xFFu);
    EXPECT_EQ(r, p & 0xFFu);
    EXPECT_GE(r, 25u);
  }
  // Black is covered completely where the lines are at least 2 pixels apart.
  const PixelBuffer black = RunHalftone(Plain(50, 50, 0xFF000000u), {19, 75, 30, 0, 0});
  for (uint32_t p : black.Pixels) EXPECT_EQ(p, 0xFF191919u);
  // In full colour the ink of black is black.
  const PixelBuffer blackWide = RunHalftone(Plain(50, 50, 0xFF000000u), {100, 20, 0, 0, 100});
  for (uint32_t p : blackWide.Pixels) EXPECT_EQ(p, 0xFF000000u);
}

// The second set has the closest lines with flow and waves at their strongest, so neither bending
// nor crowding may put ink on white.
TEST(LineHalftone, WhiteGetsNoLine) {
  for (const std::vector<int32_t>& p : {kDefaults, std::vector<int32_t>{0, 10, 100, 100, 0}}) {
    const PixelBuffer result = RunHalftone(Plain(40, 30, 0xFFFFFFFFu), p);
    for (uint32_t px : result.Pixels) EXPECT_EQ(px, 0xFFFFFFFFu);
  }
}

TEST(LineHalftone, AlphaIsKept) {
  const PixelBuffer source = test::Scene(60, 48, true);
  const PixelBuffer result = RunHalftone(source);
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    const uint32_t a = source.Pixels[i] >> 24;
    ASSERT_EQ(result.Pixels[i] >> 24, a) << i;
    // Pixels are premultiplied: a fully transparent one must be all zero, and no colour byte may
    // exceed its alpha. A result that broke this would blend wrongly later on.
    if (a == 0) {
      EXPECT_EQ(result.Pixels[i], 0u);
    }
    for (int shift : {0, 8, 16}) EXPECT_LE((result.Pixels[i] >> shift) & 0xFFu, a);
  }
}

// With a side of one or two pixels the source comes back byte for byte, partly transparent pixels
// included.
TEST(LineHalftone, TooSmallPicturesAreCopied) {
  for (auto [w, h] : {std::pair{2, 50}, std::pair{50, 2}, std::pair{1, 1}}) {
    const PixelBuffer source = test::Noise(w, h, 3, true);
    EXPECT_EQ(RunHalftone(source), source);
  }
}

TEST(LineHalftone, UnpremultipliedRoundTripKeepsAnOpaquePicture) {
  const PixelBuffer source = test::Noise(31, 17, 9);
  EXPECT_EQ(LineHalftone::FromUnpremul(LineHalftone::ReadUnpremul(source), 31, 17), source);
  // Straight colour is scaled by its alpha and rounded to nearest.
  const PixelBuffer half = LineHalftone::FromUnpremul({0x80FF4001u, 0x00FFFFFFu}, 2, 1);
  EXPECT_EQ(half.Pixels[0], 0x80802001u);
  EXPECT_EQ(half.Pixels[1], 0u);
}

// Line positions must be counted from the origin of the whole picture. An offset of 23 is no
// multiple of the 10.03 pixel pitch, so counting from the crop's corner would shift the lines.
// Flow is 0 because its radius of 22 reaches much further than the 9 pixel margin allowed for
// below.
TEST(LineHalftone, ACropContinuesTheLinesOfTheWholePicture) {
  const PixelBuffer whole = test::Scene(90, 70);
  const std::vector<int32_t> p{19, 75, 0, 60, 100};
  const PixelBuffer full = RunHalftone(whole, p);
  const int32_t cx = 23, cy = 17, cw = 50, ch = 40;
  EffectContext context;
  context.FullSource = std::make_shared<const PixelBuffer>(whole);
  context.FullWidth = whole.Width;
  context.FullHeight = whole.Height;
  context.CropX = cx;
  context.CropY = cy;
  const PixelBuffer crop = RunHalftone(whole.Crop(cx, cy, cw, ch), p, &context);
  // The blurs clamp at the crop's own edges: three boxes of radius 3 reach 9 pixels.
  constexpr int32_t reach = 9;
  for (int32_t y = reach; y < ch - reach; ++y) {
    for (int32_t x = reach; x < cw - reach; ++x) {
      ASSERT_EQ(test::At(crop, x, y), test::At(full, cx + x, cy + y)) << x << "," << y;
    }
  }
}

TEST(LineHalftone, TheLiveViewShowsTheLinesOverTheSource) {
  EffectContext context;
  context.LiveViewWanted = true;
  const PixelBuffer source = test::Scene(40, 30, true);
  const PixelBuffer result = RunHalftone(source, kDefaults, &context);
  ASSERT_TRUE(context.LiveView);
  EXPECT_EQ(context.LiveView(), result);
}

// The token is already cancelled when the run starts, and the exception has to pass through the
// runner to the caller.
TEST(LineHalftone, ACancelledRunStops) {
  CancelSource cancel;
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  EXPECT_THROW(RunHalftone(test::Scene(40, 40), kDefaults, &context), OperationCanceled);
}

TEST(LineHalftone, FootprintIsTheShareOfATrapezoid) {
  struct Case {
    float T, A, B, Share;
  };
  // The trapezoid is a box of width A smeared by one of width B, and the share is its area left of
  // T. For widths 0.5 and 1 it reaches 0.75 to each side with slopes 0.5 wide, so at T = -0.6 the
  // area is 0.15 x 0.15 = 0.0225, and 0.6 gives the rest, 0.9775. With A = 0 it is a plain box,
  // and with both 0 a step.
  for (const Case& c : {Case{-2, 0.5f, 1, 0}, Case{2, 0.5f, 1, 1}, Case{0, 0.5f, 1, 0.5f},
                        Case{-0.6f, 0.5f, 1, 0.0225f}, Case{-0.25f, 0.5f, 1, 0.25f}, Case{0.6f, 0.5f, 1, 0.9775f},
                        Case{0.2f, 0, 1.15f, 0.2f / 1.15f + 0.5f}, Case{0.3f, 0, 0, 1}, Case{-0.3f, 0, 0, 0}}) {
    EXPECT_NEAR(LineHalftone::Footprint(c.T, c.A, c.B), c.Share, 1e-6f) << c.T << " " << c.A << " " << c.B;
  }
}

TEST(LineHalftone, BoxBlurIsThreeRunningMeans) {
  std::vector<float> row{0, 0, 3, 0, 0};
  LineHalftone::BoxBlur3(row, 5, 1, 1, WorkTeam());
  // Edges repeat their end value. The passes give 0 1 1 1 0, then 1/3 2/3 1 2/3 1/3, then ninths;
  // the first is (1/3 + 1/3 + 2/3) / 3 = 4/9.
  const std::vector<float> expected{4.0f / 9, 6.0f / 9, 7.0f / 9, 6.0f / 9, 4.0f / 9};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(row[i], expected[i], 1e-6f) << i;
  std::vector<float> column{0, 0, 3, 0, 0};
  LineHalftone::BoxBlur3(column, 1, 5, 1, WorkTeam());
  EXPECT_EQ(column, row);
  std::vector<float> same{1, 2, 3};
  LineHalftone::BoxBlur3(same, 3, 1, 0, WorkTeam());
  EXPECT_EQ(same, (std::vector<float>{1, 2, 3}));
  // Wider than one chunk of columns, with one and eight workers.
  std::vector<float> plane(150 * 40);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 2654435761u) % 97);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    // BoxBlur3 works in place, so each run needs its own copy of the plane.
    std::vector<float> copy = plane;
    LineHalftone::BoxBlur3(copy, 150, 40, 5, WorkTeam());
    return copy;
  });
  EXPECT_EQ(one, eight);
}

// Decode turns a byte into linear light from 0 to 1, and encode turns one of 4096 linear steps
// back into 0 to 255. Entry 10 of both tables lies on the straight foot of the curve, where the
// factor is 12.92, or 12.92 x 255 = 3294.6 in bytes.
TEST(LineHalftone, TransferTablesFollowTheSrgbCurves) {
  const std::vector<float>& decode = LineHalftone::DecodeTable();
  const std::vector<float>& encode = LineHalftone::EncodeTable();
  EXPECT_FLOAT_EQ(decode[10], 10.0f / 255 / 12.92f);
  EXPECT_FLOAT_EQ(decode[255], 1.0f);
  EXPECT_NEAR(decode[128], 0.2158605f, 1e-6f);
  EXPECT_FLOAT_EQ(encode[4095], 255.0f);
  EXPECT_FLOAT_EQ(encode[10], 10 * 3294.6f / 4095);
  // The steps are coarse in the darks, hence the tolerance: byte 1 decodes to 0.000304, lands on
  // entry 1 and comes back as 0.80.
  for (int b = 0; b < 256; ++b) {
    const float back = encode[static_cast<size_t>(std::nearbyint(decode[b] * 4095))];
    EXPECT_NEAR(back, b, 1.0f) << b;
  }
}

}  // namespace
}  // namespace gr
