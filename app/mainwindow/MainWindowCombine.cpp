// The combine panel: the current result blended with a second picture (the
// loaded source, or a gallery thumbnail dropped on the canvas) in one of
// four modes at an amount, shown in a pannable, zoomable preview and pushed
// as a new step. Blends run on a worker, one at a time; a change made while
// one runs is picked up by the same loop when it returns.
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/GalleryCell.h"
#include "app/Controls/GalleryThumb.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SampledDraw.h"
#include "app/Palette.h"
#include "app/mainwindow/GalleryItem.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/effects/photolab/Combine.h"
#include "core/vector/VectorPicture.h"

namespace gr {

namespace {

// The size of the preview the first blend is centred in.
constexpr double PreviewWidth = 1138, PreviewHeight = 600;
// Pairs above this many pixels in all show the wait cursor while blending.
constexpr int64_t LargePair = 40'000'000;

// The pointer test comes first: it settles two nulls and two handles to one picture without
// reading any vector data. The deep comparison runs only when both are set, so a null against a
// non-null counts as different.
bool SameVector(const std::shared_ptr<const VectorPicture>& a, const std::shared_ptr<const VectorPicture>& b) {
  return a == b || (a && b && *a == *b);
}

// "50%": the slider's value rounded half to even.
QString Percentage(double value) { return QString::number(std::nearbyint(value), 'f', 0) + QLatin1Char('%'); }

}  // namespace

// Tells a build loop whether the pictures it started with are still the panel's. Open is part of
// the test, so closing the panel, which resets the state, also makes a running loop's snapshot
// differ. Mode and amount are left out on purpose: IsCombinedCurrent checks those, and a change to
// them should lead to another turn, not end the loop.
bool MainWindowState::CombinePictures::SameAs(const CombinePictures& other) const {
  return Open == other.Open && Base == other.Base && BaseImage == other.BaseImage && Blend == other.Blend &&
         SameVector(BlendVector, other.BlendVector);
}

void MainWindow::WireCombine() {
  // A blend function set before wiring is kept; only an empty one gets the standard blend.
  if (!CombineBlend) CombineBlend = Combine::Blend;
  SignalRelay::Connect(ui_.CombineCancel, "clicked", [this] { CloseCombine(); });
  SignalRelay::Connect(ui_.CombineApply, "clicked", [this] { ApplyCombine(); });
  // The label follows the slider at once, but the timer restarts with each change, so the blend
  // waits until the slider has rested for the timer's interval.
  SignalRelay::Connect(ui_.CombineAmount, "valueChanged", [this] {
    ui_.CombineLabel->setProperty("text", Percentage(ui_.CombineAmount->property("value").toDouble()));
    CombineTimer.stop();
    CombineTimer.start();
  });
  // ReadCombineAmount must come first, since BuildCombined compares and blends with BlendAmount,
  // not with the slider.
  connect(&CombineTimer, &QTimer::timeout, this, [this] {
    ReadCombineAmount();
    BuildCombined();
  });
  SignalRelay::Connect(ui_.CombineMode_, "currentIndexChanged", [this] {
    const int index = ui_.CombineMode_->property("currentIndex").toInt();
    // A negative index means nothing is selected. The Open test keeps OpenCombine's own setting of
    // the index from starting a build, because it clears the state before it touches the controls.
    if (index < 0 || !CombineState.Open) return;
    BlendMode = index;
    BuildCombined();
  });
  ui_.CombinePreview->Painter = [this](QSizeF size) { return CombinePainter(size); };
  ui_.CombinePreview->setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
  // One handler serves both objects: the window for keys, the preview for the mouse. CombineEvent
  // tells them apart by the watched object.
  auto handle = [this](QObject* watched, QEvent* event) { return CombineEvent(watched, event); };
  EventHook::Install(window_, handle);
  EventHook::Install(ui_.CombinePreview, handle);
}

// Opens the panel on the current step and the given picture. The state is cleared before the
// controls are set and filled in afterwards, so signals from the controls find a closed panel.
void MainWindow::OpenCombine(Picture blend, std::shared_ptr<const VectorPicture> blendVector) {
  if (StepIndex < 0) return Alert("No base image loaded.");
  if (!blend) return Alert("No blend image selected.");
  // Another modal panel's shade already covers the window.
  if (RunningId != -1 || Busy || ShownShade() != nullptr) return;
  LeaveTools();
  CombineState = {};
  ui_.CombineMode_->setProperty("currentIndex", BlendMode);
  // The amount is kept as a fraction and shown as a percentage: 0.35 sets the slider to 35.
  ui_.CombineAmount->setProperty("value", BlendAmount * 100.0);
  ui_.CombineLabel->setProperty("text", Percentage(ui_.CombineAmount->property("value").toDouble()));
  // Setting the slider above may have started the timer through valueChanged; the build at the end
  // of this method makes that run needless.
  CombineTimer.stop();
  const Picture base = Steps[static_cast<size_t>(StepIndex)].Buffer;
  CombineState = {true, base, HistoryStep::ImageOf(base), std::move(blend), std::move(blendVector)};
  // Without this reset a result of the previous pair would pass IsCombinedCurrent whenever mode
  // and amount are unchanged. Until the first blend arrives the preview shows the base image.
  Combined.reset();
  CombinedImage.reset();
  CombineZoom = 1.0;
  // Centring needs the size of the result, so it waits for the first finished blend.
  CombineCentrePending = true;
  ui_.CombineShade->setVisible(true);
  ui_.CombineShade->forceActiveFocus();
  // If a loop for earlier pictures is still running this call does nothing; EndCombineBuild then
  // starts the build for the new ones.
  BuildCombined();
}

void MainWindow::CombineWithSource() {
  CloseMenu();
  OpenCombine(Source, nullptr);
}

// A running blend is not stopped. Its result is dropped, because the cleared state no longer
// matches its snapshot. Combined itself stays set, and ApplyCombine relies on that when it closes
// the panel before pushing the step.
void MainWindow::CloseCombine() {
  if (!ui_.CombineShade->isVisible()) return;
  CombineState = {};
  CombineTimer.stop();
  ui_.CombineShade->setVisible(false);
  ui_.CombineShade->unsetCursor();
}

// Takes the slider's value now, so a pending timer run has nothing left to do and is stopped.
void MainWindow::ReadCombineAmount() {
  CombineTimer.stop();
  BlendAmount = static_cast<float>(ui_.CombineAmount->property("value").toDouble() / 100.0);
}

// The exact float comparison is sound here: CombinedAmount is a copy of the BlendAmount the blend
// was started with, not a recomputed value.
bool MainWindow::IsCombinedCurrent() const {
  return Combined != nullptr && CombinedMode == BlendMode && CombinedAmount == BlendAmount;
}

// An 800 by 600 result gets the offset (169, 0). One wider than the preview gets a negative
// offset, so 2000 pixels give x = -431 and both sides are cut equally.
void MainWindow::CentreCombined() {
  CombineCentrePending = false;
  if (!Combined) return;
  CombinePan = QPointF((PreviewWidth - Combined->Width) * 0.5, (PreviewHeight - Combined->Height) * 0.5);
}

// --- Building ------------------------------------------------------------------

void MainWindow::BuildCombined() {
  // The copy stays fixed for the whole loop and is what each turn compares the live state with.
  const CombinePictures pictures = CombineState;
  // A call during a running loop can return at once, since each turn reads the mode and amount
  // afresh and EndCombineBuild looks for new pictures.
  if (!pictures.Open || CombineBuilding) return;
  CombineBuilding = true;
  // The promise is shared because it passes through every turn's continuation and is finished only
  // at the end of the loop; its future is what ApplyCombine waits on.
  auto built = std::make_shared<QPromise<void>>();
  built->start();
  CombineBuilt = built->future();
  CombineTurn(pictures, std::move(built));
}

// One turn of the loop: it ends when the pictures changed or the result is current, otherwise it
// blends once and calls itself again. If the amount goes from 0.5 to 0.7 during a blend, the
// result is stored as 0.5, fails IsCombinedCurrent, and the next turn blends at 0.7. When nothing
// needs building, the loop ends before BuildCombined returns.
void MainWindow::CombineTurn(const CombinePictures& pictures, std::shared_ptr<QPromise<void>> built) {
  if (!CombineState.SameAs(pictures) || IsCombinedCurrent()) return EndCombineBuild(pictures, built);
  const int32_t mode = BlendMode;
  const float amount = BlendAmount;
  // Widening before the multiplication keeps large pictures from overflowing 32 bits. Both
  // pictures count: two of 5000 by 4000 make exactly 40,000,000, which is not yet above the limit.
  const int64_t pixels = static_cast<int64_t>(pictures.Base->Width) * pictures.Base->Height +
                         static_cast<int64_t>(pictures.Blend->Width) * pictures.Blend->Height;
  if (pixels > LargePair) ui_.CombineShade->setCursor(Qt::WaitCursor);
  struct Made {
    Picture Buffer, Image;
  };
  // The worker gets its own copies of the blend function, pictures and settings and does not touch
  // the window. The conversion to a drawable image happens there too, leaving only assignments for
  // the window's side.
  OnPool<Made>([blend = CombineBlend, base = pictures.Base, other = pictures.Blend, amount, mode] {
    Picture result = blend(*base, *other, amount, mode);
    return Made{result, HistoryStep::ToImage(*result)};
  }).then(this, [this, pictures, built, mode, amount](QFuture<Made> done) {
    Made made;
    try {
      // result() throws again whatever the blend or the conversion threw on the worker.
      made = done.result();
    } catch (...) {
      return EndCombineBuild(pictures, built);  // the blend failed: no blend is current
    }
    // A result for pictures that are no longer the panel's is dropped; the next turn then ends the
    // loop.
    if (CombineState.SameAs(pictures)) {
      Combined = made.Buffer;
      CombinedImage = made.Image;
      // The values the blend was started with are stored, not the present ones, so that
      // IsCombinedCurrent notices a change made meanwhile.
      CombinedMode = mode;
      CombinedAmount = amount;
      if (CombineCentrePending) CentreCombined();
      ui_.CombinePreview->Invalidate();
    }
    CombineTurn(pictures, built);  // the mode or amount may have changed meanwhile
  });
}

// Leaves the loop on all its paths: result current, pictures changed, or blend failed. After a
// failure with unchanged pictures no new build starts here, so a failing blend does not repeat
// endlessly.
void MainWindow::EndCombineBuild(const CombinePictures& pictures, const std::shared_ptr<QPromise<void>>& built) {
  ui_.CombineShade->unsetCursor();
  // Must be cleared before BuildCombined is called below, which returns at once while the flag is
  // set.
  CombineBuilding = false;
  built->finish();
  // New pictures came while the loop ran: build for them.
  if (CombineState.Open && !CombineState.SameAs(pictures)) BuildCombined();
}

// Brings the blend up to date, waits for a running build, then closes the panel and pushes the
// result as a step.
QFuture<void> MainWindow::ApplyCombine() {
  if (!CombineState.Open) return Done();
  // Remembers which pair the user confirmed, so that a panel reopened with other pictures during
  // the wait is not applied by mistake.
  const CombinePictures asked = CombineState;
  // Picks up a slider move whose timer has not fired yet.
  ReadCombineAmount();
  BuildCombined();
  // BuildCombined may already have ended its loop when the result was current; then there is
  // nothing to wait for.
  QFuture<void> ready = CombineBuilding ? CombineBuilt : Done();
  return ready.then(this, [this, asked] {
    // After a failed blend the result is not current, so nothing is pushed and the panel stays
    // open.
    if (!CombineState.Open || !CombineState.SameAs(asked) || !IsCombinedCurrent()) return;
    // CloseCombine clears CombineState, so the pictures are copied first.
    const CombinePictures pictures = CombineState;
    CloseCombine();
    const std::shared_ptr<const VectorPicture> current = Steps[static_cast<size_t>(StepIndex)].Vector;
    std::shared_ptr<const VectorPicture> vector;
    // A vector version is made only for modes 0 and 1, and only if both pictures have one and the
    // result kept the base's size. Otherwise the step is pushed with a null vector.
    const bool drawable = BlendMode == 0 || BlendMode == 1;
    if (current && pictures.BlendVector && drawable && Combined->Width == pictures.Base->Width &&
        Combined->Height == pictures.Base->Height) {
      const VectorPicture* other = SameVector(pictures.BlendVector, current) ? nullptr : pictures.BlendVector.get();
      if (std::optional<VectorPicture> merged = current->AddOverlay(other, pictures.BlendVector, BlendAmount, BlendMode == 1))
        vector = std::make_shared<const VectorPicture>(std::move(*merged));
    }
    PushStep(Combined, HistoryStep::Remember(Combined, CombinedImage), Source, SourceImage, std::move(vector));
  });
}

// --- Preview -------------------------------------------------------------------

std::function<void(QPainter&)> MainWindow::CombinePainter(QSizeF size) {
  if (!CombineState.Open) return {};
  // Holding a mouse button shows the unblended base for comparison. The base also stands in until
  // the first blend is ready.
  const Picture picture = CombinePressed || !CombinedImage ? CombineState.BaseImage : CombinedImage;
  const uint32_t background = Palette::Light ? Palette::Adapt(0xFF1E2A3Cu) : 0xFF2A2A2Au;
  // Picture, pan and zoom are captured by value, so a returned painter keeps drawing the old view;
  // changes to them are followed by Invalidate.
  return [picture, size, background, pan = CombinePan, zoom = CombineZoom](QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath round;
    round.addRoundedRect(QRectF(QPointF(), size), 15, 15);
    painter.setClipPath(round, Qt::IntersectClip);
    painter.fillRect(QRectF(QPointF(), size), QColor::fromRgba(background));
    if (picture) {
      // Compares in device pixels: zoom 0.8 on a display scaled by 1.5 gives 1.2, an enlargement,
      // drawn with the Mitchell filter, while zoom 0.5 gives 0.75 and uses mipmaps.
      const bool reduced = zoom * painter.deviceTransform().m11() < 1;
      SampledDraw::DrawInto(painter, *picture, QRectF(pan, QSizeF(picture->Width * zoom, picture->Height * zoom)),
                            reduced ? SamplingOptions::Linear(MipmapMode::Linear) : SamplingOptions::Mitchell());
    }
    painter.restore();
  };
}

bool MainWindow::CombineEvent(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() != QEvent::KeyPress || !ui_.CombineShade->isVisible()) return false;
    return DialogKeys(*static_cast<QKeyEvent*>(event), window_->activeFocusItem(), [this] { ApplyCombine(); },
                      [this] { CloseCombine(); });
  }
  if (watched != ui_.CombinePreview) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto& press = *static_cast<QMouseEvent*>(event);
      if (press.button() != Qt::LeftButton && press.button() != Qt::RightButton) return false;
      // Either button shows the base while held; only the left one also drags.
      if (press.button() == Qt::LeftButton) {
        CombineDragging = true;
        // Keeps the distance from the picture's corner to the pointer. With the pan at (100, 50),
        // a press at (130, 80) stores (30, 30), and a move to (200, 90) sets the pan to (170, 60).
        CombineGrab = press.position() - CombinePan;
      }
      CombinePressed = true;
      ui_.CombinePreview->Invalidate();
      press.accept();  // the accepted press gives the preview the pointer until the release
      return true;
    }
    case QEvent::MouseMove:
      if (!CombineDragging) return false;
      CombinePan = static_cast<QMouseEvent*>(event)->position() - CombineGrab;
      ui_.CombinePreview->Invalidate();
      return true;
    case QEvent::MouseButtonRelease:
      CombineDragging = false;
      CombinePressed = false;
      ui_.CombinePreview->Invalidate();
      return true;
    case QEvent::Wheel: {
      auto& wheel = *static_cast<QWheelEvent*>(event);
      const QPointF p = wheel.position();
      const double zoom = CombineZoom;
      // The picture point under the pointer, which must stay there after zooming. With the pointer
      // at 300, pan 100 and zoom 1 it is 200; at zoom 1.1 the pan becomes 300 - 220 = 80.
      const QPointF under = (p - CombinePan) / zoom;
      CombineZoom = std::clamp(wheel.angleDelta().y() > 0 ? zoom * 1.1 : zoom / 1.1, 0.1, 10.0);
      // Uses the clamped zoom, so the picture does not drift when the wheel turns on at either
      // limit.
      CombinePan = p - under * CombineZoom;
      wheel.accept();
      ui_.CombinePreview->Invalidate();
      return true;
    }
    default:
      return false;
  }
}

// --- Dragging gallery thumbnails -----------------------------------------------

bool MainWindow::OverCanvas(QPointF rootPoint) const {
  // Bounds are mapped into Root's coordinates, the same space as the point. A hidden item contains
  // nothing, so a hidden history strip does not cut into the canvas.
  auto inside = [this, rootPoint](QQuickItem* item) {
    const QRectF bounds = item->mapRectToItem(ui_.Root, QRectF(0, 0, item->width(), item->height()));
    return item->isVisible() && bounds.contains(rootPoint);
  };
  return inside(ui_.Layout2) && !inside(ui_.HistoryRect);
}

// Prepares a drag on the press; the ghost appears only with the first move. The handlers are
// placed on the cell itself and stay there until FinishThumbDrag removes them.
void MainWindow::StartThumbDrag(QQuickItem* thumb, const std::shared_ptr<GalleryItem>& item, QPointF point) {
  auto* cell = qobject_cast<GalleryCell*>(thumb);
  if (cell == nullptr) return;
  // Ends a drag that is still set up, so that its handlers and ghost do not linger.
  FinishThumbDrag();
  thumbDrag_.Thumb = cell;
  cell->setKeepMouseGrab(true);  // the strip's scrolling does not take the pointer over
  thumbDrag_.Grab = point;
  thumbDrag_.Moved = false;
  thumbDrag_.OverCanvas = false;
  // The ghost: the thumbnail drawn again, half see-through, on a layer that
  // takes no pointer input.
  auto* layer = new QQuickItem();
  // This sets ownership only. The layer has no visual parent yet, so a plain click never shows the
  // ghost.
  layer->setParent(this);
  layer->setZ(60);
  layer->setEnabled(false);
  auto* ghost = new GalleryThumb(layer);
  ghost->setSize(QSizeF(102, 102));
  ghost->setOpacity(0.7);
  ghost->Cached = item->Thumb;
  thumbDrag_.Layer = layer;
  thumbDrag_.Ghost = ghost;
  // The handler holds the item weakly, so an item removed during the drag is not kept alive and
  // its drop is ignored.
  const std::weak_ptr<GalleryItem> dragged = item;
  cell->Moved = [this, cell](QPointF at) {
    const QPointF rootPoint = cell->mapToItem(ui_.Root, at);
    if (!thumbDrag_.Moved) {
      thumbDrag_.Moved = true;
      if (thumbDrag_.Layer) thumbDrag_.Layer->setParentItem(ui_.Root);
    }
    // Subtracting the grab point keeps the ghost at the same offset from the pointer as at the
    // press.
    if (thumbDrag_.Ghost) thumbDrag_.Ghost->setPosition(rootPoint - thumbDrag_.Grab);
    thumbDrag_.OverCanvas = OverCanvas(rootPoint);
    cell->setCursor(thumbDrag_.OverCanvas ? Qt::DragCopyCursor : Qt::ForbiddenCursor);
    ui_.DropMark->setVisible(thumbDrag_.OverCanvas);
  };
  cell->Released = [this, cell, dragged](QPointF at) {
    MainWindow* self = this;
    // Worked out before FinishThumbDrag, which resets Moved and clears the handler.
    const bool over = thumbDrag_.Moved && OverCanvas(cell->mapToItem(ui_.Root, at));
    const std::shared_ptr<GalleryItem> dropped = dragged.lock();
    self->FinishThumbDrag();  // ends this handler too: only its locals from here on
    if (over && dropped && self->RunningId == -1 && !self->Busy) self->DropThumb(dropped);
  };
  cell->GrabLost = [this] { FinishThumbDrag(); };  // nothing after: it ends this handler
}

// Can be called with no drag set up: each step checks that its object is there. It also runs from
// inside the cell's own handlers, which are destroyed as they are set to null.
void MainWindow::FinishThumbDrag() {
  if (auto* cell = qobject_cast<GalleryCell*>(thumbDrag_.Thumb.data())) {
    cell->Moved = nullptr;
    cell->Released = nullptr;
    cell->GrabLost = nullptr;
    cell->setKeepMouseGrab(false);
    cell->setCursor(Qt::PointingHandCursor);
  }
  if (thumbDrag_.Layer) {
    thumbDrag_.Layer->setParentItem(nullptr);
    // Taken off the scene at once but deleted later, from the event loop.
    thumbDrag_.Layer->deleteLater();
  }
  // Thumb has to be tested before the reset below empties it.
  if (thumbDrag_.Thumb) ui_.DropMark->setVisible(false);
  thumbDrag_ = {};
}

// With a step present the picture goes to the combine panel; on an empty canvas it becomes the
// first step and the source at once.
QFuture<void> MainWindow::DropThumb(const std::shared_ptr<GalleryItem>& item) {
  HideGalleryTip();
  return GalleryPicture(item).then(this, [this](std::pair<Picture, std::shared_ptr<const VectorPicture>> got) {
    auto [picture, vector] = std::move(got);
    // A null picture is passed on here, since OpenCombine answers it with a message.
    if (StepIndex >= 0) return OpenCombine(std::move(picture), std::move(vector));
    if (!picture) return;
    const Picture image = HistoryStep::ImageOf(picture);
    // The same picture serves as result and source, and the step gets no vector version.
    PushStep(picture, image, picture, image, nullptr);
    ui_.DropZoneRect->setVisible(false);
    View().Fit();
    RestartPreviewTimer();
  });
}

}  // namespace gr
