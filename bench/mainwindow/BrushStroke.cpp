// The brush panel on a 12-megapixel picture, timed as the user meets it:
// 1. the cost of one pointer move of a stroke at brush size 500 (the dabs of
//    the segment into both layers and the redraw request), and the same with
//    the frame it causes drawn;
// 2. one smart-eraser stroke: from the release until the new step is
//    pushed, with every worker, and the UI thread's longest stall meanwhile
//    (a 5 ms timer notes the largest gap between its ticks).
//
//   bench_BrushStroke [eraser brush size, 60 by default]
// The picture is the shared photograph enlarged (GR_BENCH_PHOTO), else
// generated waves.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "bench/SharedPhoto.h"
#include "bench/mainwindow/WindowWaits.h"

using gr::bench::WaitForFrame;
using gr::bench::WaitUntil;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const double eraserSize = argc > 1 ? std::atof(argv[1]) : 60;
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  app.Initialize();

  const std::shared_ptr<const gr::PixelBuffer> picture = std::make_shared<const gr::PixelBuffer>(gr::bench::TwelveMegapixels());
  gr::MainWindow window(app.Engine());
  window.Window()->show();
  WaitUntil([&] { return window.Window()->isExposed(); }, 5000);
  window.PushStep(picture, gr::HistoryStep::ToImage(*picture), picture, gr::HistoryStep::ToImage(*picture), nullptr);
  window.PreviewTimer.stop();
  window.View().Fit();
  WaitForFrame(window.Window());
  window.OpenBrushPanel();
  window.Named().BrushSize->setProperty("value", 500);
  const QRectF shown = window.View().ImageRect();
  std::printf("picture %d x %d shown at %.3f units per pixel\n", picture->Width, picture->Height,
              shown.width() / picture->Width);

  // Pointer moves at size 500: 12 units apart (under the 100-unit spacing,
  // so most moves only wait) and 150 apart (one or two dabs each).
  for (const double step : {12.0, 150.0}) {
    window.CursorPos = shown.topLeft() + QPointF(40, 40);
    window.StartStroke();
    const int moves = 60;
    QElapsedTimer timer;
    timer.start();
    double framed = 0;
    for (int i = 1; i <= moves; ++i) {
      const QPointF at = shown.topLeft() + QPointF(40 + std::fmod(i * step, shown.width() - 80), 40 + i * 3.0);
      QElapsedTimer one;
      one.start();
      window.BrushMove(at, Qt::NoModifier);
      if (i % 10 == 0) {
        WaitForFrame(window.Window());
        framed += static_cast<double>(one.nsecsElapsed()) / 1e6;
      }
    }
    std::printf("pointer move at size 500, %.0f units apart: %.2f ms per move (incl. every 10th frame); "
                "a move with its frame %.1f ms\n",
                step, static_cast<double>(timer.nsecsElapsed()) / 1e6 / moves, framed / (moves / 10));
    window.DisposeLayers();
  }

  // One erase: a short stroke through the middle, then the release.
  window.Named().BrushSize->setProperty("value", eraserSize);
  window.SetSmartEraser(true);
  const QPointF centre = shown.center();
  window.CursorPos = centre - QPointF(60, 0);
  window.StartStroke();
  window.BrushMove(centre + QPointF(60, 0), Qt::NoModifier);
  gr::bench::StallMeter stalls;
  const size_t steps = window.Steps.size();
  const QPointF end = centre + QPointF(60, 0);
  QMouseEvent release(QEvent::MouseButtonRelease, end, end, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  stalls.Start();
  QElapsedTimer run;
  run.start();
  window.BrushRelease(release);
  const double released = static_cast<double>(run.nsecsElapsed()) / 1e6;
  WaitUntil([&] { return window.Steps.size() > steps || window.RunningId == -1; }, 600000);
  const double pushed = static_cast<double>(run.nsecsElapsed()) / 1e6;
  stalls.Stop();
  std::printf("erase at size %.0f (a %.0f-unit stroke) on %d x %d, %d workers: %.0f ms from release to the "
              "pushed step (%s); longest UI stall %.1f ms, of which the release itself %.1f ms\n",
              eraserSize, 120.0, picture->Width, picture->Height, QThread::idealThreadCount(), pushed,
              window.Steps.size() > steps ? "new step" : "no step", stalls.LongestMs(), released);
  // What the UI thread spends on the pushed step alone: its display image
  // and the push of a new 12-megapixel picture, then its frame.
  {
    auto copy = std::make_shared<const gr::PixelBuffer>(*window.Steps.back().Buffer);
    QElapsedTimer push;
    push.start();
    const auto image = gr::HistoryStep::ToImage(*copy);
    const double imaged = static_cast<double>(push.nsecsElapsed()) / 1e6;
    window.PushStep(copy, image, copy, image, nullptr);
    const double pushed = static_cast<double>(push.nsecsElapsed()) / 1e6;
    WaitForFrame(window.Window());
    std::printf("  a pushed step on the UI thread: display image %.1f ms, with the push %.1f ms, with its frame %.1f ms\n",
                imaged, pushed, static_cast<double>(push.nsecsElapsed()) / 1e6);
  }
  return 0;
}
