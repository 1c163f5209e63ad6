// A thumbnail of the history gallery: a copy of the picture at most 204
// pixels on its longer side, fitted into the control inside a rounded clip.
// The copy is made once, away from the UI thread, by whoever makes the
// thumbnail; until it is set the control draws nothing. It takes no pointer
// input (the gallery cell beneath it does).
#pragma once

#include <QSize>

#include <memory>

#include "app/Controls/SkiaControl.h"
#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class GalleryThumb : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT

 public:
  static constexpr int Longest = 204;

  explicit GalleryThumb(QQuickItem* parent = nullptr);

  // The size of the copy of a picture of that size.
  static QSize CopySize(int width, int height);
  // The copy: the picture reduced with the tent filter when it is larger,
  // else the same pixels.
  static PixelBuffer MakeCopy(const PixelBuffer& picture);

  // Set by the owner, which invalidates the control afterwards.
  std::shared_ptr<const PixelBuffer> Cached;

  DrawDelegate Prepare(QSizeF size) override;
  static void Draw(Canvas& canvas, float width, float height, const PixelBuffer& copy);
};

}  // namespace gr
