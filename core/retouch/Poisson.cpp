// The patch fill's masked Poisson solver (cascadic multigrid with
// successive over-relaxation in wavefront tiles) and the seam correction
// that uses it.
#include <algorithm>
#include <cmath>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/retouch/EraserPlanes.h"
#include "core/retouch/PatchFill.h"

namespace gr::SmartEraser {
namespace {

// Solves for values in masked cells so that differences between neighbours match given gradients,
// with unmasked cells held fixed as the boundary. SolverBox picks the part of the image to work
// on, and SolvePoisson calls itself on a half-size grid, copies that answer back as a first guess
// and relaxes it tile by tile. SeamCorrection measures the colour jump wherever adjacent pixels
// come from unrelated sources, solves for an offset that is zero outside the hole, and adds it to
// the hole's pixels.
constexpr double kPi = 3.14159265358979323846;

// SolverBox counts levels with this test and SolvePoisson recurses on it, so both must start from
// the same sizes and n, or the box is aligned for the wrong depth.
bool Coarsens(int32_t a, int32_t b, int32_t n) { return std::min(a, b) > 11 && n > 6; }

void ForRows(int32_t rows, const std::function<void(int64_t)>& body) { WorkTeam().For(rows, body); }

}  // namespace

// Finds the bounding box of the nonzero mask cells, then widens it to whole cells of the coarsest
// grid plus one such cell of margin. The right and bottom edges are exclusive.
std::array<int32_t, 4> PatchFill::SolverBox(const std::vector<uint8_t>& mask, int32_t w, int32_t h, int32_t n) {
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (mask[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w)] == 0) continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  // An empty mask gives a box without area, which both callers in this document test with IsEmpty
  // before they solve.
  if (maxX < 0) return {0, 0, 0, 0};
  int32_t k = 0;
  for (int32_t a = w, b = h, m = n; Coarsens(a, b, m); a = (a + 1) / 2, b = (b + 1) / 2, m /= 2) ++k;
  // With w = h = 100 and n = 30 there are k = 3 halvings, so coarsest cells are 8 wide: minX = 37
  // gives (4 - 1) * 8 = 24 and maxX = 50 gives (6 + 2) * 8 = 64. The alignment keeps the 2 x 2
  // groups of the box on those of the full image at each level.
  return {std::max(0, ((minX >> k) - 1) << k), std::max(0, ((minY >> k) - 1) << k),
          std::min(w, ((maxX >> k) + 2) << k), std::min(h, ((maxY >> k) + 2) << k)};
}

// Groups cells into square tiles with a counting sort. Tile t owns Order[Start[t]] up to but
// excluding Order[Start[t + 1]], and Order holds positions in cells, not the cell indices
// themselves.
PatchFill::TileLayout PatchFill::Tiles(const std::vector<int32_t>& cells, int32_t width) {
  TileLayout layout;
  if (cells.empty()) {
    layout.Across = layout.Down = 1;
    layout.Start = {0, 0};
    return layout;
  }
  // Taking the first and last row from the ends of the list requires cells in ascending row-major
  // order.
  const int32_t y0 = cells.front() / width, y1 = cells.back() / width;
  int32_t x0 = INT32_MAX, x1 = INT32_MIN;
  for (int32_t c : cells) x0 = std::min(x0, c % width), x1 = std::max(x1, c % width);
  // A span of 240 gives tiles of 240 / 24 = 10 cells and 25 tiles along that axis; small spans
  // stay at 8 and large ones stop at 64.
  const int32_t side = Clamp(std::max(x1 - x0, y1 - y0) / 24, 8, 64);
  layout.Across = (x1 - x0) / side + 1;
  layout.Down = (y1 - y0) / side + 1;
  const int32_t count = layout.Across * layout.Down;
  std::vector<int32_t> tileOf(cells.size());
  layout.Start.assign(static_cast<size_t>(count) + 1, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    const int32_t x = cells[i] % width, y = cells[i] / width;
    tileOf[i] = layout.Across * ((y - y0) / side) + (x - x0) / side;
    // Counting one slot ahead lets the running sum below turn the counts into start offsets in
    // place.
    ++layout.Start[static_cast<size_t>(tileOf[i]) + 1];
  }
  for (int32_t t = 0; t < count; ++t) layout.Start[static_cast<size_t>(t) + 1] += layout.Start[static_cast<size_t>(t)];
  std::vector<int32_t> next(layout.Start.begin(), layout.Start.end() - 1);
  layout.Order.resize(cells.size());
  // Cells are placed in input order, so each tile keeps its cells in row-major order.
  for (size_t i = 0; i < cells.size(); ++i) layout.Order[static_cast<size_t>(next[static_cast<size_t>(tileOf[i])]++)] = static_cast<int32_t>(i);
  return layout;
}

// Solves s in place where mask is nonzero. gx[p] is the wanted s[p + 1] - s[p], and gy[p] the same
// towards the next row. The size a x b is that of the whole image, not of the box, so that the
// recursion depth equals the one SolverBox aligned for.
void PatchFill::SolvePoisson(const std::vector<uint8_t>& mask, int32_t bw, int32_t bh, int32_t a, int32_t b,
                             std::vector<std::vector<float>>& gx, std::vector<std::vector<float>>& gy,
                             std::vector<std::vector<float>>& s, int32_t n, int32_t channels) {
  const auto at = [bw](int32_t x, int32_t y) { return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(bw); };
  if (std::none_of(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; })) return;
  int32_t sweeps = Clamp(4 * n, 40, 400);
  float omega = 1.0f;
  if (Coarsens(a, b, n)) {
    const int32_t cw = (bw + 1) / 2, ch = (bh + 1) / 2;
    const size_t coarseSize = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    std::vector<uint8_t> coarseMask(coarseSize, 0), count(coarseSize, 0);
    std::vector<std::vector<float>> cs(static_cast<size_t>(channels), std::vector<float>(coarseSize, 0.0f));
    std::vector<std::vector<float>> cgx = cs, cgy = cs;
    // Each coarse row gathers only fine rows 2j and 2j + 1, so parallel rows never add to the same
    // coarse cell.
    ForRows(ch, [&](int64_t row) {
      const int32_t j = static_cast<int32_t>(row);
      for (int32_t y = 2 * j; y <= std::min(2 * j + 1, bh - 1); ++y) {
        for (int32_t x = 0; x < bw; ++x) {
          const size_t f = at(x, y), c = static_cast<size_t>(x / 2) + static_cast<size_t>(j) * static_cast<size_t>(cw);
          if (mask[f] != 0) {
            // One masked child makes the whole coarse cell unknown; the mean of its known children
            // then serves only as a starting value.
            coarseMask[c] = 1;
          } else {
            ++count[c];
            for (size_t k = 0; k < static_cast<size_t>(channels); ++k) cs[k][c] += s[k][f];
          }
          for (size_t k = 0; k < static_cast<size_t>(channels); ++k) {
            // A coarse step spans two fine ones. Four children with gradient 3 give 0.5 * 12 = 6,
            // which is the rise over two pixels.
            cgx[k][c] += 0.5f * gx[k][f];
            cgy[k][c] += 0.5f * gy[k][f];
          }
        }
      }
      for (int32_t x = 0; x < cw; ++x) {
        const size_t c = static_cast<size_t>(x) + static_cast<size_t>(j) * static_cast<size_t>(cw);
        if (count[c] == 0) continue;
        for (size_t k = 0; k < static_cast<size_t>(channels); ++k) cs[k][c] /= static_cast<float>(count[c]);
      }
    });
    SolvePoisson(coarseMask, cw, ch, (a + 1) / 2, (b + 1) / 2, cgx, cgy, cs, n / 2, channels);
    ForRows(bh, [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row);
      for (int32_t x = 0; x < bw; ++x) {
        if (mask[at(x, y)] == 0) continue;
        const size_t c = static_cast<size_t>(x / 2) + static_cast<size_t>(y / 2) * static_cast<size_t>(cw);
        // Only unknown pixels take the coarse value; known ones keep their exact boundary values.
        for (size_t k = 0; k < static_cast<size_t>(channels); ++k) s[k][at(x, y)] = cs[k][c];
      }
    });
    // The coarse answer has already settled the broad shape, so a few sweeps are enough to fix the
    // local detail.
    sweeps = 12;
    omega = 1.5f;
  } else {
    const int32_t m = n < 5 ? 5 : n + 1;
    // The classic over-relaxation factor for a grid of m intervals: n = 6 gives m = 7 and about
    // 1.39. It stays below 2, beyond which the iteration would diverge.
    omega = F(2.0 / (StableMath::Sin(kPi / m) + 1.0));
  }

  std::vector<int32_t> unknown;
  std::vector<uint8_t> sides;
  for (int32_t y = 0; y < bh; ++y) {
    for (int32_t x = 0; x < bw; ++x) {
      if (mask[at(x, y)] == 0) continue;
      unknown.push_back(static_cast<int32_t>(at(x, y)));
      // Bits 1, 2, 4 and 8 say that a left, right, upper and lower neighbour exists, so the
      // relaxation never reads past the box.
      sides.push_back(static_cast<uint8_t>((x > 0 ? 1 : 0) | (x < bw - 1 ? 2 : 0) | (y > 0 ? 4 : 0) | (y < bh - 1 ? 8 : 0)));
    }
  }
  if (unknown.empty()) return;
  const TileLayout tiles = Tiles(unknown, bw);
  const size_t stride = static_cast<size_t>(bw);
  // Updates one tile in place. It also reads cells just across the tile's border, so tiles that
  // share an edge must not run at the same time.
  const auto relax = [&](int32_t tile) {
    for (int32_t i = tiles.Start[static_cast<size_t>(tile)]; i < tiles.Start[static_cast<size_t>(tile) + 1]; ++i) {
      const int32_t cell = tiles.Order[static_cast<size_t>(i)];
      const size_t p = static_cast<size_t>(unknown[static_cast<size_t>(cell)]);
      const uint8_t side = sides[static_cast<size_t>(cell)];
      for (size_t k = 0; k < static_cast<size_t>(channels); ++k) {
        std::vector<float>& v = s[k];
        const std::vector<float>& hx = gx[k];
        const std::vector<float>& hy = gy[k];
        float sum = 0.0f;
        int32_t c = 0;
        // Each existing neighbour predicts this cell: its own value plus the gradient when it lies
        // before the cell, minus the gradient when it lies after.
        if ((side & 1) != 0) sum += v[p - 1] + hx[p - 1], ++c;
        if ((side & 2) != 0) sum += v[p + 1] - hx[p], ++c;
        if ((side & 4) != 0) sum += v[p - stride] + hy[p - stride], ++c;
        if ((side & 8) != 0) sum += v[p + stride] - hy[p], ++c;
        // Overshoots the mean prediction by omega: a value of 10 with prediction 14 and omega 1.5
        // becomes 16. A cell without neighbours is left alone.
        if (c > 0) v[p] = omega * (sum / static_cast<float>(c) - v[p]) + v[p];
      }
    }
  };
  DistancePass(tiles.Across, tiles.Down, false, unknown.size() > 4095, relax, sweeps);
}

// Evens out colour steps inside a filled hole and at its rim. For each hole pixel sourceMap holds
// the index of the pixel it was copied from, or a negative number for none. Alpha and pixels
// outside the hole do not change.
void PatchFill::SeamCorrection(std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, int32_t w,
                               int32_t h, int32_t e, const std::vector<int32_t>& sourceMap) {
  const std::array<int32_t, 4> box = SolverBox(hole, w, h, e);
  const Rect r{box[0], box[1], box[2], box[3]};
  if (r.IsEmpty()) return;
  const int32_t bw = r.Width(), bh = r.Height();
  const size_t boxSize = static_cast<size_t>(bw) * static_cast<size_t>(bh);
  // The offset s starts at zero and stays zero on known pixels, which ties the correction to the
  // untouched surroundings.
  std::vector<std::vector<float>> gx(3, std::vector<float>(boxSize, 0.0f)), gy = gx, s = gx;

  // Means of the known pixels of every 9 x 9 square, per channel.
  const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<std::array<float, 3>> mean(size, {0.0f, 0.0f, 0.0f});
  ForRows(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    std::vector<std::array<int32_t, 4>> column(static_cast<size_t>(w), {0, 0, 0, 0});
    for (int32_t yy = std::max(0, y - 4); yy <= std::min(h - 1, y + 4); ++yy) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(yy) * static_cast<size_t>(w);
        if (hole[i] != 0) continue;
        const uint32_t p = pixels[i];
        auto& c = column[static_cast<size_t>(x)];
        c[0] += static_cast<int32_t>(p & 255u), c[1] += static_cast<int32_t>((p >> 8) & 255u);
        c[2] += static_cast<int32_t>((p >> 16) & 255u), c[3] += 1;
      }
    }
    std::array<int32_t, 4> run{0, 0, 0, 0};
    const auto add = [&](int32_t x, int32_t sign) {
      for (size_t k = 0; k < 4; ++k) run[k] += sign * column[static_cast<size_t>(x)][k];
    };
    // The window is preloaded with columns 0 to 3; each step then adds column x + 4 and drops
    // column x - 5, so the cost does not grow with the window width.
    for (int32_t x = 0; x < std::min(4, w); ++x) add(x, 1);
    for (int32_t x = 0; x < w; ++x) {
      if (x + 4 < w) add(x + 4, 1);
      if (x - 5 >= 0) add(x - 5, -1);
      if (run[3] == 0) continue;
      auto& m = mean[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w)];
      for (size_t k = 0; k < 3; ++k) m[k] = static_cast<float>(run[k]) / static_cast<float>(run[3]);
    }
  });

  const auto isHole = [&](int64_t i) { return hole[static_cast<size_t>(i)] != 0; };
  ForRows(bh, [&](int64_t row) {
    const int32_t y = r.Y0 + static_cast<int32_t>(row);
    for (int32_t x = r.X0; x < r.X1; ++x) {
      const int64_t p = x + int64_t{y} * w;
      const size_t boxIndex = static_cast<size_t>(x - r.X0) + static_cast<size_t>(row) * static_cast<size_t>(bw);
      for (int direction = 0; direction < 2; ++direction) {
        const bool horizontal = direction == 0;
        if (horizontal ? x == w - 1 : y == h - 1) continue;
        const int64_t step = horizontal ? 1 : w;
        const int64_t q = p + step;
        if (!isHole(p) && !isHole(q)) continue;
        // A known pixel counts as its own source, so the rim of the hole is treated like a seam
        // inside it.
        const int64_t sp = isHole(p) ? sourceMap[static_cast<size_t>(p)] : p;
        const int64_t sq = isHole(q) ? sourceMap[static_cast<size_t>(q)] : q;
        // When the two sources are neighbours in the same arrangement, the pair was copied as one
        // piece and has no seam.
        if (sp < 0 || sq < 0 || sp + step == sq) continue;
        std::array<float, 3> delta{0.0f, 0.0f, 0.0f};
        int32_t k = 0;
        // Compares what would have followed sp with what was placed there. The column test stops
        // sp + 1 from wrapping to the next row.
        if (sp + step < int64_t{w} * h && (!horizontal || sp % w != w - 1) && !isHole(sp + step)) {
          for (size_t c = 0; c < 3; ++c) delta[c] += mean[static_cast<size_t>(sp + step)][c] - mean[static_cast<size_t>(sq)][c];
          k = 1;
        }
        if (sq - step >= 0 && (!horizontal || sq % w != 0) && !isHole(sq - step)) {
          // The same jump seen from the other side: if the first view gives 110 - 100 = 10 and
          // this one 108 - 100 = 8, the step becomes 9.
          for (size_t c = 0; c < 3; ++c) delta[c] += mean[static_cast<size_t>(sp)][c] - mean[static_cast<size_t>(sq - step)][c];
          ++k;
        }
        if (k == 0) continue;
        float most = 0.0f;
        for (size_t c = 0; c < 3; ++c) {
          delta[c] /= static_cast<float>(k);
          most = std::max(most, std::fabs(delta[c]));
        }
        // Larger steps are real edges and stay.
        if (most >= 48.0f) continue;
        // Steps up to 16 are corrected in full, then less and less: a step of 32 gets (48 - 32) /
        // 32 = 0.5 of its size.
        const float fade = most <= 16.0f ? 1.0f : (48.0f - most) / 32.0f;
        std::vector<std::vector<float>>& g = horizontal ? gx : gy;
        for (size_t c = 0; c < 3; ++c) g[c][boxIndex] = fade * delta[c];
      }
    }
  });

  const std::vector<uint8_t> mask = Crop(hole, w, r);
  // Passes the image size w x h and the same e that SolverBox received, so the levels agree.
  SolvePoisson(mask, bw, bh, w, h, gx, gy, s, e, 3);

  ForRows(bh, [&](int64_t row) {
    const int32_t y = r.Y0 + static_cast<int32_t>(row);
    for (int32_t x = r.X0; x < r.X1; ++x) {
      const size_t p = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
      if (hole[p] == 0) continue;
      const size_t boxIndex = static_cast<size_t>(x - r.X0) + static_cast<size_t>(row) * static_cast<size_t>(bw);
      uint32_t out = pixels[p] & 0xFF000000u;
      for (size_t c = 0; c < 3; ++c) {
        const int32_t byte = static_cast<int32_t>((pixels[p] >> (8 * c)) & 255u);
        // Clamping keeps a corrected channel from spilling into the next byte.
        const int32_t value = Clamp(static_cast<int32_t>(RoundEven(s[c][boxIndex])) + byte, 0, 255);
        out |= static_cast<uint32_t>(value) << (8 * c);
      }
      pixels[p] = out;
    }
  });
}

}  // namespace gr::SmartEraser
