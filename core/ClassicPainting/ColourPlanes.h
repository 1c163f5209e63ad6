// Three colour planes (red, green, blue, sRGB 0..1) of the classic painter,
// held in one shared object so that a live view can go on reading them while
// the painter works and after it has let them go. A copy shares the planes;
// Clone makes new ones.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/image/LargeVectors.h"

namespace gr::ClassicPainting {

// n values, all v, in storage whose first touch the workers share.
template <typename T>
std::vector<T> FilledVector(size_t n, T v) {
  std::vector<T> values;
  values.reserve(n);
  PrepareLargeStorage(values.data(), n * sizeof(T));
  values.assign(n, v);
  return values;
}

inline std::vector<float> FilledPlane(size_t n, float v) {
  if (v == 0 && !std::signbit(v)) return ZeroedVector<float>(n);
  return FilledVector(n, v);
}

class ColourPlanes {
 public:
  // Three empty planes.
  ColourPlanes() : Planes(std::make_shared<std::vector<std::vector<float>>>(3)) {}
  // Three new planes of n values each, all v.
  static ColourPlanes Filled(size_t n, float v = 0) {
    ColourPlanes planes;
    for (auto& plane : *planes.Planes) plane = FilledPlane(n, v);
    return planes;
  }

  // New planes holding the same values.
  ColourPlanes Clone() const {
    ColourPlanes copy;
    for (size_t c = 0; c < 3; ++c) (*copy.Planes)[c] = CopiedVector((*Planes)[c]);
    return copy;
  }

  std::vector<float>& operator[](size_t c) { return (*Planes)[c]; }
  const std::vector<float>& operator[](size_t c) const { return (*Planes)[c]; }
  // The three planes as one list, for the kernels that take them together.
  std::vector<std::vector<float>>& All() { return *Planes; }
  const std::vector<std::vector<float>>& All() const { return *Planes; }

  bool empty() const { return (*Planes)[0].empty(); }

  // The planes for a live view: each pointer keeps the whole set alive.
  std::array<std::shared_ptr<std::vector<float>>, 3> Share() const {
    return {std::shared_ptr<std::vector<float>>(Planes, &(*Planes)[0]),
            std::shared_ptr<std::vector<float>>(Planes, &(*Planes)[1]),
            std::shared_ptr<std::vector<float>>(Planes, &(*Planes)[2])};
  }

  // Lets the planes go: the painter holds three empty ones afterwards, while
  // a live view that shares the old ones keeps them.
  void Release() { Planes = std::make_shared<std::vector<std::vector<float>>>(3); }

 private:
  std::shared_ptr<std::vector<std::vector<float>>> Planes;
};

}  // namespace gr::ClassicPainting
