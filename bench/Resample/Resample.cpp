// Blur and cubic resize of a 12-megapixel picture (4000 x 3000, premultiplied
// BGRA) with our kernels, with OpenCV's GaussianBlur and resize at the same
// settings (kernel radius 3 sigma, replicated edges; cubic interpolation), and
// with the vips command (gaussblur with its kernel cut at 3 sigma, resize with
// the Mitchell kernel), all on 8 threads. The vips figures include starting
// the process and reading and writing an uncompressed file; the "vips.copy"
// line measures that overhead alone. Every figure includes allocating the
// new picture (its memory is touched for the first time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "core/effects/Parallelism.h"
#include "core/image/Resample.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kThreads = 8;

const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = [] {
    gr::PixelBuffer p(kWidth, kHeight);
    uint32_t s = 12345;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        s = s * 1664525u + 1013904223u;
        // Smooth gradients with some noise, like a photograph.
        uint32_t r = static_cast<uint32_t>(x * 255 / kWidth), g = static_cast<uint32_t>(y * 255 / kHeight);
        uint32_t b = (s >> 24) & 63u;
        p.Pixels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = 0xFF000000u | r << 16 | g << 8 | b;
      }
    }
    return p;
  }();
  return picture;
}

void UseEightWorkers() {
  gr::Parallelism::Cores = kThreads;
  cv::setNumThreads(kThreads);
}

void OurBlur(benchmark::State& state, float sigma) {
  UseEightWorkers();
  for (auto _ : state) benchmark::DoNotOptimize(gr::Resample::Blur(Picture(), sigma));
}

void OurResize(benchmark::State& state, double factor) {
  UseEightWorkers();
  int w = static_cast<int>(kWidth * factor), h = static_cast<int>(kHeight * factor);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gr::Resample::Resize(Picture(), w, h, gr::SamplingOptions::Mitchell(), false));
  }
}

cv::Mat PictureMat() {
  const gr::PixelBuffer& p = Picture();
  return cv::Mat(kHeight, kWidth, CV_8UC4, const_cast<uint32_t*>(p.Pixels.data()));
}

void CvBlur(benchmark::State& state, double sigma) {
  UseEightWorkers();
  cv::Mat src = PictureMat();
  for (auto _ : state) {
    cv::Mat dst;  // a new picture each time, as our filters return
    cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
}

void CvResize(benchmark::State& state, double factor) {
  UseEightWorkers();
  cv::Mat src = PictureMat();
  for (auto _ : state) {
    cv::Mat dst;
    cv::resize(src, dst, cv::Size(), factor, factor, cv::INTER_CUBIC);
    benchmark::DoNotOptimize(dst.data);
  }
}

#ifdef GR_VIPS_COMMAND
// The picture as a file in vips's own uncompressed format, written once.
const std::filesystem::path& VipsInput() {
  static const std::filesystem::path path = [] {
    char folder[] = "/tmp/gr-bench-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    std::filesystem::path dir = folder;
    std::filesystem::path raw = dir / "picture.raw";
    {
      std::ofstream out(raw, std::ios::binary);
      const gr::PixelBuffer& p = Picture();
      out.write(reinterpret_cast<const char*>(p.Pixels.data()), static_cast<std::streamsize>(p.Pixels.size() * 4));
    }
    std::string command = std::string(GR_VIPS_COMMAND) + " rawload " + raw.string() + " " + (dir / "picture.v").string() +
                          " " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 4";
    if (std::system(command.c_str()) != 0) std::abort();
    return dir / "picture.v";
  }();
  return path;
}

// "vips <operation> <input> <output> <arguments>" on 8 threads.
std::string VipsLine(const std::string& operation, const std::string& arguments) {
  const std::filesystem::path& in = VipsInput();
  return std::string(GR_VIPS_COMMAND) + " --vips-concurrency=" + std::to_string(kThreads) + " " + operation + " " +
         in.string() + " " + (in.parent_path() / "out.v").string() + " " + arguments;
}

void VipsTimed(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError("vips failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void RegisterVips(const std::string& name, const std::string& operation, const std::string& arguments) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { VipsTimed(state, VipsLine(operation, arguments)); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}
#endif

void Register() {
  for (float sigma : {2.0f, 10.0f, 40.0f}) {
    std::string s = std::to_string(static_cast<int>(sigma));
    benchmark::RegisterBenchmark(("Resample.Blur/" + s).c_str(), OurBlur, sigma)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("OpenCV.GaussianBlur/" + s).c_str(), CvBlur, sigma)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef GR_VIPS_COMMAND
    RegisterVips("vips.gaussblur/" + s, "gaussblur", std::to_string(sigma) + " --min-ampl 0.0111");
#endif
  }
  for (double factor : {0.5, 2.0}) {
    std::string f = factor < 1 ? "half" : "double";
    benchmark::RegisterBenchmark(("Resample.Resize/cubic/" + f).c_str(), OurResize, factor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("OpenCV.resize/cubic/" + f).c_str(), CvResize, factor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef GR_VIPS_COMMAND
    RegisterVips("vips.resize/mitchell/" + f, "resize", std::to_string(factor) + " --kernel mitchell");
#endif
  }
#ifdef GR_VIPS_COMMAND
  RegisterVips("vips.copy", "copy", "");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
