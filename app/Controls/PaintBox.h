// A drawn surface whose drawing comes wholly from its owner: the owner's
// painter turns the control's size into a drawing (or none). It takes
// pointer input even when it draws nothing.
#pragma once

#include <functional>

#include "app/Controls/SkiaControl.h"

namespace gr {

class PaintBox : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit PaintBox(QQuickItem* parent = nullptr);

  std::function<DrawDelegate(QSizeF)> Painter;

  DrawDelegate Prepare(QSizeF size) override { return Painter ? Painter(size) : DrawDelegate(); }
  bool IsHitArea() const override { return true; }
};

}  // namespace gr
