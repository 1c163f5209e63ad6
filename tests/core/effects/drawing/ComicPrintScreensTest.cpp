// The halftone's screens measured on flat colours: each ink's dots lie on a
// grid at its own angle, and the print is softened by a slight blur.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/ComicPrint.h"
#include "core/image/Resample.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

// The angle in whole degrees (0 .. 89) of the square dot grid of pitch
// `pitch`: the direction whose wave of that period carries the most ink.
int32_t GridAngle(const PixelBuffer& print, double pitch) {
  int32_t best = -1;
  double bestPower = -1;
  for (int32_t degrees = 0; degrees < 90; ++degrees) {
    double a = degrees * M_PI / 180;
    double fx = std::cos(a) * 2 * M_PI / pitch, fy = std::sin(a) * 2 * M_PI / pitch;
    std::complex<double> sum = 0;
    for (int32_t y = 0; y < print.Height; ++y) {
      for (int32_t x = 0; x < print.Width; ++x) {
        uint32_t p = print.Pixels[y * print.Width + x];
        double ink = 765.0 - ((p >> 16) & 0xFF) - ((p >> 8) & 0xFF) - (p & 0xFF);
        sum += ink * std::polar(1.0, -(fx * x + fy * y));
      }
    }
    if (std::norm(sum) > bestPower) {
      bestPower = std::norm(sum);
      best = degrees;
    }
  }
  return best;
}

TEST(ComicPrintScreens, EachInkHasItsScreenAngle) {
  struct Case {
    uint32_t colour;
    int32_t degrees;
  };
  // Pure cyan, magenta and yellow separate into their own ink alone, black
  // into black alone.
  const Case cases[] = {{0xFF00FFFFu, 15}, {0xFFFF00FFu, 75}, {0xFFFFFF00u, 0}, {0xFF000000u, 45}};
  for (const Case& c : cases) {
    EffectContext context;
    // Spacing 50 gives 22 pixels between dots; half-size dots stay apart.
    PixelBuffer print = ComicPrint::Apply(Filled(128, 128, c.colour), 50, 0, 50, 50, 0, context);
    EXPECT_EQ(GridAngle(print, 22), c.degrees) << std::hex << c.colour;
  }
}

TEST(ComicPrintScreens, ThePrintIsSoftenedByASlightBlur) {
  // The live view ends on the print as screened; the result is that print
  // blurred with sigma 0.4.
  for (uint32_t colour : {0xFF3080C0u, 0xFF000000u}) {
    EffectContext context;
    PixelBuffer result = ComicPrint::Apply(Filled(48, 40, colour), 10, 0, 100, 50, 0, context);
    ASSERT_TRUE(context.LiveView);
    PixelBuffer print = context.LiveView();
    EXPECT_NE(result, print);
    EXPECT_EQ(result, Resample::Blur(print, 0.4f)) << std::hex << colour;
  }
}

}  // namespace
}  // namespace gr
