// The history gallery's lens and thumbnails and the full-screen viewer's
// fitting: the window of picture pixels the lens shows, its refraction and
// 8-bit bilinear read, the thumbnail sizes, and the halvings of a large
// picture on its way to the screen.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <Qt>

#include "app/Controls/FullScreenWindow.h"
#include "app/Controls/GalleryLens.h"
#include "app/Controls/GalleryThumb.h"
#include "app/Controls/SampledDraw.h"
#include "Controls/ControlsTestSupport.h"
#include "core/effects/Parallelism.h"

namespace gr {
namespace {

std::shared_ptr<const PixelBuffer> Gradient(int width, int height) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture->Pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
          static_cast<uint32_t>((x + y) & 0xFF);
  return picture;
}

TEST(GalleryLens, WindowForPictureSizes) {
  struct Case {
    int w, h;
    double x, y;
    GalleryLens::Window window;
  };
  const Case cases[] = {
      // Both sides reach 440: 1:1, the window starts at the thumbnail's left edge.
      {4000, 3000, 0, 0.5, {1, 440, 0, 1280}},
      {4000, 3000, 1, 1, {1, 440, 3560, 2560}},
      // The whole picture fills the lens.
      {200, 200, 0.7, 0.2, {2.2f, 200, 0, 0}},
      // The window slides over the 100 pixels the longer side has more.
      {300, 200, 1, 0.5, {2.2f, 200, 100, 0}},
      {300, 200, 0.5, 0.5, {2.2f, 200, 50, 0}},
      {1000, 300, 0, 0, {440.0f / 300.0f, 440.0f / (440.0f / 300.0f), 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " at " << c.x << ", " << c.y);
    EXPECT_EQ(GalleryLens::Place(c.w, c.h, c.x, c.y), c.window);
  }
}

TEST(GalleryLens, WindowARoundingErrorWiderThanTheSideStartsAtZero) {
  const GalleryLens::Window window = GalleryLens::Place(500, 349, 0.5, 0.8);
  EXPECT_FLOAT_EQ(window.Side, 349.00003f);
  EXPECT_GT(window.Side, 349.0f);
  EXPECT_EQ(window.Top, 0.0f);
  EXPECT_FLOAT_EQ(window.Left, 250 - window.Side / 2);
}

TEST(GalleryLens, OneToOneOriginsAreWholePixelsRoundedHalfToEven) {
  // t × n − 220 = 100.5 and 101.5.
  EXPECT_EQ(GalleryLens::Origin(0.5f, 641, 440, 1), 100);
  EXPECT_EQ(GalleryLens::Origin(0.5f, 643, 440, 1), 102);
  // Magnified windows keep their fraction.
  EXPECT_FLOAT_EQ(GalleryLens::Origin(0.6f, 300, 200, 2.2f), 80);
}

TEST(GalleryLens, BilinearReadsWithEightBitFractions) {
  PixelBuffer s(GalleryLens::Side, GalleryLens::Side);
  s.Pixels[0] = 0x10203040u;
  s.Pixels[1] = 0x30405060u;
  s.Pixels[GalleryLens::Side] = 0x50607080u;
  s.Pixels[439] = 0xFFFFFFFFu;
  EXPECT_EQ(GalleryLens::Bilinear(s, 0, 0), 0x10203040u);
  EXPECT_EQ(GalleryLens::Bilinear(s, 0.5f, 0), 0x20304050u);
  EXPECT_EQ(GalleryLens::Bilinear(s, 0, 0.5f), 0x30405060u);
  // Both halves: the mean of the four (the fourth is transparent black).
  EXPECT_EQ(GalleryLens::Bilinear(s, 0.5f, 0.5f), 0x24303C48u);
  // A fraction that rounds to 256 reads the next pixel alone.
  EXPECT_EQ(GalleryLens::Bilinear(s, 255.5f / 256, 0), 0x30405060u);
  // Coordinates are clamped into the picture.
  EXPECT_EQ(GalleryLens::Bilinear(s, -5, -3), 0x10203040u);
  EXPECT_EQ(GalleryLens::Bilinear(s, 1000, 0), 0xFFFFFFFFu);
}

TEST(GalleryLens, RefractionLeavesEverythingBeyondRadiusPointFiftyOneTransparent) {
  PixelBuffer s(GalleryLens::Side, GalleryLens::Side);
  std::fill(s.Pixels.begin(), s.Pixels.end(), 0xFF336699u);
  PixelBuffer o(GalleryLens::Side, GalleryLens::Side);
  for (int row : {0, 220}) GalleryLens::Refract(s, o, row);
  // Row 0 lies at y = −0.5: only |x| ≤ 0.1005 is inside.
  EXPECT_EQ(o.Pixels[175], 0u);
  EXPECT_EQ(o.Pixels[176], 0xFF336699u);
  EXPECT_EQ(o.Pixels[264], 0xFF336699u);
  EXPECT_EQ(o.Pixels[265], 0u);
  // The middle row is inside across the whole width; a flat picture stays
  // flat through the fringe.
  for (int i = 0; i < GalleryLens::Side; ++i) ASSERT_EQ(o.Pixels[220 * GalleryLens::Side + i], 0xFF336699u) << i;
}

TEST(GalleryLens, CentreMagnifiesByFourThirds) {
  // A vertical line at column 250 of S appears at the column whose sample
  // (0.75 x + 0.5) × 440 − 0.5 reaches it.
  PixelBuffer s(GalleryLens::Side, GalleryLens::Side);
  for (int y = 0; y < GalleryLens::Side; ++y) s.Pixels[y * GalleryLens::Side + 250] = 0xFFFFFFFFu;
  PixelBuffer o(GalleryLens::Side, GalleryLens::Side);
  GalleryLens::Refract(s, o, 220);
  int brightest = 0;
  for (int i = 1; i < GalleryLens::Side; ++i)
    if ((o.Pixels[220 * 440 + i] & 0xFF) > (o.Pixels[220 * 440 + brightest] & 0xFF)) brightest = i;
  EXPECT_NEAR(brightest, 220 + (250 - 219.5) * 4 / 3.0, 1.0);
}

TEST(GalleryLens, LensPictureIsTheSameForOneAndEightWorkers) {
  const auto picture = Gradient(640, 480);
  const int saved = Parallelism::Cores.load();
  Parallelism::Cores = 1;
  const PixelBuffer one = GalleryLens::MakeLensImage(*picture, Rect{100, 20, 540, 460}, false);
  Parallelism::Cores = 8;
  const PixelBuffer eight = GalleryLens::MakeLensImage(*picture, Rect{100, 20, 540, 460}, false);
  Parallelism::Cores = saved;
  EXPECT_EQ(one, eight);
}

TEST(GalleryLens, LensPictureIsMadeOnlyWhenTheRoundedOriginMoves) {
  const auto picture = Gradient(4000, 300);
  GalleryLens::Cache cache;
  PixelBuffer target(GalleryLens::Side, GalleryLens::Side);
  Canvas canvas(target);
  auto draw = [&](double x) { GalleryLens::Draw(canvas, {picture, x, 0.5, 0xFF111827u}, cache); };
  draw(0.5);
  draw(0.5);
  EXPECT_EQ(cache.Made, 1);
  // 300 high: magnified, any move makes a new one; a wide picture's window
  // is still a fraction of its width.
  draw(0.50001);
  EXPECT_EQ(cache.Made, 2);
  const auto wide = Gradient(4000, 3000);
  auto drawWide = [&](double x) { GalleryLens::Draw(canvas, {wide, x, 0.5, 0xFF111827u}, cache); };
  drawWide(0.5);
  drawWide(0.5001);  // 0.4 pixels: the same whole-pixel origin
  EXPECT_EQ(cache.Made, 3);
  drawWide(0.6);
  EXPECT_EQ(cache.Made, 4);
  canvas.Flush();
  // Outside the circle nothing is drawn; inside the lens is opaque.
  EXPECT_EQ(target.Pixels[0], 0u);
  EXPECT_EQ(target.Pixels[220 * 440 + 220] >> 24, 0xFFu);
}

// A scene with fine detail: rings and a grid, so the glass's distortion and
// fringe show.
std::shared_ptr<const PixelBuffer> Rings(int width, int height) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int dx = x - width / 2, dy = y - height / 2;
      const bool ring = ((dx * dx + dy * dy) / 600) % 2 == 0;
      const bool grid = x % 40 < 3 || y % 40 < 3;
      picture->Pixels[static_cast<size_t>(y) * width + x] =
          grid ? 0xFF202020u : ring ? 0xFFE8C547u : 0xFF3B6EA5u;
    }
  return picture;
}

TEST(GalleryLens, LooksOfTheLensAtOneToOneAndMagnified) {
  QImage sheet(2 * GalleryLens::Side, GalleryLens::Side, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::transparent);
  QPainter painter(&sheet);
  int column = 0;
  for (const auto& picture : {Rings(1200, 900), Rings(300, 200)}) {
    PixelBuffer lens(GalleryLens::Side, GalleryLens::Side);
    GalleryLens::Cache cache;
    {
      Canvas canvas(lens);
      GalleryLens::Draw(canvas, {picture, 0.4, 0.6, 0xFF111827u}, cache);
      canvas.Flush();
    }
    painter.drawImage(column * GalleryLens::Side, 0, SampledDraw::ToImage(lens));
    ++column;
  }
  painter.end();
  testing::CheckGolden(sheet, QStringLiteral("GalleryLensSheet.png"));
}

TEST(GalleryThumb, CopiesAreAtMost204PixelsOnTheLongerSide) {
  EXPECT_EQ(GalleryThumb::CopySize(4000, 3000), QSize(204, 153));
  EXPECT_EQ(GalleryThumb::CopySize(150, 100), QSize(150, 100));
  EXPECT_EQ(GalleryThumb::CopySize(204, 10), QSize(204, 10));
  EXPECT_EQ(GalleryThumb::CopySize(3000, 4), QSize(204, 1));
  const auto small = Gradient(150, 100);
  EXPECT_EQ(GalleryThumb::MakeCopy(*small), *small);
  const PixelBuffer reduced = GalleryThumb::MakeCopy(*Gradient(408, 100));
  EXPECT_EQ(reduced.Width, 204);
  EXPECT_EQ(reduced.Height, 50);
}

TEST(FullScreenPage, LargePicturesAreHalvedBeforeTheLastLinearStep) {
  const QSizeF units = FullScreenPage::FittedUnits(1920, 1080, 4000, 3000);
  EXPECT_NEAR(units.width(), 1306.67, 0.01);
  EXPECT_FLOAT_EQ(static_cast<float>(units.height()), 980.0f);
  EXPECT_EQ(FullScreenPage::Halvings(4000, 3000, 1307, 980), (std::vector<QSize>{QSize(2000, 1500)}));
  EXPECT_EQ(FullScreenPage::Halvings(8000, 6000, 1307, 980),
            (std::vector<QSize>{QSize(4000, 3000), QSize(2000, 1500)}));
  EXPECT_EQ(FullScreenPage::Halvings(5000, 3000, 2400, 1000), (std::vector<QSize>{QSize(2500, 1500)}));
  EXPECT_TRUE(FullScreenPage::Halvings(640, 480, 1307, 980).empty());
  const QSizeF small = FullScreenPage::FittedUnits(1920, 1080, 640, 480);
  EXPECT_NEAR(small.width(), 1306.67, 0.01);
}

TEST(FullScreenPage, FittedPictureIsMadeOncePerSize) {
  FullScreenPage page(Gradient(4000, 3000), nullptr);
  const auto fitted = page.Fitted(1307, 980);
  EXPECT_EQ(fitted->Width, 1307);
  EXPECT_EQ(fitted->Height, 980);
  EXPECT_EQ(page.Fitted(1307, 980), fitted);
  EXPECT_EQ(page.MadeCount(), 1);
  // Its own size and an empty size give the picture itself.
  EXPECT_EQ(page.Fitted(4000, 3000), page.Image);
  EXPECT_EQ(page.Fitted(0, 980), page.Image);
  EXPECT_EQ(page.MadeCount(), 1);
  // Enlarging is cubic; a flat picture stays flat either way.
  auto flat = std::make_shared<PixelBuffer>(64, 48);
  std::fill(flat->Pixels.begin(), flat->Pixels.end(), 0xFF808080u);
  FullScreenPage small(flat, nullptr);
  const auto enlarged = small.Fitted(1307, 980);
  const uint32_t middle = enlarged->Pixels[500 * 1307 + 600];
  EXPECT_EQ(middle >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>(middle & 0xFF), 0x80, 1);
}

TEST(FullScreenWindow, ModifiersAndPrintScreenKeepItOpen) {
  for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_Super_L, Qt::Key_Super_R,
                  Qt::Key_Print})
    EXPECT_FALSE(FullScreenWindow::ClosesOn(key)) << key;
  for (int key : {Qt::Key_A, Qt::Key_Escape, Qt::Key_Space, Qt::Key_Return, Qt::Key_F1})
    EXPECT_TRUE(FullScreenWindow::ClosesOn(key)) << key;
}

}  // namespace
}  // namespace gr
