// Turning and resizing a 12-megapixel picture (4000 x 3000, premultiplied
// BGRA) with our cubic transforms next to OpenCV's warpAffine and resize with
// INTER_CUBIC into the same sizes. OpenCV's cubic is Keys' (a = -0.75), ours
// the Mitchell filter; both read 4 x 4 taps per pixel. Our transforms return
// a new picture each time, so its allocation (and the first touch of its
// pages) is timed; OpenCV keeps its output, as a caller of it would, and
// once more with a fresh output each time for the like comparison. The
// argument is the worker count given to both sides. The ratios at the end
// set ours against both of OpenCV's figures.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <memory>

#include "bench/opencv/Ratios.h"
#include "core/effects/Parallelism.h"
#include "core/image/Geometry.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;
constexpr float Degrees = 7.0f;
// Resizing down goes to three quarters of each side; up goes back.
constexpr int32_t SmallWidth = 3000;
constexpr int32_t SmallHeight = 2250;

// Smooth colour ramps with a check pattern on top, opaque.
std::shared_ptr<const gr::PixelBuffer> MakePicture(int32_t width, int32_t height) {
  auto picture = std::make_shared<gr::PixelBuffer>(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t check = ((x / 37 + y / 29) % 2) * 60u;
      uint32_t r = (x * 255u / width + check) & 255u, g = (y * 255u / height) & 255u, b = (check + 90u) & 255u;
      picture->Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return picture;
}

const std::shared_ptr<const gr::PixelBuffer>& Large() {
  static const auto picture = MakePicture(Width, Height);
  return picture;
}

const std::shared_ptr<const gr::PixelBuffer>& Small() {
  static const auto picture = MakePicture(SmallWidth, SmallHeight);
  return picture;
}

cv::Mat AsMat(const gr::PixelBuffer& picture) {
  return cv::Mat(picture.Height, picture.Width, CV_8UC4, const_cast<uint32_t*>(picture.Pixels.data()));
}

void UseThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  gr::Parallelism::Cores = threads;
  cv::setNumThreads(threads);
}

void Report(benchmark::State& state, int64_t pixels) {
  state.SetItemsProcessed(state.iterations() * pixels);
  gr::Parallelism::Cores = 0;
}

void BM_GeometryRotate(benchmark::State& state) {
  UseThreads(state);
  const auto& picture = Large();
  for (auto _ : state) benchmark::DoNotOptimize(gr::Geometry::Rotate(picture, Degrees, false)->Pixels.data());
  Report(state, static_cast<int64_t>(Width) * Height);
}

void BM_OpenCvWarpAffine(benchmark::State& state, bool fresh) {
  UseThreads(state);
  const cv::Mat source = AsMat(*Large());
  const gr::Geometry::Size size = gr::Geometry::RotatedSize(Width, Height, Degrees, false);
  // OpenCV turns counter-clockwise for positive angles; move the centre onto the new frame's centre.
  cv::Mat map = cv::getRotationMatrix2D(cv::Point2f(Width * 0.5f, Height * 0.5f), -Degrees, 1.0);
  map.at<double>(0, 2) += size.Width * 0.5 - Width * 0.5;
  map.at<double>(1, 2) += size.Height * 0.5 - Height * 0.5;
  // A kept output is made and touched before the timing starts.
  cv::Mat out = fresh ? cv::Mat() : cv::Mat(size.Height, size.Width, CV_8UC4, cv::Scalar::all(0));
  for (auto _ : state) {
    if (fresh) out = cv::Mat();
    cv::warpAffine(source, out, map, cv::Size(size.Width, size.Height), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 0));
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, static_cast<int64_t>(Width) * Height);
}

void BM_GeometryResize(benchmark::State& state, bool down) {
  UseThreads(state);
  const gr::PixelBuffer& source = down ? *Large() : *Small();
  const int32_t width = down ? SmallWidth : Width, height = down ? SmallHeight : Height;
  for (auto _ : state) benchmark::DoNotOptimize(gr::Geometry::Resize(source, width, height).Pixels.data());
  Report(state, static_cast<int64_t>(width) * height);
}

void BM_OpenCvResize(benchmark::State& state, bool down, bool fresh) {
  UseThreads(state);
  const cv::Mat source = AsMat(down ? *Large() : *Small());
  const int32_t width = down ? SmallWidth : Width, height = down ? SmallHeight : Height;
  cv::Mat out = fresh ? cv::Mat() : cv::Mat(height, width, CV_8UC4, cv::Scalar::all(0));
  for (auto _ : state) {
    if (fresh) out = cv::Mat();
    cv::resize(source, out, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, static_cast<int64_t>(width) * height);
}

void Threads(benchmark::internal::Benchmark* b) {
  grbench::Repeated(b->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime());
}

BENCHMARK(BM_GeometryRotate)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvWarpAffine, kept_output, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvWarpAffine, fresh_output, true)->Apply(Threads);
BENCHMARK_CAPTURE(BM_GeometryResize, down_to_3000x2250, true)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvResize, down_to_3000x2250_kept_output, true, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvResize, down_to_3000x2250_fresh_output, true, true)->Apply(Threads);
BENCHMARK_CAPTURE(BM_GeometryResize, up_to_4000x3000, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvResize, up_to_4000x3000_kept_output, false, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_OpenCvResize, up_to_4000x3000_fresh_output, false, true)->Apply(Threads);

}  // namespace

int main(int argc, char** argv) {
  return grbench::RunWithRatios(
      argc, argv,
      {{"rotate 7 degrees, OpenCV output kept", "BM_GeometryRotate", "BM_OpenCvWarpAffine/kept_output", 1.5},
       {"rotate 7 degrees, OpenCV output fresh", "BM_GeometryRotate", "BM_OpenCvWarpAffine/fresh_output", 1.5},
       {"cubic resize down, OpenCV output kept", "BM_GeometryResize/down_to_3000x2250",
        "BM_OpenCvResize/down_to_3000x2250_kept_output", 1.5},
       {"cubic resize down, OpenCV output fresh", "BM_GeometryResize/down_to_3000x2250",
        "BM_OpenCvResize/down_to_3000x2250_fresh_output", 1.5},
       {"cubic resize up, OpenCV output kept", "BM_GeometryResize/up_to_4000x3000",
        "BM_OpenCvResize/up_to_4000x3000_kept_output", 1.5},
       {"cubic resize up, OpenCV output fresh", "BM_GeometryResize/up_to_4000x3000",
        "BM_OpenCvResize/up_to_4000x3000_fresh_output", 1.5}});
}
