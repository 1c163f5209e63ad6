// What a WorkTeam loop costs over a plain loop: one light body per index
// (a row's worth of work is far heavier, so this is the worst case), on one
// worker and on eight; and many short loops in a row (tens to hundreds of
// microseconds of work each, with a little serial work between them, as a
// brush stroke's pieces come), where waking the helpers is what counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"

namespace {

// A body of about a hundred arithmetic steps that writes only its own slot.
inline void Body(std::vector<uint32_t>& out, int64_t i) {
  uint32_t v = static_cast<uint32_t>(i);
  for (int k = 0; k < 100; ++k) v = v * 1664525u + 1013904223u;
  out[static_cast<size_t>(i)] = v;
}

void PlainLoop(benchmark::State& state) {
  std::vector<uint32_t> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) Body(out, i);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TeamFor(benchmark::State& state, int cores) {
  gr::Parallelism::Cores = cores;
  std::vector<uint32_t> out(static_cast<size_t>(state.range(0)));
  gr::WorkTeam team;
  for (auto _ : state) {
    team.For(state.range(0), [&](int64_t i) { Body(out, i); });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["workers"] = team.Degree();
  gr::Parallelism::Cores = 0;
}

void TeamForRanges(benchmark::State& state, int cores) {
  gr::Parallelism::Cores = cores;
  std::vector<uint32_t> out(static_cast<size_t>(state.range(0)));
  gr::WorkTeam team;
  for (auto _ : state) {
    team.ForRanges(state.range(0), [&](int64_t start, int64_t end) {
      for (int64_t i = start; i < end; ++i) Body(out, i);
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["workers"] = team.Degree();
  gr::Parallelism::Cores = 0;
}

// A serial chain of LCG steps: about a nanosecond each, and never vectorised.
inline uint32_t Steps(uint32_t v, int64_t steps) {
  for (int64_t k = 0; k < steps; ++k) v = v * 1664525u + 1013904223u;
  return v;
}

// One loop of 24 chunks with kilo-steps x 1000 steps of work in all, then
// about 4 microseconds of serial work, per iteration.
void ShortLoops(benchmark::State& state, int cores) {
  gr::Parallelism::Cores = cores;
  constexpr int64_t kChunks = 24;
  const int64_t perChunk = state.range(0) * 1000 / kChunks;
  std::vector<uint32_t> out(kChunks);
  uint32_t serial = 1;
  gr::WorkTeam team;
  for (auto _ : state) {
    team.For(kChunks, [&](int64_t i) { out[static_cast<size_t>(i)] = Steps(static_cast<uint32_t>(i), perChunk); });
    serial = Steps(serial + out[0], 4000);
    benchmark::DoNotOptimize(serial);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["workers"] = team.Degree();
  gr::Parallelism::Cores = 0;
}

}  // namespace

BENCHMARK_CAPTURE(ShortLoops, one_worker, 1)->Arg(16)->Arg(40)->Arg(160)->UseRealTime();
BENCHMARK_CAPTURE(ShortLoops, two_workers, 2)->Arg(16)->Arg(40)->Arg(160)->UseRealTime();
BENCHMARK_CAPTURE(ShortLoops, eight_workers, 8)->Arg(16)->Arg(40)->Arg(160)->UseRealTime();
BENCHMARK(PlainLoop)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK_CAPTURE(TeamFor, one_worker, 1)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK_CAPTURE(TeamFor, eight_workers, 8)->Arg(64)->Arg(4096)->Arg(262144)->UseRealTime();
BENCHMARK_CAPTURE(TeamForRanges, one_worker, 1)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK_CAPTURE(TeamForRanges, eight_workers, 8)->Arg(64)->Arg(4096)->Arg(262144)->UseRealTime();

BENCHMARK_MAIN();
