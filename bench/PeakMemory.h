// The process's peak resident memory for the benchmarks' counters.
#pragma once

#include <sys/resource.h>

namespace gr::bench {

// The largest resident set so far, in megabytes.
inline double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kilobytes
}

}  // namespace gr::bench
