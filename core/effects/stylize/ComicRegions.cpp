// The flat-colour regions of the comic painting: a graph segmentation of the
// smoothed picture in which full-strength ink is a strong boundary, two
// merge passes that split off off-colour parts, hand the pixels under the ink
// to the nearest region and absorb small regions, and a majority filter that
// smooths the outlines.
#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/WcPlanes.h"

namespace gr::ComicBook {

namespace {

// Edges touching full-strength ink cost this much more.
constexpr double kInkCost = 60;
// An off-colour pixel lies farther than 18 from its region's mean.
constexpr double kOffColour = 18 * 18;
// The square root of two, the cost of a diagonal step in FillUnderInk, where a straight step costs
// 1.
constexpr float kDiagonal = 1.4142135f;

void CheckPlanes(const WcKit::Planes& planes, int64_t n) {
  if (planes.size() < 3) throw ArgumentError("the regions need three colour planes");
  for (size_t k = 0; k < 3; ++k) {
    if (static_cast<int64_t>(planes[k].size()) != n) throw ArgumentError("a colour plane does not match the painting");
  }
}

void CheckPlane(size_t size, int64_t n) {
  if (static_cast<int64_t>(size) != n) throw ArgumentError("a plane does not match the painting");
}

}  // namespace

// Joins each pixel to its right and lower neighbours by edges weighted with colour distance, then
// passes the edges and their order to WcPlanes::Segment. With Pw = 4 and Ph = 3 there are 9 + 8 =
// 17 edges: rows 0 and 1 hold 7 each, and the last row, without lower neighbours, holds 3 from
// edge 14.
std::vector<int32_t> Painting::Segment(const WcKit::Planes& seen, const std::vector<float>& q, double k,
                                       int32_t minimumSize, int32_t& count) const {
  CheckPlanes(seen, N);
  CheckPlane(q.size(), N);
  // Every pixel's edge to the right, then the one below, in raster order:
  // row y starts at edge y (2 Pw - 1).
  const int64_t edges = static_cast<int64_t>(Pw - 1) * Ph + static_cast<int64_t>(Pw) * (Ph - 1);
  std::vector<int32_t> first = ZeroedVector<int32_t>(edges), second = ZeroedVector<int32_t>(edges);
  std::vector<float> weight = ZeroedVector<float>(edges);
  const float* l = seen[0].data();
  const float* a = seen[1].data();
  const float* b = seen[2].data();
  Kit.Team.For(Ph, [&](int64_t y) {
    // The fixed start lets the rows be filled in parallel, as no two rows write to the same edge.
    int64_t e = y * (2 * static_cast<int64_t>(Pw) - 1);
    auto add = [&](int32_t p, int32_t r) {
      const double dl = static_cast<double>(l[p]) - l[r], da = static_cast<double>(a[p]) - a[r];
      const double db = static_cast<double>(b[p]) - b[r];
      first[e] = p;
      second[e] = r;
      // The larger q counts, so one inked end is enough: with q = 1 there, a colour distance of 5
      // becomes 65.
      weight[e] = gr::F(std::sqrt(dl * dl + da * da + db * db) + kInkCost * std::max(q[p], q[r]));
      ++e;
    };
    for (int32_t x = 0; x < Pw; ++x) {
      const int32_t i = static_cast<int32_t>(y) * Pw + x;
      if (x + 1 < Pw) add(i, i + 1);
      if (y + 1 < Ph) add(i, i + Pw);
    }
  });
  const std::vector<int32_t> order = WcPlanes::CountingOrder(weight, static_cast<int32_t>(edges), 32);
  return WcPlanes::Segment(static_cast<int32_t>(N), first, second, weight, order, k, minimumSize, count);
}

// Compares each ground pixel with its region's mean colour to find the parts to split off. count
// comes by value and newCount by reference, so one variable can serve as both, as it does in Run.
std::vector<int32_t> Painting::MergeRegions(std::vector<int32_t> labels, int32_t count, const WcKit::Planes& seen,
                                            const std::vector<float>& q, int32_t minimumSize,
                                            int32_t& newCount) const {
  CheckPlane(q.size(), N);
  const RegionTotals totals = RegionSums(labels, count, seen);
  WcKit::Mask off = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      // These are the pixels that FillUnderInk relabels, so its threshold and this one have to
      // stay equal.
      if (q[i] >= 0.3f) continue;
      const int32_t r = labels[i];
      double d = 0;
      for (size_t c = 0; c < 3; ++c) {
        const double gap = seen[c][i] - totals.Sums[r][c] / totals.Counts[r];
        d += gap * gap;
      }
      // Both sides are squares: gaps of 10, 10 and 12 give 344, which is over 324, while 10, 10
      // and 11 give 321 and stay.
      off[i] = d > kOffColour ? 1 : 0;
    }
  });
  // A lone off-colour pixel stays in its region; a patch becomes its own.
  off = Kit.MorphMask(Kit.MorphMask(off, Pw, Ph, 1, true), Pw, Ph, 1, false);
  // Adding count keeps the new labels clear of the old ones: with 10 regions, what is split from
  // region 3 gets label 13. Labels can now exceed count - 1, which RegionSums would reject, until
  // MergeSmall renumbers them.
  for (int64_t i = 0; i < N; ++i) {
    if (off[i] != 0) labels[i] += count;
  }
  FillUnderInk(labels, q);
  return MergeSmall(labels, seen, minimumSize, newCount);
}

// Gives each pixel the commonest label in the 5 by 5 window around it, cut off at the borders. The
// result goes to a separate plane, so parallel rows read only unfiltered labels. No new label can
// arise, but a thin region may lose all its pixels.
std::vector<int32_t> Painting::Majority(const std::vector<int32_t>& labels) const {
  CheckPlane(labels.size(), N);
  std::vector<int32_t> out = ZeroedVector<int32_t>(labels.size());
  Kit.Team.For(Ph, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    std::array<int32_t, 25> seenLabels{};
    std::array<int32_t, 25> counts{};
    for (int32_t x = 0; x < Pw; ++x) {
      const int32_t own = labels[static_cast<size_t>(y) * Pw + x];
      int32_t distinct = 0;
      for (int32_t yy = std::max(0, y - 2); yy <= std::min(Ph - 1, y + 2); ++yy) {
        for (int32_t xx = std::max(0, x - 2); xx <= std::min(Pw - 1, x + 2); ++xx) {
          const int32_t label = labels[static_cast<size_t>(yy) * Pw + xx];
          int32_t k = 0;
          while (k < distinct && seenLabels[k] != label) ++k;
          // Entries from distinct onwards are left over from earlier pixels, so a slot is reset
          // when it is taken.
          if (k == distinct) {
            seenLabels[distinct] = label;
            counts[distinct++] = 0;
          }
          ++counts[k];
        }
      }
      int32_t best = seenLabels[0], bestCount = counts[0];
      for (int32_t k = 1; k < distinct; ++k) {
        // With 10 pixels each for labels 7 and 3, a pixel labelled 7 keeps 7, and a pixel labelled
        // 5 with fewer votes gets 3.
        const int32_t candidate = seenLabels[k];
        // On a tie the pixel's own label wins, else the smaller one.
        if (counts[k] > bestCount ||
            (counts[k] == bestCount && best != own && (candidate == own || candidate < best))) {
          best = candidate;
          bestCount = counts[k];
        }
      }
      out[static_cast<size_t>(y) * Pw + x] = best;
    }
  });
  return out;
}

// Callers divide Sums by Counts for a mean, so they must ask only for labels that have pixels. The
// loop stays on one thread because a region can span many rows, and parallel ranges would write to
// the same totals.
Painting::RegionTotals Painting::RegionSums(const std::vector<int32_t>& labels, int32_t count,
                                            const WcKit::Planes& planes) const {
  CheckPlanes(planes, N);
  CheckPlane(labels.size(), N);
  RegionTotals totals{std::vector<double>(count, 0.0), std::vector<std::array<double, 3>>(count, {0, 0, 0})};
  for (int64_t i = 0; i < N; ++i) {
    const int32_t r = labels[i];
    if (r < 0 || r >= count) throw ArgumentError("a label lies outside the region count");
    totals.Counts[r] += 1;
    for (size_t c = 0; c < 3; ++c) totals.Sums[r][c] += planes[c][i];
  }
  return totals;
}

// Lists the touching label pairs as keys, smaller * count + larger. With count 10, labels 7 and 3
// give 37, which MergeSmall splits again into 37 / 10 = 3 and 37 % 10 = 7; this works only for
// labels from 0 to count - 1.
std::vector<uint64_t> Painting::Adjacency(const std::vector<int32_t>& labels, int32_t count) const {
  CheckPlane(labels.size(), N);
  // The sorted set of pairs does not depend on how it is gathered: each
  // band of rows sorts its own pairs without repeats, then the bands' sets
  // are joined and sorted once more.
  const int64_t bands = std::clamp<int64_t>(Ph / 16, 1, 4 * static_cast<int64_t>(Kit.Team.Degree()));
  std::vector<std::vector<uint64_t>> found(static_cast<size_t>(bands));
  Kit.Team.For(bands, [&](int64_t band) {
    std::vector<uint64_t>& keys = found[static_cast<size_t>(band)];
    auto add = [&](int32_t a, int32_t b) {
      if (a != b) keys.push_back(static_cast<uint64_t>(std::min(a, b)) * count + std::max(a, b));
    };
    const int32_t from = static_cast<int32_t>(Ph * band / bands), to = static_cast<int32_t>(Ph * (band + 1) / bands);
    for (int32_t y = from; y < to; ++y) {
      for (int32_t x = 0; x < Pw; ++x) {
        const size_t i = static_cast<size_t>(y) * Pw + x;
        if (x + 1 < Pw) add(labels[i], labels[i + 1]);
        // The last row of a band looks into the next band's first row, so pairs across the seam
        // are found too.
        if (y + 1 < Ph) add(labels[i], labels[i + Pw]);
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  });
  size_t total = 0;
  for (const std::vector<uint64_t>& keys : found) total += keys.size();
  std::vector<uint64_t> keys;
  keys.reserve(total);
  for (const std::vector<uint64_t>& band : found) keys.insert(keys.end(), band.begin(), band.end());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Spreads labels into the inked pixels by a distance transform in two sweeps, the first from above
// and the left, the second from below and the right. A pixel builds on neighbours already updated
// in the same sweep, so the scan order matters and the rows cannot run in parallel.
void Painting::FillUnderInk(std::vector<int32_t>& labels, const std::vector<float>& q) const {
  CheckPlane(labels.size(), N);
  CheckPlane(q.size(), N);
  std::vector<float> d = ZeroedVector<float>(static_cast<size_t>(N));
  // Ground pixels are the sources at distance 0. Adding a step to 1e30f leaves it unchanged in
  // float, so an unreached pixel passes no label on, and a picture that is all ink keeps its
  // labels.
  for (int64_t i = 0; i < N; ++i) d[i] = q[i] >= 0.3f ? 1e30f : 0.0f;
  auto relax = [&](size_t i, size_t from, float cost) {
    if (d[from] + cost < d[i]) {
      d[i] = d[from] + cost;
      labels[i] = labels[from];
    }
  };
  for (int32_t y = 0; y < Ph; ++y) {
    for (int32_t x = 0; x < Pw; ++x) {
      const size_t i = static_cast<size_t>(y) * Pw + x;
      if (d[i] == 0) continue;
      if (x > 0) relax(i, i - 1, 1);
      if (y > 0) {
        relax(i, i - Pw, 1);
        if (x > 0) relax(i, i - Pw - 1, kDiagonal);
        if (x + 1 < Pw) relax(i, i - Pw + 1, kDiagonal);
      }
    }
  }
  for (int32_t y = Ph - 1; y >= 0; --y) {
    for (int32_t x = Pw - 1; x >= 0; --x) {
      const size_t i = static_cast<size_t>(y) * Pw + x;
      if (d[i] == 0) continue;
      if (x + 1 < Pw) relax(i, i + 1, 1);
      if (y + 1 < Ph) {
        relax(i, i + Pw, 1);
        if (x + 1 < Pw) relax(i, i + Pw + 1, kDiagonal);
        if (x > 0) relax(i, i + Pw - 1, kDiagonal);
      }
    }
  }
}

// Merges pieces below minimumSize, smallest first, into the touching group with the nearest mean
// colour. With a minimum of 100, a piece of 30 joined to one of 40 makes 70, which is still too
// small when the turn of the 40 comes, so the pair moves on together.
std::vector<int32_t> Painting::MergeSmall(const std::vector<int32_t>& labels, const WcKit::Planes& seen,
                                          int32_t minimumSize, int32_t& count) const {
  int32_t c = 0;
  std::vector<int32_t> pieces = WcPlanes::GridLabels(labels, Pw, Ph, c);
  RegionTotals totals = RegionSums(pieces, c, seen);
  std::vector<std::vector<int32_t>> neighbours(c);
  for (uint64_t key : Adjacency(pieces, c)) {
    const int32_t a = static_cast<int32_t>(key / c), b = static_cast<int32_t>(key % c);
    neighbours[a].push_back(b);
    neighbours[b].push_back(a);
  }
  std::vector<int32_t> parent = WcPlanes::Iota(c);
  // next and tail chain the pieces of a group from its root, so the search below can visit the
  // neighbours of all its pieces, and joining two groups takes only two assignments.
  std::vector<int32_t> next(c, -1), tail(c);
  for (int32_t i = 0; i < c; ++i) tail[i] = i;
  std::vector<int32_t> order(c);
  for (int32_t i = 0; i < c; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t x, int32_t y) { return totals.Counts[x] < totals.Counts[y]; });
  for (int32_t piece : order) {
    const int32_t r = WcPlanes::Find(parent, piece);
    if (totals.Counts[r] >= minimumSize) continue;
    std::array<double, 3> mean{};
    for (size_t k = 0; k < 3; ++k) mean[k] = totals.Sums[r][k] / totals.Counts[r];
    int32_t winner = -1;
    double best = 0;
    for (int32_t x = r; x >= 0; x = next[x]) {
      for (int32_t y : neighbours[x]) {
        const int32_t t = WcPlanes::Find(parent, y);
        if (t == r) continue;
        double d = 0;
        for (size_t k = 0; k < 3; ++k) {
          const double gap = totals.Sums[t][k] / totals.Counts[t] - mean[k];
          d += gap * gap;
        }
        if (winner < 0 || d < best) {
          winner = t;
          best = d;
        }
      }
    }
    // Without a neighbour outside the group there is nothing to join, so it stays below the
    // minimum.
    if (winner < 0) continue;
    parent[r] = winner;
    totals.Counts[winner] += totals.Counts[r];
    for (size_t k = 0; k < 3; ++k) totals.Sums[winner][k] += totals.Sums[r][k];
    next[tail[winner]] = r;
    tail[winner] = tail[r];
  }
  const std::vector<int32_t> compact = WcPlanes::Compact(parent, count);
  std::vector<int32_t> out = ZeroedVector<int32_t>(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) out[i] = compact[pieces[i]];
  return out;
}

}  // namespace gr::ComicBook
