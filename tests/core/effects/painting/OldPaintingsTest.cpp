/*
 * Checks the picture helpers that the older painters build on, and the brush and paper data
 * shipped with them. The helpers work on BgrImage, three bytes a pixel; RunOnBgr joins them to
 * PixelBuffer by handing a painter the colours and putting the alpha back afterwards. Expected
 * values are worked out by hand, including truncated constants and untouched last rows and
 * columns, because the painters' bytes depend on them. The local contrast is compared with a slow
 * version written out here.
 */
#include "core/effects/painting/OldPaintings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/Errors.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"
#include "core/effects/painting/OldWatercolor.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

using test::Flat;
using test::Noise;

// White is the empty canvas of EdgeStrokes, so this means that no stroke was drawn. A picture
// without pixels counts as white too.
bool AllWhite(const BgrImage& picture) {
  return std::all_of(picture.Data.begin(), picture.Data.end(), [](uint8_t b) { return b == 255; });
}

TEST(OldPaintings, ContrastTable) {
  struct Case {
    int32_t x, b, c, expected;
  };
  const Case cases[] = {
      {0, 90, 35, 0},     {35, 90, 35, 90},   {100, 90, 35, 255}, {-5, 90, 35, 0},     {105, 90, 35, 255},
      {0, 130, 51, 0},    {51, 130, 51, 130}, {100, 130, 51, 255}, {-5, 130, 51, 0},  {105, 130, 51, 255},
      {20, 50, 20, 50},   {10, 50, 20, 25},   {0, 0, 0, 0},        {60, 50, 20, 153},  // 50 + (80 * 205 + 80) / 160
  };
  // The curve is two straight lines through (0, 0), (c, b) and (100, 255), and x outside 0 to 100
  // is held at the ends. Below the bend, x = 10 with b = 50 and c = 20 gives 50 * 10 / 20 = 25;
  // above it, half the divisor is added to round.
  for (const Case& c : cases) EXPECT_EQ(OldPaintings::Contrast(c.x, c.b, c.c), c.expected) << c.x << " " << c.c;
}

TEST(OldPaintings, MeanColourStartsFromTheOldOffsets) {
  // The sums start at 69, 149 and 116 instead of 0, so one pixel gives 69 + 10 = 79. The offsets
  // are divided by the pixel count and fade in larger pictures.
  EXPECT_EQ(OldPaintings::MeanColour(Flat(1, 1, 10, 20, 30)), (std::array<int32_t, 3>{79, 169, 146}));
  // 2 x 2 of (10, 20, 30): (69 + 40) / 4, (149 + 80) / 4, (116 + 120) / 4.
  EXPECT_EQ(OldPaintings::MeanColour(Flat(2, 2, 10, 20, 30)), (std::array<int32_t, 3>{27, 57, 59}));
}

TEST(OldPaintings, ResizeNearestOnePixelApartIsAClampedCopy) {
  const BgrImage src = Noise(5, 4, 1);
  // The sizes cover growing, shrinking, one of each and no change. At 6 x 5 the added column
  // repeats column 4 and the added row repeats row 3; at 4 x 3 the last ones are dropped.
  for (auto [w, h] : {std::pair{6, 5}, {4, 3}, {6, 3}, {5, 4}}) {
    BgrImage dst(w, h);
    OldPaintings::ResizeNearest(src, dst);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_EQ(dst.Data[(y * w + x) * 3 + ch], src.Data[(std::min(y, 3) * 5 + std::min(x, 4)) * 3 + ch]);
        }
      }
    }
  }
  // Farther apart: the centre of each destination pixel's source cell.
  BgrImage half(2, 2);
  const BgrImage big = Noise(8, 6, 2);
  OldPaintings::ResizeNearest(big, half);
  EXPECT_EQ(half.Data[0], big.Data[(1 * 8 + 2) * 3]);          // (1 * 8 / 4, 1 * 6 / 4)
  EXPECT_EQ(half.Data[(1 * 2 + 1) * 3], big.Data[(4 * 8 + 6) * 3]);  // (3 * 8 / 4, 3 * 6 / 4)
}

TEST(OldPaintings, ResizeBilinearWeightsInFixedPoint) {
  // 3 x 1 of 0, 100, 200 to 4 x 1: steps of 2 * 32768 / 4 = half a pixel.
  BgrImage src(3, 1);
  for (int x = 0; x < 3; ++x) src.Data[x * 3] = static_cast<uint8_t>(100 * x);
  BgrImage dst(4, 1);
  OldPaintings::ResizeBilinear(src, dst);
  EXPECT_EQ(dst.Data[0], 0);
  EXPECT_EQ(dst.Data[3], 50);
  EXPECT_EQ(dst.Data[6], 100);
  // The step divides by the destination's width of 4, so the last position is 1.5, halfway between
  // 100 and 200. The source's last pixel is never reached in full.
  EXPECT_EQ(dst.Data[9], 150);
  // A one-pixel source gives its colour everywhere.
  BgrImage dot = Flat(1, 1, 7, 8, 9), wide(3, 2);
  OldPaintings::ResizeBilinear(dot, wide);
  EXPECT_EQ(wide, Flat(3, 2, 7, 8, 9));
}

TEST(OldPaintings, CopyRectStaysInsideBothPictures) {
  const BgrImage src = Noise(6, 5, 3);
  BgrImage dst = Flat(4, 6, 0, 0, 0);
  // The corners are (-2, 1) and (10, 3), the second exclusive. Columns are cut to the 4 that the
  // destination has, and rows 1 and 2 are copied to the same place.
  OldPaintings::CopyRect(src, dst, -2, 1, 10, 3);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const bool inside = y >= 1 && y < 3;
      EXPECT_EQ(dst.Data[(y * 4 + x) * 3 + 1], inside ? src.Data[(y * 6 + x) * 3 + 1] : 0) << x << " " << y;
    }
  }
  BgrImage untouched = dst;
  OldPaintings::CopyRect(src, dst, 3, 0, 3, 5);  // empty column range
  EXPECT_EQ(dst, untouched);
}

TEST(OldPaintings, DirectionsUseTheOldConstants) {
  const auto& table = OldPaintings::Directions();
  // Two differences from -255 to 255 index the table, each shifted by 255, which makes 511 values
  // a side.
  ASSERT_EQ(table.size(), 511u * 511u);
  const auto [c0, s0] = table[255 * 511 + 300];  // i = 0: the angle is 3.14159
  EXPECT_DOUBLE_EQ(c0, StableMath::Cos(3.14159));
  EXPECT_DOUBLE_EQ(s0, StableMath::Sin(3.14159));
  const auto [c1, s1] = table[(255 + 10) * 511 + (255 + 10)];  // atan(1) + 1.5707
  // The short 1.5707 is part of the expected result. A full half pi differs in the fifth decimal,
  // far more than this comparison lets pass.
  EXPECT_DOUBLE_EQ(c1, StableMath::Cos(StableMath::Atan(1.0) + 1.5707));
  EXPECT_DOUBLE_EQ(s1, StableMath::Sin(StableMath::Atan(1.0) + 1.5707));
}

TEST(OldPaintings, EdgeStrokesDrawNothingOnFlatTinyOrDiagonalPictures) {
  EXPECT_TRUE(AllWhite(OldPaintings::EdgeStrokes(Flat(20, 16, 40, 90, 200), 15, 182, 17, {})));
  // Noise is full of edges, so here it is the width of 2 that must keep strokes away.
  EXPECT_TRUE(AllWhite(OldPaintings::EdgeStrokes(Noise(2, 2, 4), 0, 182, 17, {})));
  EXPECT_TRUE(AllWhite(OldPaintings::EdgeStrokes(Noise(2, 9, 4), 0, 182, 17, {})));
  // Grey a function of x - y: |gx| = |gy| everywhere.
  BgrImage diagonal(24, 24);
  for (int32_t y = 0; y < 24; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      // The value depends on x - y alone: 250 above 0, 120 from -2 to 0, and 0 from -3 down.
      std::fill_n(&diagonal.Data[(y * 24 + x) * 3], 3, static_cast<uint8_t>(x > y ? 250 : (x - y > -3 ? 120 : 0)));
    }
  }
  EXPECT_TRUE(AllWhite(OldPaintings::EdgeStrokes(diagonal, 0, 182, 17, {})));
}

TEST(OldPaintings, EdgeStrokesDarkenAlongAnEdgeButNeverTheLastRowOrColumn) {
  BgrImage edge(24, 20);
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 24; ++x) std::fill_n(&edge.Data[(y * 24 + x) * 3], 3, static_cast<uint8_t>(x < 12 ? 0 : 255));
  }
  const BgrImage strokes = OldPaintings::EdgeStrokes(edge, 15, 182, 17, {});
  int dark = 0;
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      const uint8_t v = strokes.Data[(y * 24 + x) * 3];
      // Strokes are grey, so the first and third bytes agree.
      EXPECT_EQ(v, strokes.Data[(y * 24 + x) * 3 + 2]);
      if (v < 255) {
        ++dark;
        // The edge lies between columns 11 and 12, and strokes may reach three columns to either
        // side of it.
        EXPECT_TRUE(x >= 9 && x <= 14) << x;
      }
      if (x == 23 || y == 19) {
        EXPECT_EQ(v, 255);
      }
    }
  }
  EXPECT_GT(dark, 20);
  CancelSource cancel;
  // The token is cancelled before the call, so EdgeStrokes has to look at it while working and
  // throw instead of returning a partial picture.
  cancel.Cancel();
  EXPECT_THROW(OldPaintings::EdgeStrokes(edge, 15, 182, 17, cancel.Token()), OperationCanceled);
}

TEST(OldPaintings, DarkenClampsAndSkipsTheLastRowAndColumn) {
  BgrImage picture = Flat(3, 3, 10, 200, 100);
  OldPaintings::Darken(1, 1, 50, picture);
  // 10 - 50 is held at 0 instead of wrapping round in the byte; the other two channels simply lose
  // 50.
  EXPECT_EQ(picture.Data[12], 0);
  EXPECT_EQ(picture.Data[13], 150);
  EXPECT_EQ(picture.Data[14], 50);
  const BgrImage before = picture;
  // Points on the last row or column, below 0 or beyond the picture are ignored, so callers need
  // not clip their strokes first.
  for (auto [x, y] : {std::pair{2, 0}, {0, 2}, {-1, 0}, {0, -1}, {5, 5}}) OldPaintings::Darken(x, y, 50, picture);
  EXPECT_EQ(picture, before);
}

// The local contrast written out plainly: the padded copy, then each 9 x 9
// window summed directly.
BgrImage LocalContrastByHand(const BgrImage& in, int32_t amount, const std::array<int32_t, 3>& mean) {
  // A margin of 9 on each side is more than the 4 that a window reaches out.
  const int32_t w = in.Width, h = in.Height, pw = w + 18, ph = h + 18;
  std::vector<int32_t> padded(static_cast<size_t>(pw) * ph * 3, 255);
  // Later copies cover earlier ones, so the one at (9, 9), the picture's true place, must come
  // last. The others remain visible just in the top and left margins, while the right and bottom
  // margins stay at 255.
  for (auto [ox, oy] : {std::pair{0, 0}, {9, 0}, {0, 9}, {9, 9}}) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        for (int ch = 0; ch < 3; ++ch) padded[((y + oy) * pw + x + ox) * 3 + ch] = in.Data[(y * w + x) * 3 + ch];
      }
    }
  }
  // Starting from a copy keeps the last row and column, which the loops below leave out.
  BgrImage out = in;
  for (int32_t a = 0; a < h - 1; ++a) {
    for (int32_t j = 0; j < w - 1; ++j) {
      for (int ch = 0; ch < 3; ++ch) {
        int32_t S = 0;
        for (int32_t dy = -4; dy <= 4; ++dy) {
          for (int32_t dx = -4; dx <= 4; ++dx) S += padded[((a + 9 + dy) * pw + j + 9 + dx) * 3 + ch];
        }
        const int32_t c = padded[((a + 9) * pw + j + 9) * 3 + ch];
        // The pixel is left out of its own surroundings, hence 80 instead of 81. For a flat area
        // of 90 with a mean of 60, u is (60 + 2 * 90) / 3 = 80, and an amount of 35 gives 90 + 10
        // * 35 / 100 = 93.
        const int32_t u = (mean[ch] + 2 * ((S - c) / 80)) / 3;
        out.Data[(a * w + j) * 3 + ch] = static_cast<uint8_t>(std::clamp(c + (c - u) * amount / 100, 0, 255));
      }
    }
  }
  return out;
}

TEST(OldPaintings, LocalContrastMatchesTheWindowSumsAndKeepsTheLastRowAndColumn) {
  const BgrImage source = Noise(37, 29, 5);
  const std::array<int32_t, 3> mean = OldPaintings::MeanColour(source);
  const BgrImage expected = LocalContrastByHand(source, 35, mean);
  // Rows shared between workers must still read the unchanged picture around them, so one and
  // eight workers are held to the same result.
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    BgrImage picture = source;
    OldPaintings::LocalContrast(picture, 35, mean);
    EXPECT_EQ(picture, expected) << cores;
    for (int32_t x = 0; x < 37; ++x) EXPECT_EQ(picture.Data[(28 * 37 + x) * 3], source.Data[(28 * 37 + x) * 3]);
    for (int32_t y = 0; y < 29; ++y) EXPECT_EQ(picture.Data[(y * 37 + 36) * 3 + 2], source.Data[(y * 37 + 36) * 3 + 2]);
  }
  // Shows that an amount of 35 does change this picture, so the match above is not one between two
  // copies of the source.
  EXPECT_NE(expected, source);
  BgrImage same = source;
  OldPaintings::LocalContrast(same, 0, mean);
  EXPECT_EQ(same, source);
}

TEST(OldPaintings, RunOnBgrKeepsAlphaAndPremultiplies) {
  PixelBuffer source(3, 1);
  source.Pixels = {0xFF102030u, 0x80402010u, 0x00000000u};
  const PixelBuffer result = OldPaintings::RunOnBgr(source, [](BgrImage& picture) {
    BgrImage white(picture.Width, picture.Height);
    std::fill(white.Data.begin(), white.Data.end(), uint8_t{255});
    return white;
  });
  // The painter returns white everywhere, and the alpha of the source scales it: 0xFF stays white,
  // 0x80 gives 0x80 in each channel, and 0 gives an empty pixel.
  EXPECT_EQ(result.Pixels, (std::vector<uint32_t>{0xFFFFFFFFu, 0x80808080u, 0x00000000u}));
  // An identity painter on an opaque picture gives the picture back.
  const PixelBuffer photo = test::Scene(9, 7);
  EXPECT_EQ(OldPaintings::RunOnBgr(photo, [](BgrImage& picture) { return picture; }), photo);
}

TEST(OldPaintings, BothPaintersKeepTheSourcesAlpha) {
  PixelBuffer source = test::Scene(40, 30);
  for (size_t i = 0; i < source.Pixels.size(); i += 3) {
    const uint32_t p = source.Pixels[i];
    uint32_t out = 0x80u << 24;
    // Scales each channel by 128 / 255 to match the new alpha. Left as they were, bright channels
    // would exceed it and the source would not be premultiplied.
    for (int shift : {0, 8, 16}) out |= (((p >> shift) & 255u) * 128u / 255u) << shift;
    source.Pixels[i] = out;
  }
  for (int32_t id : {310, 311}) {
    const PixelBuffer result = test::RunWithCores(id, source, {50, 50, 50, 50, 50}, 2, 1);
    ASSERT_EQ(result.Pixels.size(), source.Pixels.size());
    for (size_t i = 0; i < source.Pixels.size(); ++i) {
      EXPECT_EQ(result.Pixels[i] >> 24, source.Pixels[i] >> 24) << id << " " << i;
      // No premultiplied channel may exceed its alpha.
      for (int shift : {0, 8, 16}) EXPECT_LE((result.Pixels[i] >> shift) & 255u, result.Pixels[i] >> 24);
    }
  }
}

TEST(OldPaintings, LoadResourceNamesWhatIsMissing) {
  EXPECT_THROW(OldPaintings::LoadResource("NoSuchResource.bin"), ArgumentError);
  EXPECT_EQ(OldPaintings::LoadResource("Grisaillerie_OldBrushes.bin").size(), 634564u);
}

TEST(OldPaintings, BrushTipsHaveTheirSizesAndShapes) {
  const auto& tips = OldBrush::Tips();
  const int32_t sizes[5][2] = {{94, 95}, {255, 180}, {354, 114}, {300, 126}, {223, 115}};
  size_t bytes = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tips[i].Width, sizes[i][0]);
    EXPECT_EQ(tips[i].Height, sizes[i][1]);
    ASSERT_EQ(tips[i].Data.size(), static_cast<size_t>(sizes[i][0]) * sizes[i][1] * 4);
    // A tip takes 8 bytes of header and 4 bytes a pixel. The five hold 158631 pixels, so 634524 +
    // 40 = 634564 uses up the resource exactly.
    bytes += 8 + tips[i].Data.size();
  }
  EXPECT_EQ(bytes, 634564u);
  // Tip 0: coverage falls from the centre to the rim; its shade is faint.
  const OldBrush& round = tips[0];
  auto cover = [&](int32_t x, int32_t y) { return round.Data[(y * round.Width + x) * 4 + 3]; };
  EXPECT_EQ(cover(47, 47), 255);
  // Walks from the centre to the right rim; equal neighbours are allowed, a rise is not.
  for (int32_t x = 47; x < 93; ++x) EXPECT_GE(cover(x, 47), cover(x + 1, 47)) << x;
  EXPECT_EQ(cover(0, 0), 0);
  EXPECT_EQ(cover(93, 47), 0);
  for (size_t i = 0; i < round.Data.size(); i += 4) EXPECT_LE(round.Data[i + 2], 40);
  // Knife blades: nearly black, full coverage over most of their box.
  for (int i = 1; i < 5; ++i) {
    const OldBrush& knife = tips[i];
    size_t full = 0;
    for (size_t j = 0; j < knife.Data.size(); j += 4) {
      EXPECT_LE(std::max({knife.Data[j], knife.Data[j + 1], knife.Data[j + 2]}), 8);
      full += knife.Data[j + 3] >= 200;
    }
    // In whole numbers, at least four fifths of the pixels must have a coverage of 200 or more.
    EXPECT_GE(full * 5, knife.Data.size() / 4 * 4) << i;
  }
}

TEST(OldPaintings, ReadRefusesTruncatedOrImpossibleTips) {
  std::vector<uint8_t> bytes = OldPaintings::LoadResource("Grisaillerie_OldBrushes.bin");
  EXPECT_NO_THROW(OldBrush::Read(bytes));
  EXPECT_THROW(OldBrush::Read(std::span(bytes).first(bytes.size() - 1)), DataError);
  // Four bytes end in the middle of the first header of 8, so the sizes themselves cannot be read.
  EXPECT_THROW(OldBrush::Read(std::span(bytes).first(4)), DataError);
  std::vector<uint8_t> negative = bytes;
  // Byte 3 is the top byte of the little-endian width, and 0x80 sets its sign.
  negative[3] = 0x80;  // width below 0
  EXPECT_THROW(OldBrush::Read(negative), DataError);
}

TEST(OldPaintings, WatercolourDataHoldsDropPaperAndLevel) {
  const auto data = OldWatercolor::Data();
  // The paper takes 1024 * 768 = 786432 bytes and the level one, which leaves 62500 for the drop.
  ASSERT_EQ(data.size(), 848933u);
  EXPECT_EQ(data.back(), 193);
  const auto paper = data.subspan(OldWatercolor::kPaperOffset, 1024 * 768);
  const double mean = std::accumulate(paper.begin(), paper.end(), 0.0) / static_cast<double>(paper.size());
  // The last byte is the paper's level, so the paper's mean has to lie near it.
  EXPECT_NEAR(mean, 193.0, 3.0);
  EXPECT_EQ(data[0], 255);  // the drop's corner is background
  for (const auto& drop : OldWatercolor::MakeDrops()) {
    // A drop scaled or turned until hardly a dark point is left would paint nothing.
    EXPECT_GE(std::count_if(drop.begin(), drop.end(), [](uint8_t b) { return b < 245; }), 20);
  }
}

}  // namespace
}  // namespace gr
