// The building blocks of the abstract regions: the components of a label
// map, the traced outline of one component, and the integer hash that picks
// region cuts and colours.
#include <algorithm>
#include <cstddef>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"

namespace gr::ClassicPainting {

Painter::ComponentMap Painter::Components(const std::vector<int>& map, int width, int height) {
  ComponentMap result;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  result.Of = FilledVector<int32_t>(n, -1);
  std::vector<int32_t> stack;
  for (size_t start = 0; start < n; ++start) {
    if (result.Of[start] >= 0) continue;
    const int32_t component = static_cast<int32_t>(result.Label.size());
    const int label = map[start];
    int32_t count = 0;
    result.Of[start] = component;
    stack.push_back(static_cast<int32_t>(start));
    while (!stack.empty()) {
      const int32_t i = stack.back();
      stack.pop_back();
      ++count;
      const int x = i % width, y = i / width;
      auto visit = [&](int32_t j) {
        if (result.Of[static_cast<size_t>(j)] < 0 && map[static_cast<size_t>(j)] == label) {
          result.Of[static_cast<size_t>(j)] = component;
          stack.push_back(j);
        }
      };
      if (x > 0) visit(i - 1);
      if (x + 1 < width) visit(i + 1);
      if (y > 0) visit(i - width);
      if (y + 1 < height) visit(i + width);
    }
    result.Label.push_back(label);
    result.Count.push_back(count);
    result.First.push_back(static_cast<int32_t>(start));
  }
  return result;
}

std::vector<PointF> Painter::TraceOutline(const ComponentMap& components, int component, int width, int height,
                                          float tolerance) {
  auto inside = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height &&
           components.Of[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] == component;
  };
  // Headings clockwise on the screen (y down): right, down, left, up.
  constexpr int kDx[4] = {1, 0, -1, 0};
  constexpr int kDy[4] = {0, 1, 0, -1};
  // Offsets of the pixels on the right-hand and the left-hand side of the
  // unit edge ahead of a corner, per heading.
  constexpr int kRightX[4] = {0, -1, -1, 0}, kRightY[4] = {0, 0, -1, -1};
  constexpr int kLeftX[4] = {0, 0, -1, -1}, kLeftY[4] = {-1, 0, 0, -1};

  const int32_t first = components.First[static_cast<size_t>(component)];
  const int startX = first % width, startY = first / width;
  const size_t limit = 4 * static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<PointF> corners{{static_cast<float>(startX), static_cast<float>(startY)}};
  int x = startX, y = startY, heading = 0;
  do {
    int turned = heading;
    if (!inside(x + kRightX[heading], y + kRightY[heading])) {
      turned = (heading + 1) & 3;
    } else if (inside(x + kLeftX[heading], y + kLeftY[heading])) {
      turned = (heading + 3) & 3;
    }
    if (turned != heading && !(x == startX && y == startY)) {
      corners.push_back({static_cast<float>(x), static_cast<float>(y)});
    }
    heading = turned;
    x += kDx[heading];
    y += kDy[heading];
  } while (!(x == startX && y == startY) && corners.size() <= limit);
  if (corners.size() < 3) return {};

  // Simplify the closed ring: keep the start and the corner farthest from
  // it, then simplify both halves.
  corners.push_back(corners.front());
  const int last = static_cast<int>(corners.size()) - 1;
  int farthest = 0;
  float largest = -1;
  for (int i = 1; i < last; ++i) {
    const float d = (corners[static_cast<size_t>(i)] - corners.front()).Length();
    if (d > largest) {
      largest = d;
      farthest = i;
    }
  }
  std::vector<uint8_t> keep(corners.size(), 0);
  keep[0] = 1;
  keep[static_cast<size_t>(farthest)] = 1;
  SimplifyPolyline(corners, 0, farthest, tolerance, keep);
  SimplifyPolyline(corners, farthest, last, tolerance, keep);
  std::vector<PointF> polygon;
  for (int i = 0; i < last; ++i) {
    if (keep[static_cast<size_t>(i)] != 0) polygon.push_back(corners[static_cast<size_t>(i)]);
  }
  if (polygon.size() < 3) polygon.clear();
  return polygon;
}

float Painter::RegionHash(uint32_t a, uint32_t b, uint32_t c) {
  return CpMath::Hash24(a * 374761393u + b * 668265263u + c * 2246822519u);
}

}  // namespace gr::ClassicPainting
