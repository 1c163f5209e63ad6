// The rotation tool on a 12-megapixel picture, timed as the user meets it:
// 1. the exact rotation of the picture by 12.5 degrees (with and without
//    the inner crop), as the refinement and the apply compute it;
// 2. from the last angle change until the window has drawn the exact
//    picture (the 200 ms wait included);
// 3. the longest stall of the UI thread while the dial's handle is dragged
//    half round the circle, one move every 16 ms: a 5 ms timer on the UI
//    thread notes the largest gap between its ticks, frames drawn included;
//    beside it the same for the view merely redrawn, the frame's own cost.
//
//   bench_Rotation
// The picture is the shared photograph enlarged (GR_BENCH_PHOTO), else
// generated waves.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "bench/SharedPhoto.h"
#include "bench/mainwindow/WindowWaits.h"

namespace {

using gr::bench::WaitForFrame;
using gr::bench::WaitUntil;

void Mouse(gr::MainWindow& window, QEvent::Type type, QPointF canvasPoint, Qt::MouseButtons buttons) {
  const QPointF scene = window.View().mapToScene(canvasPoint);
  QMouseEvent event(type, scene, scene, window.Window()->mapToGlobal(scene.toPoint()), Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QGuiApplication::sendEvent(window.Window(), &event);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  app.Initialize();

  const std::filesystem::path photo = gr::bench::SharedPhotoPath();
  auto picture = std::make_shared<const gr::PixelBuffer>(photo.empty() ? gr::bench::ColourWaves(4000, 3000)
                                                                       : gr::bench::EnlargedPhoto(photo, 12e6));
  std::printf("picture %d x %d\n", picture->Width, picture->Height);

  // 1. The exact rotation.
  {
    const gr::MainWindow::RotationBase base{picture, nullptr, picture, nullptr, nullptr, 0, nullptr, nullptr};
    for (const bool crop : {false, true}) {
      double best = 1e300;
      for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const gr::MainWindow::RotatedPictures turned = gr::MainWindow::RotateBase(base, 12.5f, crop);
        best = std::min(best, timer.nsecsElapsed() / 1e6);
        if (!turned.Result) return 1;
      }
      std::printf("rotation 12.5 degrees%s: %.0f ms (best of 3)\n", crop ? " with crop" : "", best);
    }
  }

  gr::MainWindow window(app.Engine());
  window.Window()->show();
  WaitUntil([&] { return window.Window()->isExposed(); }, 5000);
  window.PushStep(picture, gr::HistoryStep::ToImage(*picture), picture, gr::HistoryStep::ToImage(*picture), nullptr);
  WaitForFrame(window.Window());
  window.OpenRotation();
  WaitForFrame(window.Window());

  // 2. The last angle change until the exact picture is drawn.
  for (const float angle : {3.0f, -7.5f, 12.5f}) {
    QElapsedTimer timer;
    timer.start();
    window.TurnTo(angle);
    if (!WaitUntil([&] { return !window.View().Turned; }, 30000)) return 1;
    WaitForFrame(window.Window());
    std::printf("angle %.1f to the exact picture drawn: %lld ms\n", angle, static_cast<long long>(timer.elapsed()));
  }

  // 3. The longest stall over 90 ticks of 16 ms, each doing one step; the
  // view merely redrawn gives the frame's own cost beside the drag.
  auto longestStall = [&](const std::function<void(int)>& step) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    int ticks = 0;
    QTimer mover;
    mover.setInterval(16);
    QObject::connect(&mover, &QTimer::timeout, [&] {
      step(++ticks);
      window.Window()->requestUpdate();
    });
    last = clock.elapsed();
    ticker.start();
    mover.start();
    WaitUntil([&] { return ticks >= 90; }, 120000);
    mover.stop();
    ticker.stop();
    return longest;
  };
  {
    const std::optional<gr::MainWindow::Dial> dial = window.RotationDial();
    if (!dial) return 1;
    window.TurnTo(0);
    WaitUntil([&] { return !window.View().Turned; }, 30000);
    WaitForFrame(window.Window());
    const qint64 redraw = longestStall([&](int) { window.View().Invalidate(); });
    std::printf("view redrawn unchanged with grid and dial: longest UI-thread stall %lld ms\n",
                static_cast<long long>(redraw));
    Mouse(window, QEvent::MouseButtonPress, window.DialPoint(*dial), Qt::LeftButton);
    if (!window.DialDragging) return 1;
    const qint64 drag = longestStall([&](int tick) {
      const double radians = tick * 2.0 * std::numbers::pi / 180;  // 2 degrees a move
      Mouse(window, QEvent::MouseMove, dial->Centre + dial->Radius * QPointF(std::cos(radians), std::sin(radians)),
            Qt::LeftButton);
    });
    Mouse(window, QEvent::MouseButtonRelease, window.DialPoint(*dial), Qt::NoButton);
    std::printf("dial dragged over 90 moves to %.1f degrees: longest UI-thread stall %lld ms\n", window.RotationAngle,
                static_cast<long long>(drag));
  }
  return 0;
}
