// What the quick-start tour draws over the window on every frame, and the
// geometry of its card, arrow and drag demonstration.
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/Controls/QuickStart.h"
#include "core/image/Numerics.h"

namespace gr {

namespace {

// fromRgb ignores the top byte, so a constant such as Accent can be passed with its own alpha in
// place.
QColor WithAlpha(uint32_t rgb, int alpha) {
  QColor colour = QColor::fromRgb(rgb);
  colour.setAlpha(alpha);
  return colour;
}

// Sets cap and join explicitly because a QPen otherwise starts with square caps and bevelled
// joins, which would blunt the pointer's corners.
QPen Line(const QColor& colour, double width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

double Length(QPointF v) { return std::hypot(v.x(), v.y()); }

// How far the pulse ring, the highlight's outline and their strokes reach
// beyond the highlight.
constexpr double PulseReach = 18 + 4 + 3.5;

// With the odd-even rule the rounded rectangle inside the panel's becomes a hole, so the framed
// control keeps its full brightness.
void DrawVeil(QPainter& painter, const QuickStart::Frame& frame) {
  QPainterPath veil;
  veil.setFillRule(Qt::OddEvenFill);
  veil.addRect(QRectF(QPointF(0, 0), frame.Size));
  if (frame.Highlight) veil.addRoundedRect(*frame.Highlight, 12, 12);
  painter.fillPath(veil, QColor::fromRgba(QuickStart::Veil));
}

void DrawHighlight(QPainter& painter, const QRectF& highlight, double t) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(Line(QColor::fromRgba(QuickStart::Accent), 2));
  painter.drawRoundedRect(highlight, 12, 12);
  // The pulse: a ring that widens and fades every 1.25 s.
  const double a = 0.8 * t - std::floor(0.8 * t);
  // At t = 0.625 the phase a is 0.5: the ring stands 13 outside the highlight with alpha 100 and a
  // stroke 2 wide. The largest growth, 18 + 4, is part of PulseReach, so the two must change
  // together.
  const double g = 18 * a;
  const double grow = g + 4;
  painter.setPen(Line(WithAlpha(QuickStart::Accent, RoundToInt32((1 - a) * 200)), (1 - a) * 3 + 0.5));
  painter.drawRoundedRect(highlight.adjusted(-grow, -grow, grow, grow), g + 12, g + 12);
}

void DrawArrow(QPainter& painter, const QuickStart::Frame::Arrow& arrow, double t) {
  const QColor colour = QColor::fromRgba(QuickStart::Accent2);
  constexpr double width = 3;
  QPainterPath curve(arrow.Start);
  curve.quadTo(arrow.Control, arrow.End);
  QPen dashed(colour, width, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
  // The pattern is in units of the pen's width; the dashes run towards the
  // target at 40 units a second.
  dashed.setDashPattern({10 / width, 8 / width});
  const double period = (10 + 8) / width;
  // For a positive t fmod gives zero or a negative number, which is lifted into one period: at t =
  // 0.1 the quotient is -1.33, the period 6 and the offset 4.67.
  const double phase = std::fmod(-40 * t / width, period);
  dashed.setDashOffset(phase < 0 ? phase + period : phase);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(dashed);
  painter.drawPath(curve);

  // A quadratic curve ends in the direction from its control point to its end, so the head lines
  // up with the curve and not with the straight line from the card.
  const QPointF direction = arrow.End - arrow.Control;
  const double theta = std::atan2(direction.y(), direction.x());
  const QPointF head[] = {arrow.End,
                          arrow.End - 16 * QPointF(std::cos(theta - 0.5), std::sin(theta - 0.5)),
                          arrow.End - 16 * QPointF(std::cos(theta + 0.5), std::sin(theta + 0.5))};
  painter.setBrush(colour);
  painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolygon(head, 3);
}

// Plays one round by its phase in seconds: up to 2.1 a tile with a mouse pointer is shown, from
// 1.75 to 2.6 a ring spreads at the drop point, and then nothing until the round restarts. The two
// overlap, so the tile is still there when the ring begins.
void DrawDemo(QPainter& painter, const QuickStart::Frame::Drag& demo) {
  const double h = demo.Phase;
  if (h < 2.1) {
    const QPointF c = demo.Current;
    painter.setBrush(WithAlpha(QuickStart::Accent, 85));
    painter.setPen(Line(QColor::fromRgba(QuickStart::Accent), 2));
    painter.drawRoundedRect(QRectF(c.x() - 40, c.y() - 28, 80, 56), 6, 6);
    const QPointF tip = c + QPointF(18, 14);
    const QPointF pointer[] = {tip,
                               tip + QPointF(0, 22),
                               tip + QPointF(6, 17),
                               tip + QPointF(10, 26),
                               tip + QPointF(14, 24),
                               tip + QPointF(10, 15.5),
                               tip + QPointF(17, 15.5)};
    painter.setBrush(Qt::white);
    painter.setPen(Line(Qt::black, 1.5));
    painter.drawPolygon(pointer, 7);
  }
  if (h >= 1.75 && h < 2.6) {
    // Runs from 0 to 1 over the ring's 0.85 s. Halfway, at h = 2.175, the radius is 45, the alpha
    // 115 and the stroke 2 wide; the final radius of 80 is what MovingBounds allows for.
    const double d = (h - 1.75) / 0.85;
    const double radius = 10 + 70 * d;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Line(WithAlpha(QuickStart::Accent2, RoundToInt32((1 - d) * 230)), (1 - d) * 3 + 0.5));
    painter.drawEllipse(demo.Drop, radius, radius);
  }
}

void DrawConfetti(QPainter& painter, const std::vector<QuickStart::Particle>& particles) {
  painter.setPen(Qt::NoPen);
  for (const QuickStart::Particle& particle : particles) {
    if (particle.Life <= 0) continue;
    // Saved and restored per piece, as the shifts and turns would otherwise add up. The rectangle
    // is centred on the origin, so a piece spins about its middle.
    painter.save();
    painter.translate(particle.X, particle.Y);
    painter.rotate(particle.Angle);
    // Opaque until the last second of life, then fading: a life of 0.4 gives alpha 102.
    painter.setBrush(WithAlpha(particle.Color & 0xFFFFFF, RoundToInt32(std::min(1.0, particle.Life) * 255)));
    painter.drawRect(QRectF(-5, -3, 10, 6));
    painter.restore();
  }
}

}  // namespace

// Works from the frame alone. The veil comes first so that the rest lies bright on top of it.
// Anything added here that moves must also be covered by MovingBounds, or partial repaints leave
// remains of it behind.
void QuickStart::Draw(QPainter& painter, const Frame& frame) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  DrawVeil(painter, frame);
  if (frame.Highlight) DrawHighlight(painter, *frame.Highlight, frame.T);
  if (frame.ArrowPath) DrawArrow(painter, *frame.ArrowPath, frame.T);
  if (frame.Demo) DrawDemo(painter, *frame.Demo);
  DrawConfetti(painter, frame.Particles);
}

QRectF QuickStart::MovingBounds(const Frame& frame) {
  QRectF bounds;
  if (frame.Highlight)
    bounds |= frame.Highlight->adjusted(-PulseReach, -PulseReach, PulseReach, PulseReach);
  if (frame.ArrowPath) {
    // A quadratic curve stays within the triangle of its three points, so their bounding box holds
    // it without sampling.
    const auto& arrow = *frame.ArrowPath;
    const double left = std::min({arrow.Start.x(), arrow.Control.x(), arrow.End.x()});
    const double top = std::min({arrow.Start.y(), arrow.Control.y(), arrow.End.y()});
    const double right = std::max({arrow.Start.x(), arrow.Control.x(), arrow.End.x()});
    const double bottom = std::max({arrow.Start.y(), arrow.Control.y(), arrow.End.y()});
    // The head reaches 16 back from the tip, the stroke half its width out.
    bounds |= QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-20, -20, 20, 20);
  }
  if (frame.Demo) {
    const QPointF c = frame.Demo->Current;
    // Holds the tile, 40 and 28 to either side of its centre, and the pointer, which reaches 35 to
    // the right and 40 down.
    bounds |= QRectF(c.x() - 42, c.y() - 30, 84 + 35, 60 + 42);
    const double ripple = 80 + 4;
    bounds |= QRectF(frame.Demo->Drop - QPointF(ripple, ripple), QSizeF(2 * ripple, 2 * ripple));
  }
  for (const Particle& particle : frame.Particles) {
    if (particle.Life <= 0) continue;
    // The 10 by 6 piece reaches 5.8 from its centre at any angle, so 7 is enough without knowing
    // its rotation.
    bounds |= QRectF(particle.X - 7, particle.Y - 7, 14, 14);
  }
  return bounds;
}

// Tries the right of the target, then the left, then below and above. In a panel of 1000 by 700, a
// card 160 high for a target at (100, 200) sized 200 by 100 goes to (370, 170). With the target at
// x = 600 the right side lacks room and the card moves to x = 200.
QPointF QuickStart::PlaceCard(QSizeF panel, double cardHeight, const std::optional<QRectF>& target) {
  const double w = panel.width(), h = panel.height(), c = cardHeight;
  if (!target) return {(w - CardWidth) / 2, (h - c) / 2};
  const QRectF& r = *target;
  // std::clamp requires that its upper limit is not below the lower one; the inner max ensures
  // that in a panel too small for the card.
  double top = std::clamp(r.y() + r.height() / 2 - c / 2, 16.0, std::max(16.0, h - c - 16));
  double left = r.x() + r.width() + 70;
  if (left + CardWidth + 16 > w) {
    left = r.x() - 70 - CardWidth;
    if (left < 16) {
      // Neither beside it: centred over the target, below it or else above.
      left = std::clamp(r.x() + r.width() / 2 - CardWidth / 2, 16.0, std::max(16.0, w - CardWidth - 16));
      top = r.y() + r.height() + 70;
      if (top + c + 16 > h) top = std::max(16.0, r.y() - 70 - c);
    }
  }
  return {RoundEven(left), RoundEven(top)};
}

// Scales the vector from the centre until the nearer pair of sides is met. For a rectangle of 200
// by 100 and a p lying 400 right and 100 down, the factors are 0.25 and 0.5, so the ray leaves at
// 100 right and 25 down. A p inside gives a factor above 1, and a zero component never limits.
QPointF QuickStart::EdgePoint(const QRectF& rectangle, QPointF p) {
  const QPointF c = rectangle.center();
  const QPointF d = p - c;
  if (d.x() == 0 && d.y() == 0) return c;
  constexpr double unlimited = std::numeric_limits<double>::infinity();
  const double sx = d.x() != 0 ? rectangle.width() / 2 / std::abs(d.x()) : unlimited;
  const double sy = d.y() != 0 ? rectangle.height() / 2 / std::abs(d.y()) : unlimited;
  return c + d * std::min(sx, sy);
}

std::optional<QuickStart::Frame::Arrow> QuickStart::ArrowFor(const QRectF& card, const QRectF& highlight, double t) {
  const QPointF a = EdgePoint(card, highlight.center());
  const QPointF b = EdgePoint(highlight.adjusted(-10, -10, 10, 10),
                              QPointF(card.left() + CardWidth / 2, card.top() + card.height() / 2));
  const double length = Length(b - a);
  // A card over the highlight or its frame has its edge point beyond the
  // frame's: their gap along the line of the centres is then negative.
  const QPointF centres = highlight.center() - QPointF(card.left() + CardWidth / 2, card.top() + card.height() / 2);
  const double gap = QPointF::dotProduct(b - a, centres);
  if (length <= 30 || gap <= 0) return std::nullopt;
  // The control point is moved sideways by 0.18 of the length, so the arrow bends. From (0, 0) to
  // (100, 0) with the sine at 0, the tip is at (95, 0) and the control point at (47.5, 18).
  const QPointF u = (b - a) / length;
  Frame::Arrow arrow;
  arrow.Start = a;
  // The tip breathes between 0 and 10 short of the frame.
  arrow.End = b - u * (5 + 5 * std::sin(7 * t));
  arrow.Control = (a + arrow.End) / 2 + QPointF(-u.y(), u.x()) * 0.18 * length;
  return arrow;
}

// Waits half a second, then repeats every 2.8 s: 0.35 s at the source, 1.4 s on the way, the rest
// at the drop point.
QuickStart::Frame::Drag QuickStart::DragFor(QPointF source, QPointF drop, double x) {
  const double h = std::fmod(std::max(0.0, x - 0.5), 2.8);
  const double l = h < 0.35 ? 0 : h < 1.75 ? (h - 0.35) / 1.4 : 1;
  // Smooths the start and end of the way, and the sine below lifts it into an arc. At x = 1.55, h
  // is 1.05 and both l and m are 0.5: the tile is halfway and 60 above the straight line.
  const double m = l * l * (3 - 2 * l);
  Frame::Drag drag;
  drag.Phase = h;
  drag.Drop = drop;
  drag.Current = source + (drop - source) * m - QPointF(0, 60 * std::sin(M_PI * m));
  return drag;
}

// Updates speed before position, with gravity pulling down and drag slowing the sideways motion.
// The drag factor suits small steps: Tick passes at most 0.05, which gives 0.96. Pieces whose life
// has run out stay in the vector and are skipped here, in the drawing and in MovingBounds.
void QuickStart::MoveParticles(std::vector<Particle>& particles, double dt) {
  for (Particle& particle : particles) {
    if (particle.Life <= 0) continue;
    particle.VY += 900 * dt;
    particle.VX *= 1 - 0.8 * dt;
    particle.X += particle.VX * dt;
    particle.Y += particle.VY * dt;
    particle.Angle += particle.Spin * dt;
    particle.Life -= dt;
  }
}

}  // namespace gr
