// The watercolour engine's colour model, palette and paper at the sizes a
// 12-megapixel picture is painted at: glazing 8 layers over 1913 x 1283
// planes, the 342 families of a 12-pigment palette, the palette choice on
// a generated picture, and paper at the working size (with absorbency,
// relief and colour) and at the full output size (relief and colour). Each
// on one worker and on eight; reports the process's peak resident memory,
// which the first case run sets, so run one case at a time
// (--benchmark_filter) to read each one's own peak.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "PeakMemory.h"
#include "core/effects/Parallelism.h"
#include "core/image/DelphiRandom.h"
#include "core/image/WcKit.h"
#include "core/watercolour/WcOptics.h"
#include "core/watercolour/WcPalette.h"
#include "core/watercolour/WcPaper.h"

namespace {

using gr::bench::PeakMegabytes;

constexpr int32_t kWidth = 1913, kHeight = 1283;

// Soft colour gradients with a little grain, as a photograph's planes.
gr::WcKit::Planes Photo(int32_t width, int32_t height) {
  gr::WcKit::Planes planes(3, std::vector<float>(static_cast<size_t>(width) * height));
  gr::DelphiRandom grain(5);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
      const double noise = grain.NextDouble() * 0.04;
      const size_t i = static_cast<size_t>(y) * width + x;
      planes[0][i] = static_cast<float>(0.2 + 0.7 * fx * (1 - fy) + noise);
      planes[1][i] = static_cast<float>(0.3 + 0.5 * std::sin(fy * 3.1) * (1 - fx) + noise);
      planes[2][i] = static_cast<float>(0.15 + 0.6 * fy + noise);
    }
  return planes;
}

// Eight layers of two or three used pigments with smoothly varying amounts.
std::vector<gr::WcLayer> Layers(int32_t width, int32_t height) {
  std::vector<gr::WcLayer> layers;
  for (int32_t l = 0; l < 8; ++l) {
    gr::WcLayer layer;
    const int32_t paints = l % 2 == 0 ? 2 : 3;
    for (int32_t k = 0; k < paints; ++k) {
      layer.Paints.push_back((l * 3 + k * 5) % 13);
      std::vector<float> amounts(static_cast<size_t>(width) * height);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const double v = std::sin(x * 0.01 * (k + 1) + l) * std::cos(y * 0.013 + k) * 0.1 + 0.08;
          amounts[static_cast<size_t>(y) * width + x] = static_cast<float>(v > 0 ? v : 0);
        }
      layer.Amounts.push_back(std::move(amounts));
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

void Report(benchmark::State& state, double before) {
  state.counters["workers"] = gr::Parallelism::WorkerCount();
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["peak_rise_MB"] = PeakMegabytes() - before;
}

void Mix(benchmark::State& state, int cores) {
  static const gr::WcKit::Planes planes = Photo(kWidth, kHeight);
  static const std::vector<gr::WcLayer> layers = Layers(kWidth, kHeight);
  gr::Parallelism::Cores = cores;
  const double before = PeakMegabytes();
  for (auto _ : state) {
    const gr::WcKit kit;
    auto out = gr::WcOptics::Mix(planes, kWidth, kHeight, layers, 3.0f, kit);
    benchmark::DoNotOptimize(out[0].data());
  }
  Report(state, before);
  gr::Parallelism::Cores = 0;
}

void Families(benchmark::State& state, int cores) {
  const std::vector<int32_t> palette = {8, 2, 11, 10, 0, 1, 6, 7, 12, 4, 5, 9};
  gr::Parallelism::Cores = cores;
  const double before = PeakMegabytes();
  for (auto _ : state) {
    const gr::WcKit kit;
    auto families = gr::WcOptics::Families(palette, kit);
    benchmark::DoNotOptimize(families.data());
  }
  Report(state, before);
  gr::Parallelism::Cores = 0;
}

// The mix table is built on the first choice of the process, outside the timing.
void Choose(benchmark::State& state, int cores) {
  static const gr::WcKit::Planes planes = Photo(kWidth, kHeight);
  benchmark::DoNotOptimize(gr::WcPalette::MixTable().data());
  gr::Parallelism::Cores = cores;
  const double before = PeakMegabytes();
  for (auto _ : state) {
    const gr::WcKit kit;
    auto choice = gr::WcPalette::Choose(planes, kWidth, kHeight, 0, kit);
    benchmark::DoNotOptimize(choice.Pigments.data());
  }
  Report(state, before);
  gr::Parallelism::Cores = 0;
}

void MixTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gr::WcPalette::MixTable().data());
}

// The scale the pipeline gives a painting at factor s: s x 2000 / 220.
void Paper(benchmark::State& state, int cores, int32_t width, int32_t height, bool working) {
  const double scale = (width / static_cast<double>(kWidth)) * 2000 / 220;
  gr::Parallelism::Cores = cores;
  const double before = PeakMegabytes();
  for (auto _ : state) {
    const gr::WcKit kit;
    auto paper = gr::WcPaper::Generate(width, height, scale, 0, working, true, kit);
    auto shade = paper.Shading(90, 30, 0.78, 1.0, 0.95, 1.03, kit);
    benchmark::DoNotOptimize(shade.data());
  }
  Report(state, before);
  gr::Parallelism::Cores = 0;
}

}  // namespace

BENCHMARK_CAPTURE(Mix, one_worker, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Mix, eight_workers, 8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Families, one_worker, 1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Families, eight_workers, 8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(MixTable)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Choose, one_worker, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Choose, eight_workers, 8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Paper, working_one_worker, 1, kWidth, kHeight, true)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Paper, working_eight_workers, 8, kWidth, kHeight, true)
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Paper, full_one_worker, 1, 4242, 2830, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Paper, full_eight_workers, 8, 4242, 2830, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
