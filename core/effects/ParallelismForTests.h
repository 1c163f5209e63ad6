// Lets a test act as if the machine had more processors than it has, so the
// paths that need several workers run on a small machine too. Worker counts
// above the real processors only share them; the results must not change.
#pragma once

namespace gr::Parallelism {

// Processors MachineProcessorCount reports from now on; 0 restores the machine's.
void AssumeProcessors(int processors);

// At least the given processors for a scope (never fewer than the machine has).
class ScopedProcessors {
 public:
  explicit ScopedProcessors(int processors);
  ~ScopedProcessors();
  ScopedProcessors(const ScopedProcessors&) = delete;
  ScopedProcessors& operator=(const ScopedProcessors&) = delete;
};

}  // namespace gr::Parallelism
