// The Vectorize effect at its default sliders on a 12-megapixel picture, on
// one worker and on eight, with the process's peak resident memory, the
// number of shapes and the size of the SVG text; beside it the potrace
// command on the same picture thresholded to black and white (a PBM file
// written here), timed as a command including its start and file I/O.
//
// The picture is a photograph enlarged to 12 megapixels: the one
// GR_BENCH_PHOTO names, else coffee.png of the shared photo folder when it
// is found beside the repository; without either, a generated picture of
// soft colour blobs and stripes of 4000 x 3000 (GR_BENCH_PHOTO= forces it). The first benchmark run sets the
// peak, so run one case at a time (--benchmark_filter) to read its own.
// GR_STAGES=1 prints the time at every progress step.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "SharedPhoto.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Resample.h"
#include "core/image/Sampling.h"
#include "core/vector/VectorPicture.h"

namespace {

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes
}

// Soft coloured blobs over a sky-to-ground gradient, with hard-edged
// stripes and a little noise: smooth areas to merge, edges to trace.
gr::PixelBuffer Blobs(int32_t width, int32_t height) {
  struct Blob {
    double X, Y, Radius;
    int R, G, B;
  };
  const Blob blobs[] = {{0.2, 0.3, 0.12, 200, 60, 40},  {0.55, 0.25, 0.18, 240, 200, 80},
                        {0.8, 0.6, 0.15, 40, 120, 200}, {0.35, 0.7, 0.2, 60, 160, 70},
                        {0.65, 0.85, 0.1, 120, 40, 140}};
  gr::PixelBuffer picture(width, height);
  uint32_t noise = 88172645u;
  for (int32_t y = 0; y < height; ++y) {
    const double fy = static_cast<double>(y) / height;
    for (int32_t x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) * 1.3333 / width;
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28) - 8;
      double r = 120 + 100 * fy, g = 150 + 60 * fy, b = 220 - 150 * fy;
      for (const Blob& blob : blobs) {
        const double dx = fx - blob.X * 1.3333, dy = fy - blob.Y;
        const double k = std::exp(-(dx * dx + dy * dy) / (blob.Radius * blob.Radius));
        r += (blob.R - r) * k;
        g += (blob.G - g) * k;
        b += (blob.B - b) * k;
      }
      if (std::fmod(fx * 9 + fy * 4, 1.0) < 0.015) r = g = b = 20;
      auto c = [n](double v) { return static_cast<uint32_t>(std::clamp(static_cast<int>(v) + n, 0, 255)); };
      picture.Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
    }
  }
  return picture;
}

const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = [] {
    const std::filesystem::path photo = gr::bench::SharedPhotoPath();
    if (!photo.empty()) return gr::bench::EnlargedPhoto(photo, 12e6);
    std::fprintf(stderr, "picture: generated blobs, 4000 x 3000\n");
    return Blobs(4000, 3000);
  }();
  return picture;
}

// With GR_STAGES set, every new progress value is printed with the wall and
// process CPU milliseconds since the run began.
std::function<void(int32_t)> StagePrinter() {
  auto cpu = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  auto start = std::chrono::steady_clock::now();
  auto state = std::make_shared<std::pair<int32_t, double>>(-1, cpu());
  return [=](int32_t percent) {
    if (percent == state->first) return;
    state->first = percent;
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%3d%% wall %8.0f ms  cpu %8.0f ms\n", percent, wall, cpu() - state->second);
  };
}

void VectorizeDefaults(benchmark::State& state, int cores) {
  const gr::PixelBuffer& source = Picture();
  gr::Parallelism::Cores = cores;
  const double before = PeakMegabytes();
  size_t shapes = 0, svgBytes = 0;
  for (auto _ : state) {
    gr::EffectContext context;
    if (std::getenv("GR_STAGES") != nullptr) context.Progress = StagePrinter();
    gr::PixelBuffer result = gr::EffectRunner::Run(505, source, {30, 15, 50, 35, 35}, &context);
    benchmark::DoNotOptimize(result.Pixels.data());
    state.PauseTiming();
    shapes = gr::Items(context.Vector->Shapes).size();
    svgBytes = context.Vector->ToSvg(true).size();
    state.ResumeTiming();
  }
  state.counters["workers"] = gr::Parallelism::WorkerCount();
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["peak_rise_MB"] = PeakMegabytes() - before;
  state.counters["shapes"] = static_cast<double>(shapes);
  state.counters["svg_MB"] = static_cast<double>(svgBytes) / 1e6;
  state.counters["megapixels"] = static_cast<double>(source.Pixels.size()) / 1e6;
  gr::Parallelism::Cores = 0;
}

// The picture as black and white: luma below 128 is black.
std::filesystem::path WritePbm(const std::filesystem::path& folder) {
  const gr::PixelBuffer& source = Picture();
  std::filesystem::path path = folder / "picture.pbm";
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << source.Width << ' ' << source.Height << '\n';
  std::vector<char> row(static_cast<size_t>((source.Width + 7) / 8));
  for (int32_t y = 0; y < source.Height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < source.Width; ++x) {
      uint32_t p = source.Pixels[static_cast<size_t>(y) * source.Width + x];
      int luma = (299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF)) / 1000;
      if (luma < 128) row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return path;
}

void PotraceCommand(benchmark::State& state) {
  if (std::system("command -v potrace > /dev/null 2>&1") != 0) {
    state.SkipWithError("potrace is not installed");
    return;
  }
  char pattern[] = "/tmp/gr-vectorize-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder(pattern);
  const std::filesystem::path pbm = WritePbm(folder);
  const std::filesystem::path svg = folder / "picture.svg";
  const std::string command = "potrace -s -o '" + svg.string() + "' '" + pbm.string() + "'";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("potrace failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (std::filesystem::exists(svg)) {
    state.counters["svg_MB"] = static_cast<double>(std::filesystem::file_size(svg)) / 1e6;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK_CAPTURE(VectorizeDefaults, one_worker, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(VectorizeDefaults, eight_workers, 8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(PotraceCommand)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

BENCHMARK_MAIN();
