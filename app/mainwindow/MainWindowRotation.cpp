// The rotation tool: a live preview that the view turns at once and the
// exact picture 200 ms after the last change, applying as one step, quarter
// turns with or without the tool, and the automatic straightening. Every
// angle turns the base captured when the tool opened, so that small steps
// never add up their resampling.
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "app/NumberText.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/NumberBox.h"
#include "app/mainwindow/MainWindow.h"
#include "core/image/Geometry.h"
#include "core/image/Numerics.h"
#include "core/vector/VectorPicture.h"

namespace gr {

namespace {

// Writes the address held, not the contents, so that ToString shows which objects two bases share.
template <class T>
std::string Address(const std::shared_ptr<T>& p) {
  if (!p) return "null";
  std::ostringstream text;
  text << static_cast<const void*>(p.get());
  return text.str();
}

// The rendering of a turned vector form, none when it draws nothing.
MainWindow::Picture Rendered(const VectorPicture& vector) {
  PixelBuffer pixels = vector.RenderFull();
  if (pixels.Width < 1 || pixels.Height < 1) return nullptr;
  return std::make_shared<PixelBuffer>(std::move(pixels));
}

}  // namespace

std::string MainWindow::RotationBase::ToString() const {
  std::ostringstream text;
  text << "RotationBase { Result = " << Address(Result) << ", ResultImage = " << Address(ResultImage)
       << ", Source = " << Address(Source) << ", SourceImage = " << Address(SourceImage)
       << ", Vector = " << Address(Vector) << ", Applied = " << Applied << ", Produced = " << Address(Produced)
       << ", ProducedSource = " << Address(ProducedSource) << " }";
  return text.str();
}

// Hashes the identity of the pictures and the vector, plus the applied angle; pixel contents play
// no part. Each value is mixed with the hash so far, so the order of the fields counts.
size_t MainWindow::RotationBase::Hash() const {
  size_t hash = 0;
  auto mix = [&hash](size_t value) { hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2); };
  for (const Picture* p : {&Result, &ResultImage, &Source, &SourceImage, &Produced, &ProducedSource})
    mix(std::hash<const void*>{}(p->get()));
  mix(std::hash<const void*>{}(Vector.get()));
  mix(std::hash<float>{}(Applied));
  return hash;
}

// Works as a toggle: a call while the tool is open leaves it. Without a step, or while something
// runs, it returns with RotationMode still false, which StageRotation tests afterwards.
void MainWindow::OpenRotation() {
  if (RotationMode) {
    LeaveRotation();
    return;
  }
  if (StepIndex < 0 || RunningId != -1 || Busy) return;
  LeaveTools(true);
  const HistoryStep& step = Steps[StepIndex];
  // If the current step still holds the very buffers the last apply produced, the old base is kept
  // and the angle carries on from it. After applying 5 degrees, reopening shows 5, and going on to
  // 7 turns the original by 7, not the result by 2. With any other step, such as one reached by
  // undoing, the pointers differ and a new base is captured.
  const bool applied = Base && Base->Produced && step.Buffer == Base->Produced && step.Source == Base->ProducedSource;
  if (!applied) CaptureRotationBase(0);
  RotationMode = true;
  ui_.RotationWindow->setVisible(true);
  // The keys of the window (Escape, Enter) reach it from the start.
  ui_.RotationWindow->forceActiveFocus();
  // DialPainter runs on each call of Overlay and so takes the angle and layout of that moment.
  View().Overlay = [this](QSizeF size) { return DialPainter(size); };
  SetRotationAngle(Base->Applied, true);
  View().Invalidate();
}

void MainWindow::StageRotation(double angle) {
  OpenRotation();
  // The angle is narrowed to float before the comparison, as RotationAngle is a float; a double
  // such as 0.1 would otherwise never compare equal.
  if (!RotationMode || static_cast<float>(angle) == RotationAngle) return;
  SetRotationAngle(static_cast<float>(angle), true);
  PreviewRotation();
}

void MainWindow::LeaveRotation() {
  if (!RotationMode || Busy) return;
  View().KeepCentre([this] {
    EndRotationMode();
    // Refine puts preview pictures into the view itself, so the current step has to be shown again
    // to drop them.
    ShowStep(StepIndex);
  });
}

// Shared by leaving and applying. It does not bring back the pictures, which is left to the
// caller's next call, and it keeps Base, so that OpenRotation can carry on from an applied angle.
void MainWindow::EndRotationMode() {
  DialDragging = false;
  TrackDrag.Dragging = false;
  RotationMode = false;
  // Makes a waiting timer or a picture still being made on the pool out of date, so that neither
  // writes into the view after the tool has closed.
  ++PreviewGeneration;
  ui_.RotationWindow->setVisible(false);
  ImageView& view = View();
  view.Turned.reset();
  view.Overlay = nullptr;
  view.unsetCursor();
  view.Invalidate();
}

// Needs a valid StepIndex. The new base counts as turned by 0 with nothing produced; the angle
// given is only the one shown, such as the part still pending after a quarter turn.
void MainWindow::CaptureRotationBase(float angle) {
  ++PreviewGeneration;
  auto [result, resultImage, source, sourceImage, vector] = Steps[StepIndex].Deconstruct();
  Base = RotationBase{result, resultImage, source, sourceImage, vector, 0, nullptr, nullptr};
  SetRotationAngle(angle, true);
}

void MainWindow::SetRotationAngle(float angle, bool writeBox) {
  RotationAngle = angle;
  // Setting the text fires textChanged, and TypedRotationAngle ignores it while this flag is set.
  // The former value is put back instead of false, so that a nested call does not end the guard of
  // an outer one.
  const bool writing = WritingAngle;
  WritingAngle = true;
  // The track counts tenths of a degree: 12.34 degrees becomes 123.
  ui_.RotationTrack->setProperty("value", RoundEven(static_cast<double>(angle) * 10));
  // Skipped when the angle came from the box itself, so that the text is not reformatted while the
  // user types.
  if (writeBox) ui_.RotationAngle->setProperty("text", NumberBox::Of(ui_.RotationAngle)->Format(angle));
  WritingAngle = writing;
}

// Hands the view the unturned display images with the angle and the final sizes, which needs no
// resampling here, then asks Refine for the exact picture.
void MainWindow::PreviewRotation() {
  if (!Base) return;
  const bool crop = ui_.RotationCrop->property("checked").toBool();
  const Geometry::Size size = Geometry::RotatedSize(Base->Result->Width, Base->Result->Height, RotationAngle, crop);
  const Geometry::Size sourceSize =
      Geometry::RotatedSize(Base->Source->Width, Base->Source->Height, RotationAngle, crop);
  ImageView& view = View();
  view.KeepCentre([&] {
    view.Turned = ImageView::TurnedView{Base->ResultImage, Base->SourceImage, RotationAngle,
                                        size.Width,        size.Height,        sourceSize.Width,
                                        sourceSize.Height};
    view.Invalidate();
  });
  // Each change takes a new number, so only the last one of a quick series gets its exact picture.
  Refine(++PreviewGeneration);
}

// The generation is checked twice, when the delay ends and when the pool delivers, because the
// angle, the crop or the mode can change during either wait.
void MainWindow::Refine(int generation) {
  const QPointer<MainWindow> self(this);
  auto refine = [self, generation] {
    if (!self || generation != self->PreviewGeneration || !self->RotationMode || !self->Base) return;
    // Copied on the window's thread: the pool job then reads no members, and the shared pointers
    // keep the pictures alive even if Base is replaced.
    const RotationBase base = *self->Base;
    const float angle = self->RotationAngle;
    const bool crop = self->ui_.RotationCrop->property("checked").toBool();
    // The display images are made on the pool too: a large picture's would
    // stall the window.
    struct Shown {
      RotatedPictures Turned;
      Picture Image, SourceImage;
    };
    OnPool<Shown>([base, angle, crop] {
      Shown shown{RotateBase(base, angle, crop), nullptr, nullptr};
      shown.Image = HistoryStep::ToImage(*shown.Turned.Result);
      // When source and result are one buffer they share one display image too, which saves a
      // second conversion.
      shown.SourceImage = shown.Turned.Source == shown.Turned.Result ? shown.Image
                                                                     : HistoryStep::ToImage(*shown.Turned.Source);
      return shown;
    }).then(self.data(), [self, generation](Shown shown) {
          if (!self || generation != self->PreviewGeneration || !self->RotationMode) return;
          ImageView& view = self->View();
          const RotatedPictures& turned = shown.Turned;
          const Picture& image = shown.Image;
          const Picture& sourceImage = shown.SourceImage;
          view.KeepCentre([&] {
            // The pictures set below are already turned, so the live turn has to go in the same
            // step.
            view.Turned.reset();
            view.Pixels = turned.Result;
            view.SetImage(image);
            view.Source = turned.Source;
            view.SourceImage = sourceImage;
            view.SetVector(turned.Vector);
            view.Invalidate();
          });
        });
  };
  if (RotationDelay)
    RotationDelay(200, refine);
  else
    QTimer::singleShot(200, this, refine);
}

// Used by both the preview and ApplyRotation, so the same base, angle and crop go through the same
// steps in both. A vector form is turned and rendered anew; if that draws nothing, the pixels are
// turned instead and Vector stays null.
MainWindow::RotatedPictures MainWindow::RotateBase(const RotationBase& base, float angle, bool crop) {
  RotatedPictures turned;
  if (base.Vector) {
    auto vector = std::make_shared<VectorPicture>(Geometry::RotateVector(*base.Vector, angle, crop));
    turned.Result = Rendered(*vector);
    if (turned.Result) turned.Vector = std::move(vector);
  }
  if (!turned.Result) turned.Result = Geometry::Rotate(base.Result, angle, crop);
  // Keeps the sharing of the base: one buffer for result and source stays one buffer and is turned
  // once.
  turned.Source = base.Source == base.Result ? turned.Result : Geometry::Rotate(base.Source, angle, crop);
  return turned;
}

QFuture<void> MainWindow::ApplyRotation() {
  if (!RotationMode || RunningId != -1 || Busy || !Base) return Done();
  const float angle = RotationAngle;
  const bool crop = ui_.RotationCrop->property("checked").toBool();
  // Nothing was applied and nothing is asked, so no step is pushed. Going back to 0 from an
  // applied 5 does pass on and pushes the unturned base as a new step.
  if (angle == 0 && Base->Applied == 0) {
    LeaveRotation();
    return Done();
  }
  const RotationBase base = *Base;
  return Waiting<RotatedPictures>([base, angle, crop] { return RotateBase(base, angle, crop); })
      .then(this, [this, base, angle](RotatedPictures turned) {
        View().KeepCentre([&] {
          EndRotationMode();
          PushTransformed(turned.Result, turned.Source, turned.Vector);
        });
        // The base keeps its original pictures and only notes the angle and the buffers made from
        // them, which OpenRotation compares with the current step.
        RotationBase applied = base;
        applied.Applied = angle;
        applied.Produced = turned.Result;
        applied.ProducedSource = turned.Source;
        Base = applied;
      });
}

// Turns the current step, not the base. With the tool open, the angle not yet applied is carried
// over: with 5 applied and 7 shown, 2 is pending, and the new base, which already contains the 5,
// is shown turned by 2.
QFuture<void> MainWindow::QuarterTurn(bool clockwise) {
  if (StepIndex < 0 || RunningId != -1 || Busy) return Done();
  const HistoryStep step = Steps[StepIndex];
  const float pending = RotationMode && Base ? RotationAngle - Base->Applied : 0;
  return Waiting<RotatedPictures>([step, clockwise] {
           RotatedPictures turned;
           if (step.Vector) {
             auto vector = std::make_shared<VectorPicture>(
                 Geometry::RotateVector(*step.Vector, clockwise ? 90.0f : -90.0f, false));
             turned.Result = Rendered(*vector);
             if (turned.Result) turned.Vector = std::move(vector);
           }
           if (!turned.Result) turned.Result = std::make_shared<PixelBuffer>(Geometry::Rotate90(*step.Buffer, clockwise));
           turned.Source = step.Source == step.Buffer
                               ? turned.Result
                               : std::make_shared<PixelBuffer>(Geometry::Rotate90(*step.Source, clockwise));
           return turned;
         })
      .then(this, [this, pending](RotatedPictures turned) {
        ImageView& view = View();
        view.Turned.reset();
        PushKeepingCentre(turned.Result, turned.Source, turned.Vector);
        view.PanBy(0, 0);  // kept on the canvas around its centre
        // The tool may have closed while the turn was being made; there is then no base to renew.
        if (!RotationMode) return;
        CaptureRotationBase(pending);
        if (pending != 0) PreviewRotation();
      });
}

QFuture<void> MainWindow::AutoStraighten() {
  if (!RotationMode || Busy || !Base) return Done();
  const RotationBase base = *Base;
  // Measures the unturned base, so the result is an absolute angle that replaces the current one
  // and is not added to it.
  return Waiting<float>([result = base.Result] { return Geometry::DetectTilt(*result); })
      .then(this, [this, base](float tilt) {
        // Drops a tilt measured on a base that has since been replaced.
        if (!RotationMode || !Base || !(*Base == base)) return;
        // Turns against the tilt, to a tenth of a degree: a tilt of 1.26 gives -1.3.
        const float angle = static_cast<float>(RoundEven(-static_cast<double>(tilt) * 10) / 10);
        if (angle == RotationAngle) return;
        SetRotationAngle(angle, true);
        PreviewRotation();
      });
}

void MainWindow::TypedRotationAngle() {
  if (WritingAngle || !RotationMode) return;
  const std::string text = ui_.RotationAngle->property("text").toString().toStdString();
  std::string pointed = text;
  // Accepts a decimal comma, so "2,5" is read as 2.5.
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  const std::optional<double> typed = NumberText::ParseInvariantDouble(pointed, false);
  if (!typed || !std::isfinite(*typed)) return;
  // The box goes to hundredths, finer than the track: 12.346 becomes 12.35, and 200 is held at
  // 180.
  const float angle = static_cast<float>(RoundEven(std::clamp(*typed, -180.0, 180.0) * 100) / 100);
  if (angle == RotationAngle) return;
  SetRotationAngle(angle, false);
  PreviewRotation();
}

// Common end of the track and dial drags. Moves that round to the same angle stop here and do not
// restart the delay of the exact picture.
void MainWindow::TurnTo(float angle) {
  if (!RotationMode || angle == RotationAngle) return;
  SetRotationAngle(angle, true);
  PreviewRotation();
}

}  // namespace gr
