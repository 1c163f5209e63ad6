// The allocations of this test program, counted by its own operator new.
#pragma once

#include <cstddef>

namespace gr::test {
long AllocationCount();
// The largest single request since the last reset.
std::size_t LargestAllocation();
void ResetLargestAllocation();
}  // namespace gr::test
