/*
 * Shows the photographs of a running pick on one screen and draws the lens at the pointer.
 * Painting reads the pick's shared state in ScreenPick, and the event handlers write to it, so the
 * overlays need no links to each other. Input moves the pick's state on but does not close the
 * windows from here.
 */
#include "app/Dialogs/PickOverlay.h"

#include <QFocusEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "app/ColourText.h"
#include "app/Dialogs/ScreenPick.h"

namespace gr {
namespace {

// Compares addresses only, so null, meaning no window of the program has the focus, gives false.
bool IsOverlay(const QWindow* window) {
  for (const auto& overlay : ScreenPick::Overlays())
    if (overlay.get() == window) return true;
  return false;
}

}  // namespace

PickOverlay::PickOverlay(QScreen* screen) {
  setScreen(screen);
  setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setGeometry(screen->geometry());
  setCursor(ScreenPick::MakeCursor(32));
}

void PickOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Paint(painter, geometry());
}

void PickOverlay::Paint(QPainter& painter, const QRect& screenArea) {
  const QPoint origin = screenArea.topLeft();
  const int width = screenArea.width(), height = screenArea.height();
  painter.fillRect(QRect(QPoint(0, 0), screenArea.size()), QColor(40, 40, 40));
  // Shot areas are global, so the screen's origin is subtracted; drawing into the area also scales
  // a picture that has more pixels than units.
  for (const auto& shot : ScreenPick::Shots())
    painter.drawImage(QRectF(shot.Area.translated(-origin)), shot.Image);

  const QPoint pointer = ScreenPick::Pointer;
  if (!screenArea.contains(pointer)) return;
  // The magnified view beside the pointer, kept on the screen.
  const int side = LensPixels * LensZoom;
  QPoint local = pointer - origin;
  // The lens is 11 * 9 = 99 wide and 99 + 22 = 121 high with its label. On a screen 1920 wide, a
  // pointer at x 1850 would put its right edge at 1972, so it flips to end at 1826.
  QRect lens(local + QPoint(24, 24), QSize(side, side + 22));
  if (lens.right() >= width) lens.moveRight(local.x() - 24);
  if (lens.bottom() >= height) lens.moveBottom(local.y() - 24);
  // The inner max keeps the upper bound at 2 or more on a tiny screen; std::clamp is undefined
  // when its bounds cross.
  lens.moveLeft(std::clamp(lens.left(), 2, std::max(2, width - lens.width() - 2)));
  lens.moveTop(std::clamp(lens.top(), 2, std::max(2, height - lens.height() - 2)));
  painter.fillRect(lens.adjusted(-2, -2, 2, 2), Qt::black);
  painter.fillRect(lens.adjusted(-1, -1, 1, 1), Qt::white);
  const int half = LensPixels / 2;
  for (int j = 0; j < LensPixels; ++j)
    for (int i = 0; i < LensPixels; ++i) {
      // With half = 5 the offsets run from -5 to 5, so the pointer's pixel is the middle cell;
      // points outside the photographs come out grey.
      const auto colour = ScreenPick::ReadAt(pointer + QPoint(i - half, j - half));
      painter.fillRect(QRect(lens.left() + i * LensZoom, lens.top() + j * LensZoom, LensZoom, LensZoom),
                       colour ? QColor::fromRgb(*colour) : QColor(40, 40, 40));
    }
  const QRect centre(lens.left() + half * LensZoom, lens.top() + half * LensZoom, LensZoom, LensZoom);
  painter.setPen(Qt::black);
  painter.drawRect(centre.adjusted(-1, -1, 0, 0));
  painter.setPen(Qt::white);
  painter.drawRect(centre.adjusted(0, 0, -1, -1));
  const auto under = ScreenPick::ReadAt(pointer);
  const QRect label(lens.left(), lens.top() + side, side, 22);
  painter.fillRect(label, QColor(30, 30, 30));
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(label, Qt::AlignCenter,
                   under ? QString::fromStdString(ColourText::ColourToHex(*under)) : QStringLiteral("—"));
}

void PickOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  ScreenPick::Pressed(event->button(), event->globalPosition().toPoint());
}

void PickOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  ScreenPick::Released();
}

void PickOverlay::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  ScreenPick::Moved(event->globalPosition().toPoint());
  // The other screens repaint too, since the lens must vanish from the one the pointer has just
  // left.
  for (const auto& overlay : ScreenPick::Overlays()) overlay->update();
}

void PickOverlay::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->key() == Qt::Key_Escape) ScreenPick::EscapePressed();
}

void PickOverlay::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  // Key repeat can send releases while Escape is still held; only the real one may finish the
  // pick.
  if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) ScreenPick::EscapeReleased();
}

void PickOverlay::focusInEvent(QFocusEvent*) { hadFocus_ = true; }

void PickOverlay::focusOutEvent(QFocusEvent*) {
  // Begin activates just the first overlay, so a window that never had the focus cannot lose it.
  if (!hadFocus_) return;
  // The focus moving to the pick window of another screen is no loss.
  QTimer::singleShot(0, qApp, [] {
    // Runs from the event loop, after the focus has settled. Active is tested again because the
    // pick may have ended by then.
    if (ScreenPick::Active && !IsOverlay(QGuiApplication::focusWindow())) ScreenPick::GrabLost();
  });
}

}  // namespace gr
