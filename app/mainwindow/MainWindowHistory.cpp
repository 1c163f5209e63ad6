// The undo history: pushing and showing steps, undo and redo, the split view
// and putting back a swapped step. UI thread only.
#include <QColor>

#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/LangControls.h"
#include "app/Palette.h"
#include "app/mainwindow/MainWindow.h"
#include "core/image/Resample.h"

namespace gr {

namespace {
constexpr size_t MaxSteps = 100;
}

void MainWindow::PushStep(Picture buffer, Picture image, Picture source, Picture sourceImage,
                          std::shared_ptr<const VectorPicture> vector) {
  Steps.erase(Steps.begin() + (StepIndex + 1), Steps.end());
  if (source != buffer) HistoryStep::Remember(source, std::move(sourceImage));
  HistoryStep::Remember(buffer, std::move(image));  // the result's image in front
  Steps.push_back({std::move(buffer), std::move(source), std::move(vector)});
  if (Steps.size() > MaxSteps) Steps.erase(Steps.begin());
  Modified = true;
  const Picture previousSource = Source;
  ShowStep(static_cast<int>(Steps.size()) - 1);
  AddStepToGallery(previousSource);
}

void MainWindow::ShowStep(int index) {
  if (index < 0 || index >= static_cast<int>(Steps.size())) return;
  if (SwapState.Swapped && SwapState.Index != index) RestoreSwappedStep();
  StepIndex = index;
  EndCrop();
  ImageView& view = View();
  view.Turned.reset();
  view.Invalidate();
  const HistoryStep step = Steps[index];
  const bool sourceChanged = step.Source != Source;
  auto [buffer, image, source, sourceImage, vector] = step.Deconstruct();
  view.Pixels = buffer;
  view.SetImage(image);
  Source = source;
  SourceImage = sourceImage;
  view.Source = source;
  view.SourceImage = sourceImage;
  view.Invalidate();
  view.SetVector(CurrentVector());
  UpdateUndoButtons();
  if (sourceChanged) {
    ShowPreviewSource();
    PreviewTimer.stop();
    PreviewTimer.start();
  }
  // Another step shown while the rotation tool is open becomes what it turns.
  if (RotationMode && !ToolResultPush) CaptureRotationBase(0);
}

std::shared_ptr<const VectorPicture> MainWindow::CurrentVector() const {
  if (StepIndex < 0 || StepIndex >= static_cast<int>(Steps.size())) return nullptr;
  return Steps[StepIndex].Vector;
}

void MainWindow::UpdateUndoButtons() {
  const int count = static_cast<int>(Steps.size());
  const bool canUndo = StepIndex > 0;
  const bool canRedo = StepIndex >= 0 && StepIndex < count - 1;
  ui_.SpeedButton5->setEnabled(canUndo);
  ui_.SpeedButton6->setEnabled(canRedo);
  const QColor grey = QColor::fromRgba(Palette::Light ? 0xFF5F6B7A : 0xFFAAAAAA);
  ui_.SkSvg5->SetTint(canUndo ? QColor() : grey);
  ui_.SkSvg6->SetTint(canRedo ? QColor() : grey);
}

void MainWindow::Undo() {
  if (RunningId != -1 || Busy) return;
  ShowStep(StepIndex - 1);
}

void MainWindow::Redo() {
  if (RunningId != -1 || Busy) return;
  ShowStep(StepIndex + 1);
}

void MainWindow::ToggleSplitView() {
  if (StepIndex < 0) return;
  ImageView& view = View();
  view.Split = !view.Split;
  if (view.Split) view.ResetSplit();
  view.Invalidate();
  ui_.SplitRectangle->setVisible(view.Split);
  Lang::SetTip(ui_.SpeedButton24, view.Split ? "Split view off" : "Split view on");
}

void MainWindow::RestoreSwappedStep() {
  const SwapRecord swap = SwapState;
  SwapState = {};
  if (!swap.Swapped || swap.Index < 0 || swap.Index >= static_cast<int>(Steps.size())) return;
  const HistoryStep& now = Steps[swap.Index];
  // Vector pictures compare by value (two absent ones are equal).
  const bool sameVector = now.Vector == swap.During.Vector ||
                          (now.Vector && swap.During.Vector && *now.Vector == *swap.During.Vector);
  if (now.Buffer == swap.During.Buffer && now.Source == swap.During.Source && sameVector)
    Steps[swap.Index] = swap.Before;
}

MainWindow::Picture MainWindow::MatchSize(const Picture& picture, const PixelBuffer& reference) {
  if (!picture) return nullptr;
  if (picture->Width == reference.Width && picture->Height == reference.Height) return picture;
  return std::make_shared<const PixelBuffer>(
      Resample::Resize(*picture, reference.Width, reference.Height, SamplingOptions::Mitchell(), false));
}

}  // namespace gr
