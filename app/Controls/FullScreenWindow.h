// The full-screen viewer: the current picture alone on a white screen,
// fitted with a margin of 50 units and a soft drop shadow, until a key (not
// a modifier or Print Screen) or a mouse button is pressed.
#pragma once

#include <QQuickWindow>
#include <QSize>

#include <memory>
#include <mutex>
#include <vector>

#include "app/Controls/SkiaControl.h"
#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class VectorPicture;

class FullScreenPage : public SkiaControl {
  Q_OBJECT

 public:
  FullScreenPage(std::shared_ptr<const PixelBuffer> image, std::shared_ptr<const VectorPicture> vector,
                 QQuickItem* parent = nullptr);

  const std::shared_ptr<const PixelBuffer> Image;
  const std::shared_ptr<const VectorPicture> Vector;

  // The size of the fitted picture in units for a page of w x h units.
  static QSizeF FittedUnits(double w, double h, int iw, int ih);
  // The sizes a picture of cw x ch passes through on its way down to w x h
  // before the last step: halvings while both sides are at least twice the
  // target.
  static std::vector<QSize> Halvings(int cw, int ch, int w, int h);
  // The picture at w x h device pixels (the picture itself at its own size
  // or for an empty size); the last one is kept and reused.
  std::shared_ptr<const PixelBuffer> Fitted(int w, int h);
  // The picture stretched to w x h: cubic when enlarging, linear otherwise.
  static PixelBuffer Resize(const PixelBuffer& picture, int w, int h);
  // How many fitted pictures were made.
  int MadeCount() const;

  DrawDelegate Prepare(QSizeF size) override;
  bool IsHitArea() const override { return true; }

 private:
  struct Cache {
    std::mutex Mutex;
    std::shared_ptr<const PixelBuffer> Picture;
    int Made = 0;
  };
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
  static void Draw(Canvas& canvas, double w, double h, double s, const PixelBuffer& fitted);
};

class FullScreenWindow : public QQuickWindow {
  Q_OBJECT

 public:
  FullScreenWindow(std::shared_ptr<const PixelBuffer> image, std::shared_ptr<const VectorPicture> vector);

  // Shows the viewer over the whole screen.
  void ShowOn(QScreen* screen);
  FullScreenPage& Page() const { return *page_; }
  // Whether a key closes the window: modifiers and Print Screen do not.
  static bool ClosesOn(int key);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  FullScreenPage* page_ = nullptr;
};

}  // namespace gr
