// Flat regions for the abstract styles: the segmentation's mean colours, and
// when the style asks for diversity the regions cut by straight lines, each
// piece given a palette colour close to its own and unlike its neighbours',
// redrawn with simplified outlines, with accents from a finer segmentation,
// and, when wanted, the same picture as coloured polygons.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/photolab/PaintKit.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Sorting.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Turns a label map into a coloured picture in two stages. Abstract segments the source and fills
// Smooth with mean colours; if diversity is wanted, AbstractRegions checks the maps and hands them
// to a RegionRun. That run packs a label and its sides of the straight cuts into a 64-bit key per
// pixel, numbers the distinct keys as pieces, picks a palette index per piece, then overpaints the
// flat result with smoothed outlines. Its steps share state through members and must run in the
// order Run gives them. Band callbacks receive inclusive row ranges.
constexpr float kPi = static_cast<float>(M_PI);
// The cap keeps the key layout valid: 40 global bits and at most 2 region bits use bits 0 to 41,
// below the label at bit 47.
constexpr int kMaxGlobalCuts = 40;
constexpr int kLabelShift = 47;  // keys: label x 2^47 + cut bits
// 2^17, or 131072 labels, fill the 17 bits left above the shift; a larger label would lose its top
// bits.
constexpr uint64_t kMaxLabels = uint64_t{1} << (64 - kLabelShift);

double Smoothstep(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return t * t * (3 - 2 * t);
}

// A relaxed atomic store makes a concurrent atomic read of the same float well defined, but it
// gives no ordering between different pixels or planes.
void Store(std::vector<float>& plane, size_t i, float v) {
  std::atomic_ref<float>(plane[i]).store(v, std::memory_order_relaxed);
}

// sRGB bytes 0xRRGGBB to CIE L*a*b*.
void PaletteLab(uint32_t colour, float lab[3]) {
  auto linear = [&](int shift) { return CpMath::Linearize(static_cast<float>((colour >> shift) & 0xFF) / 255.0f); };
  CpMath::LinearToLab(linear(16), linear(8), linear(0), lab[0], lab[1], lab[2]);
}

// The sign of a cross product with the line direction (Cos, Sin) tells the side. At angle 0 the
// test reduces to y < Y0, so the side nearer the top row is above. A point exactly on the line
// counts as not above.
bool Above(const Painter::Cut& cut, float x, float y) { return (x - cut.X0) * cut.Sin - (y - cut.Y0) * cut.Cos > 0; }

// Angle is kept beside its sine and cosine because GlobalCuts compares new angles with those of
// earlier cuts.
Painter::Cut CutAt(float x0, float y0, float angle) {
  return {x0, y0, static_cast<float>(StableMath::Sin(angle)), static_cast<float>(StableMath::Cos(angle)), angle};
}

// One outline to be filled: its polygon, area and what it carries (a label,
// or the complement of a fixed palette index for an accent).
struct OutlineEntry {
  std::vector<PointF> Polygon;
  float Area = 0;
  // The sign separates the two uses: labels are zero or more, while the complement of a palette
  // index is negative, index 0 becoming -1.
  int Value = 0;
};

// Sums over the pixels of a piece, not means; divide by Count when reading. X and Y add whole
// pixel indices, without the half-pixel offset used for keys.
struct PieceStats {
  int Count = 0;
  double L = 0, A = 0, B = 0, X = 0, Y = 0;
};

// One run of the region colouring, with the state its steps share.
class RegionRun {
 public:
  // The painter and both label maps are held by reference and must outlive the run. An instance
  // serves a single Run, since steps such as Pieces append to members.
  RegionRun(Painter& painter, const std::vector<int>& labels, int labelCount, const std::vector<int>& labels2)
      : P(painter),
        St(painter.Style),
        Labels(labels),
        LabelCount(labelCount),
        Labels2(labels2),
        W(painter.Width),
        H(painter.Height),
        N(static_cast<size_t>(painter.Width) * static_cast<size_t>(painter.Height)),
        S(painter.Scale) {}

  // The order carries dependencies: Pieces sums the Lab planes and needs all cuts for its keys,
  // ChooseColours needs Stats and Neighbours, and Accents needs Choice and the Tolerance set by
  // OutlineRegions. OutlineFill must follow FlatFill, which would otherwise cover it, and it fills
  // the Order that BuildOutlines walks.
  void Run() {
    LabPlanes();
    OutlineRegions();
    GlobalCuts = P.GlobalCuts();
    RegionCuts();
    Pieces();
    Adjacency();
    ChooseColours();
    if (!Labels2.empty()) Accents();
    FlatFill();
    OutlineFill();
    if (P.WantOutlines) BuildOutlines();
  }

 private:
  void Bands(const std::function<void(int, int)>& body) const { CpMath::ParallelBands(&P.Team, H, body); }
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x); }

  // ---- 1. Lab planes and the region outlines ----

  void LabPlanes() {
    // The source holds bytes / 255 almost everywhere: those values take
    // their linear light from a table of the very same results.
    std::array<float, 256> byteValue{}, byteLinear{};
    // The table inputs are computed as k * (1.0 / 255) and rounded to float, because the lookup
    // below compares for exact equality; another rounding of k / 255 could miss the table and take
    // the slower path.
    for (int k = 0; k < 256; ++k) {
      byteValue[static_cast<size_t>(k)] = static_cast<float>(k * (1.0 / 255));
      byteLinear[static_cast<size_t>(k)] = CpMath::Linearize(byteValue[static_cast<size_t>(k)]);
    }
    auto linear = [&](float v) {
      v = std::clamp(v, 0.0f, 1.0f);
      const size_t k = static_cast<size_t>(std::clamp(ToInt32(v * 255.0f + 0.5f), 0, 255));
      // The rounded index is a guess that the comparison confirms. For v = 0.5, k is 128, whose
      // table value is about 0.50196, so the value goes through Linearize instead.
      return byteValue[k] == v ? byteLinear[k] : CpMath::Linearize(v);
    };
    for (auto& plane : Lab) plane = ZeroedVector<float>(N);
    Bands([&](int from, int to) {
      for (size_t i = Index(0, from); i < Index(0, to + 1); ++i) {
        CpMath::LinearToLab(linear(P.Source[0][i]), linear(P.Source[1][i]), linear(P.Source[2][i]), Lab[0][i],
                            Lab[1][i], Lab[2][i]);
      }
    });
  }

  // Components below 36 * S * S pixels get no outline and keep their colour from FlatFill. At S =
  // 1 a component of 35 pixels is skipped and one of 36 is traced.
  void OutlineRegions() {
    Regions = Painter::Components(Labels, W, H);
    Tolerance = St.AbstractSimplify * S;
    const float minimum = (6 * S) * (6 * S);
    std::vector<std::vector<PointF>> polygons = TraceAll(Regions, Tolerance, [&](size_t c) {
      return static_cast<float>(Regions.Count[c]) >= minimum;
    });
    for (size_t c = 0; c < polygons.size(); ++c) {
      if (static_cast<float>(Regions.Count[c]) >= minimum) AddOutline(std::move(polygons[c]), Regions.Label[c]);
    }
    // Entries below this index are regions; those Accents appends later lie at or above it, which
    // is how OutlineFill tells the groups apart. It must be taken before any accent is added.
    RegionOutlineCount = Entries.size();
  }

  // The outlines of the components that are wanted, traced side by side
  // (each trace reads only the component map).
  template <typename Wanted>
  std::vector<std::vector<PointF>> TraceAll(const Painter::ComponentMap& components, float tolerance,
                                            const Wanted& wanted) const {
    const int count = static_cast<int>(components.Label.size());
    std::vector<std::vector<PointF>> polygons(static_cast<size_t>(count));
    CpMath::ParallelBands(&P.Team, count, [&](int from, int to) {
      for (int c = from; c <= to; ++c) {
        if (wanted(static_cast<size_t>(c))) {
          polygons[static_cast<size_t>(c)] = Painter::TraceOutline(components, c, W, H, tolerance);
        }
      }
    });
    return polygons;
  }

  // Corners are rounded by cutting: each round replaces an edge by its points at one quarter and
  // three quarters. An edge from (0,0) to (4,0) gives (1,0) and (3,0), and the vertex count
  // doubles, so 4 corners become 16 after two rounds. An empty polygon adds no entry.
  void AddOutline(std::vector<PointF> polygon, int value) {
    if (polygon.empty()) return;
    for (int round = 0; round < St.CornerRounds; ++round) {
      std::vector<PointF> cut;
      cut.reserve(2 * polygon.size());
      for (size_t i = 0; i < polygon.size(); ++i) {
        const PointF p = polygon[i], q = polygon[(i + 1) % polygon.size()];
        cut.push_back({0.75f * p.X + 0.25f * q.X, 0.75f * p.Y + 0.25f * q.Y});
        cut.push_back({0.25f * p.X + 0.75f * q.X, 0.25f * p.Y + 0.75f * q.Y});
      }
      polygon = std::move(cut);
    }
    // Measured after the rounding, so the painting order follows the shape that is really filled,
    // and before the move below empties the polygon.
    const float area = Painter::PolygonArea(polygon);
    Entries.push_back({std::move(polygon), area, value});
  }

  // ---- 3. Region cuts ----

  void RegionCuts() {
    // At most two cuts, because the key layout reserves room for them after the global bits.
    CutsPerLabel = std::clamp(St.CutsPerRegion, 0, 2);
    RegionCutList.assign(static_cast<size_t>(LabelCount) * static_cast<size_t>(CutsPerLabel), {});
    // Sized before the early return, since KeyAt reads this flag for its label even when there are
    // no region cuts.
    HasRegionCuts.assign(static_cast<size_t>(LabelCount), 0);
    if (CutsPerLabel == 0) return;
    std::vector<int64_t> count(static_cast<size_t>(LabelCount), 0);
    std::vector<double> sumX(static_cast<size_t>(LabelCount), 0.0), sumY(static_cast<size_t>(LabelCount), 0.0);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const size_t label = static_cast<size_t>(Labels[Index(x, y)]);
        ++count[label];
        sumX[label] += x + 0.5;
        sumY[label] += y + 0.5;
      }
    }
    // A region is cut when its pixel count exceeds the square of twice the minimum size. With
    // RegionMinSize 10 and S = 1 that is 400: 400 pixels stay whole and 401 are cut. A label
    // without pixels never passes, so the divisions by its count below are never reached.
    const float least = (2 * St.RegionMinSize * S) * (2 * St.RegionMinSize * S);
    const float cell = 40 * S;
    for (size_t label = 0; label < count.size(); ++label) {
      if (!(static_cast<float>(count[label]) > least)) continue;
      HasRegionCuts[label] = 1;
      const float cx = static_cast<float>(sumX[label] / static_cast<double>(count[label]));
      const float cy = static_cast<float>(sumY[label] / static_cast<double>(count[label]));
      // Radius of a circle with the same area as the region, used to scale the shift of the cut:
      // 400 pixels give about 11.3.
      const float r = static_cast<float>(std::sqrt(static_cast<double>(count[label]) / M_PI));
      // The hash cell is taken in full-picture coordinates by adding the crop offset, and the
      // centroid is quantised to cells of 40 * S, so small movements within a cell keep the same
      // angle.
      const uint32_t a = static_cast<uint32_t>(ToInt32((cx + P.CropX) / cell));
      const uint32_t b = static_cast<uint32_t>(ToInt32((cy + P.CropY) / cell));
      for (int l = 0; l < CutsPerLabel; ++l) {
        const float angle = Painter::RegionHash(a, b, static_cast<uint32_t>(l + St.Seed + 501)) * kPi;
        // Shifts the cut from the centroid along its normal. A hash of 0.5 leaves it through the
        // centroid, and a hash of 1 moves it by a quarter of r. The different seed offsets, 501
        // and 601, keep angle and shift from using the same hash input.
        const float o = 0.5f * r * (Painter::RegionHash(a, b, static_cast<uint32_t>(l + St.Seed + 601)) - 0.5f);
        const float sin = static_cast<float>(StableMath::Sin(angle)), cos = static_cast<float>(StableMath::Cos(angle));
        RegionCutList[label * static_cast<size_t>(CutsPerLabel) + static_cast<size_t>(l)] =
            CutAt(cx + o * sin, cy - o * cos, angle);
      }
    }
  }

  // ---- 4. Keys and pieces ----

  uint64_t KeyAt(int label, float x, float y) const {
    uint64_t key = static_cast<uint64_t>(label) << kLabelShift;
    for (size_t j = 0; j < GlobalCuts.size(); ++j) {
      if (Above(GlobalCuts[j], x, y)) key |= uint64_t{1} << j;
    }
    if (HasRegionCuts[static_cast<size_t>(label)] != 0) {
      const Painter::Cut* cuts = &RegionCutList[static_cast<size_t>(label) * static_cast<size_t>(CutsPerLabel)];
      for (int j = 0; j < CutsPerLabel; ++j) {
        if (Above(cuts[j], x, y)) key |= uint64_t{1} << (GlobalCuts.size() + static_cast<size_t>(j));
      }
    }
    return key;
  }

  // The piece of a key, or -1 when no pixel has that key.
  int PieceOf(uint64_t key) const {
    auto at = std::lower_bound(PieceKeys.begin(), PieceKeys.end(), key);
    return at != PieceKeys.end() && *at == key ? static_cast<int>(at - PieceKeys.begin()) : -1;
  }

  // Folds the 47 cut bits into 30 by combining the low 30 with the 17 above them. The label does
  // not enter, so two pieces on the same sides of their cuts hash alike even when their labels
  // differ.
  static uint32_t KeyHash(uint64_t key) {
    return static_cast<uint32_t>((key & 0x3FFFFFFFu) ^ ((key >> 30) & 0x1FFFFu));
  }

  // Three passes: compute a key per pixel, reduce the keys to a sorted distinct list, then
  // translate each pixel's key into its piece number. Keys are taken at pixel centres, as
  // OutlineFill does, so both agree on the side of a cut.
  void Pieces() {
    std::vector<uint64_t> keys = ZeroedVector<uint64_t>(N);
    // Each band lists its keys without runs of repeats, so the sort that
    // finds the distinct keys sees far fewer than one per pixel.
    std::vector<std::vector<uint64_t>> distinct(static_cast<size_t>(H));
    Bands([&](int from, int to) {
      for (int y = from; y <= to; ++y) {
        std::vector<uint64_t>& row = distinct[static_cast<size_t>(y)];
        for (int x = 0; x < W; ++x) {
          const size_t i = Index(x, y);
          const uint64_t key = KeyAt(Labels[i], static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
          keys[i] = key;
          if (row.empty() || row.back() != key) row.push_back(key);
        }
      }
    });
    for (const auto& row : distinct) PieceKeys.insert(PieceKeys.end(), row.begin(), row.end());
    std::sort(PieceKeys.begin(), PieceKeys.end());
    PieceKeys.erase(std::unique(PieceKeys.begin(), PieceKeys.end()), PieceKeys.end());

    PieceMap = ZeroedVector<int>(N);
    Bands([&](int from, int to) {
      uint64_t previous = 0;
      int piece = -1;
      for (size_t i = Index(0, from); i < Index(0, to + 1); ++i) {
        // Neighbouring pixels mostly share a key, so the last lookup is reused and the binary
        // search runs only when the key changes. Starting at -1 forces a search for the band's
        // first pixel. The search succeeds because the list was built from these same keys.
        if (piece < 0 || keys[i] != previous) {
          previous = keys[i];
          piece = PieceOf(previous);
        }
        PieceMap[i] = piece;
      }
    });

    // Summed on one thread in row order, so the floating-point totals do not depend on how rows
    // are split into bands. Each piece ends with a Count of at least 1.
    Stats.assign(PieceKeys.size(), {});
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const size_t i = Index(x, y);
        PieceStats& piece = Stats[static_cast<size_t>(PieceMap[i])];
        ++piece.Count;
        piece.L += Lab[0][i];
        piece.A += Lab[1][i];
        piece.B += Lab[2][i];
        piece.X += x;
        piece.Y += y;
      }
    }
  }

  // ---- 5. Adjacency ----

  void Adjacency() {
    const uint64_t pieces = PieceKeys.size();
    std::vector<std::vector<uint64_t>> rows(static_cast<size_t>(H));
    Bands([&](int from, int to) {
      for (int y = from; y <= to; ++y) {
        std::vector<uint64_t>& found = rows[static_cast<size_t>(y)];
        for (int x = 0; x < W; ++x) {
          const uint64_t here = static_cast<uint64_t>(PieceMap[Index(x, y)]);
          auto pair = [&](uint64_t other) {
            if (other == here) return;
            // Packs an unordered pair into one number, smaller piece first, so both directions
            // give the same code. With 10 pieces, 7 beside 3 gives 37, which the division and
            // remainder below split back into 3 and 7. Piece numbers fit an int, so the product
            // fits 64 bits.
            const uint64_t code = std::min(here, other) * pieces + std::max(here, other);
            // Drops just immediate repeats to keep the row lists short; pairs that alternate or
            // recur on other rows are removed by the sort and unique below.
            if (found.empty() || found.back() != code) found.push_back(code);
          };
          if (x + 1 < W) pair(static_cast<uint64_t>(PieceMap[Index(x + 1, y)]));
          if (y + 1 < H) pair(static_cast<uint64_t>(PieceMap[Index(x, y + 1)]));
        }
      }
    });
    std::vector<uint64_t> pairs;
    for (const auto& row : rows) pairs.insert(pairs.end(), row.begin(), row.end());
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    Neighbours.assign(PieceKeys.size(), {});
    for (uint64_t code : pairs) {
      const size_t a = static_cast<size_t>(code / pieces), b = static_cast<size_t>(code % pieces);
      Neighbours[a].push_back(static_cast<int>(b));
      Neighbours[b].push_back(static_cast<int>(a));
    }
  }

  // ---- 6.-8. Colour choice ----

  void ChooseColours() {
    const size_t colours = St.Palette.size();
    Palette.assign(colours, {});
    for (size_t m = 0; m < colours; ++m) PaletteLab(St.Palette[m], Palette[m].data());

    std::vector<int> order(PieceKeys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const int ca = Stats[static_cast<size_t>(a)].Count, cb = Stats[static_cast<size_t>(b)].Count;
      return ca != cb ? ca > cb : a < b;
    });
    Choice.assign(PieceKeys.size(), -1);
    std::vector<uint8_t> used(colours, 0);
    const float cell = 140 * S;
    for (int piece : order) {
      const PieceStats& stats = Stats[static_cast<size_t>(piece)];
      if (stats.Count == 0) break;
      const double count = stats.Count;
      const double l = stats.L / count, a = stats.A / count, b = stats.B / count;
      const double mx = stats.X / count + P.CropX, my = stats.Y / count + P.CropY;
      // With a tone floor F the target lightness is lifted and compressed. For F = 20, lightness 0
      // maps to 20, 50 to 56 and 100 to 92, so dark pieces aim for lighter palette entries.
      const double lambda = St.ToneFloor > 0 ? St.ToneFloor + (1 - St.ToneFloor / 100.0) * 0.9 * l : l;
      std::fill(used.begin(), used.end(), 0);
      for (int neighbour : Neighbours[static_cast<size_t>(piece)]) {
        const int chosen = Choice[static_cast<size_t>(neighbour)];
        if (chosen >= 0) used[static_cast<size_t>(chosen)] = 1;
      }
      // Unsigned arithmetic, so the product may wrap without harm. The piece's mean position in
      // cells of 140 * S joins the hash, which lets pieces with equal key hashes draw different
      // random costs in different places.
      const uint32_t hashX = KeyHash(PieceKeys[static_cast<size_t>(piece)]) * 1000u +
                             static_cast<uint32_t>(ToInt32(mx / static_cast<double>(cell)));
      const uint32_t hashY = static_cast<uint32_t>(ToInt32(my / static_cast<double>(cell)));
      int best = -1;
      double bestCost = 0;
      for (size_t m = 0; m < colours; ++m) {
        const double lp = Palette[m][0], ap = Palette[m][1], bp = Palette[m][2];
        const double chroma = (ap - a) * (ap - a) + (bp - b) * (bp - b);
        const float rho = Painter::RegionHash(hashX, hashY, static_cast<uint32_t>(31 * static_cast<int>(m) + St.Seed));
        double cost = (lp - lambda) * (lp - lambda) + 0.3 * chroma + St.AbstractDiversity * 2500.0f * rho;
        // A penalty, not a ban: a neighbour's colour can still win when the alternatives cost over
        // 4000 more, and a one-colour palette still works.
        if (used[m] != 0) cost += 4000;
        if (St.ToneFloor > 0) {
          // Halves the chroma weight from 0.3 to 0.15 and rewards saturated palette entries.
          cost -= 0.15 * chroma + St.ChromaBonus * std::sqrt(ap * ap + bp * bp);
          // Palette entries darker than 15 are steered by the piece's own lightness. At l = 10
          // they gain 3000, at 17 they gain 1500, and from 30 up they pay 5000, so near-black
          // stays with dark pieces although the tone floor raised the target.
          if (lp < 15) cost += 5000 * Smoothstep((l - 20) / 10) - 3000 * (1 - Smoothstep((l - 12) / 10));
        }
        // The strict comparison lets the lowest index win a tie. The first entry is taken
        // unconditionally, so a non-empty palette gives a choice of 0 or more.
        if (best < 0 || cost < bestCost) {
          best = static_cast<int>(m);
          bestCost = cost;
        }
      }
      Choice[static_cast<size_t>(piece)] = best;
    }
  }

  // Colour difference counts half as much as lightness. Pass -1 to exclude nothing. If the sole
  // entry is the excluded one the result is 0, so a caller can still get back the colour it wanted
  // to avoid.
  int NearestPalette(double l, double a, double b, int excluded) const {
    int best = -1;
    double bestCost = 0;
    for (size_t m = 0; m < Palette.size(); ++m) {
      if (static_cast<int>(m) == excluded) continue;
      const double dl = Palette[m][0] - l, da = Palette[m][1] - a, db = Palette[m][2] - b;
      const double cost = dl * dl + 0.5 * (da * da + db * db);
      if (best < 0 || cost < bestCost) {
        best = static_cast<int>(m);
        bestCost = cost;
      }
    }
    return std::max(0, best);
  }

  // ---- 9. Accents of the finer segmentation ----

  void Accents() {
    const Painter::ComponentMap spots = Painter::Components(Labels2, W, H);
    const size_t count = spots.Label.size();
    std::vector<double> sumL(count, 0.0), sumA(count, 0.0), sumB(count, 0.0);
    for (size_t i = 0; i < N; ++i) {
      const size_t c = static_cast<size_t>(spots.Of[i]);
      sumL[c] += Lab[0][i];
      sumA[c] += Lab[1][i];
      sumB[c] += Lab[2][i];
    }
    const float fullW = P.FullWidth, fullH = P.FullHeight;
    // Three tenths of the full picture's diagonal: for 4000 by 3000 the diagonal is 5000 and the
    // reach 1500. The distance is measured from the component's First pixel, not from its
    // centroid.
    const double reach = 0.3 * std::sqrt(static_cast<double>(fullW) * fullW + static_cast<double>(fullH) * fullH);
    const float least = (3 * S) * (3 * S);
    for (size_t c = 0; c < count; ++c) {
      const int pixels = spots.Count[c];
      if (static_cast<float>(pixels) < least || static_cast<double>(pixels) > 0.03 * static_cast<double>(N)) continue;
      const int first = spots.First[c];
      const double dx = first % W + P.CropX - 0.5 * fullW, dy = first / W + P.CropY - 0.5 * fullH;
      if (std::sqrt(dx * dx + dy * dy) > reach) continue;
      const int piece = PieceMap[static_cast<size_t>(first)];
      const PieceStats& stats = Stats[static_cast<size_t>(piece)];
      if (stats.Count == 0) continue;
      const double l = sumL[c] / pixels, a = sumA[c] / pixels, b = sumB[c] / pixels;
      const double pl = stats.L / stats.Count, pa = stats.A / stats.Count, pb = stats.B / stats.Count;
      const double dl = l - pl;
      // Skipped when both lightness and colour are close to the piece's mean; passing either
      // threshold, 14 in lightness or 22 in colour, is enough to continue.
      if (std::fabs(dl) < 14 && std::sqrt((a - pa) * (a - pa) + (b - pb) * (b - pb)) < 22) continue;
      const int own = Choice[static_cast<size_t>(piece)];
      int accent = 0;
      // A darker, greyish spot takes the entry nearest to near-black, even if the piece already
      // has it. A lighter one aims 10 higher with half the colour: lightness 70 over 50 looks for
      // 80. The rest keep their lightness and look for 1.5 times the colour. The last two exclude
      // the piece's own entry.
      if (dl < -14 && std::sqrt(a * a + b * b) <= 25) {
        accent = NearestPalette(4, 0, 0, -1);
      } else if (dl > 14) {
        accent = NearestPalette(std::min(100.0, l + 10), a / 2, b / 2, own);
      } else {
        accent = NearestPalette(l, 1.5 * a, 1.5 * b, own);
      }
      // Traced at half the region tolerance, so small shapes keep more of their form.
      AddOutline(Painter::TraceOutline(spots, static_cast<int>(c), W, H, 0.5f * Tolerance), ~accent);
    }
  }

  // ---- 10., 11. Flat fill and outline fill ----

  // The sRGB colour of a palette index, -1 taken as 0.
  void Colour(int index, float rgb[3]) const {
    const uint32_t colour = St.Palette[static_cast<size_t>(std::max(0, index))];
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<float>((colour >> (16 - 8 * c)) & 0xFF) / 255.0f;
  }

  void SetPixel(size_t i, int index) {
    float rgb[3];
    Colour(index, rgb);
    for (int c = 0; c < 3; ++c) Store(P.Smooth[c], i, rgb[c]);
  }

  // Gives each pixel a colour first, so gaps left by simplified outlines and components too small
  // to trace are already covered.
  void FlatFill() {
    Bands([&](int from, int to) {
      for (size_t i = Index(0, from); i < Index(0, to + 1); ++i) SetPixel(i, Choice[static_cast<size_t>(PieceMap[i])]);
    });
  }

  void OutlineFill() {
    Order.resize(Entries.size());
    for (size_t i = 0; i < Order.size(); ++i) Order[i] = static_cast<int>(i);
    // Regions form group 0 and accents group 1, so an accent lies above all regions whatever its
    // size. Within a group larger areas come first and smaller shapes stay visible on top.
    const auto group = [&](int e) { return static_cast<size_t>(e) < RegionOutlineCount ? 0 : 1; };
    Sorting::QuickSort(Order, [&](int a, int b) {
      if (group(a) != group(b)) return group(a) - group(b);
      const int byArea = PaintKit::CompareApprox(Entries[static_cast<size_t>(b)].Area, Entries[static_cast<size_t>(a)].Area);
      return byArea != 0 ? byArea : a - b;
    });
    // Bands of rows each take every polygon in order, so later polygons
    // paint over earlier ones whatever the band split.
    Bands([&](int from, int to) {
      std::vector<float> crossings;
      for (int e : Order) {
        const OutlineEntry& entry = Entries[static_cast<size_t>(e)];
        FillRows(entry.Polygon, from, to, crossings, [&](int x, int y) {
          const size_t i = Index(x, y);
          int index = 0;
          if (entry.Value < 0) {
            index = ~entry.Value;
          } else {
            // A simplified outline can reach past its region, where the label and cut sides may
            // form a key no pixel had. The pixel then keeps the colour of the piece it belongs to.
            const int piece = PieceOf(KeyAt(entry.Value, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
            index = Choice[static_cast<size_t>(piece >= 0 ? piece : PieceMap[i])];
          }
          SetPixel(i, index);
        });
      }
    });
  }

  // Scan-line fill of a polygon over the rows from .. to: crossings with
  // the line through the row's pixel centres, filled pairwise.
  template <typename Plot>
  void FillRows(const std::vector<PointF>& polygon, int from, int to, std::vector<float>& crossings,
                const Plot& plot) const {
    // Clipping to the band's rows as well as the picture keeps two bands from writing the same
    // pixel.
    if (polygon.empty()) return;
    float low = polygon[0].Y, high = polygon[0].Y;
    for (const PointF& p : polygon) {
      low = std::min(low, p.Y);
      high = std::max(high, p.Y);
    }
    const int first = std::max({0, from, ToInt32(std::floor(low))});
    const int last = std::min({H - 1, to, ToInt32(std::ceil(high))});
    const size_t n = polygon.size();
    for (int y = first; y <= last; ++y) {
      const float line = static_cast<float>(y) + 0.5f;
      crossings.clear();
      for (size_t i = 0; i < n; ++i) {
        const PointF a = polygon[i], b = polygon[(i + 1) % n];
        // Each edge includes its lower Y end and excludes the upper, so a vertex on the line is
        // not counted twice where an outline passes through it. Horizontal edges never match,
        // which also keeps the division below from having a zero divisor.
        if ((line >= a.Y && line < b.Y) || (line >= b.Y && line < a.Y)) {
          crossings.push_back(a.X + (line - a.Y) * (b.X - a.X) / (b.Y - a.Y));
        }
      }
      std::sort(crossings.begin(), crossings.end());
      for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
        // A pixel is filled when its centre is at or after the left crossing and before the right
        // one. Crossings at 2.3 and 5.5 fill columns 2 to 4; column 5, centred exactly on 5.5, is
        // left to a polygon starting there.
        const int x0 = std::max(0, ToInt32(std::ceil(crossings[k] - 0.5f)));
        const int x1 = std::min(W - 1, ToInt32(std::ceil(crossings[k + 1] - 0.5f)) - 1);
        for (int x = x0; x <= x1; ++x) plot(x, y);
      }
    }
  }

  // ---- 12. Polygons for the vector result ----

  void AddPoly(std::vector<PointF> points, int index) {
    const int clamped = std::clamp(index, 0, static_cast<int>(St.Palette.size()) - 1);
    P.Outlines.push_back({std::move(points), St.Palette[static_cast<size_t>(clamped)]});
  }

  // Repeats the two painting stages as polygons: first the connected parts of the piece map,
  // largest first, then the outline entries in the Order left by OutlineFill. P.Outlines is
  // appended in painting order, so later polygons belong on top.
  void BuildOutlines() {
    const Painter::ComponentMap parts = Painter::Components(PieceMap, W, H);
    const size_t count = parts.Label.size();
    std::vector<std::vector<PointF>> polygons = TraceAll(parts, 0.5f, [](size_t) { return true; });
    std::vector<float> areas(count);
    for (size_t c = 0; c < count; ++c) areas[c] = Painter::PolygonArea(polygons[c]);
    std::vector<int> order(count);
    for (size_t c = 0; c < count; ++c) order[c] = static_cast<int>(c);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return areas[static_cast<size_t>(a)] > areas[static_cast<size_t>(b)]; });
    for (int c : order) {
      if (polygons[static_cast<size_t>(c)].empty()) continue;
      // Components was given the piece map here, so a part's Label is a piece number and indexes
      // Choice directly.
      AddPoly(std::move(polygons[static_cast<size_t>(c)]), Choice[static_cast<size_t>(parts.Label[static_cast<size_t>(c)])]);
    }

    for (int e : Order) {
      const OutlineEntry& entry = Entries[static_cast<size_t>(e)];
      if (entry.Value < 0) {
        AddPoly(entry.Polygon, ~entry.Value);
        continue;
      }
      const int label = entry.Value;
      // Region outlines are filled pixel by pixel with colours that change at cuts; a polygon has
      // a single colour, so it must be split along the same lines that KeyAt tests.
      std::vector<Painter::Cut> lines = GlobalCuts;
      if (HasRegionCuts[static_cast<size_t>(label)] != 0) {
        for (int j = 0; j < CutsPerLabel; ++j) {
          lines.push_back(RegionCutList[static_cast<size_t>(label) * static_cast<size_t>(CutsPerLabel) + static_cast<size_t>(j)]);
        }
      }
      std::vector<std::vector<PointF>> pieces{entry.Polygon};
      for (const Painter::Cut& line : lines) {
        std::vector<std::vector<PointF>> split;
        for (const auto& piece : pieces) {
          // Each cut turns a polygon into at most two, one per side. Parts with fewer than three
          // points or an area up to 0.05 are dropped, which also discards the empty side when a
          // line misses the polygon.
          for (bool side : {true, false}) {
            std::vector<PointF> part = Painter::ClipPolygon(piece, line.X0, line.Y0, line.Sin, line.Cos, side);
            if (part.size() > 2 && Painter::PolygonArea(part) > 0.05f) split.push_back(std::move(part));
          }
        }
        pieces = std::move(split);
      }
      for (auto& part : pieces) {
        // The mean of the corner points stands for the whole part when its key is looked up. If no
        // pixel had that key, the piece under the clamped point decides the colour.
        float cx = 0, cy = 0;
        for (const PointF& p : part) {
          cx += p.X;
          cy += p.Y;
        }
        cx /= static_cast<float>(part.size());
        cy /= static_cast<float>(part.size());
        int piece = PieceOf(KeyAt(label, cx, cy));
        if (piece < 0) {
          const int px = std::clamp(ToInt32(cx), 0, W - 1), py = std::clamp(ToInt32(cy), 0, H - 1);
          piece = PieceMap[Index(px, py)];
        }
        AddPoly(std::move(part), Choice[static_cast<size_t>(piece)]);
      }
    }
  }

  Painter& P;
  const PainterStyle& St;
  const std::vector<int>& Labels;
  const int LabelCount;
  const std::vector<int>& Labels2;
  const int W, H;
  const size_t N;
  const float S;

  // CIE L*a*b* values of the source, one plane per channel, indexed like the pixels.
  std::array<std::vector<float>, 3> Lab;
  Painter::ComponentMap Regions;
  float Tolerance = 0;
  std::vector<OutlineEntry> Entries;
  size_t RegionOutlineCount = 0;
  std::vector<Painter::Cut> GlobalCuts;
  int CutsPerLabel = 0;
  // CutsPerLabel consecutive slots per label; slots of labels whose HasRegionCuts flag is 0 hold
  // default cuts and must not be read.
  std::vector<Painter::Cut> RegionCutList;
  std::vector<uint8_t> HasRegionCuts;
  // Sorted and distinct after Pieces. Stats, Neighbours and Choice are indexed by position in this
  // list.
  std::vector<uint64_t> PieceKeys;
  std::vector<int> PieceMap;
  std::vector<PieceStats> Stats;
  std::vector<std::vector<int>> Neighbours;
  std::vector<std::array<float, 3>> Palette;
  std::vector<int> Choice;
  std::vector<int> Order;
};

}  // namespace

// Lines are placed in the full picture and then shifted by the crop offset, so crops with the same
// seed and full size see the same lines. Draws come from one sequence, so changing how many are
// used alters the cuts that follow.
std::vector<Painter::Cut> Painter::GlobalCuts() const {
  const int count = std::clamp(Style.AbstractCuts, 0, kMaxGlobalCuts);
  const float minimum = Style.CutMinAngle * kPi / 180.0f;
  CpRandom random(Style.Seed + 77);
  std::vector<Cut> cuts;
  for (int k = 0; k < count; ++k) {
    if (k == 0) {
      // The first cut is close to vertical and close to the middle: with draws from 0 to 1 it
      // stands at 46 to 54 percent of the width, tilted 78 to 102 degrees.
      const float x0 = (0.46f + 0.08000001f * random.NextFloat()) * FullWidth - CropX;
      const float y0 = 0.45f * FullHeight - CropY;
      const float degrees = 24 * random.NextFloat() - 12 + 90;
      cuts.push_back(CutAt(x0, y0, degrees * kPi / 180.0f));
      continue;
    }
    // The second and third cuts pass through the central half of the picture; later ones may start
    // anywhere from 5 to 95 percent.
    const float from = k < 3 ? 0.25f : 0.05f, span = k < 3 ? 0.5f : 0.9f;
    const float x0 = (from + span * random.NextFloat()) * FullWidth - CropX;
    const float y0 = (from + span * random.NextFloat()) * FullHeight - CropY;
    float angle = 0;
    // Redraws the angle until it is far enough from earlier cuts. The limit is needed because many
    // cuts may not fit: 40 lines cannot all be 10 degrees apart within 180. After 51 tries the
    // last angle is kept, even if too close.
    for (int attempt = 0; attempt < 51; ++attempt) {
      angle = random.NextFloat() * kPi;
      float separation = kPi;
      for (const Cut& earlier : cuts) {
        const float d = std::fabs(angle - earlier.Angle);
        // Lines repeat after half a turn, so the distance wraps: angles 0.1 and 3.1 differ by 3.0
        // but lie only about 0.14 apart.
        separation = std::min(separation, std::min(d, kPi - d));
      }
      if (separation >= minimum) break;
    }
    cuts.push_back(CutAt(x0, y0, angle));
  }
  return cuts;
}

// The checks come before the run because RegionRun indexes its arrays by label and palette entry
// without testing. An empty second map is valid and turns accents off.
void Painter::AbstractRegions(const std::vector<int>& labels, int labelCount, const std::vector<int>& labels2) {
  const size_t n = static_cast<size_t>(Width) * static_cast<size_t>(Height);
  if (Style.Palette.empty()) throw ArgumentError("the abstract regions need a palette");
  if (labels.size() != n || (!labels2.empty() && labels2.size() != n)) {
    throw ArgumentError("the label maps do not match the picture");
  }
  if (labelCount < 0 || static_cast<uint64_t>(labelCount) > kMaxLabels) {
    throw ArgumentError("too many regions for the abstract regions");
  }
  for (int label : labels) {
    if (label < 0 || label >= labelCount) throw ArgumentError("a region label lies outside the label count");
  }
  if (Source.empty() || Source[0].size() != n || Smooth[0].size() != n) {
    throw ArgumentError("the abstract regions need the source and target planes");
  }
  RegionRun(*this, labels, labelCount, labels2).Run();
}

// The focus point is the full picture's centre in crop coordinates, and the half diagonal is that
// of the full picture, so a crop is segmented relative to the whole.
void Painter::Abstract() {
  const float s = Scale;
  const float focusX = 0.5f * FullWidth - CropX, focusY = 0.5f * FullHeight - CropY;
  const float halfDiagonal = 0.5f * std::sqrt(FullWidth * FullWidth + FullHeight * FullHeight);
  const float minSize = Style.RegionMinSize * s;
  std::vector<int> labels;
  int count = 0;
  std::vector<float> colours;
  CpMath::Kernel90(Source.All(), Width, Height, Style.RegionStep * s, Style.RegionMerge, minSize * minSize, 6 * s,
                   Style.RegionBlend * s, &Team, labels, count, colours, focusX, focusY, halfDiagonal,
                   Style.RegionFocus);

  const size_t n = static_cast<size_t>(PixelCount);
  Smooth = ColourPlanes::Filled(n);
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    for (size_t i = static_cast<size_t>(from) * Width; i < static_cast<size_t>(to + 1) * Width; ++i) {
      const size_t region = static_cast<size_t>(labels[i]);
      // Colours holds three floats per region, so region 4 starts at index 12.
      for (size_t c = 0; c < 3; ++c) Smooth[c][i] = colours[3 * region + c];
    }
  });
  if (ShowSource && Context != nullptr) Context->SetLiveViewPlanes(Smooth.Share(), Width, Height);

  // Without diversity the mean colours already in Smooth are the result, and no palette is needed.
  if (Style.AbstractDiversity <= 0) return;
  std::vector<int> labels2;
  if (Style.SecondSegmentation > 0) {
    // A quarter of the minimum size, squared below, is a sixteenth of the first run's value: a
    // minimum of 8 at scale 1 gives 4 instead of 64. With the step and merge values at 0.6, this
    // favours the small details Accents looks for.
    const float fineSize = 0.25f * Style.RegionMinSize * s;
    int count2 = 0;
    std::vector<float> colours2;
    CpMath::Kernel90(Source.All(), Width, Height, 0.6f * Style.RegionStep * s, 0.6f * Style.RegionMerge,
                     fineSize * fineSize, 4 * s, 0.5f * Style.RegionBlend * s, &Team, labels2, count2, colours2,
                     focusX, focusY, halfDiagonal, Style.RegionFocus);
  }
  AbstractRegions(labels, count, labels2);
}

}  // namespace gr::ClassicPainting
