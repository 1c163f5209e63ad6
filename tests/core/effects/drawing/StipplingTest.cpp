/*
 * Tests the stippling effect, which reduces a picture to cells, spreads each cell's error to its
 * neighbours and draws a dot where a cell falls below the threshold. Most tests go through
 * Stipple, which calls Stippling::Run with a fresh context and can choose the serial or the
 * parallel way; both must give the same bytes. The others look at the conversion of the settings
 * and at the colour pass on their own.
 */
#include "core/effects/drawing/Stippling.h"

#include <gtest/gtest.h>

#include "core/effects/EffectContext.h"
#include "DrawingPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using Stippling::Settings;

PixelBuffer Stipple(const PixelBuffer& source, int32_t darkening, int32_t dotSize, int32_t colour,
                    bool parallel = true) {
  EffectContext context;
  return Stippling::Run(source, darkening, dotSize, colour, context, parallel);
}

// Accepts only opaque black and opaque white, so a grey dot or a partly transparent pixel fails as
// well.
bool InkOrPaper(const PixelBuffer& picture) {
  return std::all_of(picture.Pixels.begin(), picture.Pixels.end(),
                     [](uint32_t p) { return p == 0xFF000000u || p == 0xFFFFFFFFu; });
}

TEST(Stippling, CellSizeFromTheDotSize) {
  struct Case {
    int32_t dotSize, cell;
  };
  // round(dot size / 100 * 7) + 1 with ties to even: 50 gives 3.5 -> 4.
  for (Case c : {Case{0, 1}, Case{50, 5}, Case{100, 8}, Case{7, 1}, Case{8, 2}, Case{-7, 1}, Case{-8, 0},
                 Case{-21, 0}, Case{-22, -1}}) {
    // 7 gives 0.49, which rounds to 0 and a cell of 1, while 8 gives 0.56 and a cell of 2. Below
    // zero, -8 rounds to -1, so the cell size is 0, and -22 gives -1.54, which rounds to -2 and a
    // cell of -1.
    EXPECT_EQ(Settings::From(50, c.dotSize, 0).CellSize, c.cell) << c.dotSize;
  }
  // 51 / 255 is the threshold 0.2, and 25 / 50 the colour factor 0.5, so colour 50 stands for
  // factor 1.
  EXPECT_EQ(Settings::From(51, 0, 25), (Settings{1, 0.2f, 0.5f}));
}

TEST(Stippling, NoDotSizeDividesByZero) {
  const PixelBuffer source = test::Photo(20, 20);
  for (int32_t dotSize = -40; dotSize < 0; ++dotSize) {
    PixelBuffer result = Stipple(source, 50, dotSize, 0);
    // Holds from dot size -8 downwards. There is no cell to work with, so the source comes back
    // unchanged.
    if (Settings::From(50, dotSize, 0).CellSize < 1) {
      EXPECT_EQ(result, source) << dotSize;
    }
  }
}

TEST(Stippling, SerialAndParallelGiveTheSamePicture) {
  struct Case {
    int32_t width, height, darkening, dotSize, colour;
    bool translucent;
  };
  // Dot sizes 0, 30 and 100 give cells of 1, 3 and 8. 67 is not a multiple of 3, nor 9 of 8, so
  // the strips left over at the right or bottom are compared too.
  const Case cases[] = {{53, 41, 50, 0, 0, false}, {53, 41, 120, 0, 50, true}, {67, 45, 200, 30, 100, false},
                        {29, 31, 255, 0, 25, true}, {9, 9, 50, 100, 50, false}};
  for (const Case& c : cases) {
    PixelBuffer source = test::Photo(c.width, c.height, c.translucent);
    EXPECT_EQ(Stipple(source, c.darkening, c.dotSize, c.colour, false),
              Stipple(source, c.darkening, c.dotSize, c.colour, true))
        << c.width << " x " << c.height << " dot size " << c.dotSize;
  }
}

TEST(Stippling, DotSizeZeroDiffusesThePictureItself) {
  PixelBuffer result = Stipple(test::Photo(40, 30), 120, 0, 0);
  EXPECT_EQ(result.Width, 40);
  EXPECT_EQ(result.Height, 30);
  EXPECT_TRUE(InkOrPaper(result));  // colour 0: only black dots
}

TEST(Stippling, WhiteStaysWhiteAndBlackBecomesInk) {
  for (int32_t dotSize : {0, 30}) {
    EXPECT_EQ(Stipple(test::Filled(24, 24, 0xFFFFFFFFu), 200, dotSize, 50), test::Filled(24, 24, 0xFFFFFFFFu));
  }
  // Black is 0 and lies below even the threshold 1 / 255. Neither it nor pure white leaves an
  // error to spread, so flat pictures of them stay flat.
  EXPECT_EQ(Stipple(test::Filled(24, 24, 0xFF000000u), 1, 0, 50), test::Filled(24, 24, 0xFF000000u));
  // Darkening 0 leaves every cell blank.
  EXPECT_EQ(Stipple(test::Photo(24, 24), 0, 0, 50), test::Filled(24, 24, 0xFFFFFFFFu));
}

TEST(Stippling, FullDarkeningInksEveryCellThatIsNotPureWhite) {
  // A cell that the spread error has not lifted all the way to white gets a
  // dot, however light it is: its ink is at least 1 / 255 / 0.01, so no
  // channel of a dot exceeds 0.61 x 255; only pure white cells stay paper.
  PixelBuffer result = Stipple(test::Filled(30, 20, 0xFF808080u), 255, 0, 50);
  for (uint32_t p : result.Pixels) {
    // The source is grey, so the blue byte stands for all three channels. 0.61 x 255 is 155.55,
    // hence 156.
    ASSERT_TRUE(p == 0xFFFFFFFFu || (p & 0xFF) <= 156) << std::hex << p;
  }
  // Both kinds must occur, otherwise a blank or a wholly black result would pass the loop above.
  EXPECT_GT(std::count(result.Pixels.begin(), result.Pixels.end(), 0xFF000000u), 0);
  EXPECT_GT(std::count(result.Pixels.begin(), result.Pixels.end(), 0xFFFFFFFFu), 0);
}

TEST(Stippling, ColourFiftyKeepsTheHues) {
  PixelBuffer result = Stipple(test::Photo(40, 40), 200, 0, 50);
  // Red differing from blue is a sign of colour that no grey dot can give.
  EXPECT_GT(std::count_if(result.Pixels.begin(), result.Pixels.end(),
                          [](uint32_t p) { return ((p >> 16) & 0xFF) != (p & 0xFF); }),
            100);
}

TEST(Stippling, NineByNineWithTheLargestDotsIsOneDisc) {
  // Dot size 100 makes a cell of 8, so 9 x 9 holds one whole cell, and row 8 and column 8 are left
  // over as paper.
  PixelBuffer result = Stipple(test::Filled(9, 9, 0xFF000000u), 50, 100, 0);
  ASSERT_EQ(result.Width, 9);
  EXPECT_EQ(result.Pixels[4 * 9 + 4], 0xFF000000u);  // the disc's middle
  EXPECT_EQ(result.Pixels[0], 0xFFFFFFFFu);          // its corner lies outside the disc
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(result.Pixels[8 * 9 + i], 0xFFFFFFFFu);  // beyond the one cell
    EXPECT_EQ(result.Pixels[i * 9 + 8], 0xFFFFFFFFu);
  }
  PixelBuffer small = test::Photo(7, 7);
  EXPECT_EQ(Stipple(small, 50, 100, 0), small);  // smaller than one cell
}

TEST(Stippling, TranslucentPixelsComeOutPremultiplied) {
  PixelBuffer source = test::Photo(40, 40, true);
  for (bool parallel : {false, true}) {
    PixelBuffer result = Stipple(source, 150, 0, 50, parallel);
    EXPECT_TRUE(test::Premultiplied(result));
    // Ink and paper alike take over the source's alpha, pixel by pixel.
    for (size_t i = 0; i < source.Pixels.size(); ++i) ASSERT_EQ(result.Pixels[i] >> 24, source.Pixels[i] >> 24);
  }
}

TEST(Stippling, ProgressEveryFiftyRows) {
  EffectContext context;
  test::ProgressLog log;
  log.Attach(context);
  Stippling::Run(test::Photo(10, 120), 50, 0, 0, context, true);
  // 50 x 100 / 119 gives 42 and 100 x 100 / 119 gives 84.
  EXPECT_EQ(log.Values, (std::vector<int32_t>{0, 42, 84, 100}));  // rows 0, 50, 100 of 119
}

TEST(Stippling, ColourPassFactors) {
  const uint32_t pixel = 0x80C86432u;  // alpha stays
  // The factor scales each channel's distance from the pixel's grey, so 1 changes nothing and 0
  // leaves only the grey. The channels are not premultiplied here: 200 is more than the alpha of
  // 128.
  EXPECT_EQ(Stippling::ColourPixel(pixel, 1.0f), pixel);
  // grey 0.299 x 200 + 0.587 x 100 + 0.114 x 50 = 124.2
  EXPECT_EQ(Stippling::ColourPixel(pixel, 0.0f), 0x807C7C7Cu);
  // Red, for example, is 124.2 + 2 x (200 - 124.2) = 275.8. Clamping keeps it from running into
  // the neighbouring byte.
  EXPECT_EQ(Stippling::ColourPixel(pixel, 2.0f), 0x80FF4C00u);  // 275.8, 75.8 and -24.2, clamped
}

}  // namespace
}  // namespace gr
