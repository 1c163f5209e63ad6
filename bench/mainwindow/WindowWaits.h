// Waiting on the main window's event loop in the window benchmarks: until a
// condition holds, and for the next frame the window draws.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>

#include <functional>

namespace gr::bench {

inline bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

inline void WaitForFrame(QQuickWindow* window) {
  bool drawn = false;
  auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
  window->requestUpdate();
  WaitUntil([&] { return drawn; }, 5000);
  QObject::disconnect(connection);
}

}  // namespace gr::bench
