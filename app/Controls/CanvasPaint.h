// Drawing a control with the core's canvas: the drawing runs on a canvas
// over the device pixels the painter would cover (local units scaled by the
// painter's device scale), and the pixels are then laid on the painter one
// to one. Blurs, layers, shaders and the samplers so come from core/image.
// Also the pictures the drawn controls load from the program's resources.
#pragma once

#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

class QPainter;

namespace gr::CanvasPaint {

// The painter's device pixels per local unit along x.
double Scale(const QPainter& painter);

// Runs draw on a transparent canvas in local units over bounds (which it is
// clipped to) and lays the result on the painter.
void Render(QPainter& painter, const QRectF& bounds, const std::function<void(Canvas&)>& draw);

// A picture of the resources (for example ":/Assets/Images/Image1.png"),
// decoded on first use and kept for the process; null when it is missing.
// Safe from any thread.
std::shared_ptr<const PixelBuffer> Resource(const QString& path);

// The last picture made for a key (sizes, scale, colours, sigma, …): a
// drawing that does not change from frame to frame is blurred once per size.
// Safe from any thread.
class PictureCache {
 public:
  using Key = std::vector<double>;
  std::shared_ptr<const PixelBuffer> Get(const Key& key, const std::function<PixelBuffer()>& make);

 private:
  std::mutex mutex_;
  Key key_;
  std::shared_ptr<const PixelBuffer> picture_;
};

}  // namespace gr::CanvasPaint
