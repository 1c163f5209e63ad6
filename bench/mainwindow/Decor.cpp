// The finishing tools of the main window, timed as the user meets them:
// 1. the texture (Paper, 50, scale 1) and the first frame (margin 150,
//    shadow 25) applied to a 12-megapixel result: from the press until the
//    new step is pushed and drawn;
// 2. the combine panel on a pair of 40 megapixels in all: opened (the
//    source with a second picture), the mode changed twice and the amount
//    once, then applied.
// Through each, a 5 ms timer on the UI thread notes the longest gap between
// its ticks: the UI thread's longest stall (5 ms taken off).
//
//   bench_Decor
// The pictures are the shared photograph enlarged (GR_BENCH_PHOTO), else
// generated waves.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/App.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "bench/SharedPhoto.h"
#include "bench/mainwindow/WindowWaits.h"

namespace {

using Picture = gr::HistoryStep::Picture;

using gr::bench::WaitForFrame;
using gr::bench::WaitUntil;

// The UI thread's longest gap between two 5 ms ticks while it runs.
class StallMeter {
 public:
  StallMeter() {
    ticker_.setInterval(5);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      const int64_t now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
    ticker_.start();
  }
  // The elapsed and the longest stall, in milliseconds.
  std::pair<double, double> Stop() {
    ticker_.stop();
    return {static_cast<double>(clock_.nsecsElapsed()) / 1e6, static_cast<double>(longest_) / 1e6 - 5};
  }

 private:
  QElapsedTimer clock_;
  QTimer ticker_;
  int64_t last_ = 0, longest_ = 0;
};

Picture MakePicture(double pixels, int32_t width, int32_t height) {
  const std::filesystem::path photo = gr::bench::SharedPhotoPath();
  return std::make_shared<const gr::PixelBuffer>(photo.empty() ? gr::bench::ColourWaves(width, height)
                                                               : gr::bench::EnlargedPhoto(photo, pixels));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  app.Initialize();

  gr::MainWindow window(app.Engine());
  window.Window()->show();
  WaitUntil([&] { return window.Window()->isExposed(); }, 5000);
  window.FixedSeed = 1;
  const Picture twelve = MakePicture(12e6, 4000, 3000);
  auto open = [&](const Picture& picture) {
    window.PushStep(picture, gr::HistoryStep::ToImage(*picture), picture, gr::HistoryStep::ToImage(*picture), nullptr);
    window.PreviewTimer.stop();
    WaitForFrame(window.Window());
  };
  StallMeter meter;

  // From the press until the step is pushed and drawn.
  auto timed = [&](const char* what, const std::function<QFuture<void>()>& press) {
    const size_t steps = window.Steps.size();
    meter.Start();
    QFuture<void> done = press();
    WaitUntil([&] { return done.isFinished(); }, 600000);
    WaitForFrame(window.Window());
    auto [ms, stall] = meter.Stop();
    std::printf("%s on %d x %d: %.0f ms to the pushed step (%s); longest UI stall %.1f ms\n", what, twelve->Width,
                twelve->Height, ms, window.Steps.size() > steps ? "new step" : "no step", stall);
  };
  open(twelve);
  timed("texture", [&] { return window.ApplyTexture(); });
  open(twelve);
  window.OpenFramePanel();
  WaitForFrame(window.Window());
  timed("frame 1", [&] { return window.ApplyFrame(); });

  // Two pictures of 20 megapixels each: 40 in all.
  const Picture base = MakePicture(20.2e6, 5200, 3890);
  const Picture other = std::make_shared<const gr::PixelBuffer>(gr::bench::ColourWaves(base->Width, base->Height));
  open(base);
  const size_t steps = window.Steps.size();
  meter.Start();
  window.OpenCombine(other, nullptr);
  WaitUntil([&] { return !window.CombineBuilding; }, 600000);
  WaitForFrame(window.Window());
  for (int mode : {2, 1}) {
    window.Named().CombineMode_->setProperty("currentIndex", mode);
    WaitUntil([&] { return !window.CombineBuilding; }, 600000);
    WaitForFrame(window.Window());
  }
  window.Named().CombineAmount->setProperty("value", 70);
  QFuture<void> combined = window.ApplyCombine();
  WaitUntil([&] { return combined.isFinished(); }, 600000);
  WaitForFrame(window.Window());
  auto [combineMs, combineStall] = meter.Stop();
  std::printf("combine of %d x %d with %d x %d (%.1f Mpx in all; 3 blends and the apply): %.0f ms (%s); "
              "longest UI stall %.1f ms (%s 50)\n",
              base->Width, base->Height, other->Width, other->Height,
              (static_cast<double>(base->Width) * base->Height * 2) / 1e6, combineMs,
              window.Steps.size() > steps ? "new step" : "no step", combineStall, combineStall < 50 ? "under" : "over");
  return 0;
}
