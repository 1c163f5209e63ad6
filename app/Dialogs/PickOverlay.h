// The full-screen window of a colour pick on one screen: the photograph of
// that screen, the pipette cursor and a magnified view of the pixels under
// it. It passes clicks, moves and Escape to ScreenPick.
#pragma once

#include <QRasterWindow>

class QPainter;

namespace gr {

class PickOverlay : public QRasterWindow {
  Q_OBJECT

 public:
  // How many photograph pixels the magnified view shows across, and how
  // large it draws each.
  static constexpr int LensPixels = 11;
  static constexpr int LensZoom = 9;

  explicit PickOverlay(QScreen* screen);

  // Draws what the window of a screen with that rectangle (global units)
  // shows: the photographs and, when the pointer is on this screen, the
  // magnified view beside it with the colour under it written out.
  static void Paint(QPainter& painter, const QRect& screenArea);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool hadFocus_ = false;
};

}  // namespace gr
