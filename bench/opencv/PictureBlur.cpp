// The picture blur every effect calls (Resample::Blur: the separable
// Gaussian on premultiplied BGRA from sigma 2 on) on a 12-megapixel picture
// next to OpenCV's GaussianBlur on the same bytes with the same kernel size
// (2 ceil(3 sigma) + 1) and replicated edges. Ours returns a new picture, so
// its allocation is timed; OpenCV keeps its output, as a caller of it would,
// and once more with a fresh output each time for the like comparison; the
// fresh picture alone is timed too. The argument is the worker count given
// to both sides.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>

#include "bench/opencv/Ratios.h"
#include "core/effects/Parallelism.h"
#include "core/image/LargeVectors.h"
#include "core/image/Resample.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;

// Smooth colour ramps with noise on top, opaque.
const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = [] {
    gr::PixelBuffer p(Width, Height);
    uint32_t s = 12345;
    for (int32_t y = 0; y < Height; ++y) {
      for (int32_t x = 0; x < Width; ++x) {
        s = s * 1664525u + 1013904223u;
        uint32_t r = static_cast<uint32_t>(x * 255 / Width), g = static_cast<uint32_t>(y * 255 / Height);
        uint32_t b = (s >> 24) & 63u;
        p.Pixels[static_cast<size_t>(y) * Width + x] = 0xFF000000u | r << 16 | g << 8 | b;
      }
    }
    return p;
  }();
  return picture;
}

void UseThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  gr::Parallelism::Cores = threads;
  cv::setNumThreads(threads);
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Width) * Height);
  gr::Parallelism::Cores = 0;
}

void BM_ResampleBlur(benchmark::State& state, float sigma) {
  UseThreads(state);
  const gr::PixelBuffer& picture = Picture();
  for (auto _ : state) benchmark::DoNotOptimize(gr::Resample::Blur(picture, sigma).Pixels.data());
  Report(state);
}

// The fresh picture our blur returns, made and dropped without the blur: on
// a virtual machine its first touch is a large share of the blur's time.
void BM_FreshPicture(benchmark::State& state) {
  UseThreads(state);
  for (auto _ : state) benchmark::DoNotOptimize(gr::NewPicture(Width, Height).Pixels.data());
  Report(state);
}

void BM_OpenCvGaussianBlur(benchmark::State& state, float sigma, bool fresh) {
  UseThreads(state);
  const cv::Mat source(Height, Width, CV_8UC4, const_cast<uint32_t*>(Picture().Pixels.data()));
  const int size = 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1;
  // A kept output is made and touched before the timing starts.
  cv::Mat out = fresh ? cv::Mat() : cv::Mat(Height, Width, CV_8UC4, cv::Scalar::all(0));
  for (auto _ : state) {
    if (fresh) out = cv::Mat();
    cv::GaussianBlur(source, out, cv::Size(size, size), sigma, sigma, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

void Threads(benchmark::internal::Benchmark* b) {
  grbench::Repeated(b->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime());
}

BENCHMARK(BM_FreshPicture)->Apply(Threads);
BENCHMARK_CAPTURE(BM_ResampleBlur, sigma2, 2.0f)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvGaussianBlur, sigma2_kept_output, 2.0f, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvGaussianBlur, sigma2_fresh_output, 2.0f, true)->Apply(Threads);
BENCHMARK_CAPTURE(BM_ResampleBlur, sigma10, 10.0f)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvGaussianBlur, sigma10_kept_output, 10.0f, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvGaussianBlur, sigma10_fresh_output, 10.0f, true)->Apply(Threads);

}  // namespace

int main(int argc, char** argv) {
  return grbench::RunWithRatios(
      argc, argv,
      {{"fresh picture alone, OpenCV sigma 2 kept", "BM_FreshPicture", "BM_OpenCvGaussianBlur/sigma2_kept_output", 1.5},
       {"picture blur sigma 2, OpenCV output kept", "BM_ResampleBlur/sigma2", "BM_OpenCvGaussianBlur/sigma2_kept_output", 1.5},
       {"picture blur sigma 2, OpenCV output fresh", "BM_ResampleBlur/sigma2", "BM_OpenCvGaussianBlur/sigma2_fresh_output", 1.5},
       {"picture blur sigma 10, OpenCV output kept", "BM_ResampleBlur/sigma10",
        "BM_OpenCvGaussianBlur/sigma10_kept_output", 1.5},
       {"picture blur sigma 10, OpenCV output fresh", "BM_ResampleBlur/sigma10",
        "BM_OpenCvGaussianBlur/sigma10_fresh_output", 1.5}});
}
