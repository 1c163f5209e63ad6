/*
 * Resampling happens here before the painter sees the picture, so QPainter only has to place
 * finished device pixels. DrawInto turns a target rectangle into a transform and passes it to
 * Draw. Draw works out which device pixels are covered, fills a temporary image by plain copying
 * or through ImageSampler, and lays that image down with the painter's transform cancelled.
 * FromImage and ToImage convert between QImage and PixelBuffer.
 */
#include "app/Controls/SampledDraw.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gr::SampledDraw {

// Converting first lets each row be copied as raw 4-byte pixels. Rows go one at a time through
// constScanLine, so the copy does not depend on the image's stride.
PixelBuffer FromImage(const QImage& image) {
  const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  PixelBuffer buffer(premultiplied.width(), premultiplied.height());
  for (int y = 0; y < buffer.Height; ++y)
    std::memcpy(buffer.Pixels.data() + static_cast<size_t>(y) * buffer.Width, premultiplied.constScanLine(y),
                static_cast<size_t>(buffer.Width) * 4);
  return buffer;
}

QImage ToImage(const PixelBuffer& buffer) {
  QImage image(buffer.Width, buffer.Height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < buffer.Height; ++y)
    std::memcpy(image.scanLine(y), buffer.Pixels.data() + static_cast<size_t>(y) * buffer.Width,
                static_cast<size_t>(buffer.Width) * 4);
  return image;
}

namespace {

bool Whole(double value) { return std::abs(value - std::round(value)) < 1e-6; }

}  // namespace

void Draw(QPainter& painter, const PixelBuffer& picture, const QTransform& placement, const SamplingOptions& sampling) {
  if (picture.Width <= 0 || picture.Height <= 0 || !painter.device()) return;
  // Qt applies the left factor first: picture to local coordinates, then local to device pixels.
  const QTransform toDevice = placement * painter.deviceTransform();
  if (!toDevice.isInvertible()) return;
  // The device pixels the picture covers, within the clip and the device.
  QRectF covered = toDevice.mapRect(QRectF(0, 0, picture.Width, picture.Height));
  covered &= QRectF(0, 0, painter.device()->width(), painter.device()->height());
  if (painter.hasClipping()) covered &= painter.deviceTransform().mapRect(painter.clipBoundingRect());
  // Rounded outwards so that partly covered pixels are included: a span from 2.3 to 5.1 gives left
  // 2 and right 6, four pixels.
  const int left = static_cast<int>(std::floor(covered.left())), top = static_cast<int>(std::floor(covered.top()));
  const int right = static_cast<int>(std::ceil(covered.right())), bottom = static_cast<int>(std::ceil(covered.bottom()));
  if (right <= left || bottom <= top) return;

  QImage pixels(right - left, bottom - top, QImage::Format_ARGB32_Premultiplied);
  const bool copy = toDevice.type() <= QTransform::TxTranslate && Whole(toDevice.dx()) && Whole(toDevice.dy());
  if (copy) {
    // One picture pixel per device pixel: nothing to filter.
    const int dx = static_cast<int>(std::lround(toDevice.dx())), dy = static_cast<int>(std::lround(toDevice.dy()));
    pixels.fill(Qt::transparent);
    for (int y = top; y < bottom; ++y) {
      const int row = y - dy;
      if (row < 0 || row >= picture.Height) continue;
      // With dx = -3, a picture 10 wide and left = 0, first is 0 and last is at most 7; the copy
      // then starts at picture column 3.
      const int first = std::max(left, dx), last = std::min(right, dx + picture.Width);
      if (last <= first) continue;
      std::memcpy(reinterpret_cast<uint32_t*>(pixels.scanLine(y - top)) + (first - left),
                  picture.Pixels.data() + static_cast<size_t>(row) * picture.Width + (first - dx),
                  static_cast<size_t>(last - first) * 4);
    }
  } else {
    // The sampler goes from device pixels back to the picture. Qt computes x' = m11 * x + m21 * y
    // + dx, which is why XY takes m21 and YX takes m12.
    const QTransform back = toDevice.inverted();
    AffineMap map;
    map.XX = back.m11();
    map.XY = back.m21();
    map.X0 = back.dx();
    map.YX = back.m12();
    map.YY = back.m22();
    map.Y0 = back.dy();
    const ImageSampler sampler(picture, sampling, TileMode::Decal, map, left, top, right - left, bottom - top);
    for (int y = top; y < bottom; ++y) sampler.RenderRow(y, reinterpret_cast<uint32_t*>(pixels.scanLine(y - top)));
  }

  painter.save();
  painter.resetTransform();
  // After the reset the device transform may still hold a scale, such as a device pixel ratio.
  // Mapping through its inverse cancels that: with a scale of 2, device pixels 10 to 16 become 5
  // to 8, and the image lands one to one.
  const QTransform base = painter.deviceTransform();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(base.inverted().mapRect(QRectF(left, top, right - left, bottom - top)), pixels);
  painter.restore();
}

void DrawInto(QPainter& painter, const PixelBuffer& picture, const QRectF& target, const SamplingOptions& sampling) {
  if (picture.Width <= 0 || picture.Height <= 0) return;
  const QTransform placement(target.width() / picture.Width, 0, 0, target.height() / picture.Height, target.left(),
                             target.top());
  Draw(painter, picture, placement, sampling);
}

}  // namespace gr::SampledDraw
