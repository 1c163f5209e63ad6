// The main window's effect runs, timed as the user meets them:
// 1. for every built effect of the catalogue, the preview refresh at the
//    default preview size (zoom 1, a 225-pixel window, the region an effect
//    needs around it): from the preview's start (the parameter change's
//    debounce ended) until the window has drawn the new preview;
// 2. the longest stall of the UI thread while one effect is applied to a
//    12-megapixel picture: a 5 ms timer on the UI thread notes the largest
//    gap between its ticks, from the press until the result is drawn.
//
//   bench_PreviewAndApply [apply effect id, 200 by default] [preview ids ...]
// The picture is the shared photograph enlarged (GR_BENCH_PHOTO), else
// generated waves.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/App.h"
#include "app/Controls/PreviewBox.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "bench/SharedPhoto.h"
#include "bench/mainwindow/WindowWaits.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectRegistry.h"

using gr::bench::WaitForFrame;
using gr::bench::WaitUntil;

namespace {

using gr::bench::WaitForFrame;
using gr::bench::WaitUntil;

using Picture = gr::HistoryStep::Picture;

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int applyId = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<int> previewIds;
  for (int i = 2; i < argc; ++i) previewIds.push_back(std::atoi(argv[i]));
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  app.Initialize();

  const std::filesystem::path photo = gr::bench::SharedPhotoPath();
  auto picture = std::make_shared<const gr::PixelBuffer>(photo.empty() ? gr::bench::ColourWaves(4000, 3000)
                                                                       : gr::bench::EnlargedPhoto(photo, 12e6));
  gr::MainWindow window(app.Engine());
  window.Window()->show();
  WaitUntil([&] { return window.Window()->isExposed(); }, 5000);
  window.FixedSeed = 1;
  window.PushStep(picture, gr::HistoryStep::ToImage(*picture), picture, gr::HistoryStep::ToImage(*picture), nullptr);
  window.PreviewX = picture->Width / 2 - 100;
  window.PreviewY = picture->Height / 2 - 100;
  WaitForFrame(window.Window());

  if (previewIds.empty()) {
    for (const gr::EffectCategory& category : gr::EffectCatalog::Categories())
      for (const gr::EffectInfo& effect : category.Effects)
        if (gr::EffectRegistry::Find(effect.Id) &&
            std::find(previewIds.begin(), previewIds.end(), effect.Id) == previewIds.end())
          previewIds.push_back(effect.Id);
  }
  std::printf("preview refresh at the default preview size (%d x %d picture), ms:\n", picture->Width,
              picture->Height);
  for (int id : previewIds) {
    window.SelectEffect(id);
    window.PreviewTimer.stop();
    const Picture before = window.Named().Image1->Image;
    QElapsedTimer timer;
    timer.start();
    window.UpdatePreview();
    const bool ended = WaitUntil([&] { return window.PreviewContext == nullptr; }, 120000);
    WaitForFrame(window.Window());
    const auto effect = gr::EffectCatalog::Find(id);
    std::printf("  %3d %-28s %8.1f%s\n", id, effect ? effect->Name.c_str() : "?",
                static_cast<double>(timer.nsecsElapsed()) / 1e6,
                !ended ? "  (not finished)" : window.Named().Image1->Image == before ? "  (nothing shown)" : "");
  }

  // The apply, with the UI thread's stalls measured by a 5 ms timer.
  window.SelectEffect(applyId);
  window.PreviewTimer.stop();
  gr::bench::StallMeter stalls;
  bool done = false;
  const size_t steps = window.Steps.size();
  QElapsedTimer run;
  run.start();
  stalls.Start();
  window.Button1Click([&] { done = true; });
  WaitUntil([&] { return done; }, 600000);
  WaitForFrame(window.Window());
  stalls.Stop();
  std::printf("apply %d on %d x %d: %.0f ms to the drawn result (%s); longest UI stall %.1f ms\n", applyId,
              picture->Width, picture->Height, static_cast<double>(run.nsecsElapsed()) / 1e6,
              window.Steps.size() > steps ? "new step" : "no step", stalls.LongestMs());
  // What one step costs the UI thread by itself: showing the result again
  // (the view draws the new 12-megapixel picture) and one frame of it.
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer shown;
    shown.start();
    window.ShowStep(static_cast<int>(window.Steps.size()) - (i % 2 == 0 ? 2 : 1));
    const double step = static_cast<double>(shown.nsecsElapsed()) / 1e6;
    WaitForFrame(window.Window());
    std::printf("  showing a step: %.1f ms, with its frame %.1f ms\n", step, static_cast<double>(shown.nsecsElapsed()) / 1e6);
  }
  return 0;
}
