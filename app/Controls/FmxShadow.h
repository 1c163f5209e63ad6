// A soft drop shadow behind panels and cards: the control's rounded
// rectangle moved along a direction, blurred and laid in a shadow colour.
// It lets the pointer through.
#pragma once

#include <QColor>

#include "app/Controls/CanvasPaint.h"
#include "app/Controls/SkiaControl.h"
#include "core/image/Canvas.h"

namespace gr {

class FmxShadow : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double radius READ Radius WRITE SetRadius NOTIFY radiusChanged)
  Q_PROPERTY(double distance READ Distance WRITE SetDistance NOTIFY distanceChanged)
  Q_PROPERTY(double direction READ Direction WRITE SetDirection NOTIFY directionChanged)
  Q_PROPERTY(double softness READ Softness WRITE SetSoftness NOTIFY softnessChanged)
  Q_PROPERTY(double shadowOpacity READ ShadowOpacity WRITE SetShadowOpacity NOTIFY shadowOpacityChanged)
  Q_PROPERTY(QColor color READ Color WRITE SetColor NOTIFY colorChanged)

 public:
  // The blur sigma is Softness times this.
  static constexpr double BlurScale = 10;

  explicit FmxShadow(QQuickItem* parent = nullptr);

  double Radius() const { return radius_; }
  void SetRadius(double value);
  double Distance() const { return distance_; }
  void SetDistance(double value);
  double Direction() const { return direction_; }
  void SetDirection(double value);
  double Softness() const { return softness_; }
  void SetSoftness(double value);
  double ShadowOpacity() const { return shadowOpacity_; }
  void SetShadowOpacity(double value);
  QColor Color() const { return color_; }
  void SetColor(const QColor& value);

  // What one drawing uses, worked out from the properties.
  struct Shape {
    float Dx = 0, Dy = 0, Sigma = 0, Radius = 0;
    uint32_t Colour = 0;
  };
  Shape Take() const;

  DrawDelegate Prepare(QSizeF size) override;
  double Overhang() const override;

  static void Draw(Canvas& canvas, float width, float height, const Shape& shape);

 signals:
  void radiusChanged();
  void distanceChanged();
  void directionChanged();
  void softnessChanged();
  void shadowOpacityChanged();
  void colorChanged();

 private:
  void Set(double& field, double value, void (FmxShadow::*changed)());

  double radius_ = 15;
  double distance_ = 5;
  double direction_ = 45;
  double softness_ = 0.4;
  double shadowOpacity_ = 0.4;
  QColor color_ = QColor(0, 0, 0);
  std::shared_ptr<CanvasPaint::PictureCache> cache_ = std::make_shared<CanvasPaint::PictureCache>();
};

}  // namespace gr
