// The program's colour picker, a drawn control in the HSL model: a square
// with the saturation across and the lightness down (white on top, black at
// the bottom for every hue), a hue bar on the right and, optionally, an
// opacity bar along the bottom. Colours are 0xAARRGGBB, not premultiplied.
#pragma once

#include <QPointF>
#include <QRectF>

#include <cstdint>

#include "app/Controls/SkiaControl.h"

namespace gr {

class ColorPanel : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(uint color READ Color WRITE SetColor)
  Q_PROPERTY(bool showAlpha READ ShowAlpha WRITE SetShowAlpha)

 public:
  struct Rgb8 {
    int R = 0, G = 0, B = 0;
    bool operator==(const Rgb8&) const = default;
  };
  struct Hsl {
    float H = 0, S = 0, L = 0;  // degrees, percent, percent
  };

  // The conversions of the model, in single precision; channels are the
  // integer part of 255 times their value.
  static Rgb8 HslToRgb(float h, float s, float l);
  static Hsl RgbToHsl(uint32_t colour);

  // The parts, from the control's size.
  struct Geometry {
    QRectF Square, Hue, Alpha;
  };
  static Geometry Layout(QSizeF size, bool showAlpha);

  explicit ColorPanel(QQuickItem* parent = nullptr);

  // The exact colour last set until the user picks; then the colour of H, S,
  // L and A. Setting raises no ColorChanged.
  uint32_t Color() const;
  void SetColor(uint32_t colour);

  bool ShowAlpha() const { return showAlpha_; }
  void SetShowAlpha(bool show);

  // Hue (1 = 360 degrees), saturation, lightness, alpha, each 0 to 1.
  float H = 0, S = 0, L = 1, A = 1;
  // -1 none, 0 the square, 1 the hue bar, 2 the alpha bar.
  int DragTarget = -1;

  // The part a press at p (relative to the control) takes, -1 for none.
  int TargetAt(QPointF p) const;
  // Sets the component of the drag target from p; raises ColorChanged when
  // the colour changed.
  void PickAt(QPointF p);

  DrawDelegate Prepare(QSizeF size) override;
  bool IsHitArea() const override { return true; }

 signals:
  void ColorChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;

 private:
  bool showAlpha_ = true;
  bool exact_ = false;
  uint32_t exactColor_ = 0;
};

}  // namespace gr
