// The base of the controls that draw themselves instead of being composed of
// standard controls. On every repaint the control asks its subclass, on the
// UI thread, for a drawing that carries a snapshot of everything it needs;
// the drawing then runs wherever the scene graph paints, one drawing at a
// time under DrawLock. Every drawn control repaints by itself when the theme
// variant changes.
#pragma once

#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QPainter;

namespace gr {

class SkiaControl : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("SkiaControl is the base of the drawn controls.")

 public:
  // A drawing in the control's local coordinates, in device-independent
  // units with (0, 0) at the control's top-left corner; the painter's
  // transform already carries the screen's scaling.
  using DrawDelegate = std::function<void(QPainter&)>;

  // One recorded drawing of the control.
  struct Op {
    DrawDelegate Draw;    // none paints nothing
    bool HitArea = false;
    QRectF Bounds;        // (0, 0, Width, Height) inflated by the overhang
    double Width = 0;
    double Height = 0;

    // Edges included; the overhang never takes input.
    bool HitTest(const QPointF& point) const;

    // Runs the drawing under DrawLock, in a layer of the given opacity when
    // it is below 1.
    void Render(QPainter& painter, double opacity) const;
  };

  // Serialises every drawing of every drawn control.
  static std::mutex DrawLock;

  // The alpha of the layer that an opacity below 1 asks for (255 times the
  // opacity, halves to even, its low byte); none for an opacity of 1 or more.
  static std::optional<int> LayerAlpha(double opacity);

  explicit SkiaControl(QQuickItem* parent = nullptr);
  ~SkiaControl() override;

  // Called on the UI thread with the control's size; returns a drawing that
  // reads none of the control's mutable state, or none.
  virtual DrawDelegate Prepare(QSizeF size) = 0;

  // How far the drawing may reach beyond the control's rectangle on every
  // side, in device-independent units.
  virtual double Overhang() const { return 0; }

  // Whether the control's rectangle takes pointer input; a control that does
  // not lets presses and moves through to whatever lies beneath it.
  virtual bool IsHitArea() const { return false; }

  // Asks for a new drawing: Prepare runs again before the next frame.
  void Invalidate();
  // The same when only the region (in the control's coordinates) looks
  // different: the rest of the last drawing is kept on screen.
  void Invalidate(const QRectF& region);

  // Prepares and records the drawing of the control's current state.
  Op Record();

  // The recorded drawing that the next paint uses.
  std::shared_ptr<const Op> Recorded() const { return op_; }

  bool contains(const QPointF& point) const override;
  void paint(QPainter* painter) override;

 protected:
  void updatePolish() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private slots:
  void OnThemeVariantChanged();

 private:
  class OverhangCanvas;
  void ConnectThemeVariant();

  std::shared_ptr<const Op> op_;
  // What the next drawing must repaint: all, or the regions asked for.
  bool wholeDirty_ = true;
  QRectF dirtyRegion_;
  OverhangCanvas* canvas_ = nullptr;  // only while the drawing reaches beyond the bounds
};

}  // namespace gr
