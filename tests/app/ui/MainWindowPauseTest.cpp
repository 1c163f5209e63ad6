// The pause prompt over a running apply, with a fake effect that keeps
// passing checkpoints and a fake clock: the workers stand at the gate while
// the dialog asks, hasty resumes ask again, saving asks again, interrupting
// keeps the picture reached so far, and the gate always opens again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QQuickItem>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/Dialogs/PauseWindow.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/PauseGate.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;
using namespace std::chrono_literals;

// Passes checkpoints until released, counting those it entered and those
// it got through; it publishes a half-size green live picture unless told
// not to, and returns the source unchanged.
struct CheckpointingEffect {
  // Atomic because the effect's worker writes or reads these while the test thread does the
  // opposite.
  std::atomic<bool> Release{false};
  std::atomic<bool> NoLive{false};
  std::atomic<bool> Started{false};
  std::atomic<int> Entered{0};
  // Entered rises before a checkpoint and Passed after it, so Entered runs ahead exactly while a
  // run is inside Checkpoint. A checkpoint left by an exception never counts as passed.
  std::atomic<int> Passed{0};
  std::atomic<int> Inside{0};  // runs that have not returned yet

  // The function captures this, so the fake must outlive each run that uses it; TearDown waits for
  // Inside to fall to 0 for that reason. Both slots of the entry get the same function.
  EffectEntry Entry() {
    EffectFunc run = [this](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                            EffectContext& context) {
      // Counts through a destructor so that Inside also falls when a cancelled Checkpoint leaves
      // the function by an exception, not only on the normal return.
      struct Count {
        std::atomic<int>& Runs;
        explicit Count(std::atomic<int>& runs) : Runs(runs) { ++Runs; }
        ~Count() { --Runs; }
      } inside(Inside);
      if (!NoLive && context.LiveViewWanted) {
        // For the 40 × 30 source this gives 20 × 15. The lower bound of 1 matters for a side of
        // one pixel, where 1 / 2 would give 0.
        auto live = std::make_shared<PixelBuffer>(std::max(1, source.Width / 2), std::max(1, source.Height / 2));
        std::fill(live->Pixels.begin(), live->Pixels.end(), 0xFF00FF00u);
        context.SetLiveView(live);
      }
      // Set only after the live picture is published, so a test that has waited for Started can
      // rely on the picture being there when the prompt opens.
      Started = true;
      while (!Release) {
        ++Entered;
        context.Checkpoint();
        ++Passed;
        std::this_thread::sleep_for(1ms);
      }
      return source.Clone();
    };
    return {run, run};
  }
};

class MainWindowPauseTest : public ::testing::Test {
 protected:
  // The fake entry is put in the registry before effect 200 is selected, so the window works with
  // the fake from the start. The preview timer is stopped so that no preview runs the same fake
  // and sets Started ahead of the apply.
  void SetUp() override {
    Settings::Set("suffix", "");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    W().TickCount = [this] { return now_; };
    source_ = testing::Solid(40, 30, 0xFF204060u);
    testing::OpenAsStep(W(), source_);
    replacement_ = std::make_unique<EffectRegistry::ScopedReplacement>(200, fake_.Entry());
    W().SelectEffect(200);
    W().PreviewTimer.stop();
  }
  // The order matters: the prompts go first, then Release and Cancel let a worker leave its loop,
  // and only when nothing runs, asks or saves is the window destroyed. The gate is shared by the
  // whole process, so it is opened last in case a failed test left it shut for the next one.
  void TearDown() override {
    now_ += 100000;  // a prompt still open resumes when closed
    while (AdvWindow::Top() != nullptr) AdvWindow::Top()->Close(false);
    fake_.Release = true;
    if (W().RunCts) W().RunCts->Cancel();
    testing::WaitFor([&] {
      return W().RunningId == -1 && !W().PauseAsking() && W().PendingSaves == 0 && fake_.Inside == 0;
    });
    window_.reset();
    PauseGate::SetPaused(false);
    Settings::Set("suffix", "");
  }

  MainWindow& W() { return *window_; }
  std::string Message() const { return window_->Named().MessageText->Text().toStdString(); }
  // Null both when no dialog is open and when the topmost one is of another kind.
  static PauseWindow* Prompt() { return qobject_cast<PauseWindow*>(AdvWindow::Top()); }

  // Starts the apply and waits until the effect works.
  void StartRun() {
    W().Button1Click([this] { runEnded_ = true; });
    ASSERT_TRUE(testing::WaitFor([&] { return fake_.Started.load(); }));
  }
  // Presses one of the prompt's buttons.
  static void Choose(const char* name) {
    ASSERT_NE(Prompt(), nullptr);
    AdvWindow::Click(Prompt()->findChild<QQuickItem*>(QLatin1String(name)));
  }
  static bool AskedAgain() { return testing::WaitFor([] { return Prompt() != nullptr; }); }
  bool Ended() { return testing::WaitFor([&] { return !W().PauseAsking(); }); }
  // The workers stand in the gate: one has entered a checkpoint it does not
  // leave while the prompt is open.
  bool HeldAtTheGate() {
    // Entered is also ahead for a moment in a checkpoint that passes freely, so that alone proves
    // nothing. The second wait has a condition that is never true and so runs its full limit of
    // 30; a free loop, sleeping 1 ms per turn, would raise Passed in that time.
    if (!testing::WaitFor([&] { return fake_.Entered > fake_.Passed; })) return false;
    const int passed = fake_.Passed;
    testing::WaitFor([] { return false; }, 30);
    return fake_.Passed == passed;
  }

  // Members are destroyed in reverse order: the window goes first, then the registry replacement,
  // then the fake effect and the clock that the window's TickCount reads. Keep window_ last.
  int64_t now_ = 10000;
  bool runEnded_ = false;
  Picture source_;
  CheckpointingEffect fake_;
  std::unique_ptr<EffectRegistry::ScopedReplacement> replacement_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowPauseTest, AHastyResumeAsksAgainAndALaterOneLetsTheWorkersOn) {
  StartRun();
  W().AskInterrupt();
  ASSERT_NE(Prompt(), nullptr);
  EXPECT_EQ(Prompt()->parentItem(), W().Root());
  EXPECT_TRUE(PauseGate::IsPaused());
  EXPECT_TRUE(HeldAtTheGate());

  // The clock started at 10000 and moves only by hand, so this press comes at 10499, 499 after the
  // prompt appeared. The second prompt appears at 10499 and is answered at 10999, exactly 500
  // later, which is enough.
  now_ += 499;  // just too soon
  Choose("PauseResume");
  ASSERT_TRUE(AskedAgain());
  EXPECT_TRUE(PauseGate::IsPaused());
  EXPECT_TRUE(HeldAtTheGate());

  now_ += 500;
  Choose("PauseResume");
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Prompt(), nullptr);
  EXPECT_FALSE(PauseGate::IsPaused());
  // The flag alone would not show that the workers move, so the count is read after the prompt
  // ended and must still rise.
  const int passed = fake_.Passed;
  EXPECT_TRUE(testing::WaitFor([&] { return fake_.Passed > passed; }));
  EXPECT_EQ(W().RunningId, 200);  // the run goes on
}

TEST_F(MainWindowPauseTest, EscapeSoonAfterTheDialogAppearedAsksAgain) {
  StartRun();
  W().AskInterrupt();
  // Escape counts as a resume and obeys the same delay: 100 is too soon, 1000 after the second
  // prompt is not.
  now_ += 100;
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(Prompt(), &escape);
  ASSERT_TRUE(AskedAgain());
  EXPECT_TRUE(PauseGate::IsPaused());
  now_ += 1000;
  QKeyEvent later(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(Prompt(), &later);
  ASSERT_TRUE(Ended());
  EXPECT_FALSE(PauseGate::IsPaused());
}

TEST_F(MainWindowPauseTest, TwoPressesOpenOneDialog) {
  StartRun();
  W().AskInterrupt();
  PauseWindow* first = Prompt();
  W().AskInterrupt();
  EXPECT_EQ(Prompt(), first);
  // The search goes through all descendants of the root, so a second dialog hidden beneath the
  // first would be found too.
  EXPECT_EQ(W().Root()->findChildren<PauseWindow*>().size(), 1);
  // Nothing runs: nothing is asked.
  now_ += 1000;
  Choose("PauseResume");
  ASSERT_TRUE(Ended());
  fake_.Release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return runEnded_; }));
  // With the run over, a press must leave the gate open as well as show no dialog: a gate shut
  // without a prompt would have nothing to open it.
  W().AskInterrupt();
  EXPECT_EQ(Prompt(), nullptr);
  EXPECT_FALSE(PauseGate::IsPaused());
}

TEST_F(MainWindowPauseTest, SavingTheLivePictureWritesItAtTheSourceSizeAndAsksAgain) {
  testing::TempFolder folder;
  const std::string path = (folder / "shown.png").string();
  int asked = 0;
  // Answers at once with a finished future, so no file dialog appears. The stub holds path and
  // asked by reference and must not be called after the test body ends.
  W().PickSaveFile = [&](const MainWindow::SaveRequest&) {
    ++asked;
    return MainWindow::Ready<std::optional<std::string>>(path);
  };
  StartRun();
  W().AskInterrupt();
  Choose("PauseSave");
  ASSERT_TRUE(AskedAgain());
  // Both conditions are needed: the file may exist before it is completely written, and the count
  // of pending saves may be 0 before the save has begun.
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0 && std::filesystem::exists(path); }));
  EXPECT_EQ(asked, 1);
  const QImage saved(QString::fromStdString(path));
  EXPECT_EQ(saved.size(), QSize(40, 30));  // the half-size live picture, enlarged
  EXPECT_EQ(saved.pixel(20, 15), qRgb(0, 255, 0));
  // Still paused while the prompt asks again.
  EXPECT_TRUE(PauseGate::IsPaused());
  EXPECT_TRUE(HeldAtTheGate());
  now_ += 1000;
  Choose("PauseResume");
  ASSERT_TRUE(Ended());
  EXPECT_FALSE(PauseGate::IsPaused());
}

TEST_F(MainWindowPauseTest, WithoutALivePictureTheCurrentStepIsSaved) {
  testing::TempFolder folder;
  const std::string path = (folder / "step.png").string();
  W().PickSaveFile = [&](const MainWindow::SaveRequest&) {
    return MainWindow::Ready<std::optional<std::string>>(path);
  };
  // Must be set before the run starts, since the effect reads it once, ahead of its loop.
  fake_.NoLive = true;
  StartRun();
  W().AskInterrupt();
  Choose("PauseSave");
  ASSERT_TRUE(AskedAgain());
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0 && std::filesystem::exists(path); }));
  const QImage saved(QString::fromStdString(path));
  EXPECT_EQ(saved.size(), QSize(40, 30));
  EXPECT_EQ(saved.pixel(5, 5), qRgb(0x20, 0x40, 0x60));  // the loaded picture
}

TEST_F(MainWindowPauseTest, InterruptingKeepsThePictureReachedSoFar) {
  StartRun();
  W().AskInterrupt();
  // Release stays false here, so the effect cannot return its source; the run ends only by being
  // cancelled, and the new step has to come from the live picture.
  Choose("PauseStop");
  ASSERT_TRUE(Ended());
  EXPECT_FALSE(PauseGate::IsPaused());
  ASSERT_TRUE(testing::WaitFor([&] { return runEnded_; }));
  ASSERT_EQ(W().Steps.size(), 2u);
  EXPECT_EQ(W().Steps[1].Buffer->Width, 40);
  // Row 15, column 20 of a picture 40 wide is index 620. The green shows the 20 × 15 live picture
  // enlarged, as the source has another colour.
  EXPECT_EQ(W().Steps[1].Buffer->Pixels[40 * 15 + 20], 0xFF00FF00u);
  EXPECT_EQ(W().Steps[1].Source, source_);
  EXPECT_EQ(W().RunningId, -1);
  EXPECT_FALSE(W().Named().PauseRect->isVisible());
}

TEST_F(MainWindowPauseTest, AFailingSaveEndsThePromptAndOpensTheGate) {
  W().PickSaveFile = [](const MainWindow::SaveRequest&) {
    // The promise is finished before its future is handed out, so the failure is already there
    // when the window looks at it. The future shares the state and outlives the local promise.
    QPromise<std::optional<std::string>> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error("The dialog could not be shown.")));
    promise.finish();
    return promise.future();
  };
  StartRun();
  W().AskInterrupt();
  Choose("PauseSave");
  ASSERT_TRUE(Ended());
  EXPECT_FALSE(PauseGate::IsPaused());
  EXPECT_EQ(Prompt(), nullptr);
  EXPECT_TRUE(testing::WaitFor([&] { return Message() == "The dialog could not be shown."; }));
  const int passed = fake_.Passed;
  EXPECT_TRUE(testing::WaitFor([&] { return fake_.Passed > passed; }));
}

TEST_F(MainWindowPauseTest, ClosingTheWindowWhileAskingOpensTheGate) {
  StartRun();
  W().AskInterrupt();
  ASSERT_TRUE(PauseGate::IsPaused());
  // A copy of the shared pointer, because the window holding RunCts is destroyed on the next line
  // and the cancellation is checked afterwards.
  const std::shared_ptr<CancelSource> run = W().RunCts;
  window_.reset();
  EXPECT_FALSE(PauseGate::IsPaused());
  EXPECT_TRUE(run->IsCancellationRequested());
  EXPECT_TRUE(testing::WaitFor([&] { return fake_.Inside == 0; }));  // the worker stopped at its checkpoint
  // TearDown goes through W(), so it needs a window again.
  window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
}

}  // namespace
}  // namespace gr
