// Hands work from a pool thread back to the window's UI thread.
#pragma once

#include <QCoreApplication>
#include <QPointer>

#include <functional>

#include "app/mainwindow/MainWindow.h"

namespace gr {

// Runs action on the UI thread later, unless the window is gone by then.
// Safe to call from any thread.
inline void PostTo(const QPointer<MainWindow>& window, std::function<void(MainWindow&)> action) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [window, action = std::move(action)] {
        if (window) action(*window);
      },
      Qt::QueuedConnection);
}

}  // namespace gr
