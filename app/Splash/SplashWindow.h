// The borderless, transparent 512 x 512 window that shows the title picture:
// animated for 5.2 seconds at start-up (it then tells its owner it is done),
// or at its final state as the about box, which closes on a click, on Escape
// or when another window becomes active.
#pragma once

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <functional>

namespace gr {

class SplashPicture;

class SplashWindow : public QQuickWindow {
  Q_OBJECT

 public:
  // How long the splash runs, in seconds.
  static constexpr double Duration = 5.2;

  explicit SplashWindow(bool about, QWindow* parent = nullptr);
  ~SplashWindow() override;

  bool About() const { return about_; }
  SplashPicture& Picture() const { return *picture_; }
  bool TimerRunning() const { return timer_.isActive(); }

  // Places the about box centred on the owner and shows it owned by it.
  void CentreOn(QWindow* owner);

  // Ends the splash (raises Finished once) or closes the about box.
  void Finish();

  // One animation step: the picture's time from the stopwatch, a redraw,
  // and the end once the time is up.
  void OnTick();

  // Milliseconds since the window opened; replaceable for tests.
  std::function<qint64()> Elapsed;

 signals:
  void Finished();

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool about_;
  bool finished_ = false;
  SplashPicture* picture_;
  QTimer timer_;
  QElapsedTimer stopwatch_;
};

}  // namespace gr
