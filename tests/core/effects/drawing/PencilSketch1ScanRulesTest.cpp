// The scan of the turned picture: the shading takes its texture row from the
// turned row's number, cycling through the texture's inner rows (a picture
// taller than the texture shows the cycle), and every pixel is drawn one up
// and one left of where it was examined.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/PencilSketch1.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

TEST(PencilSketch1ScanRules, RowsCycleThroughTheTexturesInnerRows) {
  // A 3 x 10 texture: the inner rows 1 .. 8 take part in the cycle, random
  // jumps reach only rows 1 .. 7. Rows 0, 8 and 9 shade black, the others
  // white, so the rows that start black are the ones whose number gives row 8.
  PencilSketch1::Texture texture;
  texture.Width = 3;
  texture.Height = 10;
  texture.Grey.assign(30, 0);
  for (int32_t row : {0, 8, 9}) {
    for (int32_t x = 0; x < 3; ++x) texture.Grey[row * 3 + x] = 255;
  }
  PixelBuffer source = test::Filled(64, 64, 0xFF646464u);
  EffectContext context;
  PixelBuffer result = PencilSketch1::Draw(source, PencilSketch1::Settings::From(10000, 0, 50, 0, 0), texture, context);

  // Turn the result back into the scan's frame and count the dark pixels
  // of the drawing's rows by their number mod 8.
  PencilSketch1::Size turned = PencilSketch1::TurnedSize(64, 64);
  PixelBuffer scan = PencilSketch1::Rotate(result, turned.Width, turned.Height, 0.5235988f, true, 1.0f);
  std::array<int32_t, 8> darkness{};
  for (int32_t y = 0; y < turned.Height; ++y) {
    for (int32_t x = 0; x < turned.Width; ++x) {
      uint32_t p = scan.Pixels[y * turned.Width + x];
      if ((p >> 24) < 250) continue;
      if ((p & 0xFF) < 128) darkness[y % 8] += 1;
    }
  }
  // Scan row y shades from texture row y mod 8 + 1 and draws into drawing
  // row y - 1: row 8 lands on drawing rows 6 mod 8. The edge threshold is
  // too high for any edge stroke, whose random row would end the cycle.
  int32_t total = 0;
  for (int32_t d : darkness) total += d;
  ASSERT_GT(total, 0);
  EXPECT_GT(darkness[6], 0.9 * total);
}

TEST(PencilSketch1ScanRules, TheDrawingLandsOnePixelUpAndLeft) {
  // Each examined pixel is written one row up and one column left in the
  // turned frame: turned back by 30 degrees that moves the drawing by
  // (-cos 30 - sin 30, sin 30 - cos 30) = (-1.37, -0.37). What it leaves
  // uncovered is white paper, so the right edge is the palest, then the
  // bottom edge, and the left and top edges stay drawn.
  PencilSketch1::Texture texture;
  texture.Width = 3;
  texture.Height = 10;
  texture.Grey.assign(30, 0);
  for (int32_t n : {64, 99}) {
    EffectContext context;
    PixelBuffer result = PencilSketch1::Draw(test::Filled(n, n, 0xFF646464u),
                                             PencilSketch1::Settings::From(10000, 0, 50, 0, 0), texture, context);
    auto paleness = [&](int32_t x0, int32_t y0, int32_t dx, int32_t dy) {
      double sum = 0;
      for (int32_t k = 2; k < n - 2; ++k) sum += result.Pixels[(y0 + k * dy) * n + x0 + k * dx] & 0xFFu;
      return sum / (n - 4);
    };
    double right = paleness(n - 1, 0, 0, 1), bottom = paleness(0, n - 1, 1, 0);
    double left = paleness(0, 0, 0, 1), top = paleness(0, 0, 1, 0);
    EXPECT_GT(right, bottom + 2) << n;
    EXPECT_GT(bottom, top + 10) << n;
    EXPECT_GT(right, left + 10) << n;
  }
}

}  // namespace
}  // namespace gr
