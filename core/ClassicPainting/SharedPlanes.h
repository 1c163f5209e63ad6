// Reads and writes of the planes that another thread may be reading or
// writing at the same time: relaxed atomic accesses, so such a race is
// defined (the reader gets the old value or the new one).
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace gr::ClassicPainting {

// A value of a plane that the live view or the stroke workers may be
// reading while the painting thread writes it.
inline float LoadShared(const float* plane, size_t i) {
  return std::atomic_ref<float>(const_cast<float&>(plane[i])).load(std::memory_order_relaxed);
}
inline void StoreShared(float* plane, size_t i, float v) {
  std::atomic_ref<float>(plane[i]).store(v, std::memory_order_relaxed);
}
inline float LoadShared(const std::vector<float>& plane, size_t i) { return LoadShared(plane.data(), i); }
inline void StoreShared(std::vector<float>& plane, size_t i, float v) { StoreShared(plane.data(), i, v); }

}  // namespace gr::ClassicPainting
