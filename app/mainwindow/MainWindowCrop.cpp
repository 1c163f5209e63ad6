// The crop mode of the canvas: a frame dragged over the picture by its eight
// handles or as a whole, a bar with cancel and apply above it and its size
// below, and cutting the current step's pictures to it as one new step.
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/Palette.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/image/Geometry.h"
#include "core/vector/VectorPicture.h"

namespace gr {

namespace {

// Reach around an edge or a midpoint, in canvas pixels. It is compared with the frame's screen
// rectangle, so handles are as easy to hit at low zoom as at high.
constexpr double Near = 10;

// Edges are bit flags: a corner carries the bits of both its sides, so DragCrop moves two edges
// with the same tests that move one.
bool Has(MainWindow::Edges edges, MainWindow::Edges flag) { return (int(edges) & int(flag)) != 0; }

// Truncated toward zero, saturated to 32 bits.
int32_t Whole(double value) {
  // NaN would slip past both comparisons below, and casting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast because converting a double outside the 32-bit range is
  // undefined. Inside it the fraction is dropped: 12.9 gives 12 and -0.5 gives 0.
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

// CropRect is kept in picture pixels, so zooming and panning leave it alone; this maps it to the
// canvas. With the picture's left at 30 and zoom 2, x 10 lands at 50.
QRectF MainWindow::CropScreenRect() const {
  const QRectF image = View().ImageRect();
  const double z = View().Zoom;
  return {image.left() + CropRect.x() * z, image.top() + CropRect.y() * z, CropRect.width() * z,
          CropRect.height() * z};
}

void MainWindow::WireCrop() {
  SignalRelay::Connect(ui_.CropTool, "clicked", [this] { StartCrop(); });
  ui_.SkPaintBox1->installEventFilter(this);
  for (QQuickItem* icon : {static_cast<QQuickItem*>(ui_.Cancel1), static_cast<QQuickItem*>(ui_.Check1)}) {
    // A Qt Quick item receives no mouse presses until it accepts a button, and then the filter
    // would have none to see.
    icon->setAcceptedMouseButtons(Qt::LeftButton);
    icon->installEventFilter(this);
  }
  // The bar and the badge are separate items with fixed positions, so they must follow when the
  // view moves. The frame needs no such step, as it is worked out again at each paint.
  QObject::connect(ui_.SkPaintBox1, &ImageView::viewChanged, this, [this] {
    if (Cropping) PlaceCropBar();
  });
}

// The tool button is a toggle: a second click leaves the mode without cutting anything.
void MainWindow::StartCrop() {
  if (Cropping) {
    EndCrop();
    return;
  }
  if (ToolRefused()) return;
  LeaveTools(true);
  if (View().Split) ToggleSplitView();
  ImageView& view = View();
  const QRectF image = view.ImageRect();
  // A picture reaching beyond the canvas is fitted first, so that the handles on its far edges
  // start within reach.
  if (image.left() < 0 || image.top() < 0 || image.right() > view.width() || image.bottom() > view.height())
    view.Fit();
  else
    view.KeepCentre([] {});
  const PixelBuffer& result = *Steps[StepIndex].Buffer;
  // One screen pixel, measured in picture pixels. At zoom 0.5 it is 2, so a picture 800 wide
  // starts with a frame at x 2, 796 wide. The lower bound of zero keeps a tiny picture from giving
  // a negative size.
  const double inset = 1 / view.Zoom;
  CropRect = QRectF(inset, inset, std::max(0.0, result.Width - 2 * inset), std::max(0.0, result.Height - 2 * inset));
  Cropping = true;
  // The overlay reads CropRect and CropHover when it paints, so a change to either needs only an
  // Invalidate.
  view.Overlay = [this](QSizeF) { return [this](QPainter& painter) { PaintCropRect(painter); }; };
  ui_.HistoryRect->setVisible(false);
  ui_.CropSize->setVisible(true);
  ui_.CropBar->setVisible(true);
  PlaceCropBar();
  view.Invalidate();
}

// Leaves CropRect as it is, which ApplyCrop relies on: it ends the mode first and reads the
// rectangle afterwards.
void MainWindow::EndCrop() {
  if (!Cropping) return;
  Cropping = false;
  CropDrag = {};
  CropHover = Edges::None;
  View().Overlay = nullptr;
  View().unsetCursor();
  View().Invalidate();
  ui_.CropSize->setVisible(false);
  ui_.CropBar->setVisible(false);
  ui_.HistoryRect->setVisible(true);
}

// Corners are tried first, then the middles of the sides, then the inside. A side answers only
// near its midpoint: for a frame at (50, 50) sized 200 by 100, the point (55, 80) is 20 away from
// the middle of the left side and so grabs the whole frame.
MainWindow::Edges MainWindow::CropHitTest(QPointF p) const {
  const QRectF r = CropScreenRect();
  if (!r.adjusted(-Near, -Near, Near, Near).contains(p)) return Edges::None;
  auto near = [](double a, double b) { return std::abs(a - b) <= Near; };
  // Left and top win when both opposite edges are in reach, as on a frame that zooming out has
  // made very narrow.
  const int horizontal = near(p.x(), r.left()) ? int(Edges::Left) : near(p.x(), r.right()) ? int(Edges::Right) : 0;
  const int vertical = near(p.y(), r.top()) ? int(Edges::Top) : near(p.y(), r.bottom()) ? int(Edges::Bottom) : 0;
  if (horizontal != 0 && vertical != 0) return static_cast<Edges>(horizontal | vertical);
  if (horizontal != 0 && near(p.y(), r.center().y())) return static_cast<Edges>(horizontal);
  if (vertical != 0 && near(p.x(), r.center().x())) return static_cast<Edges>(vertical);
  const bool inside = p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
  return inside ? Edges::Inside : Edges::None;
}

void MainWindow::SetCropHover(Edges edges) {
  if (CropHover == edges) return;
  CropHover = edges;
  View().Invalidate();
}

// Works from the rectangle at the press and the whole way moved since, not from the last position.
// An edge stopped by the minimum size therefore meets the pointer again when it comes back.
void MainWindow::DragCrop(Edges grab, QPointF delta, QRectF start) {
  // The smallest side is 20 canvas pixels, which is 10 picture pixels at zoom 2.
  const double m = 20 / View().Zoom;
  double l = start.x(), t = start.y(), r = start.x() + start.width(), b = start.y() + start.height();
  if (grab == Edges::Inside) {
    l += delta.x();
    r += delta.x();
    t += delta.y();
    b += delta.y();
  } else {
    // The grabbed edge stops short of the opposite one, which stays put. At zoom 1, a left edge at
    // 100 with the right at 150, dragged by 45, stops at 130 instead of 145.
    if (Has(grab, Edges::Left)) l = std::min(l + delta.x(), r - m);
    if (Has(grab, Edges::Right)) r = std::max(r + delta.x(), l + m);
    if (Has(grab, Edges::Top)) t = std::min(t + delta.y(), b - m);
    if (Has(grab, Edges::Bottom)) b = std::max(b + delta.y(), t + m);
  }
  // The frame may hang over the picture's border; ClipToPicture takes off the overhang when the
  // crop is applied.
  CropRect = QRectF(QPointF(std::min(l, r), std::min(t, b)), QPointF(std::max(l, r), std::max(t, b)));
  PlaceCropBar();
  View().Invalidate();
}

// Truncates just as ApplyCrop does, so a frame of 99.9 by 40.2 reads "99 x 40" and is cut to that
// size where it lies wholly on the picture.
std::string MainWindow::CropSizeText(double width, double height) {
  return std::to_string(Whole(width)) + " x " + std::to_string(Whole(height));
}

void MainWindow::PlaceCropBar() {
  const QRectF r = CropScreenRect();
  const double cx = r.center().x();
  // Both lie in the canvas's coordinates.
  auto place = [this](QQuickItem* item, double left, double top) {
    // An item's position counts from its parent, which need not be the canvas, so the point is
    // converted first.
    const QPointF at = item->parentItem() ? item->parentItem()->mapFromItem(ui_.SkPaintBox1, QPointF(left, top))
                                          : QPointF(left, top);
    item->setPosition(at);
  };
  // The bar goes 42 above the frame's top unless that is less than 16 from the canvas's top; then
  // it moves inside the frame. A top at 58 puts it at 16, a top at 57 at 63.
  const double barTop = r.top() - 6 - 36 < 16 ? r.top() + 6 : r.top() - 6 - 36;
  place(ui_.CropBar, cx - 50, barTop);
  ui_.CropSizeLabel->SetText(QString::fromStdString(CropSizeText(CropRect.width(), CropRect.height())));
  // The badge's width follows its text.
  const double width = ui_.CropSize->width();
  // The same choice at the lower end: in a canvas 600 high, a bottom at 558 puts the badge at 564,
  // below the frame, and a bottom at 559 puts it at 517, inside.
  const double sizeTop = View().height() < r.bottom() + 6 + 36 ? r.bottom() - 6 - 36 : r.bottom() + 6;
  place(ui_.CropSize, cx - width / 2, sizeTop);
}

void MainWindow::PaintCropRect(QPainter& painter) {
  const QRectF screen = CropScreenRect();
  // Rounded to whole pixels so that the half-pixel inset below puts the one-pixel lines exactly on
  // pixel rows and columns instead of blurring them over two.
  const QRectF r(QPointF(std::nearbyint(screen.left()), std::nearbyint(screen.top())),
                 QPointF(std::nearbyint(screen.right()), std::nearbyint(screen.bottom())));
  const QColor frame = QColor::fromRgba(Palette::Light ? 0xFF334155 : 0xFFFFFFFF);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(r, QColor::fromRgba(0x77E0E0E0));
  const QRectF inset = r.adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(Qt::NoBrush);
  // The dark line is drawn solid and the dashes over it, so it shows through their gaps and the
  // frame stands out on bright and dark pictures alike.
  painter.setPen(QPen(QColor::fromRgba(0x88000000), 1));
  painter.drawRect(inset);
  QPen dashed(frame, 1);
  dashed.setDashPattern({3, 1});
  dashed.setDashOffset(0.5);
  painter.setPen(dashed);
  painter.drawRect(inset);
  auto handle = [&](Edges which, QPointF centre, double radius, QColor outline) {
    painter.setBrush(QColor::fromRgba(CropHover == which ? 0xFFFF0000 : 0xFFFFFFFF));
    painter.setPen(QPen(outline, 1));
    painter.drawEllipse(centre, radius, radius);
  };
  handle(Edges::TopLeft, r.topLeft(), 5, frame);
  handle(Edges::TopRight, r.topRight(), 5, frame);
  handle(Edges::BottomLeft, r.bottomLeft(), 5, frame);
  handle(Edges::BottomRight, r.bottomRight(), 5, frame);
  const QColor edge = QColor::fromRgba(0xFF1072C5);
  const QPointF up(-1, -1);
  handle(Edges::Top, QPointF(r.center().x(), r.top()) + up, 6, edge);
  handle(Edges::Bottom, QPointF(r.center().x(), r.bottom()) + up, 6, edge);
  handle(Edges::Left, QPointF(r.left(), r.center().y()) + up, 6, edge);
  handle(Edges::Right, QPointF(r.right(), r.center().y()) + up, 6, edge);
  painter.restore();
}

// Returns the overlap of the rectangle and the picture, or null if they share no pixel. The sums
// are 64-bit because Whole may hand over saturated values. With x -20 and width 100 on a wide
// picture, columns 0 to 79 remain.
std::shared_ptr<const PixelBuffer> MainWindow::ClipToPicture(const PixelBuffer& picture, int32_t x, int32_t y,
                                                            int32_t width, int32_t height) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + width, picture.Width);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + height, picture.Height);
  if (x1 <= x0 || y1 <= y0) return nullptr;
  return std::make_shared<PixelBuffer>(picture.Crop(static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                                                    static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)));
}

void MainWindow::ApplyCrop() {
  // While a job runs the press is ignored and the mode stays open, so the frame is not lost.
  if (!Cropping || RunningId != -1 || Busy) return;
  EndCrop();
  if (StepIndex < 0) return;
  // A copy, so its pictures stay alive whatever pushing the new step does to the list.
  const HistoryStep step = Steps[StepIndex];
  const int32_t x = Whole(CropRect.x()), y = Whole(CropRect.y());
  const int32_t width = Whole(CropRect.width()), height = Whole(CropRect.height());
  // A source of another size lies centred on the result (as the mask tools
  // place it), so it is cut where the frame lies over it.
  auto shifted = [](int32_t at, int32_t resultSide, int32_t sourceSide) {
    // Half the difference in size moves the cut. At 150 on a result 1000 wide, a source 800 wide
    // is cut from 50 and one 1200 wide from 250.
    const int64_t moved = int64_t{at} - (int64_t{resultSide} - sourceSide) / 2;
    return static_cast<int32_t>(std::clamp<int64_t>(moved, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  Picture source = ClipToPicture(*step.Source, shifted(x, step.Buffer->Width, step.Source->Width),
                                 shifted(y, step.Buffer->Height, step.Source->Height), width, height);
  if (!source) return;
  Picture result = ClipToPicture(*step.Buffer, x, y, width, height);
  if (!result) return;
  std::shared_ptr<const VectorPicture> vector;
  // A vector picture of another size would not line up with the frame's pixels, so it is dropped.
  // The cut uses the clipped corner and the clipped result's size, which keeps both the same size.
  if (step.Vector && step.Vector->Width == step.Buffer->Width && step.Vector->Height == step.Buffer->Height)
    vector = std::make_shared<VectorPicture>(
        Geometry::CropVector(*step.Vector, std::max(x, 0), std::max(y, 0), result->Width, result->Height));
  // Keeps the two one object if they were one before; ApplyFrame and ApplyStrokes compare these
  // pointers to avoid doing the work twice.
  if (step.Buffer == step.Source) result = source;
  PushKeepingCentre(result, source, vector);
}

// True swallows the event before the canvas sees it, which keeps the canvas's own mouse handling
// out of the way during a crop.
bool MainWindow::HandleCropEvent(QObject* watched, QEvent* event) {
  if (!Cropping) return false;
  const QEvent::Type type = event->type();
  if (watched == ui_.Cancel1 || watched == ui_.Check1) {
    if (type != QEvent::MouseButtonPress) return false;
    if (watched == ui_.Cancel1)
      EndCrop();
    else
      ApplyCrop();
    return true;
  }
  if (watched != ui_.SkPaintBox1) return false;
  ImageView& view = View();
  switch (type) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      // The bar's icons let presses through to the canvas beneath them.
      auto over = [&](QQuickItem* icon) {
        return icon->isVisible() && QRectF(0, 0, icon->width(), icon->height())
                                        .contains(icon->mapFromItem(&view, mouse->position()));
      };
      // The icons are tested before the frame because the bar can lie inside it, where the press
      // would otherwise start a drag.
      if (over(ui_.Cancel1)) {
        EndCrop();
        return true;
      }
      if (over(ui_.Check1)) {
        ApplyCrop();
        return true;
      }
      const Edges hit = CropHitTest(mouse->position());
      if (hit != Edges::None) {
        CropDrag = {true, hit, mouse->position(), CropRect};
        // With the grab, moves keep arriving after the pointer leaves the canvas.
        view.grabMouse();
      }
      return true;
    }
    case QEvent::MouseMove:
    case QEvent::HoverMove: {
      const QPointF position = type == QEvent::MouseMove ? static_cast<QMouseEvent*>(event)->position()
                                                          : static_cast<QHoverEvent*>(event)->position();
      if (CropDrag.Dragging) {
        // Canvas pixels become picture pixels here: 30 at zoom 0.5 is a move of 60.
        DragCrop(CropDrag.Grab, (position - CropDrag.Start) / view.Zoom, CropDrag.StartRect);
        return true;
      }
      const Edges hit = CropHitTest(position);
      // Only the eight handles light up, so moving about inside the frame causes no repaint. The
      // cursor below still uses the real hit.
      SetCropHover(hit == Edges::Inside ? Edges::None : hit);
      switch (hit) {
        case Edges::Left:
        case Edges::Right: view.setCursor(Qt::SizeHorCursor); break;
        case Edges::Top:
        case Edges::Bottom: view.setCursor(Qt::SizeVerCursor); break;
        case Edges::TopLeft:
        case Edges::BottomRight: view.setCursor(Qt::SizeFDiagCursor); break;
        case Edges::TopRight:
        case Edges::BottomLeft: view.setCursor(Qt::SizeBDiagCursor); break;
        case Edges::Inside: view.setCursor(Qt::SizeAllCursor); break;
        default: view.unsetCursor(); break;
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      CropDrag = {};
      if (view.keepMouseGrab() || view.window()->mouseGrabberItem() == &view) view.ungrabMouse();
      return true;
    case QEvent::HoverLeave:
      // During a drag the pointer may leave the canvas while its handle stays lit.
      if (!CropDrag.Dragging) SetCropHover(Edges::None);
      return false;
    default:
      return false;
  }
}

}  // namespace gr
