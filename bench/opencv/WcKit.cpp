// The float-plane blur and bilateral filter on a 12-megapixel plane next to
// OpenCV's GaussianBlur and bilateralFilter with the same sigmas, kernel
// sizes and border rules. The argument is the number of worker threads given
// to both sides.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "bench/opencv/Ratios.h"
#include "core/effects/Parallelism.h"
#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"
#include "core/image/WcKit.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;

// A smooth picture with noise on top, in [0, 1).
const std::vector<float>& Picture(int seed) {
  static std::vector<float> planes[3];
  std::vector<float>& plane = planes[seed % 3];
  if (plane.empty()) {
    gr::DelphiRandom random(seed);
    plane.resize(static_cast<size_t>(Width) * Height);
    for (int32_t y = 0; y < Height; ++y) {
      for (int32_t x = 0; x < Width; ++x) {
        const float base = ((x / 200 + y / 150) % 2) * 0.5f + 0.25f;
        plane[static_cast<size_t>(y) * Width + x] = base + static_cast<float>(random.NextDouble()) * 0.2f - 0.1f;
      }
    }
  }
  return plane;
}

void UseThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  gr::Parallelism::Cores = threads;
  cv::setNumThreads(threads);
}

cv::Mat AsMat(const std::vector<float>& plane) {
  return cv::Mat(Height, Width, CV_32F, const_cast<float*>(plane.data()));
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Width) * Height);
  gr::Parallelism::Cores = 0;
}

// Our blur takes three boxes from sigma 3 unless the kit is exact. It runs
// in place on a working copy that keeps its storage, as OpenCV keeps its
// output (both are made before the timing starts), so neither side pays for
// fresh pages; the copy is timed.
void BM_WcKitBlur(benchmark::State& state, double sigma, bool exact) {
  UseThreads(state);
  const std::vector<float>& plane = Picture(1);
  gr::WcKit kit;
  kit.Exact = exact;
  std::vector<float> work(plane);
  for (auto _ : state) {
    work.assign(plane.begin(), plane.end());
    work = kit.Blur(std::move(work), Width, Height, sigma, sigma);
    benchmark::DoNotOptimize(work.data());
  }
  Report(state);
}

void BM_OpenCvGaussianBlur(benchmark::State& state, double sigma) {
  UseThreads(state);
  cv::Mat source = AsMat(Picture(1));
  const int size = 2 * gr::ToInt32(sigma * 4 + 0.5) + 1;  // the kernel size of WcKit::GaussianKernel
  cv::Mat out(Height, Width, CV_32F, cv::Scalar::all(0));  // kept, as a caller of OpenCV would
  for (auto _ : state) {
    cv::GaussianBlur(source, out, cv::Size(size, size), sigma, sigma, cv::BORDER_REFLECT);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

// One plane with the parallel switch takes the table-driven range weight;
// three planes are filtered jointly, their colour distance summing the
// planes' absolute differences as OpenCV does for three channels. The filter
// returns new planes, so their allocation is timed here.
void BM_WcKitBilateral(benchmark::State& state, int planeCount, double rangeSigma, double spatialSigma) {
  UseThreads(state);
  gr::WcKit::Planes planes;
  for (int p = 1; p <= planeCount; ++p) planes.push_back(Picture(p));
  gr::WcKit kit;
  for (auto _ : state) benchmark::DoNotOptimize(kit.Bilateral(planes, Width, Height, rangeSigma, spatialSigma));
  Report(state);
}

void BM_OpenCvBilateral(benchmark::State& state, int channels, double rangeSigma, double spatialSigma) {
  UseThreads(state);
  std::vector<cv::Mat> planes;
  for (int p = 1; p <= channels; ++p) planes.push_back(AsMat(Picture(p)));
  cv::Mat source;
  cv::merge(planes, source);
  const int diameter = 2 * std::max(1, gr::RoundToInt32(spatialSigma * 1.5)) + 1;
  cv::Mat out(Height, Width, source.type(), cv::Scalar::all(0));
  for (auto _ : state) {
    cv::bilateralFilter(source, out, diameter, rangeSigma, spatialSigma, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

void Threads(benchmark::internal::Benchmark* b) {
  grbench::Repeated(b->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime());
}

BENCHMARK_CAPTURE(BM_WcKitBlur, sigma2, 2.0, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvGaussianBlur, sigma2, 2.0)->Apply(Threads);
BENCHMARK_CAPTURE(BM_WcKitBlur, sigma8_boxes, 8.0, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_WcKitBlur, sigma8_exact, 8.0, true)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvGaussianBlur, sigma8, 8.0)->Apply(Threads);
BENCHMARK_CAPTURE(BM_WcKitBilateral, plane_range0_1_spatial3, 1, 0.1, 3.0)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvBilateral, plane_range0_1_spatial3, 1, 0.1, 3.0)->Apply(Threads);
BENCHMARK_CAPTURE(BM_WcKitBilateral, joint3_range0_1_spatial3, 3, 0.1, 3.0)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvBilateral, colour3_range0_1_spatial3, 3, 0.1, 3.0)->Apply(Threads);

}  // namespace

int main(int argc, char** argv) {
  return grbench::RunWithRatios(
      argc, argv,
      {{"blur sigma 2", "BM_WcKitBlur/sigma2", "BM_OpenCvGaussianBlur/sigma2", 1.5},
       {"blur sigma 8, three boxes", "BM_WcKitBlur/sigma8_boxes", "BM_OpenCvGaussianBlur/sigma8", 1.5},
       {"blur sigma 8, exact", "BM_WcKitBlur/sigma8_exact", "BM_OpenCvGaussianBlur/sigma8", 1.5},
       {"bilateral, one plane", "BM_WcKitBilateral/plane_range0_1_spatial3",
        "BM_OpenCvBilateral/plane_range0_1_spatial3", 3.0},
       {"bilateral, three planes", "BM_WcKitBilateral/joint3_range0_1_spatial3",
        "BM_OpenCvBilateral/colour3_range0_1_spatial3", 3.0}});
}
