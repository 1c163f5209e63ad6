/*
 * Replaces the program's global allocation operators so that tests can measure the heap use of the
 * code they call. The new operators pass through Allocate or AllocateAligned, which record the
 * size in two shared atomics before asking the C library for memory; the throwing forms then turn
 * null into bad_alloc. A test resets the largest size, runs the code and reads the figure back.
 * The count has no reset, so it is compared before and after.
 */
#include "Allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Every form of operator new and delete is replaced, so that whatever form
// the library picks (the standard sort's buffer comes from the nothrow one)
// is counted and is freed by its own partner.
namespace {
std::atomic<long> count{0};
std::atomic<std::size_t> largest{0};

// A failed exchange reloads seen, so the loop ends once n is stored or another thread has stored
// at least as much. Relaxed order is enough because no other data is published through these
// numbers.
void Note(std::size_t n) {
  count.fetch_add(1, std::memory_order_relaxed);
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (n > seen && !largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

void* Allocate(std::size_t n) noexcept {
  Note(n);
  // malloc(0) may return null, which OrThrow would report as exhausted memory, so an empty request
  // takes one byte.
  return std::malloc(n ? n : 1);
}

void* AllocateAligned(std::size_t n, std::align_val_t align) noexcept {
  Note(n);
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (n ? n : 1) + a - 1;
  // For n = 20 and a = 16, rounded is 35 and 35 - 3 gives 32; n = 0 gives one full alignment unit.
  return std::aligned_alloc(a, rounded - rounded % a);
}

void* OrThrow(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new[](std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}

// free accepts null and takes blocks from malloc and aligned_alloc alike, so the size and
// alignment arguments can be ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace gr::test {
long AllocationCount() { return count.load(); }
std::size_t LargestAllocation() { return largest.load(); }
void ResetLargestAllocation() { largest.store(0); }
}  // namespace gr::test
