// A mask applied to the current step as a job: the smart eraser removes
// what it covers from the result (and from a source of the same size),
// handing back the map of invented pixels beside each picture it makes.
#include <QFuture>

#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/StepImages.h"
#include "core/Errors.h"

namespace gr {

namespace {

constexpr int kEraserRunId = 902;

}  // namespace

MainWindow::Erased MainWindow::SmartErase(const Picture& result, const Picture& source, const PixelBuffer& mask,
                                          MaskTools::Rectangle box, const CancelToken& token,
                                          const std::function<void(int)>& progress, SynthesisMaps& maps,
                                          const SmartEraser::Guess& guess) {
  auto eraseOne = [&](const Picture& picture, int base, int divisor) {
    SmartEraser::Rect stroke{box.X0, box.Y0, box.X1, box.Y1};
    SmartEraser::EraseResult erased =
        SmartEraser::Erase(picture, mask, maps.Find(picture), stroke, guess, [&](int percent) {
          token.ThrowIfCancellationRequested();
          progress(base + percent / divisor);
        });
    if (erased.Picture == picture) return picture;
    if (erased.Map != nullptr) maps.Set(erased.Picture, erased.Map);
    return erased.Picture;
  };
  const bool both = source != result && source->Width == result->Width && source->Height == result->Height;
  const Picture first = eraseOne(result, 0, both ? 2 : 1);
  if (first == result) return {};
  const Picture newSource = source == result ? first : both ? eraseOne(source, 50, 2) : source;
  return {true, first, newSource};
}

QFuture<bool> MainWindow::ApplyMask(std::shared_ptr<const PixelBuffer> mask, MaskTools::Rectangle box, bool smart,
                                    float /*opacity*/) {
  if (StepIndex < 0 || RunningId != -1) return Ready(false);
  if (!smart) {
    // Painting an effect through the mask comes with the effect brush.
    NotAvailable("painting with the brush");
    return Ready(false);
  }
  const HistoryStep step = Steps[StepIndex];
  BeginJob(kEraserRunId);
  ShowWandButtons();
  const std::shared_ptr<CancelSource> cancel = RunCts;
  return OnPool<Erased>([step, mask, box, token = cancel->Token(), progress = JobProgress(kEraserRunId),
                         maps = Synthesis, guess = EraserGuess] {
           return SmartErase(step.Buffer, step.Source, *mask, box, token, progress, *maps, guess);
         })
      .then(this, [this, step, cancel](QFuture<Erased> finished) {
        EndJob();
        ShowWandButtons();
        try {
          const Erased erased = finished.result();
          if (!erased.Ok || cancel->IsCancellationRequested()) return true;
          auto [image, sourceImage] = StepImages(step, erased.Result, erased.Source);
          PushStep(erased.Result, image, erased.Source, sourceImage, nullptr);
        } catch (const OperationCanceled&) {
        } catch (...) {
          CloseBrushPanel(false);
          JobFailed(std::current_exception());
        }
        return true;
      });
}

}  // namespace gr
