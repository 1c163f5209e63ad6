// What the stage benchmarks read about the process: figures of
// /proc/self/status, the CPU time so far, and a reset of the peak resident
// memory so the next stage's peak can be read on its own.
#pragma once

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace gr::bench
