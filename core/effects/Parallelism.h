// The one rule that fixes how many worker threads the effects use: the
// user's core setting, the processors this process may run on, and the
// worker count derived from them (1 to 8).
#pragma once

#include <atomic>

namespace gr {

// Options of a parallel loop; a negative degree means "not set yet".
struct ParallelOptions {
  int MaxDegreeOfParallelism = -1;
};

namespace Parallelism {

// The user's processor-core setting; 0 means automatic. Written by the
// application from the "cores" setting.
extern std::atomic<int> Cores;

// Logical processors available to this process (its affinity mask), cached.
int MachineProcessorCount();

// min(Cores, processors) when Cores > 0, else the processors.
int ProcessorCount();

// Workers for effects: automatic mode keeps one processor (two on machines
// with four or more) for the user interface; always 1..8.
int WorkerCount();

// The same rules for a given processor count and setting, for tests and tools.
int ProcessorCountFor(int processors, int cores);
int WorkerCountFor(int processors, int cores);

// Fills an unset degree with WorkerCount(); a set degree is kept.
ParallelOptions Options(ParallelOptions options = {});

}  // namespace Parallelism
}  // namespace gr
