// The crop mode: the frame it starts with, its handles and drag limits, the
// bar and badge near the canvas's edges, and the step a crop pushes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/mainwindow/MainWindow.h"
#include "core/vector/VectorPicture.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Edges = MainWindow::Edges;

// These tests drive the crop mode of a real, visible window and read back the frame, the bar and
// badge positions and the history steps. A test pushes a picture first, sets the zoom, then calls
// StartCrop, because the starting frame depends on the zoom. Most then write CropRect directly, in
// picture pixels, and compare positions through CropScreenRect, which gives the same frame in
// canvas units. The pictures carry their own coordinates in their pixels, so the first pixel of a
// cropped buffer tells where the cut began.
class MainWindowCropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    // Canvas sizes and pointer mapping are used right away, so the test waits for the window to be
    // exposed. A failed assertion here makes gtest skip the test body.
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // A picture whose pixel at (x, y) is x + 1000 y, shown at the zoom.
  static std::shared_ptr<const PixelBuffer> Numbered(int width, int height) {
    auto picture = std::make_shared<PixelBuffer>(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) picture->Pixels[x + y * width] = 0xFF000000u | (x + 1000 * y);
    // The alpha byte stays opaque because x + 1000 y remains far below 0x1000000 at these sizes.
    // Pixel (20, 10) holds 10020. Widths must stay at 1000 or less, or two positions would share a
    // number.
    return picture;
  }
  void ShowAt(double zoom) {
    // Going to actual size first gives ZoomAt a known start, whatever zoom the previous picture
    // left behind.
    W().View().ActualSize();
    if (zoom != 1) W().View().ZoomAt(zoom, QPointF(W().View().width() / 2, W().View().height() / 2));
    ASSERT_DOUBLE_EQ(W().View().Zoom, zoom);
  }
  // A pointer event at a point of the canvas, through the window.
  void Mouse(QEvent::Type type, QPointF canvasPoint, Qt::MouseButtons buttons) {
    // The event goes to the window, whose coordinates are those of the scene, so the canvas point
    // is mapped first. sendEvent returns after delivery, so callers can check the result at once.
    const QPointF scene = W().View().mapToScene(canvasPoint);
    QMouseEvent event(type, scene, scene, W().Window()->mapToGlobal(scene.toPoint()), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QGuiApplication::sendEvent(W().Window(), &event);
  }
  std::string Badge() const { return Ui().CropSizeLabel->Text().toStdString(); }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowCropTest, AFreshFrameLiesOneScreenUnitInsideAndApplyingCutsThatAway) {
  struct Case {
    double Zoom;
    const char* Badge;
    int Cut;  // pixels taken from every edge
  };
  // One screen unit is 1 pixel at zoom 1 but 2 pixels at zoom 0.5, so 200 x 100 loses 4 in both
  // directions in the second case. The same window serves both passes, which is why the step count
  // is compared with the one before.
  for (const Case& c : {Case{1, "198 x 98", 1}, Case{0.5, "196 x 96", 2}}) {
    testing::OpenAsStep(W(), Numbered(200, 100));
    ShowAt(c.Zoom);
    W().StartCrop();
    ASSERT_TRUE(W().Cropping);
    EXPECT_FALSE(Ui().HistoryRect->isVisible());
    EXPECT_TRUE(Ui().CropBar->isVisible());
    EXPECT_EQ(Badge(), c.Badge) << c.Zoom;
    const size_t before = W().Steps.size();
    W().ApplyCrop();
    EXPECT_FALSE(W().Cropping);
    EXPECT_TRUE(Ui().HistoryRect->isVisible());
    ASSERT_EQ(W().Steps.size(), before + 1);
    const HistoryStep& step = W().Steps.back();
    // An opened picture is its own source, and the crop must keep the two as one shared buffer,
    // not two equal copies.
    EXPECT_EQ(step.Buffer, step.Source);
    EXPECT_EQ(step.Buffer->Width, 200 - 2 * c.Cut);
    EXPECT_EQ(step.Buffer->Height, 100 - 2 * c.Cut);
    EXPECT_EQ(step.Buffer->Pixels[0], 0xFF000000u | (c.Cut + 1000 * c.Cut));
  }
}

TEST_F(MainWindowCropTest, TheFrameHasEightHandlesAndAnInside) {
  testing::OpenAsStep(W(), Numbered(200, 100));
  ShowAt(1);
  W().StartCrop();
  W().CropRect = QRectF(10, 10, 100, 60);
  const QRectF r = W().CropScreenRect();
  const double cx = r.center().x(), cy = r.center().y();
  // The offsets bracket the hit areas. A corner still answers 9 units out on both axes but not 11
  // units to the side; an edge handle answers 10 units from the middle of its edge but not 20.
  const std::pair<QPointF, Edges> cases[] = {
      {r.topLeft(), Edges::TopLeft},
      {r.topRight() + QPointF(9, -9), Edges::TopRight},
      {r.bottomLeft(), Edges::BottomLeft},
      {r.bottomRight(), Edges::BottomRight},
      {QPointF(cx, r.top()), Edges::Top},
      {QPointF(cx + 10, r.bottom() + 3), Edges::Bottom},
      {QPointF(r.left(), cy), Edges::Left},
      {QPointF(r.right() - 5, cy), Edges::Right},
      // An edge away from its middle is no handle: inside it moves the frame.
      {QPointF(cx + 20, r.top() + 2), Edges::Inside},
      {QPointF(cx + 20, r.top() - 2), Edges::None},
      {QPointF(cx, cy), Edges::Inside},
      {r.topLeft() - QPointF(11, 0), Edges::None},
  };
  for (auto [point, expected] : cases)
    EXPECT_EQ(W().CropHitTest(point), expected) << point.x() << "," << point.y();
}

TEST_F(MainWindowCropTest, DraggedEdgesStopTwentyScreenUnitsApart) {
  testing::OpenAsStep(W(), Numbered(200, 100));
  ShowAt(0.5);
  W().StartCrop();
  const QRectF start(10, 10, 100, 60);  // 40 units of the 20-unit minimum is 40 pixels at zoom 0.5
  struct Case {
    Edges Grab;
    QPointF Delta;
    QRectF Expected;
  };
  // The deltas are picture pixels. Dragging the left edge by 500 stops at 110 - 40 = 70, with the
  // right edge fixed at 110. Moving the whole frame has no such stop: 10 + 200 puts its top at
  // 210, below a picture only 100 high.
  const Case cases[] = {
      {Edges::Left, {500, 0}, QRectF(70, 10, 40, 60)},
      {Edges::Right, {-500, 0}, QRectF(10, 10, 40, 60)},
      {Edges::Top, {0, 500}, QRectF(10, 30, 100, 40)},
      {Edges::Bottom, {0, -500}, QRectF(10, 10, 100, 40)},
      {Edges::BottomRight, {5, -7}, QRectF(10, 10, 105, 53)},
      {Edges::Inside, {-30, 200}, QRectF(-20, 210, 100, 60)},
  };
  for (const Case& c : cases) {
    // The new frame is computed from the start frame passed in, not from the current CropRect, so
    // the cases do not add up.
    W().DragCrop(c.Grab, c.Delta, start);
    EXPECT_EQ(W().CropRect, c.Expected) << int(c.Grab);
  }
}

TEST_F(MainWindowCropTest, TheBarAndBadgeMoveInsideNearTheCanvasEdges) {
  testing::OpenAsStep(W(), Numbered(200, 100));
  ShowAt(1);
  W().StartCrop();
  ImageView& view = W().View();
  auto inView = [&](QQuickItem* item) { return item->mapToItem(&view, QPointF()).y(); };
  const QRectF image = view.ImageRect();
  // Far from both edges: the bar above, the badge below the frame.
  W().CropRect = QRectF(10, 50, 100, 20);
  W().PlaceCropBar();
  QRectF r = W().CropScreenRect();
  // Whether 16 units remain above the bar depends on the canvas height, so the position above the
  // frame is checked only when there is room.
  if (r.top() - 42 >= 16) {
    EXPECT_DOUBLE_EQ(inView(Ui().CropBar), r.top() - 42);
  }
  // Near the top: the bar moves inside.
  W().CropRect = QRectF(10, (16 - image.top()) , 100, 20);
  W().PlaceCropBar();
  r = W().CropScreenRect();
  EXPECT_DOUBLE_EQ(inView(Ui().CropBar), r.top() + 6);
  // Near the bottom: the badge moves inside.
  W().CropRect = QRectF(10, (view.height() - image.top()) - 30, 100, 20);
  W().PlaceCropBar();
  r = W().CropScreenRect();
  EXPECT_DOUBLE_EQ(inView(Ui().CropSize), r.bottom() - 42);
  EXPECT_NEAR(Ui().CropBar->mapToItem(&view, QPointF()).x(), r.center().x() - 50, 1e-9);
}

TEST_F(MainWindowCropTest, AFramePartlyOutsideCutsTheOverlapAndOneOutsideNothing) {
  testing::OpenAsStep(W(), Numbered(200, 100));
  ShowAt(1);
  W().StartCrop();
  // The corner is truncated towards zero: -50.7 becomes -50, where rounding down would give -51
  // and a width of 49.
  W().CropRect = QRectF(-50.7, 80.9, 100, 100);
  W().ApplyCrop();
  ASSERT_EQ(W().Steps.size(), 2u);
  EXPECT_EQ(W().Steps[1].Buffer->Width, 50);   // x from -50 (truncated) to 50, cut at 0
  EXPECT_EQ(W().Steps[1].Buffer->Height, 20);  // y from 80 to 180, cut at 100
  EXPECT_EQ(W().Steps[1].Buffer->Pixels[0], 0xFF000000u | (1000 * 80));
  W().StartCrop();
  // The picture is only 50 x 20 after the first crop, so this frame misses it entirely. Applying
  // still leaves the crop mode but pushes no step.
  W().CropRect = QRectF(300, 0, 10, 10);
  W().ApplyCrop();
  EXPECT_FALSE(W().Cropping);
  EXPECT_EQ(W().Steps.size(), 2u);
}

TEST_F(MainWindowCropTest, AnEffectResultIsCutWithItsSourceAndAVectorOfAnotherSizeIsDropped) {
  auto source = Numbered(200, 100);
  auto result = testing::Solid(200, 100, 0xFF102030);
  // A width of 200 matches the result, so the vector is cut along with it; 150 does not match, so
  // the new step must carry no vector.
  for (int vectorWidth : {200, 150}) {
    auto vector = std::make_shared<VectorPicture>();
    vector->Width = vectorWidth;
    vector->Height = 100;
    W().PushStep(result, HistoryStep::ToImage(*result), source, HistoryStep::ToImage(*source), vector);
    ShowAt(1);
    W().StartCrop();
    W().CropRect = QRectF(20, 10, 50, 40);
    W().ApplyCrop();
    const HistoryStep& step = W().Steps.back();
    EXPECT_EQ(step.Buffer->Width, 50);
    EXPECT_EQ(step.Buffer->Pixels[0], 0xFF102030u);
    // The result is one flat colour and cannot show where it was cut. The source can: (20, 10)
    // gives 10020.
    EXPECT_EQ(step.Source->Pixels[0], 0xFF000000u | (20 + 1000 * 10));
    if (vectorWidth == 200) {
      ASSERT_NE(step.Vector, nullptr);
      EXPECT_EQ(step.Vector->Width, 50);
      EXPECT_EQ(step.Vector->Height, 40);
    } else {
      EXPECT_EQ(step.Vector, nullptr);
    }
  }
}

TEST_F(MainWindowCropTest, ASourceOfAnotherSizeIsCutWhereItLiesCentredUnderTheFrame) {
  auto source = Numbered(100, 50);  // centred on the result at (50, 25)
  auto result = testing::Solid(200, 100, 0xFF102030);
  W().PushStep(result, HistoryStep::ToImage(*result), source, HistoryStep::ToImage(*source), nullptr);
  ShowAt(1);
  W().StartCrop();
  // Less the source's offset of (50, 25), the frame starts at (10, 5) in the source, so its first
  // pixel is 5010.
  W().CropRect = QRectF(60, 30, 40, 20);
  W().ApplyCrop();
  const HistoryStep& step = W().Steps.back();
  EXPECT_EQ(step.Buffer->Width, 40);
  EXPECT_EQ(step.Source->Width, 40);
  EXPECT_EQ(step.Source->Height, 20);
  EXPECT_EQ(step.Source->Pixels[0], 0xFF000000u | (10 + 1000 * 5));
}

TEST_F(MainWindowCropTest, ThePointerDragsAnEdgeAndTheCheckIconApplies) {
  testing::OpenAsStep(W(), Numbered(200, 100));
  ShowAt(1);
  W().StartCrop();
  W().CropRect = QRectF(10, 10, 100, 60);
  const QRectF r = W().CropScreenRect();
  const QPointF handle(r.right(), r.center().y());
  Mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton);
  // Only the right edge follows the pointer: the width grows from 100 to 130 and the 5 units
  // downwards are ignored.
  Mouse(QEvent::MouseMove, handle + QPointF(30, 5), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, handle + QPointF(30, 5), Qt::NoButton);
  EXPECT_EQ(W().CropRect, QRectF(10, 10, 130, 60));
  EXPECT_FALSE(W().CropDrag.Dragging);
  EXPECT_EQ(Badge(), "130 x 60");
  // Mouse expects canvas coordinates, so the point inside the icon is mapped to the view. The
  // press alone applies the crop; no release is sent.
  const QPointF check = Ui().Check1->mapToItem(&W().View(), QPointF(12, 12));
  Mouse(QEvent::MouseButtonPress, check, Qt::LeftButton);
  EXPECT_FALSE(W().Cropping);
  ASSERT_EQ(W().Steps.size(), 2u);
  EXPECT_EQ(W().Steps[1].Buffer->Width, 130);
}

TEST_F(MainWindowCropTest, TheToolButtonTogglesAndEscapeLeaves) {
  W().StartCrop();
  EXPECT_FALSE(W().Cropping);  // no picture
  testing::OpenAsStep(W(), Numbered(200, 100));
  W().StartCrop();
  EXPECT_TRUE(W().Cropping);
  // A second call while cropping leaves the mode. Like Escape below, it pushes no step, so only
  // the opened picture remains in the history.
  W().StartCrop();
  EXPECT_FALSE(W().Cropping);
  W().StartCrop();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QGuiApplication::sendEvent(W().Window(), &escape);
  EXPECT_FALSE(W().Cropping);
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_EQ(MainWindow::CropSizeText(1024.9, 768), "1024 x 768");
  // Sizes are truncated towards zero and held in the int range: 3e9 is above 2147483647 and stops
  // there, and -1.5 becomes -1.
  EXPECT_EQ(MainWindow::CropSizeText(3e9, -1.5), "2147483647 x -1");
}

}  // namespace
}  // namespace gr
