// The passes of a sub-step after the flow and advection: spreading between
// wet cells, pigment diffusion, settling and lifting, absorption, capillary
// flow in the paper, the creeping edge and drying.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/watercolour/WcGlaze.h"

namespace gr {
namespace {

// Reads exactly two floats with no alignment demand and zeroes the upper lanes, so a pair at the
// very end of a plane is loaded without touching memory beyond it.
__m128 LoadTwo(const float* p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)); }

// The weights and coefficients of one super-step stage.
struct Stage {
  const uint8_t* Interior;
  const float *Right, *Left, *Down, *Up;
  int64_t W;
  // Mu weighs the stage before, Nu the one before that, and MuTilde the neighbour sum. Mu + Nu is
  // 1 for every stage, so a plane of equal values passes through unchanged.
  double Mu, Nu, MuTilde;
  // Set for the final stage only, which cuts negative results to 0. Nu is negative from the second
  // stage on, so values may dip below 0 on the way, and earlier stages carry that on.
  bool Last;
  // Cells outside the interior keep their value through every stage; from
  // the third stage on, the buffer a stage writes already holds it there.
  bool KeepsOutside;
};

// One stage over the cells [first, end) of one paint: g holds the stage
// before, y2 the one before that. On rows whose neighbours above and below
// lie on the sheet, cells go two at a time in the lanes of an SSE2 register
// with every term the scalar code may add: a neighbour of weight 0 adds a
// product of 0, which leaves the sum of finite terms as it was, so each
// lane gets the scalar value bit for bit.
void StageSpan(const Stage& k, const float* g, const float* y2, float* o, int64_t first, int64_t end, bool lanes) {
  const int64_t W = k.W;
  int64_t c = first;
  if (lanes) {
    const __m128d mu = _mm_set1_pd(k.Mu), nu = _mm_set1_pd(k.Nu), muTilde = _mm_set1_pd(k.MuTilde),
                  zero = _mm_setzero_pd();
    const __m128i noBytes = _mm_setzero_si128();
    for (; c + 2 <= end; c += 2) {
      if (k.KeepsOutside) {
        // Sixteen cells at a time through what lies outside the interior.
        while (c + 16 <= end &&
               _mm_movemask_epi8(_mm_cmpeq_epi8(
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.Interior + c)), noBytes)) == 0xFFFF)
          c += 16;
        // The skip may stop with fewer than two cells left; the scalar loop below takes over the
        // odd one.
        if (c + 2 > end) break;
      }
      const uint8_t inside0 = k.Interior[c], inside1 = k.Interior[c + 1];
      if ((inside0 | inside1) == 0) {
        // Without KeepsOutside the written buffer still holds something else at these cells, so
        // the value has to be carried over for the next stage to read.
        if (!k.KeepsOutside) {
          o[c] = g[c];
          o[c + 1] = g[c + 1];
        }
        continue;
      }
      const __m128 y1 = LoadTwo(g + c);
      // The difference is taken in float and only then widened, just as in the scalar loop.
      // Widening first would give other low bits, and cells would then depend on whether they fell
      // into a pair or the tail.
      const auto term = [&](const float* neighbour, const float* weight) {
        return _mm_mul_pd(_mm_cvtps_pd(_mm_sub_ps(LoadTwo(neighbour), y1)), _mm_cvtps_pd(LoadTwo(weight)));
      };
      // Starting from zero and adding right, left, down, up repeats the scalar order of additions.
      // Reordering the terms would break the bit-for-bit match.
      __m128d L = _mm_add_pd(zero, term(g + c + 1, k.Right + c));
      L = _mm_add_pd(L, term(g + c - 1, k.Left + c));
      L = _mm_add_pd(L, term(g + c + W, k.Down + c));
      L = _mm_add_pd(L, term(g + c - W, k.Up + c));
      const __m128d kept = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(y1), mu), _mm_mul_pd(nu, _mm_cvtps_pd(LoadTwo(y2 + c))));
      __m128d value = _mm_add_pd(kept, _mm_mul_pd(L, muTilde));
      // Clears the lanes that compare below 0. A NaN compares false and stays, as it does with the
      // scalar test.
      if (k.Last) value = _mm_andnot_pd(_mm_cmplt_pd(value, zero), value);
      alignas(16) float values[4];
      _mm_store_ps(values, _mm_cvtpd_ps(value));
      // In a mixed pair the outside lane was computed from weights that SuperSteps did not set for
      // that cell, so its result is dropped and the old value written instead.
      o[c] = inside0 ? values[0] : g[c];
      o[c + 1] = inside1 ? values[1] : g[c + 1];
    }
  }
  for (; c < end; ++c) {
    const float y1 = g[c];
    if (!k.Interior[c]) {
      if (!k.KeepsOutside) o[c] = y1;
      continue;
    }
    // An interior cell is never on the sheet's border, so its four neighbours exist. A weight of 0
    // marks a dry neighbour, which exchanges nothing.
    double L = 0;
    if (k.Right[c] != 0) L += static_cast<double>(g[c + 1] - y1) * k.Right[c];
    if (k.Left[c] != 0) L += static_cast<double>(g[c - 1] - y1) * k.Left[c];
    if (k.Down[c] != 0) L += static_cast<double>(g[c + W] - y1) * k.Down[c];
    if (k.Up[c] != 0) L += static_cast<double>(g[c - W] - y1) * k.Up[c];
    double value = y1 * k.Mu + k.Nu * y2[c] + L * k.MuTilde;
    if (k.Last && value < 0) value = 0;
    o[c] = static_cast<float>(value);
  }
}

}  // namespace

// Levels water between wet neighbours and moves pigment along in the same proportion. Each flux is
// worked out once per pair, on the left or upper cell, and is positive when water goes right or
// down; both cells of the pair then apply it with opposite signs, so what one loses the other
// gains, up to rounding.
void WcGlaze::SpreadWater(double dt) {
  const int64_t W = Width, H = Height;
  // The fluxes of one row: water moved to the right and to the lower
  // neighbour, and the share of its source each is, set over the row's
  // spans. A cell outside the spans moves nothing: a span's left neighbour
  // is outside every span, and the row above a tile row, whose spans may
  // differ, has its downward fluxes cleared first.
  struct FluxRow {
    std::vector<double> Right, ShareRight, Down, ShareDown;
    explicit FluxRow(int64_t w) : Right(w), ShareRight(w), Down(w), ShareDown(w) {}
  };
  const auto fluxes = [&](int64_t y, FluxRow& row, bool clearDown) {
    // Needed when the row is used as the row above, because the row below may have spans reaching
    // past this row's and would otherwise read stale fluxes there.
    if (clearDown) std::fill(row.Down.begin(), row.Down.end(), 0.0);
    const auto& spans = RowSpans[y / kTileSize];
    for (size_t s = 0; s + 1 < spans.size(); s += 2)
      for (int64_t x = spans[s]; x <= spans[s + 1]; ++x) {
        const int64_t c = x + y * W;
        row.Right[x] = row.ShareRight[x] = row.Down[x] = row.ShareDown[x] = 0;
        if (!Wet[c]) continue;
        const auto flux = [&](int64_t nb, double& f, double& share) {
          if (!Wet[nb]) return;
          const float a = Water[c], b = Water[nb];
          const double amount = static_cast<double>(Sheet.Spread[c] + Sheet.Spread[nb]) * 0.5 * std::max(a, b) *
                                static_cast<double>(a - b) * dt;
          const double sign = amount < 0 ? -1.0 : 1.0;
          const double t = amount < 0 ? b : a;
          if (t > 1e-6) {
            // The cap of a fifth of the source's water means four outflows take at most 0.8 of it,
            // so a cell cannot be emptied. For example, with both spreads 0.5, water 0.4 and 0.2
            // and dt 1, the amount is 0.5 * 0.4 * 0.2 = 0.04, below the cap of 0.08, and the share
            // is 0.04 / 0.4 = 0.1.
            const double m = std::min(std::fabs(amount), 0.2 * t);
            f = sign * m;
            share = m / t;
          }
        };
        if (x + 1 < W) flux(c + 1, row.Right[x], row.ShareRight[x]);
        if (y + 1 < H) flux(c + W, row.Down[x], row.ShareDown[x]);
      }
  };
  // A cell's new water and pigment need the fluxes of its own row and of the
  // row above, so each band of rows works out the fluxes row by row as it
  // goes (the row above its first row as well) instead of waiting for all
  // of them: one pass over the rows, and the fluxes never leave the cache.
  // Fluxes read only Water and Wet, which this pass does not write.
  const auto band = [&](int64_t first, int64_t end) {
    FluxRow above(W), current(W);
    int64_t aboveRow = -1;
    for (int64_t i = first; i < end; ++i) {
      const int64_t y = ActiveRows[i];
      // Happens at the first row of a band and after a gap in ActiveRows. Working the row out
      // again, instead of taking it from another band, keeps bands independent and gives the same
      // fluxes wherever the rows are split.
      if (y > 0 && aboveRow != y - 1) fluxes(y - 1, above, true);
      if (y > 0 && y % kTileSize == 0 && aboveRow == y - 1) {
        // The row above came from another tile row: clear what lies outside its spans.
        const auto& aboveSpans = RowSpans[(y - 1) / kTileSize];
        int64_t from = 0;
        for (size_t s = 0; s + 1 < aboveSpans.size(); s += 2) {
          std::fill(above.Down.begin() + from, above.Down.begin() + aboveSpans[s], 0.0);
          from = aboveSpans[s + 1] + 1;
        }
        std::fill(above.Down.begin() + from, above.Down.end(), 0.0);
      }
      fluxes(y, current, false);
      const auto& spans = RowSpans[y / kTileSize];
      for (size_t s = 0; s + 1 < spans.size(); s += 2)
        for (int64_t x = spans[s]; x <= spans[s + 1]; ++x) {
          const int64_t c = x + y * W;
          // At a span's first cell the left flux is taken as 0, since Right[x - 1] lies outside
          // the span and may be left over from an earlier row.
          const double downAbove = y > 0 ? above.Down[x] : 0.0, rightLeft = x > spans[s] ? current.Right[x - 1] : 0.0;
          const double right = current.Right[x], down = current.Down[x];
          // The sum is rounded to float after each term, so the order of these lines is part of
          // the result.
          float water = 0;
          if (y > 0) water = static_cast<float>(water + downAbove);
          if (x > 0) water = static_cast<float>(water + rightLeft);
          water = static_cast<float>(water - right);
          water = static_cast<float>(water - down);
          Water2[c] = water + Water[c];
          // keep is the share of the cell's own pigment that stays. A share belongs to the flux's
          // source, so the sign decides whether it is subtracted here or used as an inflow below.
          // With 0.1 going right and an inflow share of 0.05 from above, the new amount is 0.9 of
          // its own plus 0.05 of the upper cell's.
          double keep = 1;
          if (y > 0 && downAbove < 0) keep -= above.ShareDown[x];
          if (x > 0 && rightLeft < 0) keep -= current.ShareRight[x - 1];
          if (right > 0) keep -= current.ShareRight[x];
          if (down > 0) keep -= current.ShareDown[x];
          const double fromAbove = y > 0 && downAbove > 0 ? above.ShareDown[x] : 0.0;
          const double fromLeft = x > 0 && rightLeft > 0 ? current.ShareRight[x - 1] : 0.0;
          const double fromRight = right < 0 ? current.ShareRight[x] : 0.0;
          const double fromBelow = down < 0 ? current.ShareDown[x] : 0.0;
          const bool copy = fromAbove == 0 && fromLeft == 0 && fromRight == 0 && fromBelow == 0 && keep == 1;
          for (int32_t p = 0; p < PaintCount; ++p) {
            const std::vector<float>& g = Pigment[p];
            if (copy) {
              Pigment2[p][c] = g[c];
              continue;
            }
            double sum = keep * g[c];
            if (fromAbove != 0) sum += fromAbove * g[c - W];
            if (fromLeft != 0) sum += fromLeft * g[c - 1];
            if (fromRight != 0) sum += fromRight * g[c + 1];
            if (fromBelow != 0) sum += fromBelow * g[c + W];
            Pigment2[p][c] = static_cast<float>(sum);
          }
        }
      std::swap(above, current);
      aboveRow = y;
    }
  };
  const int64_t rows = static_cast<int64_t>(ActiveRows.size());
  if (SpanCells < kInlineCells)
    band(0, rows);
  else
    Kit.Team.ForRanges(rows, band);
  // Only cells inside the spans were written, so outside them the swap exposes whatever the second
  // buffers already held.
  std::swap(Pigment, Pigment2);
  std::swap(Water, Water2);
}

// Fills Rate with a mobility that grows with the square of the water depth and returns the
// largest. With water 0.6 and spread 0.3 the rate is 0.3 / 0.6 * 1 = 0.5; from water 0.9 on, the
// depth factor stays at 1.5 squared = 2.25. SetRates scales Rate in place, so this has to run
// again before each DiffusePigment.
double WcGlaze::RatePass() {
  const int64_t W = Width;
  return MaxOverRows([&](int32_t y, int32_t x0, int32_t x1) {
    float best = 0;
    for (int64_t c = x0 + y * W; c <= x1 + y * W; ++c) {
      const float d = std::clamp(Water[c] / 0.6f, 0.0f, 1.5f);
      Rate[c] = Sheet.Spread[c] / 0.6f * d * d;
      best = std::max(best, Rate[c]);
    }
    return static_cast<double>(best);
  });
}

void WcGlaze::DiffusePigment(int64_t count) {
  // Finds the smallest s whose s * (s + 1) / 2 reaches count, the number of explicit passes that s
  // super-step stages can stand in for. A count of 10 gives s = 4, so 4 stages replace 10 passes.
  int64_t s = 1;
  while (s * (s + 1) / 2 < count) ++s;
  SubStep* log = Log.empty() ? nullptr : &Log.back();
  if (log) log->DiffusionCount = count;
  if (count > 2 && s < count) {
    // The whole diffusion goes into one super-step, so the rates are neither divided by count nor
    // capped; stability comes from the number of stages.
    SetRates(static_cast<float>(PigmentDiffusion), std::numeric_limits<float>::infinity());
    SuperSteps(s);
    if (log) {
      log->DiffusionPasses = s;
      log->SuperStep = true;
    }
    return;
  }
  // Must come before the division by count below. With a count of 0 or less the pigment stays as
  // it is.
  if (count <= 0) return;
  // The cap of 1 bounds each neighbour's weight at 0.25, so a cell's new value is a weighted mean
  // of itself and its neighbours and cannot turn negative.
  SetRates(static_cast<float>(PigmentDiffusion / count), 1.0f);
  for (int64_t i = 0; i < count; ++i) {
    ExplicitDiffusion();
    std::swap(Pigment, Pigment2);
  }
  if (log) log->DiffusionPasses = count;
}

// Scales the rates in place and marks the interior: wet cells off the sheet's border. The
// diffusion passes rely on that mark to read all four neighbours without bounds checks. A wet
// border cell keeps its own value but still exchanges with its inner neighbours' sums.
void WcGlaze::SetRates(float scale, float cap) {
  const int64_t W = Width, H = Height;
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t c = x + y * W;
      Rate[c] = std::min(Rate[c] * scale, cap);
      Interior[c] = y > 0 && y < H - 1 && x > 0 && x < W - 1 && Wet[c];
    }
  });
}

// One pass from Pigment into Pigment2; the caller swaps them. Each pair of cells uses the mean of
// their two rates, so between interior cells the exchange is equal and opposite.
void WcGlaze::ExplicitDiffusion() {
  const int64_t W = Width;
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t c = x + y * W;
      for (int32_t i = 0; i < PaintCount; ++i) {
        const std::vector<float>& g = Pigment[i];
        float v = g[c];
        // Where the cell and its four neighbours hold no pigment the sum would be 0, so clear
        // water costs only the test.
        if (Interior[c] && (v != 0 || g[c + 1] != 0 || g[c - 1] != 0 || g[c + W] != 0 || g[c - W] != 0)) {
          double sum = 0;
          for (int64_t n : {c + 1, c - 1, c + W, c - W})
            if (Wet[n]) sum += static_cast<double>(Rate[c] + Rate[n]) * 0.5 * static_cast<double>(g[n] - v);
          v = static_cast<float>(v + 0.25 * sum);
        }
        Pigment2[i][c] = v;
      }
    }
  });
}

// Replaces many explicit passes by s stages of a first-order Runge-Kutta-Legendre scheme, each
// built from the two stages before it. Rate, Interior and Wet must stay unchanged throughout, as
// the weights are worked out once.
void WcGlaze::SuperSteps(int64_t s) {
  const int64_t W = Width;
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    for (int64_t c = x0 + y * W; c <= x1 + y * W; ++c) {
      if (!Interior[c]) continue;
      const auto w = [&](int64_t n) {
        // 0.125 is the explicit pass's 0.25 times the 0.5 of the mean rate. Weights are set for
        // interior cells only, so StageSpan has to test Interior before trusting its result.
        return Wet[n] ? static_cast<float>(static_cast<double>(Rate[c] + Rate[n]) * 0.125) : 0.0f;
      };
      WeightRight[c] = w(c + 1);
      WeightLeft[c] = w(c - 1);
      WeightDown[c] = w(c + W);
      WeightUp[c] = w(c - W);
    }
  });
  const double a = 2.0 / static_cast<double>(s + s * s);
  Planes* buffers[3] = {&Pigment, &Pigment2, &Pigment3};
  for (int64_t j = 1; j <= s; ++j) {
    // The first stage has mu 1 and nu 0, a plain explicit step of size a; the second has mu 1.5
    // and nu -0.5. For s = 4, a is 2 / 20 = 0.1.
    const double mu = (2.0 * j - 1) / j, nu = (1.0 - j) / j, muTilde = j == 1 ? a : (2.0 * j - 1) / j * a;
    // The three buffers rotate: stage j writes buffer j % 3 and reads the two written before.
    // Stages 1 and 2 fill Pigment2 and Pigment3, copying the cells outside the interior; stage 3
    // writes over the starting plane, which holds those cells already. Hence KeepsOutside from j =
    // 3.
    const Planes& y1Set = *buffers[(j - 1) % 3];
    const Planes& y2Set = *buffers[j == 1 ? 0 : (j - 2) % 3];
    Planes& out = *buffers[j % 3];
    const Stage stage{Interior.data(), WeightRight.data(), WeightLeft.data(), WeightDown.data(), WeightUp.data(),
                      W, mu, nu, muTilde, j == s, j >= 3};
    // Paint by paint along the span, with the planes' storage looked up once
    // per span.
    ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
      const int64_t first = x0 + y * W, end = x1 + y * W + 1;
      // The paired loop loads the rows above and below unconditionally, which would leave the
      // plane on the sheet's first and last rows.
      const bool lanes = y > 0 && y < Height - 1;
      for (int32_t i = 0; i < PaintCount; ++i)
        StageSpan(stage, y1Set[i].data(), y2Set[i].data(), out[i].data(), first, end, lanes);
    });
  }
  // Name the buffers after the stages: the last, the one before, the rest.
  Planes named[3] = {std::move(*buffers[s % 3]), std::move(*buffers[(s - 1) % 3]), std::move(*buffers[(s + 1) % 3])};
  // All three go through temporaries because the members are themselves the buffers being renamed.
  // After s = 4 the result lies in the old Pigment2.
  Pigment = std::move(named[0]);
  Pigment2 = std::move(named[1]);
  Pigment3 = std::move(named[2]);
}

// Exchanges pigment between water and paper, then lets the paper soak up water. Every cell reads
// and writes only itself, so the planes can be updated in place.
void WcGlaze::Transfer() {
  const int64_t W = Width;
  const float strength = static_cast<float>(GrainStrength);
  std::vector<float> gamma(static_cast<size_t>(PaintCount));
  for (int32_t i = 0; i < PaintCount; ++i) gamma[i] = Granulation[i] * strength;
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    for (int64_t c = x0 + y * W; c <= x1 + y * W; ++c) {
      if (!Wet[c]) continue;
      const float h = Sheet.PaperHeight[c], w = Water[c];
      // Shallow water exchanges faster: up to a depth of 0.08 the factor is 1, at 0.4 it is 0.2.
      // The floor of 0.001 keeps the division finite at zero water.
      const double e = std::min(1.0, 0.08 / std::max(0.001, static_cast<double>(w)));
      for (int32_t i = 0; i < PaintCount; ++i) {
        const double A = Pigment[i][c], D = Deposit[i][c], r = Density[i] * e;
        // Paper height h steers the grain. At h = 0 settling runs at full rate and lifting at 1 -
        // gamma; at h = 1 it is the other way round, so pigment gathers in the hollows. Staining
        // divides the lift and therefore must not be 0.
        double down = (1.0 - static_cast<double>(h * gamma[i])) * A * r;
        double up = (static_cast<double>(gamma[i]) * (h - 1.0) + 1.0) * D * r / Staining[i];
        // Limits each transfer so that it does not push its target above 1. Both planes then use
        // the same two amounts, so their sum is kept up to rounding.
        if (D + down > 1) down = std::max(0.0, 1 - D);
        if (A + up > 1) up = std::max(0.0, 1 - A);
        Deposit[i][c] = static_cast<float>((down - up) + D);
        Pigment[i][c] = static_cast<float>((up - down) + A);
      }
      // Absorption takes the least of 0.012, the room left in the paper and the water present.
      // Paper already at or above capacity gives t <= 0 and takes nothing.
      if (w > 0) {
        const double t =
            std::min(std::min(0.012, static_cast<double>(Sheet.Capacity[c] - Damp[c])), static_cast<double>(w));
        if (t > 0) {
          Damp[c] = static_cast<float>(Damp[c] + t);
          Water[c] = static_cast<float>(Water[c] - t);
        }
      }
    }
  });
}

void WcGlaze::Capillary() {
  const int64_t W = Width, H = Height;
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t c = x + y * W;
      const float s = Damp[c], k = Sheet.Capacity[c];
      float v = s;
      // receive and give are two views of one transfer: the same thresholds and the same quarter
      // of the smaller of difference and free capacity, so the giver loses what the receiver
      // gains. Damp 0.5 beside 0.1 with capacity 0.3 moves 0.25 * min(0.4, 0.2) = 0.05. A change
      // to one must be mirrored in the other.
      const auto receive = [&](int64_t n) {
        const float b = Damp[n];
        if (b >= 0.08 && b > s && s > 0.03) v = static_cast<float>(v + std::max(0.0, 0.25 * std::min(b - s, k - s)));
      };
      const auto give = [&](int64_t n) {
        const float b = Damp[n], kb = Sheet.Capacity[n];
        if (b < s && b > 0.03) v = static_cast<float>(v - std::max(0.0, 0.25 * std::min(s - b, kb - b)));
      };
      if (y >= 1) receive(c - W);
      if (x > 0) receive(c - 1);
      if (s >= 0.08) {
        if (x + 1 < W) give(c + 1);
        if (x > 0) give(c - 1);
        if (y + 1 < H) give(c + W);
        if (y > 0) give(c - W);
      }
      if (x + 1 < W) receive(c + 1);
      if (y + 1 < H) receive(c + W);
      Damp2[c] = v;
      // Paper that is dry on top turns wet again once dampness has risen past 0.15 in this pass. A
      // rise from 0.14 to 0.16 gives at least 0.04 of water. Writing Wet and Water in place is
      // fine here, as other cells read only Damp.
      if (!Wet[c] && v > 0.15 && (v - s) > 1e-4) {
        Wet[c] = 1;
        Water[c] = std::max(Water[c], 2 * (v - s));
      }
    }
  });
  std::swap(Damp, Damp2);
}

// Decides where the wet edge advances but records it only in Creep, with -1 for no advance. Dry
// applies it afterwards; changing Wet or Water here would let cells handled later see a front that
// has already moved.
void WcGlaze::CreepEdges() {
  const int64_t W = Width, H = Height;
  const float q = static_cast<float>(Steps * 0.618), M = static_cast<float>(Sheet.SpreadMean + 1e-9);
  const auto source = [&](int64_t n) { return Wet[n] == 1 && Water[n] > 0.05f; };
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t c = x + y * W;
      Creep[c] = -1;
      if (!(Water[c] < 0.05f && Damp[c] > 0.15f)) continue;
      if (!((x + 1 < W && source(c + 1)) || (x > 0 && source(c - 1)) || (y + 1 < H && source(c + W)) ||
            (y > 0 && source(c - W))))
        continue;
      // Steps shifts each cell's fixed chance, so a cell refused now may pass in a later sub-step.
      // Cells of average spread always pass, as a fraction below 1 is under 1.5; at a third of the
      // average only fractions below 0.5 do.
      const float l = Sheet.Chance[c] + q;
      if (!(l - std::floor(l) < Sheet.Spread[c] / M * 1.5f)) continue;
      // A direct neighbour must be a source for the cell to qualify, but the depth comes from the
      // deepest source among all eight, diagonals included. A source of 0.4 gives 0.2.
      float u = 0;
      for (int64_t by = std::max<int64_t>(0, y - 1); by <= std::min<int64_t>(H - 1, y + 1); ++by)
        for (int64_t bx = std::max<int64_t>(0, x - 1); bx <= std::min<int64_t>(W - 1, x + 1); ++bx)
          if (source(bx + by * W)) u = std::max(u, Water[bx + by * W]);
      Creep[c] = std::max(Water[c], u * 0.5f);
    }
  });
}

// Unlike Transfer this applies no upper limit, so a deposit may pass 1 here. It touches a single
// cell, so workers on different rows can call it at once.
void WcGlaze::Settle(int64_t c) {
  for (int32_t i = 0; i < PaintCount; ++i)
    if (Pigment[i][c] != 0) {
      Deposit[i][c] += Pigment[i][c];
      Pigment[i][c] = 0;
    }
}

// Works in two phases. The first applies the creep, evaporates and lists nearly empty wet cells by
// row; the second decides on those from local averages, which need WetWater and WetFlag finished
// for every row.
void WcGlaze::Dry() {
  const int64_t W = Width;
  if (DryLists.size() != static_cast<size_t>(Height)) DryLists.assign(static_cast<size_t>(Height), {});
  for (auto& list : DryLists) list.clear();
  const float drying = static_cast<float>(EdgeDrying);
  ForActiveRows([&](int32_t y, int32_t x0, int32_t x1) {
    for (int64_t c = x0 + y * W; c <= x1 + y * W; ++c) {
      if (Creep[c] >= 0) {
        Wet[c] = 1;
        Water[c] = Creep[c];
      }
      if (Wet[c])
        Water[c] = std::max(0.0f, Water[c] - (drying * Sheet.Eta[c] * (1 - MaskBlur[c]) + 1) * 0.004f);
      Damp[c] = std::max(0.0f, Damp[c] - 0.001f);
      WetFlag[c] = Wet[c] ? 1.0f : 0.0f;
      WetWater[c] = Water[c] * WetFlag[c];
      if (Wet[c] == 1 && Water[c] < 0.02f)
        DryLists[y].push_back(static_cast<int32_t>(c - y * W));
      else if (!Wet[c] && Damp[c] < 0.05f)
        Settle(c);
    }
  });
  // With no candidates the two coarse planes, which cover the whole sheet, need not be built.
  if (std::all_of(DryLists.begin(), DryLists.end(), [](const auto& l) { return l.empty(); })) return;
  const auto [water, flags] = Coarse(WetWater, WetFlag);
  Kit.Team.For(Height, [&](int64_t y) {
    for (int32_t x : DryLists[y]) {
      const float a = Bilinear(water, x, static_cast<int32_t>(y)), b = Bilinear(flags, x, static_cast<int32_t>(y));
      // The ratio is the mean depth of the wet cells nearby, so a thin spot inside a deeper pool
      // stays wet. Water 0.01 over flags 0.5 gives 0.02 and dries; 0.02 over 0.5 gives 0.04 and
      // does not.
      if (!(a / (b + 1e-6f) < 0.03f)) continue;
      const int64_t c = x + y * W;
      Wet[c] = 0;
      Pressure[c] = 0;
      // On paper that is still damp the pigment stays suspended; the first phase settles it in a
      // later sub-step, once dampness is below 0.05.
      if (Damp[c] < 0.05f) Settle(c);
    }
  });
}

std::array<WcGlaze::CoarsePlane, 2> WcGlaze::Coarse(const std::vector<float>& first,
                                                    const std::vector<float>& second) const {
  // Rounded up, so a partial block at the right or bottom edge gets its own mean over the cells it
  // has. A width of 70 gives 18 blocks, the last one two cells wide.
  const int32_t w4 = (Width + 3) / 4, h4 = (Height + 3) / 4;
  std::array<std::vector<float>, 2> coarse;
  for (auto& plane : coarse) plane.resize(static_cast<size_t>(w4) * h4);
  const std::vector<float>* planes[2] = {&first, &second};
  Kit.Team.For(h4, [&](int64_t by) {
    for (size_t p = 0; p < 2; ++p) {
      const std::vector<float>& plane = *planes[p];
      for (int64_t bx = 0; bx < w4; ++bx) {
        double sum = 0;
        int32_t n = 0;
        for (int64_t y = 4 * by; y < std::min<int64_t>(4 * by + 4, Height); ++y)
          for (int64_t x = 4 * bx; x < std::min<int64_t>(4 * bx + 4, Width); ++x) {
            sum += plane[x + y * Width];
            ++n;
          }
        coarse[p][bx + by * w4] = static_cast<float>(sum / n);
      }
    }
  });
  return {CoarsePlane{Kit.Blur(std::move(coarse[0]), w4, h4, 1.5, 1.5), w4, h4},
          CoarsePlane{Kit.Blur(std::move(coarse[1]), w4, h4, 1.5, 1.5), w4, h4}};
}

float WcGlaze::Bilinear(const CoarsePlane& p, int32_t x, int32_t y) {
  // Maps cell centres to block centres: x = 5 gives 0.875, most of the way from block 0 to block
  // 1. At x = 0 it is -0.375, so ix is -1 and both columns clamp to block 0, which extends the
  // edge value outwards.
  const float fx = static_cast<float>((x + 0.5) * 0.25 - 0.5), fy = static_cast<float>((y + 0.5) * 0.25 - 0.5);
  const int32_t ix = static_cast<int32_t>(std::floor(fx)), iy = static_cast<int32_t>(std::floor(fy));
  const int32_t a0 = std::max(ix, 0), a1 = std::min(p.W - 1, ix + 1), b0 = std::max(iy, 0),
                b1 = std::min(p.H - 1, iy + 1);
  const float tx = fx - ix, ty = fy - iy;
  const auto at = [&](int32_t a, int32_t b) { return p.Values[a + static_cast<size_t>(b) * p.W]; };
  return (1 - ty) * ((1 - tx) * at(a0, b0) + tx * at(a1, b0)) + ty * (tx * at(a1, b1) + (1 - tx) * at(a0, b1));
}

}  // namespace gr
