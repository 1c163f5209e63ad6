// Watercolor 4 (313) on the 12-megapixel photograph at its defaults, once
// with one worker and once with eight, with the time between its progress
// reports as the stage profile (printed to stderr):
//   1 -> 5 target and palette, 5 -> 8 segmentation and merging, 8 -> 10
//   clean-up, edges, density fit, schedule and families, 10 -> 14 paper,
//   14 -> first glaze report: underwash, gaps, pigment noise, accents and the
//   first glaze's first sub-steps; then one report per glaze; 95 -> 97
//   composition and (for large pictures) the upscaling; 98 -> 100 contours
//   and accents.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "PeakMemory.h"
#include "SharedPhoto.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"

namespace {

const gr::PixelBuffer& Photo() { return gr::bench::TwelveMegapixels(); }

void Run(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const gr::PixelBuffer& photo = Photo();
  gr::Parallelism::Cores = workers;
  for (auto _ : state) {
    gr::EffectContext context;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    int32_t previous = 0;
    context.Progress = [&](int32_t percent) {
      const auto now = Clock::now();
      std::fprintf(stderr, "  %d workers: %3d -> %3d  %7.2f s\n", workers, previous, percent,
                   std::chrono::duration<double>(now - last).count());
      last = now;
      previous = percent;
    };
    gr::EffectRunner::Run(313, photo, {50, 50, 50, 50, 50}, &context);
    std::fprintf(stderr, "  %d workers: total %.2f s\n", workers,
                 std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["peak_MB"] = gr::bench::PeakMegabytes();
  gr::Parallelism::Cores = 0;
}

BENCHMARK(Run)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
