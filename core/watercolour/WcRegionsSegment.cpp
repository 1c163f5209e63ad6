// The guide picture, the flattening of calm areas and the graph segmentation
// of the wash regions.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/brushes/Finish.h"
#include "core/effects/drawing/Sanguine.h"
#include "core/image/Numerics.h"
#include "core/image/WcRandom.h"
#include "core/watercolour/WcRegions.h"

namespace gr {

using Finish::Clamp01;

WcRegions::WcRegions(WcKit kit, double scale, int32_t width, int32_t height)
    : Kit(std::move(kit)), Scale(scale), W(width), H(height), N(static_cast<int64_t>(width) * height) {
  if (width <= 0 || height <= 0) throw ArgumentError("wash regions need a picture of at least 1 x 1");
  // The negated comparison also rejects a NaN scale, which `scale <= 0` would let through.
  if (!(scale > 0) || !std::isfinite(scale)) throw ArgumentError("wash regions need a positive scale");
}

void WcRegions::CheckPlane(size_t size, const char* what) const {
  if (size != static_cast<size_t>(N)) throw ArgumentError(std::string(what) + " does not match the picture's size");
}

// Runs the body once per pixel on the workers, in no order a caller may rely on. A body must
// therefore write to nothing but its own index, as the callers here do.
void WcRegions::ForPixels(const std::function<void(int64_t)>& body) const {
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) body(i);
  });
}

// Median over a disc, found on 256 levels: a value becomes (value - offset) * factor, rounded and
// clamped to 0..255, and the result is turned back at the end. The output is thus stepped by 1 /
// factor, and values outside the level range are cut to its ends.
WcRegions::Plane WcRegions::MedianFilter(std::span<const float> plane, int32_t radius, float offset,
                                         float factor) const {
  CheckPlane(plane.size(), "the median filter's plane");
  if (radius < 0) throw ArgumentError("the median filter needs a radius of at least 0");
  std::vector<uint8_t> level = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  ForPixels([&](int64_t i) {
    level[i] = static_cast<uint8_t>(std::clamp(RoundToInt32(F((plane[i] - offset) * factor)), 0, 255));
  });
  // The half width of each row of the disc, cut down to whole pixels. A radius of 2 gives 0, 1, 2,
  // 1, 0, a window of 13 pixels; a radius of 0 gives the pixel alone.
  std::vector<int32_t> half(2 * static_cast<size_t>(radius) + 1);
  for (int32_t i = -radius; i <= radius; ++i) {
    half[i + radius] = static_cast<int32_t>(std::sqrt(static_cast<double>(radius) * radius - static_cast<double>(i) * i));
  }
  Plane out = ZeroedVector<float>(static_cast<size_t>(N));
  // Every row builds its own histograms from nothing, so rows can run on different workers.
  Kit.Team.For(H, [&](int64_t y) {
    // A fine histogram and one of 16 coarse bins, so the median is found in
    // at most 32 steps instead of 256.
    std::array<int32_t, 256> bins{};
    std::array<int32_t, 16> coarse{};
    int32_t count = 0;
    // Rows of the disc that lie above or below the picture are dropped, so the window shrinks at
    // the border instead of repeating edge pixels.
    const int32_t first = std::max(-radius, static_cast<int32_t>(-y));
    const int32_t last = std::min(radius, static_cast<int32_t>(H - 1 - y));
    auto add = [&](int64_t row, int64_t x, int32_t delta) {
      const uint8_t v = level[row * W + x];
      bins[v] += delta;
      coarse[v >> 4] += delta;
      count += delta;
    };
    // Fills the window for x = 0, where just the right half of the disc lies inside the picture.
    for (int32_t i = first; i <= last; ++i) {
      const int64_t top = std::min<int64_t>(half[i + radius], W - 1);
      for (int64_t x = 0; x <= top; ++x) add(y + i, x, 1);
    }
    for (int64_t x = 0; x < W; ++x) {
      if (x > 0) {
        // Moves the window one pixel right: in each row of the disc one column leaves and one
        // enters. Both tests against the picture's sides must match the fill above, or a pixel
        // would be removed that was never added.
        for (int32_t i = first; i <= last; ++i) {
          const int64_t leaving = x - half[i + radius] - 1;
          if (leaving >= 0) add(y + i, leaving, -1);
          const int64_t entering = x + half[i + radius];
          if (entering < W) add(y + i, entering, 1);
        }
      }
      // The rank of the lower median: 13 pixels want the 7th smallest, 4 pixels the 2nd. The
      // coarse bins skip whole groups of 16 levels, then the fine bins go on from the same running
      // total.
      const int32_t wanted = (count + 1) / 2;
      int32_t below = 0;
      int32_t group = 0;
      while (group < 15 && below + coarse[group] < wanted) below += coarse[group++];
      int32_t k = group * 16;
      while (k < 255 && below + bins[k] < wanted) below += bins[k++];
      out[y * W + x] = offset + k / factor;
    }
  });
  return out;
}

// Smooths the planes with the median but brings back strong detail. Where the smoothed planes
// differ little from their median the median stays; where they differ much the original value
// returns.
WcKit::Planes WcRegions::PrepareGuide(const WcKit::Planes& smoothed, int32_t radius) const {
  if (smoothed.size() < 3) throw ArgumentError("the guide needs three planes");
  for (int32_t k = 0; k < 3; ++k) CheckPlane(smoothed[k].size(), "a target plane");
  WcKit::Planes m;
  m.push_back(MedianFilter(smoothed[0], radius, 0, 2.55f));
  m.push_back(MedianFilter(smoothed[1], radius, -128, 1));
  m.push_back(MedianFilter(smoothed[2], radius, -128, 1));
  for (Plane& plane : m) plane = Kit.Blur(std::move(plane), W, H, 0.6, 0.6);
  ForPixels([&](int64_t i) {
    double sum = 0;
    for (int32_t k = 0; k < 3; ++k) {
      const double d = smoothed[k][i] - m[k][i];
      sum += d * d;
    }
    // The mix runs over colour distances from 14 to 20: at 14 or less the median is kept, at 17
    // the two are mixed half and half, and from 20 on the smoothed value is used.
    const float v = Clamp01((F(std::sqrt(sum)) - 14) / 6);
    for (int32_t k = 0; k < 3; ++k) m[k][i] = (smoothed[k][i] - m[k][i]) * v + m[k][i];
  });
  return m;
}

// Gives 1 where the guide hardly changes and 0 where it changes fast, from the squared slopes
// summed over the three planes.
WcRegions::Plane WcRegions::Flatness(const WcKit::Planes& guide) const {
  if (guide.size() < 3) throw ArgumentError("flattening needs three planes");
  for (int32_t k = 0; k < 3; ++k) CheckPlane(guide[k].size(), "a guide plane");
  Plane flat = ZeroedVector<float>(static_cast<size_t>(N));
  Kit.Team.For(H, [&](int64_t y) {
    // Neighbours are clamped to the picture. A border pixel then stands in for its own missing
    // neighbour, and the one-step difference is still halved.
    const int64_t up = std::max<int64_t>(0, y - 1) * W;
    const int64_t down = std::min<int64_t>(H - 1, y + 1) * W;
    for (int64_t x = 0; x < W; ++x) {
      const int64_t left = y * W + std::max<int64_t>(0, x - 1);
      const int64_t right = y * W + std::min<int64_t>(W - 1, x + 1);
      float s = 0;
      for (int32_t k = 0; k < 3; ++k) {
        const Plane& g = guide[k];
        const float gx = F((g[right] - g[left]) * 0.5);
        const float gy = F(0.5 * (g[down + x] - g[up + x]));
        s = s + gx * gx + gy * gy;
      }
      // A slope of 1.5 or less counts as fully flat and 3 or more as not flat at all; 2.25 gives
      // 0.5.
      flat[y * W + x] = F(std::clamp((3 - std::sqrt(static_cast<double>(s))) / 1.5, 0.0, 1.0));
    }
  });
  return flat;
}

// Pulls calm areas towards their local mean colour and adds faint noise to the first plane there.
// The strength used at each pixel is returned as the flatness, and where it is 0 the guide passes
// through unchanged.
WcRegions::Flattened WcRegions::Flatten(const WcKit::Planes& guide, int32_t seed) const {
  Plane flat = Flatness(guide);
  // The window is an odd number of pixels, 9 at scale 1. Taking the minimum over it keeps the
  // flattening away from nearby edges.
  const Plane eroded = Kit.MinFilter(std::move(flat), W, H, 2 * RoundToInt32(4 * Scale) + 1);
  const double sigma = 12 * Scale;
  const Plane erodedBlur = Kit.Blur(CopiedVector(eroded), W, H, sigma, sigma);

  // The local calm colour and how far the pixel is from it.
  WcKit::Planes mean(3);
  Plane deviation = ZeroedVector<float>(static_cast<size_t>(N));
  Plane scratch = ZeroedVector<float>(static_cast<size_t>(N));
  for (int32_t k = 0; k < 3; ++k) {
    // The mean is weighted: the guide times its calmness is blurred, then divided by the blurred
    // calmness, so that colours from busy pixels do not leak into it.
    ForPixels([&](int64_t i) { scratch[i] = guide[k][i] * eroded[i]; });
    mean[k] = Kit.Blur(CopiedVector(scratch), W, H, sigma, sigma);
    Plane& m = mean[k];
    ForPixels([&](int64_t i) {
      // The floor of 0.001 keeps the division finite where there is no calm pixel nearby.
      m[i] = m[i] / std::max(0.001f, erodedBlur[i]);
      const double d = guide[k][i] - m[i];
      // The squared distance builds up over the three passes of the loop, so it is complete once
      // the last plane is done.
      deviation[i] = F(deviation[i] + d * d);
    });
  }

  // The key fixes the noise: the same size and seed give the same stream. Changing the text or the
  // order of its parts changes the noise.
  WcRandom stream("wc4-segnoise|" + std::to_string(H) + "|" + std::to_string(W) + "|" + std::to_string(seed));
  const std::vector<double> sigmas = {8 * Scale, 24 * Scale};
  const std::vector<double> weights = {0.5, 1.0};
  const Plane noise = Kit.NoiseField(stream, W, H, sigmas, sigmas, weights, false);

  Flattened result;
  for (int32_t k = 0; k < 3; ++k) result.Planes.push_back(ZeroedVector<float>(static_cast<size_t>(N)));
  result.Flatness = ZeroedVector<float>(static_cast<size_t>(N));
  ForPixels([&](int64_t i) {
    // Colour distance from the mean fades the effect out: up to 0.5 it has full strength, at 1
    // half, from 1.5 on none.
    const float a = F(eroded[i] * std::clamp(1.5 - std::sqrt(static_cast<double>(deviation[i])), 0.0, 1.0));
    for (int32_t k = 0; k < 3; ++k) result.Planes[k][i] = (mean[k][i] - guide[k][i]) * a + guide[k][i];
    result.Planes[0][i] = result.Planes[0][i] + (a * 1.5f) * noise[i];
    result.Flatness[i] = a;
  });
  return result;
}

// The piece count depends on the number of edges alone, not on the team, so both overloads return
// the same order.
std::vector<int32_t> WcRegions::SortEdges(std::span<const float> weights) { return SortEdges(weights, WorkTeam()); }

// Returns the edge indices in ascending weight order, ties in index order, by a radix sort with
// two passes of 16 bits. It compares the floats' bit patterns as unsigned integers, which matches
// numeric order for non-negative weights only; a negative weight would land after the positive
// ones.
std::vector<int32_t> WcRegions::SortEdges(std::span<const float> weights, const WorkTeam& team) {
  const size_t n = weights.size();
  std::vector<int32_t> order = ZeroedVector<int32_t>(n), next = ZeroedVector<int32_t>(n);
  std::vector<uint32_t> keys = ZeroedVector<uint32_t>(n);
  // The edges go in a fixed number of pieces, each counted and placed by one
  // worker; places follow digit, then piece, then position in the piece, so
  // every pass is the same stable pass as one over all edges in order.
  constexpr size_t kDigits = 65536, kPieceEdges = 4096, kMostPieces = 16;
  // 10,000 edges make 3 pieces of at most 3,334; 100,000 would make 25 but are held to 16 pieces
  // of 6,250. No edges still make one empty piece.
  const size_t pieces = std::clamp<size_t>((n + kPieceEdges - 1) / kPieceEdges, 1, kMostPieces);
  const size_t pieceSize = (n + pieces - 1) / pieces;
  const auto eachPiece = [&](const std::function<void(size_t, size_t, int64_t*)>& body, std::vector<int64_t>& table) {
    team.For(static_cast<int64_t>(pieces), [&](int64_t p) {
      const size_t first = std::min(n, static_cast<size_t>(p) * pieceSize), end = std::min(n, first + pieceSize);
      body(first, end, table.data() + static_cast<size_t>(p) * kDigits);
    });
  };
  std::vector<int64_t> table(pieces * kDigits), starts(kDigits);
  eachPiece(
      [&](size_t first, size_t end, int64_t*) {
        for (size_t i = first; i < end; ++i) {
          keys[i] = std::bit_cast<uint32_t>(weights[i]);
          order[i] = static_cast<int32_t>(i);
        }
      },
      table);
  // The low half goes first and the high half second. The second pass must keep the order of equal
  // digits, since that is where the first pass's work survives. For 1.0f, bits 0x3F800000, the
  // digits are 0 and 0x3F80.
  for (int32_t shift : {0, 16}) {
    const auto digit = [&](int32_t e) { return (keys[e] >> shift) & 0xFFFF; };
    eachPiece(
        [&](size_t first, size_t end, int64_t* counts) {
          std::fill(counts, counts + kDigits, 0);
          for (size_t i = first; i < end; ++i) ++counts[digit(order[i])];
        },
        table);
    // The first place of each digit, then each piece's first place within
    // its digit: the table is read piece by piece along its rows (a walk down
    // its columns would take a cache line and a page for every count).
    team.ForRanges(static_cast<int64_t>(kDigits), [&](int64_t first, int64_t end) {
      std::fill(starts.begin() + first, starts.begin() + end, 0);
      for (size_t p = 0; p < pieces; ++p) {
        const int64_t* counts = table.data() + p * kDigits;
        for (int64_t d = first; d < end; ++d) starts[d] += counts[d];
      }
    });
    int64_t placed = 0;
    // Turns the totals into first places: counts of 3, 0, 2 become 0, 3, 3.
    for (size_t d = 0; d < kDigits; ++d) {
      const int64_t counted = starts[d];
      starts[d] = placed;
      placed += counted;
    }
    // Replaces each count by the first place of that piece within the digit. If a digit starts at
    // 10 and two pieces hold 2 and 3 of it, their places are 10 and 12. Taking the pieces in
    // ascending order is what keeps the sort stable.
    team.ForRanges(static_cast<int64_t>(kDigits), [&](int64_t first, int64_t end) {
      for (size_t p = 0; p < pieces; ++p) {
        int64_t* slots = table.data() + p * kDigits;
        for (int64_t d = first; d < end; ++d) {
          const int64_t counted = slots[d];
          slots[d] = starts[d];
          starts[d] += counted;
        }
      }
    });
    eachPiece(
        [&](size_t first, size_t end, int64_t* places) {
          for (size_t i = first; i < end; ++i) {
            const int32_t e = order[i];
            // Each piece writes to places reserved for it alone, so the workers need no lock.
            next[places[digit(e)]++] = e;
          }
        },
        table);
    order.swap(next);
  }
  return order;
}

// Renumbers the labels in use to 0..count-1, keeping their order: 7, 2, 7, 5 become 2, 0, 2, 1
// with a count of 3. An empty plane gives a count of 0. The lookup table grows with the largest
// label, not with the number of labels.
WcRegions::Labels WcRegions::Compact(const Labels& labels, int32_t& count) {
  int32_t largest = -1;
  for (int32_t v : labels) {
    if (v < 0) throw ArgumentError("a label plane cannot hold negative labels");
    largest = std::max(largest, v);
  }
  std::vector<int32_t> number(static_cast<size_t>(largest) + 1, -1);
  for (int32_t v : labels) number[v] = 0;
  count = 0;
  // Used labels were marked 0 and unused ones stay at -1. Each entry is visited once, so the new
  // number 0 is not mistaken for a mark.
  for (int32_t& v : number)
    if (v == 0) v = count++;
  Labels out(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) out[i] = number[labels[i]];
  return out;
}

// Lists each pair of touching pixels once, diagonals included, weighted by their colour distance.
// Looking right and down is enough, as the opposite directions would repeat the same pairs.
WcRegions::EdgeList WcRegions::Edges(const WcKit::Planes& planes) const {
  if (planes.size() < 3) throw ArgumentError("the segmentation needs three planes");
  for (int32_t p = 0; p < 3; ++p) CheckPlane(planes[p].size(), "a plane to segment");
  // The four blocks of edges: right, down, down-right, down-left.
  struct Block {
    int32_t Dy, Dx;
    int64_t Start = 0, Columns = 0, FirstX = 0;
  };
  std::array<Block, 4> blocks = {Block{0, 1}, Block{1, 0}, Block{1, 1}, Block{1, -1}};
  int64_t total = 0;
  // Reserves a run of edges per direction. A picture 3 wide and 2 high has 4, 3, 2 and 2 edges, 11
  // in all; the down-left block starts at x = 1, having no neighbour at x = 0.
  for (Block& b : blocks) {
    b.FirstX = std::max(0, -b.Dx);
    b.Columns = std::max<int64_t>(0, W - std::max(0, b.Dx) - b.FirstX);
    b.Start = total;
    total += b.Columns * std::max<int64_t>(0, H - b.Dy);
  }
  // Edge indices are stored as int32_t, here and in the sort.
  if (total > 2147483647) throw ArgumentError("the picture is too large to segment");
  EdgeList edges;
  edges.From = ZeroedVector<int32_t>(static_cast<size_t>(total));
  edges.To = ZeroedVector<int32_t>(static_cast<size_t>(total));
  edges.Weight = ZeroedVector<float>(static_cast<size_t>(total));
  int32_t* from = edges.From.data();
  int32_t* to = edges.To.data();
  float* weight = edges.Weight.data();
  for (const Block& b : blocks) {
    Kit.Team.For(std::max<int64_t>(0, H - b.Dy), [&](int64_t y) {
      // The place of a row's first edge is computed, not counted, so rows can be filled in any
      // order.
      int64_t e = b.Start + y * b.Columns;
      for (int64_t x = b.FirstX; x < b.FirstX + b.Columns; ++x, ++e) {
        const int64_t p = y * W + x;
        const int64_t q = (y + b.Dy) * W + x + b.Dx;
        const float d0 = planes[0][p] - planes[0][q];
        const float d1 = planes[1][p] - planes[1][q];
        const float d2 = planes[2][p] - planes[2][q];
        from[e] = static_cast<int32_t>(p);
        to[e] = static_cast<int32_t>(q);
        weight[e] = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
      }
    });
  }
  return edges;
}

// Graph segmentation by joining: pixels start as components of their own, edges are taken from
// lightest to heaviest, and a second walk absorbs small components. The labels returned run from 0
// to count - 1, in the order of the components' root pixels.
WcRegions::Labels WcRegions::Segment(const WcKit::Planes& planes, double k, double minSize, int32_t& count) const {
  if (planes.size() < 3) throw ArgumentError("the segmentation needs three planes");
  for (int32_t p = 0; p < 3; ++p) CheckPlane(planes[p].size(), "a plane to segment");
  // The edges laid out in ascending weight order, gathered on the workers,
  // so that the joins (one thread, in that order) read them front to back.
  EdgeList sorted;
  {
    // The inner block releases the unsorted edges and the order before the component arrays are
    // allocated.
    EdgeList edges = Edges(planes);
    const std::vector<int32_t> order = SortEdges(edges.Weight, Kit.Team);
    const int64_t m = static_cast<int64_t>(order.size());
    sorted.From = ZeroedVector<int32_t>(order.size());
    sorted.To = ZeroedVector<int32_t>(order.size());
    sorted.Weight = ZeroedVector<float>(order.size());
    Kit.Team.ForRanges(m, [&](int64_t start, int64_t end) {
      for (int64_t i = start; i < end; ++i) {
        const int32_t e = order[i];
        sorted.From[i] = edges.From[e];
        sorted.To[i] = edges.To[e];
        sorted.Weight[i] = edges.Weight[e];
      }
    });
  }
  const std::vector<int32_t>& from = sorted.From;
  const std::vector<int32_t>& to = sorted.To;
  const std::vector<float>& weight = sorted.Weight;
  const int64_t edgeCount = static_cast<int64_t>(from.size());

  std::vector<int32_t> parent = ZeroedVector<int32_t>(static_cast<size_t>(N));
  std::vector<int32_t> size(static_cast<size_t>(N), 1);
  // The heaviest weight that has joined a component so far, 0 for a single pixel. It is valid at
  // the root only, as is the size.
  std::vector<double> internal = ZeroedVector<double>(static_cast<size_t>(N));
  for (int64_t i = 0; i < N; ++i) parent[i] = static_cast<int32_t>(i);
  // The larger component becomes the root; on equal sizes the first end's.
  auto join = [&](int32_t ra, int32_t rb) {
    if (size[rb] > size[ra]) std::swap(ra, rb);
    parent[rb] = ra;
    size[ra] += size[rb];
    return ra;
  };
  // The joins wait on memory far more than they compute: the parents of the
  // ends of an edge a little ahead are asked for early, and, nearer, the
  // sizes and internal differences of the components those parents point to
  // (mostly roots, the paths being compressed). Hints only: nothing read
  // changes.
  constexpr int64_t kAhead = 16, kNear = 8;
  const auto prefetch = [&](int64_t i) {
    if (i + kAhead < edgeCount) {
      __builtin_prefetch(parent.data() + from[i + kAhead]);
      __builtin_prefetch(parent.data() + to[i + kAhead]);
    }
    if (i + kNear < edgeCount) {
      const int32_t a = parent[from[i + kNear]], b = parent[to[i + kNear]];
      __builtin_prefetch(size.data() + a);
      __builtin_prefetch(size.data() + b);
      __builtin_prefetch(internal.data() + a);
      __builtin_prefetch(internal.data() + b);
    }
  };
  for (int64_t i = 0; i < edgeCount; ++i) {
    prefetch(i);
    const int32_t ra = Sanguine::FindRoot(parent, from[i]);
    const int32_t rb = Sanguine::FindRoot(parent, to[i]);
    if (ra == rb) continue;
    const double w = weight[i];
    // An edge joins two components if it is no heavier than either one's internal difference plus
    // k / size. With k = 300, a component of 100 pixels and internal difference 2 accepts up to 5,
    // so growing components become stricter. As weights ascend, w is the new maximum and goes to
    // the surviving root.
    if (w <= internal[ra] + k / size[ra] && w <= internal[rb] + k / size[rb]) internal[join(ra, rb)] = w;
  }
  // Joins across any edge with a component below minSize on either side. Edges still ascend, so a
  // small component goes over its lightest remaining edge. Afterwards a component can be below
  // minSize only if it covers the whole picture.
  for (int64_t i = 0; i < edgeCount; ++i) {
    prefetch(i);
    const int32_t ra = Sanguine::FindRoot(parent, from[i]);
    const int32_t rb = Sanguine::FindRoot(parent, to[i]);
    if (ra == rb) continue;
    if (static_cast<double>(size[ra]) >= minSize && static_cast<double>(size[rb]) >= minSize) continue;
    join(ra, rb);
  }
  Labels roots = ZeroedVector<int32_t>(static_cast<size_t>(N));
  // Looking up a root may shorten paths in parent, so this loop stays on one thread.
  for (int64_t i = 0; i < N; ++i) roots[i] = Sanguine::FindRoot(parent, static_cast<int32_t>(i));
  return Compact(roots, count);
}

}  // namespace gr
