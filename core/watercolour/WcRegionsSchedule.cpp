// The visible edges of the target, the per-region density plane and the
// order in which the wash regions are painted.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/brushes/Finish.h"
#include "core/image/Numerics.h"
#include "core/image/Sorting.h"
#include "core/watercolour/WcRegions.h"

namespace gr {

// Separable Sobel: a difference along the derivative, then 1-2-1 smoothing across it. A ramp
// rising by 1 per pixel gives a difference of 2 and a result of 8 away from the borders.
WcRegions::Plane WcRegions::Sobel(std::span<const float> plane, bool vertical) const {
  CheckPlane(plane.size(), "the Sobel plane");
  Plane difference = ZeroedVector<float>(static_cast<size_t>(N)), out = ZeroedVector<float>(static_cast<size_t>(N));
  Kit.Team.For(H, [&](int64_t y) {
    const int64_t up = std::max<int64_t>(0, y - 1) * W, down = std::min<int64_t>(H - 1, y + 1) * W;
    for (int64_t x = 0; x < W; ++x) {
      if (vertical) {
        difference[y * W + x] = F(static_cast<double>(plane[down + x]) - plane[up + x]);
      } else {
        const int64_t left = std::max<int64_t>(0, x - 1), right = std::min<int64_t>(W - 1, x + 1);
        difference[y * W + x] = F(static_cast<double>(plane[y * W + right]) - plane[y * W + left]);
      }
    }
  });
  // The smoothing reads neighbouring rows of difference, so it cannot be folded into the first
  // pass.
  Kit.Team.For(H, [&](int64_t y) {
    const int64_t up = std::max<int64_t>(0, y - 1) * W, down = std::min<int64_t>(H - 1, y + 1) * W;
    for (int64_t x = 0; x < W; ++x) {
      const float t = difference[y * W + x];
      double across;
      if (vertical) {
        const int64_t left = std::max<int64_t>(0, x - 1), right = std::min<int64_t>(W - 1, x + 1);
        across = static_cast<double>(difference[y * W + left]) + difference[y * W + right];
      } else {
        across = static_cast<double>(difference[up + x]) + difference[down + x];
      }
      out[y * W + x] = F(2.0 * t + across);
    }
  });
  return out;
}

std::vector<uint8_t> WcRegions::EdgeMask(const WcKit::Planes& target, std::span<const float> importance) const {
  if (target.size() < 3) throw ArgumentError("the edge mask needs three target planes");
  for (int32_t k = 0; k < 3; ++k) CheckPlane(target[k].size(), "a target plane");
  CheckPlane(importance.size(), "the importance");
  WcKit::Planes blurred;
  for (int32_t k = 0; k < 3; ++k) blurred.push_back(Kit.Blur(CopiedVector(target[k]), W, H, 2 * Scale, 2 * Scale));
  blurred = Kit.Bilateral(blurred, W, H, 12, 3 * Scale);
  Plane gradient = ZeroedVector<float>(static_cast<size_t>(N));
  for (int32_t k = 0; k < 3; ++k) {
    const Plane v = Sobel(blurred[k], true);
    const Plane h = Sobel(blurred[k], false);
    // Squared derivatives of all three planes add up in one gradient. The planes run one after
    // another, so each worker writes only its own pixels.
    ForPixels([&](int64_t i) { gradient[i] = gradient[i] + v[i] * v[i] + h[i] * h[i]; });
  }
  const float scale = F(Scale);
  std::vector<uint8_t> edges = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  ForPixels([&](int64_t i) {
    // The factor 0.125 cancels the Sobel gain of 8 and leaves a slope per pixel.
    const float strength = F(std::sqrt(gradient[i]) * 0.125) / scale;
    // Important areas need less contrast: the threshold falls from 4 at importance 0 to 2.5 at 0.6
    // and above, with 3.25 at 0.3.
    edges[i] = strength > Finish::Clamp01(importance[i] / 0.6f) * -1.5f + 4 ? 1 : 0;
  });
  return edges;
}

// The first pass finds weighted centroids and means, the second the moments around them. Centring
// removes the constant term from the equations, leaving a 2 x 2 system per region.
std::vector<double> WcRegions::PlanarFit(std::span<const float> values, const Labels& labels, int32_t count,
                                         std::span<const double> weights) const {
  CheckLabels(labels, count);
  CheckPlane(values.size(), "the values");
  CheckPlane(weights.size(), "the weights");
  struct Sums {
    double W = 0, X = 0, Y = 0, V = 0;
    double Sxx = 0, Sxy = 0, Syy = 0, Sxv = 0, Syv = 0, Svv = 0;
  };
  std::vector<Sums> s(static_cast<size_t>(count));
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const int64_t i = y * W + x;
      Sums& r = s[labels[i]];
      const double w = weights[i];
      r.W += w;
      r.X += x * w;
      r.Y += y * w;
      r.V += w * values[i];
    }
  for (Sums& r : s) {
    // Keeps the divisions defined for a region whose weights are all zero; its means then come out
    // as 0.
    r.W += 0.000000001;
    r.X /= r.W;
    r.Y /= r.W;
    r.V /= r.W;
  }
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const int64_t i = y * W + x;
      Sums& r = s[labels[i]];
      const double w = weights[i];
      const double dx = x - r.X, dy = y - r.Y, dv = values[i] - r.V;
      r.Sxx += (dx * dx) * w;
      r.Sxy += (dx * dy) * w;
      r.Syy += (dy * dy) * w;
      r.Sxv += (dx * dv) * w;
      r.Syv += (dy * dv) * w;
      r.Svv += w * (dv * dv);
    }
  struct Plane3 {
    double Bx, By, Lo, Hi;
  };
  std::vector<Plane3> fit(static_cast<size_t>(count));
  for (int32_t g = 0; g < count; ++g) {
    const Sums& r = s[g];
    // The ridge is at least 1, so the determinant m stays positive even for one pixel or a
    // straight line, given weights that are not negative. A single pixel has no spread and gets
    // slopes of 0.
    const double lambda = (r.Sxx + r.Syy) * 0.001 + 1;
    const double m = (r.Sxx + lambda) * (r.Syy + lambda) - r.Sxy * r.Sxy;
    const double variance = r.Svv / r.W;
    const double sd = variance > 0 ? std::sqrt(variance) : 0;
    // Cramer's rule for the two slopes, followed by the limits. A mean of 0.5 with a deviation of
    // 0.1 allows 0.3 to 0.7.
    fit[g] = {((r.Syy + lambda) * r.Sxv - r.Syv * r.Sxy) / m, ((r.Sxx + lambda) * r.Syv - r.Sxy * r.Sxv) / m,
              r.V - 2 * sd, r.V + 2 * sd};
  }
  std::vector<double> out = ZeroedVector<double>(static_cast<size_t>(N));
  Kit.Team.For(H, [&](int64_t y) {
    for (int64_t x = 0; x < W; ++x) {
      const int64_t i = y * W + x;
      const Sums& r = s[labels[i]];
      const Plane3& f = fit[labels[i]];
      // Pixels of weight 0 get a value too, possibly far from the centroid, where the limits stop
      // the plane from running away.
      double p = f.Bx * (x - r.X) + r.V + f.By * (y - r.Y);
      if (p < f.Lo) p = f.Lo;
      if (p > f.Hi) p = f.Hi;
      out[i] = p;
    }
  });
  return out;
}

// The tolerance follows the smaller magnitude but never drops below 1e-12. At 40 it is 4e-11, so a
// difference of 1e-11 counts as equal.
int WcRegions::FuzzyCompare(double a, double b) {
  if (std::fabs(a - b) <= std::max(1e-12, std::min(std::fabs(a), std::fabs(b)) * 1e-12)) return 0;
  return a < b ? -1 : 1;
}

// Sorts the borders between regions into strong and weak, joins regions across weak ones, and then
// colours the groups greedily so that strongly bordered painted groups get different passes.
std::vector<int32_t> WcRegions::Schedule(const Labels& labels, int32_t count, std::span<const uint8_t> edges,
                                         std::span<const std::array<double, 3>> means, std::span<const int32_t> sizes,
                                         std::vector<uint8_t>& painted, std::span<const double> meanFlat) const {
  CheckLabels(labels, count);
  CheckPlane(edges.size(), "the edge mask");
  const size_t regions = static_cast<size_t>(count);
  if (means.size() != regions || sizes.size() != regions || painted.size() != regions || meanFlat.size() != regions) {
    throw ArgumentError("the schedule needs a mean, size, painted flag and flatness per region");
  }
  // Contacts of every touching pair, and how many of them lie on an edge.
  struct Contact {
    int32_t Count = 0;
    int32_t OnEdge = 0;
  };
  std::unordered_map<int64_t, Contact> contacts;
  auto touch = [&](int64_t i, int64_t j) {
    const int32_t a = labels[i], b = labels[j];
    if (a == b) return;
    // The lower label comes first, so both directions share one entry: with 10 regions, 7 and 3
    // meet under key 37.
    Contact& c = contacts[static_cast<int64_t>(std::min(a, b)) * count + std::max(a, b)];
    ++c.Count;
    // An edge pixel on either side of the contact is enough.
    if (edges[i] || edges[j]) ++c.OnEdge;
  };
  for (int64_t i = 0; i < N; ++i) {
    if (i % W < W - 1) touch(i, i + 1);
    if (i < N - W) touch(i, i + W);
  }
  std::vector<int64_t> keys;
  keys.reserve(contacts.size());
  for (const auto& entry : contacts) keys.push_back(entry.first);
  // The hash map's iteration order is unspecified. Sorted keys fix the candidates' indices, which
  // later decide ties.
  std::sort(keys.begin(), keys.end());

  auto distance = [&](int32_t a, int32_t b) {
    double sum = 0;
    for (int32_t k = 0; k < 3; ++k) {
      const double d = means[a][k] - means[b][k];
      sum += d * d;
    }
    return std::sqrt(sum);
  };
  struct Candidate {
    double Distance;
    int32_t A, B;
  };
  std::vector<std::vector<int32_t>> strong(regions);
  std::vector<Candidate> candidates;
  for (int64_t key : keys) {
    const int32_t a = static_cast<int32_t>(key / count), b = static_cast<int32_t>(key % count);
    const Contact& c = contacts[key];
    const double dist = distance(a, b);
    // A border is edgy if more than 35 % of its contacts lie on an edge and the colours differ
    // enough. The required distance runs from 6 at flatness 0 to 20 at flatness 1, using the less
    // flat side.
    const bool edgy = static_cast<double>(c.OnEdge) / c.Count > 0.35 &&
                      dist > std::min(meanFlat[a], meanFlat[b]) * 14 + 6;
    // A colour distance above 40 makes a strong border even without any visible edge.
    if (edgy || dist > 40) {
      strong[a].push_back(b);
      strong[b].push_back(a);
    } else {
      candidates.push_back({dist, a, b});
    }
  }
  std::vector<int32_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  // The closest colours join first; distances that count as equal follow the candidates' index.
  Sorting::QuickSort(order, [&](int32_t x, int32_t y) {
    const int c = FuzzyCompare(candidates[x].Distance, candidates[y].Distance);
    return c != 0 ? c : (x < y ? -1 : (x > y ? 1 : 0));
  });

  // Weakly bordered neighbours join into groups that no strong border crosses.
  std::vector<int32_t> parent(regions);
  // Members and group sizes are kept up to date only at a group's root.
  std::vector<std::vector<int32_t>> members(regions);
  std::vector<int64_t> groupSize(regions);
  for (int32_t r = 0; r < count; ++r) {
    parent[r] = r;
    members[r] = {r};
    groupSize[r] = sizes[r];
  }
  auto find = [&](int32_t r) {
    while (parent[r] != r) {
      // Path halving: each visited region is linked to its grandparent, which shortens later
      // searches.
      parent[r] = parent[parent[r]];
      r = parent[r];
    }
    return r;
  };
  for (int32_t index : order) {
    const Candidate& c = candidates[index];
    int32_t keeper = find(c.A), other = find(c.B);
    if (keeper == other) continue;
    // The group with fewer members is scanned and moved, whatever its pixel area.
    if (members[keeper].size() < members[other].size()) std::swap(keeper, other);
    bool blocked = false;
    for (int32_t m : members[other]) {
      // Strong borders are recorded on both sides, so checking the smaller group's members finds
      // every one between the two groups. A blocked pair needs no retry, since groups only grow
      // and the strong border remains.
      for (int32_t s : strong[m])
        if (find(s) == keeper) {
          blocked = true;
          break;
        }
      if (blocked) break;
    }
    if (blocked) continue;
    parent[other] = keeper;
    members[keeper].insert(members[keeper].end(), members[other].begin(), members[other].end());
    members[other].clear();
    groupSize[keeper] += groupSize[other];
  }

  std::vector<uint8_t> rootPainted(regions, 0);
  for (int32_t r = 0; r < count; ++r)
    if (painted[r]) rootPainted[find(r)] = 1;
  for (int32_t r = 0; r < count; ++r) painted[r] = rootPainted[find(r)];

  // Painted groups take the lowest pass no strongly bordered group holds.
  std::vector<int32_t> visit(regions);
  for (int32_t r = 0; r < count; ++r) visit[r] = r;
  // Larger groups choose their pass first, and equal sizes keep index order. Outdated sizes of
  // absorbed regions do not matter, because the loop below skips everything but roots.
  std::stable_sort(visit.begin(), visit.end(), [&](int32_t a, int32_t b) { return groupSize[a] > groupSize[b]; });
  std::vector<int32_t> pass(regions, -1);
  std::vector<uint8_t> taken;
  for (int32_t r : visit) {
    if (find(r) != r || !rootPainted[r]) continue;
    taken.assign(1, 0);
    for (int32_t m : members[r])
      for (int32_t s : strong[m]) {
        const int32_t p = pass[find(s)];
        // Groups that are unpainted or not yet visited hold no pass and reserve none.
        if (p < 0) continue;
        if (static_cast<size_t>(p) >= taken.size()) taken.resize(static_cast<size_t>(p) + 1, 0);
        taken[p] = 1;
      }
    int32_t j = 0;
    while (static_cast<size_t>(j) < taken.size() && taken[j]) ++j;
    pass[r] = j;
  }
  std::vector<int32_t> result(regions);
  // An unpainted group still has -1 and is reported as 0, the same as the first pass; only painted
  // tells the two apart.
  for (int32_t r = 0; r < count; ++r) result[r] = std::max(0, pass[find(r)]);
  return result;
}

}  // namespace gr
