/*
 * Shows one picture on a white page in a frameless window that closes at a press. The window owns
 * the page and keeps it at its own size. When drawn, the page works out the fitted size in units,
 * turns it into device pixels, gets a picture of just that size from Fitted and draws it centred.
 * Fitted keeps its last result in a cache guarded by a mutex, so repeated paints at one size cost
 * no new resampling.
 */
#include "app/Controls/FullScreenWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "app/Controls/CanvasPaint.h"
#include "core/image/ImageFilters.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/vector/VectorPicture.h"

namespace gr {

FullScreenPage::FullScreenPage(std::shared_ptr<const PixelBuffer> image, std::shared_ptr<const VectorPicture> vector,
                               QQuickItem* parent)
    : SkiaControl(parent), Image(std::move(image)), Vector(std::move(vector)) {}

// The smaller ratio wins, so both sides fit: 2000 x 1000 on a page of 1100 x 900 gives min(0.5,
// 0.8) = 0.5 and so 1000 x 500. Small pictures are enlarged the same way. A page under 100 units
// gives negative sizes, which Fitted answers with the picture itself.
QSizeF FullScreenPage::FittedUnits(double w, double h, int iw, int ih) {
  const float f = std::min(static_cast<float>((w - 100) / iw), static_cast<float>((h - 100) / ih));
  return {static_cast<double>(static_cast<float>(iw) * f), static_cast<double>(static_cast<float>(ih) * f)};
}

// From 1000 x 800 to 200 x 150 this gives 500 x 400 and 250 x 200; 250 is less than twice 200, so
// the loop ends and the caller does the last step. The target must be positive, as the loop would
// not end for 0 x 0.
std::vector<QSize> FullScreenPage::Halvings(int cw, int ch, int w, int h) {
  std::vector<QSize> sizes;
  while (cw >= 2 * w && ch >= 2 * h) {
    cw = std::max(cw / 2, w);
    ch = std::max(ch / 2, h);
    sizes.emplace_back(cw, ch);
  }
  return sizes;
}

PixelBuffer FullScreenPage::Resize(const PixelBuffer& picture, int w, int h) {
  // The width alone decides, which is enough while both sides are scaled by about the same factor.
  const bool enlarging = picture.Width < w;
  return Resample::Resize(picture, w, h, enlarging ? SamplingOptions::Mitchell() : SamplingOptions::Linear(), false);
}

std::shared_ptr<const PixelBuffer> FullScreenPage::Fitted(int w, int h) {
  if (w <= 0 || h <= 0 || (w == Image->Width && h == Image->Height)) return Image;
  // The lock is held while the picture is made, so a second caller waits and then finds it ready
  // instead of making it again. Callers get a shared pointer, and their picture survives its
  // replacement in the cache.
  std::lock_guard lock(cache_->Mutex);
  const auto& cached = cache_->Picture;
  if (cached && cached->Width == w && cached->Height == h) return cached;
  PixelBuffer result;
  if (Vector) {
    // Shapes are rendered at the device size itself, never resampled.
    result = Vector->Render(w, h, true);
  } else {
    std::shared_ptr<const PixelBuffer> v = Image;
    for (const QSize& step : Halvings(Image->Width, Image->Height, w, h))
      v = std::make_shared<const PixelBuffer>(Resize(*v, step.width(), step.height()));
    result = Resize(*v, w, h);
  }
  cache_->Picture = std::make_shared<const PixelBuffer>(std::move(result));
  ++cache_->Made;
  return cache_->Picture;
}

int FullScreenPage::MadeCount() const {
  std::lock_guard lock(cache_->Mutex);
  return cache_->Made;
}

SkiaControl::DrawDelegate FullScreenPage::Prepare(QSizeF size) {
  if (!Image || Image->Width <= 0 || Image->Height <= 0) return nullptr;
  // The delegate captures the page by bare pointer, so it must not run once the page is gone.
  return [this, size](QPainter& painter) {
    const double s = CanvasPaint::Scale(painter);
    const QSizeF units = FittedUnits(size.width(), size.height(), Image->Width, Image->Height);
    // The size is rounded in device pixels: 1000 units at scale 1.5 ask for 1500 pixels.
    const std::shared_ptr<const PixelBuffer> fitted =
        Fitted(RoundToInt32(s * units.width()), RoundToInt32(s * units.height()));
    CanvasPaint::Render(painter, QRectF(QPointF(0, 0), size), [&](Canvas& canvas) {
      Draw(canvas, size.width(), size.height(), s, *fitted);
    });
  };
}

void FullScreenPage::Draw(Canvas& canvas, double w, double h, double s, const PixelBuffer& fitted) {
  canvas.Clear(0xFFFFFFFFu);
  Paint paint;
  paint.Colour = 0xFFFFFFFFu;
  paint.ImageFilter = ImageFilters::DropShadow(0, static_cast<float>(15 * s), static_cast<float>(20 * s),
                                               static_cast<float>(20 * s), 0x60000000u, false);
  canvas.Save();
  // Undoes the display scale, so that one pixel of the fitted picture covers one device pixel.
  if (1 / s != 1) canvas.Scale(static_cast<float>(1 / s), static_cast<float>(1 / s));
  // The picture's size in device pixels stands for its size in units here.
  const float x = RoundEven(static_cast<float>((w * s - fitted.Width) * 0.5));
  // Whole offsets keep nearest sampling an exact copy. At scale 1.5, a page 1000 units wide and a
  // picture 1350 pixels wide give x = (1500 - 1350) / 2 = 75.
  const float y = RoundEven(static_cast<float>((h * s - fitted.Height) * 0.5));
  canvas.DrawImage(fitted, x, y, SamplingOptions::Nearest(), &paint);
  canvas.Restore();
}

FullScreenWindow::FullScreenWindow(std::shared_ptr<const PixelBuffer> image,
                                   std::shared_ptr<const VectorPicture> vector) {
  setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::Tool);  // no taskbar entry
  setColor(Qt::white);
  setModality(Qt::ApplicationModal);
  page_ = new FullScreenPage(std::move(image), std::move(vector), contentItem());
}

void FullScreenWindow::ShowOn(QScreen* screen) {
  // The whole screen is asked for in so many words as well: a window manager
  // may leave the full-screen state of a tool window aside.
  if (screen != nullptr) {
    setScreen(screen);
    setGeometry(screen->geometry());
  }
  showFullScreen();
  requestActivate();
}

bool FullScreenWindow::event(QEvent* event) {
  // A press of any button closes the viewer before the page can take it.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
    event->accept();
    close();
    return true;
  }
  return QQuickWindow::event(event);
}

// Shift pressed on the way to Shift+Print leaves the viewer open, while Control+C closes it at the
// C.
bool FullScreenWindow::ClosesOn(int key) {
  switch (key) {
    case Qt::Key_Print:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return false;
    default:
      return true;
  }
}

void FullScreenWindow::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (ClosesOn(event->key())) close();
}

void FullScreenWindow::resizeEvent(QResizeEvent* event) {
  // The base class resizes the content item, so it must run first; otherwise the page would take
  // the previous size.
  QQuickWindow::resizeEvent(event);
  page_->setSize(contentItem()->size());
}

}  // namespace gr
