// A dashed rounded frame: dashes three thicknesses long with gaps of one
// thickness, the stroke kept inside the control's bounds.
#pragma once

#include <QColor>

#include "app/Controls/SkiaControl.h"
#include "core/image/Canvas.h"

namespace gr {

class DashedRoundRect : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor stroke READ Stroke WRITE SetStroke NOTIFY strokeChanged)
  Q_PROPERTY(double thickness READ Thickness WRITE SetThickness NOTIFY thicknessChanged)
  Q_PROPERTY(double radius READ Radius WRITE SetRadius NOTIFY radiusChanged)

 public:
  explicit DashedRoundRect(QQuickItem* parent = nullptr);

  QColor Stroke() const { return stroke_; }
  void SetStroke(const QColor& stroke);
  double Thickness() const { return thickness_; }
  void SetThickness(double thickness);
  double Radius() const { return radius_; }
  void SetRadius(double radius);

  DrawDelegate Prepare(QSizeF size) override;

  static void Draw(Canvas& canvas, float width, float height, uint32_t stroke, float thickness, float radius);

 signals:
  void strokeChanged();
  void thicknessChanged();
  void radiusChanged();

 private:
  QColor stroke_ = QColor(0, 0, 0, 0);
  double thickness_ = 2;
  double radius_ = 20;
};

}  // namespace gr
