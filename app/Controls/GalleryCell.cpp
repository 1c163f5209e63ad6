/*
 * Passes pointer events on to functions set by the owner and keeps no state of its own. A function
 * that is not set is skipped, but mouse events are accepted all the same.
 */
#include "app/Controls/GalleryCell.h"

#include <QCursor>
#include <QHoverEvent>
#include <QMouseEvent>

namespace gr {

GalleryCell::GalleryCell(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptHoverEvents(true);
  // Presses of other buttons are not delivered here and go on to the items below.
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
  setCursor(QCursor(Qt::PointingHandCursor));
}

void GalleryCell::hoverEnterEvent(QHoverEvent* event) {
  if (Hovered) Hovered(event->position());
}

void GalleryCell::hoverMoveEvent(QHoverEvent* event) {
  if (Hovered) Hovered(event->position());
}

void GalleryCell::hoverLeaveEvent(QHoverEvent*) {
  if (Left) Left();
}

void GalleryCell::mousePressEvent(QMouseEvent* event) {
  event->accept();  // the strip under it does not fold
  if (Pressed) Pressed(event->button(), event->position());
}

void GalleryCell::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (Moved) Moved(event->position());
}

void GalleryCell::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (Released) Released(event->position());
}

// A press can end here instead of with a release, so an owner that tracks presses must clear its
// state here too.
void GalleryCell::mouseUngrabEvent() {
  if (GrabLost) GrabLost();
}

}  // namespace gr
