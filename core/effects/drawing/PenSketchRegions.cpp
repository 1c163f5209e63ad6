// The region plan of the Pen Sketch effect: measure every region of the
// segmented grid, choose its hatch angle against the neighbours already
// chosen (largest regions first), then merge neighbours hatched alike.
#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "core/effects/drawing/PenSketch.h"
#include "core/image/Numerics.h"
#include "core/image/WcPlanes.h"

namespace gr::PenSketch {

namespace {

constexpr float kPi = 3.1415927f;

// Pairs of neighbouring labels with the number of cell sides they share, in
// the order each pair was first met.
class Adjacency {
 public:
  void AddEdge(int32_t a, int32_t b) {
    const uint64_t key = static_cast<uint64_t>(std::min(a, b)) << 32 | static_cast<uint32_t>(std::max(a, b));
    auto [slot, added] = Index.try_emplace(key, Pairs.size());
    if (added) Pairs.push_back({std::min(a, b), std::max(a, b), 0});
    Pairs[slot->second].Count += 1;
  }

  struct Pair {
    int32_t Low, High;
    int32_t Count;
  };
  std::vector<Pair> Pairs;

 private:
  std::unordered_map<uint64_t, size_t> Index;
};

struct Neighbour {
  int32_t Region;
  int32_t Shared;
};

// What the scan gathers for every region.
struct Tally {
  int32_t Pixels = 0, Interior = 0;
  double Darkness = 0, L = 0, A = 0, B = 0, Jxx = 0, Jxy = 0, Jyy = 0, Gradient = 0;
};

// What the angle choice and the merging use of every region.
struct Measure {
  double Darkness = 0, L = 0, A = 0, B = 0;
  float Texture = 0;    // C: busy texture or foliage
  float Coherence = 0;  // I: how clearly one edge direction dominates
  float Base = 0;       // O: the angle before the neighbours are heard
};

double ColourDistance(const Measure& p, const Measure& q) {
  const double dl = p.L - q.L, da = p.A - q.A, db = p.B - q.B;
  return std::sqrt(dl * dl + da * da + db * db);
}

std::vector<Tally> Scan(const LabPlanes& lab, const std::vector<int32_t>& labels, int32_t count, int32_t sw,
                        int32_t sh, const DarknessSampler& darkness, Adjacency& adjacency) {
  std::vector<Tally> tallies(static_cast<size_t>(count));
  for (int32_t y = 0; y < sh; ++y) {
    for (int32_t x = 0; x < sw; ++x) {
      const size_t i = static_cast<size_t>(y) * sw + x;
      const int32_t l = labels[i];
      Tally& t = tallies[static_cast<size_t>(l)];
      t.Pixels += 1;
      t.Darkness += static_cast<double>(darkness(x, y));
      t.L += lab.L[i];
      t.A += lab.A[i];
      t.B += lab.B[i];
      if (x + 1 < sw && labels[i + 1] != l) adjacency.AddEdge(l, labels[i + 1]);
      if (y + 1 < sh && labels[i + sw] != l) adjacency.AddEdge(l, labels[i + sw]);
      if (x != 0 && x != sw - 1 && y != 0 && y != sh - 1 && labels[i - 1] == l && labels[i + 1] == l &&
          labels[i - sw] == l && labels[i + sw] == l) {
        const float gx = (lab.L[i + 1] - lab.L[i - 1]) * 0.5f;
        const float gy = (lab.L[i + sw] - lab.L[i - sw]) * 0.5f;
        t.Jxx += static_cast<double>(gx * gx);
        t.Jxy += static_cast<double>(gx * gy);
        t.Jyy += static_cast<double>(gy * gy);
        t.Gradient += static_cast<double>(sqrtf(gy * gy + gx * gx));
        t.Interior += 1;
      }
    }
  }
  return tallies;
}

Measure Measured(const Tally& t) {
  Measure m;
  const double pixels = t.Pixels;
  m.Darkness = t.Darkness / pixels;
  m.L = t.L / pixels;
  m.A = t.A / pixels;
  m.B = t.B / pixels;
  const double f = t.Interior >= 1 ? t.Gradient / t.Interior : 0.0;
  const double g = Clamp((f + (f / std::max(15.0, m.L) * 50 - f) - 1.5) / 3.5, 0.0, 1.0);
  const double h = Clamp((-m.A - 3) * 0.125, 0.0, 1.0);
  m.Texture = static_cast<float>(std::max(g, h));
  const double energy = t.Jxx + t.Jyy;
  const double diff = t.Jxx - t.Jyy;
  const double coherence = energy > 1e-9 ? std::sqrt(diff * diff + t.Jxy * (t.Jxy * 4)) / energy : 0.0;
  const float edgeAngle = static_cast<float>(atan2(t.Jxy * 2, diff) * 0.5 + 1.5707963267948966);
  m.Coherence = static_cast<float>(Clamp((coherence - 0.15) / 0.35, 0.0, 1.0));
  m.Base = m.Coherence > 0.3f ? edgeAngle : (m.Texture > 0.5f ? 1.75f : 1.0471976f);
  return m;
}

// The candidate angle of least cost: staying near the base angle, agreeing
// with similar processed neighbours, keeping clear of unlike neighbours of
// like darkness.
float ChooseAngle(int32_t e, const std::vector<Measure>& measures, const std::vector<Tally>& tallies,
                  const std::vector<Neighbour>& neighbours, const std::vector<float>& angles,
                  const std::vector<uint8_t>& processed) {
  const Measure& me = measures[static_cast<size_t>(e)];
  float best = 3.4028235e38f;
  float chosen = me.Base;
  const float root = sqrtf(static_cast<float>(tallies[static_cast<size_t>(e)].Pixels));
  for (int32_t k = -6; k <= 6; ++k) {
    const float candidate = static_cast<float>(k) * kPi / 12.0f + me.Base;
    float cost = (me.Coherence * 0.4f + 0.05f) * static_cast<float>(std::abs(k));
    for (const Neighbour& nb : neighbours) {
      if (processed[static_cast<size_t>(nb.Region)] == 0) continue;
      const Measure& other = measures[static_cast<size_t>(nb.Region)];
      const float d = std::fabs(WrapHalfTurn(candidate - angles[static_cast<size_t>(nb.Region)]));
      const float h = static_cast<float>(nb.Shared) / root;
      const double o = ColourDistance(other, me);
      if (o < 12) {
        cost = static_cast<float>(1 - o / 12) * 3.0f * d / 1.5707964f * h + cost;
      } else if (std::fabs(other.Darkness - me.Darkness) < 0.2 && d < 0.62831855f) {
        cost = h * (1.0f - d / 0.62831855f) + cost;
      }
    }
    if (cost < best) {
      best = cost;
      chosen = candidate;
    }
  }
  return chosen;
}

}  // namespace

float WrapHalfTurn(float x) {
  const float y = fmodf(x, kPi);
  if (y > 1.5707964f) return y - kPi;
  if (y < -1.5707964f) return y + kPi;
  return y;
}

RegionPlan Regions(const LabPlanes& lab, const std::vector<int32_t>& labels, int32_t count, int32_t gridWidth,
                   int32_t gridHeight, const DarknessSampler& darkness) {
  // 1. Scan.
  Adjacency adjacency;
  const std::vector<Tally> tallies = Scan(lab, labels, count, gridWidth, gridHeight, darkness, adjacency);

  // 2. Neighbour lists, in the order the pairs were met.
  std::vector<std::vector<Neighbour>> neighbours(static_cast<size_t>(count));
  for (const Adjacency::Pair& pair : adjacency.Pairs) {
    neighbours[static_cast<size_t>(pair.Low)].push_back({pair.High, pair.Count});
    neighbours[static_cast<size_t>(pair.High)].push_back({pair.Low, pair.Count});
  }

  // 3. Region measures.
  std::vector<Measure> measures(static_cast<size_t>(count));
  for (int32_t r = 0; r < count; ++r) measures[static_cast<size_t>(r)] = Measured(tallies[static_cast<size_t>(r)]);

  // 4. Angle choice, largest regions first.
  std::vector<int32_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return tallies[static_cast<size_t>(a)].Pixels > tallies[static_cast<size_t>(b)].Pixels;
  });
  std::vector<float> angles(static_cast<size_t>(count), 0.0f);
  std::vector<uint8_t> processed(static_cast<size_t>(count), 0);
  for (int32_t e : order) {
    angles[static_cast<size_t>(e)] =
        ChooseAngle(e, measures, tallies, neighbours[static_cast<size_t>(e)], angles, processed);
    processed[static_cast<size_t>(e)] = 1;
  }

  // 5. Merging.
  std::vector<int32_t> parent = WcPlanes::Iota(count);
  for (const Adjacency::Pair& pair : adjacency.Pairs) {
    const Measure& lo = measures[static_cast<size_t>(pair.Low)];
    const Measure& hi = measures[static_cast<size_t>(pair.High)];
    const double t = ColourDistance(lo, hi);
    const bool alikeHatching =
        std::fabs(WrapHalfTurn(angles[static_cast<size_t>(pair.Low)] - angles[static_cast<size_t>(pair.High)])) <
            0.2f &&
        std::fabs(lo.Texture - hi.Texture) < 0.35f;
    if (alikeHatching || (t < 7 && std::fabs(lo.Darkness - hi.Darkness) < 0.12)) {
      WcPlanes::Union(parent, pair.Low, pair.High);
    }
  }
  RegionPlan plan;
  plan.Map = WcPlanes::Compact(parent, plan.Count);

  // 6. Merged values: the angle of the largest member, the size-weighted texture.
  const size_t merged = static_cast<size_t>(plan.Count);
  plan.Angles.assign(merged, 0.0f);
  std::vector<float> textureSum(merged, 0.0f);
  std::vector<int32_t> total(merged, 0), largest(merged, 0);
  for (int32_t r = 0; r < count; ++r) {
    const size_t g = static_cast<size_t>(plan.Map[static_cast<size_t>(r)]);
    const int32_t pixels = tallies[static_cast<size_t>(r)].Pixels;
    textureSum[g] += measures[static_cast<size_t>(r)].Texture * static_cast<float>(pixels);
    total[g] += pixels;
    if (pixels >= largest[g]) {
      largest[g] = pixels;
      plan.Angles[g] = angles[static_cast<size_t>(r)];
    }
  }
  plan.Textures.resize(merged);
  for (size_t g = 0; g < merged; ++g) plan.Textures[g] = textureSum[g] / static_cast<float>(total[g]);
  return plan;
}

}  // namespace gr::PenSketch
