/*
 * Icons are turned into a bitmap at the device's pixel size and the bitmap is kept for later
 * paints. The setters store a property and ask for a new drawing; Prepare copies the properties
 * into that drawing. When it runs, it compares them with the shared Rendered record, calls Render
 * only on a difference, and draws the stored pixels through SampledDraw. The record is touched by
 * drawings that SkiaControl runs one at a time.
 */
#include "app/Controls/SvgIcon.h"

#include <QPainter>

#include <cmath>

#include "app/Controls/SampledDraw.h"
#include "app/Controls/SvgPicture.h"
#include "app/Trace.h"

namespace gr {
QImage SvgIcon::Render(const SvgPicture& picture, QSizeF size, double scale, int pw, int ph, bool fillBounds,
                       std::optional<QRgb> tint) {
  QImage image(pw, ph, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (scale != 1) painter.scale(scale, scale);
  const double vw = picture.ViewBox.width(), vh = picture.ViewBox.height();
  double sx = size.width() / vw, sy = size.height() / vh;
  // The smaller factor makes the whole view box fit. A 24 x 24 box in a 48 x 32 control has
  // factors 2 and 1.33, so it is drawn 32 wide and the translation below centres it with 8 units
  // on either side. When stretched, both offsets are 0.
  if (!fillBounds) sx = sy = std::min(sx, sy);
  painter.translate((size.width() - vw * sx) * 0.5, (size.height() - vh * sy) * 0.5);
  painter.scale(sx, sy);
  painter.translate(-picture.ViewBox.topLeft());
  painter.drawPicture(QPointF(0, 0), *picture.Picture);
  if (tint) {
    // Every drawn pixel takes the tint's colour with its own coverage.
    painter.resetTransform();
    // SourceIn multiplies the tint by the alpha already in the image: half-covered edge pixels
    // stay half covered and empty ones stay empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(0, 0, pw, ph), QColor::fromRgba(*tint));
  }
  return image;
}

SvgIcon::SvgIcon(QQuickItem* parent) : SkiaControl(parent) {}

void SvgIcon::SetIcon(const QString& icon) {
  // An unchanged value returns early, so it causes neither a signal nor a new drawing. The other
  // setters work the same way.
  if (icon == icon_) return;
  icon_ = icon;
  emit iconChanged();
  Invalidate();
}

void SvgIcon::SetTint(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  emit tintChanged();
  Invalidate();
}

void SvgIcon::SetFillBounds(bool fill) {
  if (fill == fillBounds_) return;
  fillBounds_ = fill;
  emit fillBoundsChanged();
  Invalidate();
}

void SvgIcon::SetKeepColors(bool keep) {
  if (keep == keepColors_) return;
  keepColors_ = keep;
  emit keepColorsChanged();
  Invalidate();
}

void SvgIcon::SetForeground(const QColor& colour) {
  if (colour == foreground_) return;
  foreground_ = colour;
  emit foregroundChanged();
  Invalidate();
}

SkiaControl::DrawDelegate SvgIcon::Prepare(QSizeF size) {
  if (icon_.isEmpty() || size.width() <= 0 || size.height() <= 0) return nullptr;
  std::optional<QRgb> tint;
  if (!keepColors_) {
    // The foreground's colour without its opacity.
    if (tint_.isValid()) tint = tint_.rgba();
    else if (foreground_.isValid()) tint = foreground_.rgba();
  }
  const QString icon = icon_;
  const bool fillBounds = fillBounds_;
  // The drawing holds its own reference to the record, so it needs no access to the control when
  // it runs.
  std::shared_ptr<Rendered> cached = cached_;
  return [=](QPainter& painter) {
    const QTransform device = painter.deviceTransform();
    const double s = std::hypot(device.m11(), device.m12());
    if (!(s > 0)) return;
    // Rounded up so that no fraction is cut off: 20.5 units at scale 1.5 are 30.75, hence 31
    // pixels. The final draw uses pw / s as its width, which brings those 31 pixels back to 31
    // device pixels.
    const int pw = static_cast<int>(std::ceil(s * size.width()));
    const int ph = static_cast<int>(std::ceil(s * size.height()));
    // The size is compared in pixels, so a change of scale that alters either count renders anew.
    // The tint's value counts only when there is a tint.
    const bool same = !cached->Image.isNull() && cached->Icon == icon && cached->Width == pw && cached->Height == ph &&
                      cached->FillBounds == fillBounds && cached->Tinted == tint.has_value() &&
                      (!tint || cached->Tint == *tint);
    if (!same) {
      std::shared_ptr<const SvgPicture> picture;
      try {
        picture = SvgPicture::Icon(icon);
      } catch (const std::exception& error) {
        // A drawing must not end the render thread: the icon stays empty.
        Trace::Write(std::string("[Warning] ") + error.what());
        // The record has not been changed at this point, so the next drawing looks the icon up
        // again.
        return;
      }
      cached->Image = Render(*picture, size, s, pw, ph, fillBounds, tint);
      cached->Pixels = SampledDraw::FromImage(cached->Image);
      cached->Icon = icon;
      cached->Width = pw;
      cached->Height = ph;
      cached->FillBounds = fillBounds;
      cached->Tinted = tint.has_value();
      cached->Tint = tint.value_or(0);
      ++cached->Renders;
    }
    // Unscaled on whole device pixels the image is copied; scaled or
    // shifted by a fraction it is resampled with the Mitchell filter.
    SampledDraw::DrawInto(painter, cached->Pixels, QRectF(0, 0, pw / s, ph / s), SamplingOptions::Mitchell());
  };
}

}  // namespace gr
