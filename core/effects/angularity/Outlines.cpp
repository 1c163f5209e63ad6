/*
 * Traces the borders between labelled regions along pixel corners, simplifies them and returns a
 * label grid with four cells per pixel side. ChainBuilder cuts the borders into chains that have
 * the same two regions beside them throughout. Trace gives each chain a tolerance, splits loops
 * with Pieces, thins and rounds the pieces, and draws them into one shared mask. Fill turns that
 * mask into regions, so it has to come after the last chain is drawn.
 */
#include "core/effects/angularity/Outlines.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/effects/angularity/PassCheckpoint.h"
#include "core/image/Numerics.h"

namespace gr::Outlines {

std::string P::ToString() const { return fmt::format("P {{ X = {}, Y = {} }}", X, Y); }

std::string D::ToString() const { return fmt::format("D {{ X = {}, Y = {} }}", X, Y); }

std::string Chain::ToString() const {
  return fmt::format("Chain {{ Start = {}, Count = {}, Pos = {}, Neg = {}, Closed = {} }}", Start, Count, Pos,
                     Neg, Closed ? "True" : "False");
}

namespace {

// The numbers are also bit positions in Bits, and (dir + 2) % 4 is the opposite direction; y grows
// downwards.
constexpr int kRight = 0, kDown = 1, kLeft = 2, kUp = 3;

// The corner grid with its crack bits and the visited cracks.
class ChainBuilder {
 public:
  ChainBuilder(const std::vector<int32_t>& labels, int32_t width, int32_t height)
      : Labels(labels),
        W(width),
        H(height),
        Bits(static_cast<size_t>(width + 1) * (height + 1)),
        Junction(Bits.size()),
        VisitedH(static_cast<size_t>(height + 1) * width),
        VisitedV(static_cast<size_t>(height) * (width + 1)) {}

  Traced Build() {
    for (int32_t y = 0; y <= H; ++y) {
      for (int32_t x = 0; x <= W; ++x) {
        // The four pixels around this corner: c upper left, d upper right, e lower left, f lower
        // right. Outside the picture the label is -1, so the picture's edge counts as a border
        // too.
        int32_t c = LabelAt(x - 1, y - 1), d = LabelAt(x, y - 1), e = LabelAt(x - 1, y), f = LabelAt(x, y);
        uint8_t bits = 0;
        if (d != f && x < W) bits |= 1;
        if (e != f && y < H) bits |= 2;
        if (c != e && x > 0) bits |= 4;
        if (c != d && y > 0) bits |= 8;
        int k = (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) + ((bits >> 3) & 1);
        bool corner = (x == 0 || x == W) && (y == 0 || y == H);
        Bits[Node(x, y)] = bits;
        // A corner with cracks that is not a junction has exactly two, because going once round
        // four pixels the label cannot change just once. Picture corners count as junctions so
        // that they become chain ends, which simplification never moves; chains along the
        // picture's edge are therefore straight.
        Junction[Node(x, y)] = bits != 0 && (k > 2 || corner);
      }
    }
    // Junctions go first so that each chain that touches one is walked from its end. What is still
    // unvisited in the second pass are loops without a junction, which can start at any of their
    // corners.
    for (bool junctionsOnly : {true, false}) {
      for (int32_t y = 0; y <= H; ++y) {
        for (int32_t x = 0; x <= W; ++x) {
          size_t node = Node(x, y);
          if (Bits[node] == 0 || (junctionsOnly && !Junction[node])) continue;
          for (int dir = kRight; dir <= kUp; ++dir) {
            if ((Bits[node] >> dir & 1) && !Visited(x, y, dir)) Walk(x, y, dir);
          }
        }
      }
    }
    // The result is moved out, so a builder can be used only once.
    return std::move(Result);
  }

 private:
  int32_t LabelAt(int32_t x, int32_t y) const {
    if (x < 0 || x >= W || y < 0 || y >= H) return -1;
    return Labels[static_cast<size_t>(y) * W + x];
  }
  size_t Node(int32_t x, int32_t y) const { return static_cast<size_t>(y) * (W + 1) + x; }

  // One flag per crack, shared by both directions: going right from (x, y) and left from (x + 1,
  // y) reach the same entry, so no crack is walked twice.
  std::vector<uint8_t>::reference Visited(int32_t x, int32_t y, int dir) {
    switch (dir) {
      case kRight: return VisitedH[static_cast<size_t>(y) * W + x];
      case kDown: return VisitedV[static_cast<size_t>(y) * (W + 1) + x];
      case kLeft: return VisitedH[static_cast<size_t>(y) * W + x - 1];
      default: return VisitedV[static_cast<size_t>(y - 1) * (W + 1) + x];
    }
  }

  void Walk(int32_t x0, int32_t y0, int dir) {
    Chain chain;
    chain.Start = static_cast<int32_t>(Result.Corners.size());
    int32_t x = x0, y = y0;
    // Pos is the region on the right hand of the walking direction and Neg the one on the left.
    // They hold for the whole chain, since a third region could only meet it at a junction.
    switch (dir) {
      case kRight: chain.Pos = LabelAt(x, y), chain.Neg = LabelAt(x, y - 1); break;
      case kDown: chain.Pos = LabelAt(x - 1, y), chain.Neg = LabelAt(x, y); break;
      case kLeft: chain.Pos = LabelAt(x - 1, y - 1), chain.Neg = LabelAt(x - 1, y); break;
      default: chain.Pos = LabelAt(x, y - 1), chain.Neg = LabelAt(x - 1, y - 1); break;
    }
    for (;;) {
      Result.Corners.push_back({x, y});
      Visited(x, y, dir) = 1;
      x += dir == kRight ? 1 : dir == kLeft ? -1 : 0;
      y += dir == kDown ? 1 : dir == kUp ? -1 : 0;
      size_t node = Node(x, y);
      // Tested before the return to the start, so a chain that leaves a junction and comes back to
      // it counts as open.
      if (Junction[node]) {
        chain.Closed = false;
        break;
      }
      chain.Closed = true;
      if (x == x0 && y == y0) break;
      int reverse = (dir + 2) % 4;
      int next = kUp;
      // Of the two cracks here one is where the walk came from; if none of the other three
      // directions fits, the way on is up.
      for (int candidate = kRight; candidate <= kLeft; ++candidate) {
        if (candidate != reverse && (Bits[node] >> candidate & 1)) {
          next = candidate;
          break;
        }
      }
      dir = next;
    }
    // The end corner is stored too, so a closed chain repeats its first corner: a loop around one
    // pixel has 5 entries.
    Result.Corners.push_back({x, y});
    chain.Count = static_cast<int32_t>(Result.Corners.size()) - chain.Start;
    Result.Chains.push_back(chain);
  }

  const std::vector<int32_t>& Labels;
  int32_t W, H;
  std::vector<uint8_t> Bits;
  std::vector<uint8_t> Junction;
  std::vector<uint8_t> VisitedH, VisitedV;
  Traced Result;
};

uint64_t RotateLeft31(uint64_t v) { return (v << 31) | (v >> 33); }

int64_t SquaredDistance(const P& a, const P& b) {
  int64_t dx = a.X - b.X, dy = a.Y - b.Y;
  return dx * dx + dy * dy;
}

// How far a chain between two regions may move: the base tolerance with the
// chain's jitter, limited by the smaller region's size and, inside the
// picture, scaled down for regions of similar colour.
double ChainTolerance(const Chain& chain, const P& first, const std::vector<double>& area, const Settings& settings,
                      const std::vector<float>& means) {
  // The outside has no area of its own, so a huge value leaves the limit to the region inside.
  double aP = chain.Pos < 0 ? 1e30 : area[chain.Pos];
  double aN = chain.Neg < 0 ? 1e30 : area[chain.Neg];
  double t = std::min(aP, aN);
  double a = std::min(Jitter(first, chain.Pos, chain.Neg) * settings.Tolerance, std::sqrt(t) * settings.AreaFactor);
  if (settings.FullArea > 0) {
    // Rises from 0 at SmallArea to 1 at FullArea, so borders of small regions hardly move.
    a = a * std::min(1.0, std::max(0.0, (t - settings.SmallArea) / (settings.FullArea - settings.SmallArea)));
  }
  // Must return before the colour test, because the outside has no entry in means.
  if (chain.Pos < 0 || chain.Neg < 0) return std::min(0.5, a);
  const float* p = means.data() + static_cast<size_t>(chain.Pos) * 3;
  const float* n = means.data() + static_cast<size_t>(chain.Neg) * 3;
  double dL = p[0] - n[0], da = p[1] - n[1], db = p[2] - n[2];
  double delta = std::sqrt((dL * dL) * 1.5 + da * da + db * db);
  // A colour difference of 4 or less gives 0, 7 gives half and 10 or more the full tolerance.
  return std::min(1.0, std::max(0.0, (delta - 4.0) / 6.0)) * a;
}

}  // namespace

// A loop's ends coincide and offer no chord to measure from, so it is cut at the corner farthest
// from the start and at the one farthest from the line joining those two. Neighbouring pieces
// share their cut corner. Around one pixel, with count 5, i1 is 2 and i2 is 1, which gives {0,1},
// {1,2} and {2,4}.
std::vector<std::pair<int32_t, int32_t>> Pieces(const P* corners, int32_t count, bool closed) {
  if (!closed || count <= 4) return {{0, count - 1}};
  int32_t i1 = 1;
  int64_t farthest = -1;
  for (int32_t i = 1; i <= count - 2; ++i) {
    int64_t d = SquaredDistance(corners[i], corners[0]);
    if (d > farthest) farthest = d, i1 = i;
  }
  int32_t i2 = -1;
  int64_t widest = -1;
  int64_t ax = corners[i1].X - corners[0].X, ay = corners[i1].Y - corners[0].Y;
  for (int32_t i = 1; i <= count - 2; ++i) {
    if (i == i1) continue;
    int64_t cx = corners[i].X - corners[0].X, cy = corners[i].Y - corners[0].Y;
    int64_t cross = cx * ay - cy * ax;
    if (cross < 0) cross = -cross;
    if (cross > widest) widest = cross, i2 = i;
  }
  int32_t lo = std::min(i1, i2), hi = std::max(i1, i2);
  return {{0, lo}, {lo, hi}, {hi, count - 1}};
}

Traced BuildChains(const std::vector<int32_t>& labels, int32_t width, int32_t height) {
  return ChainBuilder(labels, width, height).Build();
}

// The arithmetic is unsigned so that overflow wraps in a defined way and the hash is the same
// everywhere. As -1 is replaced by -2, those two inputs hash alike.
int64_t Mix4(int64_t q1, int64_t q2, int64_t q3, int64_t q4) {
  uint64_t h = 0x27D4EB2F165667C5ull;
  for (int64_t q : {q1, q2, q3, q4}) {
    if (q == -1) q = -2;
    h = RotateLeft31(h + static_cast<uint64_t>(q) * 0xC2B2AE3D27D4EB4Full) * 0x9E3779B185EBCA87ull;
  }
  h = h + 0x27D4EB2F1663B4B2ull;
  if (h == ~0ull) h = 0x5C2A4BD4ull;
  return static_cast<int64_t>(h);
}

double Jitter(const P& first, int32_t pos, int32_t neg) {
  int64_t m = Mix4(first.X, first.Y, pos, neg) % 1000;
  // The remainder keeps the sign of the hash, so this brings m into 0..999; m = 0 then gives a
  // factor of 0.6 and m = 999 gives 1.4. The factor depends only on the chain's first corner and
  // regions, so it repeats from run to run.
  if (m < 0) m += 1000;
  return ((static_cast<double>(m) / 999.0) * 2.0 - 1.0) * 0.4 + 1.0;
}

std::vector<int32_t> Trace(const std::vector<int32_t>& labels, int32_t width, int32_t height,
                           const Settings& settings, const std::vector<float>& means, const CancelToken& cancel) {
  int32_t regions = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
  std::vector<double> area(regions);
  for (int32_t label : labels) area[label] += 1.0;
  const int32_t gridWidth = 4 * width + 1;
  std::vector<uint8_t> mask(static_cast<size_t>(gridWidth) * (4 * height + 1));
  const Traced traced = BuildChains(labels, width, height);
  // Without a corner length the labels stay null, which also turns off the test for crossing a
  // third region.
  const Region region{settings.CornerLength > 0 ? &labels : nullptr, width, height, 0, 0};

  for (const Chain& chain : traced.Chains) {
    PassCheckpoint(cancel);
    const P* corners = traced.Corners.data() + chain.Start;
    bool border = chain.Pos < 0 || chain.Neg < 0;
    double tolerance = ChainTolerance(chain, corners[0], area, settings, means);
    for (auto [first, last] : Pieces(corners, chain.Count, chain.Closed)) {
      if (last - first + 1 < 2) continue;
      std::vector<P> piece(corners + first, corners + last + 1);
      std::vector<D> points;
      // Below this tolerance the piece is drawn corner by corner just as it was traced.
      bool simplified = tolerance > 0.05;
      if (simplified) {
        Region chainRegion = region;
        chainRegion.Pos = chain.Pos, chainRegion.Neg = chain.Neg;
        std::vector<bool> keep = SimplifyChain(piece, tolerance, 2.0, settings.ChordFactor,
                                               std::max(1.0, settings.MaxDeviation), settings.CornerLength,
                                               chainRegion);
        for (size_t i = 0; i < piece.size(); ++i) {
          if (keep[i]) points.push_back({static_cast<double>(piece[i].X), static_cast<double>(piece[i].Y)});
        }
        // Rounding is left to borders inside the picture; on its edge the line has to stay
        // straight.
        if (!border) points = RoundArcs(points, 3, 6.0, settings.MaxBend, 2);
      } else {
        for (const P& p : piece) points.push_back({static_cast<double>(p.X), static_cast<double>(p.Y)});
      }
      for (size_t i = 0; i + 1 < points.size(); ++i) {
        // Rounding arcs leaves fractional points, so the scaled coordinates are rounded to cells.
        // Corner (width, height) becomes cell (4 * width, 4 * height), the last one in the mask.
        DrawLine(mask, gridWidth, RoundToInt32(4.0 * points[i].X), RoundToInt32(4.0 * points[i].Y),
                 RoundToInt32(4.0 * points[i + 1].X), RoundToInt32(4.0 * points[i + 1].Y));
      }
    }
  }
  return Fill(mask, labels, width, height, cancel);
}

}  // namespace gr::Outlines
