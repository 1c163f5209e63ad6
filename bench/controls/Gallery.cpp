// The history gallery's drawing work: one lens frame (the 440 x 440 lens
// picture made anew on all workers, then the glass drawn over it) on a
// 12-megapixel picture at 1:1 and on a small magnified one, and the
// thumbnail copy of a 12-megapixel picture.
#include <benchmark/benchmark.h>

#include "app/Controls/GalleryLens.h"
#include "app/Controls/GalleryThumb.h"
#include "bench/SharedPhoto.h"

namespace {

std::shared_ptr<const gr::PixelBuffer> Photo() {
  static const auto photo = std::make_shared<const gr::PixelBuffer>(gr::bench::TwelveMegapixels());
  return photo;
}

void LensFrames(benchmark::State& state, const std::shared_ptr<const gr::PixelBuffer>& picture) {
  gr::PixelBuffer target(gr::GalleryLens::Side, gr::GalleryLens::Side);
  gr::GalleryLens::Highlights();  // built once per process
  double x = 0.3;
  for (auto _ : state) {
    gr::GalleryLens::Cache cache;  // a new window every frame
    gr::Canvas canvas(target);
    gr::GalleryLens::Draw(canvas, {picture, x, 0.5, 0xFF111827u}, cache);
    canvas.Flush();
    x = x < 0.6 ? x + 0.01 : 0.3;
  }
  benchmark::DoNotOptimize(target.Pixels.data());
}

void BM_LensFrameTwelveMegapixels(benchmark::State& state) { LensFrames(state, Photo()); }
void BM_LensFrameMagnified(benchmark::State& state) {
  static const auto small = std::make_shared<const gr::PixelBuffer>(gr::bench::ColourWaves(300, 200));
  LensFrames(state, small);
}

void BM_LensPictureOnly(benchmark::State& state) {
  const auto picture = Photo();
  for (auto _ : state) {
    gr::PixelBuffer lens = gr::GalleryLens::MakeLensImage(*picture, gr::Rect{1000, 1000, 1440, 1440}, false);
    benchmark::DoNotOptimize(lens.Pixels.data());
  }
}

void BM_ThumbnailOfTwelveMegapixels(benchmark::State& state) {
  const auto picture = Photo();
  for (auto _ : state) {
    gr::PixelBuffer copy = gr::GalleryThumb::MakeCopy(*picture);
    benchmark::DoNotOptimize(copy.Pixels.data());
  }
}

BENCHMARK(BM_LensFrameTwelveMegapixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LensFrameMagnified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LensPictureOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailOfTwelveMegapixels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
