/*
 * Fills marked holes by seam carving while keeping the image size. Each round takes one cell out
 * of every row along a vertical seam drawn to the hole, then puts one cell back in every row along
 * a second seam, so the cells between the two seams slide by one column. Removing, pricing the
 * insertion, checking it and inserting must run in that order, because each step reads the seams,
 * removed cells and cost table left by the one before. A refused insertion undoes the removal and
 * ends the run. Results reach the caller's pixels and map only in the final write.
 */
#include "core/retouch/SeamFill.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/retouch/EraserPlanes.h"

namespace gr::SmartEraser {
namespace {

// About half of the int32 range, so that a cell cost can be added to a guard value without
// overflowing.
constexpr int32_t kInfinity = 0x3FFFFFFF;
// Larger than kBlocked, so an insertion step priced next to a remaining hole cell always fails
// Accept.
constexpr int32_t kHolePenalty = 50000;
// Spreads later seams out: splitting a fresh inserted cell from its neighbour costs at least 400 +
// 150 + 4 = 554, against 4 in a flat area.
constexpr int32_t kInsertedPenalty = 400;
constexpr int32_t kBesideInsertPenalty = 150;
constexpr int32_t kBlocked = 20000;

// Per-channel floor average of two packed pixels.
uint32_t Average(uint32_t a, uint32_t b) {
  // Clearing each channel's low bit keeps the shift from leaking into the channel below; the last
  // term restores the carry when both values are odd. For 5 and 7: 2 + 3 + 1 = 6.
  return ((a & 0xFEFEFEFEu) >> 1) + ((b & 0xFEFEFEFEu) >> 1) + (a & b & 0x01010101u);
}

// The band's cells and the tables one round of seams works in.
class SeamCarver {
 public:
  SeamCarver(std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, const std::vector<uint8_t>& protect,
             int32_t w, int32_t h)
      : Pixels(pixels), Hole(hole), W(w), H(h), Stride(w + 4),
        Cells(static_cast<size_t>(w) * static_cast<size_t>(h)), Means(Cells.size(), 0),
        Table(static_cast<size_t>(h + 1) * static_cast<size_t>(w + 4), 0),
        D(static_cast<size_t>(h)), E(static_cast<size_t>(h)), Removed(static_cast<size_t>(h)),
        A1(static_cast<size_t>(w) + 1), A2(static_cast<size_t>(w) + 1) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = Index(x, y);
        Cell& c = Cells[i];
        c.Colour = pixels[i];
        c.Luma = Luma(c.Colour);
        c.X = x;
        if (protect[i] != 0) c.Flags = kCellProtected;
        if (hole[i] != 0) {
          c.Flags |= kCellHole;
          c.Penalty = kHolePenalty;
          ++HoleCells;
          MinX = std::min(MinX, x), MaxX = std::max(MaxX, x);
          MinY = std::min(MinY, y), MaxY = std::max(MaxY, y);
        }
      }
    }
    // Needs the luma and flags of every cell, so it runs after the loop.
    BuildMeans();
  }

  // Stops when no hole cell is left, when Accept refuses a round, or after 4n + 16 rounds. Bands
  // narrower than 8 columns are left as they are.
  void Run(int32_t n, const std::function<void(int)>& progress) {
    if (W < 8) return;
    // An outermost column is open to seams only if the hole touches that edge.
    J = MinX > 0 ? 1 : 0;
    K = MaxX >= W - 1 ? W - 1 : W - 2;
    int32_t remaining = HoleCells;
    const int64_t maxRounds = int64_t{4} * n + 16;
    for (int64_t round = 0; remaining > 0 && round < maxRounds; ++round) {
      RemovalSeam();
      remaining -= Remove();
      InsertionSeam();
      if (!Accept()) {
        // Undo is valid only here, before Insert, while each row is still one cell short.
        remaining += Undo();
        break;
      }
      Insert();
      // Runs from 0 to 50 at most: with 200 hole cells and 50 left, 150 * 50 / 200 gives 37.
      if (progress) progress(static_cast<int>(int64_t{HoleCells - remaining} * 50 / HoleCells));
    }
  }

  // Inserted cells carry X = -1, so they always count as moved. Hole cells that Run could not
  // remove keep their flag and show up in the map.
  void Write(std::vector<uint8_t>& map) const {
    map.assign(Cells.size(), 0);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const size_t i = Index(x, y);
        Pixels[i] = Cells[i].Colour;
        map[i] = static_cast<uint8_t>(Cells[i].Flags + (Cells[i].X != x ? kCellMoved : 0));
      }
    }
  }

 private:
  size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(W); }
  Cell& At(int32_t x, int32_t y) { return Cells[Index(x, y)]; }
  // Two guard cells at each end of a table row, so x runs from -2 to W + 1.
  int32_t& T(int32_t row, int32_t x) { return Table[static_cast<size_t>(int64_t{row} * Stride + 2 + x)]; }
  bool IsHole(int32_t x, int32_t y) const { return (Cells[Index(x, y)].Flags & kCellHole) != 0; }

  // The 7 x 7 mean luma of the known, unprotected cells around every
  // position: running sums along rows, then along columns.
  void BuildMeans() {
    const size_t size = Cells.size();
    std::vector<int32_t> rowSum(size, 0), rowCount(size, 0);
    for (int32_t y = 0; y < H; ++y) {
      int32_t sum = 0, count = 0;
      const auto add = [&](int32_t x, int32_t sign) {
        const Cell& c = Cells[Index(x, y)];
        // The comma keeps both updates under the one condition; as two statements, count would
        // also include excluded cells.
        if ((c.Flags & (kCellHole | kCellProtected)) == 0) sum += sign * c.Luma, count += sign;
      };
      for (int32_t x = 0; x < std::min(3, W); ++x) add(x, 1);
      for (int32_t x = 0; x < W; ++x) {
        // The window covers x - 3 to x + 3, clipped at the edges. Columns 0 to 2 are preloaded, so
        // x = 0 sees 0 to 3, and x = 4 drops column 0 and sees 1 to 7.
        if (x + 3 < W) add(x + 3, 1);
        if (x - 4 >= 0) add(x - 4, -1);
        rowSum[Index(x, y)] = sum, rowCount[Index(x, y)] = count;
      }
    }
    for (int32_t x = 0; x < W; ++x) {
      int32_t sum = 0, count = 0;
      const auto add = [&](int32_t y, int32_t sign) {
        sum += sign * rowSum[Index(x, y)], count += sign * rowCount[Index(x, y)];
      };
      for (int32_t y = 0; y < std::min(3, H); ++y) add(y, 1);
      for (int32_t y = 0; y < H; ++y) {
        if (y + 3 < H) add(y + 3, 1);
        if (y - 4 >= 0) add(y - 4, -1);
        // Dividing the summed luma by the summed count weights each known cell equally; a window
        // with no known cell gets 0.
        Means[Index(x, y)] = count > 0 ? sum / count : 0;
      }
    }
    // The cell's copy travels with it while Means stays tied to the position, which lets
    // ShiftCosts measure how badly a moved cell fits its new place.
    for (size_t i = 0; i < size; ++i) Cells[i].Mean = Means[i];
  }

  // Table(row + 1, x) = cost + the least of the three cells above; the two
  // cells on each side of the allowed range become infinite guards.
  template <typename Cost>
  void FillRow(int32_t row, int32_t lo, int32_t hi, Cost cost) {
    for (int32_t x = lo; x <= hi; ++x) {
      T(row + 1, x) = cost(x) + std::min({T(row, x - 1), T(row, x), T(row, x + 1)});
    }
    // Two guards are needed because the next row's range may reach one column further out, and its
    // outermost cell then reads one column beyond that.
    T(row + 1, lo - 1) = T(row + 1, lo - 2) = kInfinity;
    T(row + 1, hi + 1) = T(row + 1, hi + 2) = kInfinity;
  }

  // The least end column of the last table row over lo..hi (first on ties),
  // then the seam upwards: from the column below, x - 1 when strictly
  // smaller, then x + 1 when strictly smaller than the one chosen.
  int32_t LeastEnd(int32_t lo, int32_t hi) {
    int32_t best = lo;
    for (int32_t x = lo + 1; x <= hi; ++x) {
      if (T(H, x) < T(H, best)) best = x;
    }
    return best;
  }
  // Row k of the image is table row k + 1, since table row 0 is the all-zero start row. The guards
  // keep the path inside each row's allowed range.
  void Backtrack(std::vector<int32_t>& seam, int32_t end) {
    seam[static_cast<size_t>(H - 1)] = end;
    for (int32_t k = H - 2; k >= 0; --k) {
      const int32_t x = seam[static_cast<size_t>(k) + 1];
      int32_t best = x;
      if (T(k + 1, x - 1) < T(k + 1, best)) best = x - 1;
      if (T(k + 1, x + 1) < T(k + 1, best)) best = x + 1;
      seam[static_cast<size_t>(k)] = best;
    }
  }

  // Lowest energy seam inside the trapezoid around the hole box; hole cells
  // attract it strongly.
  void RemovalSeam() {
    int32_t lo = 0, hi = 0;
    for (int32_t k = 0; k < H; ++k) {
      // Zero in the rows of the hole box, then one more column on each side per row away from it.
      // With MinY = 10, row 7 allows MinX - 3 to MaxX + 3, cut to J..K.
      const int32_t dist = std::max({0, MinY - k, k - MaxY});
      lo = std::max(J, MinX - dist);
      hi = std::min(K, MaxX + dist);
      FillRow(k, lo, hi, [&](int32_t x) {
        if (IsHole(x, k)) return -100000;
        const int32_t left = At(std::max(x - 1, 0), k).Luma, right = At(std::min(x + 1, W - 1), k).Luma;
        const int32_t up = At(x, std::max(k - 1, 0)).Luma, down = At(x, std::min(k + 1, H - 1)).Luma;
        return std::abs(right - left) + std::abs(down - up);
      });
    }
    Backtrack(D, LeastEnd(lo, hi));
  }

  // Takes the seam's cells out; returns how many hole cells went.
  int32_t Remove() {
    int32_t holes = 0;
    for (int32_t k = 0; k < H; ++k) {
      const int32_t d = D[static_cast<size_t>(k)];
      Cell* row = &Cells[Index(0, k)];
      Removed[static_cast<size_t>(k)] = row[d];
      // Closes the gap leftwards, leaving W - 1 live cells; slot W - 1 holds a stale copy until
      // Insert or Undo overwrites it.
      std::copy(row + d + 1, row + W, row + d);
      if ((Removed[static_cast<size_t>(k)].Flags & kCellHole) != 0) {
        ++holes;
        if (d > 0) row[d - 1].Flags |= kCellBesideSeam;
        // After the shift, row[d] is the cell that stood to the right of the removed one.
        if (d < W - 1) row[d].Flags |= kCellBesideSeam;
      }
    }
    return holes;
  }

  bool RemovedHole(int32_t k) const { return (Removed[static_cast<size_t>(k)].Flags & kCellHole) != 0; }

  // The allowed insertion columns of row l: J..K, pulled back towards the
  // removal seam's ends where those rows lost no hole pixel.
  void InsertionRange(int32_t l, int32_t& lo, int32_t& hi) const {
    // An end that lost an ordinary pixel pins the insertion to the same column there, widening by
    // one column per row: D[0] = 40 allows 35 to 45 in row 5. D itself moves at most one column
    // per row, so D[l] always lies in the range and it is never empty.
    lo = J, hi = K;
    if (!RemovedHole(0)) {
      lo = std::max(lo, D[0] - l), hi = std::min(hi, D[0] + l);
    }
    if (!RemovedHole(H - 1)) {
      const int32_t end = D[static_cast<size_t>(H - 1)], reach = H - 1 - l;
      lo = std::max(lo, end - reach), hi = std::min(hi, end + reach);
    }
  }

  // Prefix sums of the cost of leaving cells shifted: A1 for cells that stay
  // one column left of where the round started them, A2 for cells pushed one
  // column right.
  void ShiftCosts(int32_t l, int32_t from, int32_t to) {
    A1[static_cast<size_t>(from)] = A2[static_cast<size_t>(from)] = 0;
    const uint8_t* holeRow = Hole.data() + Index(0, l);
    const int32_t* means = Means.data() + Index(0, l);
    for (int32_t m = from; m < to; ++m) {
      const Cell& c = At(m, l);
      int64_t e = 0, a1 = 0, a2 = 0;
      if ((c.Flags & kCellHole) == 0) {
        const int32_t left = (m == 0 || IsHole(m - 1, l)) ? m : m - 1;
        // Column W - 2 is the last live cell after Remove, so the stale slot is never read. Hole
        // neighbours are replaced by the cell itself, which keeps their luma out of the gradient.
        const int32_t right = (m >= W - 2 || IsHole(m + 1, l)) ? m : m + 1;
        const int32_t g = std::abs(At(right, l).Luma - At(left, l).Luma);
        // Shifting a visible edge is what costs: a gradient up to 24 is free, and 44 gives 20 * 20
        // / 16 = 25.
        const int64_t over = std::max(0, g - 24);
        e = std::min<int64_t>(4096, over * over / 16);
        // Positions that were hole in the input have no surroundings to match, so the mean test is
        // skipped there. Elsewhere a mean difference of 7 costs (7 - 2) squared = 25.
        if (holeRow[m] == 0) {
          const int64_t dm = std::max(0, std::abs(c.Mean - means[m]) - 2);
          a1 = std::min<int64_t>(4096, dm * dm);
        }
        if (holeRow[m + 1] == 0) {
          const int64_t dm = std::max(0, std::abs(c.Mean - means[m + 1]) - 2);
          a2 = std::min<int64_t>(4096, dm * dm);
        }
        if ((c.Flags & kCellProtected) != 0) e = kBlocked;
      }
      A1[static_cast<size_t>(m) + 1] = A1[static_cast<size_t>(m)] + static_cast<int32_t>(e + a1);
      A2[static_cast<size_t>(m) + 1] = A2[static_cast<size_t>(m)] + static_cast<int32_t>(e + a2);
    }
  }

  // The cheapest place to put a column back, row by row.
  void InsertionSeam() {
    int32_t lo = 0, hi = 0;
    for (int32_t l = 0; l < H; ++l) {
      InsertionRange(l, lo, hi);
      const int32_t d = D[static_cast<size_t>(l)];
      const bool hole = RemovedHole(l);
      ShiftCosts(l, std::min(lo, d), std::max(hi, d));
      FillRow(l, lo, hi, [&](int32_t x) {
        // Putting an ordinary removed cell back where it was changes nothing, so it is free; any
        // other choice costs at least 4.
        if (!hole && x == d) return 0;
        const Cell& u = At(x == 0 ? x : x - 1, l);
        const Cell& s = At(x == W - 1 ? x - 1 : x, l);
        const int32_t g = std::abs(s.Luma - u.Luma);
        // Inserting at x moves only the cells between x and d. With d = 9 and x = 12, cells 9, 10
        // and 11 stay one column left and cost A1[12] - A1[9]; with x below d, cells x to d - 1
        // are pushed right and A2 is used.
        int32_t f = x > d ? A1[static_cast<size_t>(x)] - A1[static_cast<size_t>(d)]
                          : A2[static_cast<size_t>(d)] - A2[static_cast<size_t>(x)];
        // Three shifted cells at 25 each already make 75, which turns the step into one that
        // Accept refuses.
        if (f > 60) f = kBlocked;
        int32_t cost = g + g * g / 64 + u.Penalty + s.Penalty + 4 + f;
        if (((u.Flags | s.Flags) & kCellProtected) != 0) cost += kBlocked;
        return cost;
      });
    }
    InsertionEnd = RemovedHole(H - 1) ? LeastEnd(lo, hi) : D[static_cast<size_t>(H - 1)];
    Backtrack(E, InsertionEnd);
  }

  // Must run while Table still holds the insertion costs. It refuses the round if any single step
  // is blocked, if a protected cell would shift or be blended, or if the seam costs more than 100
  // per changed row on average.
  bool Accept() {
    int64_t changed = 0;
    for (int32_t l = 0; l < H; ++l) {
      const int32_t e = E[static_cast<size_t>(l)], d = D[static_cast<size_t>(l)];
      // The difference between consecutive table values along the seam is that row's own cost,
      // because Backtrack follows the minimum that FillRow added.
      if (T(l + 1, e) - T(l, E[static_cast<size_t>(std::max(l - 1, 0))]) >= kBlocked) return false;
      if (e == d && !RemovedHole(l)) continue;
      ++changed;
      const auto guarded = [&](int32_t x) { return (At(x, l).Flags & kCellProtected) != 0; };
      for (int32_t x = std::min(e, d); x < std::max(e, d); ++x) {
        if (guarded(x)) return false;
      }
      if (guarded(std::max(e - 1, 0)) || guarded(std::min(e, W - 2))) return false;
    }
    // Unchanged rows cost 0, so the total belongs to the changed ones: 30 of them may cost 3000
    // together.
    return int64_t{T(H, InsertionEnd)} <= 100 * changed;
  }

  void Insert() {
    for (int32_t l = 0; l < H; ++l) {
      const int32_t e = E[static_cast<size_t>(l)];
      Cell* row = &Cells[Index(0, l)];
      // Opens slot e by moving the live cells right over the stale last slot; copying backwards
      // keeps the overlapping ranges intact.
      std::copy_backward(row + e, row + W - 1, row + W);
      if (e == D[static_cast<size_t>(l)] && !RemovedHole(l)) {
        row[e] = Removed[static_cast<size_t>(l)];
        continue;
      }
      // At either edge both references name the one existing neighbour, so the new cell repeats
      // its colour and that neighbour takes the penalty twice.
      Cell& left = row[e == 0 ? e + 1 : e - 1];
      Cell& right = row[e == W - 1 ? e - 1 : e + 1];
      Cell made;
      made.Colour = Average(left.Colour, right.Colour);
      made.Luma = Luma(made.Colour);
      made.Penalty = kInsertedPenalty;
      made.Mean = (left.Mean + right.Mean) / 2;
      made.X = -1;
      left.Penalty += kBesideInsertPenalty;
      right.Penalty += kBesideInsertPenalty;
      row[e] = made;
    }
  }

  // Puts every removed cell back; returns how many hole cells came back.
  int32_t Undo() {
    int32_t holes = 0;
    for (int32_t l = 0; l < H; ++l) {
      const int32_t d = D[static_cast<size_t>(l)];
      Cell* row = &Cells[Index(0, l)];
      std::copy_backward(row + d, row + W - 1, row + W);
      row[d] = Removed[static_cast<size_t>(l)];
      if (RemovedHole(l)) ++holes;
    }
    return holes;
  }

  std::vector<uint32_t>& Pixels;
  const std::vector<uint8_t>& Hole;
  const int32_t W, H, Stride;
  std::vector<Cell> Cells;
  // Sized from Cells, so it must stay declared after it. It is filled once and not updated as
  // cells move.
  std::vector<int32_t> Means;
  std::vector<int32_t> Table;
  // Per row, the column of the removal seam (D) and of the insertion seam (E).
  std::vector<int32_t> D, E;
  std::vector<Cell> Removed;
  std::vector<int32_t> A1, A2;
  int32_t HoleCells = 0;
  // Bounds of the input hole, not shrunk between rounds. They stay valid because a shifting hole
  // cell moves one column towards the removal seam, which lies inside the box in those rows.
  int32_t MinX = INT32_MAX, MinY = INT32_MAX, MaxX = -1, MaxY = -1;
  int32_t J = 0, K = 0;
  int32_t InsertionEnd = 0;
};

}  // namespace

std::string Cell::ToString() const {
  // The doubled braces print as single literal ones.
  return fmt::format("Cell {{ Colour = {}, Luma = {}, Penalty = {}, Mean = {}, X = {}, Flags = {} }}", Colour, Luma,
                     Penalty, Mean, X, Flags);
}

void SeamFill(std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, const std::vector<uint8_t>& protect,
              int32_t w, int32_t h, int32_t n, std::vector<uint8_t>& map, const std::function<void(int)>& progress) {
  CheckPlane(pixels.size(), w, h, "pixel");
  CheckPlane(hole.size(), w, h, "hole");
  CheckPlane(protect.size(), w, h, "protected");
  // The carver keeps references to pixels and hole, so both must outlive it; protect is read only
  // during construction.
  SeamCarver carver(pixels, hole, protect, w, h);
  carver.Run(n, progress);
  carver.Write(map);
}

}  // namespace gr::SmartEraser
