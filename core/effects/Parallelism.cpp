#include "core/effects/Parallelism.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace gr::Parallelism {

std::atomic<int> Cores{0};

int MachineProcessorCount() {
  static const int count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
      int n = CPU_COUNT(&set);
      if (n > 0) return n;
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
  }();
  return count;
}

int ProcessorCountFor(int processors, int cores) {
  return cores > 0 ? std::min(cores, processors) : processors;
}

int WorkerCountFor(int processors, int cores) {
  int count = ProcessorCountFor(processors, cores);
  if (cores <= 0) {
    count -= 1;
    if (count + 1 > 3) count -= 1;
  }
  return std::clamp(count, 1, 8);
}

int ProcessorCount() { return ProcessorCountFor(MachineProcessorCount(), Cores.load(std::memory_order_relaxed)); }

int WorkerCount() { return WorkerCountFor(MachineProcessorCount(), Cores.load(std::memory_order_relaxed)); }

ParallelOptions Options(ParallelOptions options) {
  if (options.MaxDegreeOfParallelism < 0) options.MaxDegreeOfParallelism = WorkerCount();
  return options;
}

}  // namespace gr::Parallelism
