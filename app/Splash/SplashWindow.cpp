/*
 * Shows the title picture in a frameless window of fixed size and keeps its clock. Showing the
 * window restarts the stopwatch and, for the splash, starts a timer whose ticks turn elapsed
 * milliseconds into the picture's time. Clicks, Escape and the end of the time all lead to Finish,
 * which closes the about box but only emits Finished for the splash, without closing it.
 */
#include "app/Splash/SplashWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QScreen>
#include <QSurfaceFormat>

#include "app/Splash/SplashPicture.h"

namespace gr {
namespace {

constexpr int kSide = 512;

}  // namespace

SplashWindow::SplashWindow(bool about, QWindow* parent) : QQuickWindow(parent), about_(about) {
  setTitle(QStringLiteral("Grisaillerie"));
  setIcon(QIcon(QStringLiteral(":/Assets/Images/Grisaillerie_Icon.ico")));
  // A tool window stays out of the taskbar: only the start-up splash shows there.
  setFlags((about ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // The alpha channel has to be asked for before the native window exists; without it the
  // transparent colour has nothing to blend with.
  QSurfaceFormat surface = format();
  surface.setAlphaBufferSize(8);
  setFormat(surface);
  setColor(Qt::transparent);
  resize(kSide, kSide);
  setMinimumSize(QSize(kSide, kSide));
  setMaximumSize(QSize(kSide, kSide));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // On a 1920 x 1080 screen at the origin this gives (704, 284).
    setPosition(area.x() + (area.width() - kSide) / 2, area.y() + (area.height() - kSide) / 2);
  }

  picture_ = new SplashPicture(contentItem());
  picture_->setSize(QSizeF(kSide, kSide));
  // The about box starts no timer, so its picture stays at the 10 second state.
  picture_->Time = about ? 10 : 0;
  picture_->Animated = !about;

  // Before the first show the stopwatch is not valid, and the time reads 0.
  Elapsed = [this] { return stopwatch_.isValid() ? stopwatch_.elapsed() : 0; };
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, &SplashWindow::OnTick);
}

SplashWindow::~SplashWindow() = default;

void SplashWindow::showEvent(QShowEvent* event) {
  QQuickWindow::showEvent(event);
  stopwatch_.restart();
  if (!about_ && !finished_) timer_.start();
}

void SplashWindow::OnTick() {
  picture_->Time = static_cast<double>(Elapsed()) / 1000.0;
  picture_->Invalidate();
  if (picture_->Time >= Duration) Finish();
}

void SplashWindow::Finish() {
  timer_.stop();
  if (about_) {
    close();
    return;
  }
  if (finished_) return;
  // Set before the signal, so a listener that calls Finish again, or the release after a click,
  // returns at the check above.
  finished_ = true;
  emit Finished();
  // Whoever listened has been told; nobody hears it twice.
  disconnect(this, &SplashWindow::Finished, nullptr, nullptr);
}

void SplashWindow::CentreOn(QWindow* owner) {
  if (owner != nullptr) {
    setTransientParent(owner);
    setPosition(owner->x() + (owner->width() - kSide) / 2, owner->y() + (owner->height() - kSide) / 2);
  }
  show();
  requestActivate();
}

// The close is queued so that it runs after this deactivation event has been handled, not in the
// middle of it.
bool SplashWindow::event(QEvent* event) {
  // The about box goes away as soon as another window is activated.
  if (about_ && event->type() == QEvent::WindowDeactivate && isVisible())
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  return QQuickWindow::event(event);
}

void SplashWindow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  Finish();
}

void SplashWindow::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  Finish();
}

void SplashWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    Finish();
    return;
  }
  QQuickWindow::keyPressEvent(event);
}

}  // namespace gr
