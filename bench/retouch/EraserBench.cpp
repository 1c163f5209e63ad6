// The smart eraser's chamfer distance maps on a 6-megapixel working
// rectangle (3000 x 2000, the largest the eraser works on) with one worker
// and with all of them; the speed-up is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "WorkerRuns.h"
#include "core/effects/Parallelism.h"
#include "core/retouch/EraserPlanes.h"

namespace {

constexpr int32_t kWidth = 3000, kHeight = 2000;

// A wavy brush stroke about 60 pixels wide across the rectangle.
const std::vector<uint8_t>& Stroke() {
  static const std::vector<uint8_t> hole = [] {
    std::vector<uint8_t> h(static_cast<size_t>(kWidth) * kHeight, 0);
    for (int32_t y = 0; y < kHeight; ++y) {
      const int32_t centre = 1500 + (y % 400 < 200 ? y % 200 : 200 - y % 200) - 100;
      for (int32_t x = centre - 30; x < centre + 30; ++x) h[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = 1;
    }
    return h;
  }();
  return hole;
}

int AllWorkers() { return gr::Parallelism::MachineProcessorCount(); }

void DilateOutside(benchmark::State& state) {
  gr::bench::WithWorkers(state, static_cast<int>(state.range(0)), [](gr::WorkTeam*) {
    benchmark::DoNotOptimize(gr::SmartEraser::Dilate(Stroke(), kWidth, kHeight, false));
  });
}

void HoleSize(benchmark::State& state) {
  gr::bench::WithWorkers(state, static_cast<int>(state.range(0)), [](gr::WorkTeam*) {
    benchmark::DoNotOptimize(gr::SmartEraser::HoleSize(Stroke(), kWidth, kHeight));
  });
}

}  // namespace

BENCHMARK(DilateOutside)->Arg(1)->Arg(AllWorkers())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HoleSize)->Arg(1)->Arg(AllWorkers())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
