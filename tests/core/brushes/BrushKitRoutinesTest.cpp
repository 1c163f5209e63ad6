/*
 * Exercises the shared pixel routines of BrushKit on small synthetic pictures whose results can be
 * worked out by hand. The colour tests feed packed ARGB values with premultiplied colour straight
 * into the distance and blend functions. The cutting tests build a sheet of 256 pixel cells with
 * Sheet, cut it, and read each marker back with CellOf, so a brush can be traced to its cell. The
 * rest draw bars, steps and flat fills to pin down angle, gradient, canvas and paint results,
 * including the inputs that must give zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"

namespace gr {
namespace {

TEST(BrushKit, ColourDistanceCountsAlphaTwice) {
  struct Case {
    uint32_t a, b;
    int expected;
  };
  // The distance is 2 * |alpha| + |red| + |green| + |blue| of the byte differences. The last row
  // gives 2 * 0x10 + 1 = 33, and white against clear gives 510 + 765 = 1275, the largest possible.
  const Case cases[] = {
      {0xFF000000u, 0x00000000u, 510},
      {0xFFFFFFFFu, 0xFF000000u, 765},
      {0xFFFFFFFFu, 0x00000000u, 1275},
      {0x10203040u, 0x10203040u, 0},
      {0x20000000u, 0x10000001u, 33},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrushKit::ColourDistance(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(BrushKit::ColourDistance(c.b, c.a), c.expected);
  }
}

TEST(BrushKit, BlendOverIsOnePremultipliedStep) {
  struct Case {
    uint32_t src, dst, expected;
  };
  // Each byte becomes src + dst * (255 - src alpha) / 255, alpha included. The last row keeps 127
  // of every white byte: alpha 128 + 127 = 255, colours 0 + 127 = 0x7F.
  const Case cases[] = {
      {0x00000000u, 0xFF123456u, 0xFF123456u},  // transparent source keeps dst
      {0x00000000u, 0x80402010u, 0x80402010u},
      {0x80808080u, 0xFFFFFFFFu, 0xFFFFFFFFu},  // 128 + 127 per byte
      {0xFF010203u, 0xFFFFFFFFu, 0xFF010203u},  // opaque source replaces
      {0x80000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu},
  };
  for (const Case& c : cases) EXPECT_EQ(BrushKit::BlendOver(c.src, c.dst), c.expected) << std::hex << c.src;
}

// A sheet whose every cell holds a marker pixel of its own index in its
// top-left corner (alpha 200), except the listed empty cells.
PixelBuffer Sheet(int32_t width, int32_t height, int32_t emptyCell = -1) {
  PixelBuffer sheet(width, height);
  // The integer division drops a partial last row: a height of 700 gives 2 rows, so 16 cells, and
  // 255 gives none.
  for (int32_t i = 0; i < height / 256 * 8; ++i) {
    int32_t x = 256 * (i % 8) + 3, y = 256 * (i / 8) + 5;
    // Without the width check a marker beyond the right edge would land in the next pixel row. At
    // width 1000 cell 3 still gets its marker (x = 771) though the cell is cut off at 1000, so the
    // cutter has to reject it by its size, not for being empty.
    if (i == emptyCell || x >= width) continue;
    sheet.Pixels[static_cast<size_t>(y) * width + x] = 0xC8000000u | static_cast<uint32_t>(i);
  }
  return sheet;
}

// Reads the marker back at the offset Sheet wrote it, (3, 5) in a 256 wide tile. The low byte
// carries the cell index, so this works for indices up to 255.
int32_t CellOf(const Brush& brush) { return static_cast<int32_t>(brush.Image->Pixels[5 * 256 + 3] & 0xFF); }

TEST(BrushKit, CutBrushesTakesWholeCellsInOrder) {
  struct Case {
    int32_t width, height, empty;
    std::vector<int32_t> cells;
  };
  const Case cases[] = {
      {2048, 700, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},  // partial third row ignored
      {1000, 512, -1, {0, 1, 2, 8, 9, 10}},                                    // columns 0..2 only
      {2048, 256, 3, {0, 1, 2, 4, 5, 6, 7}},                                   // no gap for an empty cell
      {255, 255, -1, {}},
  };
  for (const Case& c : cases) {
    // The angle function returns the tile's own index over 10, which shows that every brush gets
    // the angle computed from its own tile.
    auto brushes = BrushKit::CutBrushes(Sheet(c.width, c.height, c.empty), [](const PixelBuffer& tile) {
      return static_cast<float>(tile.Pixels[5 * 256 + 3] & 0xFF) / 10.0f;
    });
    ASSERT_EQ(brushes.size(), c.cells.size()) << c.width << "x" << c.height;
    // k counts the brushes kept, not the cells: with cell 3 empty, brush 3 is cell 4 and has angle
    // 0.4.
    for (size_t k = 0; k < brushes.size(); ++k) {
      EXPECT_EQ(CellOf(brushes[k]), c.cells[k]);
      EXPECT_EQ(brushes[k].Image->Width, 256);
      EXPECT_FLOAT_EQ(brushes[k].Angle, c.cells[k] / 10.0f);
    }
  }
}

// The limit applies to single pixels, not to their sum: 65536 pixels of alpha 10 are no tip, while
// a single one of alpha 11 makes the cell a brush, even with black ink.
TEST(BrushKit, CellWithOnlyFaintAlphaIsEmpty) {
  PixelBuffer sheet(256, 256);
  std::fill(sheet.Pixels.begin(), sheet.Pixels.end(), 0x0AFFFFFFu);
  EXPECT_TRUE(BrushKit::CutBrushes(sheet, {}).empty());
  sheet.Pixels[100] = 0x0B000000u;
  EXPECT_EQ(BrushKit::CutBrushes(sheet, {}).size(), 1u);
}

// Equality compares the picture pointer and the angle. The twin holds the same pixels yet differs,
// so two separately loaded brushes are not equal.
TEST(BrushKit, BrushesAreEqualForTheSamePictureObject) {
  auto image = std::make_shared<const PixelBuffer>(2, 2);
  auto twin = std::make_shared<const PixelBuffer>(2, 2);
  EXPECT_EQ((Brush{image, 0.5f}), (Brush{image, 0.5f}));
  EXPECT_NE((Brush{image, 0.5f}), (Brush{twin, 0.5f}));
  EXPECT_NE((Brush{image, 0.5f}), (Brush{image, 0.25f}));
}

PixelBuffer Bar(bool vertical) {
  PixelBuffer tip(64, 64);
  for (int32_t y = 28; y < 36; ++y) {
    for (int32_t x = 8; x < 56; ++x) {
      // Swapping x and y in the index turns the 48 x 8 bar upright without a second loop.
      tip.Pixels[vertical ? static_cast<size_t>(x) * 64 + y : static_cast<size_t>(y) * 64 + x] = 0xFF000000u;
    }
  }
  return tip;
}

TEST(BrushKit, DominantAngleFollowsTheBar) {
  EXPECT_FLOAT_EQ(BrushKit::DominantAngle(Bar(false), 20, 1000), 0.0f);
  // An axis has no direction, so upright may come out as plus or minus pi / 2, and fabs accepts
  // both.
  EXPECT_NEAR(std::fabs(BrushKit::DominantAngle(Bar(true), 20, 1000)), 1.5708f, 1e-4f);
  EXPECT_NEAR(std::fabs(BrushKit::DominantAngle(Bar(true), 0, 1)), 1.5708f, 1e-4f);
  // Too light or too faint: 0.
  EXPECT_EQ(BrushKit::DominantAngle(Bar(true), 255, 1), 0.0f);
  // The bar's alpha adds up to 48 * 8 * 255 = 97920, enough for the limit of 1000 above but not
  // for 1e9.
  EXPECT_EQ(BrushKit::DominantAngle(Bar(true), 20, 1e9), 0.0f);
}

TEST(BrushKit, BlankCanvasCases) {
  PixelBuffer opaque(4, 3);
  std::fill(opaque.Pixels.begin(), opaque.Pixels.end(), 0xFF336699u);
  PixelBuffer holed = opaque.Clone();
  // One transparent pixel, at (1, 1), is enough for the source to count as not opaque.
  holed.Pixels[5] = 0;
  // The background is smaller than the 4 x 3 canvas: it covers pixel 0 but not pixel 11 at (3, 2),
  // which therefore stays transparent.
  auto background = std::make_shared<PixelBuffer>(2, 2);
  std::fill(background->Pixels.begin(), background->Pixels.end(), 0xFF00FF00u);

  struct Case {
    const PixelBuffer* source;
    bool preview, withBackground;
    uint32_t corner, far;
  };
  // White is expected for just one combination: an opaque source, no preview and no background.
  // The other rows start from a transparent canvas.
  const Case cases[] = {
      {&opaque, false, false, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {&opaque, true, false, 0u, 0u},
      {&holed, false, false, 0u, 0u},
      {&holed, true, false, 0u, 0u},
      {&opaque, false, true, 0xFF00FF00u, 0u},
  };
  for (const Case& c : cases) {
    EffectContext context;
    if (c.preview) context.FullWidth = 100;
    if (c.withBackground) context.Background = background;
    PixelBuffer canvas = BrushKit::BlankCanvas(*c.source, context);
    ASSERT_EQ(canvas.Width, 4);
    ASSERT_EQ(canvas.Height, 3);
    EXPECT_EQ(canvas.Pixels[0], c.corner);
    EXPECT_EQ(canvas.Pixels[11], c.far);
  }
}

TEST(BrushKit, GradientsOfUniformAndTinyPicturesAreZero) {
  // Widths or heights of 2 leave no pixel with neighbours on all sides, so those pictures test the
  // early way out rather than the kernel.
  for (auto [w, h] : {std::pair{16, 9}, std::pair{2, 40}, std::pair{40, 2}}) {
    PixelBuffer flat(w, h);
    std::fill(flat.Pixels.begin(), flat.Pixels.end(), w == 16 ? 0xFF808080u : 0xFF000000u | (w * 7u));
    for (bool useRed : {false, true}) {
      auto maps = BrushKit::Gradients(flat, useRed);
      ASSERT_EQ(maps.Magnitude.size(), flat.Pixels.size());
      EXPECT_TRUE(std::all_of(maps.Magnitude.begin(), maps.Magnitude.end(), [](uint8_t m) { return m == 0; }));
      EXPECT_TRUE(std::all_of(maps.Angle.begin(), maps.Angle.end(), [](float a) { return a == 0.0f; }));
    }
  }
}

TEST(BrushKit, GradientsOfAStepPointAcrossIt) {
  PixelBuffer step(5, 3);
  for (int32_t y = 0; y < 3; ++y) {
    // Columns 0 and 1 are black, 2 to 4 red, so the edge lies between columns 1 and 2 and the
    // gradient points along +x, angle 0.
    for (int32_t x = 0; x < 5; ++x) step.Pixels[y * 5 + x] = x >= 2 ? 0xFFFF0000u : 0xFF000000u;
  }
  auto red = BrushKit::Gradients(step, true);
  EXPECT_EQ(red.Magnitude[1 * 5 + 1], 255);  // 4 * 255 clamped
  EXPECT_FLOAT_EQ(red.Angle[1 * 5 + 1], 0.0f);
  EXPECT_EQ(red.Magnitude[0], 0);
  auto grey = BrushKit::Gradients(step, false);
  EXPECT_EQ(grey.Magnitude[1 * 5 + 2], 255);  // grey 76 per step: 4 * 76 clamped
  // Columns 2 and 4, on either side of this pixel, are both red, so their difference is 0.
  EXPECT_EQ(grey.Magnitude[1 * 5 + 3], 0);
}

TEST(BrushKit, MakePaintIsAnAntialiasedFillOfTheOpacity) {
  Paint paint = BrushKit::MakePaint(0.5f);
  EXPECT_TRUE(paint.AntiAlias);
  EXPECT_EQ(paint.Style, PaintStyle::Fill);
  // 0.5 * 255 = 127.5 rounds up to 0x80. The opacity goes into the alpha byte and the colour stays
  // black.
  EXPECT_EQ(paint.Colour, 0x80000000u);
  EXPECT_EQ(BrushKit::MakePaint(1.0f).Colour, 0xFF000000u);
  EXPECT_EQ(BrushKit::MakePaint(0.0f).Colour, 0u);
}

}  // namespace
}  // namespace gr
