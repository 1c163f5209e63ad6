// Recording a brush stroke while the pointer drags over the canvas: dabs of
// the round stamp along the path, at least 1 unit and a fifth of the brush
// apart, into a mask at picture scale and a layer at view scale, with the
// box they cover. The pointer with Ctrl held pans the view instead; Ctrl
// pressed right after a stroke began turns that stroke into a pan.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/Controls/ImageView.h"
#include "app/Controls/SampledDraw.h"
#include "app/mainwindow/MainWindow.h"

namespace gr {

namespace {

// A stroke that Ctrl interrupts this soon after it began leaves nothing.
constexpr int64_t kPanGraceMs = 300;
constexpr uint32_t kStrokeTint = 0xC0FF00FF;

QImage Transparent(double width, double height) {
  // At least one pixel each way: a QImage of zero size is null, and Dab and BrushOverlay take a
  // null layer to mean that there is no stroke.
  QImage layer(std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)),
               QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents, so it must be cleared before dabs are blended into it.
  layer.fill(Qt::transparent);
  return layer;
}

}  // namespace

float MainWindow::BrushSizeValue() const { return static_cast<float>(ui_.BrushSize->property("value").toDouble()); }

// The smart eraser works with a hard-edged stamp whatever the slider says. Otherwise the slider's
// 0 to 100 becomes 0 to 1.
float MainWindow::StampSoftness() const {
  return SmartEraserOn() ? 0.0f : static_cast<float>(ui_.BrushSoftness->property("value").toDouble() / 100);
}

const QImage& MainWindow::EnsureViewStamp() {
  if (ViewStamp.isNull()) {
    ViewStamp = SampledDraw::ToImage(MaskTools::BrushStamp(BrushSizeValue(), StampSoftness()));
    // The count tells StampAt that size or softness changed, so its own cached stamp is out of
    // date too.
    ++ViewStampId;
  }
  return ViewStamp;
}

// The stamp at picture scale, cached because a stroke asks for it at each dab. The key covers
// brush size and softness, the diameter also covers the zoom. The returned reference holds until
// the next rebuild.
const QImage& MainWindow::StampAt(float diameter) {
  // Brings ViewStampId up to date before it is compared; without this a slider change could still
  // find the old stamp.
  EnsureViewStamp();
  if (StampCache.Image.isNull() || StampCache.Key != ViewStampId || StampCache.Size != diameter) {
    StampCache.Image = SampledDraw::ToImage(MaskTools::BrushStamp(diameter, StampSoftness()));
    StampCache.Key = ViewStampId;
    StampCache.Size = diameter;
  }
  return StampCache.Image;
}

void MainWindow::DisposeLayers() {
  // MaskLayer points into the memory of MaskPixels, so the image goes before the buffer.
  MaskLayer = QImage();
  MaskPixels.reset();
  OverlayLayer = QImage();
}

void MainWindow::StartPan() {
  Panning = true;
  // The caller must have set CursorPos already, since the pan is measured from this point.
  PanAnchor = CursorPos;
  View().setCursor(Qt::SizeAllCursor);
}

// Needs a valid StepIndex, which BrushPress and OpenBrushPanel check. The mask takes the size of
// the step's result, so the zoom does not limit its detail, while the overlay takes the size of
// the view.
void MainWindow::StartStroke() {
  const Picture& result = Steps[StepIndex].Buffer;
  MaskPixels = std::make_shared<PixelBuffer>(std::max(1, result->Width), std::max(1, result->Height));
  // The image wraps the buffer's memory without copying, so what QPainter draws lands directly in
  // MaskPixels. Do not keep a copy of MaskLayer during a stroke: QImage would then detach on the
  // next painting and the buffer would get no more dabs.
  MaskLayer = QImage(reinterpret_cast<uchar*>(MaskPixels->Pixels.data()), MaskPixels->Width, MaskPixels->Height,
                     MaskPixels->Width * 4, QImage::Format_ARGB32_Premultiplied);
  OverlayLayer = Transparent(View().width(), View().height());
  Dirty = {};
  // BrushMove measures the Ctrl grace period from here.
  StrokeStartTick = View().Now();
  CtrlHeld = false;
  // A click without any movement still leaves one dab, and LastPoint gets its starting value.
  Dab(CursorPos);
  View().Invalidate();
}

void MainWindow::Dab(QPointF p) {
  if (MaskLayer.isNull() || OverlayLayer.isNull()) return;
  // Set before the tests below, so that a path outside the picture is followed too and the stroke
  // re-enters at the right place.
  LastPoint = p;
  const QRectF shown = View().ImageRect();
  // Written as a negation so that a NaN width is turned away along with zero; the width is a
  // divisor below.
  if (!(shown.width() > 0)) return;
  // View units per picture pixel. A picture 2000 wide shown 500 wide gives 0.25; with its left
  // edge at 100, a pointer at 200 falls on picture column 400, and a brush of 40 needs a stamp of
  // 160.
  const float s = static_cast<float>(shown.width()) / static_cast<float>(MaskLayer.width());
  const float px = static_cast<float>(p.x() - shown.x()) / s;
  const float py = static_cast<float>(p.y() - shown.y()) / s;
  const QImage& stamp = StampAt(BrushSizeValue() / s);
  const float r = static_cast<float>(stamp.width()) * 0.5f;
  const float w = static_cast<float>(MaskLayer.width()), h = static_cast<float>(MaskLayer.height());
  // Skips dabs that lie wholly outside the picture. With r = 80 and a width of 2000, a centre at
  // 2081 is skipped while one at 2079 still touches the edge.
  if (-r > px || -r > py || px > w + r || py > h + r) return;
  {
    QPainter mask(&MaskLayer);
    mask.setRenderHint(QPainter::SmoothPixmapTransform);
    mask.drawImage(QPointF(px - r, py - r), stamp);
  }
  {
    const QImage& view = EnsureViewStamp();
    QPainter overlay(&OverlayLayer);
    overlay.drawImage(p - QPointF(view.width() / 2.0, view.height() / 2.0), view);
  }
  // Two spare pixels on each side take in the edge that smooth drawing spreads. With px = 400.5
  // and r = 80 the columns run from 318 to 483; the upper bounds are exclusive.
  MaskTools::Rectangle box{static_cast<int32_t>(std::floor(px - r)) - 2, static_cast<int32_t>(std::floor(py - r)) - 2,
                           static_cast<int32_t>(std::ceil(px + r)) + 2, static_cast<int32_t>(std::ceil(py + r)) + 2};
  box = {std::max(box.X0, 0), std::max(box.Y0, 0), std::min(box.X1, MaskLayer.width()),
         std::min(box.Y1, MaskLayer.height())};
  if (box.IsEmpty()) return;
  // An empty Dirty is replaced, not merged: its zero corner would stretch the box to the picture's
  // origin. ApplyStroke later searches this box for the mask's bounds.
  Dirty = Dirty.IsEmpty() ? box
                          : MaskTools::Rectangle{std::min(Dirty.X0, box.X0), std::min(Dirty.Y0, box.Y0),
                                                 std::max(Dirty.X1, box.X1), std::max(Dirty.Y1, box.Y1)};
}

void MainWindow::StrokeTo(QPointF p) {
  // Copied because each Dab moves LastPoint while the loop still needs the segment's start.
  const QPointF from = LastPoint;
  const double d = std::hypot(p.x() - from.x(), p.y() - from.y());
  // A brush of 50 gives a spacing of 10; one of 4 would give 0.8 and is raised to 1.
  const double spacing = std::max(1.0f, BrushSizeValue() * 0.2f);
  // LastPoint stays where it was, so small movements add up until they reach the spacing.
  if (spacing > d) return;
  const double steps = std::floor(d / spacing);
  // The whole segment is divided evenly, with the last dab on p: a distance of 35 at spacing 10
  // gives 3 dabs about 11.7 apart. The cap is there because converting a double beyond the int
  // range is undefined.
  const int n = std::max(1, steps >= 2147483647.0 ? 2147483647 : static_cast<int>(steps));
  for (int i = 1; i <= n; ++i) Dab(from + (p - from) * (static_cast<double>(i) / n));
  LastPoint = p;
}

bool MainWindow::BrushPress(QMouseEvent& press) {
  if (!ui_.BrushPanel->isVisible() || press.button() != Qt::LeftButton) return false;
  // The press counts as taken although nothing starts, unlike the false above for a closed panel
  // or another button.
  if (RunningId != -1 || Busy || StepIndex < 0) return true;
  // StartPan and StartStroke both read CursorPos, so it is set before the branches. Ctrl is tested
  // first and pans in wand mode too.
  CursorPos = press.position();
  if (press.modifiers().testFlag(Qt::ControlModifier)) {
    StartPan();
  } else if (WandMode) {
    WandClick(CursorPos, press.modifiers());
  } else {
    StartStroke();
  }
  return true;
}

bool MainWindow::BrushMove(QPointF point, Qt::KeyboardModifiers modifiers) {
  if (!ui_.BrushPanel->isVisible()) return false;
  PointerInside = true;
  CursorPos = point;
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  // Only a stroke younger than 300 ms becomes a pan. After that Ctrl leaves the stroke running and
  // merely changes the cursor and hides the brush outline.
  if (ctrl && Stroking() && View().Now() - StrokeStartTick < kPanGraceMs) {
    DisposeLayers();
    StartPan();
  }
  if (Panning) {
    const QPointF step = CursorPos - PanAnchor;
    View().PanBy(step.x(), step.y());
    // The anchor follows the pointer, so each call pans by the latest movement and not by the
    // total. Right after StartPan the step is zero.
    PanAnchor = CursorPos;
    return true;
  }
  if (ctrl) View().setCursor(Qt::SizeAllCursor);
  else if (WandMode) View().setCursor(WandCursor(modifiers));
  else View().unsetCursor();
  CtrlHeld = ctrl;
  if (Stroking()) StrokeTo(CursorPos);
  View().Invalidate();
  return true;
}

bool MainWindow::BrushRelease(QMouseEvent& release) {
  if (!ui_.BrushPanel->isVisible() || release.button() != Qt::LeftButton) return false;
  Panning = false;
  if (WandMode) View().setCursor(WandCursor(release.modifiers()));
  else View().unsetCursor();
  // A release that ends a pan or a wand click has no stroke to apply.
  if (!Stroking()) return true;
  CursorPos = release.position();
  StrokeTo(CursorPos);
  // StrokeTo ignores a remainder shorter than the spacing, so this dab makes the stroke end
  // exactly where the button was released.
  if (LastPoint != CursorPos) Dab(CursorPos);
  ApplyStroke();
  return true;
}

// Lets the cursor and the outline follow the Ctrl key while the pointer rests, when no BrushMove
// comes. A pan in progress keeps its cursor.
void MainWindow::BrushCtrlKey(const QKeyEvent& key, bool down) {
  if (!ui_.BrushPanel->isVisible() || !PointerInside || key.key() != Qt::Key_Control) return;
  CtrlHeld = down;
  if (!Panning) {
    if (down) View().setCursor(Qt::SizeAllCursor);
    else if (WandMode) View().setCursor(WandCursor(Qt::NoModifier));
    else View().unsetCursor();
  }
  View().Invalidate();
}

// Collects what is to be drawn by value, so the returned function reads no members and shows the
// state of this moment. Copying the layer is cheap, since QImage shares pixels until one side is
// painted on.
std::function<void(QPainter&)> MainWindow::BrushOverlay(QSizeF viewSize) {
  std::function<void(QPainter&)> selection = PaintSelection(viewSize);
  const bool layers = !MaskLayer.isNull() && !OverlayLayer.isNull();
  QImage stroke = layers ? OverlayLayer : QImage();
  // The stamp under the pointer that StrokeTo has not set yet because the distance is still below
  // the spacing. It is shown in the overlay but is not part of the mask.
  QImage pending = layers && LastPoint != CursorPos ? ViewStamp : QImage();
  const QRectF shown = View().ImageRect();
  const QPointF cursor(static_cast<float>(CursorPos.x()), static_cast<float>(CursorPos.y()));
  const double radius = BrushSizeValue() * 0.5;
  const bool outline = PointerInside && !CtrlHeld && !Panning && !WandMode;
  return [selection, stroke, pending, shown, cursor, radius, outline](QPainter& canvas) {
    if (selection) selection(canvas);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    if (!stroke.isNull()) {
      // The stroke in magenta at three quarters of its coverage, only over
      // the picture.
      QImage tinted = stroke;
      {
        // Painting detaches this copy, so the captured stroke stays untouched if the function is
        // called again.
        QPainter tint(&tinted);
        if (!pending.isNull())
          tint.drawImage(cursor - QPointF(pending.width() / 2.0, pending.height() / 2.0), pending);
        // SourceIn keeps the tint only in proportion to the alpha already there: coverage 128 with
        // tint alpha 192 gives about 96.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), QColor::fromRgba(kStrokeTint));
      }
      canvas.setClipRect(shown, Qt::IntersectClip);
      canvas.drawImage(QPointF(0, 0), tinted);
      // The clip is lifted again so that the outline can extend beyond the picture.
      canvas.setClipping(false);
    }
    if (outline) {
      canvas.setBrush(Qt::NoBrush);
      canvas.setPen(QPen(QColor(Qt::white), 1.5));
      canvas.drawEllipse(cursor, radius, radius);
      // A dark ring just outside the white one keeps the outline visible on both light and dark
      // pictures.
      canvas.setPen(QPen(QColor::fromRgba(0xCC000000), 1.0));
      canvas.drawEllipse(cursor, radius + 1.5, radius + 1.5);
    }
    canvas.restore();
  };
}

}  // namespace gr
