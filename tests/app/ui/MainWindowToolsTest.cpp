// What the tools share: the colour text form, stacking of the overlays,
// refusals while a job runs, closing the tools that own the workspace, the
// keys of the modal panels, picked paths, and jobs with progress.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using namespace std::chrono_literals;

// Exercises the main window's tools and jobs on a real MainWindow, built afresh for each fixture
// test on the application's engine. Tests call the window's methods directly and read the outcome
// from its controls and public state; the colour, path and pool tests use static functions and
// need no window. The fixture's job work counts itself in inside_, reports progress once and then
// spins until release_ is set or its token is cancelled, so a test can inspect the window in the
// middle of a job. The last tests send progress reports from a run that is already over.
class MainWindowToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { window_ = std::make_unique<MainWindow>(App::Instance()->Engine()); }
  // The work reads the fixture's atomics from another thread, so it has to be gone before they
  // are. Setting release_ ends a waiting loop, the cancel ends a job through its token, and the
  // wait covers both the window's view of the job (RunningId) and the work itself (inside_).
  void TearDown() override {
    release_ = true;
    if (W().RunCts) W().RunCts->Cancel();
    testing::WaitFor([&] { return W().RunningId == -1 && inside_ == 0; });
    while (AdvWindow::Top() != nullptr) AdvWindow::Top()->Close(false);
    window_.reset();
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  std::string Message() const { return Ui().MessageText->Text().toStdString(); }
  std::string ProgressText() const { return Ui().ProgressLabel->Text().toStdString(); }
  void Load() {
    testing::OpenAsStep(W(), testing::Solid(40, 30, 0xFF336699u));
    // With the timer stopped here, finding it active later shows that the job's end started it
    // again.
    W().PreviewTimer.stop();
  }
  // A job's work that reports 30 % and waits to be released or cancelled.
  std::function<int(const CancelToken&, const std::function<void(int)>&)> Work(int result) {
    // The returned function holds the fixture by pointer and runs after this call has returned;
    // the result is copied.
    return [this, result](const CancelToken& token, const std::function<void(int)>& progress) {
      ++inside_;
      // The destructor takes the count back on each way out: the normal return, the cancellation
      // thrown in the loop and the IoError. Without it a throwing job would leave inside_ above 0
      // and TearDown would wait in vain.
      struct Leave {
        std::atomic<int>& Count;
        ~Leave() { --Count; }
      } leave{inside_};
      // Reported before the loop, so a test that sees "30%" knows the job has begun and is still
      // held.
      progress(30);
      while (!release_) {
        token.ThrowIfCancellationRequested();
        std::this_thread::sleep_for(1ms);
      }
      // Reached only once release_ is set, so a test that wants the failure sets both flags.
      if (fail_) throw IoError("the disk is gone");
      return result;
    };
  }

  // Stays set once it is true: work started afterwards passes the loop without waiting.
  std::atomic<bool> release_{false};
  std::atomic<bool> fail_{false};
  std::atomic<int> inside_{0};
  std::unique_ptr<MainWindow> window_;
};

TEST(MainWindowColours, HexTextAndParsing) {
  EXPECT_EQ(MainWindow::ColourToHex(0x80123456u), "#123456");  // half transparent: the alpha is dropped
  // Leading zeros are kept, so the text has six digits even for a small value.
  EXPECT_EQ(MainWindow::ColourToHex(0xFF00000Au), "#00000A");
  // Blanks around the text and repeated # signs are ignored, and the result is opaque: "  ##a0b0c0
  // " becomes 0xFFA0B0C0. What remains must be exactly six hex digits, so five, seven, a "g", a
  // colour name, an empty text and no text at all give no colour.
  const std::pair<std::optional<std::string>, std::optional<uint32_t>> cases[] = {
      {"  ##a0b0c0 ", 0xFFA0B0C0u}, {"#00ff00", 0xFF00FF00u}, {"A0B0C0", 0xFFA0B0C0u},
      {"#a0b0c", std::nullopt},     {"#a0b0c0d", std::nullopt}, {"#a0b0cg", std::nullopt},
      {"", std::nullopt},           {"green", std::nullopt},    {std::nullopt, std::nullopt},
  };
  for (const auto& [text, colour] : cases) EXPECT_EQ(MainWindow::ParseColour(text), colour) << text.value_or("(none)");
}

TEST(MainWindowPaths, OnlyLocalFilesAreKeptInOrder) {
  // b comes before a, so a sorted result would fail; the web address and the empty URL must drop
  // out.
  const QList<QUrl> picked = {QUrl::fromLocalFile("/photos/b.jpg"), QUrl("https://example.org/a.jpg"),
                              QUrl::fromLocalFile("/photos/a.png"), QUrl()};
  EXPECT_EQ(MainWindow::LocalPaths(picked), (std::vector<std::string>{"/photos/b.jpg", "/photos/a.png"}));
  EXPECT_TRUE(MainWindow::LocalPaths({}).empty());
}

TEST_F(MainWindowToolsTest, BringingToTheFrontTwiceKeepsOneEntryAndZWithoutGaps) {
  // A control inside a panel raises the panel that lies on Root.
  QQuickItem* print = Ui().PrintWindow->parentItem();
  W().BringToFront(Ui().PrintClose);
  W().BringToFront(Ui().ZoomWindow);
  W().BringToFront(Ui().CombineShade);
  W().BringToFront(Ui().PrintClose);
  W().BringToFront(Ui().PrintClose);
  // The order runs from back to front. After the first three calls it is print, zoom, combine; the
  // fourth moves print to the end and the fifth changes nothing. z is the position plus one, hence
  // 1, 2, 3 below.
  ASSERT_EQ(W().OverlayOrder, (std::vector<QQuickItem*>{Ui().ZoomWindow, Ui().CombineShade, print}));
  EXPECT_EQ(Ui().ZoomWindow->z(), 1);
  EXPECT_EQ(Ui().CombineShade->z(), 2);
  EXPECT_EQ(print->z(), 3);
  // An element outside the layout is its own overlay.
  QQuickItem loose;
  W().BringToFront(&loose);
  EXPECT_EQ(W().OverlayOrder.back(), &loose);
  EXPECT_EQ(loose.z(), 4);
  // The item lives on this function's stack while the window lives until TearDown, so its pointer
  // must leave the list first.
  W().OverlayOrder.pop_back();
}

TEST_F(MainWindowToolsTest, AToolButtonDuringAnApplyOrAWaitDoesNothing) {
  Load();
  int picked = 0;
  // Stands in for the file dialog and counts its calls; a count of 0 at the end shows that the
  // refusal comes before a file is asked for.
  W().PickOpenFile = [&](const std::string&, const std::vector<MainWindow::FileType>&) {
    ++picked;
    return MainWindow::Ready<std::optional<std::string>>(std::nullopt);
  };
  const std::pair<const char*, std::function<void(MainWindow&)>> tools[] = {
      {"resize", [](MainWindow& w) { w.OpenResize(); }},
      {"rotation", [](MainWindow& w) { w.OpenRotation(); }},
      {"text", [](MainWindow& w) { w.OpenTextWindow(); }},
      {"texture", [](MainWindow& w) { w.OpenTexturePanel(); }},
      {"frame", [](MainWindow& w) { w.OpenFramePanel(); }},
      {"lut", [](MainWindow& w) { w.OpenLutPanel(); }},
      {"tiles", [](MainWindow& w) { w.OpenTilePanel(); }},
      {"brush", [](MainWindow& w) { w.OpenBrushPanel(); }},
      {"combine", [](MainWindow& w) { w.CombineWithSource(); }},
      {"canvas", [](MainWindow& w) { w.AskCanvasColour(); }},
      {"reference", [](MainWindow& w) {
         w.SelectEffect(406);
         w.Report(w.ChoiceAction());
       }},
  };
  const std::vector<QQuickItem*> panels = {Ui().ResizeShade,   Ui().RotationWindow, Ui().TextWindow,
                                           Ui().TextureShade,  Ui().FrameShade,     Ui().LutShade,
                                           Ui().TileShade,     Ui().BrushPanel,     Ui().CombineShade};
  for (const char* state : {"applying", "busy"}) {
    // The states are set by hand, without a job, and one at a time: "applying" has RunningId 200
    // with Busy false, "busy" has RunningId -1 with Busy true. Each must be enough to refuse a
    // tool.
    W().RunningId = std::string(state) == "applying" ? 200 : -1;
    W().Busy = std::string(state) == "busy";
    for (const auto& [name, open] : tools) {
      open(W());
      for (QQuickItem* panel : panels) EXPECT_FALSE(panel->isVisible()) << state << " " << name;
      // Catches a tool that opens as a window of its own and so is not among the panels.
      EXPECT_EQ(AdvWindow::Top(), nullptr) << state << " " << name;
      EXPECT_FALSE(Ui().MessageShade->isVisible()) << state << " " << name;
    }
  }
  EXPECT_EQ(picked, 0);
  EXPECT_EQ(W().Steps.size(), 1u);
  // No job is there to reset this, and TearDown waits for RunningId to be -1.
  W().RunningId = -1;
  W().Busy = false;
}

TEST_F(MainWindowToolsTest, LeavingTheToolsClosesThoseThatOwnTheWorkspace) {
  Load();
  // Each of the two closes the other when it opens, so the brush panel is
  // shown as it stands beside a tool that leaves the canvas pointer alone.
  W().OpenRotation();
  Ui().BrushPanel->setVisible(true);
  ASSERT_TRUE(Ui().RotationWindow->isVisible());
  ASSERT_TRUE(Ui().BrushPanel->isVisible());
  W().LeaveTools();
  EXPECT_FALSE(Ui().RotationWindow->isVisible());
  EXPECT_TRUE(Ui().BrushPanel->isVisible());  // kept for the tools that leave the canvas pointer alone
  W().OpenResize();
  ASSERT_TRUE(Ui().ResizeShade->isVisible());
  // With true the brush panel, which the call above left open, has to close as well.
  W().LeaveTools(true);
  EXPECT_FALSE(Ui().ResizeShade->isVisible());
  EXPECT_FALSE(Ui().BrushPanel->isVisible());
  W().OpenTextWindow();
  ASSERT_TRUE(Ui().TextWindow->isVisible());
  W().LeaveTools();
  EXPECT_FALSE(Ui().TextWindow->isVisible());
  W().LeaveTools();  // with nothing open, nothing happens
}

TEST_F(MainWindowToolsTest, EnterOnAButtonIsTheButtonsAndEscapeAlwaysCloses) {
  auto panel = testing::MakeQml(
      "import QtQuick\nimport QtQuick.Controls\nItem {\n"
      "  Button { objectName: \"ok\" }\n  CheckBox { objectName: \"lock\" }\n"
      "  TextField { objectName: \"box\" }\n}\n");
  ASSERT_NE(panel, nullptr);
  auto* button = panel->findChild<QQuickItem*>("ok");
  auto* check = panel->findChild<QQuickItem*>("lock");
  auto* box = panel->findChild<QQuickItem*>("box");
  struct Case {
    const char* Name;
    Qt::Key Key;
    // Null stands for a key that reached the panel itself and not one of its controls.
    QQuickItem* Receiver;
    // The expected return value, and also whether the event ends up accepted.
    bool Taken;
    int Entered, Escaped;
  } cases[] = {
      {"Enter on a button", Qt::Key_Return, button, false, 0, 0},
      {"Enter on a check box", Qt::Key_Return, check, true, 1, 0},
      {"keypad Enter in a text box", Qt::Key_Enter, box, true, 1, 0},
      {"Enter on the panel", Qt::Key_Return, nullptr, true, 1, 0},
      {"Escape on a button", Qt::Key_Escape, button, true, 0, 1},
      {"another key", Qt::Key_A, check, false, 0, 0},
  };
  for (const Case& c : cases) {
    int entered = 0, escaped = 0;
    QKeyEvent key(QEvent::KeyPress, c.Key, Qt::NoModifier);
    // A new QKeyEvent starts out accepted, so it is cleared first; otherwise isAccepted() would be
    // true even for keys that DialogKeys leaves alone.
    key.ignore();
    const bool taken = MainWindow::DialogKeys(
        key, c.Receiver, [&] { ++entered; }, [&] { ++escaped; });
    EXPECT_EQ(taken, c.Taken) << c.Name;
    EXPECT_EQ(key.isAccepted(), c.Taken) << c.Name;
    EXPECT_EQ(entered, c.Entered) << c.Name;
    EXPECT_EQ(escaped, c.Escaped) << c.Name;
  }
}

TEST_F(MainWindowToolsTest, AJobShowsItsProgressAndHandsBackItsResult) {
  Load();
  std::optional<int> result;
  W().RunJob<int>(902, Work(7), [&](int value) { result = value; });
  // This and the next two checks run straight after the call, with no waiting: the running id, the
  // pause control and the cancelled preview must be in place when RunJob returns.
  EXPECT_EQ(W().RunningId, 902);
  EXPECT_TRUE(Ui().PauseRect->isVisible());
  EXPECT_TRUE(W().PreviewCts->IsCancellationRequested());
  ASSERT_TRUE(testing::WaitFor([&] { return ProgressText() == "30%"; }));
  release_ = true;
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == -1; }));
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(Ui().ProgressBarRect->isVisible());
  EXPECT_TRUE(W().PreviewTimer.isActive());
  EXPECT_FALSE(Ui().MessageShade->isVisible());
}

TEST_F(MainWindowToolsTest, ACancelledJobEndsSilentlyAndAFailedOneSaysWhy) {
  Load();
  bool handedBack = false;
  W().RunJob<int>(902, Work(1), [&](int) { handedBack = true; });
  // release_ is still false, so the token alone can end this work.
  W().RunCts->Cancel();
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == -1; }));
  EXPECT_FALSE(handedBack);
  EXPECT_FALSE(Ui().MessageShade->isVisible());
  EXPECT_FALSE(Ui().ProgressBarRect->isVisible());

  // Both flags are set before the start, so the work goes straight through its loop to the throw.
  fail_ = true;
  release_ = true;
  W().RunJob<int>(900, Work(1), [&](int) { handedBack = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == -1; }));
  EXPECT_FALSE(handedBack);
  EXPECT_EQ(Message(), "The effect could not be completed.\n\nIoError: the disk is gone");
}

TEST_F(MainWindowToolsTest, AReportOfAJobThatEndedOrWasReplacedIsDropped) {
  Load();
  std::function<void(int)> first;
  W().RunJob<int>(
      902,
      [&](const CancelToken&, const std::function<void(int)>& progress) {
        // Keeps the job's progress function beyond the job's life, to be called when the run is
        // over.
        first = progress;
        return 0;
      },
      nullptr);
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == -1; }));
  ASSERT_TRUE(first);
  // After its end.
  std::thread([&] { first(60); }).join();
  // A report from another thread may reach the window through the event queue; these rounds give
  // it the chance to show up before its absence is checked.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(Ui().ProgressBarRect->isVisible());
  EXPECT_NE(ProgressText(), "60%");
  // While another job of the same kind runs.
  W().RunJob<int>(902, Work(2), nullptr);
  ASSERT_TRUE(testing::WaitFor([&] { return ProgressText() == "30%"; }));
  std::thread([&] { first(80); }).join();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(ProgressText(), "30%");
}

// Work that is over before its continuation is attached still hands back
// later, on the UI thread, never inside the call that attached it.
TEST(MainWindowPool, AContinuationNeverRunsInsideTheCallThatAttachesIt) {
  std::atomic<bool> worked{false};
  QFuture<int> running = MainWindow::OnPool<int>([&] {
    worked = true;
    return 5;
  });
  // Waiting without handling events, as a caller that attaches at once.
  while (!worked) std::this_thread::sleep_for(1ms);
  // The flag is set just before the work returns; the pause gives the future time to finish, so
  // the continuation meets a result that is already there.
  std::this_thread::sleep_for(20ms);
  QObject context;
  std::optional<int> handed;
  running.then(&context, [&](int value) { handed = value; });
  // The result is ready, yet nothing may be handed over until events are handled in the wait
  // below.
  EXPECT_FALSE(handed.has_value());
  ASSERT_TRUE(testing::WaitFor([&] { return handed.has_value(); }));
  EXPECT_EQ(handed, 5);
}

// The apply of an effect reports through the same rule: a report of the
// previous apply of the same effect is not shown during the next one.
TEST_F(MainWindowToolsTest, AnEarlierApplysLateReportIsNotShownDuringTheNext) {
  Load();
  // False lets the first apply run through; true holds the second one after its report of 10.
  std::atomic<bool> hold{false};
  EffectFunc run = [&](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                       EffectContext& context) {
    context.ReportProgress(10);
    while (hold) {
      context.Checkpoint();
      std::this_thread::sleep_for(1ms);
    }
    return source.Clone();
  };
  EffectRegistry::ScopedReplacement replacement(200, {run, run});
  W().SelectEffect(200);
  bool done = false;
  W().Button1Click([&] { done = true; });
  // Sharing ownership keeps the first apply's context alive after the window has moved on to the
  // next.
  const std::shared_ptr<EffectContext> earlier = W().RunContext;
  ASSERT_TRUE(earlier);
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
  hold = true;
  done = false;
  W().Button1Click([&] { done = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return ProgressText() == "10%"; }));
  std::thread([&] { earlier->Progress(60); }).join();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(ProgressText(), "10%");
  // The effect reads this local by reference, so it is let go and waited for before the test
  // returns.
  hold = false;
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
}

}  // namespace
}  // namespace gr
