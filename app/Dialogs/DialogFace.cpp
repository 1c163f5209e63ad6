/*
 * Paints the dialog's rounded box over a blurred shadow that is kept between draws. The setters
 * ignore an unchanged value, otherwise they signal and invalidate. Prepare copies colour and
 * radius into a delegate that shares the stored shadow and rebuilds it only when size, device
 * scale or radius differs; a new face colour alone reuses it.
 */
#include "app/Dialogs/DialogFace.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/Controls/SampledDraw.h"
#include "core/image/Resample.h"

namespace gr {

DialogFace::DialogFace(QQuickItem* parent) : SkiaControl(parent) {}

void DialogFace::SetFace(const QColor& face) {
  if (face == face_) return;
  face_ = face;
  emit faceChanged();
  Invalidate();
}

void DialogFace::SetRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  Invalidate();
}

// Three standard deviations, beyond which a Gaussian has all but faded, plus the larger offset: 3
// * 6.85 + 2 is about 22.6 units, used for every side though the shadow reaches less far up and
// left.
double DialogFace::Overhang() const { return std::max(ShadowX, ShadowY) + 3 * ShadowSigma(); }

SkiaControl::DrawDelegate DialogFace::Prepare(QSizeF size) {
  // Written as a negation so that a NaN size is rejected as well.
  if (!(size.width() > 0 && size.height() > 0)) return {};
  const QColor face = face_;
  const double radius = radius_;
  // Shared ownership keeps the stored shadow alive for a delegate that outlasts the control.
  std::shared_ptr<Shadow> shadow = shadow_;
  return [size, face, radius, shadow](QPainter& painter) {
    const double scale = std::max(0.01, std::abs(painter.deviceTransform().m11()));
    const double margin = 3 * ShadowSigma();
    const QRectF box(QPointF(0, 0), size);
    const QRectF area = box.adjusted(-margin, -margin, margin, margin).translated(ShadowX, ShadowY);
    // The blur is made once per size and scale (under the drawing lock).
    if (shadow->Width != size.width() || shadow->Height != size.height() || shadow->Scale != scale ||
        shadow->Radius != radius) {
      // The mask is in device pixels: a box 400 wide at scale 1.5 needs 441.1 * 1.5, rounded up to
      // 662.
      const int pw = std::max(1, static_cast<int>(std::ceil(area.width() * scale)));
      const int ph = std::max(1, static_cast<int>(std::ceil(area.height() * scale)));
      QImage mask(pw, ph, QImage::Format_ARGB32_Premultiplied);
      mask.fill(Qt::transparent);
      {
        // The inner scope ends this painter before the mask's pixels are read.
        QPainter shape(&mask);
        shape.setRenderHint(QPainter::Antialiasing, true);
        shape.scale(scale, scale);
        shape.setPen(Qt::NoPen);
        shape.setBrush(QColor::fromRgba(ShadowColour));
        shape.drawRoundedRect(QRectF(margin, margin, size.width(), size.height()), radius, radius);
      }
      // The deviation is scaled too, so the blur looks equally wide at any device scale.
      shadow->Pixels = Resample::Blur(SampledDraw::FromImage(mask), static_cast<float>(ShadowSigma() * scale));
      shadow->Width = size.width();
      shadow->Height = size.height();
      shadow->Scale = scale;
      shadow->Radius = radius;
    }
    // The shadow shows only outside the box, as a box shadow does; the clip
    // is not antialiased, so it stops a unit inside the box's edge, which
    // the face covers.
    painter.save();
    QPainterPath outside;
    outside.addRect(area.united(box));
    QPainterPath inside;
    inside.addRoundedRect(box.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1), std::max(0.0, radius - 1));
    painter.setClipPath(outside.subtracted(inside), Qt::IntersectClip);
    SampledDraw::DrawInto(painter, shadow->Pixels, area, SamplingOptions::Linear());
    painter.restore();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(face);
    painter.drawRoundedRect(box, radius, radius);
  };
}

}  // namespace gr
