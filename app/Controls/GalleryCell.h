// The pointer area of one history-gallery thumbnail: transparent but taking
// the pointer over its whole rectangle. It hands hover moves, leaving and
// presses (with the button and the position on the cell) to its owner, and
// while a press holds the pointer its moves, the release and the loss of
// the pointer to someone else.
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
  std::function<void(QPointF)> Moved;
  std::function<void(QPointF)> Released;
  std::function<void()> GrabLost;

 protected:
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
};

}  // namespace gr
