/*
 * Cuts a rectangle out of a theme's atlas image and paints it stretched, nine-sliced or centred. A
 * changed property is stored, signalled and followed by Invalidate; Prepare copies the properties,
 * the theme and the window's pixel ratio into a delegate that calls Draw. Draw gets the image from
 * LoadAtlas, whose mutex-guarded cache is shared by all instances, and uses the returned factor to
 * turn density-1 coordinates into image pixels.
 */
#include "app/Controls/AtlasPart.h"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "app/Palette.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Indexed by DensityIndex, so the order must match its results and the suffixes in AssetName.
constexpr std::array<double, 3> Factors = {1, 1.5, 2};

// Six slots: densities 0-2 dark, then 0-2 light; each filled once.
std::mutex cacheLock;
std::array<std::unique_ptr<QImage>, 6> cache;

// Draws the source rectangle of the image as a nine-patch into target:
// corners unscaled, edges stretched along their length, the centre both ways.
// A target narrower or lower than its two corners shrinks them alike.
void DrawNine(QPainter& painter, const QImage& image, const QRect& source, int border, const QRectF& target) {
  // The border is limited to half the source, so opposite corners cannot overlap in the image: a
  // piece 10 wide with border 8 uses 5.
  const double bx = std::min<double>(border, source.width() / 2.0);
  const double by = std::min<double>(border, source.height() / 2.0);
  const double tx = std::min(bx, target.width() / 2), ty = std::min(by, target.height() / 2);
  // The far edge is left() + width() because QRect::right() is one less than that.
  const double sxs[4] = {double(source.left()), source.left() + bx, source.left() + source.width() - bx,
                         double(source.left() + source.width())};
  const double sys[4] = {double(source.top()), source.top() + by, source.top() + source.height() - by,
                         double(source.top() + source.height())};
  const double txs[4] = {target.left(), target.left() + tx, target.right() - tx, target.right()};
  const double tys[4] = {target.top(), target.top() + ty, target.bottom() - ty, target.bottom()};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const QRectF from(QPointF(sxs[column], sys[row]), QPointF(sxs[column + 1], sys[row + 1]));
      const QRectF to(QPointF(txs[column], tys[row]), QPointF(txs[column + 1], tys[row + 1]));
      // Parts without area are skipped, such as the centre column when the two corners already
      // fill the target's width.
      if (from.width() <= 0 || from.height() <= 0 || to.width() <= 0 || to.height() <= 0) continue;
      painter.drawImage(to, image, from);
    }
  }
}

}  // namespace

std::atomic<double> AtlasPart::UiScale{1.0};

int AtlasPart::DensityIndex(double scale) {
  if (scale >= 1.75) return 2;
  if (scale >= 1.25) return 1;
  return 0;
}

// With UiScale at 2, a screen of ratio 1 still gets the density 2 atlas.
double AtlasPart::DensityScale(double preparationScale) { return std::max(preparationScale, UiScale.load()); }

int AtlasPart::BorderPixels(double cap, double factor) { return RoundToInt32(cap * factor); }

QString AtlasPart::AssetName(int densityIndex, bool light) {
  static const char* const suffixes[] = {".png", "@1.5x.png", "@2x.png"};
  return QStringLiteral(":/Assets/Style/Lumivarstyle") + (light ? QStringLiteral("Light") : QString()) +
         QString::fromLatin1(suffixes[std::clamp(densityIndex, 0, 2)]);
}

AtlasPart::Atlas AtlasPart::LoadAtlas(double scale, bool light) {
  const int index = DensityIndex(scale);
  // Scale 1.5 with the light theme gives index 1 and slot 4.
  const int slot = index + (light ? 3 : 0);
  std::lock_guard lock(cacheLock);
  if (!cache[slot]) {
    QImage image(AssetName(index, light));
    // The file name's density suffix must not change how pixels are addressed.
    image.setDevicePixelRatio(1);
    // A missing asset fills its slot too, with a null image, so loading is tried once and not at
    // every drawing.
    cache[slot] = std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  // The raw pointer stays valid after the lock is released because a filled slot is not replaced.
  return {cache[slot]->isNull() ? nullptr : cache[slot].get(), Factors[index]};
}

void AtlasPart::Draw(QPainter& painter, const QRectF& source, double cap, bool center, QSizeF size, double scale,
                     bool light) {
  const Atlas atlas = LoadAtlas(scale, light);
  if (atlas.Image == nullptr) return;
  const double f = atlas.Factor;
  const float left = static_cast<float>(source.x() * f), top = static_cast<float>(source.y() * f);
  const float right = left + static_cast<float>(source.width() * f);
  const float bottom = top + static_cast<float>(source.height() * f);
  const QRectF from(QPointF(left, top), QPointF(right, bottom));
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

  if (center) {
    // The target is in layout units and the source in image pixels, so a denser atlas gives finer
    // detail, not a bigger glyph.
    const QRectF to((size.width() - source.width()) / 2, (size.height() - source.height()) / 2, source.width(),
                    source.height());
    painter.drawImage(to, *atlas.Image, from);
  } else if (cap > 0) {
    const int border = BorderPixels(cap, f);
    painter.save();
    // Working in image pixels keeps the corners unscaled: at factor 2 a control 100 wide becomes a
    // target 200 wide, which the painter halves again.
    if (f != 1) painter.scale(1 / f, 1 / f);
    const int x0 = RoundToInt32(left), y0 = RoundToInt32(top);
    const QRect piece(x0, y0, RoundToInt32(right) - x0, RoundToInt32(bottom) - y0);
    DrawNine(painter, *atlas.Image, piece, border, QRectF(0, 0, size.width() * f, size.height() * f));
    painter.restore();
  } else {
    painter.drawImage(QRectF(0, 0, size.width(), size.height()), *atlas.Image, from);
  }
}

AtlasPart::AtlasPart(QQuickItem* parent) : SkiaControl(parent) {}

void AtlasPart::SetSource(const QRectF& source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
  Invalidate();
}

void AtlasPart::SetCap(double cap) {
  if (cap == cap_) return;
  cap_ = cap;
  emit capChanged();
  Invalidate();
}

void AtlasPart::SetCenter(bool center) {
  if (center == center_) return;
  center_ = center;
  emit centerChanged();
  Invalidate();
}

SkiaControl::DrawDelegate AtlasPart::Prepare(QSizeF size) {
  // The delegate holds copies and calls static methods, so it does not touch the item when it
  // runs.
  const QRectF source = source_;
  const double cap = cap_;
  const bool center = center_;
  const bool light = Palette::Light.load(std::memory_order_relaxed);
  if (source.width() <= 0) return nullptr;
  const double preparation = window() != nullptr ? window()->effectiveDevicePixelRatio() : UiScale.load();
  return [=](QPainter& painter) {
    Draw(painter, source, cap, center, size, DensityScale(preparation), light);
  };
}

}  // namespace gr
