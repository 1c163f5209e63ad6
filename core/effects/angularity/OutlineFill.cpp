// Drawing the simplified borders into the fine grid and filling it with
// region numbers.
#include <algorithm>
#include <cstdlib>

#include "core/effects/angularity/Outlines.h"
#include "core/effects/angularity/PassCheckpoint.h"

namespace gr::Outlines {
namespace {

// Markers are negative so that they cannot be mistaken for region numbers, which start at 0.
constexpr int32_t kLine = -1, kQueued = -2, kUnvisited = -3;
// Half the unsigned range, so adding a step cost to it cannot wrap around to a small distance.
constexpr uint32_t kFar = 0x7FFFFFFFu;

// Every area enclosed by lines takes the region that most of its cells lie
// over; line cells stay kLine.
std::vector<int32_t> FillRegions(const std::vector<uint8_t>& mask, const std::vector<int32_t>& labels,
                                 int32_t width, int32_t height, const CancelToken& cancel) {
  // Four cells per pixel plus one closing row and column, so that pixel corner (width, height) has
  // a cell of its own; mask must have this size.
  const int32_t gw = 4 * width + 1, gh = 4 * height + 1;
  const int32_t size = gw * gh;
  std::vector<int32_t> cells(size);
  for (int32_t i = 0; i < size; ++i) cells[i] = mask[i] ? kLine : kUnvisited;
  int32_t regions = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
  std::vector<int32_t> votes(regions), voted, queue;
  for (int32_t start = 0; start < size; ++start) {
    if (cells[start] != kUnvisited) continue;
    size_t head = 0;
    queue.clear();
    cells[start] = kQueued;
    queue.push_back(start);
    // Marking a cell when it is pushed, not when it is popped, keeps it from entering the queue
    // twice. Only the four straight neighbours are visited: DrawLine moves diagonally, and a flood
    // that also moved diagonally would leak through such lines.
    auto visit = [&](int32_t cell) {
      if (cells[cell] == kUnvisited) cells[cell] = kQueued, queue.push_back(cell);
    };
    while (head < queue.size()) {
      int32_t cell = queue[head++];
      int32_t gx = cell % gw, gy = cell / gw;
      // The extra last row and column have no pixel of their own, so they vote for the pixel
      // beside them.
      int32_t region = labels[static_cast<size_t>(std::min(height - 1, gy / 4)) * width + std::min(width - 1, gx / 4)];
      // The list of regions seen in this area lets the counters be reset below without clearing
      // the whole votes array for every area.
      if (votes[region]++ == 0) voted.push_back(region);
      if (gx > 0) visit(cell - 1);
      if (gx < gw - 1) visit(cell + 1);
      if (gy > 0) visit(cell - gw);
      if (gy < gh - 1) visit(cell + gw);
    }
    int32_t best = voted.front();
    for (int32_t region : voted) {
      // A tie goes to the lowest region number, so the result does not depend on the order in
      // which cells were visited.
      if (votes[region] > votes[best] || (votes[region] == votes[best] && region < best)) best = region;
    }
    for (int32_t region : voted) votes[region] = 0;
    voted.clear();
    // The queue still holds the whole area, because popping only advanced head; it serves here as
    // the list of cells to relabel.
    for (int32_t cell : queue) cells[cell] = best;
  }
  PassCheckpoint(cancel);
  return cells;
}

struct Step {
  int32_t Row, Column;
  uint32_t Cost;
};

// 1, 1.4 and 2.2 in 16.16 fixed point: a 5 x 5 chamfer distance.
constexpr Step kForward[] = {{-2, -1, 143976}, {-2, 1, 143976}, {-1, -2, 143976}, {-1, -1, 91750},
                             {-1, 0, 65536},   {-1, 1, 91750},  {-1, 2, 143976},  {0, -1, 65536}};
constexpr Step kBackward[] = {{2, 1, 143976}, {2, -1, 143976}, {1, 2, 143976}, {1, 1, 91750},
                              {1, 0, 65536},  {1, -1, 91750},  {1, -2, 143976}, {0, 1, 65536}};

// Every line cell takes the region of the nearest filled cell, by two
// chamfer sweeps; beyond the grid lie cells at the largest distance with
// region 0. The regions are written into cells.
void FillLines(std::vector<int32_t>& cells, int32_t gw, int32_t gh) {
  std::vector<uint32_t> distance(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) distance[i] = cells[i] == kLine ? kFar : 0;
  // The candidate's distance plus the step, and its region.
  auto candidate = [&](int32_t x, int32_t y, const Step& s, uint32_t& value, int32_t& region) {
    int32_t nx = x + s.Column, ny = y + s.Row;
    if (nx < 0 || nx >= gw || ny < 0 || ny >= gh) {
      value = kFar + s.Cost, region = 0;
      return;
    }
    size_t n = static_cast<size_t>(ny) * gw + nx;
    value = distance[n] + s.Cost, region = cells[n];
  };
  for (int32_t y = 0; y < gh; ++y) {
    for (int32_t x = 0; x < gw; ++x) {
      size_t here = static_cast<size_t>(y) * gw + x;
      if (distance[here] == 0) continue;
      uint32_t best, value;
      int32_t bestRegion, region;
      candidate(x, y, kForward[0], best, bestRegion);
      // With no filled cell in reach yet, the cell gets the capped distance and region 0, so no
      // kLine marker is left after this sweep.
      if (best >= kFar) best = kFar, bestRegion = 0;
      for (int s = 1; s < 8; ++s) {
        candidate(x, y, kForward[s], value, region);
        // The strict comparison lets the earlier step in the table win a tie, so reordering the
        // steps can change the regions.
        if (value < best) best = value, bestRegion = region;
      }
      distance[here] = best;
      cells[here] = bestRegion;
    }
  }
  for (int32_t y = gh - 1; y >= 0; --y) {
    for (int32_t x = gw - 1; x >= 0; --x) {
      size_t here = static_cast<size_t>(y) * gw + x;
      // One straight step is the least distance a line cell can have, so such cells and the filled
      // ones cannot improve.
      if (distance[here] <= 65536u) continue;
      uint32_t best = distance[here], value;
      int32_t bestRegion = cells[here], region;
      for (const Step& s : kBackward) {
        candidate(x, y, s, value, region);
        if (value < best) best = value, bestRegion = region;
      }
      distance[here] = best;
      cells[here] = bestRegion;
    }
  }
}

}  // namespace

// Marks max(dx, dy) + 1 cells, always walking towards larger x, so a segment gives the same cells
// from either end. The sign of g picks a diagonal or a straight step: (0,0) to (4,2) marks (0,0),
// (1,0), (2,1), (3,1) and (4,2). Nothing is clipped, so both ends must lie inside the mask; equal
// ends mark one cell.
void DrawLine(std::vector<uint8_t>& mask, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int32_t x = x0, y = y0, ty = y1;
  if (x1 - x0 < 0) x = x1, y = y1, ty = y0;
  int32_t dx = std::abs(x1 - x0);
  int32_t sy = ty - y < 0 ? -1 : 1;
  int32_t dy = std::abs(ty - y);
  int32_t major = std::max(dx, dy), minor = std::min(dx, dy);
  int32_t g = major - 2 * minor;
  for (int32_t step = 0; step <= major; ++step) {
    mask[static_cast<size_t>(y) * stride + x] = 1;
    if (g < 0) {
      x += 1, y += sy;
      g += 2 * major - 2 * minor;
    } else {
      if (dx < dy) {
        y += sy;
      } else {
        x += 1;
      }
      g -= 2 * minor;
    }
  }
}

std::vector<int32_t> Fill(const std::vector<uint8_t>& mask, const std::vector<int32_t>& labels, int32_t width,
                          int32_t height, const CancelToken& cancel) {
  const int32_t gw = 4 * width + 1, gh = 4 * height + 1;
  std::vector<int32_t> cells = FillRegions(mask, labels, width, height, cancel);
  FillLines(cells, gw, gh);
  // The last column and row drop out; rows move down in place.
  const int32_t fw = 4 * width;
  // Row y starts y cells earlier in the narrower layout, so going from the top down overwrites
  // only cells that were already moved.
  for (int32_t y = 0; y < 4 * height; ++y) {
    std::copy_n(cells.begin() + static_cast<ptrdiff_t>(y) * gw, fw, cells.begin() + static_cast<ptrdiff_t>(y) * fw);
  }
  cells.resize(static_cast<size_t>(fw) * (4 * height));
  return cells;
}

}  // namespace gr::Outlines
