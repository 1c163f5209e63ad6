// The rotation tool on the real window: the angle box, the fine track and
// the dial under the pointer, applying and re-opening on an applied step,
// quarter turns with a pending angle, cropping, stale refinements, keys,
// the grid and dial drawing, and dragging the floating window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "core/image/Geometry.h"
#include "core/vector/VectorPicture.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// Drives the rotation tool on a real window, with mouse and key events or direct calls, and
// compares the angle box, the track, the view and the history steps. A new angle shows at once as
// View().Turned, a turned preview, and asks RotationDelay for a later refinement. The fixture
// replaces that delay with one that stores the callback in waits_, so a test decides when, and
// whether, a refinement runs; Settle then lets the pool and the UI thread finish it. ApplyRotation
// and QuarterTurn return futures, which Await waits for before the steps are read.
class MainWindowRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
    // Refinements wait here until a test runs them.
    W().RotationDelay = [this](int milliseconds, std::function<void()> then) {
      EXPECT_EQ(milliseconds, 200);
      // Kept in the order of the angle changes, so waits_[0] belongs to the first angle typed and
      // back() to the latest.
      waits_.push_back(std::move(then));
    };
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  std::string Box() const { return Ui().RotationAngle->property("text").toString().toStdString(); }
  // The track counts in tenths of a degree: 12.5 degrees is 125.
  double Track() const { return Ui().RotationTrack->property("value").toDouble(); }
  // Replaces the whole text without giving the box focus; tests that send keys must focus it
  // themselves.
  void Type(const char* text) { Ui().RotationAngle->setProperty("text", QString::fromUtf8(text)); }
  // Wider than high by default, so a quarter turn shows as swapped sides.
  static std::shared_ptr<const PixelBuffer> Picture(int width = 200, int height = 100) {
    return testing::Solid(width, height, 0xFF336699);
  }
  void OpenOn(std::shared_ptr<const PixelBuffer> picture) {
    testing::OpenAsStep(W(), std::move(picture));
    // OpenRotation closes the tool when it is already open, so a test that calls OpenOn again must
    // have left the tool in between.
    W().OpenRotation();
    ASSERT_TRUE(W().RotationMode);
  }
  void Await(const QFuture<void>& future) { ASSERT_TRUE(testing::WaitFor([&] { return future.isFinished(); })); }
  // Every pool task done and its continuation run.
  void Settle() {
    // The order matters: the pool tasks end first, then the events they posted to this thread are
    // handled. Several rounds are run because a continuation may post another event.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // A pointer event at a point of an item, through the window.
  void Mouse(QQuickItem* item, QEvent::Type type, QPointF point, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The point is given in the item's own coordinates as they are at this moment. The event still
    // goes to the window, so Qt's hit testing picks the receiver and an item lying on top would
    // get it.
    const QPointF scene = item->mapToScene(point);
    // A move names no button of its own: one that did would count as a
    // press of that button at the new place.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, scene, scene, W().Window()->mapToGlobal(scene.toPoint()), button, buttons, modifiers);
    QGuiApplication::sendEvent(W().Window(), &event);
  }
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QGuiApplication::sendEvent(W().Window(), &press);
  }

  std::unique_ptr<MainWindow> window_;
  // Declared after window_ and therefore destroyed before it, so the stored callbacks are gone by
  // the time the window is.
  std::vector<std::function<void()>> waits_;
};

TEST_F(MainWindowRotationTest, AFreshStepShowsZeroAndATypedCommaAngleKeepsItsText) {
  OpenOn(Picture());
  EXPECT_EQ(Box(), "0.00");
  EXPECT_EQ(Track(), 0);
  EXPECT_TRUE(Ui().RotationWindow->isVisible());
  Type("12,5");
  // The comma is read as a decimal point, but the box keeps the text as typed; rewriting it would
  // disturb someone still typing.
  EXPECT_FLOAT_EQ(W().RotationAngle, 12.5f);
  EXPECT_EQ(Box(), "12,5");
  EXPECT_EQ(Track(), 125);
  ASSERT_TRUE(W().View().Turned);
  EXPECT_FLOAT_EQ(W().View().Turned->Degrees, 12.5f);
  Type("400");  // clamped
  EXPECT_FLOAT_EQ(W().RotationAngle, 180);
  Type("1.2345");  // two decimals
  EXPECT_FLOAT_EQ(W().RotationAngle, 1.23f);
  Type("abc");  // unchanged
  EXPECT_FLOAT_EQ(W().RotationAngle, 1.23f);
}

TEST_F(MainWindowRotationTest, TheTrackStepsATenthBesideTheKnobAndAShiftDragATenthPerPixel) {
  OpenOn(Picture());
  QQuickItem* area = Ui().RotationTrackArea;
  // The knob is 21 wide and its centre stays 10.5 from either end. The travel covers 3600 tenths,
  // with 0 degrees in the middle: an area 221 wide has 200 of travel and the knob's centre at
  // 110.5.
  const double travel = area->width() - 21;
  const double knob = 1800 * travel / 3600 + 10.5;  // at 0
  const double y = area->height() / 2;
  struct Case {
    double X;
    float Angle;
  };
  // A press beside the knob moves it one tenth towards the pointer, however far away that is; the
  // last press, near the left end, also takes off just a tenth. The knob itself shifts by only
  // travel / 3600 each time, so the fixed points stay beside it.
  for (const Case& c : {Case{knob + 40, 0.1f}, Case{knob + 40, 0.2f}, Case{knob - 40, 0.1f}, Case{5, 0.0f}}) {
    Mouse(area, QEvent::MouseButtonPress, {c.X, y}, Qt::LeftButton);
    Mouse(area, QEvent::MouseButtonRelease, {c.X, y}, Qt::NoButton);
    EXPECT_FLOAT_EQ(W().RotationAngle, c.Angle) << c.X;
  }
  EXPECT_EQ(Box(), "0.00");
  // The knob dragged: with Shift one pixel is a tenth, without it the whole
  // travel is the whole range.
  Mouse(area, QEvent::MouseButtonPress, {knob, y}, Qt::LeftButton);
  // Seven pixels with Shift are seven tenths, whatever the width of the track.
  Mouse(area, QEvent::MouseMove, {knob + 7, y}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_FLOAT_EQ(W().RotationAngle, 0.7f);
  EXPECT_EQ(Box(), "0.70");
  // A tenth of the travel is 360 tenths, or 36 degrees. The result is 36 and not 36.7, so nothing
  // of the Shift move before it is left in the drag.
  Mouse(area, QEvent::MouseMove, {knob + travel / 10, y}, Qt::LeftButton);
  EXPECT_FLOAT_EQ(W().RotationAngle, 36);
  Mouse(area, QEvent::MouseMove, {knob + 160, y}, Qt::LeftButton);  // clamped
  EXPECT_FLOAT_EQ(W().RotationAngle, 180);
  Mouse(area, QEvent::MouseButtonRelease, {knob + 160, y}, Qt::NoButton);
  // After the release a move without a button must leave the angle alone.
  Mouse(area, QEvent::MouseMove, {knob, y}, Qt::NoButton);
  EXPECT_FLOAT_EQ(W().RotationAngle, 180);
}

// The knob keeps following a pointer that leaves the track while the
// button is held, over the window's check box and beyond.
TEST_F(MainWindowRotationTest, TheKnobFollowsAPointerThatLeavesTheTrack) {
  OpenOn(Picture());
  QQuickItem* area = Ui().RotationTrackArea;
  const double travel = area->width() - 21;
  const double knob = 1800 * travel / 3600 + 10.5;
  const double y = area->height() / 2;
  Mouse(area, QEvent::MouseButtonPress, {knob, y}, Qt::LeftButton);
  // 60 below the middle of the track, then 160: the vertical distance plays no part, and the angle
  // follows x alone.
  Mouse(area, QEvent::MouseMove, {knob + travel / 20, y + 60}, Qt::LeftButton);
  Mouse(area, QEvent::MouseMove, {knob + travel / 10, y + 160}, Qt::LeftButton);
  EXPECT_FLOAT_EQ(W().RotationAngle, 36);
  // The area must keep the mouse grab, or the items under the pointer would take over the drag.
  EXPECT_EQ(W().Window()->mouseGrabberItem(), area);
  Mouse(area, QEvent::MouseButtonRelease, {knob + travel / 10, y + 160}, Qt::NoButton);
  // The release happens far outside the track and still has to end the drag.
  EXPECT_FALSE(W().TrackDrag.Dragging);
}

TEST_F(MainWindowRotationTest, TheDialHandleFollowsThePointerAroundThePictureCentre) {
  OpenOn(Picture(400, 300));
  // Empty when the view is too small for a dial, so it is checked before use.
  const std::optional<MainWindow::Dial> dial = W().RotationDial();
  ASSERT_TRUE(dial);
  EXPECT_GE(dial->Radius, 40);
  EXPECT_EQ(dial->Centre, W().View().ImageRect().center());
  QQuickItem* view = &W().View();
  const QPointF handle = W().DialPoint(*dial);
  // At 0 degrees the handle sits straight to the right of the centre.
  EXPECT_NEAR(handle.x(), dial->Centre.x() + dial->Radius, 1e-9);
  struct Case {
    QPointF Offset;
    float Angle;
  };
  // About 14 units off the handle's centre, which still counts as taking hold of it.
  Mouse(view, QEvent::MouseButtonPress, handle + QPointF(10, 10), Qt::LeftButton);
  ASSERT_TRUE(W().DialDragging);
  // With y pointing down, angles grow clockwise: below the centre is 90, above it -90, and
  // straight left is 180 rather than -180. The distance does not matter, as (50, 50) is farther
  // out than the others and gives a plain 45.
  for (const Case& c : {Case{{0, 50}, 90}, Case{{-50, 0}, 180}, Case{{0, -50}, -90}, Case{{50, 50}, 45}}) {
    Mouse(view, QEvent::MouseMove, dial->Centre + c.Offset, Qt::LeftButton);
    EXPECT_FLOAT_EQ(W().RotationAngle, c.Angle) << c.Offset.x() << "," << c.Offset.y();
  }
  EXPECT_EQ(Box(), "45.00");
  // Released on the centre, where no direction exists; the angle must stay at 45, as the last
  // check confirms.
  Mouse(view, QEvent::MouseButtonRelease, dial->Centre, Qt::NoButton);
  EXPECT_FALSE(W().DialDragging);
  // A press away from the handle is the view's own (no dial drag).
  Mouse(view, QEvent::MouseButtonPress, dial->Centre, Qt::LeftButton);
  EXPECT_FALSE(W().DialDragging);
  Mouse(view, QEvent::MouseButtonRelease, dial->Centre, Qt::NoButton);
  EXPECT_FLOAT_EQ(W().RotationAngle, 45);
}

TEST_F(MainWindowRotationTest, TheGridIsDrawnInEveryViewButTheDialOnlyFrom128Units) {
  OpenOn(Picture());
  // The drawing of the overlay for a view size, on a transparent image.
  auto draw = [&](QSizeF size, const std::optional<MainWindow::Dial>& dial, QPointF handle) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    MainWindow::PaintRotationDial(painter, size, dial, handle);
    // The painter has to let go of the image before the image is returned.
    painter.end();
    return image;
  };
  // The grid alone: lines 44 device pixels apart from the centre, each a
  // dark and a light line, darker on the centre.
  const QImage grid = draw(QSizeF(300, 127), std::nullopt, {});
  struct Line {
    QPoint At;
    int Alpha;
  };
  // The samples at 10 keep clear of crossing lines, the nearest being at columns 18 and 19 and
  // rows 19 and 20. The point (20, 30) lies between lines and must stay fully transparent.
  for (const Line& l : {Line{{150, 10}, 89}, Line{{151, 10}, 140}, Line{{150 + 44, 10}, 46}, Line{{151 - 88, 10}, 77},
                        Line{{10, 63}, 89}, Line{{10, 64}, 140}, Line{{10, 63 + 44}, 46}, Line{{10, 64 - 44}, 77},
                        Line{{20, 30}, 0}})
    EXPECT_EQ(qAlpha(grid.pixel(l.At)), l.Alpha) << l.At.x() << "," << l.At.y();
  // The view's shorter side below 128 units: no dial.
  QObject* anchors = W().View().property("anchors").value<QObject*>();
  ASSERT_NE(anchors, nullptr);
  // While the view fills its parent, the anchors own its size and would undo setSize. The anchors'
  // class is private to Qt, so the fill is reset through the meta-object.
  anchors->metaObject()->property(anchors->metaObject()->indexOfProperty("fill")).reset(anchors);
  W().View().setSize(QSizeF(300, 127));
  EXPECT_FALSE(W().RotationDial());
  W().View().setSize(QSizeF(300, 128));
  const std::optional<MainWindow::Dial> dial = W().RotationDial();
  ASSERT_TRUE(dial);
  EXPECT_DOUBLE_EQ(dial->Radius, 40);
  const QImage large = draw(W().View().size(), dial, W().DialPoint(*dial));
  const QPoint handle = W().DialPoint(*dial).toPoint();
  // Painted opaque, so the exact colour can be compared even though the image began transparent.
  EXPECT_EQ(large.pixel(handle), 0xFF7EC8FFu);
}

TEST_F(MainWindowRotationTest, ApplyingZeroOnAFreshStepAddsNothingAndReopeningGoesOnFromTheBase) {
  const auto picture = Picture();
  OpenOn(picture);
  // Angle 0 on a step that was never turned changes nothing, so the tool closes and no step is
  // pushed.
  Await(W().ApplyRotation());
  EXPECT_FALSE(W().RotationMode);
  EXPECT_FALSE(Ui().RotationWindow->isVisible());
  ASSERT_EQ(W().Steps.size(), 1u);

  W().OpenRotation();
  Type("5");
  Await(W().ApplyRotation());
  EXPECT_FALSE(W().RotationMode);
  ASSERT_EQ(W().Steps.size(), 2u);
  // The last argument is the crop choice; without cropping the size grows to hold the whole turned
  // picture.
  const Geometry::Size five = Geometry::RotatedSize(200, 100, 5, false);
  EXPECT_EQ(W().Steps[1].Buffer->Width, five.Width);
  EXPECT_EQ(W().Steps[1].Buffer->Height, five.Height);
  EXPECT_EQ(W().Steps[1].Source, W().Steps[1].Buffer);
  EXPECT_FALSE(W().View().Turned);

  W().OpenRotation();
  EXPECT_EQ(Box(), "5.00");
  // Re-opened on a turned step, the tool goes back to the picture before the turn. The 7 typed
  // next therefore replaces the 5 instead of adding up to 12, and the pixels are not resampled
  // twice.
  EXPECT_EQ(W().Base->Result, picture);
  Type("7");
  ASSERT_TRUE(W().View().Turned);
  EXPECT_EQ(W().View().Turned->Image, W().Base->ResultImage);  // the unturned picture, turned by 7
  // Here 0 does change something, as the step shown is turned by 5. It pushes a third step that
  // holds the original picture object itself, not a copy turned back.
  Type("0");
  Await(W().ApplyRotation());
  ASSERT_EQ(W().Steps.size(), 3u);
  EXPECT_EQ(W().Steps[2].Buffer, picture);
}

TEST_F(MainWindowRotationTest, AQuarterTurnKeepsAPendingAngleOnTheTurnedPicture) {
  OpenOn(Picture());
  Type("3");
  Await(W().QuarterTurn(true));
  ASSERT_EQ(W().Steps.size(), 2u);
  const HistoryStep& turned = W().Steps[1];
  // Exactly 100 x 200: the step holds the quarter turn alone, and the pending 3 degrees are not
  // baked in.
  EXPECT_EQ(turned.Buffer->Width, 100);
  EXPECT_EQ(turned.Buffer->Height, 200);
  ASSERT_TRUE(W().RotationMode);
  // The base moves on to the turned picture, so the pending angle is now previewed from 100 x 200
  // instead of 200 x 100.
  EXPECT_EQ(W().Base->Result, turned.Buffer);
  EXPECT_FLOAT_EQ(W().RotationAngle, 3);
  EXPECT_EQ(Box(), "3.00");
  ASSERT_TRUE(W().View().Turned);
  const Geometry::Size three = Geometry::RotatedSize(100, 200, 3, false);
  EXPECT_EQ(W().View().Turned->W, three.Width);
  EXPECT_EQ(W().View().Turned->H, three.Height);
  EXPECT_FLOAT_EQ(W().View().Turned->Degrees, 3);
  // Without the tool a quarter turn is one step of its own.
  W().LeaveRotation();
  // Turning back gives a width of exactly 200, so leaving the tool has dropped the pending 3
  // degrees.
  Await(W().QuarterTurn(false));
  ASSERT_EQ(W().Steps.size(), 3u);
  EXPECT_EQ(W().Steps[2].Buffer->Width, 200);
  EXPECT_FALSE(W().RotationMode);
}

TEST_F(MainWindowRotationTest, AutoCropKeepsOnlyTheLargestUprightRectangle) {
  for (const bool crop : {false, true}) {
    OpenOn(Picture());
    Ui().RotationCrop->setProperty("checked", crop);
    Type("10");
    Await(W().ApplyRotation());
    const PixelBuffer& result = *W().Steps.back().Buffer;
    const Geometry::Size size = Geometry::RotatedSize(200, 100, 10, crop);
    EXPECT_EQ(result.Width, size.Width) << crop;
    EXPECT_EQ(result.Height, size.Height) << crop;
    // The top left pixel. Uncropped, a turn by 10 degrees leaves that corner uncovered with alpha
    // 0; cropped, it lies inside the picture, and the bound of 200 leaves room for a slightly
    // blended edge.
    const uint32_t corner = result.Pixels[0];
    if (crop) {
      EXPECT_GT(corner >> 24, 200u);
    } else {
      EXPECT_EQ(corner >> 24, 0u);
    }
    Ui().RotationCrop->setProperty("checked", false);
  }
}

TEST_F(MainWindowRotationTest, ARefinementShowsTheExactPictureOnlyWhileItsAngleIsTheLatest) {
  OpenOn(Picture());
  Type("5");
  Type("7");
  // Each angle typed asks for its own refinement; an earlier one is not taken back but finds out
  // for itself that it is stale.
  ASSERT_EQ(waits_.size(), 2u);
  waits_[0]();  // stale before it starts: nothing computed
  Settle();
  ASSERT_TRUE(W().View().Turned);
  EXPECT_FLOAT_EQ(W().View().Turned->Degrees, 7);
  waits_[1]();  // on the pool while the angle changes again
  // Typed before the event loop turns, so the result for 7 comes back when 9 is already the latest
  // angle and has to be dropped.
  Type("9");
  Settle();
  ASSERT_TRUE(W().View().Turned);
  EXPECT_FLOAT_EQ(W().View().Turned->Degrees, 9);
  ASSERT_EQ(waits_.size(), 3u);
  waits_[2]();
  Settle();
  // The exact picture has replaced the preview: Turned is empty and the view's pixels have the
  // turned size.
  EXPECT_FALSE(W().View().Turned);
  const Geometry::Size nine = Geometry::RotatedSize(200, 100, 9, false);
  ASSERT_TRUE(W().View().Image);
  EXPECT_EQ(W().View().Pixels->Width, nine.Width);
  EXPECT_EQ(W().View().Pixels->Height, nine.Height);
  EXPECT_EQ(W().Steps.size(), 1u);  // a preview is no step
  // A refinement that ends after the tool closed is dropped too.
  Type("11");
  W().LeaveRotation();
  waits_.back()();
  Settle();
  // The view shows the step's own buffer again, so the late result for 11 did not overwrite it.
  EXPECT_EQ(W().View().Pixels, W().Steps[0].Buffer);
}

TEST_F(MainWindowRotationTest, KeysInTheWindowLeaveOrApplyAndAnotherStepIsCapturedAgain) {
  OpenOn(Picture());
  // Keys sent to the window go to the item with focus, so the box is focused first.
  Ui().RotationAngle->forceActiveFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(W().RotationMode);
  testing::OpenAsStep(W(), Picture(120, 80));
  W().OpenRotation();
  Type("4");
  // Showing another step starts again from it at 0.
  W().ShowStep(0);
  EXPECT_FLOAT_EQ(W().RotationAngle, 0);
  // The tool stays open, but its base is now the step shown and the pending 4 degrees are gone.
  EXPECT_EQ(W().Base->Result, W().Steps[0].Buffer);
  EXPECT_FALSE(W().View().Turned);
  Type("4");
  Ui().RotationAngle->forceActiveFocus();
  Key(Qt::Key_Return);
  const int width = Geometry::RotatedSize(200, 100, 4, false).Width;
  // A key press gives no future to wait for, so the test polls the current step for the width of
  // 200 x 100 turned by 4.
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps[W().StepIndex].Buffer->Width == width; }));
  EXPECT_FALSE(W().RotationMode);
  // The tool button toggles.
  W().OpenRotation();
  W().OpenRotation();
  EXPECT_FALSE(W().RotationMode);
}

TEST_F(MainWindowRotationTest, TheWindowIsDraggedByItsEmptyPlacesOnly) {
  OpenOn(Picture());
  QQuickItem* panel = Ui().RotationWindow;
  const QPointF start = panel->position();
  Mouse(panel, QEvent::MouseButtonPress, {200, 20}, Qt::LeftButton);  // the title row
  // The panel turns translucent from the press on, before any move, and opaque again at the
  // release.
  EXPECT_DOUBLE_EQ(panel->opacity(), 0.75);
  Mouse(panel, QEvent::MouseMove, {230, 40}, Qt::LeftButton);
  // The pointer went from (200, 20) to (230, 40), and the panel must move by the same (30, 20).
  EXPECT_EQ(panel->position(), start + QPointF(30, 20));
  Mouse(panel, QEvent::MouseButtonRelease, {230, 40}, Qt::NoButton);
  EXPECT_DOUBLE_EQ(panel->opacity(), 1);
  const QPointF moved = panel->position();
  QQuickItem* box = Ui().RotationAngle;
  // A press inside the box belongs to the box, so this drag must leave the panel where it is.
  Mouse(box, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
  Mouse(box, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
  Mouse(box, QEvent::MouseButtonRelease, {40, 30}, Qt::NoButton);
  EXPECT_EQ(panel->position(), moved);
  EXPECT_DOUBLE_EQ(panel->opacity(), 1);
}

TEST_F(MainWindowRotationTest, TheOtherFloatingPanelsAreDraggedToo) {
  for (QQuickItem* panel : {Ui().BrushPanel, Ui().PrintWindow, Ui().TextWindow, Ui().ContourColorWindow}) {
    panel->setVisible(true);
    // Brought to the front so that no other panel covers the grip and takes the press.
    W().BringToFront(panel);
    const QPointF start = panel->position();
    const QPointF grip(panel->width() / 2, 3);  // the top edge, above the title
    Mouse(panel, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    Mouse(panel, QEvent::MouseMove, grip + QPointF(-25, 15), Qt::LeftButton);
    // The panel has moved by now, so the same local point lies another (-25, 15) further on in the
    // scene. The check below thus also shows that a release does not move the panel.
    Mouse(panel, QEvent::MouseButtonRelease, grip + QPointF(-25, 15), Qt::NoButton);
    EXPECT_EQ(panel->position(), start + QPointF(-25, 15)) << panel->objectName().toStdString();
    // Hidden again, so it cannot lie over the next panel.
    panel->setVisible(false);
  }
}

TEST_F(MainWindowRotationTest, AVectorResultIsTurnedAndRenderedAtItsNewSize) {
  auto vector = std::make_shared<VectorPicture>();
  vector->Width = 40;
  vector->Height = 30;
  // The picture has nothing but this backdrop, so its colour marks pixels that were rendered from
  // the vector.
  vector->Backdrop = 0xFF112233;
  auto source = testing::Solid(40, 30, 0xFF336699);
  auto result = std::make_shared<PixelBuffer>(vector->Render(40, 30, true));
  W().PushStep(result, HistoryStep::ToImage(*result), source, HistoryStep::ToImage(*source), vector);
  Await(W().QuarterTurn(true));
  ASSERT_EQ(W().Steps.size(), 2u);
  ASSERT_NE(W().Steps[1].Vector, nullptr);
  EXPECT_EQ(W().Steps[1].Vector->Width, 30);
  EXPECT_EQ(W().Steps[1].Buffer->Width, 30);
  EXPECT_EQ(W().Steps[1].Buffer->Height, 40);
  // Column 15 of row 20, the middle of the 30 x 40 result.
  EXPECT_EQ(W().Steps[1].Buffer->Pixels[15 + 20 * 30], 0xFF112233u);
  EXPECT_EQ(W().Steps[1].Source->Width, 30);  // the source turned on its own
  EXPECT_NE(W().Steps[1].Source, W().Steps[1].Buffer);
  W().OpenRotation();
  Type("10");
  Await(W().ApplyRotation());
  ASSERT_EQ(W().Steps.size(), 3u);
  // The free turn starts from 30 x 40, the size after the quarter turn, and not from the first 40
  // x 30.
  const Geometry::Size size = Geometry::RotatedSize(30, 40, 10, false);
  const HistoryStep& turned = W().Steps[2];
  ASSERT_NE(turned.Vector, nullptr);
  EXPECT_EQ(turned.Vector->Width, size.Width);
  EXPECT_EQ(turned.Buffer->Width, size.Width);
  EXPECT_EQ(turned.Buffer->Height, size.Height);
  // The middle pixel stays covered at any angle, while the corner checked next does not.
  EXPECT_EQ(turned.Buffer->Pixels[size.Width / 2 + size.Height / 2 * size.Width], 0xFF112233u);
  EXPECT_EQ(turned.Buffer->Pixels[0] >> 24, 0u);  // an uncovered corner
  EXPECT_EQ(turned.Source->Width, size.Width);
}

}  // namespace
}  // namespace gr
