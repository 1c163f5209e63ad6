// The Pen Sketch effect at its default sliders on a generated 12-megapixel
// photo-like picture (4000 x 3000: a blue sky, hills, tree-like texture,
// dark outlines), on one worker and on eight. Reports the process's peak
// resident memory; the first benchmark run sets it, so run one at a time
// (--benchmark_filter) to read each case's own peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace {

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kilobytes
}

gr::PixelBuffer Landscape(int32_t width, int32_t height) {
  gr::PixelBuffer picture(width, height);
  uint32_t noise = 2463534242u;
  for (int32_t y = 0; y < height; ++y) {
    const double fy = static_cast<double>(y) / height;
    for (int32_t x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) / width;
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const int n = static_cast<int>(noise % 21) - 10;
      const double hill = 0.45 + 0.08 * std::sin(fx * 9.0) + 0.04 * std::sin(fx * 31.0);
      int r, g, b;
      if (fy < hill) {  // sky, lighter toward the horizon
        r = static_cast<int>(90 + 100 * fy);
        g = static_cast<int>(140 + 80 * fy);
        b = 235;
      } else {  // ground with foliage-like texture and a few dark outlines
        const double leaf = std::sin(fx * 700.0 + std::sin(fy * 90.0) * 3.0) * std::sin(fy * 500.0);
        r = static_cast<int>(70 + 50 * leaf + 60 * fy);
        g = static_cast<int>(110 + 60 * leaf);
        b = static_cast<int>(50 + 30 * leaf);
        if (std::fabs(fy - hill) < 0.002 || std::fabs(std::fmod(fx * 12.0 + fy * 3.0, 1.0) - 0.5) < 0.004) {
          r = g = b = 25;
        }
      }
      auto c = [n](int v) { return static_cast<uint32_t>(std::clamp(v + n, 0, 255)); };
      picture.Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
    }
  }
  return picture;
}

const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = Landscape(4000, 3000);
  return picture;
}

void PenSketchDefaults(benchmark::State& state, int cores) {
  const gr::PixelBuffer& source = Picture();
  gr::Parallelism::Cores = cores;
  const double before = PeakMegabytes();
  for (auto _ : state) {
    gr::EffectContext context;
    gr::PixelBuffer result = gr::EffectRunner::Run(106, source, {50, 50, 50, 40, 50}, &context);
    benchmark::DoNotOptimize(result.Pixels.data());
  }
  state.counters["workers"] = gr::Parallelism::WorkerCount();
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["peak_rise_MB"] = PeakMegabytes() - before;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.Pixels.size()));
  gr::Parallelism::Cores = 0;
}

}  // namespace

BENCHMARK_CAPTURE(PenSketchDefaults, one_worker, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(PenSketchDefaults, eight_workers, 8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
