// The Denoise effect (405) at its catalogue defaults on a 12-megapixel
// photograph next to OpenCV's two usual denoisers on the same pixels:
// fastNlMeansDenoisingColored (non-local means, 7 x 7 patches in a 21 x 21
// search window) and bilateralFilter (5 x 5, the size of our luma
// bilateral). The picture is the sample photograph enlarged to 4242 pixels
// wide with light Gaussian noise (sigma 10) on each channel. OpenCV works on
// 24-bit BGR, so it gets the picture converted once before the timing; our
// effect gets the premultiplied BGRA picture and returns a new one, whose
// allocation is timed. Non-local means is slow, so each of its runs is a
// single iteration. The argument is the worker count given to both sides.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/opencv/Ratios.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/Geometry.h"
#include "core/image/StableMath.h"

namespace {

constexpr int32_t Width = 4242;

const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = [] {
    const gr::PixelBuffer photo = gr::PixelBuffer::Load(GR_BENCH_PHOTO);
    const int32_t height = static_cast<int32_t>((static_cast<int64_t>(Width) * photo.Height * 2 + photo.Width) /
                                                (2 * static_cast<int64_t>(photo.Width)));
    gr::PixelBuffer p = gr::Geometry::Resize(photo, Width, height);
    uint32_t state = 2024;
    auto uniform = [&] {
      state = state * 1664525u + 1013904223u;
      return (static_cast<double>(state >> 8) + 0.5) / 16777216.0;
    };
    for (uint32_t& pixel : p.Pixels) {
      uint32_t out = 0xFF000000u;
      for (int shift : {0, 8, 16}) {
        const double n =
            std::sqrt(-2.0 * gr::StableMath::Log(uniform())) * gr::StableMath::Cos(6.283185307179586 * uniform());
        const long v = std::lround(static_cast<double>((pixel >> shift) & 255u) + 10.0 * n);
        out |= static_cast<uint32_t>(std::clamp(v, 0L, 255L)) << shift;
      }
      pixel = out;
    }
    return p;
  }();
  return picture;
}

const cv::Mat& PictureBgr() {
  static const cv::Mat bgr = [] {
    const gr::PixelBuffer& p = Picture();
    const cv::Mat bgra(p.Height, p.Width, CV_8UC4, const_cast<uint32_t*>(p.Pixels.data()));
    cv::Mat out;
    cv::cvtColor(bgra, out, cv::COLOR_BGRA2BGR);
    return out;
  }();
  return bgr;
}

void UseThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  gr::Parallelism::Cores = threads;
  cv::setNumThreads(threads);
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Picture().Pixels.size()));
  gr::Parallelism::Cores = 0;
}

void BM_Denoise(benchmark::State& state) {
  const gr::PixelBuffer& picture = Picture();
  UseThreads(state);
  const std::vector<int32_t> defaults{20, 40, 60, 50, 25};
  for (auto _ : state) {
    gr::EffectContext context;
    benchmark::DoNotOptimize(gr::EffectRunner::Run(405, picture, defaults, &context).Pixels.data());
  }
  Report(state);
}

void BM_OpenCvNonLocalMeans(benchmark::State& state) {
  const cv::Mat& source = PictureBgr();
  UseThreads(state);
  cv::Mat out;
  for (auto _ : state) {
    cv::fastNlMeansDenoisingColored(source, out, 10.0f, 10.0f, 7, 21);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

void BM_OpenCvBilateral(benchmark::State& state) {
  const cv::Mat& source = PictureBgr();
  UseThreads(state);
  cv::Mat out;
  for (auto _ : state) {
    cv::bilateralFilter(source, out, 5, 20.0, 1.33, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

void Threads(benchmark::internal::Benchmark* b) {
  grbench::Repeated(b->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime());
}

BENCHMARK(BM_Denoise)->Apply(Threads);
BENCHMARK(BM_OpenCvNonLocalMeans)->Apply(Threads)->Iterations(1);
BENCHMARK(BM_OpenCvBilateral)->Apply(Threads);

}  // namespace

int main(int argc, char** argv) {
  return grbench::RunWithRatios(
      argc, argv,
      {{"denoise 405 / non-local means", "BM_Denoise", "BM_OpenCvNonLocalMeans", 1.0},
       {"denoise 405 / bilateral 5 x 5", "BM_Denoise", "BM_OpenCvBilateral", 8.0}});
}
