// The pointer area of one history-gallery thumbnail: transparent but taking
// the pointer over its whole rectangle. It hands hover moves, leaving and
// presses (with the button and the position on the cell) to its owner.
#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace gr {

class GalleryCell : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit GalleryCell(QQuickItem* parent = nullptr);

  std::function<void(QPointF)> Hovered;  // entered or moved
  std::function<void()> Left;
  std::function<void(Qt::MouseButton, QPointF)> Pressed;

 protected:
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace gr
