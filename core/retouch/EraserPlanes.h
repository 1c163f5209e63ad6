// The smart eraser's shared toolkit: copying rectangles in and out of
// row-major planes, transposing them, three pixel measures, rectangle
// arithmetic and chamfer distance maps computed by a tile-parallel
// wavefront. Planes are W x H arrays indexed x + y * W; nothing keeps state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr::SmartEraser {

// (X0, Y0, X1, Y1) with X1 and Y1 exclusive; all zero is the empty one.
struct Rect {
  int32_t X0 = 0;
  int32_t Y0 = 0;
  int32_t X1 = 0;
  int32_t Y1 = 0;

  int32_t Width() const { return X1 - X0; }
  int32_t Height() const { return Y1 - Y0; }
  bool IsEmpty() const { return X0 >= X1 || Y0 >= Y1; }
  int64_t Area() const { return IsEmpty() ? 0 : int64_t{Width()} * Height(); }
  bool operator==(const Rect&) const = default;
  std::string ToString() const;
};

// The overlap of a and b, or the empty rectangle.
Rect Intersect(const Rect& a, const Rect& b);
// The smallest rectangle holding both (component-wise min and max).
Rect Union(const Rect& a, const Rect& b);

// The rectangle r of a plane as a new plane of r.Width() x r.Height();
// r lies inside the plane.
template <typename T>
std::vector<T> Crop(const std::vector<T>& plane, int32_t planeWidth, const Rect& r) {
  const size_t w = static_cast<size_t>(r.Width());
  std::vector<T> out(w * static_cast<size_t>(r.Height()));
  for (int32_t y = r.Y0; y < r.Y1; ++y) {
    const T* from = plane.data() + static_cast<size_t>(y) * static_cast<size_t>(planeWidth) + static_cast<size_t>(r.X0);
    std::copy(from, from + w, out.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y - r.Y0) * w));
  }
  return out;
}

// Copies a crop of r's size back into the plane at r (the inverse of Crop).
template <typename T>
void Paste(std::vector<T>& plane, int32_t planeWidth, const Rect& r, const std::vector<T>& crop) {
  const size_t w = static_cast<size_t>(r.Width());
  for (int32_t y = r.Y0; y < r.Y1; ++y) {
    const T* from = crop.data() + static_cast<size_t>(y - r.Y0) * w;
    std::copy(from, from + w,
              plane.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(planeWidth) +
                                                     static_cast<size_t>(r.X0)));
  }
}

// The H x W plane with source element (x, y) at (y, x).
template <typename T>
std::vector<T> Transpose(const std::vector<T>& plane, int32_t w, int32_t h) {
  std::vector<T> out(plane.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      out[static_cast<size_t>(y) + static_cast<size_t>(h) * static_cast<size_t>(x)] =
          plane[static_cast<size_t>(x) + static_cast<size_t>(w) * static_cast<size_t>(y)];
    }
  }
  return out;
}

// R + 2G + B of the stored (premultiplied) bytes, 0..1020.
inline int32_t Luma(uint32_t p) {
  return static_cast<int32_t>(((p >> 16) & 255u) + 2u * ((p >> 8) & 255u) + (p & 255u));
}

// Sum of the absolute differences of all four bytes, alpha included.
inline int32_t ColourDistance(uint32_t a, uint32_t b) {
  int32_t sum = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t d = static_cast<int32_t>((a >> shift) & 255u) - static_cast<int32_t>((b >> shift) & 255u);
    sum += d < 0 ? -d : d;
  }
  return sum;
}

// The top four bits of red, green and blue as a key 0..4095.
inline int32_t ColourKey12(uint32_t p) {
  return static_cast<int32_t>(((p >> 20) & 15u) * 256u + ((p >> 12) & 15u) * 16u + ((p >> 4) & 15u));
}

// The alpha byte of a picture's pixel.
inline int32_t AlphaAt(const PixelBuffer& buffer, int32_t x, int32_t y) {
  return static_cast<int32_t>(buffer.Pixels[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(buffer.Width)] >> 24);
}

// A cell of a distance plane that no source has reached.
inline constexpr int32_t kUnreached = 0x1FFFFFFF;

// ArgumentError naming the plane unless it holds exactly w x h elements.
void CheckPlane(size_t size, int32_t w, int32_t h, const char* name);

// Chamfer distances (3 per axial step, 4 per diagonal step). With inside set,
// every hole cell gets its distance to the nearest non-hole cell and the rest
// are 0; with inside clear, the cells outside the hole get their distance to
// the hole. Cells that no source reaches keep kUnreached.
std::vector<int32_t> Dilate(const std::vector<uint8_t>& hole, int32_t w, int32_t h, bool inside);

// Runs action(tile) over a grid of columns x rows tiles (index column + row
// * columns) in wavefront order: a tile starts after its left and upper
// neighbours (right and lower with reverse), and, with several rounds, after
// its own and its right and lower neighbours' previous round, so the result
// equals running the tiles in index order (reversed with reverse) round after
// round. With parallel set and two or more workers the tiles run on the
// worker team; a failing tile stops the others and its error is rethrown.
void DistancePass(int32_t columns, int32_t rows, bool reverse, bool parallel,
                  const std::function<void(int32_t)>& action, int32_t rounds = 1);

// The thickness of the hole's thickest part in pixels (a k-pixel stroke gives
// about k + 1; a hole without any outside cell gives 1).
int32_t HoleSize(const std::vector<uint8_t>& hole, int32_t w, int32_t h);

}  // namespace gr::SmartEraser
