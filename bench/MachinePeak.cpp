// The machine's multiply-and-add throughput, the ceiling against which the
// benchmarks of compute-bound effects are read: scalar, 4-wide and 8-wide,
// on one core and on all (no fused multiply-add). The rates are operations
// per second (a multiply or an add on one float is one operation).
#include <benchmark/benchmark.h>

#include <thread>

#include "PeakThroughput.h"

namespace {

using gr::bench::Width;

void Peak(benchmark::State& state, Width width) {
  const int threads = static_cast<int>(state.range(0));
  double rate = 0;
  for (auto _ : state) rate = gr::bench::PeakOperations(width, threads);
  state.counters["threads"] = threads;
  state.counters["Gops_per_s"] = rate / 1e9;
  state.counters["Gops_per_s_per_thread"] = rate / 1e9 / threads;
}

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void Threads(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(AllCores())->Iterations(1)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(Peak, Scalar, Width::Scalar)->Apply(Threads);
BENCHMARK_CAPTURE(Peak, FourWide, Width::Four)->Apply(Threads);
BENCHMARK_CAPTURE(Peak, EightWide, Width::Eight)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
