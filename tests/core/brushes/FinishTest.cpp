/*
 * Tests the finishing steps applied to a painted picture: Pass adjusts colours in place, Sharpen
 * returns a sharpened copy, and Overlay draws the edge lines of a source onto a target. Mixed
 * makes repeatable pictures of opaque and translucent premultiplied pixels, and most tests keep a
 * clone to compare with. The checks look for settings that must change nothing, for alpha that
 * must survive, for small results worked out by hand, and for equal output whatever the number of
 * workers.
 */
#include "core/brushes/Finish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Errors.h"
#include "core/effects/Parallelism.h"

namespace gr {
namespace {

// Opaque colours of every kind plus a few translucent and transparent pixels.
PixelBuffer Mixed(int32_t width, int32_t height, bool opaqueOnly) {
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t r = (x * 37 + y * 11) & 255, g = (x * 5 + y * 29) & 255, b = (x * y * 3) & 255;
      uint32_t a = 255;
      // Every seventh diagonal gets alpha from x alone: 0 at x = 0, 91 at x = 7. That gives both
      // clear and translucent pixels.
      if (!opaqueOnly && (x + y) % 7 == 0) a = (x * 13) & 255;
      // Colours are premultiplied, so none exceeds its alpha and a clear pixel becomes exactly 0.
      r = r * a / 255, g = g * a / 255, b = b * a / 255;
      picture.Pixels[static_cast<size_t>(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return picture;
}

TEST(Finish, PassKeepsOpaquePixelsWhenNeutralOrAmountZero) {
  struct Case {
    int32_t vibrance, saturation, contrast, skin, amount;
  };
  // Two ways to be neutral: every setting 0 at full amount, or strong settings at amount 0.
  const Case cases[] = {{0, 0, 0, 0, 100}, {8, 5, 2, 40, 0}, {100, 100, 100, 100, 0}};
  for (const Case& c : cases) {
    PixelBuffer picture = Mixed(23, 17, true);
    PixelBuffer before = picture.Clone();
    Finish::Pass(picture, c.vibrance, c.saturation, c.contrast, c.skin, c.amount);
    EXPECT_EQ(picture, before) << c.vibrance << " " << c.amount;
  }
}

TEST(Finish, PassKeepsAlphaAndTransparentPixels) {
  PixelBuffer picture(3, 1);
  picture.Pixels = {0x00000000u, 0x80402010u, 0xFF804020u};
  Finish::Pass(picture, 8, 5, 2, 40, 0);
  EXPECT_EQ(picture.Pixels[0], 0u);
  // 0x40 at alpha 128 unpremultiplies to 0.5, back to 128 * 128 / 255 = 64.
  EXPECT_EQ(picture.Pixels[1], 0x80402010u);
  PixelBuffer strong = Mixed(19, 13, false);
  PixelBuffer before = strong.Clone();
  Finish::Pass(strong, 100, 100, 100, 0, 100);
  for (size_t k = 0; k < strong.Pixels.size(); ++k) {
    EXPECT_EQ(strong.Pixels[k] >> 24, before.Pixels[k] >> 24);
    // A clear pixel has no colour to recover, so even the strongest settings must leave all its
    // bytes 0.
    if ((before.Pixels[k] >> 24) == 0) { EXPECT_EQ(strong.Pixels[k], 0u); }
  }
  EXPECT_NE(strong, before);
}

TEST(Finish, PassRaisesSaturation) {
  PixelBuffer picture(1, 1);
  picture.Pixels = {0xFF806040u};
  Finish::Pass(picture, 0, 50, 0, 0, 100);
  const uint32_t p = picture.Pixels[0];
  // Saturation spreads the channels apart: the largest, red 0x80, has to rise and the smallest,
  // blue 0x40, has to fall.
  EXPECT_GT((p >> 16) & 255, 0x80u);
  EXPECT_LT(p & 255, 0x40u);
}

TEST(Finish, PassStopsWhenCancelled) {
  CancelSource cancel;
  // Cancelled before either call, so both functions have to check the token even for a picture of
  // 8 x 8.
  cancel.Cancel();
  PixelBuffer picture = Mixed(8, 8, true);
  EXPECT_THROW(Finish::Pass(picture, 8, 5, 2, 40, 70, cancel.Token()), OperationCanceled);
  PixelBuffer target = picture.Clone();
  EXPECT_THROW(Finish::Overlay(picture, target, 5, 230, 10, 100, cancel.Token()), OperationCanceled);
}

TEST(Finish, HueOfPrimariesAndGreys) {
  struct Case {
    float r, g, b, expected;
  };
  // Hues are in degrees from 0 up to 360. Greys have equal maximum and minimum, which would divide
  // by 0, and give 0. Magenta ties red and blue and must be 300 either way: -60 + 360 from red or
  // 240 + 60 from blue.
  const Case cases[] = {{1, 0, 0, 0}, {0, 1, 0, 120}, {0, 0, 1, 240}, {0.3f, 0.3f, 0.3f, 0},
                        {0, 0, 0, 0}, {1, 0, 1, 300}, {1, 1, 0, 60}};
  for (const Case& c : cases) {
    float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    EXPECT_FLOAT_EQ(Finish::Hue(c.r, c.g, c.b, mx, mn), c.expected) << c.r << c.g << c.b;
  }
}

TEST(Finish, UnitAndClamp) {
  EXPECT_FLOAT_EQ(Finish::Unit(64, 128), static_cast<float>(64 * 255.0 / 128 / 255.0));
  EXPECT_FLOAT_EQ(Finish::Unit(51, 255), 0.2f);
  // Alpha 0 cannot be divided by, so the value is taken as if the pixel were opaque: 51 / 255 =
  // 0.2.
  EXPECT_FLOAT_EQ(Finish::Unit(51, 0), 0.2f);
  EXPECT_EQ(Finish::Clamp01(-0.5f), 0.0f);
  EXPECT_EQ(Finish::Clamp01(1.5f), 1.0f);
  EXPECT_EQ(Finish::Clamp01(0.25f), 0.25f);
  // NaN fails both comparisons and passes through, so the clamp does not catch a bad value.
  EXPECT_TRUE(std::isnan(Finish::Clamp01(NAN)));
}

TEST(Finish, SharpenZeroIsIdentityAndKeepsAlpha) {
  PixelBuffer picture = Mixed(21, 14, false);
  PixelBuffer before = picture.Clone();
  EXPECT_EQ(Finish::Sharpen(picture, 0), picture);
  PixelBuffer sharp = Finish::Sharpen(picture, 40);
  EXPECT_EQ(picture, before);
  EXPECT_NE(sharp, picture);
  for (size_t k = 0; k < sharp.Pixels.size(); ++k) EXPECT_EQ(sharp.Pixels[k] >> 24, picture.Pixels[k] >> 24);
}

TEST(Finish, SharpenFollowsTheCrossKernel) {
  // A grey 100 pixel amid grey 50: centre 3 * 100 - 2 * 50 = 200 at amount 50,
  // its neighbour 3 * 50 - 0.5 * (100 + 50 + 50 + 50) ... clamped edges.
  PixelBuffer picture(3, 3);
  std::fill(picture.Pixels.begin(), picture.Pixels.end(), 0xFF323232u);
  picture.Pixels[4] = 0xFF646464u;
  // Amount 50 gives each of the four neighbours the weight -0.5 and the centre 1 + 4 * 0.5 = 3.
  // The weights add up to 1, which is why flat areas keep their value.
  PixelBuffer sharp = Finish::Sharpen(picture, 50);
  EXPECT_EQ(sharp.Pixels[4], 0xFFC8C8C8u);
  // The row above the picture repeats the edge, so the neighbours are 50 + 50 + 50 + 100 = 250.
  EXPECT_EQ(sharp.Pixels[1], 0xFF191919u);  // 150 - 0.5 * 250 = 25
  EXPECT_EQ(sharp.Pixels[0], 0xFF323232u);  // corners see only grey 50
}

TEST(Finish, OverlayChangesNothingWithoutLines) {
  PixelBuffer uniform(20, 20);
  std::fill(uniform.Pixels.begin(), uniform.Pixels.end(), 0xFF7799AAu);
  PixelBuffer edged = Mixed(20, 20, true);
  struct Case {
    const PixelBuffer* source;
    int32_t opacity;
  };
  // A uniform source has no edges to draw, and opacity 0 hides the ones the second source has.
  const Case cases[] = {{&uniform, 100}, {&edged, 0}};
  for (const Case& c : cases) {
    PixelBuffer target = Mixed(20, 20, true);
    PixelBuffer before = target.Clone();
    Finish::Overlay(*c.source, target, 5, 230, 10, c.opacity);
    EXPECT_EQ(target, before);
  }
  // Lines land where the edges are.
  PixelBuffer target(20, 20);
  std::fill(target.Pixels.begin(), target.Pixels.end(), 0xFFFFFFFFu);
  Finish::Overlay(edged, target, 5, 230, 10, 100);
  EXPECT_TRUE(std::any_of(target.Pixels.begin(), target.Pixels.end(), [](uint32_t p) { return p != 0xFFFFFFFFu; }));
}

TEST(Finish, OverlayOfASourceWithTransparencyLeavesTheRestAlone) {
  // One transparent pixel near a corner: the lines stay near it, and the blank
  // background of the line picture is transparent, so translucent and
  // transparent target pixels away from the corner keep their bytes.
  PixelBuffer source(48, 48);
  std::fill(source.Pixels.begin(), source.Pixels.end(), 0xFF7799AAu);
  // The hole is at (5, 10); the pixels checked below start at x = 25 or y = 25, so 20 and 15 away.
  source.Pixels[10 * 48 + 5] = 0;
  PixelBuffer target = Mixed(48, 48, false);
  PixelBuffer before = target.Clone();
  Finish::Overlay(source, target, 5, 230, 10, 100);
  int changed = 0;
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      size_t k = static_cast<size_t>(y) * 48 + x;
      if (x > 24 || y > 24) { EXPECT_EQ(target.Pixels[k], before.Pixels[k]) << x << "," << y; }
      changed += target.Pixels[k] != before.Pixels[k];
    }
  }
  // Without this the test would also pass if no line were drawn at all.
  EXPECT_GT(changed, 0);
}

TEST(Finish, OverlayIsTheSameWithOneAndEightWorkers) {
  PixelBuffer source = Mixed(64, 48, true);
  PixelBuffer results[2];
  int cores[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    // The worker count is global to the process, so it is put back afterwards for the tests that
    // follow.
    int previous = Parallelism::Cores.load();
    Parallelism::Cores.store(cores[i]);
    results[i] = Mixed(64, 48, false);
    Finish::Overlay(source, results[i], 5, 230, 10, 60);
    Finish::Pass(results[i], 8, 5, 2, 40, 70);
    // The three steps feed each other, so a difference in any of them reaches the final
    // comparison.
    results[i] = Finish::Sharpen(results[i], 40);
    Parallelism::Cores.store(previous);
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST(Finish, TinyPicturesPassThrough) {
  PixelBuffer one(1, 1);
  one.Pixels = {0xFF102030u};
  PixelBuffer target = one.Clone();
  // A single pixel has no neighbour to form an edge with, so even full opacity leaves it alone.
  Finish::Overlay(one, target, 5, 230, 10, 100);
  EXPECT_EQ(target, one);
  Finish::Pass(target, 8, 5, 2, 40, 70);
  EXPECT_EQ(Finish::Sharpen(target, 40).Width, 1);
}

}  // namespace
}  // namespace gr
