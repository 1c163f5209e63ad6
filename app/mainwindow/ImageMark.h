// The logo mark: a picture with its transparent border trimmed, drawn at a
// scale, with the reduced copy the canvas and the apply draw from.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "app/mainwindow/FloatingMark.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class ImageMark : public FloatingMark {
 public:
  ImageMark() { Opacity = 1; }

  std::shared_ptr<const PixelBuffer> Picture;  // the logo, none while no logo is loaded
  double Scale = 1;
  double MaxWidth = std::numeric_limits<double>::max();

  // The drawn size: the picture's size times the scale (0 without a picture).
  QPointF GetSize() const;
  double Width() const override { return GetSize().x(); }
  double Height() const override { return GetSize().y(); }
  // The logo halved while half of it is still at least the width, kept
  // until the picture or the width changes.
  std::shared_ptr<const PixelBuffer> GetScaled(int32_t width);
  // The scale after a corner drag of amount view units at the zoom, so that
  // the drawn width stays between 12 pixels and MaxWidth.
  double ClampScale(double startScale, double amount, double zoom) const;

 private:
  std::shared_ptr<const PixelBuffer> scaled_, scaledFrom_;
  int32_t scaledWidth_ = -1;
};

}  // namespace gr
