/*
 * Lets drawing code written for the core's canvas paint through a QPainter: Render draws into a
 * temporary pixel buffer at device resolution and passes it to SampledDraw with a transform that
 * undoes the scale. Resource and PictureCache spare repeated work by keeping decoded or computed
 * pictures behind a mutex.
 */
#include "app/Controls/CanvasPaint.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <map>
#include <mutex>

#include "app/Controls/SampledDraw.h"

namespace gr::CanvasPaint {

double Scale(const QPainter& painter) {
  const QTransform& t = painter.deviceTransform();
  return std::hypot(t.m11(), t.m12());
}

void Render(QPainter& painter, const QRectF& bounds, const std::function<void(Canvas&)>& draw) {
  const double scale = Scale(painter);
  if (!(scale > 0) || bounds.isEmpty()) return;
  // 100 units at scale 1.1 come to 110.00000000000001; the small subtraction keeps that from
  // becoming 111 pixels.
  const int width = static_cast<int>(std::ceil(bounds.width() * scale - 1e-6));
  const int height = static_cast<int>(std::ceil(bounds.height() * scale - 1e-6));
  if (width <= 0 || height <= 0) return;
  PixelBuffer pixels(width, height);
  {
    Canvas canvas(pixels);
    canvas.Scale(static_cast<float>(scale), static_cast<float>(scale));
    canvas.Translate(static_cast<float>(-bounds.x()), static_cast<float>(-bounds.y()));
    draw(canvas);
    canvas.Flush();
  }
  const QTransform placement(1 / scale, 0, 0, 1 / scale, bounds.x(), bounds.y());
  SampledDraw::Draw(painter, pixels, placement, SamplingOptions::Linear());
}

std::shared_ptr<const PixelBuffer> Resource(const QString& path) {
  static std::mutex mutex;
  static std::map<QString, std::shared_ptr<const PixelBuffer>> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(path);
  if (found != cache.end()) return found->second;
  QImage image(path);
  std::shared_ptr<const PixelBuffer> picture;
  if (!image.isNull()) picture = std::make_shared<const PixelBuffer>(SampledDraw::FromImage(image));
  // A missing picture is cached as null too, so its path is not tried again.
  cache.emplace(path, picture);
  return picture;
}

std::shared_ptr<const PixelBuffer> PictureCache::Get(const Key& key, const std::function<PixelBuffer()>& make) {
  std::lock_guard lock(mutex_);
  if (!picture_ || key != key_) {
    // make runs with the lock held, so it must not call Get on the same cache.
    picture_ = std::make_shared<const PixelBuffer>(make());
    key_ = key;
  }
  return picture_;
}

}  // namespace gr::CanvasPaint
