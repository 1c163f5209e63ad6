/*
 * Paints a blurred, shifted rounded rectangle that reaches beyond the item's own bounds. The
 * numeric setters share one path that compares, stores, signals and invalidates; Prepare turns the
 * properties into a Shape and widens the bounds by Overhang. The delegate renders through
 * CanvasPaint and reuses the blurred picture from the item's cache until the shape, size or
 * transform changes.
 */
#include "app/Controls/FmxShadow.h"

#include <cmath>

#include "core/image/MaskBlur.h"
#include "core/image/Numerics.h"

namespace gr {

FmxShadow::FmxShadow(QQuickItem* parent) : SkiaControl(parent) {}

void FmxShadow::Set(double& field, double value, void (FmxShadow::*changed)()) {
  if (field == value) return;
  field = value;
  emit(this->*changed)();
  Invalidate();
}

void FmxShadow::SetRadius(double value) { Set(radius_, value, &FmxShadow::radiusChanged); }
void FmxShadow::SetDistance(double value) { Set(distance_, value, &FmxShadow::distanceChanged); }
void FmxShadow::SetDirection(double value) { Set(direction_, value, &FmxShadow::directionChanged); }
void FmxShadow::SetSoftness(double value) { Set(softness_, value, &FmxShadow::softnessChanged); }
void FmxShadow::SetShadowOpacity(double value) { Set(shadowOpacity_, value, &FmxShadow::shadowOpacityChanged); }

void FmxShadow::SetColor(const QColor& value) {
  if (value == color_) return;
  color_ = value;
  emit colorChanged();
  Invalidate();
}

// The defaults give 3 * (0.4 * 10) + 5 + 2 = 19 units; three sigmas cover nearly all of the blur's
// spread.
double FmxShadow::Overhang() const { return 3 * (softness_ * BlurScale) + distance_ + 2; }

FmxShadow::Shape FmxShadow::Take() const {
  Shape shape;
  // The direction is in degrees: 45 at distance 5 moves the shadow about 3.54 along both axes.
  const double a = direction_ * M_PI / 180;
  shape.Dx = static_cast<float>(std::cos(a) * distance_);
  shape.Dy = static_cast<float>(std::sin(a) * distance_);
  shape.Sigma = static_cast<float>(softness_ * BlurScale);
  shape.Radius = static_cast<float>(radius_);
  const uint32_t colour = color_.rgba();
  // The opacity scales the colour's own alpha: 0.4 of 255 is 102. The mask keeps the result within
  // its byte.
  const uint32_t alpha = static_cast<uint32_t>(RoundToInt32(shadowOpacity_ * (colour >> 24))) & 0xFFu;
  shape.Colour = (alpha << 24) | (colour & 0x00FFFFFFu);
  return shape;
}

SkiaControl::DrawDelegate FmxShadow::Prepare(QSizeF size) {
  const double overhang = Overhang();
  const QRectF bounds = QRectF(QPointF(0, 0), size).adjusted(-overhang, -overhang, overhang, overhang);
  // Holding the cache by shared pointer keeps it alive should the item go before the delegate
  // does.
  return [shape = Take(), size, bounds, cache = cache_](QPainter& painter) {
    const float w = static_cast<float>(size.width()), h = static_cast<float>(size.height());
    CanvasPaint::Render(painter, bounds, [&](Canvas& canvas) {
      // The blurred shape is kept for the next frame of the same size.
      const MaskBlur::Area area = MaskBlur::Reach(canvas, 0);
      const Matrix m = canvas.TotalMatrix();
      // The matrix belongs in the key because the kept pixels depend on scale and position, not on
      // the shape alone.
      auto picture = cache->Get({w, h, shape.Dx, shape.Dy, shape.Sigma, shape.Radius, static_cast<double>(shape.Colour),
                                 m.ScaleX, m.SkewY, m.SkewX, m.ScaleY, m.TransX, m.TransY},
                                [&] { return MaskBlur::Blurred(canvas, 0, area, [&](Canvas& layer) {
                                  Draw(layer, w, h, shape);
                                }); });
      MaskBlur::Lay(canvas, *picture, area);
    });
  };
}

void FmxShadow::Draw(Canvas& canvas, float w, float h, const Shape& shape) {
  Paint paint;
  paint.AntiAlias = true;
  paint.Colour = shape.Colour;
  const Path path = Canvas::RoundRect(Rect{shape.Dx, shape.Dy, w + shape.Dx, h + shape.Dy}, shape.Radius, shape.Radius);
  MaskBlur::Draw(canvas, shape.Sigma, [&](Canvas& layer) { layer.DrawPath(path, paint); });
}

}  // namespace gr
