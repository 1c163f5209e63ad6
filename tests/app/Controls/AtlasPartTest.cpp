/*
 * Checks how AtlasPart chooses one of six atlas pictures, three densities in a dark and a light
 * version, and how it paints a piece of it. Pieces are given in the coordinates of the smallest
 * picture and multiplied by the density factor to find them in the others. The drawing tests set a
 * source and a size, record the painting into an image and compare its pixels with the atlas
 * itself. UiScale and Palette::Light are shared by the whole process, so the fixture resets both
 * after each test.
 */
#include "app/Controls/AtlasPart.h"

#include <gtest/gtest.h>

#include <QImage>

#include "Controls/ControlsTestSupport.h"
#include "app/Palette.h"

namespace gr {
namespace {

// The pieces that the control themes and the main window cut out of the atlas.
const QRect Pieces[] = {
    {108, 161, 30, 31}, {108, 199, 30, 31}, {190, 117, 18, 14}, {190, 140, 18, 14}, {253, 79, 40, 26},
    {253, 109, 40, 26}, {151, 244, 11, 16}, {151, 221, 11, 16}, {255, 3, 58, 52},   {317, 3, 82, 52},
    {5, 119, 16, 16},   {5, 139, 16, 16},   {26, 139, 16, 16},  {48, 118, 18, 18},  {48, 138, 18, 18},
    {71, 138, 18, 18},  {273, 290, 31, 8},  {275, 319, 211, 6},
};

// True as soon as one pixel is not fully transparent. QRect::bottom() and right() are the last row
// and column inside the area, hence the <= in both loops.
bool AnyInk(const QImage& image, QRect area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return true;
  return false;
}

class AtlasPartTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early, so a changed scale or theme can't reach the
  // next test.
  void TearDown() override {
    AtlasPart::UiScale = 1.0;
    Palette::Light = false;
  }
};

TEST_F(AtlasPartTest, EveryPieceLiesInsideEachPictureAndIsNotEmpty) {
  const QSize sizes[] = {{500, 1000}, {750, 1500}, {1000, 2000}};
  const double factors[] = {1, 1.5, 2};
  for (bool light : {false, true}) {
    for (int index = 0; index < 3; ++index) {
      SCOPED_TRACE(AtlasPart::AssetName(index, light).toStdString());
      const double f = factors[index];
      const AtlasPart::Atlas atlas = AtlasPart::LoadAtlas(factors[index], light);
      // This has to be an ASSERT, because the lines below dereference the picture.
      ASSERT_NE(atlas.Image, nullptr);
      EXPECT_EQ(atlas.Image->size(), sizes[index]);
      EXPECT_EQ(atlas.Factor, factors[index]);
      const QRect whole(QPoint(0, 0), atlas.Image->size());
      for (const QRect& piece : Pieces) {
        // Fractions are cut off, not rounded: at 1.5 the piece at y 161 starts at row 241, not
        // 241.5.
        const QRect scaled(QPoint(int(piece.x() * f), int(piece.y() * f)),
                           QSize(int(piece.width() * f), int(piece.height() * f)));
        EXPECT_TRUE(whole.contains(scaled)) << piece.x() << "," << piece.y();
        EXPECT_TRUE(AnyInk(*atlas.Image, scaled)) << piece.x() << "," << piece.y();
      }
      // Transparent away from the pieces.
      EXPECT_FALSE(AnyInk(*atlas.Image, QRect(QPoint(0, int(400 * f)), QSize(int(100 * f), int(100 * f)))));
    }
  }
}

TEST_F(AtlasPartTest, DensityFollowsTheScaleWithUiScaleAsItsFloor) {
  struct Case {
    double Scale;
    int Index;
    double Factor;
  };
  // The limits lie halfway between the factors: 1.25 between 1 and 1.5, 1.75 between 1.5 and 2. A
  // scale above 2 stays with the densest picture.
  for (const Case& c : {Case{1, 0, 1}, Case{1.24, 0, 1}, Case{1.25, 1, 1.5}, Case{1.74, 1, 1.5}, Case{1.75, 2, 2},
                        Case{3, 2, 2}}) {
    EXPECT_EQ(AtlasPart::DensityIndex(c.Scale), c.Index) << c.Scale;
    EXPECT_EQ(AtlasPart::LoadAtlas(c.Scale, false).Factor, c.Factor) << c.Scale;
  }
  EXPECT_EQ(AtlasPart::DensityScale(1), 1);
  AtlasPart::UiScale = 2.0;
  // The larger of the two counts, so a UiScale of 2 lifts scale 1 to 2 and the densest picture is
  // loaded.
  EXPECT_EQ(AtlasPart::DensityScale(1), 2);
  EXPECT_EQ(AtlasPart::LoadAtlas(AtlasPart::DensityScale(1), false).Factor, 2);
  EXPECT_EQ(AtlasPart::AssetName(2, true), QStringLiteral(":/Assets/Style/LumivarstyleLight@2x.png"));
  EXPECT_EQ(AtlasPart::AssetName(1, false), QStringLiteral(":/Assets/Style/Lumivarstyle@1.5x.png"));
}

TEST_F(AtlasPartTest, TheCacheDecodesEachPictureOnce) {
  // 1.5 and 1.6 fall on the same density, so both calls must return the same pointer, not just
  // equal pixels.
  EXPECT_EQ(AtlasPart::LoadAtlas(1.5, true).Image, AtlasPart::LoadAtlas(1.6, true).Image);
  EXPECT_NE(AtlasPart::LoadAtlas(1.5, true).Image, AtlasPart::LoadAtlas(1.5, false).Image);
}

// Plain rounding up of halves would give 11 for 10.5 and 5 for 4.5. Going to the even neighbour
// gives 10 and 4.
TEST_F(AtlasPartTest, BorderWidthsRoundHalvesToEven) {
  EXPECT_EQ(AtlasPart::BorderPixels(5, 1.5), 8);   // 7.5
  EXPECT_EQ(AtlasPart::BorderPixels(7, 1.5), 10);  // 10.5
  EXPECT_EQ(AtlasPart::BorderPixels(3, 1.5), 4);   // 4.5
  EXPECT_EQ(AtlasPart::BorderPixels(6, 1.5), 9);
  EXPECT_EQ(AtlasPart::BorderPixels(5, 2), 10);
}

TEST_F(AtlasPartTest, APieceWithoutWidthDrawsNothing) {
  AtlasPart part;
  part.setSize(QSizeF(20, 20));
  part.SetSource(QRectF(5, 119, 0, 16));
  // A source with no width makes Prepare return false. The same part must recover once it gets a
  // real source.
  EXPECT_FALSE(part.Prepare(QSizeF(20, 20)));
  part.SetSource(QRectF(5, 119, 16, 16));
  EXPECT_TRUE(part.Prepare(QSizeF(20, 20)));
}

// QImage's comparison also looks at the format, so both sides are brought to the same one first.
QImage Crop(const QImage& image, QRect area) { return image.copy(area).convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// The piece of 11 by 16 sits in 18 by 22, which leaves (18 - 11) / 2 = 3.5 at the side and (22 -
// 16) / 2 = 3 above.
TEST_F(AtlasPartTest, ACentredPieceKeepsItsSizeInTheMiddle) {
  AtlasPart part;
  part.setSize(QSizeF(18, 22));
  part.SetSource(QRectF(151, 244, 11, 16));
  part.SetCenter(true);
  part.SetCap(5);  // plays no part
  // At density 2 the corner (3.5, 3) is the whole pixel (7, 6).
  AtlasPart::UiScale = 2.0;
  QImage drawn = testing::PaintRecorded(part, 2);
  // The returned Atlas is gone after this statement. The reference relies on the cache keeping the
  // picture.
  const QImage& atlas = *AtlasPart::LoadAtlas(2, false).Image;
  // The source corner (151, 244) doubles to (302, 488), and the piece to 22 by 32 pixels.
  EXPECT_EQ(Crop(drawn, QRect(7, 6, 22, 32)), Crop(atlas, QRect(302, 488, 22, 32)));
  EXPECT_FALSE(AnyInk(drawn, QRect(0, 0, 36, 6)));
  EXPECT_FALSE(AnyInk(drawn, QRect(0, 0, 7, 44)));
  // At density 1 the piece covers columns 3.5 … 14.5 and rows 3 … 19.
  AtlasPart::UiScale = 1.0;
  drawn = testing::PaintRecorded(part, 1);
  // Columns 3 and 14 are only half covered, so their pixels are left out and just the columns
  // beyond them must be empty.
  EXPECT_FALSE(AnyInk(drawn, QRect(0, 0, 3, 22)));
  EXPECT_FALSE(AnyInk(drawn, QRect(15, 0, 3, 22)));
  EXPECT_FALSE(AnyInk(drawn, QRect(0, 0, 18, 3)));
  EXPECT_FALSE(AnyInk(drawn, QRect(0, 19, 18, 3)));
}

TEST_F(AtlasPartTest, NineSliceCornersStayUnscaled) {
  AtlasPart part;
  part.SetSource(QRectF(253, 79, 40, 26));
  part.SetCap(5);
  const QImage& atlas = *AtlasPart::LoadAtlas(1, false).Image;
  const QImage piece = Crop(atlas, QRect(253, 79, 40, 26));

  // At its own size the frame is the piece unchanged.
  part.setSize(QSizeF(40, 26));
  EXPECT_EQ(testing::PaintRecorded(part, 1), piece);

  // Wider: the corners and the left and right edges are the piece's, the
  // top and bottom rows only stretch along.
  part.setSize(QSizeF(200, 26));
  const QImage wide = testing::PaintRecorded(part, 1);
  EXPECT_EQ(Crop(wide, QRect(0, 0, 5, 26)), Crop(piece, QRect(0, 0, 5, 26)));
  // The right edge starts at 200 - 5 = 195 in the drawing and at 40 - 5 = 35 in the piece.
  EXPECT_EQ(Crop(wide, QRect(195, 0, 5, 26)), Crop(piece, QRect(35, 0, 5, 26)));
  // Column 20 stands for the whole middle of the piece's top row, which is stretched over columns
  // 5 to 194.
  for (int x = 5; x < 195; ++x) EXPECT_EQ(wide.pixel(x, 0), piece.pixel(20, 0)) << x;

  // At density 2 the corners are the denser picture's, 10 pixels wide.
  AtlasPart::UiScale = 2.0;
  const QImage& dense = *AtlasPart::LoadAtlas(2, false).Image;
  const QImage sharp = testing::PaintRecorded(part, 2);
  EXPECT_EQ(Crop(sharp, QRect(0, 0, 10, 10)), Crop(dense, QRect(506, 158, 10, 10)));
  // The far corner of the drawing is (400 - 10, 52 - 10) = (390, 42). In the dense picture the
  // piece ends at (586, 210), so its corner starts at (576, 200).
  EXPECT_EQ(Crop(sharp, QRect(390, 42, 10, 10)), Crop(dense, QRect(576, 200, 10, 10)));
}

TEST_F(AtlasPartTest, TheLightThemeReadsTheLightPicture) {
  AtlasPart part;
  part.setSize(QSizeF(16, 16));
  part.SetSource(QRectF(5, 119, 16, 16));
  Palette::Light = true;
  // The source isn't set again between the two paintings, so the part has to look up the theme
  // each time it is painted.
  EXPECT_EQ(testing::PaintRecorded(part, 1), Crop(*AtlasPart::LoadAtlas(1, true).Image, QRect(5, 119, 16, 16)));
  Palette::Light = false;
  EXPECT_EQ(testing::PaintRecorded(part, 1), Crop(*AtlasPart::LoadAtlas(1, false).Image, QRect(5, 119, 16, 16)));
}

}  // namespace
}  // namespace gr
