// The combine panel on the real window: its first choices, the blend of the
// source with itself, the preview's buttons and wheel, the build loop under
// changes made while a slow blend runs, applying with and without a vector
// form, and gallery thumbnails dropped on the canvas.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickItem>
#include <QWheelEvent>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/GalleryCell.h"
#include "app/Controls/PaintBox.h"
#include "app/mainwindow/GalleryItem.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/photolab/Combine.h"
#include "core/vector/VectorFixtures.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = MainWindow::Picture;

// Gives each test its own window, helpers that send mouse and wheel events to the preview, and on
// request a blend that is held back until the test lets it go. Tests that use the held blend can
// change values while the build loop is in the middle of its work.
class MainWindowCombineTest : public ::testing::Test {
 protected:
  void SetUp() override { window_ = std::make_unique<MainWindow>(App::Instance()->Engine()); }
  // The held blend is released first, because it spins until then and the wait for the build loop
  // could not succeed. The window goes last, since the wait reads it.
  void TearDown() override {
    Release();
    testing::WaitFor([&] { return !W().CombineBuilding && !W().Busy; });
    window_.reset();
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  std::string Message() const { return Ui().MessageText->Text().toStdString(); }
  void Open(const Picture& picture) {
    testing::OpenAsStep(W(), picture);
    // Keeps the ordinary effect preview from starting on its own beside the blend under test.
    W().PreviewTimer.stop();
  }
  // True as soon as no build is running, which is also the case after a failed blend. Tests that
  // need a result therefore check IsCombinedCurrent or Combined as well.
  bool Built() { return testing::WaitFor([&] { return !W().CombineBuilding; }); }
  // Needs at least one step, because StepIndex is used as an index without a check.
  const HistoryStep& Current() { return W().Steps[static_cast<size_t>(W().StepIndex)]; }

  // The preview as drawn at its size: the colour at the picture's centre.
  QRgb PreviewCentre() {
    QImage image(1138, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Gives back a callable that is empty when there is nothing to draw. The expectation above the
    // call does not end the function, so the call is guarded too.
    const auto draw = W().CombinePainter(QSizeF(1138, 600));
    EXPECT_TRUE(draw);
    if (draw) draw(painter);
    painter.end();
    return image.pixel(569, 300);
  }
  void Mouse(QEvent::Type type, Qt::MouseButton button, QPointF at) {
    // On release the button is already up, so no button is reported as held. For a press or a move
    // it is.
    QMouseEvent event(type, at, at, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(Ui().CombinePreview, &event);
  }
  void Wheel(QPointF at, int delta) {
    // The delta goes in as the angle, where 120 is one notch of a common wheel; the pixel delta
    // stays empty.
    QWheelEvent event(at, at, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Ui().CombinePreview, &event);
  }

  // A blend that waits until let go, and records what it was asked and how
  // many ran at once.
  struct SlowBlend {
    // Guards Calls, which blends append to on a worker while the test counts them.
    std::mutex Lock;
    std::vector<std::pair<int32_t, float>> Calls;
    std::atomic<int> Running{0}, MostAtOnce{0};
    // Fail is read only after Go, so it can be set at any time before the release.
    std::atomic<bool> Go{false}, Fail{false};
  };
  std::shared_ptr<SlowBlend> UseSlowBlend() {
    auto slow = std::make_shared<SlowBlend>();
    slow_ = slow;
    // The lambda holds its own share of the record, so the record lives as long as the window can
    // still call the blend.
    W().CombineBlend = [slow](const PixelBuffer& a, const PixelBuffer& b, float amount, int32_t mode) {
      const int now = ++slow->Running;
      // Raises the peak without a lock. When the exchange fails, most is reloaded with the current
      // peak, and the loop ends once that is no lower than now. With a peak of 1 and a second
      // blend entering, now is 2 and the peak becomes 2.
      int most = slow->MostAtOnce;
      while (now > most && !slow->MostAtOnce.compare_exchange_weak(most, now)) {
      }
      {
        // The lock ends with this block, before the wait for Go. Held any longer, it would block
        // CallCount while the test watches a waiting blend.
        std::lock_guard lock(slow->Lock);
        slow->Calls.emplace_back(mode, amount);
      }
      while (!slow->Go) std::this_thread::yield();
      // Counted down before the possible throw, so a failing blend does not stay counted as
      // running.
      --slow->Running;
      if (slow->Fail) throw std::runtime_error("blend failed");
      return Combine::Blend(a, b, amount, mode);
    };
    return slow;
  }
  // Only valid after UseSlowBlend, which sets the record this reads.
  size_t CallCount() {
    std::lock_guard lock(slow_->Lock);
    return slow_->Calls.size();
  }
  // Go is not taken back, so blends that start later run straight through.
  void Release() {
    if (slow_) slow_->Go = true;
  }

  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<SlowBlend> slow_;
};

// Covers the two refusals first, a missing base and a missing blend picture, then the normal way
// from opening to applying. For a 40 by 30 picture in the 1138 by 600 preview, centring gives a
// pan of (549, 285).
TEST_F(MainWindowCombineTest, OpensWithNormalAtHalfAndBlendsTheSourceWithItself) {
  W().CombineWithSource();
  EXPECT_EQ(Message(), "No base image loaded.");
  W().EndMessage(false);
  const Picture photo = testing::Solid(40, 30, 0xFF336699u);
  Open(photo);
  W().OpenCombine(nullptr, nullptr);
  EXPECT_EQ(Message(), "No blend image selected.");
  W().EndMessage(false);
  EXPECT_FALSE(Ui().CombineShade->isVisible());

  W().CombineWithSource();
  ASSERT_TRUE(Ui().CombineShade->isVisible());
  EXPECT_EQ(Ui().CombineMode_->property("currentIndex").toInt(), 0);
  EXPECT_EQ(Ui().CombineMode_->property("currentText").toString(), QStringLiteral("Normal"));
  EXPECT_EQ(Ui().CombineLabel->property("text").toString(), QStringLiteral("50%"));
  // The source is taken by pointer, not copied.
  EXPECT_EQ(W().CombineState.Blend, W().Source);
  ASSERT_TRUE(Built());
  ASSERT_TRUE(W().IsCombinedCurrent());
  EXPECT_EQ(W().Combined->Pixels, Combine::Blend(*photo, *photo, 0.5f, 0)->Pixels);
  // The first blend is centred in the preview.
  EXPECT_EQ(W().CombinePan, QPointF((1138 - 40) * 0.5, (600 - 30) * 0.5));

  // Kept before applying, so that the check below can show that the step takes this buffer as it
  // is instead of blending again.
  const Picture combined = W().Combined;
  W().ApplyCombine();
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2; }));
  EXPECT_FALSE(Ui().CombineShade->isVisible());
  EXPECT_EQ(Current().Buffer, combined);
  EXPECT_EQ(Current().Source, photo);
  EXPECT_FALSE(W().CombineState.Open);
}

TEST_F(MainWindowCombineTest, TheRightButtonShowsTheUnblendedResultAndTheLeftOneDrags) {
  Open(testing::Solid(40, 30, 0xFFFF0000u));
  W().OpenCombine(testing::Solid(40, 30, 0xFF0000FFu), nullptr);
  ASSERT_TRUE(Built());
  const QRgb blended = PreviewCentre();
  // The base is pure red, so any blue at the centre comes from the blend picture.
  EXPECT_NE(qBlue(blended), 0);
  const QPointF pan = W().CombinePan;

  Mouse(QEvent::MouseButtonPress, Qt::RightButton, QPointF(100, 100));
  EXPECT_TRUE(W().CombinePressed);
  // While the right button is down the base alone is drawn, so the blue is gone.
  EXPECT_EQ(PreviewCentre(), qRgb(255, 0, 0));
  Mouse(QEvent::MouseMove, Qt::RightButton, QPointF(150, 130));
  EXPECT_EQ(W().CombinePan, pan);  // the right button does not move it
  Mouse(QEvent::MouseButtonRelease, Qt::RightButton, QPointF(150, 130));
  EXPECT_FALSE(W().CombinePressed);
  EXPECT_EQ(PreviewCentre(), blended);

  Mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPointF(100, 100));
  Mouse(QEvent::MouseMove, Qt::LeftButton, QPointF(120, 140));
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(120, 140));
  // The pan moves by exactly the pointer's way, from (100, 100) to (120, 140).
  EXPECT_EQ(W().CombinePan, pan + QPointF(20, 40));
  EXPECT_FALSE(W().CombinePressed);
  // Only the stored pictures were drawn again: no other blend.
  EXPECT_TRUE(W().IsCombinedCurrent());
  EXPECT_FALSE(W().CombineBuilding);
}

TEST_F(MainWindowCombineTest, TheWheelStopsAtItsLimitsAndKeepsThePointUnderThePointer) {
  Open(testing::Solid(40, 30, 0xFF808080u));
  W().CombineWithSource();
  ASSERT_TRUE(Built());
  const QPointF p(300, 200);
  // The picture point below the pointer. With the centred pan of (549, 285) and zoom 1 it is
  // (-249, -85), outside the picture, and the rule must hold there too.
  const QPointF under = (p - W().CombinePan) / W().CombineZoom;
  // More notches than needed, so the last ones arrive at the limit. They must leave the pan alone
  // as well, or the point would drift.
  for (int i = 0; i < 60; ++i) Wheel(p, 120);
  EXPECT_EQ(W().CombineZoom, 10.0);
  EXPECT_NEAR(((p - W().CombinePan) / W().CombineZoom).x(), under.x(), 1e-9);
  EXPECT_NEAR(((p - W().CombinePan) / W().CombineZoom).y(), under.y(), 1e-9);
  // The way down covers a factor of 100, from 10 to 0.1, where the way up covered only 10; hence
  // more notches.
  for (int i = 0; i < 100; ++i) Wheel(p, -120);
  EXPECT_EQ(W().CombineZoom, 0.1);
  EXPECT_NEAR(((p - W().CombinePan) / W().CombineZoom).x(), under.x(), 1e-9);
  // The next opening starts at 1 again.
  W().CloseCombine();
  W().CombineWithSource();
  EXPECT_EQ(W().CombineZoom, 1.0);
}

TEST_F(MainWindowCombineTest, ChangesDuringASlowBlendEndWithTheLastValuesOneBlendAtATime) {
  Open(testing::Solid(40, 30, 0xFFFF0000u));
  const std::shared_ptr<SlowBlend> slow = UseSlowBlend();
  W().OpenCombine(testing::Solid(40, 30, 0xFF0000FFu), nullptr);
  // The first blend must have entered with the opening values before anything changes, or the loop
  // could pick up the new values at once.
  ASSERT_TRUE(testing::WaitFor([&] { return CallCount() == 1; }));
  // The window goes on while the blend runs; the running loop is not
  // started again.
  Ui().CombineMode_->setProperty("currentIndex", 1);
  // Mode 1 is replaced while the blend is held, so it must never be blended.
  Ui().CombineMode_->setProperty("currentIndex", 3);
  Ui().CombineAmount->setProperty("value", 80);
  EXPECT_EQ(Ui().CombineLabel->property("text").toString(), QStringLiteral("80%"));
  // The label follows the slider at once, while the amount waits for this timer.
  EXPECT_TRUE(W().CombineTimer.isActive());
  W().ReadCombineAmount();  // as the timer's tick does
  // A call during a running build must not start a second blend; the running loop notices the
  // change when its blend ends.
  W().BuildCombined();
  EXPECT_EQ(W().BlendMode, 3);
  EXPECT_EQ(W().BlendAmount, 0.8f);
  EXPECT_EQ(CallCount(), 1u);
  EXPECT_TRUE(W().CombineBuilding);
  slow->Go = true;
  ASSERT_TRUE(Built());
  EXPECT_TRUE(W().IsCombinedCurrent());
  EXPECT_EQ(W().CombinedMode, 3);
  EXPECT_EQ(W().CombinedAmount, 0.8f);
  // Two blends in all: the one already running with 0.5 and one with the final pair. Neither mode
  // 1 nor mode 3 with the old amount appears.
  const std::vector<std::pair<int32_t, float>> expected{{0, 0.5f}, {3, 0.8f}};
  EXPECT_EQ(slow->Calls, expected);
  EXPECT_EQ(slow->MostAtOnce, 1);
}

TEST_F(MainWindowCombineTest, ApplyWaitsForTheRunningBlendAndPushesTheLastValues) {
  Open(testing::Solid(40, 30, 0xFFFF0000u));
  const std::shared_ptr<SlowBlend> slow = UseSlowBlend();
  const Picture blue = testing::Solid(40, 30, 0xFF0000FFu);
  W().OpenCombine(blue, nullptr);
  ASSERT_TRUE(testing::WaitFor([&] { return CallCount() == 1; }));
  Ui().CombineAmount->setProperty("value", 25);  // not yet read: Apply reads it
  QFuture<void> applied = W().ApplyCombine();
  // Apply must not finish, nor close the panel, while the blend is still held.
  EXPECT_FALSE(applied.isFinished());
  EXPECT_TRUE(Ui().CombineShade->isVisible());
  slow->Go = true;
  ASSERT_TRUE(testing::WaitFor([&] { return applied.isFinished(); }));
  ASSERT_EQ(W().Steps.size(), 2u);
  // The blend that was running used 0.5. Expecting 0.25 shows that its result was not pushed and
  // that another blend followed.
  EXPECT_EQ(Current().Buffer->Pixels, Combine::Blend(*W().Source, *blue, 0.25f, 0)->Pixels);
  EXPECT_FALSE(Ui().CombineShade->isVisible());
}

TEST_F(MainWindowCombineTest, AFailingBlendEndsTheLoopAndApplyThenDoesNothing) {
  Open(testing::Solid(40, 30, 0xFFFF0000u));
  const std::shared_ptr<SlowBlend> slow = UseSlowBlend();
  slow->Fail = true;
  W().OpenCombine(testing::Solid(40, 30, 0xFF0000FFu), nullptr);
  // Called while the blend is still held, so apply is already waiting when the failure comes. Its
  // future has to finish all the same.
  QFuture<void> applied = W().ApplyCombine();
  slow->Go = true;
  ASSERT_TRUE(testing::WaitFor([&] { return applied.isFinished(); }));
  EXPECT_FALSE(W().CombineBuilding);
  // No blend has succeeded since the window was made, so there is no result to apply.
  EXPECT_EQ(W().Combined, nullptr);
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_TRUE(Ui().CombineShade->isVisible());  // stays open, unchanged
}

TEST_F(MainWindowCombineTest, EnterAppliesAndEscapeCloses) {
  Open(testing::Solid(40, 30, 0xFF808080u));
  W().CombineWithSource();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent straight after opening, without setting the focus and without waiting for the blend, so
  // the panel must take the key by itself and close even if a build is still running.
  QCoreApplication::sendEvent(W().Window(), &escape);
  EXPECT_FALSE(Ui().CombineShade->isVisible());
  EXPECT_EQ(W().Steps.size(), 1u);
  W().CombineWithSource();
  ASSERT_TRUE(Built());
  Ui().CombineShade->forceActiveFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(W().Window(), &enter);
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2; }));
  EXPECT_FALSE(Ui().CombineShade->isVisible());
}

// A filled picture and its own contours: Normal and Multiply keep a vector
// form, Darken and Lighten push pixels only.
TEST_F(MainWindowCombineTest, DarkenAndLightenOnAVectorResultPushRasterOnly) {
  auto fill = std::make_shared<const VectorPicture>(
      test::Picture(20, 10, {test::RectShape(0xFFFF0000u, 0, 0, 10, 10), test::RectShape(0xFF0000FFu, 10, 0, 20, 10)}));
  // The same shapes with a black outline of 2 added, used as the picture laid over the filled one.
  auto lines = std::make_shared<VectorPicture>(*fill);
  lines->Outline = 2.0f;
  lines->OutlineColor = 0xFF000000u;
  const Picture pixels = std::make_shared<const PixelBuffer>(fill->Render(20, 10, true));
  const Picture linePixels = std::make_shared<const PixelBuffer>(lines->Render(20, 10, true));
  for (int mode = 0; mode < 4; ++mode) {
    // Each round starts from a new filled step, because the round before left its combined result
    // as the current one.
    W().PushStep(pixels, HistoryStep::ToImage(*pixels), pixels, HistoryStep::ToImage(*pixels), fill);
    W().PreviewTimer.stop();
    // Set before the panel opens, which keeps the mode it finds.
    W().BlendMode = mode;
    W().OpenCombine(linePixels, lines);
    ASSERT_TRUE(Ui().CombineShade->isVisible()) << mode;
    // Counted after the filled step was pushed, so only the applied result can raise it.
    const size_t before = W().Steps.size();
    W().ApplyCombine();
    ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == before + 1; })) << mode;
    EXPECT_EQ(Current().Vector != nullptr, mode < 2) << mode;
    // Both vector modes carry the lines as an overlay, and this flag is what tells Multiply from
    // Normal.
    if (mode < 2) EXPECT_EQ(Current().Vector->Overlay->Multiply, mode == 1);
  }
}

TEST_F(MainWindowCombineTest, ADropWithoutAStepPushesThePictureAndWithOneOpensThePanel) {
  const Picture dropped = testing::Solid(30, 20, 0xFF445566u);
  auto item = std::make_shared<MainWindow::GalleryItem>();
  item->Buffer = dropped;
  item->Name = "Grisaillerie image";
  QFuture<void> done = W().DropThumb(item);
  ASSERT_TRUE(testing::WaitFor([&] { return done.isFinished(); }));
  ASSERT_EQ(W().Steps.size(), 1u);
  // With no step yet, the dropped picture itself becomes step, step source and window source, all
  // by the same pointer.
  EXPECT_EQ(Current().Buffer, dropped);
  EXPECT_EQ(Current().Source, dropped);
  EXPECT_EQ(W().Source, dropped);
  EXPECT_FALSE(Ui().DropZoneRect->isVisible());
  EXPECT_FALSE(Ui().CombineShade->isVisible());
  EXPECT_TRUE(W().PreviewTimer.isActive());
  W().PreviewTimer.stop();

  const Picture other = testing::Solid(30, 20, 0xFF112233u);
  // The item is reused with another buffer. The first step holds its own pointer, so the base
  // below is still the first picture.
  item->Buffer = other;
  done = W().DropThumb(item);
  ASSERT_TRUE(testing::WaitFor([&] { return done.isFinished(); }));
  EXPECT_TRUE(Ui().CombineShade->isVisible());
  EXPECT_EQ(W().CombineState.Blend, other);
  EXPECT_EQ(W().CombineState.Base, dropped);
  // Opening the panel adds no step; only applying does.
  EXPECT_EQ(W().Steps.size(), 1u);
}

// A thumbnail dragged from a cell at the window's top-left corner, so that
// the cell's points are the window's.
TEST_F(MainWindowCombineTest, DropsOffTheCanvasOrOnTheHistoryStripDoNothing) {
  Open(testing::Solid(40, 30, 0xFF808080u));
  QQuickItem* root = Ui().Root;
  GalleryCell cell;
  // This sets the visual parent only. The cell still belongs to the test, not to the window.
  cell.setParentItem(root);
  cell.setSize(QSizeF(102, 102));
  auto item = std::make_shared<MainWindow::GalleryItem>();
  const Picture picture = testing::Solid(40, 30, 0xFF203040u);
  item->Buffer = picture;
  // Gives the middle of an item in the root's coordinates, which the drag handlers of this cell
  // can take directly.
  auto centre = [&](QQuickItem* target) {
    return target->mapToItem(root, QPointF(target->width() / 2, target->height() / 2));
  };
  const QPointF canvas = centre(Ui().Layout2) - QPointF(0, 150);
  const QPointF strip = centre(Ui().HistoryRect);
  const QPointF outside(5, root->height() / 2);
  // Without a finished layout the points above would mean nothing.
  ASSERT_GT(Ui().Layout2->width(), 0);

  for (const QPointF& at : {outside, strip}) {
    W().StartThumbDrag(&cell, item, QPointF(10, 10));
    ASSERT_TRUE(cell.Moved);
    // The drag visits the canvas first, so the mark is shown and its hiding at the refused place
    // is a real change.
    cell.Moved(canvas);
    EXPECT_TRUE(Ui().DropMark->isVisible());
    EXPECT_EQ(cell.cursor().shape(), Qt::DragCopyCursor);
    cell.Moved(at);
    EXPECT_FALSE(Ui().DropMark->isVisible()) << at.x() << "," << at.y();
    EXPECT_EQ(cell.cursor().shape(), Qt::ForbiddenCursor);
    cell.Released(at);
    // The drag takes its handlers off the cell when it ends, so an empty handler shows that it is
    // over.
    EXPECT_FALSE(cell.Moved);
    EXPECT_EQ(cell.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(Ui().CombineShade->isVisible()) << at.x() << "," << at.y();
    EXPECT_EQ(W().Steps.size(), 1u);
  }
  // A lost pointer ends the drag without a drop.
  W().StartThumbDrag(&cell, item, QPointF(10, 10));
  cell.Moved(canvas);
  cell.GrabLost();
  EXPECT_FALSE(Ui().DropMark->isVisible());
  // The release handler is gone too, so a late release cannot drop the picture.
  EXPECT_FALSE(cell.Released);
  // Over the canvas it opens the panel with the dragged picture.
  W().StartThumbDrag(&cell, item, QPointF(10, 10));
  cell.Moved(canvas);
  cell.Released(canvas);
  EXPECT_FALSE(Ui().DropMark->isVisible());
  // The drop does its work asynchronously, so the panel is awaited instead of checked at once.
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().CombineShade->isVisible(); }));
  EXPECT_EQ(W().CombineState.Blend, picture);
  // Taken out of the scene by hand before the cell goes out of scope.
  cell.setParentItem(nullptr);
}

}  // namespace
}  // namespace gr
