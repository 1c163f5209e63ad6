// Waiting on the event loop in the window benchmarks.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>

#include <functional>

namespace gr::bench {

// Runs the event loop until done() holds or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

// Waits for the next frame the window draws.
inline void WaitForFrame(QQuickWindow* window, int milliseconds = 5000) {
  bool drawn = false;
  auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
  window->requestUpdate();
  WaitUntil([&] { return drawn; }, milliseconds);
  QObject::disconnect(connection);
}

}  // namespace gr::bench
