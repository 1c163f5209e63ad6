// The per-pixel working plane of the pencil walks and stroke searches: one
// record per pixel holding everything a step reads, so that a random pixel
// costs one cache line. Large planes ask for huge pages, since random
// access over hundreds of megabytes otherwise spends its time on address
// translation.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/image/PixelBuffer.h"

namespace gr::PencilCells {

template <typename T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    constexpr size_t kHuge = size_t{2} << 20;
    size_t bytes = n * sizeof(T);
    if (bytes < 2 * kHuge) return static_cast<T*>(::operator new(bytes));
    size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it the plane still works
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < 2 * (size_t{2} << 20)) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

template <typename Cell>
using Plane = std::vector<Cell, HugePageAllocator<Cell>>;

// Publishes the cells' drawing bytes as the live view, each an opaque grey
// pixel, read while the drawing is being made.
template <typename Cell>
void PublishDrawing(const std::shared_ptr<Plane<Cell>>& cells, int32_t width, int32_t height,
                    EffectContext& context) {
  context.LiveView = [cells, width, height] {
    PixelBuffer result(width, height);
    for (size_t i = 0; i < result.Pixels.size(); ++i) {
      uint32_t g = std::atomic_ref<uint8_t>((*cells)[i].Drawing).load(std::memory_order_relaxed);
      result.Pixels[i] = 0xFF000000u | g * 0x010101u;
    }
    return result;
  };
}

}  // namespace gr::PencilCells
