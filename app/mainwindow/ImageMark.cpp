/*
 * Sizes the logo mark and keeps one reduced copy of its picture.
 */
#include "app/mainwindow/ImageMark.h"

#include <algorithm>

#include "core/effects/photolab/PaintKit.h"

namespace gr {

QPointF ImageMark::GetSize() const {
  if (!Picture) return {0, 0};
  return {Picture->Width * Scale, Picture->Height * Scale};
}

std::shared_ptr<const PixelBuffer> ImageMark::GetScaled(int32_t width) {
  if (!Picture) return nullptr;
  if (scaled_ == nullptr || scaledFrom_ != Picture || scaledWidth_ != width) {
    scaled_ = PaintKit::HalveDown(Picture, width);
    scaledFrom_ = Picture;
    scaledWidth_ = width;
  }
  return scaled_;
}

double ImageMark::ClampScale(double startScale, double amount, double zoom) const {
  if (!Picture || Picture->Width <= 0) return startScale;
  const double width = Picture->Width;
  // A corner drag changes both sides, hence the 2: amount 10 at zoom 2 on a picture 200 wide adds
  // 0.05, or 10 pixels.
  const double scale = startScale + 2 * amount / zoom / width;
  // MaxWidth may be under 12; std::clamp needs its upper bound not below the lower.
  return std::clamp(scale, 12 / width, std::max(12.0, MaxWidth) / width);
}

}  // namespace gr
