/*
 * Turns Lab planes into a region map by passing per-pixel data through four steps, where the
 * output of one is the input of the next. Edge sharpening rewrites the planes in place, quantising
 * gives class numbers, and the flood fill numbers regions from 1 so that 0 can mean "no region"
 * while merging; the last step shifts the labels down to 0. Parallel bodies write only to their
 * own pixel or sample, and sums are added serially, so thread timing does not alter the result.
 * Randomness comes solely from the caller's state, which the seeding advances.
 */
#include "core/effects/angularity/AngularitySegmentation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"

namespace gr::Angularity {
namespace {

// Lightness weighs 1.5 times in the k-means distance (sqrt(1.5)).
constexpr float kLightnessScale = 1.2247449f;
// The last chunk may be short: 10000 items make three chunks, the last holding 1808.
constexpr int64_t kChunk = 4096;

using Centre = std::array<double, 3>;

// Stays squared, since comparing and summing need no root. The lightness passed in must already
// carry kLightnessScale, as the centres do.
double CentreDistance(float l, float a, float b, const Centre& c) {
  double dl = static_cast<double>(l) - c[0], da = static_cast<double>(a) - c[1], db = static_cast<double>(b) - c[2];
  return dl * dl + da * da + db * db;
}

// The nearest centre (ties to the lower number) and its squared distance.
std::pair<int32_t, double> Nearest(float l, float a, float b, const std::vector<Centre>& centres) {
  // The list must hold at least one centre. The strict comparison below is what gives ties to the
  // lower number.
  int32_t best = 0;
  double bestDistance = CentreDistance(l, a, b, centres[0]);
  for (size_t c = 1; c < centres.size(); ++c) {
    double d = CentreDistance(l, a, b, centres[c]);
    if (d < bestDistance) bestDistance = d, best = static_cast<int32_t>(c);
  }
  return {best, bestDistance};
}

// Runs body(i) for every i of [0, count) in parallel chunks of 4096.
template <typename Body>
void InChunks(int64_t count, Body&& body) {
  WorkTeam().For((count + kChunk - 1) / kChunk, [&](int64_t chunk) {
    int64_t end = std::min(count, (chunk + 1) * kChunk);
    for (int64_t i = chunk * kChunk; i < end; ++i) body(i);
  });
}

// L holds lightness already multiplied by kLightnessScale, so plain squared distances carry the
// 1.5 weight.
struct Samples {
  std::vector<float> L, A, B;
  size_t Count() const { return L.size(); }
  Centre At(size_t j) const { return {L[j], A[j], B[j]}; }
};

// k-means++ seeding: each further centre is drawn with a probability
// proportional to its squared distance from the centres so far.
std::vector<Centre> SeedCentres(const Samples& s, int32_t k, uint64_t& state) {
  const size_t count = s.Count();
  std::vector<Centre> centres;
  centres.push_back(s.At(static_cast<size_t>(ToInt32(NextRandom(state) * static_cast<double>(count)))));
  // Squared distance from a sample to its closest centre so far; samples already chosen have 0.
  std::vector<double> d(count);
  for (size_t j = 0; j < count; ++j) d[j] = CentreDistance(s.L[j], s.A[j], s.B[j], centres[0]);
  for (int32_t c = 1; c < k; ++c) {
    double sum = 0;
    for (double v : d) sum += v;
    // Walks the distances until the drawn amount is used up. With distances 1, 3, 0 and a draw of
    // 0.5, x starts at 2, drops to 1, then to -2, so sample 1 is picked.
    double x = NextRandom(state) * sum;
    // Covers rounding that leaves x just above 0 after the last subtraction. If the sum is 0, the
    // first sample is picked and the centre is a duplicate, which wins no pixels because ties go
    // to the lower number.
    size_t pick = count - 1;
    for (size_t j = 0; j < count; ++j) {
      x -= d[j];
      if (x <= 0) {
        pick = j;
        break;
      }
    }
    centres.push_back(s.At(pick));
    // Only the new centre can lower a distance, so the earlier ones need no second look.
    for (size_t j = 0; j < count; ++j) d[j] = std::min(d[j], CentreDistance(s.L[j], s.A[j], s.B[j], centres[c]));
  }
  return centres;
}

// Up to 12 Lloyd iterations; returns the inertia of the last assignment.
double Refine(const Samples& s, std::vector<Centre>& centres) {
  // The inertia is measured before the centres move, so it belongs to the assignment and not to
  // the slightly later centres left in the list.
  const size_t count = s.Count();
  std::vector<int32_t> assigned(count);
  std::vector<double> distance(count);
  double inertia = 0;
  for (int iteration = 0; iteration < 12; ++iteration) {
    InChunks(static_cast<int64_t>(count), [&](int64_t j) {
      auto [c, d] = Nearest(s.L[j], s.A[j], s.B[j], centres);
      assigned[j] = c;
      distance[j] = d;
    });
    // Added serially in sample order, because floating-point sums would otherwise vary with how
    // the chunks were scheduled.
    inertia = 0;
    std::vector<Centre> sums(centres.size(), Centre{0, 0, 0});
    std::vector<int64_t> counts(centres.size());
    for (size_t j = 0; j < count; ++j) {
      inertia += distance[j];
      Centre& sum = sums[assigned[j]];
      sum[0] += s.L[j], sum[1] += s.A[j], sum[2] += s.B[j];
      ++counts[assigned[j]];
    }
    double largestShift = 0;
    for (size_t c = 0; c < centres.size(); ++c) {
      // An empty class keeps its old centre, which also avoids dividing by zero.
      if (counts[c] == 0) continue;
      double shift = 0;
      for (int i = 0; i < 3; ++i) {
        double moved = sums[c][i] / static_cast<double>(counts[c]);
        double change = moved - centres[c][i];
        shift += change * change;
        centres[c][i] = moved;
      }
      largestShift = std::max(largestShift, shift);
    }
    // The shift is squared, so this stops once no centre moved more than 0.2 in scaled Lab units.
    if (largestShift <= 0.04) break;
  }
  return inertia;
}

}  // namespace

// The top 53 bits fill a double's precision, so the largest result is 1 - 2^-53 and never 1. The
// same starting state gives the same sequence.
double NextRandom(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void SharpenEdges(LabPlanes& planes, int32_t radius, float threshold) {
  const int32_t w = planes.Width, h = planes.Height;
  // Results go to a copy, so a pixel sees unsharpened neighbours whatever order the rows run in.
  // Pixels that are skipped keep their copied colour.
  LabPlanes out = planes;
  const std::vector<float>& L = planes.L;
  const std::vector<float>& A = planes.A;
  const std::vector<float>& B = planes.B;
  WorkTeam().For(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < w; ++x) {
      float lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
      size_t low = 0, high = 0;
      for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) {
          // Cuts the square to a disc: with radius 2, offset (1, 1) stays as 2 <= 4 and (2, 1)
          // goes as 5 > 4.
          if (dx * dx + dy * dy > radius * radius) continue;
          // Offsets beyond the picture read the border pixel again.
          size_t s = static_cast<size_t>(Clamp(y + dy, 0, h - 1)) * w + Clamp(x + dx, 0, w - 1);
          if (L[s] < lowest) lowest = L[s], low = s;
          if (L[s] > highest) highest = L[s], high = s;
        }
      }
      if (!(highest - lowest > threshold)) continue;
      size_t i = static_cast<size_t>(y) * w + x;
      auto distance = [&](size_t o) {
        float dL = L[i] - L[o], da = A[i] - A[o], db = B[i] - B[o];
        return F(static_cast<double>(dL) * dL + static_cast<double>(da) * da + static_cast<double>(db) * db);
      };
      // Nearness is judged on the whole colour, although the extremes were found by lightness
      // alone. A tie takes the brighter one.
      size_t from = distance(low) < distance(high) ? low : high;
      out.L[i] = L[from], out.A[i] = A[from], out.B[i] = B[from];
    }
  });
  planes = std::move(out);
}

std::vector<int32_t> Quantise(const LabPlanes& planes, int32_t k, uint64_t& state) {
  const size_t n = planes.L.size();
  Samples s;
  // The step runs over the flat pixel index, so the sampled columns shift from row to row unless
  // the width is a multiple of 7.
  for (size_t i = 0; i < n; i += 7) {
    s.L.push_back(planes.L[i] * kLightnessScale);
    s.A.push_back(planes.A[i]);
    s.B.push_back(planes.B[i]);
  }
  // There cannot be more useful centres than samples: 20 pixels give samples 0, 7 and 14, so k is
  // at most 3.
  k = std::min<int32_t>(k, static_cast<int32_t>(s.Count()));
  std::vector<Centre> best;
  double bestInertia = std::numeric_limits<double>::infinity();
  for (int restart = 0; restart < 2; ++restart) {
    // The second restart continues the random sequence of the first, so it draws afresh. On equal
    // inertia the first result stays.
    std::vector<Centre> centres = SeedCentres(s, k, state);
    double inertia = Refine(s, centres);
    if (bestInertia > inertia) best = std::move(centres), bestInertia = inertia;
  }
  std::vector<int32_t> labels(n);
  InChunks(static_cast<int64_t>(n), [&](int64_t i) {
    // Needs the same lightness scale as the samples, or the distances to the centres would not be
    // comparable.
    labels[i] = Nearest(planes.L[i] * kLightnessScale, planes.A[i], planes.B[i], best).first;
  });
  return labels;
}

std::pair<std::vector<int32_t>, int32_t> SplitComponents(const std::vector<int32_t>& labels, int32_t width,
                                                         int32_t height) {
  const size_t n = labels.size();
  // Labels must not be negative, as they index the table below. For an empty picture -1 leaves a
  // table of one entry and the count is 0.
  int32_t largest = n == 0 ? -1 : *std::max_element(labels.begin(), labels.end());
  // The pixels grouped by label, each group in reading order.
  std::vector<int32_t> start(static_cast<size_t>(largest) + 2);
  // A counting sort: counts are stored one slot up, so the running sum makes start[v] the first
  // position of label v. Labels 1, 0, 1 give starts 0 and 1, and the order 1, 0, 2.
  for (int32_t v : labels) ++start[v + 1];
  for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
  std::vector<int32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[start[labels[i]]++] = static_cast<int32_t>(i);

  // 0 marks a pixel not yet reached, which is why numbering starts at 1.
  std::vector<int32_t> numbers(n, 0);
  std::vector<int32_t> stack;
  int32_t count = 0;
  for (int32_t seed : order) {
    if (numbers[seed] != 0) continue;
    const int32_t v = labels[seed];
    numbers[seed] = ++count;
    stack.push_back(seed);
    auto visit = [&](int32_t p) {
      // Numbered when pushed and not when popped, so a pixel enters the stack once.
      if (labels[p] == v && numbers[p] == 0) numbers[p] = count, stack.push_back(p);
    };
    while (!stack.empty()) {
      int32_t p = stack.back();
      stack.pop_back();
      int32_t x = p % width, y = p / width;
      // The x tests stop the fill from running on into the adjoining row of the flat array.
      if (x > 0) visit(p - 1);
      if (x < width - 1) visit(p + 1);
      if (y > 0) visit(p - width);
      if (y < height - 1) visit(p + width);
    }
  }
  return {std::move(numbers), count};
}

namespace {

// One merging pass's view of the regions 1..count (index 0 is no region).
struct RegionStats {
  // L, A and B hold sums first and means later. Length counts pixel sides shared with other
  // regions; sides on the picture's border do not count. Nearest keeps its maximum value for a
  // region without neighbours.
  std::vector<double> Area, Length, L, A, B;
  std::vector<bool> Small, Thin;
  std::vector<int32_t> Nearest;
  std::vector<double> NearestDistance, BrightestNeighbour, DarkestNeighbour;

  explicit RegionStats(int32_t count)
      : Area(count + 1), Length(count + 1), L(count + 1), A(count + 1), B(count + 1), Small(count + 1),
        Thin(count + 1), Nearest(count + 1, std::numeric_limits<int32_t>::max()),
        NearestDistance(count + 1, std::numeric_limits<double>::infinity()), BrightestNeighbour(count + 1, -1e9),
        DarkestNeighbour(count + 1, 1e9) {}

  // Updates p alone, so a pair is passed both ways round. It needs the means and the Small flags
  // to be final. Meeting the same pair along a long border is harmless, since only minima and
  // maxima are kept.
  void Meet(int32_t p, int32_t q) {
    if (!Small[p]) return;
    double dL = L[p] - L[q], da = A[p] - A[q], db = B[p] - B[q];
    double delta = std::sqrt((dL * dL) * 1.5 + da * da + db * db);
    // Equal distances go to the lower region number, so the choice does not depend on where the
    // regions touch.
    if (delta < NearestDistance[p] || (delta == NearestDistance[p] && q < Nearest[p])) {
      NearestDistance[p] = delta;
      Nearest[p] = q;
    }
    BrightestNeighbour[p] = std::max(BrightestNeighbour[p], L[q]);
    DarkestNeighbour[p] = std::min(DarkestNeighbour[p], L[q]);
  }
};

// Halves the path on the way up by pointing nodes at their grandparent; a root is its own parent.
int32_t Find(std::vector<int32_t>& parent, int32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

// Each pass measures the regions afresh from the labels, so merged regions are judged by their
// joint colour and shape.
int32_t MergeSmallRegions(const LabPlanes& planes, std::vector<int32_t>& labels, int32_t count, int32_t minArea,
                          double areaColour, double lineContrast, double lineDistance) {
  const int32_t w = planes.Width, h = planes.Height;
  for (int pass = 0; pass < 8; ++pass) {
    RegionStats r(count);
    for (size_t i = 0; i < labels.size(); ++i) {
      int32_t region = labels[i];
      r.Area[region] += 1.0;
      r.L[region] += planes.L[i], r.A[region] += planes.A[i], r.B[region] += planes.B[i];
    }
    for (int32_t i = 0; i <= count; ++i) {
      if (r.Area[i] > 0) r.L[i] /= r.Area[i], r.A[i] /= r.Area[i], r.B[i] /= r.Area[i];
    }
    ForEachNeighbourPair(labels, w, h, [&](int32_t p, int32_t q) { r.Length[p] += 1, r.Length[q] += 1; });
    bool anySmall = false;
    for (int32_t i = 0; i <= count; ++i) {
      // Twice the area over the border length estimates the width. A 1 x 20 line inside the
      // picture gives 40 / 42, about 0.95, and is thin; a 10 x 10 square gives 200 / 40 = 5 and is
      // not. The maximum guards a region that has no border.
      r.Thin[i] = (r.Area[i] * 2.0) / std::max(1.0, r.Length[i]) < 2.5;
      r.Small[i] = i > 0 && r.Area[i] > 0 && (r.Area[i] < minArea || r.Thin[i]);
      anySmall = anySmall || r.Small[i];
    }
    if (!anySmall) break;
    // A second walk is needed because Meet compares the means, which were not ready during the
    // first.
    ForEachNeighbourPair(labels, w, h, [&](int32_t p, int32_t q) {
      r.Meet(p, q);
      r.Meet(q, p);
    });

    std::vector<int32_t> candidates;
    for (int32_t i = 1; i <= count; ++i) {
      if (!r.Small[i] || r.Nearest[i] == std::numeric_limits<int32_t>::max()) continue;
      // A line survives if it is brighter than its brightest neighbour, or darker than its
      // darkest, by more than lineContrast. A line lying between its neighbours in lightness is
      // merged.
      bool distinctLine = r.Thin[i] &&
                          (r.L[i] - r.BrightestNeighbour[i] > lineContrast ||
                           r.DarkestNeighbour[i] - r.L[i] > lineContrast) &&
                          r.NearestDistance[i] > 0.6 * lineDistance && r.Area[i] >= 6;
      // Squared distance times area must exceed areaColour: distance 10 and area 5 give 500, which
      // survives a limit of 400 but not 600.
      bool distinctPatch = !r.Thin[i] && areaColour < r.NearestDistance[i] * r.NearestDistance[i] * r.Area[i] &&
                           r.Area[i] >= 4;
      if (!distinctLine && !distinctPatch) candidates.push_back(i);
    }
    if (candidates.empty()) break;
    // The order decides which region becomes a root and so the new numbers; the number breaks ties
    // to keep it fixed.
    std::sort(candidates.begin(), candidates.end(), [&](int32_t a, int32_t b) {
      return r.Area[a] != r.Area[b] ? r.Area[a] < r.Area[b] : a < b;
    });
    std::vector<int32_t> parent(count + 1);
    for (int32_t i = 0; i <= count; ++i) parent[i] = i;
    for (int32_t c : candidates) {
      // Joins roots, so chains of merges end in one region. Two regions that chose each other
      // already share a root the second time.
      int32_t from = Find(parent, c), to = Find(parent, r.Nearest[c]);
      if (from != to) parent[from] = to;
    }
    std::vector<int32_t> number(count + 1, 0);
    int32_t next = 0;
    for (int32_t i = 0; i <= count; ++i) {
      if (Find(parent, i) == i && r.Area[i] > 0) number[i] = ++next;
    }
    // Roots map to themselves, so overwriting in place is sound. If 2 joins 4 among four regions,
    // roots 1, 3, 4 become 1, 2, 3 and region 2 becomes 3.
    for (int32_t i = 0; i <= count; ++i) number[i] = number[Find(parent, i)];
    for (int32_t& label : labels) label = number[label];
    count = next;
  }
  // Reached from an early break too, when labels still run from 1.
  for (int32_t& label : labels) label -= 1;
  return count;
}

}  // namespace gr::Angularity
