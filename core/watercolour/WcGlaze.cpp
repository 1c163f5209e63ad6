/*
 * Simulates one layer of wet paint on a sheet: water with a velocity field carries pigment between
 * cells. BeginLayer resets the state, AddPaint puts down water and pigment, and Run steps the
 * simulation, in that order. Within a step the velocities are advanced, evened out by
 * RelaxDivergence and used by MovePigment, while FlowOutward changes the pressure that the next
 * step's velocities read. UpdateTiles limits the work to rows and spans near wet or damp cells,
 * and the other passes loop over its lists. Several passes write to a second buffer and swap, so
 * results do not depend on the order of rows.
 */
#include "core/watercolour/WcGlaze.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/watercolour/WcPigments.h"

namespace gr {
namespace {

// Rows find their spans by y / kTile, so the tiles and every lookup must use this one size.
constexpr int32_t kTile = WcGlaze::kTileSize;

}  // namespace

WcGlaze::WcGlaze(const WcSheet& sheet, double pigmentDiffusion, double edgeDrying, double granulation,
                 double imprint, const WcKit& kit)
    : Sheet(sheet),
      Kit(kit),
      Width(sheet.Width),
      Height(sheet.Height),
      Count(static_cast<int64_t>(sheet.Width) * sheet.Height),
      PigmentDiffusion(pigmentDiffusion),
      EdgeDrying(edgeDrying),
      GrainStrength(granulation),
      Imprint(imprint) {
  const size_t n = static_cast<size_t>(Count);
  // Velocities sit on cell faces, so U has one more column than the sheet and V one more row. For
  // cell x, y the left face is U[x + y * (Width + 1)] and the right face the next entry; the top
  // face is V[x + y * Width] and the bottom face lies Width entries on.
  const size_t uFaces = static_cast<size_t>(Width + 1) * Height, vFaces = static_cast<size_t>(Width) * (Height + 1);
  Wet = ZeroedVector<uint8_t>(n);
  Interior = ZeroedVector<uint8_t>(n);
  U = ZeroedVector<float>(uFaces);
  U2 = ZeroedVector<float>(uFaces);
  V = ZeroedVector<float>(vFaces);
  V2 = ZeroedVector<float>(vFaces);
  for (auto* p : {&Water, &Water2, &Damp, &Damp2, &Pressure, &MaskV, &MaskBlur, &WetFlag, &WetWater, &Rate, &Creep,
                  &WeightRight, &WeightLeft, &WeightDown, &WeightUp})
    *p = ZeroedVector<float>(n);
  Divergence = ZeroedVector<double>(n);
}

// Turns a computed amount into a step count that fits 32 bits: 2.1 gives 3, 1e12 gives 2147483647.
// NaN gives 0, so a loop counting up to it does not run.
int64_t WcGlaze::SaturatingCeiling(double v) {
  if (std::isnan(v)) return 0;
  const double c = std::ceil(v);
  if (c >= 2147483648.0) return 2147483647;
  if (c <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int64_t>(c);
}

void WcGlaze::BeginLayer(std::span<const int32_t> paints) {
  const auto& table = WcPigments::Table();
  // Checked before anything is changed, so a bad index leaves the current layer as it was.
  for (int32_t p : paints)
    if (p < 0 || p >= WcPigments::kPigmentCount) throw ArgumentError("a paint index is not in the pigment table");
  PaintCount = static_cast<int32_t>(paints.size());
  Density.clear();
  Staining.clear();
  Granulation.clear();
  for (int32_t p : paints) {
    Density.push_back(table[p].Density);
    Staining.push_back(table[p].Staining);
    Granulation.push_back(table[p].Granulation);
  }
  Steps = 0;
  // An empty TileTouched is the sign for UpdateTiles to set up its tables and scan the whole
  // sheet.
  TileTouched.clear();
  ActiveRows.clear();
  SpanCells = 0;
  Log.clear();
  std::vector<uint8_t>* bytes = &Wet;
  std::vector<float>* floats[] = {&U, &U2, &V, &V2, &Pressure, &Water, &Damp, &WetFlag, &WetWater, &Rate, &MaskV};
  // Task 0 clears Wet and tasks 1 to 11 one float plane each, so the count must be the length of
  // floats plus one. Each task has its buffer to itself.
  Kit.Team.For(12, [&](int64_t i) {
    if (i == 0)
      std::fill(bytes->begin(), bytes->end(), uint8_t{0});
    else
      std::fill(floats[i - 1]->begin(), floats[i - 1]->end(), 0.0f);
  });
  // Planes are kept from layer to layer to save allocation, so Pigment2 and Pigment3 may hold old
  // values until Run copies into them. Deposit, by contrast, starts again from new zeroed planes,
  // and the previous layer's deposits are gone after this call.
  for (Planes* set : {&Pigment, &Pigment2, &Pigment3}) {
    set->resize(static_cast<size_t>(PaintCount));
    for (auto& plane : *set) {
      if (plane.empty()) plane = ZeroedVector<float>(static_cast<size_t>(Count));
      else plane.resize(static_cast<size_t>(Count));
    }
  }
  Deposit.clear();
  for (int32_t i = 0; i < PaintCount; ++i) Deposit.push_back(ZeroedVector<float>(static_cast<size_t>(Count)));
  Kit.Team.For(PaintCount, [&](int64_t i) { std::fill(Pigment[i].begin(), Pigment[i].end(), 0.0f); });
}

// Adds one application of paint to the layer set up by BeginLayer. All sizes are checked before
// the first write. Water, pigment and pressure add up over repeated calls, while Damp is
// overwritten by the latest one.
void WcGlaze::AddPaint(std::span<const float> damp, std::span<const float> water, float factor,
                       const Planes& amounts) {
  const size_t n = static_cast<size_t>(Count);
  if (damp.size() != n || water.size() != n || amounts.size() != static_cast<size_t>(PaintCount))
    throw ArgumentError("the paint planes do not fit the layer");
  for (const auto& a : amounts)
    if (a.size() != n) throw ArgumentError("an amount plane does not fit the sheet");
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t c = start; c < end; ++c) {
      Damp[c] = 0.6f * Sheet.Capacity[c] * damp[c];
      const float w = water[c];
      // From a water depth of 0.05 up the amount goes in whole; below that it shrinks with the
      // water. An amount of 0.5 at w = 0.01 adds 0.5 / 0.05 * 0.01 = 0.1. The sum is held within 0
      // and 1.
      for (int32_t i = 0; i < PaintCount; ++i)
        Pigment[i][c] = std::clamp(amounts[i][c] / std::max(0.05f, w) * w + Pigment[i][c], 0.0f, 1.0f);
      // Judged by the water plane alone, before factor is applied. A cell already wet stays wet.
      if (w > 0.1f) Wet[c] = 1;
      const float added = w * factor;
      Water[c] += added;
      Pressure[c] += added * 0.5f;
    }
  });
}

// Calls body with positions in ActiveRows, not with row numbers. Small areas run on the calling
// thread, larger ones on the team, so body must be fit to run for several rows at once.
void WcGlaze::ForRowIndices(const std::function<void(int64_t)>& body) const {
  const int64_t rows = static_cast<int64_t>(ActiveRows.size());
  if (SpanCells < kInlineCells) {
    for (int64_t i = 0; i < rows; ++i) body(i);
    return;
  }
  Kit.Team.For(rows, body);
}

void WcGlaze::ForActiveRows(const std::function<void(int32_t, int32_t, int32_t)>& body) const {
  ForRowIndices([&](int64_t i) {
    const int32_t y = ActiveRows[i];
    // Spans are pairs of first and last column, both included, and are shared by all rows of a
    // tile row.
    const auto& spans = RowSpans[y / kTile];
    for (size_t s = 0; s + 1 < spans.size(); s += 2) body(y, spans[s], spans[s + 1]);
  });
}

// Every row writes its own slot and the slots are compared afterwards, so workers share no running
// maximum. With no active rows the result is 0, and it is never negative.
double WcGlaze::MaxOverRows(const std::function<double(int32_t, int32_t, int32_t)>& body) const {
  std::vector<double> rows(ActiveRows.size(), 0.0);
  ForRowIndices([&](int64_t i) {
    const int32_t y = ActiveRows[i];
    const auto& spans = RowSpans[y / kTile];
    for (size_t s = 0; s + 1 < spans.size(); s += 2) rows[i] = std::max(rows[i], body(y, spans[s], spans[s + 1]));
  });
  double best = 0;
  for (double r : rows) best = std::max(best, r);
  return best;
}

// Finds the tiles that take part. A tile with wet or damp cells becomes active and touches itself
// and its eight neighbours, which leaves a margin for paint to move into. Within a layer the set
// only grows. After the first full scan only touched tiles that are not yet active are tested
// again.
void WcGlaze::UpdateTiles() {
  const bool full = TileTouched.empty();
  if (full) {
    TilesX = (Width + kTile - 1) / kTile;
    TilesY = (Height + kTile - 1) / kTile;
    TileActive.assign(static_cast<size_t>(TilesX) * TilesY, 0);
    TileTouched.assign(static_cast<size_t>(TilesX) * TilesY, 0);
    RowSpans.assign(static_cast<size_t>(TilesY), {});
  }
  // The parallel scan only records hits. Neighbours are marked in the serial loop below, because
  // marks reach into other tile rows and would collide between workers.
  std::vector<uint8_t> passed(TileActive.size(), 0);
  Kit.Team.For(TilesY, [&](int64_t ty) {
    for (int32_t tx = 0; tx < TilesX; ++tx) {
      const size_t t = static_cast<size_t>(ty) * TilesX + tx;
      if (TileActive[t] || (!full && !TileTouched[t])) continue;
      const int64_t x1 = std::min<int64_t>(kTile * (tx + 1), Width), y1 = std::min<int64_t>(kTile * (ty + 1), Height);
      bool hit = false;
      for (int64_t y = kTile * ty; y < y1 && !hit; ++y)
        for (int64_t c = y * Width + kTile * tx; c < y * Width + x1 && !hit; ++c) {
          hit = Wet[c] != 0 || Damp[c] != 0;
          // Only the first scan also looks for water or pigment in cells that are neither wet nor
          // damp; AddPaint leaves such cells where the water is 0.1 or less.
          if (full && !hit) {
            hit = Water[c] != 0;
            for (int32_t i = 0; i < PaintCount && !hit; ++i) hit = Pigment[i][c] != 0;
          }
        }
      passed[t] = hit;
    }
  });
  bool touched = false;
  for (int32_t ty = 0; ty < TilesY; ++ty)
    for (int32_t tx = 0; tx < TilesX; ++tx) {
      if (!passed[static_cast<size_t>(ty) * TilesX + tx]) continue;
      TileActive[static_cast<size_t>(ty) * TilesX + tx] = 1;
      for (int32_t by = std::max(0, ty - 1); by <= std::min(TilesY - 1, ty + 1); ++by)
        for (int32_t bx = std::max(0, tx - 1); bx <= std::min(TilesX - 1, tx + 1); ++bx) {
          uint8_t& t = TileTouched[static_cast<size_t>(by) * TilesX + bx];
          if (!t) touched = true;
          t = 1;
        }
    }
  // With no newly touched tile the row and span lists are still right and need no rebuilding.
  if (!touched) return;
  ActiveRows.clear();
  SpanCells = 0;
  for (int32_t ty = 0; ty < TilesY; ++ty) {
    auto& spans = RowSpans[ty];
    spans.clear();
    for (int32_t tx = 0; tx < TilesX; ++tx) {
      if (!TileTouched[static_cast<size_t>(ty) * TilesX + tx]) continue;
      // Joins neighbouring touched tiles into one span: tiles 1 and 2 give the pair kTile and 3 *
      // kTile - 1. The last column is cut at the sheet's edge.
      int32_t last = tx;
      while (last + 1 < TilesX && TileTouched[static_cast<size_t>(ty) * TilesX + last + 1]) ++last;
      spans.push_back(kTile * tx);
      spans.push_back(std::min(kTile * (last + 1), Width) - 1);
      tx = last;
    }
    if (spans.empty()) continue;
    int64_t cells = 0;
    for (size_t s = 0; s + 1 < spans.size(); s += 2) cells += spans[s + 1] - spans[s] + 1;
    for (int32_t y = kTile * ty; y <= std::min(kTile * ty + kTile, Height) - 1; ++y) {
      ActiveRows.push_back(y);
      SpanCells += cells;
    }
  }
}

// Run needs this only for its first step; later steps reuse the speed returned by RelaxDivergence.
double WcGlaze::MaxVelocity() const {
  return MaxOverRows([&](int32_t y, int32_t x0, int32_t x1) {
    float best = 0;
    for (int32_t x = x0; x <= x1; ++x)
      best = std::max({best, std::fabs(U[x + static_cast<int64_t>(y) * (Width + 1)]),
                       std::fabs(V[x + static_cast<int64_t>(y) * Width])});
    return static_cast<double>(best);
  });
}

// Advances all face velocities by dt. The passes read U and V and write U2 and V2, so each face
// sees its neighbours' old values whatever the order of rows.
void WcGlaze::UpdateVelocities(double dt) {
  const int64_t W = Width, H = Height, stride = W + 1;
  const auto p = [&](int64_t c) { return Pressure[c] + 0.5f * Water[c]; };
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    // Horizontal faces (the left face of cell x).
    for (int64_t x = std::max(x0, 1); x <= std::min<int64_t>(x1, W - 1); ++x) {
      const int64_t k = x + y * stride, c = x + y * W;
      // A face has flow only between two wet cells. Setting the others to 0 keeps the water inside
      // the wet area.
      if (!(Wet[c - 1] && Wet[c])) {
        U2[k] = 0;
        continue;
      }
      const float u = U[k];
      // Past the sheet's edge the face's own value stands in for the missing neighbour, so the
      // border adds nothing to the smoothing term L.
      const float up = y >= 1 ? U[k - stride] : u, down = y < H - 1 ? U[k + stride] : u, left = U[k - 1],
                  right = x < W - 1 ? U[k + 1] : u;
      const double L = static_cast<double>((left + right) + up + down) - 4.0 * u;
      const double uL = static_cast<double>(left + u) * 0.5, uR = static_cast<double>(u + U[k + 1]) * 0.5;
      const double vT = static_cast<double>(V[c - 1] + V[c]) * 0.5;
      const double mT = y == 0 ? static_cast<double>(u) : static_cast<double>(u + up) * 0.5;
      const double vB = static_cast<double>(V[c - 1 + W] + V[c + W]) * 0.5;
      const double mB = y == H - 1 ? static_cast<double>(u) : static_cast<double>(u + down) * 0.5;
      const double A = uL * uL - uR * uR + vT * mT - vB * mB;
      // The face gains from higher pressure on its left than on its right, from smoothing (0.1 L)
      // and from carried momentum (A), and loses to drag and to the slope. The sums mix float and
      // double on purpose of their casts; regrouping them can change the last bits of the result.
      U2[k] = static_cast<float>(u + dt * (p(c - 1) + (0.1 * L + A) - p(c) - 0.01 * u - 0.2 * Sheet.SlopeX[k]));
    }
    // Vertical faces (the top face of cell x); row 0 keeps its faces.
    if (y < 1) return;
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t c = x + y * W, k = x + y * stride;
      if (!(Wet[c - W] && Wet[c])) {
        V2[c] = 0;
        continue;
      }
      const float v = V[c];
      const float up = V[c - W], down = V[c + W], left = x >= 1 ? V[c - 1] : v, right = x < W - 1 ? V[c + 1] : v;
      const double L = static_cast<double>((right + left) + up + (y < H - 1 ? down : v)) - 4.0 * v;
      const double vU = static_cast<double>(up + v) * 0.5, vD = static_cast<double>(v + down) * 0.5;
      const double uL = static_cast<double>(U[k - stride] + U[k]) * 0.5;
      const double mL = x == 0 ? static_cast<double>(v) : static_cast<double>(v + left) * 0.5;
      const double uR = static_cast<double>(U[k - stride + 1] + U[k + 1]) * 0.5;
      const double mR = x == W - 1 ? static_cast<double>(v) : static_cast<double>(v + right) * 0.5;
      const double A = vU * vU - vD * vD + uL * mL - uR * mR;
      V2[c] = static_cast<float>(v + dt * (p(c - W) + (0.1 * L + A) - p(c) - 0.01 * v - 0.2 * Sheet.SlopeY[c]));
    }
  });
  // Faces that were skipped above are not copied over, so each buffer keeps what it held there.
  // This is why BeginLayer clears both buffers of each pair.
  std::swap(U, U2);
  std::swap(V, V2);
}

// Evens out the flow so that as much enters each wet cell as leaves it, in at most 50 rounds.
// Returns the largest face speed after the last round, from which Run derives the number of
// pigment moves.
double WcGlaze::RelaxDivergence() {
  const int64_t W = Width, stride = W + 1;
  double result = 0;
  int64_t iterations = 0;
  for (int32_t iteration = 0; iteration < 50; ++iteration) {
    ++iterations;
    const double largest = MaxOverRows([&](int32_t y, int32_t x0, int32_t x1) {
      double best = 0;
      for (int64_t x = x0; x <= x1; ++x) {
        const int64_t c = x + y * W, k = x + y * stride;
        if (!Wet[c]) {
          Divergence[c] = 0;
          continue;
        }
        // A net outflow of 1 gives d = 0.2: the pressure falls by 0.2, and each face shared with
        // another wet cell lets 0.2 less out. The faces are changed in a second pass, since they
        // need the finished Divergence of the cells on both sides.
        const double d = 0.2 * static_cast<double>(((U[k + 1] - U[k]) + V[c + W]) - V[c]);
        Divergence[c] = d;
        Pressure[c] = static_cast<float>(Pressure[c] - d);
        best = std::max(best, std::fabs(d));
      }
      return best;
    });
    result = MaxOverRows([&](int32_t y, int32_t x0, int32_t x1) {
      double best = 0;
      for (int64_t x = x0; x <= x1; ++x) {
        const int64_t c = x + y * W, k = x + y * stride;
        U[k] = x > 0 && Wet[c - 1] && Wet[c]
                   ? static_cast<float>(static_cast<float>(U[k] - Divergence[c - 1]) + Divergence[c])
                   : 0.0f;
        V[c] = y > 0 && Wet[c - W] && Wet[c]
                   ? static_cast<float>(static_cast<float>(V[c] - Divergence[c - W]) + Divergence[c])
                   : 0.0f;
        best = std::max({best, static_cast<double>(std::fabs(U[k])), static_cast<double>(std::fabs(V[c]))});
      }
      return best;
    });
    // The limit of 0.02 on d means a net outflow below 0.1 in every active cell, measured before
    // this round's correction.
    if (largest < 0.02) break;
  }
  // The log may be empty when this is called outside Run.
  if (!Log.empty()) Log.back().Relaxations += iterations;
  return result;
}

// Lowers the pressure of wet cells near a dry border, which draws water outward to the edge of the
// wash. The wet mask is blurred with w, and a cell loses more the further its blurred value lies
// below 1. w must have odd length and be symmetric, as only its first half and centre are read.
void WcGlaze::FlowOutward(std::span<const double> w) {
  const int64_t R = static_cast<int64_t>(w.size() / 2), W = Width, H = Height;
  const double* centre = w.data() + R;
  // Centre term first, then the mirrored pairs from the far end inward.
  const auto sum = [&](auto at) {
    double s = at(0) * centre[0];
    for (int64_t j = -R; j <= -1; ++j) s += (static_cast<double>(at(j)) + at(-j)) * centre[j];
    return static_cast<float>(s);
  };
  // A window of equal values sums to what the same terms give for that
  // value: 0 for a dry window, and for a window that is wet throughout the
  // kernel's terms on ones, once vertically and once more horizontally
  // (worked out here by the same function, so the bits are the same). Most
  // of a wash's cells lie in such windows: sixteen cells at a time are told
  // to do so by a few comparisons of whole registers, and only the others
  // are summed term by term.
  const float wetColumn = sum([](int64_t) -> double { return 1.0; });
  const float wetWindow = sum([&](int64_t) -> double { return wetColumn; });
  constexpr int64_t kBlock = 16;
  const __m128i ones = _mm_set1_epi8(1), allZero = _mm_setzero_si128();
  const __m128i wetBits = _mm_set1_epi32(std::bit_cast<int32_t>(wetColumn));
  // Whether the bytes of kBlock columns in rows centre - R .. centre + R
  // are all 0 (0), all 1 (1) or neither (2).
  const auto columnsState = [&](const uint8_t* centre) {
    __m128i any = allZero, every = _mm_set1_epi8(-1);
    for (int64_t j = -R; j <= R; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + j * W));
      any = _mm_or_si128(any, v);
      every = _mm_and_si128(every, v);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, allZero)) == 0xFFFF) return 0;
    // Both tests are needed: any equal to 1 still allows zeros in the column, and every equal to 1
    // shows there are none.
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(any, ones), _mm_cmpeq_epi8(every, ones))) == 0xFFFF)
      return 1;
    return 2;
  };
  // Whether the floats first[0 .. count) all have the bits of 0 (0), all
  // those of wetColumn (1), or neither (2); count is a multiple of 4.
  const auto rowState = [&](const float* first, int64_t count) {
    __m128i zeros = _mm_set1_epi32(-1), wets = zeros;
    for (int64_t k = 0; k < count; k += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k));
      zeros = _mm_and_si128(zeros, _mm_cmpeq_epi32(v, allZero));
      wets = _mm_and_si128(wets, _mm_cmpeq_epi32(v, wetBits));
    }
    if (_mm_movemask_epi8(zeros) == 0xFFFF) return 0;
    if (_mm_movemask_epi8(wets) == 0xFFFF) return 1;
    return 2;
  };
  // The horizontal window of a block of cells, rounded up to whole registers.
  const int64_t rowWindow = (kBlock + 2 * R + 3) / 4 * 4;
  // The horizontal blur of a row reads only that row's vertical blur, so
  // both run row by row in one pass: the row's spans through the vertical
  // blur first, then through the horizontal one. Away from the borders no
  // index needs mirroring.
  const float eta = 0.04f;
  ForRowIndices([&](int64_t i) {
    const int64_t y = ActiveRows[i];
    const auto& spans = RowSpans[y / kTile];
    const bool inside = y - R >= 0 && y + R < H;
    for (size_t s = 0; s + 1 < spans.size(); s += 2) {
      const int64_t end = spans[s + 1] + 1;
      for (int64_t x = spans[s]; x < end;) {
        const uint8_t* column = Wet.data() + x;
        float* out = MaskV.data() + x + y * W;
        if (!inside) {
          *out = sum([&](int64_t j) -> double { return column[WcKit::Reflect(y + j, H) * W]; });
          ++x;
          continue;
        }
        const uint8_t* centre = column + y * W;
        if (x + kBlock <= end) {
          const int state = columnsState(centre);
          if (state < 2) {
            std::fill_n(out, kBlock, state == 0 ? 0.0f : wetColumn);
            x += kBlock;
            continue;
          }
        }
        const int64_t stop = std::min(end, x + kBlock);
        for (; x < stop; ++x, ++centre, ++out) *out = sum([&](int64_t j) -> double { return centre[j * W]; });
      }
    }
    const float* row = MaskV.data() + y * W;
    for (size_t s = 0; s + 1 < spans.size(); s += 2) {
      const int64_t end = spans[s + 1] + 1;
      for (int64_t x = spans[s]; x < end;) {
        const int64_t stop = std::min(end, x + kBlock);
        int state = 2;
        // The window can reach columns outside the spans. This method does not write those, so
        // they read the 0 that BeginLayer put into MaskV.
        if (stop - x == kBlock && x - R >= 0 && x - R + rowWindow <= W) state = rowState(row + x - R, rowWindow);
        for (; x < stop; ++x) {
          const int64_t c = x + y * W;
          if (state < 2)
            MaskBlur[c] = state == 0 ? 0.0f : wetWindow;
          else
            MaskBlur[c] = x - R >= 0 && x + R < W
                              ? sum([&](int64_t j) -> double { return row[x + j]; })
                              : sum([&](int64_t j) -> double { return row[WcKit::Reflect(x + j, W)]; });
          // Where Sheet.Eta is 1, a blurred value of 0.5 takes off 0.02, while deep inside a wash
          // almost nothing is lost.
          if (Wet[c]) Pressure[c] -= Sheet.Eta[c] * eta * (1 - MaskBlur[c]);
        }
      }
    }
  });
}

// Carries pigment and water along the face velocities for a time dt and returns the largest amount
// of water afterwards. Each cell gathers its own gains and losses from the old planes, so rows can
// run in any order.
double WcGlaze::MovePigment(double dt) {
  const int64_t W = Width, H = Height, stride = W + 1;
  const double largest = MaxOverRows([&](int32_t y, int32_t x0, int32_t x1) {
    double best = 0;
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t c = x + y * W, k = x + y * stride;
      const bool up = y > 0 && Wet[c - W], left = x > 0 && Wet[c - 1], self = Wet[c], right = x + 1 < W && Wet[c + 1],
                 down = y + 1 < H && Wet[c + W];
      // Nothing can flow here, but the values must still be copied, because the swap makes the
      // second planes the current ones.
      if (!(up || left || self || right || down)) {
        for (int32_t i = 0; i < PaintCount; ++i) Pigment2[i][c] = Pigment[i][c];
        Water2[c] = Water[c];
        best = std::max(best, static_cast<double>(Water2[c]));
        continue;
      }
      const double uL = U[k], uR = U[k + 1], vT = V[c], vB = V[c + W];
      const double inUp = up ? std::max(0.0, vT) * dt : 0.0, inLeft = left ? std::max(0.0, uL) * dt : 0.0;
      double out = 0;
      // Only flow that leaves through a face counts as loss; the neighbour sees the same flow as
      // its gain. With uR = 0.5, dt = 0.5 and an amount of 0.4, this cell loses 0.1 and the one to
      // its right gains 0.1.
      if (self) {
        out += std::max(0.0, uR) * dt;
        out += std::max(0.0, -uL) * dt;
        out += std::max(0.0, vB) * dt;
        out += std::max(0.0, -vT) * dt;
      }
      const double inRight = right ? std::max(0.0, -uR) * dt : 0.0, inDown = down ? std::max(0.0, -vB) * dt : 0.0;
      const auto move = [&](const std::vector<float>& g) {
        float r = g[c];
        if (up && g[c - W] != 0) r = static_cast<float>(r + g[c - W] * inUp);
        if (left && g[c - 1] != 0) r = static_cast<float>(r + g[c - 1] * inLeft);
        if (self && g[c] != 0) r = static_cast<float>(r - g[c] * out);
        if (right && g[c + 1] != 0) r = static_cast<float>(r + g[c + 1] * inRight);
        if (down && g[c + W] != 0) r = static_cast<float>(r + g[c + W] * inDown);
        // Cuts off a negative amount, which would arise if more flowed out than the cell held.
        return std::max(0.0f, r);
      };
      for (int32_t i = 0; i < PaintCount; ++i) Pigment2[i][c] = move(Pigment[i]);
      Water2[c] = move(Water);
      best = std::max(best, static_cast<double>(Water2[c]));
    }
    return best;
  });
  std::swap(Pigment, Pigment2);
  std::swap(Water, Water2);
  return largest;
}

// Runs n steps on the paint laid down so far. The order counts: the speed left by RelaxDivergence
// sets the number of moves, and the water left by the last move sets the number of spreading
// steps.
void WcGlaze::Run(int32_t n) {
  const std::vector<double> kernel = WcKit::GaussianKernel(3.5);
  // The second buffers start as copies, made by ranges of cells on the workers.
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    // MovePigment writes only the active spans before it swaps, so the cells outside them must
    // already be equal in both buffers.
    std::copy(Water.begin() + start, Water.begin() + end, Water2.begin() + start);
    std::copy(Damp.begin() + start, Damp.begin() + end, Damp2.begin() + start);
    for (int32_t i = 0; i < PaintCount; ++i) {
      std::copy(Pigment[i].begin() + start, Pigment[i].begin() + end, Pigment2[i].begin() + start);
      std::copy(Pigment[i].begin() + start, Pigment[i].begin() + end, Pigment3[i].begin() + start);
    }
  });
  // Negative means not yet measured, so only the first step calls MaxVelocity.
  double c = -1;
  for (int32_t step = 0; step < n; ++step) {
    // Added first, because RelaxDivergence counts its rounds into the last entry.
    Log.emplace_back();
    SubStep& log = Log.back();
    UpdateTiles();
    if (c < 0) c = std::max(0.001, MaxVelocity());
    // Keeps the way covered per part of a step to about half a cell: c = 1.3 gives 3 parts of 1/3,
    // at most 0.43 of a cell each. The floor of 0.001 on c makes k at least 1.
    int64_t k = SaturatingCeiling(2 * c);
    for (int64_t i = 0; i < k; ++i) UpdateVelocities(1.0 / k);
    log.VelocitySteps = k;
    const double e = RelaxDivergence();
    FlowOutward(kernel);
    c = std::max(0.001, e);
    k = SaturatingCeiling(2 * c);
    double g = 0;
    for (int64_t i = 0; i < k; ++i) g = MovePigment(1.0 / k);
    log.MoveSteps = k;
    // Grows with the square of the water depth: g = 1 and SpreadMax = 1 give 2.5, hence 3 parts.
    // At least one part runs even on a dry sheet.
    k = std::max<int64_t>(1, SaturatingCeiling(g * g * 4 * Sheet.SpreadMax / 0.8 * 0.5));
    for (int64_t i = 0; i < k; ++i) SpreadWater(1.0 / k);
    log.SpreadSteps = k;
    const double m = RatePass();
    DiffusePigment(SaturatingCeiling(m * PigmentDiffusion));
    Transfer();
    Capillary();
    CreepEdges();
    ++Steps;
    Dry();
  }
}

}  // namespace gr
