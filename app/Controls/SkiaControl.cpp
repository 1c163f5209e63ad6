#include "app/Controls/SkiaControl.h"

#include <QImage>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

#include "app/ThemeResources.h"
#include "core/image/Numerics.h"

namespace gr {

std::mutex SkiaControl::DrawLock;

// Carries the drawing of a control whose drawing reaches beyond its bounds:
// a child as large as the bounds plus the overhang on every side.
class SkiaControl::OverhangCanvas : public QQuickPaintedItem {
 public:
  explicit OverhangCanvas(SkiaControl* owner) : QQuickPaintedItem(owner), owner_(owner) {}

  void paint(QPainter* painter) override {
    std::shared_ptr<const Op> op = owner_->op_;
    if (!op) return;
    painter->translate(-op->Bounds.x(), -op->Bounds.y());
    op->Render(*painter, 1);
  }

 private:
  SkiaControl* owner_;
};

namespace {

// Lays the alpha over a premultiplied layer: every channel times alpha / 255,
// rounded to nearest.
void FadeLayer(QImage& layer, int alpha) {
  for (int y = 0; y < layer.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(layer.scanLine(y));
    for (int x = 0; x < layer.width(); ++x) {
      const uint32_t pixel = row[x];
      uint32_t faded = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t channel = (pixel >> shift) & 0xFF;
        faded |= ((channel * static_cast<uint32_t>(alpha) + 127) / 255) << shift;
      }
      row[x] = faded;
    }
  }
}

}  // namespace

bool SkiaControl::Op::HitTest(const QPointF& point) const {
  if (!HitArea) return false;
  return point.x() >= 0 && point.x() <= Width && point.y() >= 0 && point.y() <= Height;
}

std::optional<int> SkiaControl::LayerAlpha(double opacity) {
  if (!(opacity < 1)) return std::nullopt;
  return static_cast<int>(static_cast<uint32_t>(RoundToInt32(255 * opacity)) & 0xFF);
}

void SkiaControl::Op::Render(QPainter& painter, double opacity) const {
  if (!Draw) return;
  std::optional<int> alpha = LayerAlpha(opacity);
  painter.save();
  {
    std::lock_guard lock(DrawLock);
    if (!alpha) {
      Draw(painter);
    } else {
      // A layer: the drawing is composed first, then laid down at the alpha,
      // so overlapping shapes inside it do not show through each other.
      const double scale = std::max(1e-6, std::hypot(painter.deviceTransform().m11(), painter.deviceTransform().m12()));
      QImage layer(std::max(1, static_cast<int>(std::ceil(Bounds.width() * scale))),
                   std::max(1, static_cast<int>(std::ceil(Bounds.height() * scale))),
                   QImage::Format_ARGB32_Premultiplied);
      layer.fill(Qt::transparent);
      layer.setDevicePixelRatio(scale);
      {
        QPainter inner(&layer);
        inner.setRenderHints(painter.renderHints());
        inner.translate(-Bounds.x(), -Bounds.y());
        Draw(inner);
      }
      FadeLayer(layer, *alpha);
      painter.drawImage(Bounds.topLeft(), layer);
    }
  }
  painter.restore();
}

SkiaControl::SkiaControl(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  ConnectThemeVariant();
}

SkiaControl::~SkiaControl() = default;

void SkiaControl::ConnectThemeVariant() {
  // The theme resources publish one flag per variant; its change signal is
  // the variant change of every control in the application.
  ThemeResources* resources = ThemeResources::Current();
  if (resources == nullptr) return;
  const QMetaObject* meta = resources->metaObject();
  const int index = meta->indexOfProperty("GrLight");
  if (index < 0) return;
  const QMetaMethod changed = meta->property(index).notifySignal();
  const QMetaMethod handler = staticMetaObject.method(staticMetaObject.indexOfSlot("OnThemeVariantChanged()"));
  if (changed.isValid()) connect(resources, changed, this, handler);
}

void SkiaControl::OnThemeVariantChanged() { Invalidate(); }

void SkiaControl::Invalidate() {
  wholeDirty_ = true;
  polish();
  update();
}

void SkiaControl::Invalidate(const QRectF& region) {
  if (region.isEmpty()) return;
  dirtyRegion_ = dirtyRegion_.united(region);
  polish();
}

SkiaControl::Op SkiaControl::Record() {
  Op op;
  op.Width = width();
  op.Height = height();
  op.Draw = Prepare(QSizeF(op.Width, op.Height));
  op.HitArea = IsHitArea();
  const double overhang = Overhang();
  op.Bounds = QRectF(0, 0, op.Width, op.Height).adjusted(-overhang, -overhang, overhang, overhang);
  return op;
}

bool SkiaControl::contains(const QPointF& point) const { return op_ ? op_->HitTest(point) : IsHitArea() && QQuickPaintedItem::contains(point); }

void SkiaControl::updatePolish() {
  op_ = std::make_shared<const Op>(Record());
  const double overhang = Overhang();
  if (overhang > 0) {
    if (canvas_ == nullptr) canvas_ = new OverhangCanvas(this);
    canvas_->setPosition(op_->Bounds.topLeft());
    canvas_->setSize(op_->Bounds.size());
    canvas_->update();
  } else if (canvas_ != nullptr) {
    delete canvas_;
    canvas_ = nullptr;
  }
  if (wholeDirty_ || canvas_ != nullptr) update();
  else update(dirtyRegion_.toAlignedRect());
  wholeDirty_ = false;
  dirtyRegion_ = QRectF();
}

void SkiaControl::paint(QPainter* painter) {
  if (canvas_ != nullptr) return;
  std::shared_ptr<const Op> op = op_;
  // The scene graph lays the painted texture down with the item's effective
  // opacity, which is the layer the drawing needs.
  if (op) op->Render(*painter, 1);
}

void SkiaControl::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) Invalidate();
}

void SkiaControl::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) Invalidate();
}

}  // namespace gr
