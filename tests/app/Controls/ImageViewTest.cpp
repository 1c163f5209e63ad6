#include "app/Controls/ImageView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>

#include "Controls/ControlsTestSupport.h"
#include "core/vector/VectorLoop.h"

namespace gr {
namespace {

ImageView::Picture Plain(int w, int h, uint32_t colour) {
  auto picture = std::make_shared<PixelBuffer>(w, h);
  std::fill(picture->Pixels.begin(), picture->Pixels.end(), colour);
  return picture;
}

// A view of the given size with a fake clock, showing a picture fitted.
struct Fixture {
  int64_t now = 10'000;
  std::unique_ptr<ImageView> view = std::make_unique<ImageView>();
  Fixture(double w, double h, ImageView::Picture picture) {
    view->Now = [this] { return now; };
    view->setSize(QSizeF(w, h));
    view->Pixels = picture;
    view->SetImage(picture);
    view->Fit();
  }
};

TEST(ImageView, ZoomIsClampedAndSnapsNearOne) {
  const struct {
    double asked, zoom;
  } cases[] = {{0.996, 1}, {1.004, 1}, {0.995, 0.995}, {1.005, 1.005}, {0.05, 0.1}, {12, 10}, {2.5, 2.5}};
  for (const auto& c : cases) {
    Fixture f(400, 300, Plain(100, 100, 0xFF808080u));
    f.view->ZoomAt(c.asked, {200, 150});
    EXPECT_EQ(f.view->Zoom, c.zoom) << c.asked;
  }
  // Fitting never snaps.
  Fixture fitted(400, 300, Plain(402, 100, 0xFF808080u));
  fitted.view->Fit();
  EXPECT_DOUBLE_EQ(fitted.view->Zoom, 400.0 / 402);
}

TEST(ImageView, ThePointUnderThePointerStaysWhenZooming) {
  Fixture f(400, 300, Plain(100, 100, 0xFF808080u));
  f.view->Fit();
  const QPointF p(180, 120);
  const QPointF before = (p - QPointF(f.view->OffsetX, f.view->OffsetY)) / f.view->Zoom;
  f.view->ZoomAt(f.view->Zoom * 1.5, p);
  const QPointF after = (p - QPointF(f.view->OffsetX, f.view->OffsetY)) / f.view->Zoom;
  EXPECT_NEAR(before.x(), after.x(), 1e-9);
  EXPECT_NEAR(before.y(), after.y(), 1e-9);
}

TEST(ImageView, WheelStepsAccelerateAndResetAfterAPauseOrATurn) {
  const struct {
    int64_t at;
    int direction;
    double factor;
  } steps[] = {{0, 1, 1.12},    {100, 1, 1.15},       {200, 1, 1.18},       {300, 1, 1.20},
               {1000, 1, 1.20}, {1701, 1, 1.12},      {1750, -1, 1 / 1.12}, {1800, -1, 1 / 1.15},
               {1850, 1, 1.12}, {1900, -1, 1 / 1.12}, {2000, -1, 1 / 1.15}, {2100, -1, 1 / 1.18}};
  Fixture f(400, 300, Plain(100, 100, 0xFF808080u));
  const int64_t start = f.now;
  for (const auto& s : steps) {
    f.now = start + s.at;
    const double before = f.view->Zoom;
    f.view->WheelZoom(s.direction, {200, 150});
    EXPECT_NEAR(f.view->Zoom / before, s.factor, 1e-12) << s.at;
  }
}

TEST(ImageView, ATouchpadPinchZoomsByAtMostE0225) {
  // The amount is held to 0 .. 0.25 and zooms by e^(0.9 amount): one pinch
  // never zooms by more than about 1.25 either way.
  const struct {
    int direction;
    double amount, factor;
  } cases[] = {{1, 0.1, std::exp(0.09)},   {1, 0.25, std::exp(0.225)},  {1, 3, std::exp(0.225)},
               {-1, 0.1, std::exp(-0.09)}, {-1, 40, std::exp(-0.225)},  {1, -2, 1},
               {-1, -0.5, 1},              {1, 0, 1}};
  for (const auto& c : cases) {
    Fixture f(400, 300, Plain(100, 100, 0xFF808080u));
    f.view->ZoomAt(2, {200, 150});
    f.view->ZoomBy(c.direction, c.amount, {200, 150});
    EXPECT_NEAR(f.view->Zoom / 2, c.factor, 1e-12) << c.direction << " " << c.amount;
  }
}

TEST(ImageView, PanningKeepsAQuarterOfTheViewOrTheWholePictureInside) {
  const struct {
    int w, h;
    double dx, dy;
    double left, top, right, bottom;  // NaN: not checked
  } cases[] = {
      {800, 600, -1e4, 0, NAN, NAN, 100, NAN}, {800, 600, 1e4, 0, 300, NAN, NAN, NAN},
      {800, 600, 0, -1e4, NAN, NAN, NAN, 75},  {800, 600, 0, 1e4, NAN, 225, NAN, NAN},
      {60, 40, -1e4, -1e4, 0, 0, NAN, NAN},    {60, 40, 1e4, 1e4, NAN, NAN, 400, 300},
  };
  for (const auto& c : cases) {
    Fixture f(400, 300, Plain(c.w, c.h, 0xFF808080u));
    f.view->ActualSize();
    f.view->PanBy(c.dx, c.dy);
    const QRectF r = f.view->ImageRect();
    if (!std::isnan(c.left)) { EXPECT_DOUBLE_EQ(r.left(), c.left) << c.w << " " << c.dx; }
    if (!std::isnan(c.top)) { EXPECT_DOUBLE_EQ(r.top(), c.top) << c.w << " " << c.dy; }
    if (!std::isnan(c.right)) { EXPECT_DOUBLE_EQ(r.right(), c.right) << c.w << " " << c.dx; }
    if (!std::isnan(c.bottom)) { EXPECT_DOUBLE_EQ(r.bottom(), c.bottom) << c.w << " " << c.dy; }
  }
}

TEST(ImageView, AFlingGlidesAtMostFiveHundredUnitsWithinItsSecond) {
  Fixture f(4000, 300, Plain(100, 100, 0xFF808080u));
  f.view->ActualSize();
  const double centre = f.view->ImageRect().center().x();
  f.view->Press(Qt::LeftButton, {2000, 150});
  for (int i = 1; i <= 5; ++i) {
    f.now += 10;
    f.view->Move({2000.0 + 20 * i, 150});
  }
  f.view->Release(Qt::LeftButton, {2100, 150});
  ASSERT_TRUE(f.view->Gliding());
  const int64_t start = f.now;
  double last = f.view->ImageRect().center().x();
  for (int64_t t = 15; t <= 1200 && f.view->Gliding(); t += 15) {
    f.now = start + t;
    f.view->GlideStep();
    const double x = f.view->ImageRect().center().x();
    EXPECT_GE(x, last);  // decelerating, never back
    last = x;
    if (t >= 1000) { EXPECT_FALSE(f.view->Gliding()); }
  }
  EXPECT_FALSE(f.view->Gliding());
  EXPECT_NEAR(last - centre, 100 + 500, 1e-9);  // the drag, then the glide of 1.5 x 1000 / 3

  // A release long after the last movement does not glide.
  f.view->Press(Qt::LeftButton, {2000, 150});
  f.now += 10;
  f.view->Move({2050, 150});
  f.now += 351;
  f.view->Release(Qt::LeftButton, {2050, 150});
  EXPECT_FALSE(f.view->Gliding());
}

TEST(ImageView, TheSplitLineStaysOnTheVisiblePicture) {
  Fixture f(400, 300, Plain(200, 100, 0xFF808080u));
  f.view->Fit();  // zoom 2, picture across the whole width
  EXPECT_DOUBLE_EQ(f.view->SplitX, 200);
  EXPECT_FALSE(f.view->IsOnSplit({200, 150}));  // the split comparison is off
  f.view->Split = true;
  EXPECT_TRUE(f.view->IsOnSplit({203, 150}));
  EXPECT_FALSE(f.view->IsOnSplit({204, 150}));
  const struct {
    double x, clamped;
  } cases[] = {{-50, 0}, {0, 0}, {400, 400}, {450, 400}, {123, 123}};
  for (const auto& c : cases) {
    f.view->SplitX = c.x;
    f.view->ClampSplit();
    EXPECT_DOUBLE_EQ(f.view->SplitX, c.clamped) << c.x;
  }
  // Dragging the line moves it; the picture stays.
  f.view->SplitX = 200;
  f.view->Press(Qt::LeftButton, {201, 150});
  EXPECT_TRUE(f.view->DraggingSplit);
  f.view->Move({90, 150});
  f.view->Release(Qt::LeftButton, {90, 150});
  EXPECT_DOUBLE_EQ(f.view->SplitX, 90);
  EXPECT_DOUBLE_EQ(f.view->OffsetX, 0);
  // Zooming keeps the line's fraction of the picture width.
  f.view->ZoomAt(1, {200, 150});
  EXPECT_NEAR((f.view->SplitX - f.view->ImageRect().left()) / f.view->ImageRect().width(), 90.0 / 400, 1e-12);
}

TEST(ImageView, ANewPictureOfTheSameSizeKeepsTheViewAndAnotherIsCentred) {
  Fixture f(400, 300, Plain(100, 100, 0xFF808080u));
  f.view->ZoomAt(2, {10, 10});
  const QRectF before = f.view->ImageRect();
  f.view->SetImage(Plain(100, 100, 0xFF000000u));
  EXPECT_EQ(f.view->ImageRect(), before);
  f.view->SetImage(Plain(50, 20, 0xFF000000u));
  EXPECT_DOUBLE_EQ(f.view->Zoom, 2);
  EXPECT_EQ(f.view->ImageRect().center(), QPointF(200, 150));
  // Resizing the control refits the picture.
  f.view->setSize(QSizeF(100, 300));
  EXPECT_DOUBLE_EQ(f.view->Zoom, 2);
  f.view->setSize(QSizeF(50, 300));
  EXPECT_DOUBLE_EQ(f.view->Zoom, 1);
}

uint32_t At(const QImage& image, int x, int y) { return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x]; }

TEST(ImageView, TheSplitShowsTheSourceLeftAndTheResultRight) {
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
  const struct {
    double split;
    uint32_t left, right;
  } cases[] = {{64, red, blue}, {0, blue, blue}, {128, red, red}};
  for (const auto& c : cases) {
    Fixture f(128, 96, Plain(64, 48, blue));
    f.view->Source = f.view->SourceImage = Plain(64, 48, red);
    f.view->Split = true;
    f.view->SplitX = c.split;
    f.view->ClampSplit();
    const QImage drawn = testing::PaintRecorded(*f.view, 1);
    EXPECT_EQ(At(drawn, 20, 48), c.left) << c.split;
    EXPECT_EQ(At(drawn, 108, 48), c.right) << c.split;
    if (c.split == 64) {
      EXPECT_EQ(At(drawn, 64, 48), 0xFFFFFFFFu);  // the handle
      EXPECT_EQ(At(drawn, 56, 48), red);
      EXPECT_EQ(At(drawn, 72, 48), blue);
    }
  }
  // Without a source picture the split is not drawn.
  Fixture alone(128, 96, Plain(64, 48, blue));
  alone.view->Split = true;
  EXPECT_EQ(At(testing::PaintRecorded(*alone.view, 1), 64, 48), blue);
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) testing::Settle(10);
  return done();
}

TEST(ImageView, BelowFullSizeAReducedCopyIsMadeOnAWorkerAndThenDrawn) {
  // A picture with detail: one-pixel stripes.
  auto stripes = std::make_shared<PixelBuffer>(200, 150);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) stripes->Pixels[static_cast<size_t>(y) * 200 + x] = x % 2 ? 0xFFFFFFFFu : 0xFF000000u;
  Fixture f(100, 75, stripes);
  EXPECT_DOUBLE_EQ(f.view->Zoom, 0.5);
  testing::PaintRecorded(*f.view, 1.5);
  EXPECT_EQ(f.view->ImageReduction().Made(), 0);  // the draw did not wait for it
  ASSERT_TRUE(WaitUntil([&] { return f.view->ImageReduction().Made() == 1; }));
  bool wanted = true;
  const ImageView::Picture copy = f.view->ImageReduction().Best(stripes, stripes, 150, 112, wanted);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(wanted);
  EXPECT_EQ(copy->Width, 150);
  EXPECT_EQ(copy->Height, 112);  // 112.5 rounds to even
  // On a screen of scale 1 the copy is 100 x 75, drawn one to one: the
  // stripes average to an even grey.
  testing::PaintRecorded(*f.view, 1);
  ASSERT_TRUE(WaitUntil([&] { return f.view->ImageReduction().Made() == 2; }));
  const ImageView::Picture small = f.view->ImageReduction().Best(stripes, stripes, 100, 75, wanted);
  ASSERT_TRUE(small);
  const QImage drawn = testing::PaintRecorded(*f.view, 1);
  const uint32_t middle = At(drawn, 50, 37);
  EXPECT_NEAR(static_cast<int>((middle >> 8) & 0xFF), 128, 3);
  EXPECT_EQ(middle, small->Pixels[37 * 100 + 50]);
  EXPECT_EQ(f.view->ImageReduction().Made(), 2);

  // At zoom 1 no copy is made.
  Fixture whole(200, 150, stripes);
  EXPECT_DOUBLE_EQ(whole.view->Zoom, 1);
  const QImage actual = testing::PaintRecorded(*whole.view, 1);
  testing::Settle(100);
  EXPECT_EQ(whole.view->ImageReduction().Made(), 0);
  EXPECT_EQ(At(actual, 100, 75), 0xFF000000u);
  EXPECT_EQ(At(actual, 101, 75), 0xFFFFFFFFu);
}

ImageView::Picture Stripes(int w, int h) {
  auto stripes = std::make_shared<PixelBuffer>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) stripes->Pixels[static_cast<size_t>(y) * w + x] = x % 2 ? 0xFFFFFFFFu : 0xFF000000u;
  return stripes;
}

TEST(ImageView, ALargePictureIsShownOnceAWorkerHasDrawnItsLayer) {
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
  Fixture f(128, 96, Plain(64, 48, red));
  f.view->DirectPixels = 0;  // every picture counts as large here
  // The first picture has no earlier layer to stand in: drawn as it is.
  EXPECT_EQ(At(testing::PaintRecorded(*f.view, 1), 64, 48), red);
  EXPECT_FALSE(f.view->Preparing());
  testing::Settle(100);  // its layer is drawn meanwhile
  EXPECT_EQ(At(testing::PaintRecorded(*f.view, 1), 64, 48), red);

  // A new picture: setting it draws nothing; frames keep the previous
  // picture's layer until the new one is posted back.
  f.view->Pixels = Plain(64, 48, blue);
  f.view->SetImage(f.view->Pixels);
  EXPECT_TRUE(f.view->Preparing());
  EXPECT_EQ(At(testing::PaintRecorded(*f.view, 1), 64, 48), red);
  EXPECT_TRUE(f.view->Preparing());
  ASSERT_TRUE(WaitUntil([&] { return At(testing::PaintRecorded(*f.view, 1), 64, 48) == blue; }));
  EXPECT_FALSE(f.view->Preparing());
  // The live picture of a running effect is drawn from a layer the same way.
  const uint32_t green = 0xFF00FF00u;
  f.view->Live = Plain(64, 48, green);
  f.view->Invalidate();
  EXPECT_EQ(At(testing::PaintRecorded(*f.view, 1), 64, 48), blue);
  ASSERT_TRUE(WaitUntil([&] { return At(testing::PaintRecorded(*f.view, 1), 64, 48) == green; }));
  // Small pictures are not waited for.
  Fixture small(128, 96, Plain(64, 48, red));
  EXPECT_FALSE(small.view->Preparing());
}

TEST(ImageView, ALayerHoldsExactlyThePixelsADirectDrawShows) {
  // Reduced (a copy at the drawn size), magnified and one to one, with a
  // screen scale of 1.5 for the first.
  const struct {
    double zoom, scale;
  } cases[] = {{0.5, 1.5}, {0.5, 1}, {1.7, 1}, {1, 1}};
  for (const auto& c : cases) {
    Fixture direct(100, 75, Stripes(200, 150)), layered(100, 75, Stripes(200, 150));
    layered.view->DirectPixels = 0;
    for (Fixture* f : {&direct, &layered}) f->view->ZoomAt(c.zoom, {37.3, 20.6});
    // The direct view's reduced copy and the layered view's layer are made
    // on workers; each view settles on its final picture.
    QImage a, b;
    ASSERT_TRUE(WaitUntil([&] {
      const QImage next = testing::PaintRecorded(*direct.view, c.scale);
      const bool same = next == a;
      a = next;
      return same;
    }));
    testing::PaintRecorded(*layered.view, c.scale);
    ASSERT_TRUE(WaitUntil([&] {
      const QImage next = testing::PaintRecorded(*layered.view, c.scale);
      const bool same = next == b;
      b = next;
      return same && !layered.view->Preparing();
    }));
    testing::Settle(100);
    a = testing::PaintRecorded(*direct.view, c.scale);
    b = testing::PaintRecorded(*layered.view, c.scale);
    EXPECT_TRUE(a == b) << c.zoom << " " << c.scale;
  }
}

TEST(ImageView, APictureOverSixteenMillionPixelsIsDrawnWithoutACopy) {
  Fixture f(1000, 800, Plain(5000, 4000, 0xFF336699u));
  EXPECT_DOUBLE_EQ(f.view->Zoom, 0.2);
  const QImage drawn = testing::PaintRecorded(*f.view, 1);
  testing::Settle(100);
  EXPECT_EQ(f.view->ImageReduction().Made(), 0);
  EXPECT_EQ(At(drawn, 500, 400), 0xFF336699u);
}

TEST(ImageView, TurnedViewsCompareTheirPicturesByReferenceAndNaNAsEqual) {
  const ImageView::Picture a = Plain(4, 4, 0xFF000000u), b = Plain(4, 4, 0xFF000000u);
  const ImageView::TurnedView base{a, b, 12.5f, 3, 4, 5, 6};
  ImageView::TurnedView other = base;
  EXPECT_EQ(other, base);
  other.Image = b;
  EXPECT_NE(other, base);  // equal pixels, another picture
  other = base;
  other.SourceH = 7;
  EXPECT_NE(other, base);
  other = base;
  other.Degrees = NAN;
  ImageView::TurnedView nan = base;
  nan.Degrees = NAN;
  EXPECT_EQ(other, nan);
  EXPECT_NE(other, base);
}

std::shared_ptr<const VectorPicture> Triangle() {
  auto picture = std::make_shared<VectorPicture>();
  picture->Width = 32;
  picture->Height = 24;
  picture->Backdrop = 0xFFFFFFFFu;
  std::vector<VectorSegment> segments{VectorSegment::Line({32, 0}), VectorSegment::Line({32, 24})};
  VectorShape shape;
  shape.Color = 0xFF203040u;
  shape.Loops = MakeArray(std::vector<LoopRef>{std::make_shared<const VectorLoop>(segments, Point{0, 0})});
  picture->Shapes = MakeArray(std::vector<VectorShape>{shape});
  return picture;
}

TEST(ImageView, TheVectorFormReplacesMagnifiedPixelsOnceRendered) {
  const std::shared_ptr<const VectorPicture> vector = Triangle();
  auto pixels = std::make_shared<PixelBuffer>(vector->Render(32, 24, true));
  Fixture f(128, 96, pixels);
  EXPECT_DOUBLE_EQ(f.view->Zoom, 4);
  f.view->SetVector(vector);
  f.view->DebounceMs = 20;
  const QImage first = testing::PaintRecorded(*f.view, 1);
  EXPECT_FALSE(f.view->LastRendered);
  ASSERT_TRUE(WaitUntil([&] { return f.view->LastRendered.has_value(); }));
  const QImage sharp = testing::PaintRecorded(*f.view, 1);
  // The same pixels as the vector renderer's own at four times the size.
  const PixelBuffer reference = ImageView::Rasterize(*vector, 128, 1, QRectF(0, 0, 128, 96));
  int steps = 0;
  for (int y = 8; y < 88; ++y)
    for (int x = 8; x < 120; ++x) {
      EXPECT_EQ(At(sharp, x, y), reference.Pixels[static_cast<size_t>(y) * 128 + x]) << x << "," << y;
      steps += At(first, x, y) != At(sharp, x, y);
    }
  EXPECT_GT(steps, 50);  // the magnified pixels differed along the edge

  // Panning within the margin keeps the raster; zooming out to 1 drops it.
  f.view->ZoomAt(8, {64, 48});
  const ImageView::Picture raster = f.view->LastRendered ? f.view->LastRendered->Image : nullptr;
  testing::PaintRecorded(*f.view, 1);
  ASSERT_TRUE(WaitUntil([&] { return f.view->LastRendered && f.view->LastRendered->Image != raster; }));
  const ImageView::Picture zoomed = f.view->LastRendered->Image;
  f.view->PanBy(20, 0);
  testing::PaintRecorded(*f.view, 1);
  testing::Settle(80);
  EXPECT_EQ(f.view->LastRendered->Image, zoomed);
  f.view->ZoomAt(1, {64, 48});
  testing::PaintRecorded(*f.view, 1);
  EXPECT_FALSE(f.view->LastRendered);
}

TEST(ImageView, ShapeRastersStayWithinTheirSizeLimits) {
  const struct {
    QRectF part;
    float w, h, scale;
    std::optional<QRectF> region;
  } cases[] = {
      {{100, 100, 200, 100}, 1000, 1000, 1, QRectF(0, 50, 400, 200)},
      {{0, 0, 2000, 1000}, 8000, 8000, 2, QRectF(0, 0, 2000, 1000)},   // a margin would pass the pixel limit
      {{0, 0, 4000, 2000}, 4000, 2000, 1, QRectF(0, 0, 4000, 2000)},   // nothing to grow into
      {{0, 0, 3000, 3000}, 9000, 9000, 1, std::nullopt},               // over 8,388,608 even without a margin
      {{0, 0, 9000, 10}, 9000, 10, 1, std::nullopt},                   // wider than 8192
  };
  for (const auto& c : cases) {
    const auto region = ImageView::ShapeRegion(c.part, c.w, c.h, c.scale);
    EXPECT_EQ(region.has_value(), c.region.has_value());
    if (region && c.region) { EXPECT_EQ(*region, *c.region) << c.part.width(); }
  }
}

}  // namespace
}  // namespace gr
