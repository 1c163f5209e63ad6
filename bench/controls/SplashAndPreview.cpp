// One frame of the title picture and one of the preview box, drawn through
// the core's canvas into a picture as the scene graph's painter would:
//  - the splash while its glow narrows (a new glow blur every frame), after
//    the glow (only the cached shadow laid again), at scale 1 and 2;
//  - the preview box (400 x 300 with a 1600 x 1200 picture and the ring at
//    42 %), its frame blurred once per size, and the first frame of a size.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <memory>

#include "app/Controls/PreviewBox.h"
#include "app/Splash/SplashPicture.h"

namespace {

void PaintFrame(gr::SkiaControl& control, QImage& target, double scale) {
  target.fill(Qt::transparent);
  const gr::SkiaControl::Op op = control.Record();
  QPainter painter(&target);
  painter.scale(scale, scale);
  op.Render(painter, 1);
}

// Frames 16 ms apart from the start time on, at the scale.
void SplashFrames(benchmark::State& state, double start, int frames) {
  const double scale = static_cast<double>(state.range(0));
  gr::SplashPicture picture;
  picture.setSize(QSizeF(512, 512));
  QImage target(static_cast<int>(512 * scale), static_cast<int>(512 * scale), QImage::Format_ARGB32_Premultiplied);
  int frame = 0;
  for (auto _ : state) {
    picture.Time = start + (frame++ % frames) * 0.016;
    PaintFrame(picture, target, scale);
  }
  benchmark::DoNotOptimize(target.constBits());
}

// Through the glow's 1.9 s: a new glow blur every frame.
void BM_SplashFrameWhileGlowing(benchmark::State& state) { SplashFrames(state, 0, 118); }
BENCHMARK(BM_SplashFrameWhileGlowing)->Arg(1)->Arg(2)->Iterations(60)->Unit(benchmark::kMillisecond);

// From 2 s on: the word mark still fading in, then only the fade.
void BM_SplashFrameAfterTheGlow(benchmark::State& state) { SplashFrames(state, 2, 100); }
BENCHMARK(BM_SplashFrameAfterTheGlow)->Arg(1)->Arg(2)->Iterations(60)->Unit(benchmark::kMillisecond);

std::shared_ptr<const gr::PixelBuffer> Photo() {
  auto picture = std::make_shared<gr::PixelBuffer>(1600, 1200);
  for (int y = 0; y < 1200; ++y)
    for (int x = 0; x < 1600; ++x)
      picture->Pixels[static_cast<size_t>(y) * 1600 + x] =
          0xFF000000u | static_cast<uint32_t>(x * 255 / 1599) << 16 | static_cast<uint32_t>(y * 255 / 1199) << 8 | 0x60u;
  return picture;
}

void BM_PreviewBoxFrame(benchmark::State& state) {
  gr::PreviewBox box;
  box.setSize(QSizeF(400, 300));
  box.Image = Photo();
  QImage target(400, 300, QImage::Format_ARGB32_Premultiplied);
  int frame = 0;
  for (auto _ : state) {
    box.Percent = 1 + frame++ % 99;
    PaintFrame(box, target, 1);
  }
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_PreviewBoxFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_PreviewBoxFirstFrameOfASize(benchmark::State& state) {
  gr::PreviewBox box;
  box.Image = Photo();
  box.Percent = 42;
  QImage target(420, 320, QImage::Format_ARGB32_Premultiplied);
  int frame = 0;
  for (auto _ : state) {
    box.setSize(QSizeF(400 + frame++ % 2, 300));  // a new size: the frame is blurred again
    PaintFrame(box, target, 1);
  }
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_PreviewBoxFirstFrameOfASize)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
