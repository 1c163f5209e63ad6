// What the stage benchmarks read about the process: figures of
// /proc/self/status, the CPU time so far, and a reset of the peak resident
// memory so the next stage's peak can be read on its own; and the timing of
// one stage with one worker and with eight.
#pragma once

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/effects/Parallelism.h"

namespace gr::bench {

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:"), in megabytes.
inline double StatusMegabytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::string(field).size()) / 1024.0;
  }
  return 0;
}

inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs run(workers) with 1 and with 8 workers (the worker count set while
// it runs) and prints one line: wall seconds, the process's CPU seconds and
// the rise of the peak resident memory over the memory in use when the run
// began (freed memory is handed back and the peak reset before each run).
template <typename Run>
void MeasureStage(const char* name, const std::string& note, Run run) {
  double seconds[2] = {0, 0}, cpu[2] = {0, 0}, rise[2] = {0, 0};
  const int workers[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    Parallelism::Cores = workers[k];
    malloc_trim(0);  // what earlier stages freed no longer counts as resident
    const double before = StatusMegabytes("VmRSS:");
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    run(workers[k]);
    seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu[k] = CpuSeconds() - cpuStart;
    rise[k] = StatusMegabytes("VmHWM:") - before;
  }
  Parallelism::Cores = 0;
  std::printf("%-13s 1 worker %6.2f s (cpu %6.2f s) +%4.0f MB   8 workers %6.2f s (cpu %6.2f s) +%4.0f MB   %s\n",
              name, seconds[0], cpu[0], rise[0], seconds[1], cpu[1], rise[1], note.c_str());
  std::fflush(stdout);
}

}  // namespace gr::bench
