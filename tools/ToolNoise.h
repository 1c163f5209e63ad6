// The hashed noise the asset generators build their pictures from: pure
// functions of their arguments, so every run writes the same files.
#pragma once

#include <cmath>
#include <cstdint>

namespace tools {

inline constexpr double kPi = 3.141592653589793;

// A hash of two integers and a stream number to [0, 1).
inline double Hash(int64_t x, int64_t y, uint64_t stream) {
  uint64_t k = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
               stream * 0x165667B19E3779F9ull;
  k ^= k >> 30;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 27;
  k *= 0x94D049BB133111EBull;
  k ^= k >> 31;
  return static_cast<double>(k >> 11) * 0x1p-53;
}

// Smooth noise over the plane (value noise with cosine interpolation), -0.5 .. 0.5.
inline double Cloud(double x, double y, double cell, uint64_t stream) {
  const double u = x / cell, v = y / cell;
  const int64_t i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
  const double fx = (1 - std::cos((u - static_cast<double>(i)) * kPi)) * 0.5;
  const double fy = (1 - std::cos((v - static_cast<double>(j)) * kPi)) * 0.5;
  const double top = Hash(i, j, stream) * (1 - fx) + Hash(i + 1, j, stream) * fx;
  const double bottom = Hash(i, j + 1, stream) * (1 - fx) + Hash(i + 1, j + 1, stream) * fx;
  return top * (1 - fy) + bottom * fy - 0.5;
}

}  // namespace tools
