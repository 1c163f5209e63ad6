#include "core/image/MemoryReuse.h"

#include <malloc.h>

namespace gr::MemoryReuse {

namespace {

// Large blocks are never mapped on their own (a thread's heap may still map
// one that does not fit it), so a freed picture's storage serves the next
// one; free memory at the top of a heap is kept up to 32 MiB, which bounds
// what each worker's heap holds between its large blocks.
bool KeepLargeBlocks() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  return true;
}

[[maybe_unused]] const bool kept = KeepLargeBlocks();

}  // namespace

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace gr::MemoryReuse
