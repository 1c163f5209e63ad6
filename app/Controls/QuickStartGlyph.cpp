#include "app/Controls/QuickStartGlyph.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/Controls/SvgIcon.h"
#include "app/Controls/SvgPicture.h"

namespace gr {

QuickStartGlyph::QuickStartGlyph(QQuickItem* parent) : SkiaControl(parent) {}

SkiaControl::DrawDelegate QuickStartGlyph::Prepare(QSizeF size) {
  if (!Picture || size.width() <= 0 || size.height() <= 0) return nullptr;
  return [picture = Picture, colour = Color, size](QPainter& painter) {
    // Tinted in a layer at the device's resolution, so that the colour takes
    // only the icon's own coverage.
    const QTransform device = painter.deviceTransform();
    const double scale = std::max(1e-6, std::hypot(device.m11(), device.m12()));
    const int pw = std::max(1, static_cast<int>(std::ceil(size.width() * scale)));
    const int ph = std::max(1, static_cast<int>(std::ceil(size.height() * scale)));
    QImage image = SvgIcon::Render(*picture, size, scale, pw, ph, true, colour);
    image.setDevicePixelRatio(scale);
    painter.drawImage(QPointF(0, 0), image);
  };
}

}  // namespace gr
