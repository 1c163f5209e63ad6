// The face of a dialog's frame: a rounded box in the frame colour over its
// soft drop shadow, which reaches beyond the box.
#pragma once

#include <QColor>

#include <memory>

#include "app/Controls/SkiaControl.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class DialogFace : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor face READ Face WRITE SetFace NOTIFY faceChanged)
  Q_PROPERTY(double radius READ Radius WRITE SetRadius NOTIFY radiusChanged)

 public:
  // The shadow: offset, blur radius and colour.
  static constexpr double ShadowX = 2, ShadowY = 2, ShadowBlur = 11;
  static constexpr uint32_t ShadowColour = 0x99000000u;

  // The blur's standard deviation for its radius, as the drawing library
  // converts it.
  static double ShadowSigma() { return 0.57735 * ShadowBlur + 0.5; }

  explicit DialogFace(QQuickItem* parent = nullptr);

  QColor Face() const { return face_; }
  void SetFace(const QColor& face);
  double Radius() const { return radius_; }
  void SetRadius(double radius);

  DrawDelegate Prepare(QSizeF size) override;
  double Overhang() const override;

 signals:
  void faceChanged();
  void radiusChanged();

 private:
  // The blurred shadow of the last size and device scale.
  struct Shadow {
    PixelBuffer Pixels;
    double Width = 0, Height = 0, Scale = 0, Radius = 0;
  };
  QColor face_ = Qt::black;
  double radius_ = 15;
  std::shared_ptr<Shadow> shadow_ = std::make_shared<Shadow>();
};

}  // namespace gr
