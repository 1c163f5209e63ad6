// Merging segments into washes, and the clean-up of region borders.
#include <algorithm>
#include <cmath>
#include <queue>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/DelphiCounter.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/watercolour/WcRegions.h"

namespace gr {
namespace {

// Row-pivoted LU factors of a 3 x 3 matrix.
struct Lu {
  // After LuDecompose the diagonal and the part above it hold U. Below the diagonal lie the
  // multipliers of L, whose own diagonal of ones is implied.
  std::array<std::array<double, 3>, 3> M;
  // Row[i] is the original index of the row now standing at place i, so a right-hand side can be
  // brought into the same order.
  std::array<int32_t, 3> Row = {0, 1, 2};
};

// Gaussian elimination in place on a copy of the matrix. The matrix must be non-singular, because
// each pivot is inverted.
Lu LuDecompose(std::array<std::array<double, 3>, 3> m) {
  Lu lu{m};
  for (int32_t i = 0; i < 3; ++i) {
    // The largest absolute value left in column i becomes the pivot, which keeps the multipliers
    // at 1 or below; on a tie the upper row stays.
    int32_t pivot = i;
    for (int32_t r = i + 1; r < 3; ++r)
      if (std::fabs(lu.M[r][i]) > std::fabs(lu.M[pivot][i])) pivot = r;
    if (pivot != i) {
      // Whole rows change places, including the multipliers already stored to the left of column
      // i, so L stays consistent with Row.
      std::swap(lu.M[pivot], lu.M[i]);
      std::swap(lu.Row[pivot], lu.Row[i]);
    }
    const double inverse = 1 / lu.M[i][i];
    for (int32_t r = i + 1; r < 3; ++r) {
      const double f = lu.M[r][i] * inverse;
      lu.M[r][i] = f;
      for (int32_t c = i + 1; c < 3; ++c) lu.M[r][c] -= f * lu.M[i][c];
    }
  }
  return lu;
}

std::array<double, 3> LuSolve(const Lu& lu, const std::array<double, 3>& b) {
  std::array<double, 3> x;
  // The right-hand side must follow the row swaps before any substitution.
  for (int32_t i = 0; i < 3; ++i) x[i] = b[lu.Row[i]];
  // Forward substitution through L; its diagonal is 1, so nothing is divided.
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t c = 0; c < i; ++c) x[i] -= lu.M[i][c] * x[c];
  // Back substitution by columns: once x[i] is final, its share is taken out of the rows above.
  for (int32_t i = 2; i >= 0; --i) {
    x[i] /= lu.M[i][i];
    for (int32_t r = 0; r < i; ++r) x[r] -= lu.M[r][i] * x[i];
  }
  return x;
}

struct Later {
  // A priority queue keeps its greatest element on top, so the reversed comparison makes top() the
  // cheapest pair.
  bool operator()(const WcRegions::Pair& a, const WcRegions::Pair& b) const { return a.CompareTo(b) > 0; }
};
using Queue = std::priority_queue<WcRegions::Pair, std::vector<WcRegions::Pair>, Later>;

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

int WcRegions::Pair::CompareTo(const Pair& other) const {
  // The first differing field decides. With equal D, the pair (1, 3) comes before (1, 5), so the
  // order of merging does not depend on the order of pushing.
  if (int c = Order(D, other.D)) return c;
  if (int c = Order(A, other.A)) return c;
  if (int c = Order(B, other.B)) return c;
  if (int c = Order(VersionA, other.VersionA)) return c;
  return Order(VersionB, other.VersionB);
}

std::string WcRegions::Pair::ToString() const {
  return fmt::format("Pair {{ D = {}, A = {}, B = {}, VersionA = {}, VersionB = {} }}", D, A, B, VersionA, VersionB);
}

// Every piece starts as its own root. FitVersion starts at -1 while Version starts at 0, so the
// first request for a fit computes it.
WcRegions::Pieces::Pieces(int32_t count)
    : Count(count, 0.0),
      SumM(count, 0.0),
      SumL(count, 0.0),
      SumF(count, 0.0),
      Moments(count, std::array<double, 5>{}),
      Colour(count, std::array<double, 12>{}),
      Version(count, 0),
      Parent(count),
      Neighbours(count),
      Thin(count, 0),
      FitVersion(count, -1),
      Fit(count, 0.0) {
  for (int32_t i = 0; i < count; ++i) Parent[i] = i;
}

// Solves the normal equations for colour = s0 + s1 x + s2 y from running sums alone, without going
// back to pixels. One factorisation serves all three channels, since only the right-hand side
// differs. n must be positive.
double WcRegions::Pieces::FitError(const std::array<double, 5>& m, const std::array<double, 12>& colour, double n) {
  // The ridge grows with the pixel count and damps only the two slopes. It keeps the matrix
  // solvable for a single pixel or a straight line of pixels, while a constant colour is still
  // fitted without loss.
  const double r = 0.001 * n;
  const Lu lu = LuDecompose({{{n, m[0], m[1]}, {m[0], m[2] + r, m[3]}, {m[1], m[3], m[4] + r}}});
  double total = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const double* c = colour.data() + 4 * k;
    const std::array<double, 3> s = LuSolve(lu, {c[0], c[1], c[2]});
    // The residual is the sum of c^2 minus what the plane explains. Four pixels of value 10
    // centred on the origin give 400 - 40 x 10 = 0.
    total += c[3] - (c[0] * s[0] + c[1] * s[1] + c[2] * s[2]);
  }
  // Rounding can leave a perfect fit slightly below zero, which would upset the square root in
  // MergeCost.
  return total > 0 ? total : 0;
}

// Absorb raises Version whenever the sums change, which is what makes the stored fit expire. The
// call may write Fit and FitVersion, so it is not a pure read.
double WcRegions::Pieces::CachedFitError(int32_t a) {
  if (FitVersion[a] != Version[a]) {
    Fit[a] = FitError(Moments[a], Colour[a], Count[a]);
    FitVersion[a] = Version[a];
  }
  return Fit[a];
}

// All sums are additive, so the joint model comes from adding both pieces' sums. Neither piece is
// changed apart from its cached fit.
double WcRegions::Pieces::MergeCost(int32_t a, int32_t b) {
  std::array<double, 5> moments;
  std::array<double, 12> colour;
  for (size_t i = 0; i < moments.size(); ++i) moments[i] = Moments[a][i] + Moments[b][i];
  for (size_t i = 0; i < colour.size(); ++i) colour[i] = Colour[a][i] + Colour[b][i];
  const double joint = FitError(moments, colour, Count[a] + Count[b]);
  // The subtraction runs in argument order. Swapping a and b can change the last bits of the cost
  // and with them the order of near ties.
  const double loss = (joint - CachedFitError(a)) - CachedFitError(b);
  // Dividing by the smaller size gives a colour difference comparable with the tolerance: a loss
  // of 900 between pieces of 100 and 400 pixels costs sqrt(900 / 100) = 3.
  return std::sqrt((loss > 0 ? loss : 0) / std::min(Count[a], Count[b]));
}

// Both arguments must be distinct roots. The sums of other stay behind unused, since it is no
// longer a root.
void WcRegions::Pieces::Absorb(int32_t keeper, int32_t other) {
  Parent[other] = keeper;
  // A joined piece stays thin only if both parts were; one wide part is enough to clear the flag.
  Thin[keeper] = Thin[keeper] && Thin[other];
  Count[keeper] += Count[other];
  SumM[keeper] += SumM[other];
  SumL[keeper] += SumL[other];
  SumF[keeper] += SumF[other];
  for (size_t i = 0; i < 5; ++i) Moments[keeper][i] += Moments[other][i];
  for (size_t i = 0; i < 12; ++i) Colour[keeper][i] += Colour[other][i];
  // Neighbour sets are kept symmetric and hold roots only, so every neighbour of other is
  // redirected to keeper. Keeper itself merely forgets other, or it would become its own
  // neighbour.
  for (int32_t n : Neighbours[other]) {
    Neighbours[n].erase(other);
    if (n != keeper) {
      Neighbours[keeper].insert(n);
      Neighbours[n].insert(keeper);
    }
  }
  Neighbours[other].clear();
  // Raising both versions makes every queued pair that names either piece stale.
  ++Version[keeper];
  ++Version[other];
}

std::vector<int32_t> WcRegions::Pieces::Roots() const {
  std::vector<int32_t> roots(Parent.size());
  for (size_t i = 0; i < Parent.size(); ++i) {
    int32_t r = static_cast<int32_t>(i);
    while (Parent[r] != r) r = Parent[r];
    roots[i] = r;
  }
  return roots;
}

// Labels index the per-region arrays without further checks, so a value outside the range has to
// be stopped here.
void WcRegions::CheckLabels(const Labels& labels, int32_t count) const {
  CheckPlane(labels.size(), "the label plane");
  for (int32_t v : labels)
    if (v < 0 || v >= count) throw ArgumentError("a label lies outside 0 .. count - 1");
}

// The distance map is computed once for the whole picture and then reduced to a maximum per label.
// A label without pixels keeps radius 0.
std::vector<double> WcRegions::InscribedRadius(const Labels& labels, int32_t count, const WcKit::Mask& interior) const {
  const std::vector<double> distance = Kit.DistanceTransform(interior, W, H);
  std::vector<double> radius(static_cast<size_t>(count), 0.0);
  for (int64_t i = 0; i < N; ++i) radius[labels[i]] = std::max(radius[labels[i]], distance[i]);
  return radius;
}

// Gathers sums and neighbours per segment, then merges greedily from a priority queue in two
// phases. Outdated entries are not removed from the queue but skipped when popped, and each merge
// queues fresh pairs for the surviving piece.
WcRegions::Labels WcRegions::Merge(const Labels& labels, int32_t count, const WcKit::Planes& smoothed,
                                   std::span<const float> m, std::span<const float> l, double k, double j, double c,
                                   std::span<const float> flatness) const {
  CheckLabels(labels, count);
  if (smoothed.size() < 3) throw ArgumentError("merging needs three colour planes");
  for (int32_t ch = 0; ch < 3; ++ch) CheckPlane(smoothed[ch].size(), "a colour plane");
  CheckPlane(m.size(), "the colour tolerance");
  CheckPlane(l.size(), "the size threshold");
  CheckPlane(flatness.size(), "the flatness");
  Pieces pieces(count);
  for (int64_t y = 0; y < H; ++y) {
    // Coordinates are centred and divided by 100 to keep the moments moderate: a picture 400
    // pixels wide runs from -2 to 1.99. The ridge in FitError acts in these units, so changing the
    // scale changes the merge costs.
    const double yh = (y - 0.5 * H) / 100;
    for (int64_t x = 0; x < W; ++x) {
      const int64_t i = y * W + x;
      const int32_t g = labels[i];
      const double xh = (x - 0.5 * W) / 100;
      pieces.Count[g] += 1;
      auto& mo = pieces.Moments[g];
      mo[0] += xh;
      mo[1] += yh;
      mo[2] += xh * xh;
      mo[3] += xh * yh;
      mo[4] += yh * yh;
      auto& co = pieces.Colour[g];
      for (int32_t ch = 0; ch < 3; ++ch) {
        const float v = smoothed[ch][i];
        co[4 * ch] += v;
        co[4 * ch + 1] += xh * v;
        co[4 * ch + 2] += v * yh;
        // The square is taken in float and widened afterwards, unlike the mixed products above,
        // which are formed in double.
        co[4 * ch + 3] += static_cast<double>(v * v);
      }
      pieces.SumM[g] += m[i];
      pieces.SumL[g] += l[i];
      pieces.SumF[g] += flatness[i];
      // Looking right and down meets each pair of side-by-side pixels once, and inserting both
      // ways keeps the relation symmetric. Pieces touching only at a corner are not neighbours.
      auto meet = [&](int32_t h) {
        if (h == g) return;
        pieces.Neighbours[g].insert(h);
        pieces.Neighbours[h].insert(g);
      };
      if (x < W - 1) meet(labels[i + 1]);
      if (y < H - 1) meet(labels[i + W]);
    }
  }

  Queue queue;
  auto push = [&](int32_t a, int32_t b) {
    // The pair is stored with the lower index first, with versions to match, while MergeCost keeps
    // the caller's order of arguments.
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    queue.push({pieces.MergeCost(a, b), lo, hi, pieces.Version[lo], pieces.Version[hi]});
  };
  // Starts again from the current roots. Phase 2 needs this because phase 1 has already popped
  // pairs that it did not merge.
  auto fill = [&] {
    queue = Queue();
    for (int32_t a = 0; a < count; ++a) {
      if (pieces.Parent[a] != a) continue;
      for (int32_t n : pieces.Neighbours[a])
        if (n > a) push(a, n);
    }
  };
  // A cost counts only while both pieces are roots with the sums it was computed from. Skipping a
  // stale pair loses nothing, since merge has queued the survivor against all its neighbours.
  auto current = [&](const Pair& p) {
    return pieces.Parent[p.A] == p.A && pieces.Parent[p.B] == p.B && pieces.Version[p.A] == p.VersionA &&
           pieces.Version[p.B] == p.VersionB;
  };
  auto merge = [&](const Pair& p) {
    // The larger piece survives; at equal size it is A, the lower index.
    const bool keepA = pieces.Count[p.A] >= pieces.Count[p.B];
    const int32_t keeper = keepA ? p.A : p.B;
    pieces.Absorb(keeper, keepA ? p.B : p.A);
    const std::vector<int32_t> around(pieces.Neighbours[keeper].begin(), pieces.Neighbours[keeper].end());
    for (int32_t n : around) push(keeper, n);
  };

  // Phase 1: while the joint model stays within both tolerances.
  fill();
  while (!queue.empty()) {
    const Pair p = queue.top();
    queue.pop();
    if (!current(p)) continue;
    const double ma = pieces.SumM[p.A] / pieces.Count[p.A];
    const double mb = pieces.SumM[p.B] / pieces.Count[p.B];
    // Pairs arrive by ascending cost, and the first current one above the smaller of its two mean
    // tolerances ends the phase. With means of 4 and 6, a cost of 5 stops it.
    if (!(p.D <= std::min(ma, mb))) break;
    merge(p);
  }

  // Thin pieces: no pixel farther than k from the piece's border.
  {
    const std::vector<int32_t> rootOf = pieces.Roots();
    Labels root = ZeroedVector<int32_t>(static_cast<size_t>(N));
    for (int64_t i = 0; i < N; ++i) root[i] = rootOf[labels[i]];
    WcKit::Mask interior = ZeroedVector<uint8_t>(static_cast<size_t>(N));
    ForPixels([&](int64_t i) {
      const int64_t x = i % W, y = i / W;
      // Only the left and upper neighbours are compared, so a border is marked on one side: in a
      // row A A B B just the first B is not interior. Distances in A are therefore measured to a
      // pixel of B. The picture's own edge is no border.
      interior[i] = (x == 0 || root[i - 1] == root[i]) && (y == 0 || root[i - W] == root[i]) ? 1 : 0;
    });
    const std::vector<double> radius = InscribedRadius(root, count, interior);
    // The flag is measured once, between the phases; from here on only Absorb updates it. Absorbed
    // indices get a radius of 0, which does no harm as they are no longer roots.
    for (int32_t g = 0; g < count; ++g) pieces.Thin[g] = k > radius[g] ? 1 : 0;
  }

  // Phase 2: small, thin or ill-fitting pieces join their neighbours.
  fill();
  while (!queue.empty()) {
    const Pair p = queue.top();
    queue.pop();
    if (!current(p)) continue;
    // The piece's size minus its mean threshold: 50 pixels with a threshold of 80 each give -30,
    // which marks the piece as too small.
    const double da = pieces.Count[p.A] - pieces.SumL[p.A] / pieces.Count[p.A];
    const double db = pieces.Count[p.B] - pieces.SumL[p.B] / pieces.Count[p.B];
    // Two pieces that are large enough and not thin stay separate. The pair is queued again if
    // either one changes through another merge.
    if (std::min(da, db) >= 0 && !pieces.Thin[p.A] && !pieces.Thin[p.B]) continue;
    const int32_t s = pieces.Count[p.A] <= pieces.Count[p.B] ? p.A : p.B;
    double apart = 0;
    for (int32_t ch = 0; ch < 3; ++ch) {
      const double d = pieces.Colour[p.A][4 * ch] / pieces.Count[p.A] - pieces.Colour[p.B][4 * ch] / pieces.Count[p.B];
      apart += d * d;
    }
    // Even a small or thin piece is spared if both have at least c pixels, the smaller one's mean
    // flatness is below 0.5 and the mean colours are at least j apart. With j = 10, differences of
    // 8, 6 and 0 give 100 and just qualify. A j of 0 turns the exception off.
    if (j > 0 && std::min(pieces.Count[p.A], pieces.Count[p.B]) >= c && pieces.Count[s] * 0.5 > pieces.SumF[s] &&
        apart >= j * j) {
      continue;
    }
    merge(p);
  }

  const std::vector<int32_t> rootOf = pieces.Roots();
  Labels root = ZeroedVector<int32_t>(static_cast<size_t>(N));
  for (int64_t i = 0; i < N; ++i) root[i] = rootOf[labels[i]];
  int32_t merged = 0;
  return Compact(root, merged);
}

WcRegions::Means WcRegions::RegionMeans(const Labels& labels, int32_t count, const WcKit::Planes& planes) const {
  CheckLabels(labels, count);
  if (planes.size() < 3) throw ArgumentError("region means need three planes");
  for (int32_t k = 0; k < 3; ++k) CheckPlane(planes[k].size(), "a plane");
  Means means;
  means.Values.assign(static_cast<size_t>(count), {0.0, 0.0, 0.0});
  means.Sizes.assign(static_cast<size_t>(count), 0);
  for (int64_t i = 0; i < N; ++i) {
    auto& sum = means.Values[labels[i]];
    for (int32_t k = 0; k < 3; ++k) sum[k] += planes[k][i];
    ++means.Sizes[labels[i]];
  }
  for (int32_t r = 0; r < count; ++r)
    for (double& v : means.Values[r]) v /= std::max(1, means.Sizes[r]);
  return means;
}

// Each pixel of the window votes for its label, weighted by its nearness and by how close its
// colour is to the centre pixel's. The label with the largest total wins.
WcRegions::Labels WcRegions::ModeFilter(const Labels& labels, double spatialSigma, const WcKit::Planes& smoothed,
                                        double colourSigma) const {
  CheckPlane(labels.size(), "the label plane");
  if (smoothed.size() < 3) throw ArgumentError("the mode filter needs three colour planes");
  for (int32_t k = 0; k < 3; ++k) CheckPlane(smoothed[k].size(), "a colour plane");
  // Maps squared colour distances up to (3 colourSigma)^2 onto 1024 table steps. For colourSigma 6
  // the range is 324 and q about 3.16, so a squared distance of 36 falls into step 113 with a
  // weight near 0.61.
  const float q = F(1024 / ((3 * colourSigma) * (3 * colourSigma)));
  std::array<float, 1025> colourWeight;
  for (int32_t i = 0; i < 1024; ++i) {
    colourWeight[i] = F(StableMath::Exp(-F(i / q) / (colourSigma * (2 * colourSigma))));
  }
  // Colours at or beyond three sigmas share this entry and have no vote.
  colourWeight[1024] = 0;
  const int32_t radius = std::max(1, ToInt32(std::ceil(2.5 * spatialSigma)));
  const int32_t side = 2 * radius + 1;
  std::vector<float> spatial(static_cast<size_t>(side) * side);
  for (int32_t dy = -radius; dy <= radius; ++dy)
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      spatial[(dy + radius) * side + dx + radius] =
          F(StableMath::Exp(-static_cast<double>(dx * dx + dy * dy) / (spatialSigma * (2 * spatialSigma))));
    }
  // Rows whose window row holds only the pixel's own label: where every row
  // of a window does, the pixel's label is the only candidate and stays.
  std::vector<uint8_t> rowPlain = ZeroedVector<uint8_t>(labels.size());
  Kit.Team.For(H, [&](int64_t y) {
    const int32_t* row = labels.data() + y * W;
    int64_t start = 0;
    while (start < W) {
      int64_t end = start;
      while (end + 1 < W && row[end + 1] == row[start]) ++end;
      for (int64_t x = start; x <= end; ++x) {
        // The window is clipped at the picture's edge. With radius 2 and a run over x = 0 .. 6 of
        // a wider row, x = 0 to 4 are plain and x = 5 is not.
        rowPlain[y * W + x] = std::max<int64_t>(0, x - radius) >= start && std::min<int64_t>(W - 1, x + radius) <= end;
      }
      start = end + 1;
    }
  });
  Labels out(labels.size());
  // This pass reads rowPlain up to radius rows away, so the pass above must be complete before it
  // starts.
  Kit.Team.For(H, [&](int64_t y) {
    const int64_t top = std::max<int64_t>(0, y - radius), bottom = std::min<int64_t>(H - 1, y + radius);
    for (int64_t x = 0; x < W; ++x) {
      const int64_t i = y * W + x;
      bool plain = true;
      for (int64_t v = top; v <= bottom && plain; ++v) plain = rowPlain[v * W + x] && labels[v * W + x] == labels[i];
      if (plain) {
        out[i] = labels[i];
        continue;
      }
      std::array<int32_t, 12> candidate;
      std::array<float, 12> weight;
      int32_t used = 1;
      // The pixel's own label takes slot 0, and the final comparison is strict, so a tie leaves
      // the pixel unchanged.
      candidate[0] = labels[i];
      weight[0] = 0;
      const int64_t left = std::max<int64_t>(0, x - radius), right = std::min<int64_t>(W - 1, x + radius);
      for (int64_t v = top; v <= bottom; ++v) {
        const float* row = spatial.data() + (v - y + radius) * side + radius;
        for (int64_t u = left; u <= right; ++u) {
          const int64_t p = v * W + u;
          const int32_t label = labels[p];
          int32_t slot = 0;
          while (slot < used && candidate[slot] != label) ++slot;
          if (slot == used) {
            // With all 12 slots in use, further labels are ignored, but labels already listed go
            // on collecting votes.
            if (used == 12) continue;
            candidate[used] = label;
            weight[used] = 0;
            ++used;
          }
          double d2 = 0;
          for (int32_t k = 0; k < 3; ++k) {
            const double d = smoothed[k][p] - smoothed[k][i];
            d2 += d * d;
          }
          const double scaled = d2 * q;
          const int32_t index = scaled < 1024 ? static_cast<int32_t>(scaled) : 1024;
          weight[slot] += row[u - x] * colourWeight[index];
        }
      }
      int32_t best = 0;
      for (int32_t s = 1; s < used; ++s)
        if (weight[s] > weight[best]) best = s;
      out[i] = candidate[best];
    }
  });
  return out;
}

WcRegions::Labels WcRegions::SplitBridges(const Labels& labels, int32_t& count, const WcKit::Planes& smoothed,
                                          double limit) const {
  CheckLabels(labels, count);
  WcKit::Mask interior = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  ForPixels([&](int64_t i) {
    const int64_t x = i % W, y = i / W;
    const int32_t g = labels[i];
    // All four sides are compared here, so a region's own border pixels are the ones marked. The
    // picture's edge again does not count as a border.
    interior[i] = (x == 0 || labels[i - 1] == g) && (x == W - 1 || labels[i + 1] == g) &&
                          (y == 0 || labels[i - W] == g) && (y == H - 1 || labels[i + W] == g)
                      ? 1
                      : 0;
  });
  const std::vector<double> radius = InscribedRadius(labels, count, interior);
  const Means means = RegionMeans(labels, count, smoothed);
  const uint64_t n = static_cast<uint64_t>(count);

  DelphiCounter contacts;
  // Only a thin region records its contacts, under the key thin x n + neighbour. With 10 regions,
  // thin region 3 touching 7 counts under 37, which splits back into 3 and 7. The keys are 64-bit
  // because the product can exceed 32 bits.
  auto contact = [&](int32_t a, int32_t b) {
    if (a == b) return;
    if (radius[a] <= limit) contacts.Increment(static_cast<uint64_t>(a) * n + b);
    if (radius[b] <= limit) contacts.Increment(static_cast<uint64_t>(b) * n + a);
  };
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const int64_t i = y * W + x;
      if (x < W - 1) contact(labels[i], labels[i + 1]);
      if (y < H - 1) contact(labels[i], labels[i + W]);
    }

  std::vector<int32_t> best(count, -1), second(count, -1), bestCount(count, 0), secondCount(count, 0);
  for (const auto& [key, v] : contacts.Items()) {
    const int32_t t = static_cast<int32_t>(key / n);
    const int32_t neighbour = static_cast<int32_t>(key % n);
    // Thin neighbours cannot inherit pixels. The two heirs are thus never dissolved themselves.
    if (radius[neighbour] <= limit) continue;
    // A new leader pushes the old one into second place. Equal counts keep the earlier entry, so
    // the order of Items() decides ties.
    if (best[t] < 0 || v > bestCount[t]) {
      second[t] = best[t];
      secondCount[t] = bestCount[t];
      best[t] = neighbour;
      bestCount[t] = v;
    } else if (second[t] < 0 || v > secondCount[t]) {
      second[t] = neighbour;
      secondCount[t] = v;
    }
  }
  auto distance = [&](int32_t a, int32_t b) {
    double sum = 0;
    for (int32_t k = 0; k < 3; ++k) {
      const double d = means.Values[a][k] - means.Values[b][k];
      sum += d * d;
    }
    return std::sqrt(sum);
  };
  std::vector<uint8_t> dissolved(count, 0);
  bool any = false;
  for (int32_t t = 0; t < count; ++t) {
    if (radius[t] > limit || best[t] < 0 || second[t] < 0) continue;
    // The region counts as a bridge if the way through its colour is at most about 1.3 times the
    // direct way. For neighbours 20 apart, 12 + 13 = 25 passes and 13 + 14 = 27 does not.
    if (distance(best[t], t) + distance(t, second[t]) <= distance(best[t], second[t]) * 1.2999999523162842) {
      dissolved[t] = 1;
      any = true;
    }
  }
  // Without a bridge, both the labels and count stay as they came in.
  if (!any) return labels;
  Labels out = labels;
  auto pixelDistance = [&](int64_t i, int32_t r) {
    double sum = 0;
    for (int32_t k = 0; k < 3; ++k) {
      const double d = smoothed[k][i] - means.Values[r][k];
      sum += d * d;
    }
    return sum;
  };
  ForPixels([&](int64_t i) {
    const int32_t t = labels[i];
    if (!dissolved[t]) return;
    // Every pixel goes to the neighbour with the nearer mean colour, and a tie goes to the one
    // with more contacts. The means are those from before the split.
    out[i] = pixelDistance(i, best[t]) <= pixelDistance(i, second[t]) ? best[t] : second[t];
  });
  return Compact(out, count);
}

WcRegions::Labels WcRegions::Cleanup(const Labels& labels, const WcKit::Planes& smoothed, int32_t& count) const {
  // The lower bound of 1.8 takes effect for scales below about 0.86.
  const double spatialSigma = std::max(1.8, Scale * 2.0999999046325684);
  Labels filtered = ModeFilter(labels, spatialSigma, smoothed, 6);
  filtered = ModeFilter(filtered, spatialSigma, smoothed, 6);
  // Filtering can wipe out labels, and SplitBridges needs a count that matches the labels it is
  // given.
  filtered = Compact(filtered, count);
  return SplitBridges(filtered, count, smoothed, 2.5);
}

}  // namespace gr
