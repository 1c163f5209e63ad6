/*
 * Makes a small copy of a picture and draws it centred inside rounded corners. CopySize picks the
 * measurements, MakeCopy produces the pixels, and Prepare hands them to Draw.
 */
#include "app/Controls/GalleryThumb.h"

#include <algorithm>

#include "app/Controls/CanvasPaint.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr {

GalleryThumb::GalleryThumb(QQuickItem* parent) : SkiaControl(parent) {}

QSize GalleryThumb::CopySize(int width, int height) {
  // The factor never exceeds 1, so small pictures keep their size. A 4000 x 5 picture gets 0.051,
  // giving 204 x 0.255; the height rounds to 0 and is raised to 1.
  const double f = std::min(1.0, static_cast<double>(Longest) / std::max(width, height));
  if (f >= 1) return {width, height};
  return {std::max(1, RoundToInt32(f * width)), std::max(1, RoundToInt32(f * height))};
}

PixelBuffer GalleryThumb::MakeCopy(const PixelBuffer& picture) {
  const QSize size = CopySize(picture.Width, picture.Height);
  if (size.width() == picture.Width && size.height() == picture.Height) return picture.Clone();
  return Resample::Downscale(picture, size.width(), size.height());
}

SkiaControl::DrawDelegate GalleryThumb::Prepare(QSizeF size) {
  if (!Cached) return nullptr;
  // The delegate holds its own reference, so the copy outlives a change of Cached until the
  // drawing is done.
  return [copy = Cached, size](QPainter& painter) {
    CanvasPaint::Render(painter, QRectF(QPointF(0, 0), size), [&](Canvas& canvas) {
      Draw(canvas, static_cast<float>(size.width()), static_cast<float>(size.height()), *copy);
    });
  };
}

void GalleryThumb::Draw(Canvas& canvas, float w, float h, const PixelBuffer& copy) {
  canvas.Save();
  canvas.ClipRoundRect(Rect{0, 0, w, h}, 15, 15, ClipOp::Intersect, true);
  const float cw = static_cast<float>(copy.Width), ch = static_cast<float>(copy.Height);
  const float g = std::min(w / cw, h / ch);
  canvas.DrawImageRect(copy, Rect{0, 0, cw, ch}, Rect::FromXYWH((w - cw * g) / 2, (h - ch * g) / 2, cw * g, ch * g),
                       SamplingOptions::Mitchell());
  canvas.Restore();
}

}  // namespace gr
