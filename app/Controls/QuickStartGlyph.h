// The line icon on the quick-start tour's card and its round buttons: an SVG
// picture stretched over the control and drawn in one colour, each drawn
// pixel keeping its coverage. It lets the pointer through.
#pragma once

#include <cstdint>
#include <memory>

#include "app/Controls/SkiaControl.h"

namespace gr {

class SvgPicture;

class QuickStartGlyph : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit QuickStartGlyph(QQuickItem* parent = nullptr);

  // None draws nothing.
  std::shared_ptr<const SvgPicture> Picture;
  uint32_t Color = 0xFFFFFFFF;

  DrawDelegate Prepare(QSizeF size) override;
};

}  // namespace gr
