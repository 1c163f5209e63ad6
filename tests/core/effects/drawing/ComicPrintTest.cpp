/*
 * Checks the halftone print piece by piece and then as whole runs. The slider settings, the
 * separation into four ink planes, the extent of each rotated dot grid and the dot radius are
 * tested with numbers worked by hand. Whole runs go through Print, or call Apply directly where
 * progress or the live view is read afterwards. The runs under effect number 203 go through shared
 * helpers for live view, cancelling and worker count. Every test builds its own contexts, so their
 * order does not matter.
 */
#include "core/effects/drawing/ComicPrint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "DrawingPictures.h"
#include "GeneratedScenes.h"
#include "core/effects/EffectContext.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

// In slider order: dot spacing, smallest and largest dot size, colour intensity, contours. They
// give a pitch of 8 and a colour factor of 1.
const std::vector<int32_t> kDefaults{10, 0, 100, 50, 60};

// Indexes p without a check, so the list needs five values. The context is fresh on each call, so
// no live view or progress hook carries over.
PixelBuffer Print(const PixelBuffer& source, const std::vector<int32_t>& p) {
  EffectContext context;
  return ComicPrint::Apply(source, p[0], p[1], p[2], p[3], p[4], context);
}

TEST(ComicPrint, SettingsFromTheSliders) {
  struct Case {
    int32_t dotSpacing, spacing;
    float blur;
  };
  // The spacings fit 4 + 0.36 x slider, rounded and held at 1 or more: 20 gives 11.2, so 11, and
  // -10 gives 0.4, which would round to 0. The blur is a sixth of the spacing at 11 and 40, but
  // off at 8 and below.
  const Case cases[] = {{0, 4, 0.0f},   {10, 8, 0.0f},  {20, 11, static_cast<float>(11 / 6.0)},
                        {100, 40, static_cast<float>(40 / 6.0)},
                        {-9, 1, 0.0f},  {-10, 1, 0.0f}, {-1000, 1, 0.0f}};
  for (const Case& c : cases) {
    ComicPrint::Settings s = ComicPrint::SettingsFor(c.dotSpacing, 0, 100, 50);
    EXPECT_EQ(s.Spacing, c.spacing) << c.dotSpacing;
    EXPECT_EQ(s.SeparationBlur, c.blur) << c.dotSpacing;
    EXPECT_EQ(s.Half, s.Spacing * 0.5f) << c.dotSpacing;
  }
  // A smallest size above the largest is pulled down to it: 80 and 30 both end as 0.3.
  ComicPrint::Settings lowered = ComicPrint::SettingsFor(10, 80, 30, 50);
  EXPECT_EQ(lowered.MaxFraction, 0.3f);
  EXPECT_EQ(lowered.MinFraction, 0.3f);
  EXPECT_EQ(ComicPrint::SettingsFor(10, 0, 100, 50).ColourFactor, 1.0f);
  EXPECT_LT(ComicPrint::SettingsFor(10, 0, 100, 4).ColourFactor, 0.1f);
  // Written as "not below" because the factor at 5 may equal 0.1f exactly, and that must still
  // count as colour.
  EXPECT_FALSE(ComicPrint::SettingsFor(10, 0, 100, 5).ColourFactor < 0.1f);
}

TEST(ComicPrint, SeparationOfPlainColours) {
  struct Case {
    uint32_t pixel;
    float factor;
    std::array<uint8_t, 4> cmyk;
  };
  const Case cases[] = {
      {0xFF000000u, 1.0f, {0, 0, 0, 255}},    // black is black ink only
      {0xFFFFFFFFu, 1.0f, {0, 0, 0, 0}},      // white takes no ink
      {0xFFFF0000u, 1.0f, {0, 255, 255, 0}},  // red: magenta and yellow
      {0xFFFF0000u, 0.5f, {0, 128, 128, 0}},  // halved, 127.5 rounds to even
      {0x00000000u, 1.0f, {0, 0, 0, 0}},      // transparent takes nothing
  };
  for (const Case& c : cases) {
    EffectContext context;
    ComicPrint::Amounts amounts = ComicPrint::Separate(Filled(1, 1, c.pixel), c.factor, context);
    for (int ink = 0; ink < 4; ++ink) {
      EXPECT_EQ(amounts[ink][0], c.cmyk[ink]) << std::hex << c.pixel << " ink " << ink;
    }
  }
}

TEST(ComicPrint, ScreenRangeCoversThePicture) {
  // Unrotated, 16 / 4 = 4 and 8 / 4 = 2 cells, widened by one at each end so that dots centred
  // just outside still reach in. The turned grid rounds outwards first: 4.24 becomes 5, then 6.
  EXPECT_EQ(ComicPrint::ScreenRange(16, 8, 4, 0.0f), (ComicPrint::GridRange{-1, 5, -1, 3}));
  // At 45 degrees the grid must reach the rotated corners.
  ComicPrint::GridRange turned = ComicPrint::ScreenRange(16, 8, 4, 0.7853982f);
  EXPECT_EQ(turned.FirstU, -1);
  EXPECT_EQ(turned.LastU, 6);   // (16 + 8) cos 45 / 4 = 4.24
  EXPECT_EQ(turned.FirstV, -4);  // -16 sin 45 / 4 = -2.83
  EXPECT_EQ(turned.LastV, 3);    // 8 cos 45 / 4 = 1.41
}

TEST(ComicPrint, DotRadiusFromTheAmount) {
  ComicPrint::Settings s = ComicPrint::SettingsFor(10, 25, 100, 50);  // half 4
  EXPECT_EQ(ComicPrint::DotRadius(0, s), 1.0f);    // half x minF
  EXPECT_EQ(ComicPrint::DotRadius(255, s), 4.0f);  // half x maxF
  // Between the limits the radius follows a power curve: 64 / 255 is about 0.25 and gives 1.84
  // rather than the linear 1.0, well above the minimum, so the curve itself is measured.
  EXPECT_NEAR(ComicPrint::DotRadius(64, s), 4 * std::pow(64 / 255.0, 0.5625), 1e-5);
  ComicPrint::Settings none = ComicPrint::SettingsFor(10, 0, 0, 50);
  EXPECT_EQ(ComicPrint::DotRadius(255, none), 0.0f);
}

TEST(ComicPrint, ScaleRgbKeepsAlpha) {
  // Each channel is scaled by 128 / 255 and rounded: 0x80 gives 64.25, so 0x40.
  EXPECT_EQ(ComicPrint::ScaleRgb(0xFF804020u, 128), 0xFF402010u);
  EXPECT_EQ(ComicPrint::ScaleRgb(0x80FFFFFFu, 255), 0x80FFFFFFu);
  EXPECT_EQ(ComicPrint::ScaleRgb(0xFFFFFFFFu, 0), 0xFF000000u);
}

// Intensities 4 and 5 lie on either side of the 0.1 colour factor limit. The last check also
// proves that the photo has colour to lose.
TEST(ComicPrint, LowColourIntensityPrintsBlackOnly) {
  PixelBuffer photo = test::Photo(64, 48);
  EXPECT_FALSE(test::HasColour(Print(photo, {10, 0, 100, 0, 0})));
  EXPECT_FALSE(test::HasColour(Print(photo, {10, 0, 100, 4, 60})));
  EXPECT_TRUE(test::HasColour(Print(photo, {10, 0, 100, 5, 0})));
}

TEST(ComicPrint, NoDotsAtMaxDotSizeZero) {
  PixelBuffer photo = test::Photo(64, 48);
  // The smallest size of 60 is lowered to the largest, 0, so even full ink gets radius 0.
  EXPECT_EQ(Print(photo, {10, 60, 0, 50, 0}), Filled(64, 48, 0xFFFFFFFFu));
  // Contours still draw on the white print.
  PixelBuffer lines = Print(photo, {10, 60, 0, 50, 60});
  EXPECT_NE(lines, Filled(64, 48, 0xFFFFFFFFu));
  EXPECT_FALSE(test::HasColour(lines));
}

TEST(ComicPrint, WhitePrintsOnlyTheSmallestDots) {
  PixelBuffer white = Filled(40, 40, 0xFFFFFFFFu);
  // White separates to zero ink, and with a smallest size of 0 the radius is 0 too. Contours are
  // on, but a flat picture has no edge to trace.
  EXPECT_EQ(Print(white, {10, 0, 100, 50, 60}), white);
  EXPECT_NE(Print(white, {10, 50, 100, 50, 60}), white);  // radius 2 on every dot
}

TEST(ComicPrint, TransparentPixelsStayTransparent) {
  PixelBuffer source = test::Photo(48, 48, true);
  // Clears the top four rows, so that dots centred lower down could spill into fully transparent
  // pixels.
  for (int32_t i = 0; i < 48 * 4; ++i) source.Pixels[i] = 0;
  PixelBuffer result = Print(source, kDefaults);
  for (int32_t i = 0; i < 48 * 4; ++i) ASSERT_EQ(result.Pixels[i], 0u) << i;
  EXPECT_TRUE(test::Premultiplied(result));
  for (size_t i = 0; i < result.Pixels.size(); ++i) ASSERT_EQ(result.Pixels[i] >> 24, source.Pixels[i] >> 24);
}

TEST(ComicPrint, NegativeSpacingsStillPrint) {
  PixelBuffer photo = test::Photo(24, 20);
  // The lowest sliders rely on the pitch being held at 1, since the grid range is found by
  // dividing by it.
  for (int32_t spacing : {-9, -10, -400}) {
    PixelBuffer result = Print(photo, {spacing, 0, 100, 50, 60});
    EXPECT_EQ(result.Width, 24);
    EXPECT_NE(result, Filled(24, 20, 0xFFFFFFFFu));
  }
}

TEST(ComicPrint, ProgressAndLiveView) {
  EffectContext context;
  test::ProgressLog log;
  log.Attach(context);
  PixelBuffer photo = test::Photo(40, 32);
  ComicPrint::Apply(photo, 10, 0, 100, 50, 60, context);
  EXPECT_EQ(log.Values, (std::vector<int32_t>{20, 40, 60, 80, 100}));
  ASSERT_TRUE(context.LiveView);
  // Asked after Apply has returned, so the callback has to keep alive whatever it draws from.
  PixelBuffer live = context.LiveView();
  EXPECT_EQ(live.Width, 40);
  EXPECT_TRUE(test::HasColour(live));
}

TEST(ComicPrint, CompositeMultipliesTheLayersShown) {
  // Layers not yet drawn stay empty and are left out, so with none set the result is the white
  // paper.
  std::array<std::optional<LiveCanvas>, 4> layers;
  EXPECT_EQ(ComicPrint::Composite(layers, 2, 1), Filled(2, 1, 0xFFFFFFFFu));
  // The second pixel is zero: multiplied in, it would turn the grey beneath it black.
  PixelBuffer cyan(2, 1);
  cyan.Pixels = {0xFF00C8FFu, 0};
  layers[1].emplace(cyan);
  layers[3].emplace(Filled(2, 1, 0xFF808080u));
  PixelBuffer shown = ComicPrint::Composite(layers, 2, 1);
  EXPECT_EQ(shown.Pixels[0], 0xFF006480u);  // 200 x 128 / 255 = 100, 255 x 128 / 255 = 128
  EXPECT_EQ(shown.Pixels[1], 0xFF808080u);  // a zero pixel is skipped
}

TEST(ComicPrint, TinyPicturesComeBackAsCopies) {
  PixelBuffer thin = Filled(1, 5, 0xFF336699u);
  EXPECT_EQ(Print(thin, kDefaults), thin);
}

TEST(ComicPrint, LiveViewCanBeAskedWhileDrawing) {
  EXPECT_GT(test::ExpectLiveViewDuringRun(203, test::Photo(64, 48), kDefaults), 2);
}

TEST(ComicPrint, CancelledRunFails) { test::ExpectCancelledRunFails(203, test::Photo(32, 32), kDefaults); }

TEST(ComicPrint, RunnerGivesTheSameBytesWithOneAndEightWorkers) {
  PixelBuffer photo = test::Photo(96, 72, true);
  PixelBuffer one = test::ExpectSameWithOneAndEightWorkers(203, photo, kDefaults);
  // Ties the runner's result to a direct call, so agreement between worker counts alone is not
  // enough.
  EXPECT_EQ(one, Print(photo, kDefaults));
  test::ExpectSameWithOneAndEightWorkers(203, photo, {30, 20, 80, 70, 40});
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// Pinned on a generated picture, so that a change of a constant or of the
// order of a step shows; update only with a reason.
TEST(ComicPrint, PinnedSeparation) {
  EffectContext context;
  ComicPrint::Amounts amounts = ComicPrint::Separate(test::Photo(120, 90, true), 1.4f, context);
  // Each byte is XORed in before the multiplication, so the digest depends on order and swapping
  // two differing ink planes changes it. The unsigned product wraps by definition, which keeps the
  // value the same on every platform.
  uint64_t h = 1469598103934665603ull;
  for (const auto& plane : amounts) {
    for (uint8_t b : plane) h = (h ^ b) * 1099511628211ull;
  }
  EXPECT_EQ(h, 2145664480704936989ull);
}

}  // namespace
}  // namespace gr
