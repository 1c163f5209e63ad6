// Drawn fixtures of the eraser's tests: planes painted from a colour
// function of (x, y), and holes cut by a shape test.
#pragma once

#include <cstdint>
#include <vector>

namespace gr::SmartEraser::fixtures {

template <typename Colour>
void PaintPlane(std::vector<uint32_t>& plane, int32_t w, int32_t h, Colour colour) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) plane[static_cast<size_t>(x + y * w)] = colour(x, y);
  }
}

// Marks 1 where inside(x, y) holds; other cells keep their value.
template <typename Inside>
void CutPlane(std::vector<uint8_t>& hole, int32_t w, int32_t h, Inside inside) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (inside(x, y)) hole[static_cast<size_t>(x + y * w)] = 1;
    }
  }
}

}  // namespace gr::SmartEraser::fixtures
