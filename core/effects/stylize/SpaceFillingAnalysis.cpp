// The analysis a filler makes of its canvas before placing anything: the
// normalised gradient map, the edge points, the summed-area tables of the
// colour channels, their squares and the strong edges, and the grid points
// ranked by the largest calm square window around them.
#include <algorithm>
#include <cmath>

#include "core/effects/EffectContext.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/SpaceFillingFiller.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr::SpaceFilling {

// Takes Sobel gradients of an integer luma and divides them by the largest, so the map lies in 0
// to 1. The outermost rows and columns stay 0. Must run before BuildSums, which thresholds this
// map.
template <typename T>
void Filler<T>::BuildGradient(const WorkTeam& team) {
  const size_t w = static_cast<size_t>(W);
  std::vector<int32_t> luma = ZeroedVector<int32_t>(w * H);
  team.For(H, [&](int64_t y) {
    const uint32_t* row = Canvas.Pixels.data() + y * w;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      // The weights add up to 256, so white gives 255 * 256 >> 8 = 255 and the luma never leaves 0
      // to 255.
      luma[y * w + x] = static_cast<int32_t>((77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255)) >> 8);
    }
  });
  GradientMap = ZeroedVector<float>(w * H);
  // One maximum per row lets the workers write without sharing a value; they are merged once all
  // rows are done.
  std::vector<float> rowMax(static_cast<size_t>(H), 0.0f);
  if (W >= 3 && H >= 3) {
    team.For(H - 2, [&](int64_t r) {
      const size_t y = static_cast<size_t>(r) + 1;
      const int32_t* up = luma.data() + (y - 1) * w;
      const int32_t* mid = luma.data() + y * w;
      const int32_t* down = luma.data() + (y + 1) * w;
      float* out = GradientMap.data() + y * w;
      float best = 0.0f;
      for (size_t x = 1; x + 1 < w; ++x) {
        const int32_t gx = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
        const int32_t gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
        const float v = F(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
        out[x] = v;
        best = std::max(best, v);
      }
      rowMax[y] = best;
    });
  }
  const float m = *std::max_element(rowMax.begin(), rowMax.end());
  // The magnitudes are roots of whole numbers, so the maximum is either 0 or at least 1. The test
  // keeps a flat picture from dividing by zero.
  if (m > 1e-6f) {
    team.For(H, [&](int64_t y) {
      float* row = GradientMap.data() + y * w;
      for (size_t x = 0; x < w; ++x) row[x] = F(row[x] / static_cast<double>(m));
    });
  }
  // Runs on one thread so that the points stand in reading order: draws pick them by index, and a
  // repeated seed must meet the same list.
  for (int32_t y = 1; y < H - 1; y += 3) {
    for (int32_t x = 1; x < W - 1; x += 3) {
      if (GradientMap[static_cast<size_t>(y) * w + x] >= 0.16f) Edges.emplace_back(x, y);
    }
  }
  // Each coordinate gets 16 bits, enough for 65535. On a larger canvas EdgeCodes stays empty and
  // DrawOnce reads Edges instead.
  if (W <= 65536 && H <= 65536) {
    EdgeCodes.reserve(Edges.size());
    for (const auto& [x, y] : Edges) EdgeCodes.push_back(static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16);
  }
}

// The seven tables are interleaved, entry by entry, so that one window's
// corners of every table lie on a few cache lines: the placement reads
// them at random places many millions of times. Sums wrap modulo 2^32, so
// the rows' running sums and the sums down the columns, each made on the
// workers, give the same tables as one pass in reading order.
template <typename T>
void Filler<T>::BuildSums(const WorkTeam& team) {
  const size_t stride = static_cast<size_t>(W) + 1;
  // The extra first row and column stay zero, so WindowSum needs no special case at the canvas
  // border.
  Sums = ZeroedVector<uint32_t>(stride * (static_cast<size_t>(H) + 1) * kTables);
  team.For(H, [&](int64_t r) {
    const size_t y = static_cast<size_t>(r);
    const uint32_t* row = Canvas.Pixels.data() + y * W;
    const float* grad = GradientMap.data() + y * W;
    uint32_t* out = Sums.data() + (y + 1) * stride * kTables;
    uint32_t sum[kTables] = {};
    for (size_t x = 0; x < static_cast<size_t>(W); ++x) {
      const uint32_t p = row[x];
      const uint32_t b = p & 255u, g = (p >> 8) & 255u, r = (p >> 16) & 255u;
      // The order matters: WindowVariance finds a channel's squares three tables after its sums,
      // and Calm reads the strong edge count from table 6.
      const uint32_t v[kTables] = {b, g, r, b * b, g * g, r * r, grad[x] > 0.15f ? 1u : 0u};
      const size_t at = (x + 1) * kTables;
      for (size_t k = 0; k < kTables; ++k) {
        sum[k] += v[k];
        out[at + k] = sum[k];
      }
    }
  });
  Context.Checkpoint();
  // Down the columns in bands of 1024 entries (whole cache lines per row).
  const size_t entries = stride * kTables;
  constexpr size_t kBand = 1024;
  team.For(static_cast<int64_t>((entries + kBand - 1) / kBand), [&](int64_t band) {
    const size_t from = static_cast<size_t>(band) * kBand, to = std::min(entries, from + kBand);
    // Row 0 is zero and row 1 is already complete. Each row needs the finished one above it, so a
    // band runs from top to bottom, while bands touch separate columns and can run side by side.
    for (size_t y = 2; y <= static_cast<size_t>(H); ++y) {
      const uint32_t* above = Sums.data() + (y - 1) * entries;
      uint32_t* out = Sums.data() + y * entries;
      for (size_t e = from; e < to; ++e) out[e] += above[e];
    }
  });
}

// Sum of table k over an inclusive window that must lie within the canvas. Wrapped entries still
// subtract to the exact sum as long as that sum is below 2^32; for squares of 255 this holds up to
// 66051 pixels.
template <typename T>
uint32_t Filler<T>::WindowSum(int k, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
  const size_t stride = static_cast<size_t>(W) + 1;
  auto at = [&](int32_t x, int32_t y) {
    return Sums[(static_cast<size_t>(y) * stride + static_cast<size_t>(x)) * kTables + static_cast<size_t>(k)];
  };
  return at(x1 + 1, y1 + 1) - at(x1 + 1, y0) - at(x0, y1 + 1) + at(x0, y0);
}

// Adds, over the three channels, the mean of the squares minus the square of the mean. If half the
// pixels have 0 and half 10 in one channel, that channel gives 50 - 25 = 25.
template <typename T>
float Filler<T>::WindowVariance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
  const double n = static_cast<double>(x1 - x0 + 1) * static_cast<double>(y1 - y0 + 1);
  double v = 0.0;
  for (int channel : {2, 1, 0}) {
    const float mean = F(WindowSum(channel, x0, y0, x1, y1) / n);
    v += WindowSum(channel + 3, x0, y0, x1, y1) / n - static_cast<double>(mean) * mean;
  }
  return F(v);
}

// The window has side 2 * m + 1, and the caller keeps it within the canvas. A single strong edge
// pixel refuses it before any variance is computed.
template <typename T>
bool Filler<T>::Calm(int32_t x, int32_t y, int32_t m) const {
  if (WindowSum(6, x - m, y - m, x + m, y + m) != 0) return false;
  return WindowVariance(x - m, y - m, x + m, y + m) <= S.Tolerance2;
}

template <typename T>
void Filler<T>::OrderCandidates(const WorkTeam& team) {
  const int32_t maxI = ToInt32(S.MaxSize);
  const int32_t minI = std::max(1, ToInt32(std::ceil(S.MinSize)));
  // Counts the rows minI, minI + 3, ... below H - minI. With H = 20 and minI = 2 this gives 18 / 3
  // = 6 rows, 2 to 17; a canvas too low for the smallest window gives none.
  const int32_t rows = (H - 2 * minI + 2) / 3;
  if (rows <= 0) return;
  std::vector<std::vector<Candidate>> lists(static_cast<size_t>(rows));
  team.For(rows, [&](int64_t r) {
    const int32_t y = minI + 3 * static_cast<int32_t>(r);
    std::vector<Candidate>& list = lists[static_cast<size_t>(r)];
    for (int32_t x = minI; x < W - minI; x += 3) {
      // The distances to the four borders cap the half size, so every window tested stays inside
      // the canvas.
      int32_t hi = std::min({maxI, x, W - 1 - x, y, H - 1 - y});
      int32_t lo = minI, best = -1;
      // Bisects the half size; best only takes sizes that Calm accepted. From 2 to 10 it tests 6;
      // if calm, 8; if that is not, 7.
      while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (Calm(x, y, mid)) {
          best = mid;
          lo = mid + 1;
        } else {
          hi = mid - 1;
        }
      }
      if (best >= minI) list.push_back({x, y, static_cast<float>(best)});
    }
  });
  size_t total = 0;
  for (const auto& list : lists) total += list.size();
  Ranked.reserve(total);
  // Joining the lists in row order makes the sort's input independent of which worker finished
  // first; ties would otherwise fall differently between runs.
  for (const auto& list : lists) Ranked.insert(Ranked.end(), list.begin(), list.end());
  // PlaceRanked walks this list with a cursor kept between levels and stops at the first candidate
  // too small, so the sizes must descend.
  SortDescending(std::span<Candidate>(Ranked), [](const Candidate& c) { return c.Size; }, SortRandom);
}

// The placement's file instantiates the class; these are its analysis members.
#define GR_ANALYSIS_OF(T)                                                                  \
  template void Filler<T>::BuildGradient(const WorkTeam&);                                 \
  template void Filler<T>::BuildSums(const WorkTeam&);                                     \
  template uint32_t Filler<T>::WindowSum(int, int32_t, int32_t, int32_t, int32_t) const;   \
  template float Filler<T>::WindowVariance(int32_t, int32_t, int32_t, int32_t) const;      \
  template bool Filler<T>::Calm(int32_t, int32_t, int32_t) const;                          \
  template void Filler<T>::OrderCandidates(const WorkTeam&);
// A further shape type needs its own line here as well as its class instantiation beside the
// placement.
GR_ANALYSIS_OF(Square)
GR_ANALYSIS_OF(Disc)
GR_ANALYSIS_OF(Triangle)
#undef GR_ANALYSIS_OF

}  // namespace gr::SpaceFilling
