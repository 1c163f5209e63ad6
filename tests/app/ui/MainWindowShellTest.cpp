// The window's chrome and shell: the maximised layout, closing with and
// without unsaved work, the full reset, the zoom buttons on a fake clock,
// the zoom label, the interface zoom and its window, swapping source and
// result, a language change, and a whole session driven by the keyboard.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <filesystem>
#include <memory>
#include <string>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

// Builds an opaque gradient in which green follows x and blue follows y, four levels a pixel,
// wrapping after 64 pixels. With no tint the pixel at x = 10, y = 5 is 0xFF002814: 40 in green, 20
// in blue. The tint is OR-ed in, so 0x00FF0000 sets red to full and gives a picture that differs
// from the untinted one in each pixel.
Picture Photo(int width, int height, uint32_t tint = 0) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture->Pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | tint | static_cast<uint32_t>(x * 4 % 256) << 8 | static_cast<uint32_t>(y * 4 % 256);
  return picture;
}

// Gives each test its own shown window. Settings and the loaded language belong to the process and
// outlive that window, so they are put back around each test.
class MainWindowShellTest : public ::testing::Test {
 protected:
  // The zoom setting is emptied before the window is built, so that nothing done from here on can
  // read a value left by an earlier test. The window must be exposed before a test body runs; a
  // failed assertion here skips the body, but TearDown still runs.
  void SetUp() override {
    Settings::Set("uizoom", "");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    // The window reads its time from now_, which moves only when a test adds to it. Hold durations
    // are therefore exact and do not depend on the speed of the machine.
    window_->TickCount = [this] { return now_; };
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }
  void TearDown() override {
    // A test may end with a question still open. It is answered with No while the window exists,
    // and the window goes before the settings and the language are reset.
    if (W().PendingQuestion) W().EndMessage(false);
    window_.reset();
    Settings::Set("uizoom", "");
    Settings::Set("language", "");
    Lang::Load("en");
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // Opens a generated picture as a step and stops the preview timer, so that its timeout cannot
  // start a preview while a test processes events. The returned pointer lets a test check that a
  // step still holds this very buffer and not an equal copy.
  Picture Load(int width = 40, int height = 30) {
    Picture picture = Photo(width, height);
    testing::OpenAsStep(W(), picture);
    W().PreviewTimer.stop();
    return picture;
  }
  // sendEvent delivers before it returns, so a test can check the effect on its next line. The
  // event stays owned by this function, and no matching key release is sent.
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(W().Window(), &press);
  }
  // A property that does not exist would read as 0 here, so a row that expects 0 could not tell
  // the two apart; the offsets in the rows below are all nonzero.
  double RightOffset(QQuickItem* item) const { return item->property("rightOffset").toDouble(); }

  int64_t now_ = 1000;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowShellTest, TitleBarFollowsTheWindowState) {
  struct Row {
    bool maximised;
    const char* icon;
    bool strips;
    double margin, close, max, min, sun;
  };
  // Going from normal to maximised adds 10 to each right offset, for example 35 to 45 for the
  // maximise button, while the dock's margin drops from 5 to 0. An offset of -5 puts the close
  // button's right edge 5 units beyond the end of its bar.
  const Row rows[] = {
      {true, "MaxButton", false, 0, 5, 45, 85, 133},
      {false, "MaximizeButton", true, 5, -5, 35, 75, 123},
  };
  for (const Row& row : rows) {
    W().Window()->setWindowStates(row.maximised ? Qt::WindowMaximized : Qt::WindowNoState);
    // The handler is called directly, so the checks below need not wait for the platform to report
    // the new state.
    W().OnWindowStateChanged();
    EXPECT_EQ(Ui().MaxButtonIcon->Icon(), QLatin1String(row.icon));
    EXPECT_EQ(Ui().ResizeStrips->isVisible(), row.strips);
    EXPECT_EQ(QQmlProperty(Ui().Dock, QStringLiteral("anchors.margins")).read().toDouble(), row.margin);
    EXPECT_EQ(RightOffset(Ui().CloseSpeedButton), row.close);
    EXPECT_EQ(RightOffset(Ui().MaxSpeedButton), row.max);
    EXPECT_EQ(RightOffset(Ui().MinSpeedButton), row.min);
    EXPECT_EQ(RightOffset(Ui().Sunsvg), row.sun);
    // The offset is measured from the bar's right edge.
    const QQuickItem* bar = Ui().CloseSpeedButton->parentItem();
    // Checks the real geometry and not just the property: with an offset of -5, x plus width must
    // come to the bar's width plus 5.
    EXPECT_DOUBLE_EQ(bar->width() - Ui().CloseSpeedButton->x() - Ui().CloseSpeedButton->width(), row.close);
  }
}

TEST_F(MainWindowShellTest, MaximisingKeepsNinetyPercentOfThePrimaryWorkAreaForTheRestore) {
  const QSize minimum(1080, 768);
  // Both sides clear the minimum here, so plain ninety percent stands. In the small case further
  // down, 1100 × 700 first gives 990 × 630; the minimum raises that to 1080 × 768, and the area
  // then cuts the height back to 700. The cap has to come after the minimum, or the window would
  // be taller than the screen.
  EXPECT_EQ(MainWindow::RestoredSize({1920, 1040}, minimum), QSize(1728, 936));
  // 0.9 × 1365 = 1228.5 goes to the even neighbour.
  EXPECT_EQ(MainWindow::RestoredSize({1365, 1000}, minimum), QSize(1228, 900));
  // A small screen: the minimum size wins, but never more than the area.
  EXPECT_EQ(MainWindow::RestoredSize({1100, 700}, minimum), QSize(1080, 700));
  // The screen lookup is replaced, so the result does not depend on the display the tests run on.
  // An empty optional, used further down, stands for having no screen.
  W().PrimaryScreenArea = [] { return std::optional<QSizeF>(QSizeF(1920, 1040)); };
  W().MaximizeToWorkArea();
  EXPECT_TRUE(W().Window()->windowStates() & Qt::WindowMaximized);
  EXPECT_FALSE(Ui().ResizeStrips->isVisible());
  // Without a screen nothing is sized; the window is still maximised.
  W().Window()->setWindowStates(Qt::WindowNoState);
  W().PrimaryScreenArea = [] { return std::optional<QSizeF>(); };
  W().MaximizeToWorkArea();
  EXPECT_TRUE(W().Window()->windowStates() & Qt::WindowMaximized);
}

TEST_F(MainWindowShellTest, ShownPanelsComeToTheFrontInTheOrderTheyWereShown) {
  // The zoom window stands in the middle of the window, on whole units.
  EXPECT_LE(std::abs(Ui().ZoomWindow->x() - (Ui().Root->width() - 320) / 2), 0.5);
  // Half a unit of tolerance covers the rounding to whole units: a root height of 1001 would
  // centre the panel at 434.5, which is no whole position.
  EXPECT_LE(std::abs(Ui().ZoomWindow->y() - (Ui().Root->height() - 132) / 2), 0.5);
  Ui().ZoomWindow->setVisible(true);
  Ui().PrintWindow->setVisible(true);
  QQuickItem* zoomTop = Ui().ZoomWindow;
  // The print window is raised through its parent, so the stacking number has to be read there,
  // while the zoom window carries its own.
  QQuickItem* printTop = Ui().PrintWindow->parentItem();
  EXPECT_EQ(zoomTop->z(), 1);
  EXPECT_EQ(printTop->z(), 2);
  // Showing a panel again brings it to the front and renumbers the others: the print panel falls
  // from 2 to 1 instead of the zoom window rising to 3. Numbers that stay this low cannot climb
  // past the fixed 60 and 100 checked below.
  Ui().ZoomWindow->setVisible(false);
  Ui().ZoomWindow->setVisible(true);
  EXPECT_EQ(printTop->z(), 1);
  EXPECT_EQ(zoomTop->z(), 2);
  // The ring and the message panel stay above every raised panel.
  EXPECT_EQ(Ui().FocusRing->parentItem()->z(), 60);
  EXPECT_EQ(Ui().MessageShade->z(), 100);
}

TEST_F(MainWindowShellTest, MovingMakesTheSurfaceSeeThrough) {
  W().SetMoving(true);
  EXPECT_TRUE(Ui().MainFormRect->property("moving").toBool());
  EXPECT_EQ(Ui().ProgramBarRect->cursor().shape(), Qt::SizeAllCursor);
  // The release goes to the window and not to the title bar, and it alone must end the move: the
  // flag, the surface and the cursor are all expected to return together.
  QMouseEvent release(QEvent::MouseButtonRelease, {5, 5}, {5, 5}, {5, 5}, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(W().Window(), &release);
  EXPECT_FALSE(W().Moving);
  EXPECT_FALSE(Ui().MainFormRect->property("moving").toBool());
  EXPECT_EQ(Ui().ProgramBarRect->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MainWindowShellTest, TheApplyButtonSinksWhileHeld) {
  QQuickItem* button = Ui().Button1;
  // Mouse events sent to a window carry scene coordinates, so the button's own centre has to be
  // mapped first.
  const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
  QMouseEvent press(QEvent::MouseButtonPress, centre, centre, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(W().Window(), &press);
  // The sunken look is an entry in the item's transform list. After the release the list must be
  // empty again, or repeated clicks would pile up transforms.
  EXPECT_EQ(QQmlListReference(button, "transform").count(), 1);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, centre, centre, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(W().Window(), &release);
  EXPECT_EQ(QQmlListReference(button, "transform").count(), 0);
}

TEST_F(MainWindowShellTest, ClosingWithNothingToSaveClosesAtOnce) {
  EXPECT_TRUE(W().Window()->close());
  EXPECT_FALSE(W().Window()->isVisible());
  EXPECT_FALSE(Ui().MessageShade->isVisible());
}

TEST_F(MainWindowShellTest, ClosingWithUnsavedChangesAsksAndCancelKeepsEverything) {
  const Picture picture = Load();
  ASSERT_TRUE(W().Modified);
  // close() returns false because the window refuses the close event and asks instead. The answer
  // arrives later through EndMessage, which is what the tests use in place of a click.
  EXPECT_FALSE(W().Window()->close());
  EXPECT_TRUE(W().Window()->isVisible());
  ASSERT_TRUE(Ui().MessageShade->isVisible());
  EXPECT_EQ(Ui().MessageText->Text(), QStringLiteral("There are unsaved changes.\nExit anyway?"));
  W().EndMessage(false);
  // Lets queued work run before the checks, so that a close posted by the answer would be noticed.
  QCoreApplication::processEvents();
  EXPECT_TRUE(W().Window()->isVisible());
  EXPECT_TRUE(W().Modified);
  EXPECT_EQ(W().Steps.size(), 1u);
  // Compares pointers: cancelling must leave the same buffer in the step.
  EXPECT_EQ(W().Steps[0].Buffer, picture);
}

TEST_F(MainWindowShellTest, ClosingWithUnsavedChangesAnsweredYesCloses) {
  Load();
  EXPECT_FALSE(W().Window()->close());
  W().EndMessage(true);
  // The window may close only once the event loop runs again, so the test waits for it instead of
  // checking straight away.
  ASSERT_TRUE(testing::WaitFor([&] { return !W().Window()->isVisible(); }));
  EXPECT_FALSE(W().Modified);
}

TEST_F(MainWindowShellTest, ClosingWaitsForRunningWorkThenClosesWithoutAsking) {
  // A raised counter stands in for a running save; no file is written.
  W().PendingSaves = 1;
  EXPECT_FALSE(W().Window()->close());
  EXPECT_TRUE(W().CloseTimer.isActive());
  EXPECT_FALSE(Ui().MessageShade->isVisible());
  QCoreApplication::processEvents();
  // The tick is called by hand so that the test need not wait for the timer. With a save still
  // counted it must leave the window open; once the count is 0 the same call stops the timer and
  // closes.
  W().CloseTick();
  EXPECT_TRUE(W().Window()->isVisible());
  W().PendingSaves = 0;
  W().CloseTick();
  EXPECT_FALSE(W().CloseTimer.isActive());
  EXPECT_FALSE(W().Window()->isVisible());
}

TEST_F(MainWindowShellTest, AnEndingSessionClosesWithoutAQuestion) {
  // The loaded picture leaves unsaved changes, which in the tests above makes closing ask.
  // SessionEnding has to override that.
  Load();
  W().SessionEnding = true;
  EXPECT_TRUE(W().Window()->close());
  EXPECT_FALSE(Ui().MessageShade->isVisible());
}

TEST_F(MainWindowShellTest, QuittingWaitsForPendingSavesWithinItsBound) {
  W().PendingSaves = 1;
  // This timer can fire only if WaitForSaves keeps processing events on this thread. A wait that
  // simply blocked would never see the counter drop and would run into its bound of ten seconds.
  QTimer::singleShot(100, W().Window(), [this] { W().PendingSaves = 0; });
  EXPECT_TRUE(W().WaitForSaves(10000));
  // A save that never ends does not keep the program for ever.
  W().PendingSaves = 1;
  EXPECT_FALSE(W().WaitForSaves(150));
  W().PendingSaves = 0;
}

TEST_F(MainWindowShellTest, FullResetGivesTheStartState) {
  // A second window that is left alone supplies most of the expected values, so the test keeps
  // working when a default changes.
  MainWindow fresh(App::Instance()->Engine());
  Load(60, 40);
  Load(60, 40);
  W().SelectEffect(200);
  W().ParametersOf(200)[0] = 77;
  W().Angular[200] = {30, true};
  W().Options[401] = true;
  // The values set here differ from the defaults, otherwise a reset that skipped them would go
  // unnoticed: EraseBackground starts as true, BlendAmount as 0.5 and BlendMode as 0.
  W().EraseBackground = false;
  W().SvgFormat = true;
  W().BlendAmount = 0.9f;
  W().BlendMode = 3;
  W().ToggleSplitView();
  W().View().ZoomAt(3, QPointF(10, 10));
  // Asked first; "No" changes nothing.
  W().AskFullReset();
  ASSERT_TRUE(Ui().MessageShade->isVisible());
  EXPECT_EQ(Ui().MessageText->Text(), QStringLiteral("Do you wish to do a full reset?"));
  W().EndMessage(false);
  EXPECT_EQ(W().Steps.size(), 2u);
  W().AskFullReset();
  W().EndMessage(true);

  EXPECT_EQ(W().Steps.size(), fresh.Steps.size());
  EXPECT_EQ(W().StepIndex, fresh.StepIndex);
  EXPECT_EQ(W().Source, nullptr);
  EXPECT_FALSE(W().SourcePath.has_value());
  EXPECT_EQ(W().Modified, fresh.Modified);
  EXPECT_EQ(W().EffectId, 300);
  EXPECT_EQ(W().CurrentParameters(), fresh.CurrentParameters());
  EXPECT_EQ(W().ParametersOf(200), fresh.ParametersOf(200));
  EXPECT_EQ(W().Options, fresh.Options);
  // The entry for effect 200 must be gone from the map, not merely set back to some default angle.
  EXPECT_EQ(W().Angular.count(200), 0u);
  EXPECT_EQ(W().EraseBackground, fresh.EraseBackground);
  EXPECT_EQ(W().SvgFormat, fresh.SvgFormat);
  EXPECT_EQ(W().BlendAmount, fresh.BlendAmount);
  EXPECT_EQ(W().BlendMode, fresh.BlendMode);
  EXPECT_EQ(W().View().Image, nullptr);
  EXPECT_FALSE(W().View().Split);
  EXPECT_FALSE(Ui().SplitRectangle->isVisible());
  EXPECT_EQ(W().View().Zoom, 1);
  EXPECT_TRUE(Ui().DropZoneRect->isVisible());
  EXPECT_EQ(Ui().SpeedButton5->isEnabled(), fresh.Named().SpeedButton5->isEnabled());
  // Compared with false and not with the other window, because a newly built window comes out of
  // its constructor with this timer running.
  EXPECT_FALSE(W().PreviewTimer.isActive());
}

TEST_F(MainWindowShellTest, AResetIsNotOfferedWhileAnEffectRuns) {
  // A RunningId other than -1 marks an effect as running. It is set back at the end so that the
  // window is not torn down in that state.
  W().RunningId = 200;
  W().AskFullReset();
  EXPECT_FALSE(Ui().MessageShade->isVisible());
  W().RunningId = -1;
}

TEST_F(MainWindowShellTest, ZoomButtonsStepOnAClickAndZoomSmoothlyWhenHeld) {
  Load(400, 300);
  ImageView& view = W().View();
  // Puts the zoom at a known value, away from whatever fit the loaded picture was given.
  view.ZoomAt(1, QPointF(0, 0));
  // A quick click: one wheel step.
  const double start = view.Zoom;
  W().ZoomButtonPressed(W().ZoomInButton);
  // The first interval decides between a click and a hold: a click that arrives before the timer's
  // first tick counts as one step.
  EXPECT_EQ(W().ZoomInButton.Timer.interval(), 250);
  EXPECT_TRUE(W().ZoomInButton.Timer.isActive());
  W().ZoomButtonClicked(W().ZoomInButton);
  const double stepped = view.Zoom;
  EXPECT_GT(stepped, start);
  // Held: after 250 ms the timer repeats every 24 ms and the zoom follows
  // the time that passed (exp(0.9 × seconds)); the final click adds nothing.
  W().ZoomButtonPressed(W().ZoomInButton);
  now_ += 250;
  W().ZoomButtonTick(W().ZoomInButton);
  EXPECT_TRUE(W().ZoomInButton.Held);
  EXPECT_EQ(W().ZoomInButton.Timer.interval(), 24);
  // The first tick covers the whole time since the press: 0.9 × 0.25 = 0.225, a factor of about
  // 1.252.
  EXPECT_NEAR(view.Zoom, stepped * std::exp(0.9 * 0.25), 1e-9);
  now_ += 24;
  const double before = view.Zoom;
  W().ZoomButtonTick(W().ZoomInButton);
  // Later ticks count from the tick before, not from the press: 24 ms give a factor of about
  // 1.022. Measuring 274 ms again would make the zoom race ahead.
  EXPECT_NEAR(view.Zoom, before * std::exp(0.9 * 0.024), 1e-9);
  const double held = view.Zoom;
  // Letting go of the button still delivers a click. As Held is set, that click only ends the hold
  // and adds no wheel step.
  W().ZoomButtonClicked(W().ZoomInButton);
  EXPECT_EQ(view.Zoom, held);
  EXPECT_FALSE(W().ZoomInButton.Held);
  EXPECT_FALSE(W().ZoomInButton.Timer.isActive());
  // Zooming out goes the other way.
  W().ZoomButtonPressed(W().ZoomOutButton);
  W().ZoomButtonClicked(W().ZoomOutButton);
  EXPECT_LT(view.Zoom, held);
}

TEST_F(MainWindowShellTest, ZoomLabelRoundsHalvesToEven) {
  // 0.125 gives 12.5 and goes down to the even 12, where rounding halves up would give 13; 2.675
  // gives 267.5 and goes up to the even 268.
  EXPECT_EQ(MainWindow::ZoomLabelText(1.005), "100%");
  EXPECT_EQ(MainWindow::ZoomLabelText(0.125), "12%");
  EXPECT_EQ(MainWindow::ZoomLabelText(2.675), "268%");
  Load(400, 300);
  W().View().ZoomAt(0.5, QPointF(0, 0));
  EXPECT_EQ(Ui().ZoomLabel->Text(), QStringLiteral("50%"));
}

TEST_F(MainWindowShellTest, StartZoomFitsTheDesignSizeIntoTheWorkArea) {
  W().WindowScreenArea = [] { return std::optional<QSizeF>(QSizeF(1920, 1040)); };
  // An empty setting asks for the default, computed from the screen area. Here 1024 / 1150 gives
  // about 0.89, and the minimum window size shrinks by the same factor.
  W().StartZoom("");
  EXPECT_NEAR(W().UiZoom, 1024.0 / 1150, 1e-12);
  EXPECT_NEAR(W().UiZoom, 0.8904, 1e-4);
  EXPECT_NEAR(W().UiMinimumSize.width(), 1080 * 1024.0 / 1150, 1e-9);  // 961.67…
  EXPECT_NEAR(W().UiMinimumSize.height(), 768 * 1024.0 / 1150, 1e-9);  // 683.85…
  EXPECT_EQ(Ui().Zoomer->scale(), W().UiZoom);
  // The default is not stored.
  EXPECT_EQ(Settings::Get("uizoom", "x"), "");
  W().OpenZoomWindow();
  EXPECT_TRUE(Ui().ZoomWindow->isVisible());
  // The zoom of 0.8904 is shown as 89, although that is no multiple of the track's step of 5.
  // Opening the window must not move the zoom to 90.
  EXPECT_EQ(Ui().ZoomTrack->property("value").toDouble(), 89);
  EXPECT_EQ(Ui().ZoomValue->Text(), QStringLiteral("Interface size: 89%"));
  EXPECT_TRUE(Ui().ZoomTrack->hasActiveFocus());
  EXPECT_EQ(W().MenuZoomLabel->property("text").toString(), QStringLiteral("Interface size: 89%"));

  // A stored whole number wins; one outside the range is clamped.
  for (auto [setting, zoom] : {std::pair{" 120 ", 1.2}, {"+75", 0.75}, {"400", 1.5}, {"-3", 0.5}}) {
    // Surrounding spaces and a plus sign are accepted. Out of range values land on the limits: 400
    // becomes 150 percent and -3 becomes 50.
    W().StartZoom(setting);
    EXPECT_DOUBLE_EQ(W().UiZoom, zoom) << setting;
  }
  // Without a screen the zoom stays.
  W().SetUiZoom(1);
  W().WindowScreenArea = [] { return std::optional<QSizeF>(); };
  // Text that is no number falls back to the default from the screen area; as there is none, the
  // zoom of 1 set just before must survive.
  W().StartZoom("big");
  EXPECT_EQ(W().UiZoom, 1);
  EXPECT_EQ(W().UiMinimumSize, QSizeF(1080, 768));
}

TEST_F(MainWindowShellTest, ZoomWindowAppliesLiveAndCancelRestoresTheRawSetting) {
  W().WindowScreenArea = [] { return std::optional<QSizeF>(); };
  // The second value has spaces around it on purpose: cancelling must put back the stored text as
  // it was, not a tidied "95".
  for (const char* raw : {"", " 95 "}) {
    Settings::Set("uizoom", raw);
    // With an empty setting and no screen, 0.95 cannot be worked out again from anything stored,
    // so the window has to remember the zoom it was opened with.
    W().SetUiZoom(0.95);
    W().OpenZoomWindow();
    QQuickItem& track = *Ui().ZoomTrack;
    // Setting the value outside a drag takes effect at once, both in the zoom and in the stored
    // setting, which is why Escape has two things to undo.
    track.setProperty("value", 120);
    EXPECT_DOUBLE_EQ(W().UiZoom, 1.2);
    EXPECT_EQ(Settings::Get("uizoom", ""), "120");
    track.setProperty("value", 60);
    EXPECT_DOUBLE_EQ(W().UiZoom, 0.6);
    EXPECT_EQ(Settings::Get("uizoom", ""), "60");
    Press(Qt::Key_Escape);
    EXPECT_FALSE(Ui().ZoomWindow->isVisible());
    EXPECT_DOUBLE_EQ(W().UiZoom, 0.95);
    EXPECT_EQ(Settings::Get("uizoom", "missing"), raw);
  }
  // While the track is dragged nothing applies until the release.
  W().OpenZoomWindow();
  // The flag is set by hand in place of a real drag. Meanwhile the caption already shows 130 while
  // the interface keeps its size; ZoomOk then applies the waiting value as 1.3.
  W().ZoomDragging = true;
  Ui().ZoomTrack->setProperty("value", 130);
  EXPECT_DOUBLE_EQ(W().UiZoom, 0.95);
  EXPECT_EQ(Ui().ZoomValue->Text(), QStringLiteral("Interface size: 130%"));
  W().ZoomDragging = false;
  W().ZoomOk();
  EXPECT_DOUBLE_EQ(W().UiZoom, 1.3);
  EXPECT_FALSE(Ui().ZoomWindow->isVisible());
  // The track snaps to steps of 5.
  EXPECT_EQ(Ui().ZoomTrack->property("stepSize").toDouble(), 5);
  EXPECT_EQ(Ui().ZoomTrack->property("from").toDouble(), 50);
  EXPECT_EQ(Ui().ZoomTrack->property("to").toDouble(), 150);
}

TEST_F(MainWindowShellTest, F12TwiceRestoresTheStepAndASwapOfAnotherStepIsUndoneFirst) {
  const Picture source = Load();
  const Picture result = Photo(40, 30, 0x00FF0000u);
  W().PushStep(result, HistoryStep::ToImage(*result), source, HistoryStep::ToImage(*source), nullptr);
  // A copy of the step taken before the swaps, so the expected pointers stay fixed while Steps[1]
  // changes.
  const HistoryStep before = W().Steps[1];
  Press(Qt::Key_F12);
  EXPECT_EQ(W().Steps[1].Buffer, source);
  EXPECT_EQ(W().Steps[1].Source, result);
  EXPECT_TRUE(W().SwapState.Swapped);
  Press(Qt::Key_F12);
  EXPECT_EQ(W().Steps[1].Buffer, before.Buffer);
  EXPECT_EQ(W().Steps[1].Source, before.Source);
  EXPECT_FALSE(W().SwapState.Swapped);
  // Swap, undo to the first step and swap there: the second step is put back.
  Press(Qt::Key_F12);
  // Leaves step 1 while it is still swapped. The next F12 acts on step 0, and it must first put
  // step 1 back, since SwapState records a single index.
  W().Undo();
  Press(Qt::Key_F12);
  EXPECT_EQ(W().Steps[1].Buffer, before.Buffer);
  EXPECT_EQ(W().SwapState.Index, 0);
}

TEST_F(MainWindowShellTest, ALanguageChangeRetranslatesTheVisibleTextsAndReplacesTheIcons) {
  W().ToggleMenu();
  // Taken while the English text is showing, to compare with the position after the change.
  const double englishIcon = Ui().SkSvgParamUndo->x();
  W().ToggleLanguagePopup();
  ASSERT_TRUE(Ui().LanguagePopup->isVisible());
  // The row of "Deutsch".
  W().SelectLanguage(1);
  EXPECT_EQ(Lang::Code(), "de");
  EXPECT_EQ(Settings::Get("language", ""), "de");
  EXPECT_FALSE(Ui().MenuContainer->isVisible());
  EXPECT_FALSE(Ui().LanguagePopup->isVisible());
  // Every visible text with a translation shows it.
  int checked = 0;
  for (FmxText* text : W().Window()->findChildren<FmxText*>()) {
    // Hidden texts and texts without a source string are passed over, as there is nothing to look
    // up for the latter.
    if (!text->isVisible() || !text->SourceText()) continue;
    const QString wanted = QString::fromStdString(Lang::T(text->SourceText()->toStdString()));
    EXPECT_EQ(text->Text(), wanted) << text->SourceText()->toStdString();
    // Counts the texts whose translation differs from the source. Without this count the loop
    // would also pass if the lookup handed each text back unchanged.
    checked += wanted != *text->SourceText();
  }
  EXPECT_GT(checked, 5);
  EXPECT_EQ(Ui().HistoryToggleLabel->property("text").toString(), QStringLiteral("Galerie anzeigen  \u25B2"));
  EXPECT_EQ(Ui().SpeedButton1->property("toolTip").toString(), QString::fromStdString(Lang::T("Open image")));
  EXPECT_EQ(W().MenuZoomLabel->property("text").toString(), QStringLiteral("Oberflächengröße: 100%"));
  // "PARAMETER" is shorter than "PARAMETERS": the icons move left.
  EXPECT_LT(Ui().SkSvgParamUndo->x(), englishIcon);
  EXPECT_GT(Ui().HistoryToggle->width(), 110);
}

// A whole session under the offscreen platform: a photo opened with Ctrl+O,
// Black & White applied with the keyboard, undone, redone, and saved as PNG
// with Ctrl+S.
TEST_F(MainWindowShellTest, KeyboardSessionOpensAppliesUndoesRedoesAndSaves) {
  testing::TempFolder folder;
  const std::string photo = (folder.Path() / "photo.png").string();
  // The channels stay within 0 to 255 over the whole picture, red reaching 47 × 5 = 235 and green
  // falling to 200 - 93 = 107. The picture is coloured, so the grey result later on must come from
  // the effect.
  QImage image(48, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) image.setPixel(x, y, qRgb(x * 5, 200 - y * 3, 60 + x + y));
  ASSERT_TRUE(image.save(QString::fromStdString(photo)));
  const std::string saved = (folder.Path() / "result.png").string();
  // The pickers answer at once with fixed paths, so no file dialog opens. Each lambda holds its
  // own copy of the path.
  W().PickOpenFile = [photo](const std::string&, const std::vector<MainWindow::FileType>&) {
    return MainWindow::Ready<std::optional<std::string>>(photo);
  };
  W().PickSaveFile = [saved](const MainWindow::SaveRequest&) {
    return MainWindow::Ready<std::optional<std::string>>(saved);
  };

  Press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(testing::WaitFor([&] { return W().StepIndex == 0; }));
  W().SelectEffect(200);
  // Keeps the debounced preview from starting, so the run waited for below is the one started by
  // the keyboard.
  W().PreviewTimer.stop();
  // The apply button through the focus ring: Tab until it is under the ring, then Enter.
  W().FocusRingElement(Ui().Button1);
  Press(Qt::Key_Return);
  // Waits for the new step and for the run to be over; the steps that follow need an idle window.
  ASSERT_TRUE(testing::WaitFor([&] { return W().StepIndex == 1 && W().RunningId == -1; }, 20000));
  const Picture result = W().Steps[1].Buffer;
  // Black & White: every pixel grey.
  for (uint32_t p : result->Pixels) {
    EXPECT_EQ(p >> 16 & 0xFF, p >> 8 & 0xFF);
    EXPECT_EQ(p & 0xFF, p >> 8 & 0xFF);
  }
  Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(W().StepIndex, 0);
  Press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(W().StepIndex, 1);
  Press(Qt::Key_S, Qt::ControlModifier);
  // Neither condition is enough alone: the counter is also 0 before a save begins, and a file can
  // exist while it is still being written.
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0 && std::filesystem::exists(saved); }, 20000));
  ASSERT_TRUE(testing::WaitFor([&] { return !W().Modified; }));
  QImage written(QString::fromStdString(saved));
  ASSERT_EQ(written.size(), QSize(48, 32));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const QRgb p = written.pixel(x, y);
      // PNG is lossless, so the channels must match exactly. Red sits in bits 16 to 23 and green
      // in bits 8 to 15 of the buffer's pixels.
      const uint32_t q = result->Pixels[static_cast<size_t>(y) * 48 + x];
      EXPECT_EQ(qRed(p), static_cast<int>(q >> 16 & 0xFF));
      EXPECT_EQ(qGreen(p), static_cast<int>(q >> 8 & 0xFF));
    }
}

}  // namespace
}  // namespace gr
