// Time and peak memory of the crosshatch, felt-tip and comic print effects
// and of the contour ink map they share, at their defaults on a generated
// 12-megapixel picture, with one worker and with eight; and of the felt-tip
// pen with every slider at 100 (a mark at every pixel, the widest and
// longest marks) on a 1.7-megapixel part of that picture.
//
// peak_MB is the largest resident set during the timed runs. The kernel's
// high-water mark is reset before each benchmark (/proc/self/clear_refs), so
// it counts only that benchmark's runs plus what the process already holds
// (the source picture); where the reset is refused it is the peak so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/drawing/Contours.h"
#include "core/image/PixelBuffer.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// Colour ramps, soft and hard-edged discs of several tones and a little
// fixed noise: contours, flat areas and dark areas, like a photograph.
const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = [] {
    gr::PixelBuffer p(kWidth, kHeight);
    uint32_t noise = 2024;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        noise = noise * 1103515245u + 12345u;
        int n = static_cast<int>((noise >> 16) % 21) - 10;
        int r = 60 + 170 * x / kWidth, g = 40 + 180 * y / kHeight, b = 200 - 150 * (x + y) / (kWidth + kHeight);
        for (int k = 0; k < 12; ++k) {
          int cx = (k * 733) % kWidth, cy = (k * 1297) % kHeight, radius = 150 + (k * 97) % 400;
          int dx = x - cx, dy = y - cy;
          if (dx * dx + dy * dy < radius * radius) {
            r = (k * 53) % 256, g = (k * 101) % 256, b = (k * 29) % 256;
          }
        }
        auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
        p.Pixels[static_cast<size_t>(y) * kWidth + x] =
            0xFF000000u | clamp(r + n) << 16 | clamp(g + n) << 8 | clamp(b + n);
      }
    }
    return p;
  }();
  return picture;
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Measure(benchmark::State& state, const std::function<void()>& run) {
  const int cores = static_cast<int>(state.range(0));
  gr::Parallelism::Cores = cores;
  ResetPeak();
  for (auto _ : state) run();
  state.counters["workers"] = gr::Parallelism::WorkerCount();
  state.counters["peak_MB"] = static_cast<double>(PeakKilobytes()) / 1024.0;
  state.counters["Mpixels/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6 *
                                                       static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  gr::Parallelism::Cores = 0;
}

void Effect(benchmark::State& state, int32_t id, std::vector<int32_t> defaults) {
  const gr::PixelBuffer& source = Picture();
  Measure(state, [&] {
    gr::EffectContext context;
    context.FixedSeed = 1;
    gr::PixelBuffer result = gr::EffectRunner::Run(id, source, defaults, &context);
    benchmark::DoNotOptimize(result.Pixels.data());
  });
}

void FeltTipAllAt100(benchmark::State& state) {
  static const gr::PixelBuffer part = [] {
    gr::PixelBuffer p(1600, 1064);
    for (int32_t y = 0; y < p.Height; ++y) {
      for (int32_t x = 0; x < p.Width; ++x) {
        p.Pixels[static_cast<size_t>(y) * p.Width + x] = Picture().Pixels[static_cast<size_t>(y) * kWidth + x];
      }
    }
    return p;
  }();
  Measure(state, [&] {
    gr::EffectContext context;
    context.FixedSeed = 1;
    gr::PixelBuffer result = gr::EffectRunner::Run(202, part, {100, 100, 100, 100, 100}, &context);
    benchmark::DoNotOptimize(result.Pixels.data());
  });
}

void ContourInk(benchmark::State& state) {
  const gr::PixelBuffer& source = Picture();
  Measure(state, [&] {
    gr::EffectContext context;
    std::vector<uint8_t> ink = gr::Contours::Detect(source, 50, 20, context);
    benchmark::DoNotOptimize(ink.data());
  });
}

}  // namespace

BENCHMARK_CAPTURE(Effect, Crosshatch, 103, {75, 50, 35, 25, 20})
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Effect, FeltTip, 202, {65, 70, 30, 5, 40})
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Effect, ComicPrint, 203, {10, 0, 100, 50, 60})
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FeltTipAllAt100)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ContourInk)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
