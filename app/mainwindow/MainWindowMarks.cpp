// The text and logo marks on the canvas while the text window is open: their
// frames, handles and opacity sliders, what a press takes hold of, dragging,
// scaling from a corner, turning, the arrow keys, the cursors, and the
// overlay that paints them. Geometry is in view units (those of the canvas),
// laid out on the unturned mark and turned with it about its frame's centre.
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Controls/ImageView.h"
#include "app/Controls/SampledDraw.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "core/effects/photolab/PaintKit.h"
#include "core/image/Numerics.h"

namespace gr {

namespace {

constexpr double HandleRadius = 12;  // how near a handle or corner a press must be
constexpr uint32_t White = 0xFFFFFFFFu;

double Distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// fromRgba keeps the alpha byte; QColor's plain constructor from a QRgb would make every colour
// opaque.
QColor Argb(uint32_t colour) { return QColor::fromRgba(colour); }

}  // namespace

// --- Geometry ----------------------------------------------------------------------

QRectF MainWindow::MarkRect(const FloatingMark& mark) const {
  // A mark's position and size are in picture pixels; the zoom and the picture's corner on the
  // canvas turn them into view units. At zoom 0.5 with the picture's left edge at 100, X = 200
  // lands at 200 and a width of 300 becomes 150.
  const ImageView& view = View();
  const QRectF shown = view.ImageRect();
  const double zoom = view.Zoom;
  QRectF frame(shown.left() + mark.X * zoom, shown.top() + mark.Y * zoom, mark.Width() * zoom,
               mark.Height() * zoom);
  // The text gets 5 view units of margin at any zoom. The test is by address, so a copy of
  // TextMark passed in here would get none.
  if (&mark == &TextMark) frame.adjust(-5, -5, 5, 5);
  return frame;
}

// The hit test, the opacity drag and the painter all take their layout from here, so what is drawn
// and what can be grabbed stay together. The frame is unturned; the angle goes along beside it.
MainWindow::MarkGeometry MainWindow::GeometryOf(const FloatingMark& mark) const {
  MarkGeometry geometry;
  geometry.Frame = MarkRect(mark);
  geometry.Angle = mark.Angle;
  geometry.Bar = OpacityBar(geometry.Frame, mark.Angle, View().size());
  geometry.Track = OpacityTrack(geometry.Bar);
  return geometry;
}

// These positions belong to the unturned frame: HitMark turns the pointer back to meet them,
// PaintMark turns the painter. Close and apply lie 24 apart, twice HandleRadius, so no press can
// be near enough to both.
QPointF MainWindow::TurnHandle(const QRectF& frame) { return {frame.right() + 26, frame.center().y()}; }
QPointF MainWindow::CloseHandle(const QRectF& frame) { return {frame.right() - 8, frame.top() - 16}; }
QPointF MainWindow::ApplyHandle(const QRectF& frame) { return {frame.right() + 16, frame.top() - 16}; }

QRectF MainWindow::OpacityBar(const QRectF& frame, float angle, QSizeF view) {
  const double width = std::clamp(frame.width(), 190.0, 300.0), height = 30;
  double left = frame.center().x() - width / 2;
  double top = frame.bottom() + 10;
  // Unturned, the bar sits 10 below the frame, or 10 above it when it would come nearer than 6 to
  // the view's lower edge: the 40 is its height of 30 and the gap. In a view 600 high, a frame
  // ending at 570 puts the bar at 580 to 610, past 594, so it moves up.
  if (angle == 0) {
    if (top + height > view.height() - 6) top = frame.top() - 40;
    // The outer max lets the left margin win when the view is too narrow for the bar and both
    // margins.
    left = std::max(6.0, std::min(left, view.width() - 6 - width));
    top = std::max(top, 6.0);
  } else {
    // A turned bar is judged by where its centre lands: 21 is half the height plus the same margin
    // of 6. It is not pushed in from the sides, since that shift would be made in the mark's
    // turned axes.
    const QPointF centre = RotateAround({left + width / 2, top + height / 2}, frame.center(), angle);
    if (centre.y() > view.height() - 21) top = frame.top() - 40;
  }
  return {left, top, width, height};
}

// The inset of 9 at each end leaves room within the bar for the knob, whose radius is 7, at
// opacity 0 and 1.
QRectF MainWindow::OpacityTrack(const QRectF& bar) {
  return {bar.left() + 9, bar.center().y() - 6, bar.width() - 18, 12};
}

// Corners count 0 top left, 1 top right, 2 bottom left, 3 bottom right. DragMark and the cursor
// choice rely on this order.
QPointF MainWindow::MarkCorner(const QRectF& frame, int index) {
  return {index == 1 || index == 3 ? frame.right() : frame.left(), index >= 2 ? frame.bottom() : frame.top()};
}

// With y growing downwards, positive degrees turn clockwise on screen, as QPainter::rotate does:
// (10, 0) about the origin by 90 becomes (0, 10), which is below it. A negative angle undoes the
// turn.
QPointF MainWindow::RotateAround(QPointF point, QPointF centre, double degrees) {
  const double radians = degrees * std::numbers::pi / 180;
  const double c = std::cos(radians), s = std::sin(radians);
  const double dx = point.x() - centre.x(), dy = point.y() - centre.y();
  return {centre.x() + dx * c - dy * s, centre.y() + dx * s + dy * c};
}

// --- Pointer and keys --------------------------------------------------------------

MarkHit MainWindow::HitMark(QPointF point) {
  // The text is asked first because it is painted last and so lies on top where the two overlap.
  FloatingMark* const marks[] = {&TextMark, &ImageMark};
  for (FloatingMark* mark : marks) {
    if (!mark->Visible) continue;
    if (mark == &TextMark && TextMark.Text.empty()) continue;
    if (mark == &ImageMark && !ImageMark.Picture) continue;
    const MarkGeometry geometry = GeometryOf(*mark);
    const QRectF& frame = geometry.Frame;
    // Turning the pointer back about the frame's centre lets every test below work with upright
    // rectangles.
    const QPointF p = RotateAround(point, geometry.Centre(), -mark->Angle);
    if (geometry.Bar.contains(p)) return {mark, Grip::Opacity};
    if (Distance(p, CloseHandle(frame)) < HandleRadius) return {mark, Grip::Close};
    if (Distance(p, ApplyHandle(frame)) < HandleRadius) return {mark, Grip::Apply};
    if (Distance(p, TurnHandle(frame)) < HandleRadius) return {mark, Grip::Turn};
    const bool inside = frame.contains(p);
    for (int corner = 0; corner < 4; ++corner) {
      const double near = Distance(p, MarkCorner(frame, corner));
      // Inside the frame a corner wins only if it is nearer than the centre, so a tiny mark can
      // still be moved. In a frame of 16 x 16, a press 3 from the centre towards a corner is 8.3
      // from that corner, within its radius, yet takes the box.
      if (near < HandleRadius && (!inside || near < Distance(p, geometry.Centre()))) return {mark, Grip::Corner, corner};
    }
    if (inside) return {mark, Grip::Box};
  }
  return {};
}

// Returns whether the press belonged to a mark. Close and apply act at once and start no drag; the
// other grips record the state from which DragMark works.
bool MainWindow::PressMark(QPointF point, int clicks) {
  const MarkHit hit = HitMark(point);
  switch (hit.Grip) {
    case Grip::None:
      return false;
    case Grip::Close:
      hit.Mark->Visible = false;
      if (hit.Mark == &TextMark) {
        ui_.TextInput->setProperty("text", QString());
      } else {
        ImageMark.Picture = nullptr;
        RememberedLogo = LogoMemory{};
      }
      break;
    case Grip::Apply:
      ApplyMarks();
      break;
    default:
      // A double click on the turning handle sets the mark upright instead of starting another
      // turn.
      if (hit.Grip == Grip::Turn && clicks == 2) {
        hit.Mark->Angle = 0;
        break;
      }
      // Everything is stored as it was at the press, and moving, turning and scaling are reckoned
      // from there, so rounding does not add up from one move to the next. The size field holds
      // the font size for the text and the scale for the logo.
      Dragging = MarkDrag{true,
                          hit.Mark,
                          hit.Mark == &TextMark ? static_cast<double>(TextMark.Size) : ImageMark.Scale,
                          hit.Grip,
                          hit.Corner,
                          hit.Mark->Angle,
                          point,
                          hit.Mark->X,
                          hit.Mark->Y};
      if (hit.Grip == Grip::Box) {
        // Pressing a mark's body chooses the one the arrow keys move. The focus leaves the text
        // field too, as a field with text in it would keep the arrows for its caret.
        ImageMarkActive = hit.Mark == &ImageMark;
        ui_.TextWindow->forceActiveFocus();
      }
      // The opacity jumps to the pressed place at once, without waiting for a move.
      if (hit.Grip == Grip::Opacity) DragMark(point, false);
      break;
  }
  View().Invalidate();
  return true;
}

void MainWindow::DragMark(QPointF point, bool shift) {
  const MarkDrag& drag = Dragging;
  if (!drag.Active || drag.Mark == nullptr) return;
  FloatingMark& mark = *drag.Mark;
  const double zoom = View().Zoom;
  switch (drag.Grip) {
    case Grip::Opacity: {
      const MarkGeometry geometry = GeometryOf(mark);
      const QPointF p = RotateAround(point, geometry.Centre(), -mark.Angle);
      // The inverse of how DrawOpacitySlider places the knob: on a track 172 wide, a pointer 86
      // from its left end gives 0.5. Beyond the ends the clamp holds 0 or 1.
      const double opacity = (p.x() - geometry.Track.left()) / geometry.Track.width();
      mark.Opacity = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
      break;
    }
    case Grip::Turn: {
      const QPointF centre = MarkRect(mark).center();
      const double a1 = std::atan2(point.y() - centre.y(), point.x() - centre.x());
      const double a0 = std::atan2(drag.Press.y() - centre.y(), drag.Press.x() - centre.x());
      // The angle swept about the centre since the press is added to the starting one and brought
      // into the range above -180 up to 180: 170 plus a sweep of 30 gives 200, which becomes -160.
      // Shift then snaps to steps of 15 degrees, otherwise to tenths.
      double angle = (a1 - a0) * 180 / std::numbers::pi + drag.StartAngle;
      while (angle > 180) angle -= 360;
      while (angle <= -180) angle += 360;
      angle = shift ? RoundEven(angle / 15) * 15 : RoundEven(angle * 10) / 10;
      mark.Angle = static_cast<float>(angle);
      break;
    }
    case Grip::Corner: {
      const int c = drag.Corner;
      // These signs point outwards from the centre at the grabbed corner, so pulling away from the
      // mark enlarges it whichever corner is held.
      const double sx = c == 1 || c == 3 ? 1 : -1, sy = c >= 2 ? 1 : -1;
      // Both points are turned about the origin, because only their difference is used and the
      // centre would cancel out.
      const QPointF p = RotateAround(point, {0, 0}, -mark.Angle);
      const QPointF press = RotateAround(drag.Press, {0, 0}, -mark.Angle);
      // The mean of the outward pull along both axes: moving corner 3 by (20, 10) gives 15, and so
      // does moving corner 0 by (-20, -10).
      const double u = (sx * (p.x() - press.x()) + sy * (p.y() - press.y())) / 2;
      // The starting position and size are put back before the opposite corner is measured.
      // Measured on the mark as the last move left it, that corner would drift during the drag.
      mark.X = drag.StartX;
      mark.Y = drag.StartY;
      const bool text = &mark == &TextMark;
      if (text) {
        TextMark.Size = static_cast<float>(drag.StartSize);
      } else {
        ImageMark.Scale = drag.StartSize;
      }
      // Finds the corner across from the grabbed one as it appears on screen, reading the mark's
      // present state, so calls before and after the resize give different points.
      auto opposite = [&] {
        const QRectF frame = MarkRect(mark);
        const QPointF corner(frame.center().x() - sx * frame.width() / 2, frame.center().y() - sy * frame.height() / 2);
        return RotateAround(corner, frame.center(), mark.Angle);
      };
      const QPointF fixed = opposite();
      if (text) {
        // The pull is converted to picture pixels and 0.3 of it goes to the font size. From 40, a
        // pull of 15 at zoom 0.5 gives 40 + 0.3 * 30 = 49.
        TextMark.Size = static_cast<float>(std::clamp(drag.StartSize + 0.3 * u / zoom, 8.0, 500.0));
      } else {
        ImageMark.Scale = ImageMark.ClampScale(drag.StartSize, u, zoom);
      }
      const QPointF moved = opposite();
      // Resizing moves the frame's centre, and with it a turned corner. Shifting the mark by the
      // difference, in picture pixels, keeps the opposite corner where it was.
      mark.X += (fixed.x() - moved.x()) / zoom;
      mark.Y += (fixed.y() - moved.y()) / zoom;
      if (text) SetTextSize(TextMark.Size);
      break;
    }
    case Grip::Box:
      // Pointer travel is in view units and the position in picture pixels: 30 units at zoom 0.5
      // move the mark by 60. No limit is set, so a mark may leave the picture.
      mark.X = drag.StartX + (point.x() - drag.Press.x()) / zoom;
      mark.Y = drag.StartY + (point.y() - drag.Press.y()) / zoom;
      break;
    default:
      return;
  }
  View().Invalidate();
}

bool MainWindow::TextWindowKeyDown(int key, bool shift) {
  if (!ui_.TextWindow->isVisible()) return false;
  // The caret and the lists take their own arrows.
  if (QQuickItem* focused = window_->activeFocusItem()) {
    // The focus may rest on an item deep inside a list, so its parents are searched as well.
    for (QQuickItem* up = focused; up != nullptr; up = up->parentItem())
      if (up->inherits("QQuickListView") || up->inherits("QQuickItemDelegate")) return false;
    // A focused text field keeps its keys, except for the mark's own field while it is empty:
    // there the arrows have no text to move through.
    if (focused->inherits("QQuickTextInput") &&
        (focused != ui_.TextInput || !focused->property("text").toString().isEmpty()))
      return false;
  }
  FloatingMark* mark = nullptr;
  const bool logo = ImageMark.Visible && ImageMark.Picture != nullptr;
  const bool text = TextMark.Visible && !TextMark.Text.empty();
  // With both marks showing, the arrows move the logo only if its body was the last one pressed.
  if (logo && (ImageMarkActive || !text)) {
    mark = &ImageMark;
  } else if (!TextMark.Text.empty()) {
    mark = &TextMark;
  } else {
    return false;
  }
  // A step is at least one picture pixel, and about one view unit when zoomed out: at zoom 0.25 it
  // is 4 pixels, or 40 with Shift. At zoom 2 the rounded value is 0 and the lower bound makes it
  // 1.
  const double step = (shift ? 10 : 1) * std::max(1.0, RoundEven(1 / View().Zoom));
  switch (key) {
    case Qt::Key_Left: mark->X -= step; break;
    case Qt::Key_Right: mark->X += step; break;
    case Qt::Key_Up: mark->Y -= step; break;
    case Qt::Key_Down: mark->Y += step; break;
    default: return false;
  }
  View().Invalidate();
  return true;
}

Qt::CursorShape MainWindow::GripCursor(double base, double angle) {
  // A two-headed cursor looks the same after half a turn, so four shapes 45 degrees apart are
  // enough. Base 45 with angle 30 rounds to 2, the vertical one. Base 45 with angle -90 gives -1;
  // adding 4 after the remainder makes that 3 and keeps the index in range.
  const int k = ((static_cast<int>(RoundEven((base + angle) / 45)) % 4) + 4) % 4;
  constexpr Qt::CursorShape shapes[] = {Qt::SizeHorCursor, Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                        Qt::SizeBDiagCursor};
  return shapes[k];
}

void MainWindow::WireMarksCanvas() {
  ImageView& view = View();
  EventHook::Install(&view, [this](QObject*, QEvent* event) {
    // While the text window is closed every event passes on to the canvas untouched.
    if (!ui_.TextWindow->isVisible()) return false;
    ImageView& view = View();
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) return false;
        const int clicks = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
        if (!PressMark(press->position(), clicks)) return false;
        canvasDoubleClick_ = false;  // a double click on a mark opens no full-screen view
        press->accept();             // the canvas keeps the pointer while a drag lasts
        return true;
      }
      case QEvent::MouseMove:
      case QEvent::HoverMove: {
        // Mouse and hover events share this Qt base class, so one cast serves both.
        const QPointF point = static_cast<QSinglePointEvent*>(event)->position();
        if (Dragging.Active) {
          DragMark(point, (static_cast<QInputEvent*>(event)->modifiers() & Qt::ShiftModifier) != 0);
          return true;
        }
        const MarkHit hit = HitMark(point);
        if (hit.Grip == Grip::None) return false;
        if (hit.Grip == Grip::Corner) {
          // Corners 0 and 3 lie on the diagonal falling to the right, 1 and 2 on the rising one.
          const double base = hit.Corner == 0 || hit.Corner == 3 ? 45 : 135;
          view.setCursor(GripCursor(base, hit.Mark->Angle));
        } else {
          view.setCursor(Qt::PointingHandCursor);
        }
        return true;
      }
      case QEvent::MouseButtonRelease: {
        // Read before the reset, since the answer decides whether the release is used up. After a
        // press on close or apply no drag was active, and the release goes on to the canvas.
        const bool dragged = Dragging.Active;
        Dragging = MarkDrag{};
        view.Invalidate();
        return dragged;
      }
      default:
        return false;
    }
  });
}

// --- Painting ----------------------------------------------------------------------

std::function<std::function<void(QPainter&)>(QSizeF)> MainWindow::MarksPainter() {
  // The outer function gathers the marks' state into a list and the inner one paints from that
  // list alone, without going back to the window's members. With no mark to show it returns null.
  return [this](QSizeF) -> std::function<void(QPainter&)> {
    std::vector<MarkPaint> marks;
    const ImageView& view = View();
    const QRectF shown = view.ImageRect();
    auto common = [&](const FloatingMark& mark) {
      MarkPaint paint;
      paint.Geometry = GeometryOf(mark);
      paint.Opacity = mark.Opacity;
      paint.Zoom = view.Zoom;
      paint.Turning = Dragging.Active && Dragging.Mark == &mark && Dragging.Grip == Grip::Turn;
      return paint;
    };
    // The logo goes in first, so that the text is painted over it.
    if (ImageMark.Visible && ImageMark.Picture) {
      MarkPaint logo = common(ImageMark);
      logo.Logo = ImageMark.GetScaled(static_cast<int32_t>(RoundEven(logo.Geometry.Frame.width())));
      marks.push_back(std::move(logo));
    }
    if (TextMark.Visible && !TextMark.Text.empty()) {
      MarkPaint text = common(TextMark);
      text.IsText = true;
      text.Text = TextMark.Text;
      text.FontFamily = TextMark.FontFamily;
      text.Bold = TextMark.Bold;
      text.Italic = TextMark.Italic;
      text.Shadow = TextShadow;
      text.Size = TextMark.Size;
      text.Colour = TextMark.Colour;
      // The baseline start in view units, taken from the mark's own position and not from the
      // frame, which is 5 wider on each side.
      text.Origin = {shown.left() + TextMark.X * view.Zoom, shown.top() + TextMark.GetBaseline() * view.Zoom};
      marks.push_back(std::move(text));
    }
    if (marks.empty()) return nullptr;
    return [marks = std::move(marks)](QPainter& painter) {
      for (const MarkPaint& mark : marks) PaintMark(painter, mark);
    };
  };
}

namespace {

// A soft shadow under a disc or rounded box: offset (0, 2), about a blur of
// sigma 3, 0xA0000000 at its darkest.
void DrawSoftShadow(QPainter& painter, const QRectF& shape, double radius) {
  const QRectF shadow = shape.translated(0, 2);
  constexpr int rings = 6;
  painter.setPen(Qt::NoPen);
  // Six translucent layers, the widest first, overlap towards the middle and so darken there. The
  // outermost reaches 7.2 beyond the shape with an alpha of about 0.017, the innermost 1.2 with
  // about 0.1.
  for (int ring = rings; ring >= 1; --ring) {
    const double grow = ring * 1.2;
    QColor colour = Argb(0xA0000000u);
    colour.setAlphaF(0.16 * 0xA0 / 255.0 * (1.0 + rings - ring) / rings);
    painter.setBrush(colour);
    painter.drawRoundedRect(shadow.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
  }
}

void DrawHandleDisc(QPainter& painter, QPointF at, double radius) {
  const QRectF disc(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius);
  DrawSoftShadow(painter, disc, radius);
  painter.setBrush(Argb(White));
  // Set only now because DrawSoftShadow leaves the painter without a pen.
  painter.setPen(QPen(Argb(MainWindow::HandleColour), 2));
  painter.drawEllipse(disc);
}

void DrawMarkHandles(QPainter& painter, const QRectF& frame) {
  const QColor accent = Argb(MainWindow::HandleColour);
  const QPointF turn = MainWindow::TurnHandle(frame);
  painter.setPen(QPen(accent, 2));
  // The line stops 9 short of the handle's centre, which is the radius of the disc drawn there.
  painter.drawLine(QPointF(frame.right(), turn.y()), QPointF(turn.x() - 9, turn.y()));
  const QPointF close = MainWindow::CloseHandle(frame), apply = MainWindow::ApplyHandle(frame);
  for (QPointF at : {turn, close, apply}) DrawHandleDisc(painter, at, 9);
  // The turn glyph: three quarters of a circle ending in an arrowhead.
  const double r = 4.5;
  QPainterPath arc;
  arc.arcMoveTo(QRectF(turn.x() - r, turn.y() - r, 2 * r, 2 * r), 60);
  arc.arcTo(QRectF(turn.x() - r, turn.y() - r, 2 * r, 2 * r), 60, -270);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(accent, 1.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(arc);
  // Qt counts the arc's angles counter-clockwise, so it ends at 60 - 270 = -210, the same as 150.
  // For cos and sin with y downwards that place is 210, which puts the tip 3.9 left of the centre
  // and 2.25 above it.
  const double end = 210 * std::numbers::pi / 180;
  const QPointF tip(turn.x() + r * std::cos(end), turn.y() + r * std::sin(end));
  // One direction follows the arc's clockwise sweep and the other its radius, so the arrowhead
  // points the way the arc runs.
  const QPointF along(-std::sin(end), std::cos(end)), across(std::cos(end), std::sin(end));
  const QPointF head[] = {tip + along * 2.5, tip - along * 0.5 + across * 2.5, tip - along * 0.5 - across * 2.5};
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  painter.drawPolygon(head, 3);
  // The close cross and the apply tick.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(accent, 1.8, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(close + QPointF(-3.5, -3.5), close + QPointF(3.5, 3.5));
  painter.drawLine(close + QPointF(3.5, -3.5), close + QPointF(-3.5, 3.5));
  painter.setPen(QPen(accent, 1.8, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  const QPointF tick[] = {apply + QPointF(-4, 0.5), apply + QPointF(-1.2, 3.3), apply + QPointF(4, -3)};
  painter.drawPolyline(tick, 3);
}

void DrawOpacitySlider(QPainter& painter, const QRectF& track, float opacity) {
  DrawSoftShadow(painter, track, 3);
  QPainterPath rounded;
  rounded.addRoundedRect(track, 3, 3);
  // The clip to the rounded track must be lifted again before the knob is drawn, as the knob is
  // taller than the track.
  painter.save();
  painter.setClipPath(rounded, Qt::IntersectClip);
  painter.fillRect(track, Argb(White));
  // Squares of 6 in alternating columns make a chequered ground. Both stops of the fade have the
  // same colour and differ only in alpha, so the squares vanish towards the opaque end.
  for (int row = 0; row * 6 < track.height(); ++row)
    for (int column = row % 2; column * 6 < track.width(); column += 2)
      painter.fillRect(QRectF(track.left() + column * 6, track.top() + row * 6, 6, 6), Argb(0xFFBFBFBFu));
  QLinearGradient fade(track.topLeft(), track.topRight());
  fade.setColorAt(0, Argb(0x001F2937u));
  fade.setColorAt(1, Argb(0xFF1F2937u));
  painter.fillRect(track, fade);
  painter.restore();
  DrawHandleDisc(painter, {track.left() + opacity * track.width(), track.center().y()}, 7);
}

void DrawAngleLabel(QPainter& painter, QPointF at, float angle) {
  QFont font(QString::fromStdString(PaintKit::DefaultFamily()));
  font.setPixelSize(13);
  const QString text = QString::number(static_cast<double>(angle), 'f', 1) + QChar(0x00B0);
  const double width = QFontMetricsF(font).horizontalAdvance(text);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Argb(0xD0202020u));
  painter.drawRoundedRect(QRectF(at.x() + 16, at.y() - 11, width + 12, 22), 5, 5);
  painter.setFont(font);
  painter.setPen(Argb(White));
  painter.drawText(QPointF(at.x() + 22, at.y() + 4.5), text);
}

// The text as the picture will have it, drawn by the same kit into a raster
// of the device's resolution and laid over the frame.
void DrawMarkText(QPainter& painter, const MainWindow::MarkPaint& mark) {
  const double zoom = mark.Zoom;
  const double reach = (5 + 9) * zoom + 2;  // the shadow's offset and blur
  QRectF region = mark.Geometry.Frame.adjusted(-reach, -reach, reach, reach);
  // Only what can be on screen: the view turned back into the mark's frame.
  const QRectF device = painter.transform().inverted().mapRect(QRectF(painter.viewport()));
  // Limits the raster to the visible part, so that a strongly magnified text does not need one the
  // size of its whole frame.
  region &= device.adjusted(-reach, -reach, reach, reach);
  if (region.isEmpty()) return;
  // The length of the transformed x axis gives device pixels per unit whatever the rotation: at 30
  // degrees and a ratio of 2 the terms are 1.73 and 1, and their length is 2.
  const double scale = std::max(0.1, std::hypot(painter.deviceTransform().m11(), painter.deviceTransform().m12()));
  const int w = std::max(1, static_cast<int>(std::ceil(region.width() * scale)));
  const int h = std::max(1, static_cast<int>(std::ceil(region.height() * scale)));
  // Past 67,108,864 pixels, 256 MB at four bytes each, the text is left out while its frame and
  // handles are still drawn. The product is taken in 64 bits because it could overflow an int.
  if (static_cast<int64_t>(w) * h > 64LL << 20) return;
  PixelBuffer raster(w, h);
  {
    Canvas canvas(raster);
    canvas.Scale(static_cast<float>(scale), static_cast<float>(scale));
    canvas.Translate(static_cast<float>(-region.left()), static_cast<float>(-region.top()));
    const Font font = PaintKit::MakeFont(mark.FontFamily, mark.Bold, mark.Italic, static_cast<float>(mark.Size * zoom));
    PaintKit::DrawText(canvas, mark.Text, static_cast<float>(mark.Origin.x()), static_cast<float>(mark.Origin.y()),
                       font, mark.Colour, mark.Opacity, mark.Shadow, static_cast<float>(zoom));
    canvas.Flush();
  }
  // This QImage only refers to the raster's memory, so the raster has to outlive the drawing
  // below.
  const QImage image(reinterpret_cast<const uchar*>(raster.Pixels.data()), w, h, w * 4,
                     QImage::Format_ARGB32_Premultiplied);
  // The size is worked back from the rounded-up pixel counts, not taken from the region, to avoid
  // stretching: 100.3 units at scale 2 need 201 pixels, which cover 100.5 units.
  painter.drawImage(QRectF(region.left(), region.top(), w / scale, h / scale), image);
}

}  // namespace

void MainWindow::PaintMark(QPainter& painter, const MarkPaint& mark) {
  const QRectF& frame = mark.Geometry.Frame;
  const QColor accent = Argb(HandleColour);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Moving to the centre, turning and moving back makes the turn happen about the frame's centre,
  // so everything up to the restore can use unturned coordinates.
  painter.translate(frame.center());
  painter.rotate(mark.Geometry.Angle);
  painter.translate(-frame.center());
  if (mark.IsText) {
    painter.fillRect(frame, Argb(0x40FFFFFFu));
  } else if (mark.Logo) {
    // The inner save confines the opacity to the logo; its frame and handles stay fully visible
    // even at 0.
    painter.save();
    painter.setOpacity(std::clamp(static_cast<double>(mark.Opacity), 0.0, 1.0));
    SampledDraw::DrawInto(painter, *mark.Logo, frame, SamplingOptions::Mitchell());
    painter.restore();
  }
  QPen dashed(accent, 2);
  dashed.setDashPattern({4, 2});  // 8 on, 4 off at width 2
  painter.setPen(dashed);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(frame);
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  for (int corner = 0; corner < 4; ++corner) painter.drawEllipse(MarkCorner(frame, corner), 4, 4);
  if (mark.IsText) DrawMarkText(painter, mark);
  DrawMarkHandles(painter, frame);
  DrawOpacitySlider(painter, mark.Geometry.Track, mark.Opacity);
  painter.restore();
  // Drawn after the rotation is undone so that the figures stay upright; only the label's anchor
  // is turned, to follow the handle.
  if (mark.Turning) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    DrawAngleLabel(painter, RotateAround(TurnHandle(frame), frame.center(), mark.Geometry.Angle),
                   mark.Geometry.Angle);
    painter.restore();
  }
}

}  // namespace gr
