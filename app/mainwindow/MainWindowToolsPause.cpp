// The pause prompt of a running job: the pause gate holds every worker at
// its next checkpoint while the "Processing paused" dialog asks what to do.
// The UI thread never waits: each round of the dialog continues from its
// result, and saving runs like any other save while the workers stand still.
#include <QPointer>

#include "app/Dialogs/PauseWindow.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectContext.h"
#include "core/effects/PauseGate.h"

namespace gr {

namespace {

// A Resume (or Escape) this soon after the dialog appeared is taken for a
// key press meant for something else, and the dialog asks again.
constexpr int64_t kHastyResumeMs = 500;

}  // namespace

void MainWindow::AskInterrupt() {
  if (RunningId == -1 || pauseAsking_) return;
  pauseAsking_ = true;
  PauseGate::SetPaused(true);
  AskPauseRound();
}

void MainWindow::AskPauseRound() {
  auto* dialog = new PauseWindow();
  const int64_t shownAt = TickCount();
  const QPointer<MainWindow> self(this);
  dialog->ShowIn(ui_.Root)->Then([self, dialog, shownAt](bool) {
    if (!self) return;  // the window went with its dialog; its end opened the gate
    const int choice = dialog->Choice;
    // The next step starts once this dialog has gone from the screen.
    QMetaObject::invokeMethod(
        self,
        [self, choice, shownAt] {
          MainWindow& window = *self;
          if (choice == PauseWindow::SaveCurrent) {
            QFuture<void> saved = window.SaveShown().then(&window, [self](QFuture<void> done) {
              try {
                done.waitForFinished();
              } catch (...) {
                self->EndPause();  // a failure the save did not report itself ends the prompt
                throw;
              }
              self->AskPauseRound();
            });
            window.Report(saved);
            return;
          }
          if (choice == PauseWindow::Resume && window.TickCount() - shownAt < kHastyResumeMs)
            return window.AskPauseRound();
          if (choice == PauseWindow::Interrupt && window.RunningId != -1 && window.RunCts &&
              !window.RunCts->IsCancellationRequested())
            window.RunCts->Cancel();
          window.EndPause();
        },
        Qt::QueuedConnection);
  });
}

void MainWindow::EndPause() {
  PauseGate::SetPaused(false);
  pauseAsking_ = false;
}

QFuture<void> MainWindow::SaveShown() {
  const std::shared_ptr<EffectContext> run = RunContext;
  const Picture source = Source;
  if (run && run->LiveView && source) {
    // The snapshot and its resampling are a picture's worth of work: on the pool.
    return OnPool<Picture>([run, source] {
             return MatchSize(std::make_shared<const PixelBuffer>(run->LiveView()), *source);
           })
        .then(this, [this](Picture shown) { return SavePicture(shown, nullptr); })
        .unwrap();
  }
  return SaveImage();
}

}  // namespace gr
