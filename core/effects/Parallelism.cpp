/*
 * Turns the processor count and the user's core setting into a worker count. The processor count
 * is a test's assumption if one is set, else the machine's own, determined once; the functions
 * ending in For then apply the rules to plain numbers.
 */
#include "core/effects/Parallelism.h"
#include "core/effects/ParallelismForTests.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace gr::Parallelism {

std::atomic<int> Cores{0};

namespace {
std::atomic<int> assumed{0};
}

void AssumeProcessors(int processors) { assumed.store(std::max(0, processors)); }

int MachineProcessorCount() {
  if (const int count = assumed.load(std::memory_order_relaxed); count > 0) return count;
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

ScopedProcessors::ScopedProcessors(int processors) {
  // Clears any earlier assumption first, so that the maximum is taken against the machine's real
  // count.
  AssumeProcessors(0);
  AssumeProcessors(std::max(processors, MachineProcessorCount()));
}

ScopedProcessors::~ScopedProcessors() { AssumeProcessors(0); }

int ProcessorCountFor(int processors, int cores) {
  return cores > 0 ? std::min(cores, processors) : processors;
}

int WorkerCountFor(int processors, int cores) {
  int count = ProcessorCountFor(processors, cores);
  // Automatic mode with 8 processors gives 8 - 1 = 7, then 6; with 3 it gives 2, and with 1 the
  // clamp lifts 0 to 1.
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
