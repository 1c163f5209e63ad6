// Closes a thin hole by seam carving: each round removes a connected
// vertical seam through the hole (one pixel per row) and inserts a
// compensating seam at a cheap place, so the band keeps its size while the
// picture on both sides of the hole moves together.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gr::SmartEraser {

// One pixel of the band, carried along as seams move it.
struct Cell {
  uint32_t Colour = 0;
  int32_t Luma = 0;
  // Added to any insertion beside this cell.
  int32_t Penalty = 0;
  // The 7 x 7 mean luma of the known neighbourhood where the cell started.
  int32_t Mean = 0;
  // The column the cell came from; -1 for an inserted cell.
  int32_t X = 0;
  // 1 = hole, 2 = stood beside a removed hole pixel, 8 = protected.
  int32_t Flags = 0;

  bool operator==(const Cell&) const = default;
  std::string ToString() const;
};

inline constexpr int32_t kCellHole = 1;
inline constexpr int32_t kCellBesideSeam = 2;
inline constexpr int32_t kCellMoved = 4;
inline constexpr int32_t kCellProtected = 8;

// Fills pixels (w x h, in place) by seam carving for a hole about n pixels
// wide. Protected pixels (synthesised by an earlier erase) are never moved
// past. map receives every position's flags plus 4 where the pixel there
// moved or was inserted. Progress goes from 0 to 50.
void SeamFill(std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, const std::vector<uint8_t>& protect,
              int32_t w, int32_t h, int32_t n, std::vector<uint8_t>& map,
              const std::function<void(int)>& progress = {});

}  // namespace gr::SmartEraser
