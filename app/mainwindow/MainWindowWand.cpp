// The magic wand of the brush panel. Clicks are kept in order with a redo
// stack; every change recomputes the selection from all of them on the pool,
// and only the newest run (its cancellation source still the wand's, its
// picture still the wand's) is taken. The outline of the selection is made
// once per selection and view geometry; the ants only shift a gradient.
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "app/mainwindow/StepImages.h"
#include "core/Errors.h"

namespace gr {

namespace {

// One step of the ants; the eight phases make a full round in 960 ms.
constexpr int kAntsMs = 120;
// Alpha first: 0x55 is 85 of 255, so the picture shows through the blue by two thirds.
constexpr uint32_t kSelectionBlue = 0x553B82F6;
constexpr uint32_t kWandInk = 0xFF1F2937;

// The selection as an alpha image: 255 where selected.
QImage SelectionImage(const MagicWand::Selection& selection, int width, int height) {
  QImage image(width, height, QImage::Format_Alpha8);
  for (int y = 0; y < height; ++y) {
    uchar* row = image.scanLine(y);
    // The selection is packed row after row without gaps, while a QImage may pad its rows, so the
    // rows are copied one by one. The cast keeps the offset from overflowing int in large
    // pictures.
    const uint8_t* from = selection.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) row[x] = from[x] != 0 ? 255 : 0;
  }
  return image;
}

// The rim of the selection drawn into the view: opaque pixels on the border
// of the image or beside a transparent one.
QImage OutlineImage(const QImage& selection, QRectF onScreen, QSizeF view) {
  // Rounded up and at least 1, because an image without width or height could not be painted on:
  // 300.5 becomes 301 and 0 becomes 1.
  const int w = std::max(1, static_cast<int>(std::ceil(view.width())));
  const int h = std::max(1, static_cast<int>(std::ceil(view.height())));
  QImage scaled(w, h, QImage::Format_Alpha8);
  scaled.fill(0);
  {
    QPainter painter(&scaled);
    // Drawn at the size on screen before the rim is looked for, so the outline is one view pixel
    // wide at any zoom.
    painter.drawImage(onScreen, selection);
  }
  QImage outline(w, h, QImage::Format_Alpha8);
  auto at = [&](int x, int y) { return scaled.constScanLine(y)[x]; };
  for (int y = 0; y < h; ++y) {
    uchar* row = outline.scanLine(y);
    for (int x = 0; x < w; ++x) {
      const bool inside = at(x, y) >= 128;
      // The border tests come first and end the expression there, which keeps at() from reading
      // outside the image. They also close the outline along the edge of the view where the
      // selection runs on beyond it.
      const bool rim = x == 0 || y == 0 || x == w - 1 || y == h - 1 || at(x - 1, y) < 128 || at(x + 1, y) < 128 ||
                       at(x, y - 1) < 128 || at(x, y + 1) < 128;
      row[x] = inside && rim ? 255 : 0;
    }
  }
  return outline;
}

void StrokeLine(QPainter& painter, QPointF from, QPointF to, double width, QColor colour) {
  painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(from, to);
}

}  // namespace

// Turns per cent into the 0 to 255 scale of a colour channel: 20 gives 51 and 100 gives 255.
int MainWindow::WandTolerance(double value) { return static_cast<int>(std::nearbyint(value * 2.55)); }

bool MainWindow::SmartEraserOn() const { return ui_.EraserSwitch->property("on").toBool(); }

// The eraser switch counts only outside wand mode. With the wand, softness and opacity stay
// enabled because ApplyWand reads them as feather and opacity.
void MainWindow::ShowBrushControls() {
  // The eraser has no softness or opacity; the wand sizes nothing.
  const bool eraser = SmartEraserOn() && !WandMode;
  ui_.BrushSize->setEnabled(!WandMode);
  ui_.BrushSoftness->setEnabled(!eraser);
  ui_.BrushSoftnessLabel->setEnabled(!eraser);
  ui_.BrushOpacity->setEnabled(!eraser);
  ui_.BrushOpacityLabel->setEnabled(!eraser);
}

// WandMode is set first because ShowBrushControls reads it. Leaving the mode drops the clicks and
// the selection, and stops a run still under way.
void MainWindow::SetWandMode(bool on) {
  WandMode = on;
  ShowWandRows(on);
  if (!on) ClearSelection();
  ShowBrushControls();
  ShowWandButtons();
  if (on) View().setCursor(WandCursor(Qt::NoModifier));
  else View().unsetCursor();
  View().Invalidate();
}

void MainWindow::WireWand() {
  SignalRelay::Connect(ui_.WandTolerance, "valueChanged", [this] { Reselect(); });
  SignalRelay::Connect(ui_.WandApply, "clicked", [this] { ApplyWand(false); });
  SignalRelay::Connect(ui_.WandDelete, "clicked", [this] { ApplyWand(true); });
  SignalRelay::Connect(ui_.WandCancel, "clicked", [this] { ClearSelection(); });
  // Inverting is kept as an entry among the clicks, so undo takes it back like a click and a new
  // tolerance applies it again in its place.
  SignalRelay::Connect(ui_.WandInvert, "clicked", [this] {
    if (Wand.Clicks.empty()) return;
    Wand.Redo.clear();
    Wand.Clicks.push_back({.X = 0, .Y = 0, .Invert = true});
    Reselect();
  });
  Wand.Ants.setInterval(kAntsMs);
  // The timer stops itself once the panel is hidden or the selection is gone; SetSelection starts
  // it again.
  connect(&Wand.Ants, &QTimer::timeout, this, [this] {
    if (!ui_.BrushPanel->isVisible() || Wand.Selection == nullptr) {
      Wand.Ants.stop();
      return;
    }
    // Eight phases of 1.5 pixels make 12, exactly one period of the stripes in PaintSelection
    // along x, so the step from 7 to 0 shows no jump.
    Wand.Phase = (Wand.Phase + 1) % 8;
    View().Invalidate();
  });
  ShowWandButtons();
}

// Turns a point of the view into a pixel of the shown result and adds it to the clicks. A picture
// 2000 wide shown 500 wide from x = 100 has the scale 0.25, so a click at x = 150 falls on pixel
// 200.
void MainWindow::WandClick(QPointF point, Qt::KeyboardModifiers modifiers) {
  if (StepIndex < 0) return;
  const Picture& result = Steps[StepIndex].Buffer;
  const QRectF shown = View().ImageRect();
  if (shown.width() <= 0 || result->Width <= 0) return;
  const double scale = shown.width() / result->Width;
  // Rounded down rather than cut off: a point just left of the picture gives -1 and is refused,
  // where a plain cast would make it pixel 0.
  const double px = std::floor((point.x() - shown.left()) / scale);
  const double py = std::floor((point.y() - shown.top()) / scale);
  if (px < 0 || py < 0 || px >= result->Width || py >= result->Height) return;
  // The old clicks are positions in another picture and mean nothing in this one.
  if (Wand.Of != result) {
    Wand.Clicks.clear();
    Wand.Of = result;
  }
  const bool add = modifiers.testFlag(Qt::ShiftModifier);
  const bool remove = modifiers.testFlag(Qt::AltModifier);
  // A plain click starts over, Shift adds and Alt removes. Alt with no clicks before it has
  // nothing to take from and is ignored.
  if (!add && !remove) Wand.Clicks.clear();
  if (remove && Wand.Clicks.empty()) return;
  Wand.Redo.clear();
  Wand.Clicks.push_back(
      {.X = static_cast<int32_t>(px), .Y = static_cast<int32_t>(py), .Add = add, .Remove = remove});
  Reselect();
}

// Returns false when the wand has nothing to undo. As a plain click drops the clicks before it,
// undoing it leaves no selection rather than bringing the former one back.
bool MainWindow::UndoWandClick() {
  if (!ui_.BrushPanel->isVisible() || !WandMode || Wand.Clicks.empty()) return false;
  Wand.Redo.push_back(Wand.Clicks.back());
  Wand.Clicks.pop_back();
  Reselect();
  return true;
}

bool MainWindow::RedoWandClick() {
  if (!ui_.BrushPanel->isVisible() || !WandMode || Wand.Redo.empty()) return false;
  // Clicks to redo belong to the wand picture only.
  if (StepIndex < 0 || Steps[StepIndex].Buffer != Wand.Of) return true;
  Wand.Clicks.push_back(Wand.Redo.back());
  Wand.Redo.pop_back();
  Reselect();
  return true;
}

// Starts the selection anew from all clicks and cancels the run before it. Without clicks the
// selection goes at once, and the cancelled run can no longer bring one back.
void MainWindow::Reselect() {
  if (Wand.Cts && !Wand.Cts->IsCancellationRequested()) Wand.Cts->Cancel();
  if (Wand.Clicks.empty() || Wand.Of == nullptr) {
    SetSelection(std::nullopt);
    return;
  }
  // Serves twice: its token stops the work on the pool, and its identity tells the continuation
  // whether this is still the newest run.
  auto cancel = std::make_shared<CancelSource>();
  Wand.Cts = cancel;
  const Picture picture = Wand.Of;
  // The control is read here on the UI thread; the pool gets its own copy of the value and of the
  // clicks, which may change while it works.
  const int tolerance = WandTolerance(ui_.WandTolerance->property("value").toDouble());
  OnPool<std::optional<MagicWand::Selection>>(
      [select = SelectArea, picture, clicks = Wand.Clicks, tolerance,
       token = cancel->Token()]() -> std::optional<MagicWand::Selection> {
        // A cancelled run gives no value, which is not the same as a selection with nothing in it:
        // the former is ignored, the latter clears what is shown. Other errors go on to the alert.
        try {
          return select(*picture, clicks, tolerance, token);
        } catch (const OperationCanceled&) {
          return std::nullopt;
        }
      })
      .then(this, [this, cancel, picture](std::optional<MagicWand::Selection> selection) {
        if (Wand.Cts != cancel || cancel->IsCancellationRequested() || Wand.Of != picture || !selection) return;
        // A selection without a single pixel is stored as none, so the buttons go off and the ants
        // stop.
        const bool any = std::any_of(selection->begin(), selection->end(), [](uint8_t b) { return b != 0; });
        SetSelection(any ? std::move(selection) : std::nullopt);
      })
      .onFailed(this, [this](const std::exception& error) { Alert(error.what()); });
}

void MainWindow::SetSelection(std::optional<MagicWand::Selection> selection) {
  Wand.Selection =
      selection ? std::make_shared<const MagicWand::Selection>(std::move(*selection)) : nullptr;
  // PaintSelection compares this number with that of its cached images, so they are made anew for
  // each selection.
  ++Wand.Generation;
  Wand.Fill = QImage();
  Wand.Outline = QImage();
  // Not started again while it runs, since that would begin the interval anew and delay the next
  // step of the ants.
  if (Wand.Selection != nullptr && !Wand.Ants.isActive()) Wand.Ants.start();
  ShowWandButtons();
  View().Invalidate();
}

void MainWindow::ClearSelection() {
  // Cancelled first, so that a run already under way cannot set a selection after it has been
  // cleared.
  if (Wand.Cts && !Wand.Cts->IsCancellationRequested()) Wand.Cts->Cancel();
  Wand.Clicks.clear();
  Wand.Redo.clear();
  Wand.Of = nullptr;
  SetSelection(std::nullopt);
}

// The state is read only at the call, so this has to be called again whenever the selection, the
// running effect or Busy changes.
void MainWindow::ShowWandButtons() {
  const bool on = Wand.Selection != nullptr && RunningId == -1 && !Busy;
  for (QQuickItem* button : {ui_.WandInvert, ui_.WandCancel, ui_.WandApply, ui_.WandDelete}) button->setEnabled(on);
}

// The three cursors are made at the first call and kept, so the returned reference stays good.
// Shift wins when both keys are held.
const QCursor& MainWindow::WandCursor(Qt::KeyboardModifiers modifiers) const {
  static const std::array<QCursor, 3> cursors = {MakeCursors(0), MakeCursors(1), MakeCursors(-1)};
  if (modifiers.testFlag(Qt::ShiftModifier)) return cursors[1];
  if (modifiers.testFlag(Qt::AltModifier)) return cursors[2];
  return cursors[0];
}

// Draws the wand with a plus for a positive sign, a minus for a negative one and neither for 0.
// The star is centred on 5, 5, the hot spot MakeCursors sets.
QImage MainWindow::WandCursorImage(int sign) {
  QImage bitmap(32, 32, QImage::Format_ARGB32_Premultiplied);
  bitmap.fill(Qt::transparent);
  QPainter painter(&bitmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor white(Qt::white);
  const QColor ink = QColor::fromRgba(kWandInk);
  // The wider white line below leaves a rim of 1.25 pixels on each side of the ink, which keeps
  // the wand visible on dark pictures.
  StrokeLine(painter, {9, 9}, {27, 27}, 6, white);
  StrokeLine(painter, {9, 9}, {27, 27}, 3.5, ink);
  StrokeLine(painter, {9, 9}, {13, 13}, 3.5, white);
  QPainterPath star;
  star.moveTo(5, 0);
  for (const QPointF corner : {QPointF(6.4, 3.6), QPointF(10, 5), QPointF(6.4, 6.4), QPointF(5, 10),
                               QPointF(3.6, 6.4), QPointF(0, 5), QPointF(3.6, 3.6)})
    star.lineTo(corner);
  star.closeSubpath();
  painter.fillPath(star, QColor::fromRgba(0xFFFFD54A));
  painter.strokePath(star, QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (sign != 0) {
    // Both white strokes come before the ink ones; otherwise the white of the upright would cover
    // the middle of the bar.
    StrokeLine(painter, {19, 7}, {27, 7}, 4.5, white);
    if (sign > 0) StrokeLine(painter, {23, 3}, {23, 11}, 4.5, white);
    StrokeLine(painter, {19, 7}, {27, 7}, 2, ink);
    if (sign > 0) StrokeLine(painter, {23, 3}, {23, 11}, 2, ink);
  }
  return bitmap;
}

QCursor MainWindow::MakeCursors(int sign) {
  // Made from its PNG form, as the cursor would be read from a file.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  WandCursorImage(sign).save(&buffer, "PNG", 100);
  QPixmap pixmap;
  pixmap.loadFromData(png, "PNG");
  return QCursor(pixmap, 5, 5);
}

// Returns the function that draws the selection, or an empty one when there is none or another
// step is shown. The images are made again only when the selection, the picture's place or the
// view size changed; a tick of the ants changes the phase alone.
std::function<void(QPainter&)> MainWindow::PaintSelection(QSizeF viewSize) {
  if (Wand.Selection == nullptr || StepIndex < 0 || Steps[StepIndex].Buffer != Wand.Of) return {};
  const QRectF shown = View().ImageRect();
  if (Wand.Fill.isNull() || Wand.CachedGeneration != Wand.Generation || Wand.CachedRect != shown ||
      Wand.CachedSize != viewSize) {
    Wand.Fill = SelectionImage(*Wand.Selection, Wand.Of->Width, Wand.Of->Height);
    Wand.Outline = OutlineImage(Wand.Fill, shown, viewSize);
    Wand.CachedGeneration = Wand.Generation;
    Wand.CachedRect = shown;
    Wand.CachedSize = viewSize;
  }
  // Holds its own images and shift, so it can still be run after the selection has changed.
  return [fill = Wand.Fill, outline = Wand.Outline, shown, shift = Wand.Phase * 1.5](QPainter& canvas) {
    // The alpha image takes the pen colour when drawn.
    QImage blue(fill.size(), QImage::Format_ARGB32_Premultiplied);
    blue.fill(QColor::fromRgba(kSelectionBlue));
    {
      QPainter mask(&blue);
      // Keeps the blue only where the selection is opaque. This is done in picture pixels and then
      // scaled to the place of the picture on screen.
      mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      mask.drawImage(0, 0, fill);
    }
    canvas.drawImage(shown, blue);
    QImage ants(outline.size(), QImage::Format_ARGB32_Premultiplied);
    // The stripes run diagonally and repeat every 12 pixels along x. The two stops at 0.5 give a
    // hard edge between black and white.
    QLinearGradient stripes(QPointF(shift, 0), QPointF(6 + shift, 6));
    stripes.setSpread(QGradient::RepeatSpread);
    stripes.setStops({{0, Qt::black}, {0.5, Qt::black}, {0.5, Qt::white}, {1, Qt::white}});
    {
      QPainter paint(&ants);
      // The new image holds undefined pixels, so the first fill has to replace them and not blend
      // with them.
      paint.setCompositionMode(QPainter::CompositionMode_Source);
      paint.fillRect(ants.rect(), stripes);
      paint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      paint.drawImage(0, 0, outline);
    }
    // The outline was made at view size, so it is drawn at the origin without scaling.
    canvas.drawImage(QPointF(0, 0), ants);
  };
}

// Paints or erases through the selection. The mask is made on the pool; painting and the smart
// eraser then go through ApplyMask, while plain erasing cuts the pixels out and pushes a step.
QFuture<void> MainWindow::ApplyWand(bool erase) {
  if (Applying() || Wand.Selection == nullptr || Wand.Of == nullptr || StepIndex < 0 ||
      Steps[StepIndex].Buffer != Wand.Of)
    return Done();
  const bool smart = erase && SmartEraserOn();
  // Softness of 0 to 100 becomes a feather of 0 to 6, so 50 gives 3. The smart eraser gets a hard
  // edge.
  const float feather =
      smart ? 0.0f : static_cast<float>(ui_.BrushSoftness->property("value").toDouble() / 100 * 6);
  const float opacity = static_cast<float>(ui_.BrushOpacity->property("value").toDouble() / 100);
  // A copy, because the history may change while the pool works; it keeps the pictures of this
  // step for the cut.
  const HistoryStep step = Steps[StepIndex];
  struct Masked {
    std::shared_ptr<const PixelBuffer> Mask;
    MaskTools::Rectangle Box;
  };
  return OnPool<Masked>([selection = Wand.Selection, picture = Wand.Of, feather] {
           auto mask = std::make_shared<const PixelBuffer>(
               MagicWand::ToPicture(*selection, picture->Width, picture->Height, feather));
           const MaskTools::Rectangle box = MaskTools::Bounds(*mask, {0, 0, picture->Width, picture->Height});
           return Masked{std::move(mask), box};
         })
      .then(this,
            [this, erase, smart, opacity, step](Masked masked) -> QFuture<void> {
              if (masked.Box.IsEmpty()) return Done();
              if (!erase || smart) {
                // The mask is a picture of its own by now, so the selection may go before it is
                // applied.
                ClearSelection();
                return ApplyMask(masked.Mask, masked.Box, smart, opacity).then([](bool) {});
              }
              struct Cut {
                Picture Result, Source, Image, SourceImage;
              };
              return OnPool<Cut>([step, mask = masked.Mask] {
                       Cut cut;
                       cut.Result = std::make_shared<const PixelBuffer>(MagicWand::Cut(*step.Buffer, *mask));
                       // The source is cut along with the result. If both are one picture they
                       // stay one; a source of the same size gets the same cut; one of another
                       // size is left whole, because the mask does not fit its pixels.
                       if (step.Source == step.Buffer) {
                         cut.Source = cut.Result;
                       } else if (step.Source->Width == step.Buffer->Width &&
                                  step.Source->Height == step.Buffer->Height) {
                         cut.Source = std::make_shared<const PixelBuffer>(MagicWand::Cut(*step.Source, *mask));
                       } else {
                         cut.Source = step.Source;
                       }
                       std::tie(cut.Image, cut.SourceImage) = StepImages(step, cut.Result, cut.Source);
                       return cut;
                     })
                  .then(this, [this, step](Cut cut) {
                    // The cut belongs to the picture it was made from; a
                    // step shown meanwhile is not replaced by it.
                    if (StepIndex < 0 || Steps[StepIndex].Buffer != step.Buffer) return;
                    PushStep(cut.Result, cut.Image, cut.Source, cut.SourceImage ? cut.SourceImage : step.SourceImage(),
                             nullptr);
                    // Reached only when the cut was taken; if another step is shown, the method
                    // has returned above and the selection is left as it is.
                    ClearSelection();
                  });
            })
      .unwrap();
}

}  // namespace gr
