#include "core/image/MemoryReuse.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

namespace gr {
namespace {

constexpr size_t kBlock = size_t{64} << 20;

// The bytes of this process that are in memory now, counted from its page
// tables (the quicker counters of statm may lag behind).
size_t ResidentBytes() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Rss:", 0) == 0) return static_cast<size_t>(std::stoull(line.substr(4))) * 1024;
  }
  return 0;
}

// A block of kBlock bytes, every page of it written when asked (through a
// volatile pointer, so that the writes of a block freed unread stay).
std::unique_ptr<char[]> Block(bool writeAll) {
  std::unique_ptr<char[]> block(new char[kBlock]);
  volatile char* bytes = block.get();
  for (size_t i = 0; i < kBlock; i += writeAll ? 4096 : kBlock) bytes[i] = 1;
  return block;
}

TEST(MemoryReuse, ALargeBlockComesFromTheHeapNotAMappingOfItsOwn) {
  const size_t mappedBefore = mallinfo2().hblkhd;
  std::unique_ptr<char[]> block = Block(true);
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
}

// The lower of two blocks is not at the top of the heap, so nothing but
// ReturnFreeMemory hands it back.
TEST(MemoryReuse, AFreedLargeBlockIsKeptUntilTheFreeMemoryIsReturned) {
  MemoryReuse::ReturnFreeMemory();
  const size_t start = ResidentBytes();
  std::unique_ptr<char[]> first = Block(false), second = Block(false);
  std::unique_ptr<char[]>& lower = first.get() < second.get() ? first : second;
  volatile char* bytes = lower.get();
  for (size_t i = 0; i < kBlock; i += 4096) bytes[i] = 1;
  lower.reset();
  const size_t kept = ResidentBytes();
  EXPECT_GE(kept, start + kBlock * 3 / 4);
  MemoryReuse::ReturnFreeMemory();
  EXPECT_LE(ResidentBytes() + kBlock * 3 / 4, kept);
}

}  // namespace
}  // namespace gr
