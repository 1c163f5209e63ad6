#include "core/effects/drawing/PencilSketch1.h"

#include <gtest/gtest.h>

#include "core/effects/EffectContext.h"
#include "DrawingPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using PencilSketch1::Settings;
using PencilSketch1::Size;

// A plain ramp standing in for the pencil texture: column x holds x / 2,
// with every other row a little darker.
PencilSketch1::Texture Ramp() {
  PencilSketch1::Texture texture;
  texture.Width = 512;
  texture.Height = 166;
  texture.Grey.resize(512 * 166);
  for (int32_t y = 0; y < 166; ++y) {
    for (int32_t x = 0; x < 512; ++x) texture.Grey[y * 512 + x] = static_cast<uint8_t>(std::max(0, x / 2 - 8 * (y % 2)));
  }
  return texture;
}

PixelBuffer Sketch(const PixelBuffer& source, const Settings& settings, EffectContext* context = nullptr) {
  EffectContext fresh;
  return PencilSketch1::Draw(source, settings, Ramp(), context ? *context : fresh);
}

const Settings kDefaults = Settings::From(20, 50, 65, 5, 80);

// What the shading relies on: the embedded texture's size, and tones that
// rise from near black on the left to white on the right, column x being
// about x / 2 (within what JPEG compression moves).
TEST(PencilSketch1, TheEmbeddedTextureIsAToneRamp) {
  const PencilSketch1::Texture& texture = PencilSketch1::SharedTexture();
  ASSERT_EQ(texture.Width, 512);
  ASSERT_EQ(texture.Height, 166);
  ASSERT_EQ(texture.Grey.size(), 512u * 166u);
  // JPEG keeps the mean of each 8 x 8 block closely and moves single
  // columns a little, so whole blocks of columns must rise strictly and
  // single columns stay near x / 2.
  std::vector<double> means(512), bands(64);
  for (int32_t x = 0; x < 512; ++x) {
    for (int32_t y = 0; y < 166; ++y) means[x] += texture.Grey[y * 512 + x];
    means[x] /= 166;
    bands[x / 8] += means[x] / 8;
    EXPECT_NEAR(means[x], x / 2.0, 8.0) << x;
  }
  for (int32_t band = 0; band < 64; ++band) EXPECT_NEAR(bands[band], band * 4 + 1.75, 2.0) << band;
  for (int32_t band = 0; band + 1 < 64; ++band) EXPECT_LT(bands[band], bands[band + 1]) << band;
  EXPECT_LT(means[0], 8.0);
  EXPECT_GT(means[511], 248.0);
  // The hatching: the tones of a middle column vary from row to row.
  auto [darkest, lightest] = std::minmax_element(texture.Grey.begin() + 256, texture.Grey.end());
  EXPECT_LT(*darkest, 60);
  EXPECT_GT(*lightest, 200);
}

TEST(PencilSketch1, SettingsFromTheSliders) {
  EXPECT_EQ(kDefaults, (Settings{20, 50, 166, 6, 80}));
  EXPECT_EQ(Settings::From(-4, 300, 0, 100, 150), (Settings{-4, 300, 0, 128, 100}));
  EXPECT_EQ(Settings::From(0, 0, 100, -10, -3).ColourShare, 0);
}

TEST(PencilSketch1, TurnedSizes) {
  EXPECT_EQ(PencilSketch1::TurnedSize(1, 1), (Size{2, 2}));
  EXPECT_EQ(PencilSketch1::TurnedSize(2, 2), (Size{3, 3}));
  EXPECT_EQ(PencilSketch1::TurnedSize(100, 50), (Size{112, 94}));
  EXPECT_EQ(PencilSketch1::TurnedSize(4000, 3000), (Size{4965, 4599}));
}

TEST(PencilSketch1, OnePixelComesOutAsPaper) {
  // Turned, it becomes 2 x 2, whose pixels all lie on the unexamined ring:
  // nothing is drawn, and what is left is paper.
  PixelBuffer result = Sketch(test::Filled(1, 1, 0xFF336699u), kDefaults);
  EXPECT_EQ(result, test::Filled(1, 1, 0xFFFFFFFFu));
}

// The drawing lands one pixel up and left of what it shows, and the turns
// soften its edges: what it leaves uncovered along the border is white
// paper, never a transparent strip (which a JPEG shows as a black line).
TEST(PencilSketch1, TheBorderIsPaperUpToTheSourceAlpha) {
  struct Case {
    uint32_t pixel;
    int32_t width, height;
  };
  for (Case c : {Case{0xFF808080u, 60, 40}, Case{0xFF202020u, 33, 57}, Case{0x80404040u, 48, 48}}) {
    PixelBuffer result = Sketch(test::Filled(c.width, c.height, c.pixel), kDefaults);
    const uint32_t alpha = c.pixel >> 24;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        uint32_t p = result.Pixels[y * c.width + x];
        if (alpha == 255) {
          ASSERT_EQ(p >> 24, 255u) << std::hex << c.pixel << std::dec << " at " << x << "," << y;
        } else {
          ASSERT_GE(p >> 24, alpha) << std::hex << c.pixel << std::dec << " at " << x << "," << y;
        }
      }
    }
    EXPECT_TRUE(test::Premultiplied(result)) << std::hex << c.pixel;
  }
  // On a dark picture the corner the drawing never reaches is white.
  PixelBuffer dark = Sketch(test::Filled(33, 57, 0xFF202020u), kDefaults);
  EXPECT_EQ(dark.Pixels.back(), 0xFFFFFFFFu);
}

TEST(PencilSketch1, TransparentPicturesStayTransparent) {
  EXPECT_EQ(Sketch(test::Filled(30, 20, 0x00000000u), kDefaults), test::Filled(30, 20, 0u));
  EXPECT_EQ(Sketch(test::Filled(30, 20, 0x06060606u), kDefaults), test::Filled(30, 20, 0u));
}

// A threshold of 0 makes every pixel an edge stroke: the left neighbour's
// colour plus 255 - 4 p2 - d1 - d2, which on a flat grey 128 with p2 = 64
// is 127 everywhere inside.
TEST(PencilSketch1, EdgeStrokesOnAFlatPicture) {
  PixelBuffer flat = test::Filled(40, 40, 0xFF808080u);
  PixelBuffer darker = Sketch(flat, Settings::From(0, 64, 65, 5, 80));
  PixelBuffer white = Sketch(flat, Settings::From(0, 0, 65, 5, 80));
  for (int32_t y = 10; y < 30; ++y) {
    for (int32_t x = 10; x < 30; ++x) {
      ASSERT_EQ(darker.Pixels[y * 40 + x], 0xFF7F7F7Fu) << x << "," << y;
      ASSERT_EQ(white.Pixels[y * 40 + x], 0xFFFFFFFFu) << x << "," << y;
    }
  }
}

TEST(PencilSketch1, ColourShareZeroIsGrey) {
  PixelBuffer result = Sketch(test::Photo(60, 50), Settings::From(20, 50, 65, 5, 0));
  for (uint32_t p : result.Pixels) {
    ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);
    ASSERT_EQ(p & 0xFF, (p >> 16) & 0xFF);
  }
  PixelBuffer coloured = Sketch(test::Photo(60, 50), kDefaults);
  EXPECT_GT(std::count_if(coloured.Pixels.begin(), coloured.Pixels.end(),
                          [](uint32_t p) { return (p & 0xFF) != ((p >> 16) & 0xFF); }),
            100);
}

TEST(PencilSketch1, ProgressEveryTwoHundredTurnedRows) {
  struct Case {
    int32_t side;
    std::vector<int32_t> expected;
  };
  // 150 pixels turn into 205: row 200 reports round(200 x 90 / 205 + 5) = 93.
  for (const Case& c : {Case{100, {5, 100}}, Case{150, {5, 93, 100}}}) {
    EffectContext context;
    test::ProgressLog log;
    log.Attach(context);
    Sketch(test::Filled(c.side, c.side, 0xFF808080u), kDefaults, &context);
    EXPECT_EQ(log.Values, c.expected) << c.side;
  }
}

TEST(PencilSketch1, LiveViewShowsAQuarterOnWhite) {
  EffectContext context;
  context.LiveViewWanted = true;
  Sketch(test::Photo(80, 48), kDefaults, &context);
  ASSERT_TRUE(context.LiveView);
  PixelBuffer live = context.LiveView();
  EXPECT_EQ(live.Width, 20);
  EXPECT_EQ(live.Height, 12);
  for (uint32_t p : live.Pixels) ASSERT_TRUE(PixelBuffer::IsOpaque(p));
  EffectContext quiet;
  Sketch(test::Photo(80, 48), kDefaults, &quiet);
  EXPECT_FALSE(quiet.LiveView);
}

TEST(PencilSketch1, TurningKeepsAFlatPictureAndItsCorners) {
  // Turned there and back: the middle of a flat picture stays flat, the
  // corners of the turned target lie outside the picture.
  PixelBuffer flat = test::Filled(20, 20, 0xFF336699u);
  PencilSketch1::Size turned = PencilSketch1::TurnedSize(20, 20);
  PixelBuffer there = PencilSketch1::Rotate(flat, turned.Width, turned.Height, 0.5235988f, true, 1.0f);
  EXPECT_EQ(there.Pixels[0], 0u);
  EXPECT_EQ(there.Pixels[(turned.Height / 2) * turned.Width + turned.Width / 2], 0xFF336699u);
  PixelBuffer back = PencilSketch1::Rotate(there, 20, 20, -0.5235988f, false, 1.0f);
  EXPECT_EQ(back.Pixels[10 * 20 + 10], 0xFF336699u);
  // Read back in straight colour: a half-covered edge keeps its colour.
  PixelBuffer half = test::Filled(20, 20, 0x80193350u);
  PixelBuffer straight = PencilSketch1::Rotate(half, 20, 20, 0.0f, true, 1.0f);
  EXPECT_EQ(straight.Pixels[10 * 20 + 10], 0x8032669Fu);  // 25, 51, 80 of 128
}

}  // namespace
}  // namespace gr
