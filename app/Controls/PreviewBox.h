// The preview well of the main window: a picture fitted into a rounded,
// inset frame whose top and left inner edges carry a soft shadow, with a
// circular progress ring and the percentage while an effect runs. Without a
// picture the dark theme shows a placeholder picture, the light theme a
// plain rounded fill.
#pragma once

#include <memory>

#include "app/Controls/SkiaControl.h"
#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class PreviewBox : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit PreviewBox(QQuickItem* parent = nullptr);

  // Set by the owner, which invalidates the control afterwards.
  std::shared_ptr<const PixelBuffer> Image;
  int Percent = 0;

  // Decoded once, during the first Prepare.
  static std::shared_ptr<const PixelBuffer> Placeholder;

  // What one drawing shows.
  struct Snapshot {
    std::shared_ptr<const PixelBuffer> Picture;  // none: the empty fill
    int Percent = 0;
    uint32_t Background = 0;
    uint32_t EmptyFill = 0;
    uint32_t Shadow = 0;
  };
  Snapshot Take() const;

  // The sweep of the ring in degrees, clockwise from the top; none outside
  // 1 … 99.
  static std::optional<float> Sweep(int percent);

  DrawDelegate Prepare(QSizeF size) override;
  bool IsHitArea() const override { return true; }

  static void Paint(Canvas& canvas, float width, float height, const Snapshot& snapshot);
};

}  // namespace gr
