// Time and peak memory of the pen-and-ink effect on tinted paper (104) and
// the chalk drawing (105) at their defaults on a generated 12-megapixel
// picture, with one worker and with eight.
//
// peak_MB is the process's largest resident set (getrusage) after the timed
// runs. The kernel's high-water mark is reset before each benchmark through
// /proc/self/clear_refs where that is allowed, so it counts that benchmark's
// runs plus what the process already holds (the source picture, and the
// chalk drawing's paper grain once it is loaded).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// A landscape-like picture: a sky gradient, rolling hills in warm and cool
// tones, a dark tree line, bright spots and a faint fixed grain, so that
// every band of darkness, edges and flat areas occur.
const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = [] {
    gr::PixelBuffer p(kWidth, kHeight);
    uint32_t grain = 77;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        grain = grain * 1664525u + 1013904223u;
        const int n = static_cast<int>(grain >> 28) - 8;
        const double u = static_cast<double>(x) / kWidth, v = static_cast<double>(y) / kHeight;
        const double hill = 0.55 + 0.08 * std::sin(u * 9.0) + 0.05 * std::sin(u * 23.0 + 1.0);
        const double trees = 0.72 + 0.03 * std::sin(u * 61.0);
        int r, g, b;
        if (v < hill) {
          r = 120 + static_cast<int>(100 * v), g = 160 + static_cast<int>(70 * v), b = 235;
        } else if (v < trees) {
          r = 170 + static_cast<int>(60 * u), g = 120 + static_cast<int>(40 * (v - hill) * 5), b = 70;
        } else {
          r = 30 + static_cast<int>(40 * u), g = 45, b = 30;
        }
        const double dx = u - 0.7, dy = v - 0.25;
        if (dx * dx + dy * dy < 0.004) r = g = b = 250;
        auto clamp = [](int c) { return static_cast<uint32_t>(c < 0 ? 0 : (c > 255 ? 255 : c)); };
        p.Pixels[static_cast<size_t>(y) * kWidth + x] =
            0xFF000000u | clamp(r + n) << 16 | clamp(g + n) << 8 | clamp(b + n);
      }
    }
    return p;
  }();
  return picture;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Effect(benchmark::State& state, int32_t id, std::vector<int32_t> defaults) {
  const gr::PixelBuffer& source = Picture();
  gr::Parallelism::Cores = static_cast<int>(state.range(0));
  std::ofstream("/proc/self/clear_refs") << "5";
  for (auto _ : state) {
    gr::EffectContext context;
    context.FixedSeed = 1;
    gr::PixelBuffer result = gr::EffectRunner::Run(id, source, defaults, &context);
    benchmark::DoNotOptimize(result.Pixels.data());
  }
  state.counters["workers"] = gr::Parallelism::WorkerCount();
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["Mpixels/s"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight * 1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  gr::Parallelism::Cores = 0;
}

}  // namespace

BENCHMARK_CAPTURE(Effect, Crosshatch2, 104, {60, 50, 60, 40, 45})
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Effect, Sanguine, 105, {50, 50, 50, 100, 50})
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
