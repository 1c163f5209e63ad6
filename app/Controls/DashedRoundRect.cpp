/*
 * Strokes a dashed rounded rectangle just inside the control's edges. The setters ignore an
 * unchanged value and otherwise signal and invalidate; Prepare copies the properties into a
 * delegate, which draws through CanvasPaint::Render.
 */
#include "app/Controls/DashedRoundRect.h"

#include "app/Controls/CanvasPaint.h"

namespace gr {

DashedRoundRect::DashedRoundRect(QQuickItem* parent) : SkiaControl(parent) {}

void DashedRoundRect::SetStroke(const QColor& stroke) {
  if (stroke == stroke_) return;
  stroke_ = stroke;
  emit strokeChanged();
  Invalidate();
}

void DashedRoundRect::SetThickness(double thickness) {
  if (thickness == thickness_) return;
  thickness_ = thickness;
  emit thicknessChanged();
  Invalidate();
}

void DashedRoundRect::SetRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  Invalidate();
}

SkiaControl::DrawDelegate DashedRoundRect::Prepare(QSizeF size) {
  const uint32_t stroke = stroke_.rgba();
  const float thickness = static_cast<float>(thickness_), radius = static_cast<float>(radius_);
  return [=](QPainter& painter) {
    CanvasPaint::Render(painter, QRectF(QPointF(0, 0), size), [&](Canvas& canvas) {
      Draw(canvas, static_cast<float>(size.width()), static_cast<float>(size.height()), stroke, thickness, radius);
    });
  };
}

void DashedRoundRect::Draw(Canvas& canvas, float w, float h, uint32_t stroke, float t, float radius) {
  Paint paint;
  paint.AntiAlias = true;
  paint.Style = PaintStyle::Stroke;
  paint.StrokeWidth = t;
  paint.Colour = stroke;
  // The intervals alternate dash and gap: a thickness of 2 gives dashes of 6 and gaps of 2.
  paint.DashIntervals = {3 * t, t};
  paint.DashPhase = 0;
  // A stroke lies half on each side of its path, so the path is inset by t / 2; otherwise the
  // outer half would be clipped at the bounds.
  canvas.DrawPath(Canvas::RoundRect(Rect{t / 2, t / 2, w - t / 2, h - t / 2}, radius, radius), paint);
}

}  // namespace gr
