// Helpers of the window tests: waiting on the event loop and building QML.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/App.h"
#include "app/mainwindow/MainWindow.h"
#include "core/image/PixelBuffer.h"

namespace gr::testing {

// Runs the event loop until done() holds or the time is up; returns done().
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Builds an object from QML text in the application's engine.
inline std::unique_ptr<QObject> MakeQml(const std::string& qml) {
  QQmlComponent component(&App::Instance()->Engine());
  component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("qrc:/test/Test.qml")));
  std::unique_ptr<QObject> object(component.create());
  if (!object) ADD_FAILURE() << component.errorString().toStdString();
  return object;
}

// A picture of one colour (premultiplied 0xAARRGGBB).
inline std::shared_ptr<const PixelBuffer> Solid(int width, int height, uint32_t colour) {
  auto buffer = std::make_shared<PixelBuffer>(width, height);
  std::fill(buffer->Pixels.begin(), buffer->Pixels.end(), colour);
  return buffer;
}

// Puts a picture into the window as if it had just been opened: the first
// step of the history, its own source.
inline void OpenAsStep(MainWindow& window, const std::shared_ptr<const PixelBuffer>& picture) {
  window.PushStep(picture, HistoryStep::ToImage(*picture), picture, HistoryStep::ToImage(*picture), nullptr);
}

}  // namespace gr::testing
