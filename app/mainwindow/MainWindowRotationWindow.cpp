// The rotation window and the canvas while the tool is open: the buttons,
// the angle box, the fine track under the pointer, the dial's handle dragged
// around the picture's centre, the guide grid and dial drawn over the view,
// and the floating panels dragged by their empty places.
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Controls/ImageView.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/image/Numerics.h"

namespace gr {

namespace {

// The knob's half width and the track's travel (its width less the knob).
constexpr double KnobHalf = 10.5;
// Reach of the handle in view units, measured from its centre; twice its painted radius of 9, so
// that it is easier to catch.
constexpr double HandleReach = 18;
// Counted in device pixels, since the grid is painted with the scale taken out.
constexpr int GridStep = 44;

// Held at 1 or more, because DragRotationTrack divides by it and a very narrow area would
// otherwise give zero or a negative travel.
double Travel(const QQuickItem& area) { return std::max(1.0, area.width() - 2 * KnobHalf); }

// Drags a panel by a press on any place that is not a focusable control.
class FloatingPanel : public QObject {
 public:
  // The panel is the parent and deletes the filter with itself. The left button has to be
  // accepted, or the item would get no presses to filter.
  FloatingPanel(QQuickItem* panel, MainWindow& window) : QObject(panel), panel_(panel), window_(window) {
    panel->setAcceptedMouseButtons(Qt::LeftButton);
    panel->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != panel_) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        QQuickItem* source = panel_;
        // Walks down to the deepest child under the press, mapping the point into each item's own
        // coordinates; childAt returns null at the end and source keeps the last item found.
        for (QQuickItem* below = source; below != nullptr;) {
          source = below;
          const QPointF at = source->mapFromItem(panel_, mouse->position());
          below = source->childAt(at.x(), at.y());
        }
        if (AdvWindow::IsOnFocusable(source, panel_)) return false;
        // The grabbed point in the panel's coordinates, which the moves keep under the pointer.
        grip_ = mouse->position();
        dragging_ = true;
        window_.BringToFront(panel_);
        panel_->setOpacity(0.75);
        event->accept();  // the panel keeps the pointer
        return true;
      }
      case QEvent::MouseMove: {
        if (!dragging_) return false;
        QQuickItem* root = window_.Named().Root;
        // Starts from the scene position, as a position relative to the panel would shift whenever
        // the panel moves. With the parent at the root's origin, a grip of (10, 5) and the pointer
        // at (110, 65) put the corner at (100, 60).
        const QPointF inRoot = root->mapFromScene(static_cast<QMouseEvent*>(event)->scenePosition());
        const QPointF topLeft = panel_->parentItem()->mapFromItem(root, inRoot - grip_);
        panel_->setPosition(topLeft);
        return true;
      }
      case QEvent::MouseButtonRelease:
      // Losing the pointer ends the drag like a release, so the panel does not stay translucent
      // and following.
      case QEvent::UngrabMouse:
        if (!dragging_) return false;
        dragging_ = false;
        panel_->setOpacity(1);
        return true;
      default:
        return false;
    }
  }

 private:
  QQuickItem* panel_;
  MainWindow& window_;
  QPointF grip_;
  bool dragging_ = false;
};

}  // namespace

// Nothing is kept here, since the panel owns the new object.
void MainWindow::MakeFloating(QQuickItem* panel) { new FloatingPanel(panel, *this); }

// To be called once, after the controls in ui_ exist: a second call would add further floating
// filters to the panels.
void MainWindow::WireRotation() {
  auto leave = [this] { LeaveRotation(); };
  SignalRelay::Connect(ui_.RotationClose, "clicked", leave);
  SignalRelay::Connect(ui_.RotationCancel, "clicked", leave);
  SignalRelay::Connect(ui_.RotationApply, "clicked", [this] { ApplyRotation(); });
  SignalRelay::Connect(ui_.RotateLeft, "clicked", [this] { QuarterTurn(false); });
  SignalRelay::Connect(ui_.RotateRight, "clicked", [this] { QuarterTurn(true); });
  SignalRelay::Connect(ui_.RotationAuto, "clicked", [this] { AutoStraighten(); });
  SignalRelay::Connect(ui_.RotationCrop, "checkedChanged", [this] {
    // The crop changes the size of the turned picture, so the preview has to be made anew; with
    // the tool closed there is nothing to show.
    if (RotationMode) PreviewRotation();
  });
  SignalRelay::Connect(ui_.RotationAngle, "textChanged", [this] { TypedRotationAngle(); });
  for (QQuickItem* panel : {ui_.RotationWindow, ui_.BrushPanel, ui_.PrintWindow, ui_.TextWindow, ui_.ContourColorWindow})
    MakeFloating(panel);
  ui_.RotationTrackArea->setAcceptedMouseButtons(Qt::LeftButton);
  // The events of the track and the canvas are dealt with in HandleRotationEvent.
  ui_.RotationTrackArea->installEventFilter(this);
  ui_.SkPaintBox1->installEventFilter(this);
}

void MainWindow::PressRotationTrack(QPointF point) {
  const double value = ui_.RotationTrack->property("value").toDouble();
  // Centre of the knob for a value from -1800 to 1800. In an area 381 wide the travel is 360, so
  // value 0 puts it at 190.5.
  const double knob = (value + 1800) * Travel(*ui_.RotationTrackArea) / 3600 + KnobHalf;
  const double offset = point.x() - knob;
  // A press beside the knob moves the angle by one tenth of a degree towards the pointer and
  // starts no drag.
  if (std::abs(offset) > KnobHalf) {
    TurnTo(static_cast<float>((RoundEven(value) + (offset > 0 ? 1 : -1)) / 10));
    return;
  }
  // Keeps where the drag began and the value then, so catching the knob off its centre does not
  // make it jump.
  TrackDrag = {true, point.x(), value};
}

// Works from the whole distance since the press, so rounding does not add up over the moves. With
// a travel of 360 a pixel is worth 10 tenths, one degree; the fine mode makes it one tenth.
// Changing the mode during a drag rescales the whole distance.
void MainWindow::DragRotationTrack(QPointF point, bool fine) {
  if (!TrackDrag.Dragging) return;
  double delta = point.x() - TrackDrag.StartX;
  if (!fine) delta *= 3600 / Travel(*ui_.RotationTrackArea);
  const double value = RoundEven(std::clamp(TrackDrag.StartValue + delta, -1800.0, 1800.0));
  TurnTo(static_cast<float>(value / 10));
}

// None without a picture or when the radius falls below 40; the handle then can neither be seen
// nor caught. The upper limit is in device pixels, hence the division. At a ratio of 1, a view of
// 800 by 600 gives 300 - 24 = 276.
std::optional<MainWindow::Dial> MainWindow::RotationDial() const {
  const ImageView& view = View();
  const double scaling = view.window() != nullptr ? view.window()->effectiveDevicePixelRatio() : 1;
  const double radius = std::min(573 / scaling, std::min(view.width(), view.height()) / 2 - 24);
  if (!(radius >= 40) || !view.Image) return std::nullopt;
  return Dial{view.ImageRect().center(), radius};
}

// Angle 0 lies to the right of the centre, and as y grows downwards, 90 lies below it. The angle
// is rounded to tenths, like the track and the drag.
QPointF MainWindow::DialPoint(const Dial& dial) const {
  const double radians = RoundEven(static_cast<double>(RotationAngle) * 10) / 10 * std::numbers::pi / 180;
  return dial.Centre + dial.Radius * QPointF(std::cos(radians), std::sin(radians));
}

std::function<void(QPainter&)> MainWindow::DialPainter(QSizeF viewSize) {
  const std::optional<Dial> dial = RotationDial();
  const QPointF handle = dial ? DialPoint(*dial) : QPointF();
  // Everything is captured by value, so the painter does not read the window's state when it runs.
  return [viewSize, dial, handle](QPainter& painter) { PaintRotationDial(painter, viewSize, dial, handle); };
}

void MainWindow::PaintRotationDial(QPainter& painter, QSizeF viewSize, const std::optional<Dial>& dial,
                                   QPointF handle) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  // Takes out the horizontal scale of the device, so that one unit is one device pixel and the
  // thin lines stay sharp. A zero is replaced by 1, as it is divided by below.
  const double s = painter.deviceTransform().m11() != 0 ? painter.deviceTransform().m11() : 1;
  const double width = viewSize.width() * s, height = viewSize.height() * s;
  painter.scale(1 / s, 1 / s);
  // Lines across one extent at the steps of the other, the centre line darker.
  auto grid = [&painter](double extent, double across, bool vertical) {
    const double c = std::floor(extent / 2);
    // Counts outwards from the centre line. For an extent of 200 the centre is 100 and k starts at
    // -3, which gives -32, just outside, then 12, 56, 100, 144 and 188.
    for (int k = -static_cast<int>(std::ceil(c / GridStep)); c + GridStep * k <= extent; ++k) {
      const double at = c + GridStep * k;
      const bool centre = k == 0;
      // A dark line with a light one beside it shows on both bright and dark pictures. The halves
      // put a pen of width 1 on the middle of a pixel.
      for (const auto& [shift, colour] :
           {std::pair{0.5, QColor(0, 0, 0, centre ? 89 : 46)}, std::pair{1.5, QColor(255, 255, 255, centre ? 140 : 77)}}) {
        painter.setPen(QPen(colour, 1));
        if (vertical)
          painter.drawLine(QPointF(at + shift, 0), QPointF(at + shift, across));
        else
          painter.drawLine(QPointF(0, at + shift), QPointF(across, at + shift));
      }
    }
  };
  grid(width, height, true);
  grid(height, width, false);
  painter.restore();
  // The grid is drawn even when there is no room for the dial.
  if (!dial) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  auto stroke = [&painter](QPointF centre, double radius, double strokeWidth, QRgb colour, bool filled) {
    if (filled) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(colour));
    } else {
      painter.setPen(QPen(QColor::fromRgba(colour), strokeWidth));
      painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(centre, radius, radius);
  };
  // The wider dark ring goes first and leaves a rim around the light one; the handle comes last,
  // to cover both.
  stroke(dial->Centre, dial->Radius, 3, 0xA0000000, false);
  stroke(dial->Centre, dial->Radius, 1.5, 0xFF9FD3FF, false);
  stroke(handle, 9, 0, 0xFF7EC8FF, true);
  stroke(handle, 9, 2, 0xFF000000, false);
  painter.restore();
}

// Returns true when the event is used up here. Keys count only while the focus is in the visible
// rotation window, so typing elsewhere is left alone.
bool MainWindow::HandleRotationEvent(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == window_ && type == QEvent::KeyPress) {
    QQuickItem* focused = window_->activeFocusItem();
    const bool inWindow = ui_.RotationWindow->isVisible() && focused != nullptr &&
                          (focused == ui_.RotationWindow || ui_.RotationWindow->isAncestorOf(focused));
    if (!inWindow) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      LeaveRotation();
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ApplyRotation();
      return true;
    }
    return false;
  }
  if (watched == ui_.RotationTrackArea) {
    switch (type) {
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        PressRotationTrack(static_cast<QMouseEvent*>(event)->position());
        // Accepted, so that the area keeps the pointer while the knob is dragged.
        event->accept();
        return true;
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        DragRotationTrack(mouse->position(), (mouse->modifiers() & Qt::ShiftModifier) != 0);
        // A move without a drag is passed on.
        return TrackDrag.Dragging;
      }
      case QEvent::MouseButtonRelease:
        TrackDrag.Dragging = false;
        return true;
      case QEvent::UngrabMouse:
        TrackDrag.Dragging = false;
        return false;
      default:
        return false;
    }
  }
  if (watched != ui_.SkPaintBox1 || !RotationMode) return false;
  ImageView& view = View();
  switch (type) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const std::optional<Dial> dial = RotationDial();
      if (mouse->button() != Qt::LeftButton || !dial) return false;
      const QPointF d = mouse->position() - DialPoint(*dial);
      // Compares squares, which needs no root: up to 18 units from the handle's centre it is
      // caught; beyond that the view gets the press.
      if (d.x() * d.x() + d.y() * d.y() > HandleReach * HandleReach) return false;
      DialDragging = true;
      event->accept();  // the view keeps the pointer
      return true;
    }
    case QEvent::MouseMove:
    case QEvent::HoverMove: {
      const bool pressed =
          type == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) != 0;
      const QPointF position = type == QEvent::MouseMove ? static_cast<QMouseEvent*>(event)->position()
                                                          : static_cast<QHoverEvent*>(event)->position();
      const std::optional<Dial> dial = RotationDial();
      // Once caught, only the direction from the centre counts, so the pointer may leave the ring.
      if (DialDragging) {
        if (!dial) return false;
        const QPointF d = position - dial->Centre;
        // Exactly on the centre there is no direction, and the angle stays as it is.
        if (d.x() != 0 || d.y() != 0) {
          // The reverse of DialPoint: a pointer straight below the centre gives 90. Crossing the
          // left side jumps between 180 and -180.
          const double degrees = std::atan2(d.y(), d.x()) * 180 / std::numbers::pi;
          TurnTo(static_cast<float>(RoundEven(degrees * 10) / 10));
        }
        return true;
      }
      // A move with the button held that did not start on the handle belongs to the view.
      if (pressed || !dial) return false;
      const QPointF d = position - DialPoint(*dial);
      if (d.x() * d.x() + d.y() * d.y() > HandleReach * HandleReach) {
        view.unsetCursor();
        return false;
      }
      view.setCursor(Qt::PointingHandCursor);
      return true;
    }
    case QEvent::MouseButtonRelease:
      // A release is used up only if the handle was being dragged, so the view still sees the end
      // of its own presses.
      if (!DialDragging) return false;
      DialDragging = false;
      return true;
    default:
      return false;
  }
}

}  // namespace gr
