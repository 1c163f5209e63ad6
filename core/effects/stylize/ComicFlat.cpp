// The flat colours of the comic painting: regions of similar colour merged
// across weak boundaries, white areas kept white, one colour per region in a
// comic palette with a soft shading inside large regions, and every pixel
// painted. All merging and colouring runs on one thread in a fixed order;
// only the blurs and the final painting use the team.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/Errors.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::ComicBook {

namespace {

using LabColour = std::array<double, 3>;

// The counters of one boundary between two labels.
struct EdgeCounts {
  double Length = 0;
  // Pixel pairs on full ink are counted here and left out of the gradient sum, so a drawn line
  // does not pass for a colour edge.
  double FullInk = 0;
  double GradientSum = 0;
  double GradientCount = 0;
  double Inked = 0;

  // A boundary wholly under full ink has no gradient samples and yields 0 instead of a division by
  // zero.
  double MeanGradient() const { return GradientSum / std::max(1.0, GradientCount); }
};

// Values per ordered pair of regions, kept in the order the pairs first came.
template <typename Value>
class PairTable {
 public:
  // Creates a default value on first use. The reference lasts only until the next call that adds a
  // pair, since the vector may then move. The pairs (1, 2) and (2, 1) are separate entries.
  Value& At(int32_t a, int32_t b) {
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32 | static_cast<uint32_t>(b);
    auto [it, added] = Index.try_emplace(key, Items.size());
    if (added) Items.push_back({a, b, Value{}});
    return Items[it->second].V;
  }
  struct Item {
    int32_t A, B;
    Value V;
  };
  std::vector<Item> Items;

 private:
  std::unordered_map<uint64_t, size_t> Index;
};

double Hypot(double a, double b) { return StableMath::Hypot(a, b); }

LabColour Mean(const std::array<double, 3>& sums, double count) {
  return {sums[0] / count, sums[1] / count, sums[2] / count};
}

// Compares only the storage of the first plane, which is enough to notice the same picture passed
// twice and to sum its regions once.
bool SamePlanes(const WcKit::Planes& a, const WcKit::Planes& b) {
  return &a == &b || (a.size() >= 3 && b.size() >= 3 && a[0].data() == b[0].data());
}

}  // namespace

// Merging is decided on the colours in seen, painting on those in flat. Labels are joined through
// parent, then region maps each label to its final region, and all later tables are indexed by
// that region's label. Whenever region changes, count and sums must be rebuilt before they are
// read.
WcKit::Planes Painting::PaintPass(const WcKit::Planes& flat, const WcKit::Planes& seen, const std::vector<float>& q,
                                  const std::vector<float>& ink, const std::vector<int32_t>& labels, int32_t c,
                                  double x, double ci, double lu, double l1, double l99, bool spread) const {
  if (static_cast<int64_t>(q.size()) != N || static_cast<int64_t>(ink.size()) != N ||
      static_cast<int64_t>(labels.size()) != N || c < 1) {
    throw ArgumentError("the flat colours need ink, mask and labels of the painting size");
  }
  const double n = static_cast<double>(N);

  // 1. Sums, gradients, the boundaries and their counters.
  const RegionTotals flatSums = RegionSums(labels, c, flat);
  const RegionTotals seenSums = SamePlanes(flat, seen) ? flatSums : RegionSums(labels, c, seen);
  std::vector<float> gradient = GradientEnergy(seen, U);
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) gradient[i] = gr::F(std::sqrt(static_cast<double>(gradient[i])) * U);
  });
  const std::vector<uint64_t> keys = Adjacency(labels, c);
  const size_t edges = keys.size();
  std::vector<EdgeCounts> counts(edges);
  // The key must match the one Adjacency builds, and the keys must be sorted for the search. With
  // c = 10 the labels 7 and 3 give 37, which ends() splits back into 3 and 7. A pair that is not
  // in keys would yield a wrong index.
  auto edgeOf = [&](int32_t a, int32_t b) {
    const uint64_t key = static_cast<uint64_t>(std::min(a, b)) * c + std::max(a, b);
    return static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
  };
  // Each pixel's boundary to the right and below (found on the workers);
  // the counters then add up in raster order on one thread.
  constexpr uint32_t kInside = 0xFFFFFFFFu;
  std::vector<uint32_t> right = ZeroedVector<uint32_t>(static_cast<size_t>(N));
  std::vector<uint32_t> below = ZeroedVector<uint32_t>(static_cast<size_t>(N));
  Kit.Team.ForRanges(Ph, [&](int64_t start, int64_t end) {
    for (int64_t y = start; y < end; ++y) {
      for (int64_t xx = 0; xx < Pw; ++xx) {
        const int64_t i = y * Pw + xx;
        right[i] = xx + 1 < Pw && labels[i] != labels[i + 1] ? static_cast<uint32_t>(edgeOf(labels[i], labels[i + 1]))
                                                             : kInside;
        below[i] = y + 1 < Ph && labels[i] != labels[i + Pw]
                       ? static_cast<uint32_t>(edgeOf(labels[i], labels[i + Pw]))
                       : kInside;
      }
    }
  });
  auto pair = [&](int64_t p, int64_t r, uint32_t edge) {
    if (edge == kInside) return;
    EdgeCounts& e = counts[edge];
    e.Length += 1;
    if (std::max(q[p], q[r]) > 0.25f) {
      e.FullInk += 1;
    } else {
      e.GradientSum += std::max(gradient[p], gradient[r]);
      e.GradientCount += 1;
    }
    if (std::max(ink[p], ink[r]) > 0.25f) e.Inked += 1;
  };
  // Floating-point sums depend on their order, so a fixed order keeps the result independent of
  // the number of workers.
  for (int64_t y = 0; y < Ph; ++y) {
    for (int64_t xx = 0; xx < Pw; ++xx) {
      const int64_t i = y * Pw + xx;
      if (xx + 1 < Pw) pair(i, i + 1, right[i]);
      if (y + 1 < Ph) pair(i, i + Pw, below[i]);
    }
  }
  ReleaseStorage(right);
  ReleaseStorage(below);
  ReleaseStorage(gradient);
  auto ends = [&](size_t e) {
    return std::pair<int32_t, int32_t>{static_cast<int32_t>(keys[e] / c), static_cast<int32_t>(keys[e] % c)};
  };
  std::vector<int32_t> parent = WcPlanes::Iota(c);

  // 2. First merge: similar colours across boundaries without ink or strong gradients.
  std::vector<size_t> merged;
  struct Candidate {
    double C;
    size_t Edge;
  };
  std::vector<Candidate> candidates;
  for (size_t e = 0; e < edges; ++e) {
    const EdgeCounts& k = counts[e];
    // More than three tenths under full ink is a drawn border, and no colour likeness merges
    // across it.
    if (k.FullInk > 0.3 * k.Length) continue;
    const auto [a, b] = ends(e);
    const LabColour ma = Mean(seenSums.Sums[a], seenSums.Counts[a]), mb = Mean(seenSums.Sums[b], seenSums.Counts[b]);
    const double dl = ma[0] - mb[0], da = ma[1] - mb[1], db = ma[2] - mb[2];
    // Lightness counts 0.7 as much as colour (0.49 is its square): differences of 10 in lightness
    // and 3 in one colour axis give sqrt(49 + 9), about 7.6.
    const double distance = std::sqrt(0.49 * dl * dl + da * da + db * db);
    // This compares the original labels, not the regions grown so far. A weak gradient merges at
    // once below 11; a gradient of x or more needs a distance below 6 and waits for the sorted
    // pass.
    if (x > k.MeanGradient() && distance < 11) {
      WcPlanes::Union(parent, b, a);  // the root of a goes under the root of b
      merged.push_back(e);
    } else if (distance < 6) {
      candidates.push_back({distance, e});
    }
  }

  // 3. The candidates, closest first, between the grown regions.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) {
    // Equal distances are settled by the boundary index, so the merge order is fully determined.
    return l.C < r.C || (l.C == r.C && l.Edge < r.Edge);
  });
  {
    std::vector<double> rootCount(c, 0.0);
    std::vector<std::array<double, 3>> rootSums(c, {0, 0, 0});
    for (int32_t l = 0; l < c; ++l) {
      const int32_t r = WcPlanes::Find(parent, l);
      rootCount[r] += seenSums.Counts[l];
      for (size_t k = 0; k < 3; ++k) rootSums[r][k] += seenSums.Sums[l][k];
    }
    for (const Candidate& candidate : candidates) {
      const auto [a, b] = ends(candidate.Edge);
      const int32_t r1 = WcPlanes::Find(parent, a), r2 = WcPlanes::Find(parent, b);
      if (r1 != r2) {
        // Each merge moves the region's mean, so with spread the distance is taken afresh between
        // the current means and must stay below 6, here without the lower weight for lightness.
        // This stops a chain of small steps from joining distant colours.
        if (spread) {
          const LabColour m1 = Mean(rootSums[r1], rootCount[r1]), m2 = Mean(rootSums[r2], rootCount[r2]);
          const double d2 = (m1[0] - m2[0]) * (m1[0] - m2[0]) + (m1[1] - m2[1]) * (m1[1] - m2[1]) +
                            (m1[2] - m2[2]) * (m1[2] - m2[2]);
          if (d2 >= 36) continue;
        }
        // Both are roots, so linking them directly is enough. The totals of r1 go stale, but it is
        // no longer looked up as a root.
        parent[r1] = r2;
        rootCount[r2] += rootCount[r1];
        for (size_t k = 0; k < 3; ++k) rootSums[r2][k] += rootSums[r1][k];
      }
      // Recorded even when both sides were already joined, because the white protection may undo
      // the other links and then needs this one.
      merged.push_back(candidate.Edge);
    }
  }

  // Per region (indexed by its root label): count and Flat sums.
  std::vector<int32_t> region(c);
  std::vector<double> count;
  std::vector<std::array<double, 3>> sums;
  // Labels that are not the root of a region end with a count of 0, which later steps use to skip
  // them.
  auto regionStats = [&] {
    count.assign(c, 0.0);
    sums.assign(c, {0, 0, 0});
    for (int32_t l = 0; l < c; ++l) {
      count[region[l]] += flatSums.Counts[l];
      for (size_t k = 0; k < 3; ++k) sums[region[l]][k] += flatSums.Sums[l][k];
    }
  };
  auto fixRoots = [&] {
    for (int32_t l = 0; l < c; ++l) region[l] = WcPlanes::Find(parent, l);
  };
  fixRoots();
  regionStats();

  // 4. White protection: dark or coloured labels merged into a white region leave it.
  {
    std::vector<int32_t> members(c, 0);
    for (int32_t l = 0; l < c; ++l) ++members[region[l]];
    std::vector<uint8_t> split(c, 0);
    bool any = false;
    for (int32_t l = 0; l < c; ++l) {
      const int32_t r = region[l];
      // A region of one label has nothing to give up.
      if (r == l && members[r] == 1) continue;
      const LabColour rm = Mean(sums[r], count[r]), lm = Mean(flatSums.Sums[l], flatSums.Counts[l]);
      const bool rootWhite = rm[0] > 88 && Hypot(rm[1], rm[2]) < 10;
      const bool labelNotWhite = lm[0] < 85 || Hypot(lm[1], lm[2]) >= 12;
      const double dl = 0.7 * (rm[0] - lm[0]), da = rm[1] - lm[1], db = rm[2] - lm[2];
      // In a white region of lightness 92, a grey label of 60 is 0.7 * 32 = 22.4 away and leaves,
      // while one of 70 is 15.4 away and stays.
      if (rootWhite && labelNotWhite && std::sqrt(dl * dl + da * da + db * db) > 20) {
        split[l] = 1;
        any = true;
      }
    }
    if (any) {
      // The labels that stay keep their region together; when the former
      // root itself left, the first label that stayed holds them instead, so
      // the root does not take the region's labels along.
      std::vector<int32_t> holder(c, -1);
      for (int32_t l = 0; l < c; ++l) {
        const int32_t r = region[l];
        if (holder[r] < 0 && split[l] == 0) holder[r] = split[r] == 0 ? r : l;
      }
      // The links are rebuilt from scratch because a union cannot be taken back. A region may get
      // another root label here, hence the new roots and totals afterwards.
      parent = WcPlanes::Iota(c);
      for (int32_t l = 0; l < c; ++l) {
        if (split[l] == 0) WcPlanes::Union(parent, l, holder[region[l]]);  // the holder goes under the label
      }
      for (size_t e : merged) {
        const auto [a, b] = ends(e);
        // Labels that left together and were merged directly stay joined, so a dark shape does not
        // fall apart into its labels.
        if (split[a] != 0 && split[b] != 0) WcPlanes::Union(parent, a, b);
      }
      fixRoots();
      regionStats();
    }
  }

  // 5. Small regions enclosed by ink whose boundary to a big one is weak go to it.
  {
    std::vector<double> inkedBoundary(c, 0.0), plainBoundary(c, 0.0);
    PairTable<double> weak;
    for (size_t e = 0; e < edges; ++e) {
      const auto [a, b] = ends(e);
      const int32_t p = region[a], r = region[b];
      if (p == r) continue;
      const EdgeCounts& k = counts[e];
      const bool inked = k.Inked > 0.3 * k.Length;
      // Every boundary is booked as either inked or plain for both of its regions, so the two
      // totals make up a region's whole border with others.
      std::vector<double>& boundary = inked ? inkedBoundary : plainBoundary;
      boundary[p] += k.Length;
      boundary[r] += k.Length;
      if (!inked && k.MeanGradient() < 4.5) {
        weak.At(p, r) += k.Length;
        weak.At(r, p) += k.Length;
      }
    }
    std::vector<int32_t> sentTo(c, -1);
    bool any = false;
    for (const auto& item : weak.Items) {
      const int32_t s = item.A, t = item.B;
      // At least 0.6 of the plain border must be weak towards one neighbour. Two neighbours cannot
      // both reach that, so sentTo[s] is set at most once. With 50 inked and 40 plain, the weak
      // part must be at least 24.
      if (count[t] > 20 * count[s] && count[s] < 0.02 * n && inkedBoundary[s] >= plainBoundary[s] &&
          item.V >= 0.6 * plainBoundary[s]) {
        sentTo[s] = t;
        any = true;
      }
    }
    if (any) {
      // Each link leads to a region more than twenty times larger, so the chains end.
      for (int32_t l = 0; l < c; ++l) {
        while (sentTo[region[l]] >= 0) region[l] = sentTo[region[l]];
      }
      regionStats();
    }
  }

  // 6. The lightness stretch.
  const double stretch = std::min(1.4, 92 / std::max(1.0, l99 - l1));

  // 7. The length-weighted lightness around each region.
  std::vector<double> around(c, 0.0);
  if (spread) {
    std::vector<double> weightSum(c, 0.0), lightSum(c, 0.0);
    for (size_t e = 0; e < edges; ++e) {
      const auto [a, b] = ends(e);
      const int32_t p = region[a], r = region[b];
      if (p == r) continue;
      const double length = counts[e].Length;
      lightSum[p] += length * sums[r][0] / count[r];
      weightSum[p] += length;
      lightSum[r] += length * sums[p][0] / count[p];
      weightSum[r] += length;
    }
    for (int32_t k = 0; k < c; ++k) {
      // A region without neighbours counts as surrounded by its own lightness, so the push in the
      // next step leaves it unchanged.
      if (count[k] > 0) around[k] = weightSum[k] > 0 ? lightSum[k] / weightSum[k] : sums[k][0] / count[k];
    }
  }

  // 8. Region colours.
  std::vector<LabColour> colour(c, {0, 0, 0});
  std::vector<double> meanL(c, 0.0);
  std::vector<uint8_t> white(c, 0), large(c, 0), locked(c, 0);
  const double mid = (l1 + l99) / 2;
  for (int32_t k = 0; k < c; ++k) {
    if (count[k] <= 0) continue;
    const LabColour m = Mean(sums[k], count[k]);
    double l = m[0];
    // Doubles a small region's difference from its surroundings: lightness 40 within 50 becomes
    // 30.
    if (spread && count[k] <= 0.05 * n) l = std::clamp(2 * l - around[k], 0.0, 100.0);
    meanL[k] = l;
    double lp = l;
    // The middle of the range lands on 52. With l1 = 10 and l99 = 80 the factor is about 1.31 and
    // the middle 45, so lightness 60 becomes about 71.7.
    if (stretch > 1) lp = std::clamp((l - mid) * stretch + 52, 2.0, 98.0);
    auto [mm, nn, oo] = WcPlanes::ShadeColour(lp, m[1], m[2], std::min(1.5, ci) * 0.34);
    const double p = std::clamp(2 - ci, 0.0, 1.0);
    // Moves the lightness part of the way to 100. With ci = 1, a value of 50 becomes 62 for lu = 1
    // and 72 for lu = 1.5. From ci = 2 on, only the part of lu above 1 lightens.
    mm += (p * 0.24 * std::min(1.0, lu) + std::max(0.0, lu - 1) * 0.4) * (100 - mm);
    // Below 1, lu scales back whatever lightening came out so far: from 50 to 60 becomes 55 at lu
    // = 0.5. Darkening is left alone.
    if (lu < 1 && mm > l) mm = l + (mm - l) * lu;
    nn *= 0.92;
    oo *= 0.92;
    // Decided before ci strengthens the colour, so a higher ci does not take regions out of the
    // white.
    white[k] = mm > 91 && Hypot(nn, oo) < 9 ? 1 : 0;
    if (ci > 1) {
      const double s = std::clamp(Hypot(ci * nn, ci * oo) / 40, 0.0, 1.0);
      // Strong colours get darker as ci grows: at ci = 1.5 a region at full strength loses 3.
      mm -= s * (ci - 1) * 6;
    }
    large[k] = count[k] / A > 0.01 ? 1 : 0;
    colour[k] = {mm, ci * nn, ci * oo};
  }

  // 9. A small region that would vanish into its big neighbour is set apart by 10 in lightness.
  {
    PairTable<double> shared;
    for (size_t e = 0; e < edges; ++e) {
      const auto [a, b] = ends(e);
      const int32_t p = region[a], r = region[b];
      if (p == r) continue;
      const bool pSmall = count[p] <= 0.05 * n, rSmall = count[r] <= 0.05 * n;
      if (pSmall == rSmall) continue;
      // The small region always comes first in the pair, so the best partner below is found for
      // small regions only.
      shared.At(pSmall ? p : r, pSmall ? r : p) += counts[e].Length;
    }
    std::vector<int32_t> best(c, -1);
    std::vector<double> bestLength(c, 0.0);
    for (const auto& item : shared.Items) {
      if (best[item.A] < 0 || item.V > bestLength[item.A]) {
        best[item.A] = item.B;
        bestLength[item.A] = item.V;
      }
    }
    for (int32_t s = 0; s < c; ++s) {
      const int32_t t = best[s];
      if (t < 0) continue;
      if (std::abs(colour[s][0] - colour[t][0]) < 10 &&
          Hypot(colour[s][1] - colour[t][1], colour[s][2] - colour[t][2]) < 8) {
        // Goes darker beside a light neighbour and lighter beside a dark one, so the result stays
        // within range: beside 70 it becomes 60, beside 30 it becomes 40. Only small regions
        // change here, so the order of the loop does not matter.
        colour[s][0] = colour[t][0] >= 50 ? colour[t][0] - 10 : colour[t][0] + 10;
        // A white region would be painted as plain paper and lose the new lightness; the lock
        // keeps step 11 from giving it the neighbour's paint after all.
        white[s] = 0;
        locked[s] = 1;
      }
    }
  }

  // 10. Shading: the low-frequency rest of the colours inside large regions.
  const int32_t sw = std::max(4, Pw / 6), sh = std::max(4, Ph / 6);
  WcKit::Planes shading(3);
  for (size_t ch = 0; ch < 3; ++ch) {
    std::vector<float> residual = ZeroedVector<float>(static_cast<size_t>(N));
    Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
      for (int64_t i = start; i < end; ++i) {
        const int32_t r = region[labels[i]];
        // Pixels outside large regions stay 0, so the blur lets the shading fade out towards them.
        if (large[r] == 0) continue;
        const double mean = ch == 0 ? meanL[r] : sums[r][ch] / count[r];
        residual[i] = gr::F(flat[ch][i] - mean);
      }
    });
    residual = Kit.Blur<float>(std::move(residual), Pw, Ph, 3, 3);
    std::vector<float> small = Kit.Resize(residual, Pw, Ph, sw, sh);
    ReleaseStorage(residual);
    for (float& v : small) {
      // Limits the shading to 16 * 0.7 = 11.2 in lightness and 8.4 in colour, the latter scaled by
      // ci up to 12.6. The second blur follows so that the limits leave no visible steps.
      v = ch == 0 ? gr::F(std::clamp(v * std::max(1.0, stretch), -16.0, 16.0) * 0.7)
                  : gr::F(std::clamp(static_cast<double>(v), -12.0, 12.0) * 0.7 * std::min(1.5, ci));
    }
    small = Kit.Blur<float>(std::move(small), sw, sh, 5, 5);
    shading[ch] = Resize(small, sw, sh, Pw, Ph, Kit);
  }

  // 11. Small regions close in colour to the large region they touch most take its paint.
  std::vector<int32_t> override(c, -1);
  {
    struct Touch {
      double Pixels = 0;
      std::array<double, 3> Sum{0, 0, 0};
    };
    PairTable<Touch> touches;
    auto touch = [&](int64_t p, int64_t r) {
      const int32_t a = region[labels[p]], b = region[labels[r]];
      if (a == b || large[a] == large[b] || white[a] != 0 || white[b] != 0) return;
      const bool aLarge = large[a] != 0;
      const int64_t side = aLarge ? p : r;
      const int32_t big = aLarge ? a : b;
      Touch& t = touches.At(aLarge ? b : a, big);
      t.Pixels += 1;
      // Sums the large region's paint with its shading at the border pixels, so the comparison
      // below uses the colour actually seen beside the small region.
      for (size_t k = 0; k < 3; ++k) t.Sum[k] += colour[big][k] + shading[k][side];
    };
    for (int64_t y = 0; y < Ph; ++y) {
      for (int64_t xx = 0; xx < Pw; ++xx) {
        const int64_t i = y * Pw + xx;
        if (xx + 1 < Pw) touch(i, i + 1);
        if (y + 1 < Ph) touch(i, i + Pw);
      }
    }
    // Holds positions in touches.Items, not region labels; on a tie the pair met first wins.
    std::vector<int32_t> best(c, -1);
    for (size_t k = 0; k < touches.Items.size(); ++k) {
      const auto& item = touches.Items[k];
      if (best[item.A] < 0 || item.V.Pixels > touches.Items[best[item.A]].V.Pixels) {
        best[item.A] = static_cast<int32_t>(k);
      }
    }
    for (int32_t s = 0; s < c; ++s) {
      if (best[s] < 0 || locked[s] != 0) continue;
      const auto& item = touches.Items[best[s]];
      const LabColour m = Mean(item.V.Sum, item.V.Pixels);
      const double dl = 0.7 * (colour[s][0] - m[0]), da = colour[s][1] - m[1], db = colour[s][2] - m[2];
      // The target is a large region and only regions that are not large get an entry, so an
      // override never leads to another one.
      if (std::sqrt(dl * dl + da * da + db * db) < 14) override[s] = item.B;
    }
  }

  // 12. Painting, rows in parallel.
  WcKit::Planes out(3);
  for (auto& plane : out) plane = ZeroedVector<float>(static_cast<size_t>(N));
  Kit.Team.For(Ph, [&](int64_t row) {
    for (int64_t i = row * Pw; i < (row + 1) * Pw; ++i) {
      int32_t r = region[labels[i]];
      // Only the paint is swapped; the shading added below still comes from the pixel's own place.
      if (override[r] >= 0) r = override[r];
      std::array<double, 3> rgb;
      if (white[r] != 0) {
        rgb = Paper;
      } else {
        const double l = colour[r][0] + shading[0][i], a = colour[r][1] + shading[1][i];
        const double b = colour[r][2] + shading[2][i];
        rgb = WcPlanes::LabToRgb(l, a, b);
        // Colours that RGB cannot show go through FitGamut; the test first spares all other pixels
        // that work.
        if (std::any_of(rgb.begin(), rgb.end(), [](double v) { return v < 0 || v > 1; })) {
          rgb = WcPlanes::FitGamut(l, a, b);
        }
      }
      for (size_t k = 0; k < 3; ++k) out[k][i] = gr::F(rgb[k]);
    }
  });
  return out;
}

}  // namespace gr::ComicBook
