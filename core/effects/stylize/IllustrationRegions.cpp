// The illustration's regions: a graph segmentation of the smoothed working
// picture into many small regions, a merge that joins neighbouring regions
// cheapest first under a size- and texture-dependent colour cost, and a
// reassignment of flat pixels to the neighbouring region that fits them
// better.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/Errors.h"
#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::Illustration {

namespace {

void CheckLabels(std::span<const int32_t> labels, int32_t count, int64_t pixels) {
  if (static_cast<int64_t>(labels.size()) != pixels) throw ArgumentError("the labels do not match the working size");
  for (const int32_t label : labels) {
    if (label < 0 || label >= count) throw ArgumentError("a label lies outside the region count");
  }
}

// One key for the unordered pair of regions a and b.
uint64_t PairKey(int32_t a, int32_t b) {
  return static_cast<uint64_t>(std::min(a, b)) << 32 | static_cast<uint32_t>(std::max(a, b));
}

// Removes value from the list, the last element taking its place.
void RemoveFrom(std::vector<int32_t>& list, int32_t value) {
  const auto at = std::find(list.begin(), list.end(), value);
  if (at == list.end()) return;
  *at = list.back();
  list.pop_back();
}

}  // namespace

// ---- Segmentation -------------------------------------------------------------

LabelGrid Painting::Segment(const WcKit::Planes& smooth) const {
  CheckPlanes(smooth);
  const int32_t w = WorkW, h = WorkH;
  // Per pixel: right, then (when a row follows) below, below right, below
  // left; a row holds 4w - 3 edges, the last one w - 1.
  const int64_t perRow = 4 * static_cast<int64_t>(w) - 3;
  const int64_t edges = (h - 1) * perRow + (w - 1);
  std::vector<int32_t> first = ZeroedVector<int32_t>(static_cast<size_t>(edges));
  std::vector<int32_t> second = ZeroedVector<int32_t>(static_cast<size_t>(edges));
  std::vector<float> weight = ZeroedVector<float>(static_cast<size_t>(edges));
  const float* l = smooth[0].data();
  const float* a = smooth[1].data();
  const float* b = smooth[2].data();
  Kit.Team.For(h, [&](int64_t y) {
    int64_t e = y * perRow;
    auto add = [&](int32_t p, int32_t q) {
      const double dl = static_cast<double>(l[p]) - l[q], da = static_cast<double>(a[p]) - a[q];
      const double db = static_cast<double>(b[p]) - b[q];
      first[e] = p;
      second[e] = q;
      weight[e] = F(std::sqrt(dl * dl + da * da + db * db));
      ++e;
    };
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = static_cast<int32_t>(y) * w + x;
      if (x + 1 < w) add(i, i + 1);
      if (y + 1 < h) {
        add(i, i + w);
        if (x + 1 < w) add(i, i + w + 1);
        if (x > 0) add(i, i + w - 1);
      }
    }
  });
  float wmax = 0;
  for (const float v : weight) wmax = std::max(wmax, v);
  if (!(wmax > 0)) wmax = 1;
  // The weights quantised in single precision, as (int)(weight x scale).
  const float scale = 65535.0f / wmax;
  std::vector<float> keys = ZeroedVector<float>(static_cast<size_t>(edges));
  Kit.Team.ForRanges(edges, [&](int64_t start, int64_t end) {
    for (int64_t e = start; e < end; ++e) keys[e] = weight[e] * scale;
  });
  const std::vector<int32_t> order = WcPlanes::CountingOrder(keys, static_cast<int32_t>(edges), 1.0);
  ReleaseStorage(keys);
  const int32_t minimumSize = std::max(8, ToInt32(12 * StableMath::Pow(Scale, 2)));
  LabelGrid grid;
  grid.Labels = WcPlanes::Segment(static_cast<int32_t>(Count), first, second, weight, order, 4, minimumSize, grid.Count);
  Report(26);
  return grid;
}

// ---- Priority merge -----------------------------------------------------------

void Painting::Heap::Push(const Pair& pair) {
  if (Count == static_cast<int32_t>(Items.size())) Items.resize(Items.size() * 2);
  int32_t i = Count++;
  while (i > 0) {
    const int32_t parent = (i - 1) / 2;
    if (!(Items[parent].Key > pair.Key)) break;
    Items[i] = Items[parent];
    i = parent;
  }
  Items[i] = pair;
}

Painting::Pair Painting::Heap::Pop() {
  if (Count == 0) throw ArgumentError("the merge heap is empty");
  const Pair top = Items[0];
  --Count;
  if (Count == 0) return top;
  const Pair moving = Items[Count];
  int32_t i = 0;
  while (true) {
    int32_t child = 2 * i + 1;
    if (child >= Count) break;
    if (child + 1 < Count && Items[child + 1].Key < Items[child].Key) ++child;
    if (moving.Key <= Items[child].Key) break;
    Items[i] = Items[child];
    i = child;
  }
  Items[i] = moving;
  return top;
}

double Painting::Cost(const MergeRegion& ri, const MergeRegion& rj) const {
  const double s = Values.S;
  const double tau = 4.8 * StableMath::Pow(s, 0.8);
  const double h = 2e-4 * StableMath::Pow(s, 2), q = 2e-5 * StableMath::Pow(s, 2);
  // The smaller region's share of the whole picture.
  const double share = std::min(ri.Area, rj.Area) / FullArea;
  const double tm = (ri.Texture / ri.Area + rj.Texture / rj.Area) * 0.5;
  const double t = 3 * tm + 1;
  // Lightness counts fully for small regions, 35 % for large ones.
  const double wl = 0.35 + 0.65 * StableMath::Exp(-share / (2 * t * h));
  const double dl = wl * (ri.Sums[0] / ri.Area - rj.Sums[0] / rj.Area);
  const double da = ri.Sums[1] / ri.Area - rj.Sums[1] / rj.Area;
  const double db = ri.Sums[2] / ri.Area - rj.Sums[2] / rj.Area;
  const double dist = std::sqrt(dl * dl + da * da + db * db);
  // Specks merge first, the most similar first.
  if (share < t * q) return 0.001 * dist;
  // The allowed distance falls from 32 for small regions to tau for large
  // ones; busy regions allow up to 2.3 times more.
  return dist / ((StableMath::Exp(-share / (t * h)) * (32 - tau) + tau) * (1.3 * tm + 1));
}

LabelGrid Painting::MergeRegions(const LabelGrid& segments, const WcKit::Planes& smooth,
                                 std::span<const float> t) const {
  CheckPlanes(smooth);
  CheckLabels(segments.Labels, segments.Count, Count);
  CheckPlane(t.size());
  const int32_t n = segments.Count;
  const std::vector<int32_t>& labels = segments.Labels;
  std::vector<MergeRegion> regions(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) regions[k].Parent = k;
  for (int64_t i = 0; i < Count; ++i) {
    MergeRegion& r = regions[labels[i]];
    r.Area += 1;
    r.Texture += t[i];
    for (size_t c = 0; c < 3; ++c) r.Sums[c] += smooth[c][i];
  }
  // The lists hold each neighbour once, in order of first contact; the set
  // answers "already listed" without searching the lists.
  std::unordered_set<uint64_t> linked;
  auto link = [&](int32_t a, int32_t b) {
    if (a == b || !linked.insert(PairKey(a, b)).second) return;
    regions[a].Neighbours.push_back(b);
    regions[b].Neighbours.push_back(a);
  };
  for (int32_t y = 0; y < WorkH; ++y) {
    for (int32_t x = 0; x < WorkW; ++x) {
      const int64_t i = static_cast<int64_t>(y) * WorkW + x;
      if (x + 1 < WorkW) link(labels[i], labels[i + 1]);
      if (y + 1 < WorkH) link(labels[i], labels[i + WorkW]);
    }
  }
  Heap heap;
  for (int32_t k = 0; k < n; ++k) {
    for (const int32_t m : regions[k].Neighbours) {
      if (k < m) heap.Push({Cost(regions[k], regions[m]), k, m, 0, 0});
    }
  }
  while (heap.Count > 0) {
    const Pair pair = heap.Pop();
    if (!(pair.Key < 1)) break;
    // Pairs pushed before either region last changed are stale.
    if (!regions[pair.A].Alive || !regions[pair.B].Alive || pair.StampA != regions[pair.A].Stamp ||
        pair.StampB != regions[pair.B].Stamp) {
      continue;
    }
    int32_t a = pair.A, b = pair.B;
    if (regions[a].Area < regions[b].Area) std::swap(a, b);
    MergeRegion& survivor = regions[a];
    MergeRegion& dying = regions[b];
    dying.Alive = false;
    dying.Parent = a;
    survivor.Area += dying.Area;
    survivor.Texture += dying.Texture;
    for (size_t c = 0; c < 3; ++c) survivor.Sums[c] += dying.Sums[c];
    ++survivor.Stamp;
    for (const int32_t other : dying.Neighbours) {
      if (other == a) continue;
      RemoveFrom(regions[other].Neighbours, b);
      linked.erase(PairKey(b, other));
      link(a, other);
    }
    RemoveFrom(survivor.Neighbours, b);
    linked.erase(PairKey(a, b));
    dying.Neighbours.clear();
    dying.Neighbours.shrink_to_fit();
    for (const int32_t other : survivor.Neighbours) {
      heap.Push({Cost(survivor, regions[other]), a, other, survivor.Stamp, regions[other].Stamp});
    }
  }
  std::vector<int32_t> parent(static_cast<size_t>(n)), number(static_cast<size_t>(n), -1);
  LabelGrid merged;
  for (int32_t k = 0; k < n; ++k) {
    parent[k] = regions[k].Parent;
    if (regions[k].Alive) number[k] = merged.Count++;
  }
  merged.Labels = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  std::vector<int32_t> root(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) root[k] = number[WcPlanes::Find(parent, k)];
  for (int64_t i = 0; i < Count; ++i) merged.Labels[i] = root[labels[i]];
  return merged;
}

// ---- Reassignment -------------------------------------------------------------

std::vector<int32_t> Painting::Reassign(std::vector<int32_t> labels, int32_t count, const WcKit::Planes& lab) const {
  if (!Flat) return labels;
  CheckPlanes(lab);
  CheckLabels(labels, count, Count);
  const std::vector<uint8_t>& flat = *Flat;
  if (static_cast<int64_t>(flat.size()) != Count) throw ArgumentError("the flat map does not match the working size");
  std::vector<double> sums(3 * static_cast<size_t>(count), 0.0), areas(static_cast<size_t>(count), 0.0);
  for (int64_t i = 0; i < Count; ++i) {
    const size_t r = static_cast<size_t>(labels[i]);
    areas[r] += 1;
    for (size_t c = 0; c < 3; ++c) sums[3 * r + c] += lab[c][i];
  }
  // The means of the labels as they came; they stay as they are.
  std::vector<float> means(3 * static_cast<size_t>(count));
  for (size_t r = 0; r < static_cast<size_t>(count); ++r) {
    for (size_t c = 0; c < 3; ++c) means[3 * r + c] = F(sums[3 * r + c] / std::max(1.0, areas[r]));
  }
  auto distance = [&](int64_t i, int32_t region) {
    const float* m = &means[3 * static_cast<size_t>(region)];
    const float dl = lab[0][i] - m[0], da = lab[1][i] - m[1], db = lab[2][i] - m[2];
    return dl * dl + da * da + db * db;
  };
  bool changed = false;
  auto visit = [&](int64_t i) {
    if (flat[i] == 0) return;
    const int32_t own = labels[i];
    const int32_t x = static_cast<int32_t>(i % WorkW), y = static_cast<int32_t>(i / WorkW);
    int32_t best = own;
    // Lowered a little, so that an equal fit keeps the pixel where it is.
    float bestDist = distance(i, own) - 0.01f;
    auto consider = [&](int64_t j) {
      const int32_t label = labels[j];
      if (label == best || label == own) return;
      const float d = distance(i, label);
      if (d < bestDist) {
        best = label;
        bestDist = d;
      }
    };
    if (x > 0) consider(i - 1);
    if (x + 1 < WorkW) consider(i + 1);
    if (y > 0) consider(i - WorkW);
    if (y + 1 < WorkH) consider(i + WorkW);
    if (best != own) {
      labels[i] = best;
      changed = true;
    }
  };
  for (int32_t round = 0; round < 8; ++round) {
    changed = false;
    for (int64_t i = 0; i < Count; ++i) visit(i);
    for (int64_t i = Count - 1; i >= 0; --i) visit(i);
    if (!changed) break;
  }
  return labels;
}

}  // namespace gr::Illustration
