// What reading the user's brush files costs: 150 big 16-bit PackBits
// brushes of a sampled-brush file (each box-averaged down to 256 a side)
// and a brush archive of 40 zstd-packed tiled brushes, with 1 and 8 workers
// (the argument). The files are made here, in memory.

#include <benchmark/benchmark.h>

#include "core/brushes/BrushFiles.h"
#include "core/effects/Parallelism.h"
#include "tests/core/brushes/BrushFixtures.h"

namespace {

// The static's initialiser builds the file on the first call and keeps it for the process, so runs
// with 1 and 8 workers read the same bytes and the building stays ahead of the timed loop.
const gr::test::Bytes& BigAbr() {
  static const gr::test::Bytes file = [] {
    std::vector<gr::test::Bytes> brushes;
    for (int i = 0; i < 150; ++i) {
      // Widths run from 640 to 789, so both sides of each brush are above 256.
      brushes.push_back(gr::test::SampledBrush(640 + i, 480, 16, true, [i](int32_t x, int32_t y) {
        return static_cast<uint32_t>((x * 37 + y * 11 + i) % 65536);
      }));
    }
    return gr::test::AbrV12(2, brushes);
  }();
  return file;
}

const gr::test::Bytes& Archive() {
  static const gr::test::Bytes file = [] {
    std::vector<gr::test::AfBrush> set;
    for (int i = 0; i < 40; ++i) {
      // Sizes grow from 300 x 200 at i = 0 to 573 x 395 at i = 39; the last field is true for odd
      // i only.
      gr::test::AfBrush b{300 + 7 * i, 200 + 5 * i, {}, i % 2 == 1};
      b.Coverage.resize(static_cast<size_t>(b.Width) * b.Height);
      for (int32_t y = 0; y < b.Height; ++y)
        for (int32_t x = 0; x < b.Width; ++x)
          b.Coverage[static_cast<size_t>(y) * b.Width + x] = static_cast<uint8_t>((x * x + y * 3 + i) % 251);
      set.push_back(std::move(b));
    }
    return gr::test::AfBrushes(set, true).File;
  }();
  return file;
}

void BM_Abr150Big16BitPackBits(benchmark::State& state) {
  const gr::test::Bytes& file = BigAbr();
  // The exchange sets the worker count and hands back the old one, which is stored again after the
  // loop so that later benchmarks don't inherit this setting.
  const int previous = gr::Parallelism::Cores.exchange(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t tips = 0;
    // An empty optional adds 0, so only tips that hold a picture are counted.
    gr::BrushFiles::ReadAbr(file, [&](std::optional<gr::PixelBuffer> t) { tips += t.has_value(); }, [] { return false; });
    benchmark::DoNotOptimize(tips);
  }
  gr::Parallelism::Cores.store(previous);
  state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_Abr150Big16BitPackBits)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AfBrushes40(benchmark::State& state) {
  const gr::test::Bytes& file = Archive();
  const int previous = gr::Parallelism::Cores.exchange(static_cast<int>(state.range(0)));
  // The result is a temporary, so releasing it is part of the timed work.
  for (auto _ : state) benchmark::DoNotOptimize(gr::BrushFiles::ReadAfBrushes(file));
  gr::Parallelism::Cores.store(previous);
  state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_AfBrushes40)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
