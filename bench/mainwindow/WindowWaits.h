// What the main window's timed commands share: running the event loop until
// a condition holds or the window has drawn its next frame, and the UI
// thread's longest stall.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace gr::bench {

inline bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

inline void WaitForFrame(QQuickWindow* window, int milliseconds = 5000) {
  bool drawn = false;
  auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
  window->requestUpdate();
  WaitUntil([&] { return drawn; }, milliseconds);
  QObject::disconnect(connection);
}

// A 5 ms timer on the UI thread that notes the largest gap between its ticks
// from Start to Stop; the stall is that gap less the period.
class StallMeter {
 public:
  StallMeter() {
    ticker_.setInterval(5);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      const int64_t now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
  }
  void Start() {
    longest_ = 0;
    last_ = started_ = clock_.nsecsElapsed();
    ticker_.start();
  }
  // The time since Start and the longest stall, in milliseconds.
  std::pair<double, double> Stop() {
    ticker_.stop();
    return {static_cast<double>(clock_.nsecsElapsed() - started_) / 1e6, LongestMs()};
  }
  double LongestMs() const { return static_cast<double>(longest_) / 1e6 - 5; }

 private:
  QTimer ticker_;
  QElapsedTimer clock_;
  int64_t started_ = 0, last_ = 0, longest_ = 0;
};

}  // namespace gr::bench
