// The float planes and resampling tap tables of the enlargement: a plane is
// W × H single-precision values, row-major; a tap table says, for every
// output position, which inputs it sums and with which weights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gr::Upscaler {

struct Plane {
  int32_t W = 0;
  int32_t H = 0;
  std::vector<float> P;  // W × H values, index x + y × W

  Plane() = default;
  // A plane of that size filled with zeros.
  Plane(int32_t width, int32_t height);

  size_t Size() const { return static_cast<size_t>(W) * static_cast<size_t>(H); }
  float At(int32_t x, int32_t y) const { return P[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)]; }

  bool operator==(const Plane&) const = default;
  // "Plane { W = 2, H = 1, P = [0.5, 1] }".
  std::string ToString() const;
};

struct Taps {
  std::vector<int32_t> First;  // per output: index of its first tap
  std::vector<int32_t> Count;  // per output: number of its taps
  std::vector<int32_t> Idx;    // per tap: the input it reads
  std::vector<float> Wt;       // per tap: its weight

  bool operator==(const Taps&) const = default;
  // "Taps { First = [...], Count = [...], Idx = [...], Wt = [...] }".
  std::string ToString() const;
};

// The three colour planes of an enlargement (values nominally 0..1).
struct RgbPlanes {
  Plane R, G, B;
  bool operator==(const RgbPlanes&) const = default;
};

}  // namespace gr::Upscaler
