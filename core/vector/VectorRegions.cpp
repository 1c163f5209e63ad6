#include "core/vector/VectorRegions.h"

#include <algorithm>
#include <numeric>

#include "core/effects/EffectContext.h"
#include "core/image/DelphiCounter.h"
#include "core/image/LargeVectors.h"

namespace gr {
namespace {

constexpr int32_t kTransparent = 255;
constexpr int32_t kSlots = 24;
constexpr int32_t kStride = VectorPalette::MaxColors;

// Union-find root with path halving.
int32_t Root(std::vector<int32_t>& parent, int32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Neighbour statistics of the regions below their minimum area, gathered
// at the start of a merging round. Only the regions noted in a round are
// reset for the next one.
struct NeighbourStats {
  // Four neighbour slots; a region's up to 24 slots are a chain of them,
  // allocated on first use.
  struct Chunk {
    int32_t Neighbour[4];
    int32_t Edges[4];
    int32_t Distance[4];
    int32_t Next;
  };
  std::vector<int32_t> Perimeter, Nearest, NearestDistance, Compatible, CompatibleDistance;
  std::vector<int32_t> FirstChunk, LastChunk, SlotsUsed;
  std::vector<char> SlotsFull;
  std::vector<Chunk> Chunks;
  std::vector<int32_t> Touched;

  explicit NeighbourStats(int32_t count)
      : Perimeter(count, 0), Nearest(count, -1), NearestDistance(count, 0), Compatible(count, -1),
        CompatibleDistance(count, 0), FirstChunk(count, -1), LastChunk(count, -1), SlotsUsed(count, 0), SlotsFull(count, 0) {}

  void Reset() {
    for (int32_t r : Touched) {
      Perimeter[r] = 0;
      Nearest[r] = Compatible[r] = FirstChunk[r] = -1;
      SlotsUsed[r] = 0;
      SlotsFull[r] = 0;
    }
    Touched.clear();
    Chunks.clear();
  }

  int32_t NewChunk() {
    Chunks.push_back({});
    Chunks.back().Next = -1;
    return static_cast<int32_t>(Chunks.size()) - 1;
  }

  // Calls visit(chunk, index) for the used slots of a region in order
  // until it returns true.
  template <typename Visit>
  void ForSlots(int32_t region, Visit&& visit) {
    int32_t chunk = FirstChunk[region];
    for (int32_t s = 0; s < SlotsUsed[region]; ++s) {
      if (s > 0 && s % 4 == 0) chunk = Chunks[chunk].Next;
      if (visit(Chunks[chunk], s % 4)) return;
    }
  }
};

}  // namespace

int32_t VectorRegions::MinAreaOf(int32_t region) const {
  if (Label[region] < Palette->WuCount) return MinArea;
  return std::max(1, MinArea / 3);
}

int32_t VectorRegions::LabelDistance(int32_t a, int32_t b) const {
  const VectorPalette& p = *Palette;
  return VectorPalette::WeightedDistance(p.R[a], p.G[a], p.B[a], p.R[b], p.G[b], p.B[b]);
}

void VectorRegions::Build(int32_t width, int32_t height, const std::vector<uint8_t>& labels,
                          const std::vector<uint32_t>& smoothed, const VectorPalette& palette, int32_t minArea,
                          const EffectContext& context) {
  Width = width;
  Height = height;
  Smoothed = &smoothed;
  Palette = &palette;
  Context = &context;
  Team = WorkTeam(context.Cancel);
  MinArea = minArea;
  RegionOf = ZeroedVector<int32_t>(static_cast<size_t>(width) * static_cast<size_t>(height));
  Edges.clear();
  Edges.reserve(4096);
  Connect(labels);
  context.ReportProgress(52);
  MergeSmall();
  context.ReportProgress(54);
  AbsorbBands();
  context.ReportProgress(58);
  MergeSmall();
  FixDiagonals();
  Edges.clear();
  Edges.shrink_to_fit();
}

// --- Labelling -------------------------------------------------------------------------------------

void VectorRegions::Connect(const std::vector<uint8_t>& labels) {
  // Union-find over runs of one label within a row: a run joins the runs of
  // its label that overlap it in the row above. The result (regions
  // numbered by their first pixel in raster order) does not depend on how
  // the components are found. Runs are numbered in raster order and a
  // union keeps the smaller number as the root, so a region's root is its
  // first run. Bands of rows find their runs and edges and join within
  // themselves on the workers; then the rows where bands meet are joined,
  // and the numbering takes the runs in order.
  const int32_t w = Width, h = Height;
  RegionOf.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  Edges.clear();
  Context->Checkpoint();
  const int64_t bandCount = std::min<int64_t>(h, int64_t{4} * Team.Degree());
  struct Band {
    int32_t First = 0, End = 0;  // rows
    // Where each row's runs start in Ends, one more for the end.
    std::vector<int32_t> RowRuns;
    // Each run's end column; a run starts where the one before it ended.
    std::vector<int32_t> Ends;
    std::vector<int32_t> Edges;
    int32_t FirstId = 0;
  };
  std::vector<Band> bands(static_cast<size_t>(bandCount));
  Team.For(bandCount, [&](int64_t b) {
    Band& band = bands[static_cast<size_t>(b)];
    band.First = static_cast<int32_t>(h * b / bandCount);
    band.End = static_cast<int32_t>(h * (b + 1) / bandCount);
    band.RowRuns.reserve(static_cast<size_t>(band.End - band.First) + 1);
    for (int32_t y = band.First; y < band.End; ++y) {
      const size_t base = static_cast<size_t>(y) * w;
      const uint8_t* row = labels.data() + base;
      const uint8_t* below = y + 1 < h ? row + w : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t i = static_cast<int32_t>(base) + x;
        if (x + 1 < w && row[x + 1] != row[x]) band.Edges.push_back(2 * i);
        if (below != nullptr && below[x] != row[x]) band.Edges.push_back(2 * i + 1);
      }
      band.RowRuns.push_back(static_cast<int32_t>(band.Ends.size()));
      for (int32_t x = 0; x < w;) {
        int32_t end = x + 1;
        while (end < w && row[end] == row[x]) ++end;
        band.Ends.push_back(end);
        x = end;
      }
    }
    band.RowRuns.push_back(static_cast<int32_t>(band.Ends.size()));
  });
  int32_t runCount = 0;
  size_t edgeCount = 0;
  for (Band& band : bands) {
    band.FirstId = runCount;
    runCount += static_cast<int32_t>(band.Ends.size());
    edgeCount += band.Edges.size();
  }
  Edges.reserve(edgeCount);
  for (const Band& band : bands) Edges.insert(Edges.end(), band.Edges.begin(), band.Edges.end());

  std::vector<int32_t> parent(static_cast<size_t>(runCount));
  std::iota(parent.begin(), parent.end(), 0);
  // Joins the runs of row y (relative to the band of runs `at`) with those
  // of the row above (of the band `above`).
  auto join = [&](const Band& at, int32_t y, const Band& above) {
    const int32_t rowIndex = y - at.First, aboveIndex = y - 1 - above.First;
    const size_t base = static_cast<size_t>(y) * w;
    const uint8_t* row = labels.data() + base;
    const uint8_t* upper = row - w;
    const int32_t first = at.RowRuns[rowIndex], last = at.RowRuns[rowIndex + 1];
    const int32_t aboveFirst = above.RowRuns[aboveIndex], aboveLast = above.RowRuns[aboveIndex + 1];
    int32_t j = aboveFirst;
    auto startOf = [](const Band& band, int32_t k, int32_t rowFirst) { return k == rowFirst ? 0 : band.Ends[k - 1]; };
    for (int32_t k = first; k < last; ++k) {
      const int32_t start = startOf(at, k, first), end = at.Ends[k];
      const int32_t id = at.FirstId + k;
      while (j < aboveLast && above.Ends[j] <= start) ++j;
      for (int32_t m = j; m < aboveLast && startOf(above, m, aboveFirst) < end; ++m) {
        if (upper[startOf(above, m, aboveFirst)] != row[start]) continue;
        int32_t a = Root(parent, id), b = Root(parent, above.FirstId + m);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  };
  // Within a band every union and every root stays among the band's own runs.
  Team.For(bandCount, [&](int64_t b) {
    const Band& band = bands[static_cast<size_t>(b)];
    for (int32_t y = band.First + 1; y < band.End; ++y) join(band, y, band);
  });
  for (size_t b = 1; b < bands.size(); ++b) join(bands[b], bands[b].First, bands[b - 1]);

  // Final numbers in the raster order of each region's first pixel: a root
  // comes before every other run of its region, and each run's parent
  // before the run, so one pass in order finds each run's region.
  Context->Checkpoint();
  std::vector<int32_t>& regionOfRun = parent;
  Count = 0;
  Area.clear();
  Label.clear();
  for (const Band& band : bands) {
    for (int32_t y = band.First; y < band.End; ++y) {
      const int32_t rowIndex = y - band.First;
      const size_t base = static_cast<size_t>(y) * w;
      int32_t start = 0;
      for (int32_t k = band.RowRuns[rowIndex]; k < band.RowRuns[rowIndex + 1]; ++k) {
        const int32_t id = band.FirstId + k, end = band.Ends[k];
        const int32_t up = parent[id];
        int32_t region;
        if (up == id) {
          region = Count++;
          Area.push_back(0);
          Label.push_back(labels[base + start]);
        } else {
          region = regionOfRun[up];
        }
        regionOfRun[id] = region;
        Area[region] += end - start;
        start = end;
      }
    }
  }
  Team.For(bandCount, [&](int64_t b) {
    const Band& band = bands[static_cast<size_t>(b)];
    for (int32_t y = band.First; y < band.End; ++y) {
      const int32_t rowIndex = y - band.First;
      const auto base = static_cast<ptrdiff_t>(static_cast<size_t>(y) * w);
      int32_t start = 0;
      for (int32_t k = band.RowRuns[rowIndex]; k < band.RowRuns[rowIndex + 1]; ++k) {
        const int32_t end = band.Ends[k];
        std::fill(RegionOf.begin() + base + start, RegionOf.begin() + base + end, regionOfRun[band.FirstId + k]);
        start = end;
      }
    }
  });
}

std::vector<uint8_t> VectorRegions::PaintLabels(const std::vector<uint8_t>& value) const {
  std::vector<uint8_t> map = ZeroedVector<uint8_t>(RegionOf.size());
  Team.Token().ThrowIfCancellationRequested();
  Team.For(Height, [&](int64_t y) {
    for (int64_t i = y * Width; i < (y + 1) * Width; ++i) map[i] = value[RegionOf[i]];
  });
  return map;
}

std::vector<VectorRegions::EdgeRun> VectorRegions::EdgeRuns(bool withTransparent) const {
  // Pieces of the edges find their runs on the workers; a run that goes on
  // across a seam is joined when the pieces are put together.
  auto addEdge = [&](std::vector<EdgeRun>& to, int32_t a, int32_t b, int32_t count) {
    if (!to.empty() && to.back().A == a && to.back().B == b) {
      to.back().Count += count;
    } else {
      to.push_back({a, b, count});
    }
  };
  if (Edges.empty()) return {};
  const WorkTeam::Chunks pieces = WorkTeam::ChunksFor(static_cast<int64_t>(Edges.size()), Team.Degree());
  std::vector<std::vector<EdgeRun>> pieceRuns(static_cast<size_t>(pieces.Count));
  Team.For(pieces.Count, [&](int64_t piece) {
    const size_t first = static_cast<size_t>(piece * pieces.Size);
    const size_t last = std::min(Edges.size(), static_cast<size_t>((piece + 1) * pieces.Size));
    std::vector<EdgeRun>& to = pieceRuns[static_cast<size_t>(piece)];
    for (size_t e = first; e < last; ++e) {
      int32_t p, q;
      EdgePixels(Edges[e], p, q);
      int32_t a = RegionOf[p], b = RegionOf[q];
      if (!withTransparent && (Label[a] == kTransparent || Label[b] == kTransparent)) continue;
      addEdge(to, a, b, 1);
    }
  });
  size_t runTotal = 0;
  for (const std::vector<EdgeRun>& piece : pieceRuns) runTotal += piece.size();
  std::vector<EdgeRun> runs;
  runs.reserve(runTotal);
  for (std::vector<EdgeRun>& piece : pieceRuns) {
    for (const EdgeRun& run : piece) addEdge(runs, run.A, run.B, run.Count);
    piece = {};
  }
  return runs;
}

// --- Merging small regions -----------------------------------------------------------------------

void VectorRegions::MergeSmall() {
  if (MinArea <= 1 || Count <= 1) return;
  const VectorPalette& palette = *Palette;
  std::vector<int32_t> parent(Count);
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<int32_t> root(Count);
  NeighbourStats stats(Count);

  // The edges as runs of one region pair, in edge order. A region's
  // statistics depend only on the order of its own notes, and a run of
  // equal notes is the same as its first one plus the count.
  std::vector<EdgeRun> runs = EdgeRuns(false);

  auto note = [&](int32_t x, int32_t y, int32_t d, int32_t edges) {
    if (Area[x] >= MinAreaOf(x)) return;
    if (stats.Perimeter[x] == 0) stats.Touched.push_back(x);
    stats.Perimeter[x] += edges;
    if (stats.Nearest[x] < 0 || d < stats.NearestDistance[x]) {
      stats.Nearest[x] = y;
      stats.NearestDistance[x] = d;
    }
    if ((stats.Compatible[x] < 0 || d < stats.CompatibleDistance[x]) && !palette.Distinct[Label[x] * kStride + Label[y]]) {
      stats.Compatible[x] = y;
      stats.CompatibleDistance[x] = d;
    }
    if (stats.SlotsFull[x]) return;
    bool found = false;
    stats.ForSlots(x, [&](NeighbourStats::Chunk& chunk, int32_t k) {
      if (chunk.Neighbour[k] != y) return false;
      chunk.Edges[k] += edges;
      found = true;
      return true;
    });
    if (found) return;
    const int32_t used = stats.SlotsUsed[x];
    if (used == kSlots) {
      stats.SlotsFull[x] = 1;
      return;
    }
    if (used % 4 == 0) {
      const int32_t fresh = stats.NewChunk();
      if (used == 0) {
        stats.FirstChunk[x] = fresh;
      } else {
        stats.Chunks[stats.LastChunk[x]].Next = fresh;
      }
      stats.LastChunk[x] = fresh;
    }
    NeighbourStats::Chunk& last = stats.Chunks[stats.LastChunk[x]];
    last.Neighbour[used % 4] = y;
    last.Edges[used % 4] = edges;
    last.Distance[used % 4] = d;
    stats.SlotsUsed[x] = used + 1;
  };

  for (int32_t round = 0; round < 64; ++round) {
    Context->Checkpoint();
    stats.Reset();
    for (int32_t r = 0; r < Count; ++r) root[r] = Root(parent, r);
    // Runs inside one region, or between two regions that are both large
    // enough, say nothing now or in any later round: areas only grow.
    size_t kept = 0;
    for (const EdgeRun& run : runs) {
      int32_t a = root[run.A], b = root[run.B];
      if (a == b || (Area[a] >= MinArea && Area[b] >= MinArea)) continue;
      runs[kept++] = run;
      int32_t d = LabelDistance(Label[a], Label[b]);
      note(a, b, d, run.Count);
      note(b, a, d, run.Count);
    }
    runs.resize(kept);

    bool merged = false;
    for (int32_t l = 0; l < Count; ++l) {
      if (parent[l] != l || Label[l] == kTransparent || Area[l] >= MinAreaOf(l) || stats.Nearest[l] < 0) continue;
      int32_t choice = -1;
      if (!stats.SlotsFull[l]) {
        int32_t best = 0;
        stats.ForSlots(l, [&](const NeighbourStats::Chunk& chunk, int32_t k) {
          const int32_t neighbour = chunk.Neighbour[k];
          // A clearly different hue must share a good part of the border.
          if (chunk.Edges[k] < 0.6 * stats.Perimeter[l] && palette.Distinct[Label[l] * kStride + Label[neighbour]]) {
            return false;
          }
          if (choice < 0 || chunk.Distance[k] < best) {
            choice = neighbour;
            best = chunk.Distance[k];
          }
          return false;
        });
      }
      if (choice < 0) choice = stats.Compatible[l] >= 0 ? stats.Compatible[l] : stats.Nearest[l];
      int32_t target = Root(parent, choice);
      if (target == l) continue;
      // A region of at least an eighth of its minimum area keeps a very
      // different colour apart.
      if (static_cast<int64_t>(Area[l]) * 8 >= MinAreaOf(l) && palette.Dist[Label[l] * kStride + Label[target]] > 150) {
        continue;
      }
      parent[l] = target;
      if (Area[l] > Area[target]) Label[target] = Label[l];
      Area[target] += Area[l];
      merged = true;
    }
    if (!merged) break;
  }

  std::vector<uint8_t> merged(Count);
  for (int32_t r = 0; r < Count; ++r) merged[r] = Label[Root(parent, r)];
  Connect(PaintLabels(merged));
}

// --- Absorbing bands --------------------------------------------------------------------------------

void VectorRegions::AbsorbBands() {
  if (Count < 2) return;
  const VectorPalette& palette = *Palette;
  const int32_t w = Width, h = Height;
  // The pixel spreading's arrays, reused by every round.
  std::vector<uint8_t> pix;
  std::vector<char> settled;
  std::vector<int32_t> queue, newlySet;
  for (int32_t round = 0; round < 4; ++round) {
    Context->Checkpoint();
    std::vector<int32_t> border(Count, 0);
    for (int32_t x = 0; x < w; ++x) {
      ++border[RegionOf[x]];
      ++border[RegionOf[static_cast<size_t>(h - 1) * w + x]];
    }
    for (int32_t y = 0; y < h; ++y) {
      ++border[RegionOf[static_cast<size_t>(y) * w]];
      ++border[RegionOf[static_cast<size_t>(y) * w + w - 1]];
    }
    DelphiCounter shared;
    for (const EdgeRun& run : EdgeRuns(true)) {
      const int32_t a = run.A, b = run.B;
      border[a] += run.Count;
      border[b] += run.Count;
      uint64_t low = static_cast<uint32_t>(std::min(a, b)), high = static_cast<uint32_t>(std::max(a, b));
      shared.Increment(low << 32 | high, run.Count);
    }
    std::vector<int32_t> longest(Count, -1), longestLength(Count, 0), second(Count, -1), secondLength(Count, 0);
    auto keepLongest = [&](int32_t x, int32_t y, int32_t c) {
      if (Label[y] == kTransparent) return;
      if (c > longestLength[x]) {
        second[x] = longest[x];
        secondLength[x] = longestLength[x];
        longest[x] = y;
        longestLength[x] = c;
      } else if (c > secondLength[x]) {
        second[x] = y;
        secondLength[x] = c;
      }
    };
    for (auto [key, count] : shared.Items()) {
      int32_t smaller = static_cast<int32_t>(key >> 32), larger = static_cast<int32_t>(key & 0xFFFFFFFFu);
      keepLongest(smaller, larger, count);
      keepLongest(larger, smaller, count);
    }

    std::vector<uint8_t> newLabel = Label;
    std::vector<char> changed(Count, 0);
    std::vector<float> tolerance(Count, 0.0f);
    std::vector<int32_t> sandwiches;
    bool any = false;
    for (int32_t o = 0; o < Count; ++o) {
      const int32_t t = Label[o];
      if (t == kTransparent || t >= palette.WuCount || longest[o] < 0 || second[o] < 0) continue;
      if (static_cast<int64_t>(Area[o]) * 4 >= static_cast<int64_t>(border[o]) * 5 && Area[o] >= MinArea) continue;
      const int32_t n1 = Label[longest[o]], n2 = Label[second[o]];
      if (n1 == n2) {
        sandwiches.push_back(o);
        continue;
      }
      const float hd = palette.Dist[n1 * kStride + t], id = palette.Dist[t * kStride + n2];
      const float jd = palette.Dist[n1 * kStride + n2];
      // Only a step of a gradient between two clearly different colours.
      if (jd < 30 || static_cast<double>(hd) + id > 1.25 * jd || palette.LineDistance(n1, n2, t) > 45) continue;
      const int32_t nearSide = hd <= id ? n1 : n2, farSide = hd <= id ? n2 : n1;
      if (palette.Saturation(t) > 0.25f &&
          palette.ChromaDistance(t, nearSide) > static_cast<double>(palette.ChromaDistance(t, farSide)) + 0.03) {
        continue;
      }
      newLabel[o] = static_cast<uint8_t>(nearSide);
      tolerance[o] = std::min(hd, id);
      changed[o] = 1;
      any = true;
    }
    for (int32_t o : sandwiches) {
      const int32_t b = newLabel[longest[o]];
      if (newLabel[second[o]] != b || Label[o] == b) continue;
      const float distance = palette.Dist[b * kStride + Label[o]];
      if (distance >= 165) continue;
      newLabel[o] = static_cast<uint8_t>(b);
      tolerance[o] = distance;
      changed[o] = 1;
      any = true;
    }
    if (!any) return;

    // The changed regions take their neighbours' labels one pixel layer per
    // pass, from the settled pixels around them.
    const size_t total = RegionOf.size();
    // Filled whole below, so fresh storage is only prepared.
    if (pix.size() != total) pix = ZeroedVector<uint8_t>(total);
    if (settled.size() != total) settled = ZeroedVector<char>(total);
    queue.clear();
    Team.For(h, [&](int64_t y) {
      for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
        pix[i] = Label[RegionOf[i]];
        settled[i] = changed[RegionOf[i]] ? 0 : 1;
      }
    });
    for (size_t i = 0; i < total; ++i) {
      if (!settled[i]) queue.push_back(static_cast<int32_t>(i));
    }
    for (int32_t pass = 0; pass < 8; ++pass) {
      Context->Checkpoint();
      newlySet.clear();
      for (int32_t i : queue) {
        const int32_t x = i % w, y = i / w;
        const int32_t region = RegionOf[i];
        const int32_t own = Label[region];
        int32_t winner = -1;
        float best = 0;
        auto consider = [&](int32_t n) {
          if (!settled[n] || pix[n] == kTransparent) return;
          float distance = palette.Dist[pix[n] * kStride + own];
          if (distance <= tolerance[region] && (winner < 0 || distance < best)) {
            winner = pix[n];
            best = distance;
          }
        };
        if (x > 0) consider(i - 1);
        if (x + 1 < w) consider(i + 1);
        if (y > 0) consider(i - w);
        if (y + 1 < h) consider(i + w);
        if (winner >= 0) {
          pix[i] = static_cast<uint8_t>(winner);
          newlySet.push_back(i);
        }
      }
      if (newlySet.empty()) break;
      for (int32_t i : newlySet) settled[i] = 1;
      std::erase_if(queue, [&](int32_t i) { return settled[i] != 0; });
    }
    Connect(pix);
  }
}

// --- Diagonal contacts ---------------------------------------------------------------------------------

void VectorRegions::FixDiagonals() {
  std::vector<uint8_t> map = PaintLabels(Label);
  const VectorPalette& palette = *Palette;
  const int32_t w = Width, h = Height;
  bool changedAny = false;
  for (int32_t y = 0; y + 1 < h; ++y) {
    for (int32_t x = 0; x + 1 < w; ++x) {
      const int32_t tl = y * w + x, tr = tl + 1, bl = tl + w, br = bl + 1;
      const uint8_t d = map[tl], e = map[tr];
      if (d == e || map[br] != d || map[bl] != e || d == kTransparent || e == kTransparent) continue;
      int32_t bestCell = -1;
      int32_t bestScore = 18000;
      for (int32_t cell : {tl, tr, bl, br}) {
        const uint8_t own = map[cell], other = own == d ? e : d;
        uint32_t c = VectorPalette::StraightColour((*Smoothed)[cell]);
        int32_t r = static_cast<int32_t>(c >> 16), g = static_cast<int32_t>((c >> 8) & 0xFF),
                b = static_cast<int32_t>(c & 0xFF);
        int32_t score = VectorPalette::WeightedDistance(r, g, b, palette.R[other], palette.G[other], palette.B[other]) -
                        VectorPalette::WeightedDistance(r, g, b, palette.R[own], palette.G[own], palette.B[own]);
        if (score < bestScore) {
          bestScore = score;
          bestCell = cell;
        }
      }
      if (bestCell < 0) continue;
      map[bestCell] = map[bestCell] == d ? e : d;
      changedAny = true;
    }
  }
  if (changedAny) Connect(map);
}

}  // namespace gr
