/*
 * Covers the path from a tip picture to the forms painters stamp with. KnifeFit takes the ink of a
 * tip, wraps it in a convex hull, picks the angle that lays the long side flat and renders the
 * turned tip as an alpha mask. BrushSheet holds a list of tips and derives several forms from
 * them, each built on first use and then shared, also between threads. Bar supplies rectangular
 * tips, so that boxes, angles and sizes can be read off the corner coordinates.
 */
#include "core/brushes/BrushSheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/brushes/KnifeFit.h"

namespace gr {
namespace {

// A 256 x 256 tip with opaque white ink over the rectangle [x0, x1) x [y0, y1).
PixelBuffer Bar(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  PixelBuffer tip(256, 256);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) tip.Pixels[static_cast<size_t>(y) * 256 + x] = 0xFFFFFFFFu;
  return tip;
}

TEST(BrushSheet, WideTipIsCentredOnTheShortSide) {
  PixelBuffer wide(512, 128);
  std::fill(wide.Pixels.begin(), wide.Pixels.end(), 0xFFFFFFFFu);
  // The long side is fitted to 256, so 512 x 128 shrinks to 256 x 64 and sits at rows (256 - 64) /
  // 2 = 96 to 159. The two outer rows may be softened by the scaling, hence only above 0.
  PixelBuffer thumb = BrushSheet::RenderThumbnail(wide);
  ASSERT_EQ(thumb.Width, 256);
  ASSERT_EQ(thumb.Height, 256);
  auto alpha = [&](int x, int y) { return thumb.Pixels[static_cast<size_t>(y) * 256 + x] >> 24; };
  for (int x : {0, 128, 255}) {
    EXPECT_EQ(alpha(x, 95), 0u) << x;
    EXPECT_GT(alpha(x, 96), 0u) << x;
    EXPECT_EQ(alpha(x, 128), 255u) << x;
    EXPECT_GT(alpha(x, 159), 0u) << x;
    EXPECT_EQ(alpha(x, 160), 0u) << x;
  }
}

TEST(KnifeFit, OnePixelInkGivesItsSquare) {
  PixelBuffer tip(256, 256);
  tip.Pixels[20 * 256 + 10] = 0x08080808u;  // alpha 8: just over the ink threshold
  KnifeFit fit(tip);
  // The hull runs through the pixel's corners, not its centre, so a single pixel has an area of 1
  // and still gives a 1 x 1 rendering.
  std::vector<KnifeFit::Point> hull = {{10, 20}, {11, 20}, {11, 21}, {10, 21}};
  EXPECT_EQ(fit.Hull, hull);
  EXPECT_EQ(fit.BestAngle(), 0.0);
  KnifeFit::Rendered r = fit.RenderRotated(0.0);
  EXPECT_EQ(r.Width, 1);
  EXPECT_EQ(r.Height, 1);
  EXPECT_EQ(r.Alpha, std::vector<uint8_t>{8});
  tip.Pixels[20 * 256 + 10] = 0x07070707u;  // alpha 7 is no ink
  EXPECT_TRUE(KnifeFit(tip).Hull.empty());
}

TEST(KnifeFit, KnifeLiesAlongTheLongSide) {
  struct Case {
    PixelBuffer tip;
    double angle;
  } cases[] = {
      {Bar(10, 20, 210, 40), 0.0},
      {Bar(20, 10, 40, 210), 1.5707963267948966},
  };
  for (const auto& c : cases) {
    KnifeFit fit(c.tip);
    const double theta = fit.BestAngle();
    // Both bars come out 200 x 20: the upright one is turned by pi / 2, the flat one not at all.
    EXPECT_NEAR(theta, c.angle, 1e-12);
    KnifeFit::Rendered r = fit.RenderRotated(theta);
    EXPECT_EQ(r.Width, 200);
    EXPECT_EQ(r.Height, 20);
  }
}

TEST(KnifeFit, RenderAtZeroIsTheTipsBox) {
  PixelBuffer tip = Bar(10, 20, 210, 40);
  for (int32_t y = 20; y < 40; ++y)
    for (int32_t x = 10; x < 210; ++x) {
      // Values run from 8 to 8 + 247 = 255, so every pixel of the bar stays ink and the box does
      // not shrink, while neighbours differ and a shift by one pixel would show.
      uint32_t a = static_cast<uint32_t>(8 + (x * 3 + y * 5) % 248);
      tip.Pixels[static_cast<size_t>(y) * 256 + x] = a * 0x01010101u;
    }
  KnifeFit fit(tip);
  KnifeFit::Box box = fit.BoundsAt(0.0);
  EXPECT_EQ(box, (KnifeFit::Box{10, 20, 210, 40}));
  KnifeFit::Rendered r = fit.RenderRotated(0.0);
  ASSERT_EQ(r.Width, 200);
  ASSERT_EQ(r.Height, 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 200; ++x)
      ASSERT_EQ(r.Alpha[static_cast<size_t>(y) * 200 + x], tip.Pixels[static_cast<size_t>(y + 20) * 256 + x + 10] >> 24);
  OldBrush knife = fit.MakeBrush(0.0);
  EXPECT_EQ(knife.Width, 200);
  EXPECT_EQ(knife.Data[3], r.Alpha[0]);
  // The knife has four bytes per pixel with alpha last; the white ink of the tip is dropped to
  // black.
  EXPECT_EQ(knife.Data[0] | knife.Data[1] | knife.Data[2], 0);
}

TEST(KnifeFit, CrossIsPositiveCounterClockwise) {
  EXPECT_GT(KnifeFit::Cross({0, 0}, {1, 0}, {1, 1}), 0.0);
  EXPECT_LT(KnifeFit::Cross({0, 0}, {1, 1}, {1, 0}), 0.0);
  EXPECT_EQ(KnifeFit::Cross({0, 0}, {1, 1}, {2, 2}), 0.0);
}

TEST(BrushSheet, EmptyTipsLeaveOnlyTheFormsOfEveryTip) {
  BrushSheet sheet({PixelBuffer(256, 256), PixelBuffer(100, 40), Bar(0, 0, 256, 256)});
  struct Case {
    const char* form;
    size_t size;
  } cases[] = {
      {"Brushes", sheet.Brushes().size()},
      {"OrientedBrushes", sheet.OrientedBrushes().size()},
      {"KnifeTips", sheet.KnifeTips().size()},
      {"AllOrientedBrushes", sheet.AllOrientedBrushes().size()},
      {"LegacyMasks", sheet.LegacyMasks().size()},
  };
  // The first three forms skip the two tips without ink; the last two keep one entry per tip, so
  // their indices still match Tips().
  const size_t expected[] = {1, 1, 1, 3, 3};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(cases[i].size, expected[i]) << cases[i].form;
  // Compares pointers: the brush shares the sheet's picture rather than holding a copy.
  EXPECT_EQ(sheet.Brushes()[0].Image, sheet.Tips()[2]);
  // Legacy masks are inverted: a tip without ink gives 255 and full ink gives 0.
  EXPECT_EQ(sheet.LegacyMasks()[0].Data[0], 255);
  EXPECT_EQ(sheet.LegacyMasks()[2].Data[3 * 1000 + 1], 0);
  EXPECT_EQ(sheet.KnifeTips()[0].Width, 256);

  BrushSheet empty({PixelBuffer(256, 256), PixelBuffer(256, 256)});
  EXPECT_TRUE(empty.Brushes().empty());
  EXPECT_TRUE(empty.OrientedBrushes().empty());
  EXPECT_TRUE(empty.KnifeTips().empty());
  EXPECT_EQ(empty.AllOrientedBrushes().size(), 2u);
  EXPECT_EQ(empty.LegacyMasks().size(), 2u);
}

TEST(BrushSheet, FormsAreBuiltOnceOnFirstUse) {
  BrushSheet sheet({Bar(10, 20, 210, 40), Bar(20, 10, 40, 210)});
  EXPECT_EQ(sheet.Builds(), 0);
  std::vector<std::thread> readers;
  // Eight threads ask for the same form at once; the count after the joins shows that one of them
  // built it and the others took that result.
  for (int i = 0; i < 8; ++i) readers.emplace_back([&] { sheet.KnifeTips(); });
  for (auto& t : readers) t.join();
  EXPECT_EQ(sheet.Builds(), 1);
  const auto* first = &sheet.OrientedBrushes();
  EXPECT_EQ(&sheet.OrientedBrushes(), first);
  // Each form counts as one build, so the first call for the oriented brushes raises the count to
  // 2 and the repeated call does not.
  EXPECT_EQ(sheet.Builds(), 2);
  EXPECT_NEAR(std::fabs(sheet.OrientedBrushes()[1].Angle), 1.5708, 1e-3);
}

}  // namespace
}  // namespace gr
