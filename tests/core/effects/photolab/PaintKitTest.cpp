/*
 * Checks the drawing helpers that other effects can build on: tolerant float comparison, shrinking
 * and trimming of shared pictures, drawing onto a copy, and font lookup. The picture helpers take
 * and return shared pointers, and the tests insist on getting the same pointer back when there is
 * nothing to do. The drawing tests paint through DrawOn and read back premultiplied pixels, so
 * both colour and alpha show the effect of opacity.
 */
#include "core/effects/photolab/PaintKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/image/Canvas.h"
#include "core/image/Text.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

TEST(PaintKit, CompareApprox) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float a;
    float b;
    int32_t expected;
  };
  // The result is 0 within the tolerance, otherwise -1 or 1 by order. At 10000 a gap of 0.5 still
  // counts as equal and a gap of 2 does not. A NaN on either side gives 1, so swapping the
  // arguments does not flip the sign and a NaN does not compare as equal.
  const Case cases[] = {
      {1, 1.00005f, 0},
      {0, 0.00009f, 0},
      {0, 0.0002f, -1},
      {0.0002f, 0, 1},
      {10000, 10000.5f, 0},  // the tolerance grows with the smaller magnitude
      {10000, 10002, -1},
      {10002, 10000, 1},
      {-10000, -10000.5f, 0},
      {-3, 3, -1},
      {nan, 1, 1},
      {1, nan, 1},
      {nan, nan, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PaintKit::CompareApprox(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(PaintKit, HalveDownStopsBeforeTheWantedWidth) {
  auto picture = std::make_shared<const PixelBuffer>(test::Filled(1000, 40, 0xFF336699u));
  struct Case {
    int32_t wanted;
    int32_t width;
    int32_t height;
  };
  // For 300 the width goes from 1000 to 500 and stops, because 250 would be too narrow. Landing
  // exactly on the wanted width is allowed, as 250 and 500 show, but 501 permits no halving. Zero
  // and negative widths leave the picture alone instead of halving on and on.
  const Case cases[] = {{300, 500, 20}, {250, 250, 10}, {500, 500, 20}, {501, 1000, 40},
                        {600, 1000, 40}, {0, 1000, 40}, {-5, 1000, 40}};
  for (const Case& c : cases) {
    std::shared_ptr<const PixelBuffer> reduced = PaintKit::HalveDown(picture, c.wanted);
    EXPECT_EQ(reduced->Width, c.width) << c.wanted;
    EXPECT_EQ(reduced->Height, c.height) << c.wanted;
    if (c.width == picture->Width) {
      // Comparing the shared pointers, not the pixels, proves that no copy was made.
      EXPECT_EQ(reduced, picture) << "the picture itself for " << c.wanted;
    }
    // A plain colour stays that colour through the bilinear halvings.
    EXPECT_EQ(reduced->Pixels[0], 0xFF336699u);
  }
  // Halving stops where a side would reach 0.
  auto strip = std::make_shared<const PixelBuffer>(test::Filled(1000, 1, 0xFF000000u));
  EXPECT_EQ(PaintKit::HalveDown(strip, 100), strip);
}

TEST(PaintKit, TrimTransparentKeepsThePictureWhenNothingIsCut) {
  // Alpha 8 is the highest value that still counts as invisible. With no visible pixel there is no
  // box to cut to, and the whole picture comes back instead of an empty one.
  PixelBuffer faint = test::Filled(20, 10, 0x08FFFFFFu);
  auto faintPicture = std::make_shared<const PixelBuffer>(faint);
  EXPECT_EQ(PaintKit::TrimTransparent(faintPicture), faintPicture);
  // Pixels above alpha 8 touching all four edges: nothing to cut.
  PixelBuffer edges(20, 10);
  // The first and last pixels are opposite corners, so these two alone stretch the visible box
  // over the full picture.
  edges.Pixels[0] = 0x09000000u;
  edges.Pixels[edges.Pixels.size() - 1] = 0x09000000u;
  auto edgesPicture = std::make_shared<const PixelBuffer>(edges);
  EXPECT_EQ(PaintKit::TrimTransparent(edgesPicture), edgesPicture);
}

TEST(PaintKit, TrimTransparentCutsToTheVisiblePixels) {
  PixelBuffer picture(20, 10);
  // The visible pixels are (4, 3) and (15, 7), so the box is 15 - 4 + 1 = 12 wide and 7 - 3 + 1 =
  // 5 high. The second one then sits at (11, 4) in the cut picture.
  picture.Pixels[3 * 20 + 4] = 0xFF112233u;
  picture.Pixels[7 * 20 + 15] = 0x40101010u;
  picture.Pixels[9 * 20 + 19] = 0x08080808u;  // too faint to count
  std::shared_ptr<const PixelBuffer> cut = PaintKit::TrimTransparent(std::make_shared<const PixelBuffer>(picture));
  ASSERT_EQ(cut->Width, 12);
  ASSERT_EQ(cut->Height, 5);
  EXPECT_EQ(cut->Pixels[0], 0xFF112233u);
  EXPECT_EQ(cut->Pixels[4 * 12 + 11], 0x40101010u);
}

TEST(PaintKit, DrawOnWorksOnACopy) {
  const PixelBuffer picture = test::Filled(8, 6, 0xFF000000u);
  PixelBuffer drawn = PaintKit::DrawOn(picture, [](Canvas& canvas) {
    Paint white;
    white.Colour = 0xFFFFFFFFu;
    canvas.DrawRect(Rect{2, 2, 4, 4}, white);
  });
  EXPECT_EQ(picture, test::Filled(8, 6, 0xFF000000u));
  EXPECT_EQ(test::At(drawn, 2, 2), 0xFFFFFFFFu);
  // The right and bottom edges of the rectangle are exclusive: it fills columns and rows 2 and 3,
  // and (4, 4) stays black.
  EXPECT_EQ(test::At(drawn, 4, 4), 0xFF000000u);
}

TEST(PaintKit, DrawImageScalesTheCoverageByTheClampedOpacity) {
  const PixelBuffer red = test::Filled(4, 4, 0xFFFF0000u);
  struct Case {
    float opacity;
    uint32_t expected;
  };
  // Opacity is clamped to 0..1, so 2 acts like 1 and -1 like 0. At 0.5, 255 becomes 127.5 and
  // rounds to 128 = 80, in the alpha and, being premultiplied, in the red as well.
  const Case cases[] = {{1.0f, 0xFFFF0000u}, {2.0f, 0xFFFF0000u}, {0.5f, 0x80800000u}, {-1.0f, 0u}, {0.0f, 0u}};
  for (const Case& c : cases) {
    PixelBuffer out = PaintKit::DrawOn(PixelBuffer(8, 8), [&](Canvas& canvas) {
      PaintKit::DrawImage(canvas, red, Rect{0, 0, 8, 8}, c.opacity);
    });
    EXPECT_EQ(test::At(out, 4, 4), c.expected) << c.opacity;
  }
}

TEST(PaintKit, DrawTextClampsTheOpacityAndCastsItsShadowDownRight) {
  const Font font = PaintKit::MakeFont("Arial", false, false, 40.0f);
  auto draw = [&](float opacity, bool shadow) {
    return PaintKit::DrawOn(PixelBuffer(120, 70), [&](Canvas& canvas) {
      PaintKit::DrawText(canvas, "IH", 10, 45, font, 0xFF2040FFu, opacity, shadow, 1.0f);
    });
  };
  const PixelBuffer full = draw(1.0f, false);
  EXPECT_EQ(draw(2.0f, false), full);
  EXPECT_EQ(draw(-1.0f, false), PixelBuffer(120, 70));
  // Glyph edges are partly covered, so the highest alpha found is taken as that of the solid
  // stems: 255 at full opacity and 128 at half.
  uint32_t strongest = 0;
  for (uint32_t p : full.Pixels) strongest = std::max(strongest, p >> 24);
  EXPECT_EQ(strongest, 255u);
  const PixelBuffer half = draw(0.5f, false);
  strongest = 0;
  for (uint32_t p : half.Pixels) strongest = std::max(strongest, p >> 24);
  EXPECT_EQ(strongest, 128u);
  // The shadow: dark pixels 5 px right of and below the text where the text
  // itself leaves nothing; the text still on top.
  const PixelBuffer shadowed = draw(1.0f, true);
  int shadowOnly = 0;
  for (size_t i = 0; i < full.Pixels.size(); ++i) {
    // Alpha is the top byte, so this comparison asks for alpha of at least 40 hex whatever the
    // colour bits hold.
    if (full.Pixels[i] == 0 && shadowed.Pixels[i] >= 0x40000000u) {
      EXPECT_EQ(shadowed.Pixels[i] & 0x00FFFFFFu, 0u);
      ++shadowOnly;
    }
  }
  EXPECT_GT(shadowOnly, 50);
  // The corner lies far from the text, so the shadow must not tint the empty background.
  EXPECT_EQ(shadowed.Pixels[0], 0u);
}

TEST(PaintKit, MakeFontUsesTheFamilysOwnFacesAndImitatesWhatIsMissing) {
  const Font regular = PaintKit::MakeFont("DejaVu Sans", false, false, 20.0f);
  EXPECT_EQ(regular.Family, "DejaVu Sans");
  EXPECT_FALSE(regular.Bold || regular.Italic || regular.SyntheticBold || regular.SyntheticItalic);
  EXPECT_EQ(regular.Size, 20.0f);
  // The family has a bold and an oblique face: nothing is imitated.
  const Font both = PaintKit::MakeFont("DejaVu Sans", true, true, 20.0f);
  EXPECT_TRUE(both.Bold && both.Italic);
  EXPECT_FALSE(both.SyntheticBold || both.SyntheticItalic);
  // Names the program uses map to the fonts that stand in for them.
  EXPECT_EQ(PaintKit::MakeFont("Arial", false, false, 12.0f).Family, "Liberation Sans");
  // An unknown family falls back to the default typeface.
  const Font unknown = PaintKit::MakeFont("No Such Family 1234", true, false, 12.0f);
  // The fallback still honours the request for bold; the unknown name changes the family alone.
  EXPECT_EQ(unknown.Family, PaintKit::DefaultFamily());
  EXPECT_TRUE(unknown.Bold);
}

TEST(PaintKit, MakeFontImitatesBoldAndItalicAFamilyLacks) {
  // A family with one upright, regular face only.
  const Font probe = PaintKit::MakeFont("DejaVu Math TeX Gyre", false, false, 12.0f);
  // An unknown family is replaced by another one, so a different name in the probe shows that the
  // font is absent. The test is then skipped, as it would be judging some other family's faces.
  if (probe.Family != "DejaVu Math TeX Gyre") GTEST_SKIP() << "the one-face family is not installed";
  const Font font = PaintKit::MakeFont("DejaVu Math TeX Gyre", true, true, 12.0f);
  EXPECT_EQ(font.Family, "DejaVu Math TeX Gyre");
  // Bold and Italic describe the face that was found, and the synthetic flags what has to be
  // imitated on top of it. The request for both therefore ends up in the second pair.
  EXPECT_FALSE(font.Bold || font.Italic);
  EXPECT_TRUE(font.SyntheticBold && font.SyntheticItalic);
}

}  // namespace
}  // namespace gr
