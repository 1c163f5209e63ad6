// The finishing tools of the main window, timed as the user meets them:
// 1. the texture (Paper, 50, scale 1) and the first frame (margin 150,
//    shadow 25) applied to a 12-megapixel result: from the press until the
//    new step is pushed and drawn;
// 2. the combine panel on a pair of 40 megapixels in all: opened (the
//    result with a second picture), the mode changed twice, the amount once
//    and applied, each phase timed on its own until its blend is shown.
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

using gr::bench::StallMeter;
using gr::bench::WaitForFrame;
using gr::bench::WaitUntil;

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
  // Each phase on its own: the opening with its first blend, each change,
  // and the apply with the new step drawn.
  double total = 0, longest = 0;
  auto phase = [&](const char* what, const std::function<void()>& act, const std::function<bool()>& done) {
    meter.Start();
    act();
    WaitUntil(done, 600000);
    WaitForFrame(window.Window());
    auto [ms, stall] = meter.Stop();
    total += ms;
    longest = std::max(longest, stall);
    std::printf("  %-32s %6.0f ms; longest UI stall %.1f ms\n", what, ms, stall);
  };
  std::printf("combine of %d x %d with %d x %d (%.1f Mpx in all):\n", base->Width, base->Height, other->Width,
              other->Height, (static_cast<double>(base->Width) * base->Height * 2) / 1e6);
  auto built = [&] { return !window.CombineBuilding; };
  phase("open and blend (Normal, 50 %)", [&] { window.OpenCombine(other, nullptr); }, built);
  phase("mode Darken", [&] { window.Named().CombineMode_->setProperty("currentIndex", 2); }, built);
  phase("mode Multiply", [&] { window.Named().CombineMode_->setProperty("currentIndex", 1); }, built);
  QFuture<void> combined;
  phase("amount 70 and apply", [&] {
    window.Named().CombineAmount->setProperty("value", 70);
    combined = window.ApplyCombine();
  }, [&] { return combined.isFinished(); });
  std::printf("  in all %.0f ms (%s); longest UI stall %.1f ms (%s 50)\n", total,
              window.Steps.size() > steps ? "new step" : "no step", longest, longest < 50 ? "under" : "over");
  return 0;
}
