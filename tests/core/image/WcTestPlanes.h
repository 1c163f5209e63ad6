// Helpers of the float-plane tests: generated planes and runs with a fixed
// worker count.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/image/DelphiRandom.h"

namespace gr::testing_planes {

// A plane of pseudo-random values in [0, 1) from a seed.
inline std::vector<float> RandomPlane(int32_t width, int32_t height, int32_t seed) {
  DelphiRandom random(seed);
  std::vector<float> plane(static_cast<size_t>(width) * height);
  for (float& v : plane) v = static_cast<float>(random.NextDouble());
  return plane;
}

// Runs body with the worker count set to workers and restores automatic mode.
template <typename Body>
auto WithWorkers(int workers, Body body) {
  Parallelism::Cores = workers;
  struct Restore {
    ~Restore() { Parallelism::Cores = 0; }
  } restore;
  return body();
}

// Bitwise equality of two arrays (NaN payloads and signed zeros included).
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace gr::testing_planes
