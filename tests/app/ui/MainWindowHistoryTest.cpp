// The undo history of the main window: pushes, the cap of 100, the redo
// tail, the display-image cache of six matched by identity, the swap
// restore, MatchSize, and the busy wait around a background task.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/mainwindow/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

using testing::Solid;

class MainWindowHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HistoryStep::ClearCache();
    HistoryStep::ImageMade = [this](const Picture&) { ++conversions_; };
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
  }
  void TearDown() override {
    HistoryStep::ImageMade = nullptr;
    HistoryStep::ClearCache();
  }

  // A result made from source (a new picture each time).
  Picture Push(const Picture& source = nullptr) {
    Picture result = Solid(8, 6, 0xFF000000u + static_cast<uint32_t>(++made_));
    const Picture from = source ? source : result;
    window_->PushStep(result, HistoryStep::ToImage(*result), from, HistoryStep::ImageOf(from), nullptr);
    return result;
  }
  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // Once the wait is over the window shows the cursor of whatever lies under
  // the pointer, which a hover event arriving late on a loaded machine can set
  // to a grip's, so what must hold is that the wait cursor is gone everywhere.
  void ExpectTheWaitCursorGone() {
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_NE(W().Window()->cursor().shape(), Qt::WaitCursor);
  }

  std::unique_ptr<MainWindow> window_;
  int conversions_ = 0;
  int made_ = 0;
};

TEST_F(MainWindowHistoryTest, StartsEmptyWithUndoAndRedoOff) {
  EXPECT_EQ(W().StepIndex, -1);
  EXPECT_FALSE(Ui().SpeedButton5->isEnabled());
  EXPECT_FALSE(Ui().SpeedButton6->isEnabled());
  EXPECT_EQ(Ui().SkSvg5->Tint().rgba(), 0xFFAAAAAAu);  // the dark theme's grey
  W().ShowStep(0);                                      // ignored
  W().ToggleSplitView();                                // nothing without a picture
  EXPECT_FALSE(W().View().Split);
  EXPECT_EQ(W().CurrentVector(), nullptr);
}

TEST_F(MainWindowHistoryTest, HundredAndOnePushesKeepTheHundredNewest) {
  const Picture first = Push();
  Picture second;
  for (int i = 1; i < 101; ++i) {
    const Picture pushed = Push();
    if (i == 1) second = pushed;
  }
  ASSERT_EQ(W().Steps.size(), 100u);
  EXPECT_EQ(W().StepIndex, 99);
  EXPECT_EQ(W().Steps.front().Buffer, second);
  for (const HistoryStep& step : W().Steps) EXPECT_NE(step.Buffer, first);
  EXPECT_TRUE(W().Modified);
  EXPECT_TRUE(Ui().SpeedButton5->isEnabled());
  EXPECT_FALSE(Ui().SpeedButton6->isEnabled());
}

TEST_F(MainWindowHistoryTest, APushAfterUndoDropsTheRedoTail) {
  const Picture a = Push();
  const Picture b = Push(a);
  const Picture c = Push(a);
  W().Undo();
  W().Undo();
  EXPECT_EQ(W().StepIndex, 0);
  EXPECT_TRUE(Ui().SpeedButton6->isEnabled());
  EXPECT_FALSE(Ui().SpeedButton5->isEnabled());
  EXPECT_EQ(W().View().Pixels, a);
  const Picture d = Push(a);
  ASSERT_EQ(W().Steps.size(), 2u);
  EXPECT_EQ(W().Steps[0].Buffer, a);
  EXPECT_EQ(W().Steps[1].Buffer, d);
  EXPECT_FALSE(Ui().SpeedButton6->isEnabled());
  EXPECT_TRUE(Ui().SpeedButton5->isEnabled());
  EXPECT_EQ(Ui().SkSvg5->Tint(), QColor());  // an enabled button's icon has no tint
  EXPECT_EQ(Ui().SkSvg6->Tint().rgba(), 0xFFAAAAAAu);
  (void)b;
  (void)c;
}

TEST_F(MainWindowHistoryTest, UndoAndRedoRefuseWhileBusyOrRunning) {
  Push();
  Push();
  W().Busy = true;
  W().Undo();
  EXPECT_EQ(W().StepIndex, 1);
  W().Busy = false;
  W().RunningId = 300;
  W().Undo();
  EXPECT_EQ(W().StepIndex, 1);
  W().RunningId = -1;
  W().Undo();
  W().Redo();
  W().Redo();  // past the end: ignored
  EXPECT_EQ(W().StepIndex, 1);
}

TEST_F(MainWindowHistoryTest, CacheOfSixMatchesByIdentity) {
  const Picture opened = Solid(4, 4, 0xFF102030);
  W().PushStep(opened, HistoryStep::ToImage(*opened), opened, HistoryStep::ToImage(*opened), nullptr);
  // The same object as result and source adds one pair, not two.
  EXPECT_EQ(HistoryStep::Cache().size(), 1u);
  EXPECT_EQ(HistoryStep::Cache().front().first, opened);

  // A picture of equal contents is another picture: it gets its own image.
  const Picture twin = Solid(4, 4, 0xFF102030);
  const int before = conversions_;
  EXPECT_NE(HistoryStep::ImageOf(twin), HistoryStep::ImageOf(opened));
  EXPECT_EQ(conversions_, before + 1);

}

TEST_F(MainWindowHistoryTest, OnlyTheSixMostRecentlyUsedImagesAreKept) {
  // Seven opened pictures, each its own source: one pair each.
  std::vector<Picture> opened;
  for (int i = 0; i < 7; ++i) opened.push_back(Push());
  ASSERT_EQ(HistoryStep::Cache().size(), 6u);
  EXPECT_EQ(HistoryStep::Cache().front().first, opened.back());
  const int count = conversions_;
  W().ShowStep(5);  // the step just left: still cached
  EXPECT_EQ(conversions_, count);
  W().ShowStep(0);  // the 7th-but-last dropped out: converted anew
  EXPECT_EQ(conversions_, count + 1);
  EXPECT_EQ(HistoryStep::Cache().front().first, opened.front());
  EXPECT_EQ(HistoryStep::Cache().size(), 6u);
  W().ShowStep(6);  // still among the six
  EXPECT_EQ(conversions_, count + 1);
}

TEST_F(MainWindowHistoryTest, ShowingAStepWithAnotherSourceRestartsThePreview) {
  const Picture a = Push();
  Push(a);
  const Picture other = Push();  // its own source
  W().PreviewTimer.stop();
  W().ShowStep(1);  // source changes from other to a
  EXPECT_TRUE(W().PreviewTimer.isActive());
  EXPECT_EQ(W().Source, a);
  W().PreviewTimer.stop();
  W().ShowStep(0);  // the same source a
  EXPECT_FALSE(W().PreviewTimer.isActive());
  EXPECT_EQ(W().View().Source, a);
  (void)other;
}

TEST_F(MainWindowHistoryTest, SplitViewStaysOnThroughUndo) {
  const Picture a = Push();
  const Picture b = Push(a);
  W().ToggleSplitView();
  EXPECT_TRUE(W().View().Split);
  EXPECT_TRUE(Ui().SplitRectangle->isVisible());
  EXPECT_EQ(Ui().SpeedButton24->property("toolTip").toString(), QStringLiteral("Split view off"));
  W().Undo();
  EXPECT_TRUE(W().View().Split);
  EXPECT_EQ(W().View().Pixels, a);
  EXPECT_EQ(W().View().Source, a);
  W().ToggleSplitView();
  EXPECT_FALSE(Ui().SplitRectangle->isVisible());
  EXPECT_EQ(Ui().SpeedButton24->property("toolTip").toString(), QStringLiteral("Split view on"));
  (void)b;
}

TEST_F(MainWindowHistoryTest, ASwappedStepIsPutBackBeforeAnotherStepShows) {
  const Picture a = Push();
  const Picture b = Push(a);
  // The swap of source and result on the shown step.
  HistoryStep before = W().Steps[1];
  HistoryStep swapped{a, b, nullptr};
  W().Steps[1] = swapped;
  W().SwapState = {true, 1, before, swapped};
  W().Undo();
  EXPECT_EQ(W().Steps[1], before);
  EXPECT_FALSE(W().SwapState.Swapped);

  // A step that no longer holds the swapped pictures is left alone.
  W().Redo();
  HistoryStep changed{b, a, nullptr};
  W().Steps[1] = changed;
  W().SwapState = {true, 1, before, swapped};
  W().RestoreSwappedStep();
  EXPECT_EQ(W().Steps[1], changed);
  EXPECT_FALSE(W().SwapState.Swapped);
}

TEST_F(MainWindowHistoryTest, MatchSizeKeepsThePictureAtTheReferenceSize) {
  const Picture picture = Solid(100, 80, 0xFF336699);
  EXPECT_EQ(MainWindow::MatchSize(picture, PixelBuffer(100, 80)), picture);
  const Picture wider = MainWindow::MatchSize(picture, PixelBuffer(101, 80));
  ASSERT_NE(wider, picture);
  EXPECT_EQ(wider->Width, 101);
  EXPECT_EQ(wider->Height, 80);
  EXPECT_EQ(wider->Pixels[50 * 101 + 50], 0xFF336699u);  // a flat picture stays flat
  EXPECT_EQ(MainWindow::MatchSize(nullptr, PixelBuffer(1, 1)), nullptr);
}

TEST_F(MainWindowHistoryTest, BusyWaitShowsTheWaitCursorAndRestoresItAfterAFailure) {
  W().Window()->show();
  std::atomic<bool> release = false;
  QFuture<int> ok = W().Waiting<int>([&] {
    while (!release) std::this_thread::yield();
    return 7;
  });
  EXPECT_TRUE(W().Busy);
  EXPECT_EQ(W().Window()->cursor().shape(), Qt::WaitCursor);
  release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return ok.isFinished(); }));
  EXPECT_EQ(ok.result(), 7);
  EXPECT_FALSE(W().Busy);
  ExpectTheWaitCursorGone();

  release = false;
  bool busyWhenFailed = true;
  std::string message;
  QFuture<int> failing = W().Waiting<int>([&]() -> int {
    while (!release) std::this_thread::yield();
    throw std::runtime_error("broken");
  });
  EXPECT_TRUE(W().Busy);
  failing.onFailed(window_.get(), [&](const std::runtime_error& error) {
    busyWhenFailed = W().Busy;
    message = error.what();
    return 0;
  });
  release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return !message.empty(); }));
  EXPECT_EQ(message, "broken");
  EXPECT_FALSE(busyWhenFailed);
  ExpectTheWaitCursorGone();
}

}  // namespace
}  // namespace gr
