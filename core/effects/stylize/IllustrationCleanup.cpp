// The illustration's region clean-up: a Gaussian-weighted vote of the labels
// near region boundaries rounds ragged outlines, and small connected pieces
// join the neighbour they share the longest boundary with, unless they are
// distinct enough in colour to stay as details.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/DelphiCounter.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::Illustration {

namespace {

// Cleans a label plane in two alternating steps, a smoothing vote and a merge of small pieces,
// which CleanRegions runs twice. ModeFilter asks BoundaryDistance which pixels have another label
// in reach, so flat areas skip the vote. MergeSmall numbers the pieces anew and joins them through
// a union-find forest, so its result no longer carries the labels it was given. The const methods
// build new planes and leave their inputs alone. The constant below marks a pixel with no boundary
// found yet, and adding 1 to it still fits in 32 bits.
constexpr int32_t kFar = (1 << 30) - 1;
// A window's vote counts at most this many labels.
constexpr int32_t kCandidates = 12;

// The (2R + 1)^2 weights of one vote, row offsets outer; R = 0 when there is none.
struct VoteKernel {
  int32_t R = 0;
  std::vector<double> Weights;
};

// The radius covers 2.5 sigma, rounded up: sigma 3 gives R = 8 and 17 * 17 = 289 weights. They are
// not normalised, because a vote only compares sums taken with the same kernel. The negated test
// also turns a NaN sigma into no kernel.
VoteKernel KernelFor(double sigma) {
  VoteKernel kernel;
  if (!(sigma > 0)) return kernel;
  kernel.R = std::max(1, ToInt32(std::ceil(2.5 * sigma)));
  const int32_t side = 2 * kernel.R + 1;
  kernel.Weights.resize(static_cast<size_t>(side) * side);
  for (int32_t i = -kernel.R; i <= kernel.R; ++i) {
    for (int32_t j = -kernel.R; j <= kernel.R; ++j) {
      kernel.Weights[static_cast<size_t>(i + kernel.R) * side + (j + kernel.R)] =
          StableMath::Exp(-(static_cast<double>(i) * i + static_cast<double>(j) * j) / (2 * sigma * sigma));
    }
  }
  return kernel;
}

}  // namespace

// Gives the chessboard distance to the nearest boundary pixel, which is one with a different label
// among its eight neighbours. The picture's border is no boundary, so a plane with a single label
// stays at kFar throughout.
std::vector<int32_t> Painting::BoundaryDistance(std::span<const int32_t> labels) const {
  CheckPlane(labels.size());
  const int32_t w = WorkW, h = WorkH;
  std::vector<int32_t> dist = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  Kit.Team.For(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t own = labels[static_cast<size_t>(y) * w + x];
      bool edge = false;
      for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1) && !edge; ++yy) {
        for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
          if (labels[static_cast<size_t>(yy) * w + xx] != own) {
            edge = true;
            break;
          }
        }
      }
      dist[static_cast<size_t>(y) * w + x] = edge ? 0 : kFar;
    }
  });
  // The two sweeps carry distances down and right, then up and left. They must run in this order
  // on one thread, since each pixel reads neighbours the same sweep has just updated.
  for (int64_t i = 0; i < Count; ++i) {
    const int32_t x = static_cast<int32_t>(i % w), y = static_cast<int32_t>(i / w);
    int32_t v = dist[i];
    if (x > 0) v = std::min(v, dist[i - 1] + 1);
    if (y > 0) {
      v = std::min(v, dist[i - w] + 1);
      if (x > 0) v = std::min(v, dist[i - w - 1] + 1);
      if (x + 1 < w) v = std::min(v, dist[i - w + 1] + 1);
    }
    dist[i] = v;
  }
  for (int64_t i = Count - 1; i >= 0; --i) {
    const int32_t x = static_cast<int32_t>(i % w), y = static_cast<int32_t>(i / w);
    int32_t v = dist[i];
    if (x + 1 < w) v = std::min(v, dist[i + 1] + 1);
    if (y + 1 < h) {
      v = std::min(v, dist[i + w] + 1);
      if (x > 0) v = std::min(v, dist[i + w - 1] + 1);
      if (x + 1 < w) v = std::min(v, dist[i + w + 1] + 1);
    }
    dist[i] = v;
  }
  return dist;
}

// Each pixel takes the label with the largest weight sum in its window. Votes read the input plane
// and write another, so the order in which rows finish cannot change the result. The sigma1 kernel
// serves pixels where m is above 0.5; with an empty m or sigma1 = 0, sigma0 applies throughout.
std::vector<int32_t> Painting::ModeFilter(std::span<const int32_t> labels, double sigma0, double sigma1,
                                          std::span<const float> m) const {
  CheckPlane(labels.size());
  if (!m.empty()) CheckPlane(m.size());
  const VoteKernel first = KernelFor(sigma0), second = KernelFor(sigma1);
  const std::vector<int32_t> dist = BoundaryDistance(labels);
  const int32_t w = WorkW, h = WorkH;
  std::vector<int32_t> out = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  Kit.Team.For(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    std::array<int32_t, kCandidates> candidates{};
    std::array<double, kCandidates> weights{};
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const VoteKernel& kernel = !m.empty() && second.R > 0 && m[i] > 0.5f ? second : first;
      const int32_t r = kernel.R;
      // Pixels farther from every boundary than the window reaches keep
      // their label without a vote.
      if (r == 0 || dist[i] >= r) {
        out[i] = labels[i];
        continue;
      }
      // The pixel's own label takes the first slot before the scan, so it is counted however many
      // labels the window holds, and it wins ties.
      int32_t count = 1;
      candidates[0] = labels[i];
      weights[0] = 0;
      const int32_t side = 2 * r + 1;
      // The running weight of the last label stays in a register until
      // another label comes; each label's sum keeps its order.
      int32_t last = 0;
      int32_t lastLabel = candidates[0];
      double running = 0;
      // Clipping at the picture's border drops weights instead of shifting them. For r = 1 at
      // pixel (5, 5), row 4 has base 0 * 3 + 1 - 5 = -4, so column 4 reads weight 0; base itself
      // may be negative.
      for (int32_t yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
        // Window column xx reads weight base + xx.
        const int64_t base = static_cast<int64_t>(yy - y + r) * side + r - x;
        const int32_t* labelRow = &labels[static_cast<size_t>(yy) * w];
        for (int32_t xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
          const int32_t label = labelRow[xx];
          if (lastLabel != label) {
            // The sum must be stored before the search, because running is about to be reloaded
            // for another label.
            weights[last] = running;
            last = 0;
            while (last < count && candidates[last] != label) ++last;
            if (last == count) {
              // A label seen after the first twelve is not counted.
              if (count == kCandidates) {
                // Going back to slot 0 leaves lastLabel, last and running in agreement, so the
                // next pixel continues a valid sum.
                last = 0;
                lastLabel = candidates[0];
                running = weights[0];
                continue;
              }
              candidates[count] = label;
              weights[count++] = 0;
            }
            lastLabel = label;
            running = weights[last];
          }
          running += kernel.Weights[static_cast<size_t>(base + xx)];
        }
      }
      weights[last] = running;
      int32_t best = 0;
      for (int32_t k = 1; k < count; ++k) {
        // The strict comparison keeps the earlier candidate on a tie.
        if (weights[k] > weights[best]) best = k;
      }
      out[i] = candidates[best];
    }
  });
  return out;
}

// Pieces under their area threshold join a neighbour, smallest first. Parents may be empty;
// otherwise a neighbour with the same parent is preferred. The result holds piece numbers, not the
// input labels, on both return paths.
LabelGrid Painting::MergeSmall(std::span<const int32_t> labels, double areaBase, std::span<const float> t,
                               std::span<const int32_t> parents, const WcKit::Planes& colours, double lim,
                               double fraction) const {
  CheckPlane(labels.size());
  CheckPlane(t.size());
  if (!parents.empty()) CheckPlane(parents.size());
  CheckPlanes(colours);
  const int32_t w = WorkW, h = WorkH;
  LabelGrid pieces;
  pieces.Labels = WcPlanes::GridLabels(labels, w, h, pieces.Count);
  const int32_t m = pieces.Count;
  const std::vector<int32_t>& piece = pieces.Labels;
  std::vector<double> area(static_cast<size_t>(m), 0.0), texture(static_cast<size_t>(m), 0.0);
  for (int64_t i = 0; i < Count; ++i) {
    area[piece[i]] += 1;
    texture[piece[i]] += t[i];
  }
  std::vector<double> thr(static_cast<size_t>(m));
  std::vector<uint8_t> small(static_cast<size_t>(m), 0);
  bool any = false;
  for (int32_t p = 0; p < m; ++p) {
    // Busy pieces need up to four times the area to stand on their own.
    thr[p] = (3 * texture[p] / std::max(1.0, area[p]) + 1) * areaBase;
    small[p] = thr[p] > area[p] ? 1 : 0;
    any = any || small[p] != 0;
  }
  if (!any) return pieces;
  DelphiCounter shared;
  auto count = [&](int32_t a, int32_t b) {
    if (a == b || (small[a] == 0 && small[b] == 0)) return;
    // The lower number goes in the high half, so (7, 3) and (3, 7) raise the same counter. Pairs
    // without a small piece are left out, as only small pieces look for a partner.
    shared.Increment(static_cast<uint64_t>(std::min(a, b)) << 32 | static_cast<uint32_t>(std::max(a, b)));
  };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (x + 1 < w) count(piece[i], piece[i + 1]);
      if (y + 1 < h) count(piece[i], piece[i + w]);
    }
  }
  struct Contact {
    int32_t Other;
    int32_t Length;
  };
  std::vector<std::vector<Contact>> contacts(static_cast<size_t>(m));
  for (const auto [key, length] : shared.Items()) {
    const int32_t lo = static_cast<int32_t>(key >> 32), hi = static_cast<int32_t>(key & 0xFFFFFFFFu);
    if (small[lo] != 0) contacts[lo].push_back({hi, length});
    if (small[hi] != 0) contacts[hi].push_back({lo, length});
  }
  std::vector<int32_t> parentOf;
  if (!parents.empty()) {
    parentOf.assign(static_cast<size_t>(m), 0);
    // The last pixel in scan order decides a piece's parent.
    for (int64_t i = 0; i < Count; ++i) parentOf[piece[i]] = parents[i];
  }
  std::vector<std::array<double, 3>> mean(static_cast<size_t>(m), {0, 0, 0});
  for (int64_t i = 0; i < Count; ++i) {
    for (size_t c = 0; c < 3; ++c) mean[piece[i]][c] += colours[c][i];
  }
  for (int32_t p = 0; p < m; ++p) {
    for (size_t c = 0; c < 3; ++c) mean[p][c] /= std::max(1.0, area[p]);
  }
  // Each piece starts as its own root. Only a root's entry in merged is kept up to date, so areas
  // are read through Find.
  std::vector<int32_t> forest = WcPlanes::Iota(m);
  std::vector<double> merged = area;
  std::vector<int32_t> order;
  for (int32_t p = 0; p < m; ++p) {
    if (small[p] != 0) order.push_back(p);
  }
  // A stable sort keeps pieces of equal area in number order, so the merge order is reproducible.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return area[a] < area[b]; });
  for (const int32_t p : order) {
    const int32_t root = WcPlanes::Find(forest, p);
    // Area gained from earlier merges counts: a piece of 40 pixels with threshold 100 that took in
    // 70 now has 110 and stays.
    if (merged[root] >= thr[p] || contacts[p].empty()) continue;
    // With threshold 100 and fraction 0.25, pieces from 25 pixels up get the colour test and
    // smaller ones go straight to merging. The test uses the pieces' original mean colours, which
    // merges do not update.
    if (thr[p] * fraction <= area[p]) {
      // Not a mere speck: a detail distinct from every neighbour stays.
      double nearest = INFINITY;
      for (const Contact& contact : contacts[p]) {
        const double dl = mean[p][0] - mean[contact.Other][0], da = mean[p][1] - mean[contact.Other][1];
        const double db = mean[p][2] - mean[contact.Other][2];
        nearest = std::min(nearest, std::sqrt(dl * dl + da * da + db * db));
      }
      if (nearest >= lim) continue;
    }
    int32_t target = -1;
    double bestScore = 0;
    for (const Contact& contact : contacts[p]) {
      const int32_t other = WcPlanes::Find(forest, contact.Other);
      if (other == root) continue;
      double score = contact.Length;
      // A shared boundary of 10 with a piece of the same parent scores 40 and beats one of 39 with
      // a stranger.
      if (!parentOf.empty() && parentOf[other] == parentOf[root]) score *= 4;
      if (target < 0 || score > bestScore) {
        target = other;
        bestScore = score;
      }
    }
    // Without a target, all neighbours already belong to this root; linking it to itself would
    // double its area.
    if (target < 0) continue;
    forest[root] = target;
    merged[target] += merged[root];
  }
  LabelGrid result;
  result.Labels = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  std::vector<int32_t> number(static_cast<size_t>(m), -1);
  for (int64_t i = 0; i < Count; ++i) {
    const int32_t root = WcPlanes::Find(forest, piece[i]);
    // Roots are numbered as the scan first meets them, which leaves no gaps between 0 and Count -
    // 1.
    if (number[root] < 0) number[root] = result.Count++;
    result.Labels[i] = number[root];
  }
  return result;
}

LabelGrid Painting::CleanRegions(const LabelGrid& regions, const WorkingPicture& picture) const {
  const bool busy = picture.TMax > 0.3;
  const double d = Scale, w = StableMath::Pow(Values.S, 0.6);
  const double minArea = FullArea * 1.2e-4 * StableMath::Pow(Values.S, 2);
  const std::span<const float> none;
  const std::vector<int32_t> l1 = ModeFilter(regions.Labels, 3 * d * w, busy ? 6 * d * w : 0, busy ? picture.T : none);
  const LabelGrid l2 = MergeSmall(l1, minArea, picture.T, {}, picture.Smooth, 28, 0.25);
  const std::vector<int32_t> l3 = ModeFilter(l2.Labels, 1.5 * d, 0, none);
  LabelGrid cleaned = MergeSmall(l3, minArea, picture.T, {}, picture.Smooth, 28, 0.25);
  Report(44);
  return cleaned;
}

}  // namespace gr::Illustration
