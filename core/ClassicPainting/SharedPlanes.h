// Reads and writes of the planes that another thread may be reading or
// writing at the same time: relaxed atomic accesses, so such a race is
// defined (the reader gets the old value or the new one).
#pragma once

#include <immintrin.h>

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
// Eight values at once, for the eight-lane kernels: a vector access reads
// or writes each float whole, so a reader again gets each value old or new.
// With whole set all eight are read and written, otherwise only the lanes
// of mask.
__attribute__((target("avx2"))) inline __m256 LoadSharedEight(const float* at, bool whole, __m256i mask) {
  return whole ? _mm256_loadu_ps(at) : _mm256_maskload_ps(at, mask);
}
__attribute__((target("avx2"))) inline void StoreSharedEight(float* at, bool whole, __m256i mask, __m256 v) {
  if (whole) {
    _mm256_storeu_ps(at, v);
  } else {
    _mm256_maskstore_ps(at, mask, v);
  }
}
inline float LoadShared(const std::vector<float>& plane, size_t i) { return LoadShared(plane.data(), i); }
inline void StoreShared(std::vector<float>& plane, size_t i, float v) { StoreShared(plane.data(), i, v); }

}  // namespace gr::ClassicPainting
