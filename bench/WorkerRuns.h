// Runs a benchmark body with a fixed worker count and reports the workers
// and the process's peak memory beside the time.
#pragma once

#include <benchmark/benchmark.h>

#include "PeakMemory.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"

namespace gr::bench {

// Runs body(team) with the given worker count and reports time and memory.
template <typename Body>
void WithWorkers(benchmark::State& state, int workers, Body body) {
  Parallelism::Cores = workers;
  WorkTeam team;
  double before = PeakMegabytes();
  for (auto _ : state) body(&team);
  state.counters["workers"] = team.Degree();
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["peak_rise_MB"] = PeakMegabytes() - before;
  Parallelism::Cores = 0;
}

}  // namespace gr::bench
