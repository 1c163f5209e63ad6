// The ballpoint pen effect at its default sliders on a generated
// 12-megapixel photo-like picture (4000 x 3000: soft light, dark shapes with
// hard and soft borders, fine texture), on one worker and on eight, and the
// stages up to the planned strokes on eight. Reports the process's peak
// resident memory; the first benchmark run sets it, so run one at a time
// (--benchmark_filter) to read each case's own peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "PeakMemory.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/drawing/BallpointPen.h"
#include "core/image/PixelBuffer.h"

namespace {

using gr::bench::PeakMegabytes;

// A light gradient with dark discs and bands and a woven texture: every
// hatching layer, the cross-hatching and many contours have work.
gr::PixelBuffer Portrait(int32_t width, int32_t height) {
  gr::PixelBuffer picture(width, height);
  uint32_t grain = 1u;
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t column = 0; column < width; ++column) {
      const double fx = static_cast<double>(column) / width, fy = static_cast<double>(row) / height;
      grain = grain * 1664525u + 1013904223u;
      const int n = static_cast<int>(grain >> 28) - 8;
      double light = 0.85 - 0.5 * fx * fy;
      const double dx = fx - 0.35, dy = fy - 0.45;
      const double disc = dx * dx + dy * dy;
      if (disc < 0.04) light = 0.15 + 2.5 * disc;                                // a dark head with a soft rim
      if (std::fabs(fy - 0.8 - 0.05 * std::sin(fx * 20.0)) < 0.03) light = 0.1;  // a dark band
      const double weave = std::sin(fx * 900.0) * std::sin(fy * 700.0);
      if (fx > 0.6 && fy > 0.2 && fy < 0.6) light = 0.45 + 0.2 * weave;  // cloth
      const int v = static_cast<int>(light * 255);
      auto c = [n](int value) { return static_cast<uint32_t>(std::clamp(value + n, 0, 255)); };
      picture.Pixels[static_cast<size_t>(row) * width + column] = 0xFF000000u | c(v + 12) << 16 | c(v) << 8 | c(v - 20);
    }
  }
  return picture;
}

const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = Portrait(4000, 3000);
  return picture;
}

void Report(benchmark::State& state, double before) {
  state.counters["workers"] = gr::Parallelism::WorkerCount();
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["peak_rise_MB"] = PeakMegabytes() - before;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Picture().Pixels.size()));
}

void BallpointDefaults(benchmark::State& state, int cores) {
  const gr::PixelBuffer& source = Picture();
  gr::Parallelism::Cores = cores;
  const double before = PeakMegabytes();
  for (auto _ : state) {
    gr::EffectContext context;
    gr::PixelBuffer result = gr::EffectRunner::Run(204, source, {40, 80, 60, 50, 60}, &context);
    benchmark::DoNotOptimize(result.Pixels.data());
  }
  Report(state, before);
  gr::Parallelism::Cores = 0;
}

// Tone, line and shading maps and the stroke planning, without rendering.
void BallpointPlanning(benchmark::State& state) {
  const gr::PixelBuffer& source = Picture();
  gr::Parallelism::Cores = 8;
  const double before = PeakMegabytes();
  int64_t strokes = 0;
  for (auto _ : state) {
    gr::EffectContext context;
    gr::BallpointPen::Plan plan = gr::BallpointPen::PlanStrokes(source, 40, 80, 60, 50, 60, context);
    strokes = 0;
    for (const auto& list : plan.Lists) strokes += static_cast<int64_t>(list.size());
    benchmark::DoNotOptimize(plan.Lists.data());
  }
  state.counters["strokes"] = static_cast<double>(strokes);
  Report(state, before);
  gr::Parallelism::Cores = 0;
}

}  // namespace

BENCHMARK_CAPTURE(BallpointDefaults, one_worker, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BallpointDefaults, eight_workers, 8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BallpointPlanning)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
