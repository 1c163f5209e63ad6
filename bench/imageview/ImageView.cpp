// Frames of the image view showing a 12-megapixel picture (4000 x 3000) in a
// 1400 x 900 view on a screen of scale 1: fitted (a reduced copy drawn one
// to one), at 100 % and at 400 % (the picture itself, cubic), each after the
// reduced copies exist; and the time to make the fitted view's copy.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <memory>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Settings.h"
#include "core/image/Resample.h"

namespace {

std::shared_ptr<const gr::PixelBuffer> Photo() {
  static auto photo = [] {
    auto picture = std::make_shared<gr::PixelBuffer>(4000, 3000);
    for (int y = 0; y < 3000; ++y)
      for (int x = 0; x < 4000; ++x)
        picture->Pixels[static_cast<size_t>(y) * 4000 + x] =
            0xFF000000u | ((x * 7 + y) & 0xFF) << 16 | ((x ^ y) & 0xFF) << 8 | ((x * y) >> 5 & 0xFF);
    return picture;
  }();
  return photo;
}

// The view at the zoom (0: fitted), drawn once and waited on until its
// reduced copy exists.
std::unique_ptr<gr::ImageView> View(double zoom) {
  auto view = std::make_unique<gr::ImageView>();
  view->setSize(QSizeF(1400, 900));
  view->Pixels = Photo();
  view->SetImage(Photo());
  view->Fit();
  if (zoom > 0) view->ZoomAt(zoom, QPointF(700, 450));
  QImage target(1400, 900, QImage::Format_ARGB32_Premultiplied);
  const int made = view->ImageReduction().Made();
  {
    QPainter painter(&target);
    view->Record().Render(painter, 1);
  }
  if (view->Zoom < 1) {
    QElapsedTimer timer;
    timer.start();
    while (view->ImageReduction().Made() == made && timer.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return view;
}

void Frames(benchmark::State& state, double zoom) {
  auto view = View(zoom);
  QImage target(1400, 900, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&target);
    view->Record().Render(painter, 1);
  }
  benchmark::DoNotOptimize(target.constBits());
}

void BM_FrameFitted(benchmark::State& state) { Frames(state, 0); }
void BM_Frame100(benchmark::State& state) { Frames(state, 1); }
void BM_Frame400(benchmark::State& state) { Frames(state, 4); }
BENCHMARK(BM_FrameFitted)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame100)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame400)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_FittedReduction(benchmark::State& state) {
  const auto photo = Photo();
  for (auto _ : state) benchmark::DoNotOptimize(gr::Resample::Downscale(*photo, 1200, 900));
}
BENCHMARK(BM_FittedReduction)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  app.Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
