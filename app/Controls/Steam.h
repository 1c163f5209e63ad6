// The animated steam above the coffee-cup button: three soft wisps rising
// and swaying, fading out towards the top and the sides. The owner moves
// Phase; the picture repeats when it grows by 1. It lets the pointer through.
#pragma once

#include "app/Controls/SkiaControl.h"
#include "core/image/Canvas.h"

namespace gr {

class Steam : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit Steam(QQuickItem* parent = nullptr);

  double Phase = 0;

  DrawDelegate Prepare(QSizeF size) override;
  double Overhang() const override { return 4; }

  // The x of wisp i at height fraction t (0 at the bottom, 1 at the top).
  static float WispX(float width, int i, float t, float phase);
  // The alpha of wisp i.
  static uint8_t WispAlpha(int i, float phase);

  static void Draw(Canvas& canvas, float width, float height, float phase, bool light);
};

}  // namespace gr
