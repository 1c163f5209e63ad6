// The end of a layer: what is still suspended is laid down, then each paint's
// deposit is evened out inside the wash, darkened along its edge and, with
// the paper texture on, granulated with the paper grain.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"
#include "core/watercolour/WcGlaze.h"

namespace gr {
namespace {

// The values of the set cells in row-major order, gathered by rows of width.
std::vector<double> Gather(const std::vector<double>& values, const WcKit::Mask& mask, int32_t width, int32_t rows,
                           const WcKit& kit) {
  std::vector<int64_t> start(static_cast<size_t>(rows) + 1, 0);
  kit.Team.For(rows, [&](int64_t r) {
    int64_t count = 0;
    for (int64_t l = r * width; l < (r + 1) * width; ++l) count += mask[l] != 0;
    start[r + 1] = count;
  });
  for (int32_t r = 0; r < rows; ++r) start[r + 1] += start[r];
  std::vector<double> gathered = ZeroedVector<double>(static_cast<size_t>(start[rows]));
  kit.Team.For(rows, [&](int64_t r) {
    int64_t k = start[r];
    for (int64_t l = r * width; l < (r + 1) * width; ++l)
      if (mask[l]) gathered[k++] = values[l];
  });
  return gathered;
}

// count values from the spares, or fresh zeros without them.
std::vector<double> TakePlane(WcGlaze::SparePlanes* spares, size_t count) {
  return spares ? spares->Take(count) : ZeroedVector<double>(count);
}

void GivePlane(WcGlaze::SparePlanes* spares, std::vector<double>& plane) {
  if (spares) spares->Give(std::move(plane));
}

}  // namespace

std::vector<double> WcGlaze::SparePlanes::Take(size_t count) {
  for (size_t i = 0; i < Free.size(); ++i)
    if (Free[i].capacity() >= count) {
      std::vector<double> plane = std::move(Free[i]);
      Free.erase(Free.begin() + static_cast<std::ptrdiff_t>(i));
      plane.resize(count);
      return plane;
    }
  // None is large enough: one is let go for the fresh plane, so that the
  // planes held stay as many as before.
  if (!Free.empty()) Free.pop_back();
  return ZeroedVector<double>(count);
}

void WcGlaze::SparePlanes::Give(std::vector<double> plane) {
  if (Free.size() < kKept && plane.capacity() > 0) Free.push_back(std::move(plane));
}

void WcGlaze::SparePlanes::Release() { ReleaseStorage(Free); }

void WcGlaze::ForEachIndex(int64_t n, const std::function<void(int64_t)>& body) const {
  Kit.Team.ForRanges(n, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) body(i);
  });
}

double WcGlaze::Median(std::span<const double> values) {
  const int64_t n = static_cast<int64_t>(values.size());
  if (n % 2 == 1) return WcKit::Percentile(values, 0.5);
  const double half = static_cast<double>(n / 2);
  return (WcKit::Percentile(values, (half - 1) / (n - 1)) + WcKit::Percentile(values, half / (n - 1))) / 2;
}

WcGlaze::Planes WcGlaze::Finish() {
  ForEachIndex(Count, [&](int64_t c) {
    for (int32_t i = 0; i < PaintCount; ++i) Deposit[i][c] += Pigment[i][c];
  });
  const bool granulating = GrainStrength != 0 || Imprint != 0;
  if (granulating && Sheet.Grain1.empty()) throw ArgumentError("granulation needs a sheet built with its grain");
  // On a small sheet the paints are shaped side by side: each writes only its
  // own deposit plane, and one paint's short passes and the storage they
  // clear and copy on the calling thread leave most workers idle.
  if (Count <= kSideBySideCells)
    Kit.Team.For(PaintCount, [&](int64_t i) { Shape(Deposit[i], Granulation[i], Staining[i], granulating); });
  else {
    // Largest box first: the spare planes then only ever shrink to the next
    // paint's box, and no part of one is cleared again.
    std::vector<std::pair<int32_t, DepositBox>> boxes;
    for (int32_t i = 0; i < PaintCount; ++i)
      if (const std::optional<DepositBox> box = FindBox(Deposit[i], granulating)) boxes.emplace_back(i, *box);
    std::stable_sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
      return static_cast<int64_t>(a.second.W) * a.second.H > static_cast<int64_t>(b.second.W) * b.second.H;
    });
    SparePlanes spares;
    for (const auto& [i, box] : boxes) ShapeBox(Deposit[i], box, Granulation[i], Staining[i], granulating, &spares);
  }
  // The layer's deposit leaves with the caller; the next layer makes its own.
  return std::move(Deposit);
}

void WcGlaze::Shape(std::vector<float>& plane, float granulation, float staining, bool granulating,
                    SparePlanes* spares) {
  if (const std::optional<DepositBox> box = FindBox(plane, granulating))
    ShapeBox(plane, *box, granulation, staining, granulating, spares);
}

std::optional<WcGlaze::DepositBox> WcGlaze::FindBox(const std::vector<float>& plane, bool granulating) const {
  const float threshold = granulating ? 0.0f : 1e-4f;
  const int32_t margin = granulating ? 64 : 48;
  // The first and last cell above the threshold in every row, then the box
  // over the rows.
  std::vector<int32_t> rowLeft(static_cast<size_t>(Height)), rowRight(static_cast<size_t>(Height));
  Kit.Team.For(Height, [&](int64_t y) {
    const float* row = plane.data() + static_cast<size_t>(y) * Width;
    int32_t first = Width, last = -1;
    for (int32_t x = 0; x < Width; ++x)
      if (row[x] > threshold) {
        first = std::min(first, x);
        last = x;
      }
    rowLeft[y] = first;
    rowRight[y] = last;
  });
  int32_t left = Width, right = -1, top = Height, bottom = -1;
  for (int32_t y = 0; y < Height; ++y)
    if (rowRight[y] >= 0) {
      left = std::min(left, rowLeft[y]);
      right = std::max(right, rowRight[y]);
      top = std::min(top, y);
      bottom = y;
    }
  if (right < 0) return std::nullopt;
  const int32_t x0 = std::max(0, left - margin), x1 = std::min(right + margin, Width - 1);
  const int32_t y0 = std::max(0, top - margin), y1 = std::min(bottom + margin, Height - 1);
  return DepositBox{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void WcGlaze::ShapeBox(std::vector<float>& plane, const DepositBox& area, float granulation, float staining,
                       bool granulating, SparePlanes* spares) {
  const int32_t x0 = area.X0, y0 = area.Y0, bw = area.W, bh = area.H;
  std::vector<double> box = TakePlane(spares, static_cast<size_t>(bw) * bh);
  Kit.Team.For(bh, [&](int64_t r) {
    const float* from = plane.data() + x0 + static_cast<size_t>(y0 + r) * Width;
    double* to = box.data() + static_cast<size_t>(r) * bw;
    for (int32_t i = 0; i < bw; ++i) to[i] = from[i];
  });
  FlattenAndEdges(box, bw, bh, x0, y0, granulation, staining, granulating, spares);
  Kit.Team.For(bh, [&](int64_t r) {
    const double* from = box.data() + static_cast<size_t>(r) * bw;
    float* to = plane.data() + x0 + static_cast<size_t>(y0 + r) * Width;
    for (int32_t i = 0; i < bw; ++i) to[i] = static_cast<float>(from[i]);
  });
  GivePlane(spares, box);
}

void WcGlaze::FlattenAndEdges(std::vector<double>& P, int32_t bw, int32_t bh, int32_t x0, int32_t y0,
                              float granulation, float staining, bool granulating, SparePlanes* spares) {
  const int64_t n = static_cast<int64_t>(P.size());
  const double f = 0.8 - 0.3 * granulation;
  WcKit::Mask mask = ZeroedVector<uint8_t>(P.size());
  std::vector<double> md = TakePlane(spares, P.size());
  // The blurs work in place: the planes they start from are written here,
  // in the pass that reads the deposit anyway, rather than copied after it.
  // Without the flattening the deposit is not changed before its wide blur.
  std::vector<double> flatIn, maskIn, wideIn;
  if (f > 0) {
    flatIn = TakePlane(spares, P.size());
    maskIn = TakePlane(spares, P.size());
  } else {
    wideIn = TakePlane(spares, P.size());
  }
  std::vector<uint8_t> rowAny(static_cast<size_t>(bh), 0);
  Kit.Team.For(bh, [&](int64_t r) {
    bool any = false;
    for (int64_t l = r * bw; l < (r + 1) * bw; ++l) {
      mask[l] = P[l] > 1e-4;
      md[l] = mask[l];
      any = any || mask[l];
      if (f > 0) {
        flatIn[l] = P[l];
        maskIn[l] = md[l];
      } else {
        wideIn[l] = P[l];
      }
    }
    rowAny[r] = any;
  });
  if (std::none_of(rowAny.begin(), rowAny.end(), [](uint8_t a) { return a != 0; })) {
    for (std::vector<double>* plane : {&md, &flatIn, &maskIn, &wideIn}) GivePlane(spares, *plane);
    return;
  }
  if (f > 0) {
    std::vector<double> B = Kit.Blur(std::move(flatIn), bw, bh, 4.0, 4.0);
    std::vector<double> M = Kit.Blur(std::move(maskIn), bw, bh, 4.0, 4.0);
    const WcKit::Mask inner = Kit.MorphMask(mask, bw, bh, 4, true);
    std::vector<double> dev = TakePlane(spares, P.size());
    ForEachIndex(n, [&](int64_t l) {
      B[l] = B[l] / (1e-6 + M[l]);
      dev[l] = std::clamp((std::fabs(P[l] - B[l]) / (1e-6 + B[l]) - 0.25) / 0.2, 0.0, 1.0);
    });
    dev = Kit.MaxFilter(std::move(dev), bw, bh, 3);
    wideIn = TakePlane(spares, P.size());
    ForEachIndex(n, [&](int64_t l) {
      if (inner[l]) P[l] = f * (1 - dev[l]) * (B[l] - P[l]) + P[l];
      wideIn[l] = P[l];
    });
    for (std::vector<double>* plane : {&B, &M, &dev}) GivePlane(spares, *plane);
  }
  std::vector<double> m6 = Kit.Blur(std::move(md), bw, bh, 6.0, 6.0);
  std::vector<double> b6 = Kit.Blur(std::move(wideIn), bw, bh, 6.0, 6.0);
  std::vector<double> excess = TakePlane(spares, P.size());
  std::vector<double> peakIn = TakePlane(spares, P.size());
  // The distance transform makes a plane of its own.
  if (spares) spares->Release();
  std::vector<double> dist = Kit.DistanceTransform(mask, bw, bh);
  ForEachIndex(n, [&](int64_t l) {
    b6[l] = b6[l] / (1e-6 + m6[l]);
    excess[l] = dist[l] < 10 ? std::clamp((P[l] - b6[l]) / (1e-6 + b6[l]), 0.0, 1.5) : 0.0;
    peakIn[l] = excess[l];
  });
  const double k = std::clamp(static_cast<double>(static_cast<float>((staining - 2.0) * 0.125)), 0.0, 1.0);
  std::vector<double> e2 = Kit.MaxFilter(std::move(peakIn), bw, bh, 2);
  ForEachIndex(n, [&](int64_t l) {
    if (excess[l] > 0.05) P[l] = P[l] * (k * e2[l] + 1);
  });
  if (granulating) Granulate(P, bw, bh, x0, y0, granulation, mask, b6, dist, excess);
  for (std::vector<double>* plane : {&m6, &b6, &excess, &e2, &dist}) GivePlane(spares, *plane);
}

void WcGlaze::Granulate(std::vector<double>& P, int32_t bw, int32_t bh, int32_t x0, int32_t y0, float granulation,
                        const WcKit::Mask& mask, const std::vector<double>& b6, const std::vector<double>& dist,
                        const std::vector<double>& excess) {
  const int64_t n = static_cast<int64_t>(P.size());
  std::vector<double> e9 = Kit.MaxFilter(CopiedVector(excess), bw, bh, 9);
  ForEachIndex(n, [&](int64_t l) { e9[l] = std::max(dist[l] < 3.5 ? e9[l] : 0.0, excess[l]); });
  const double med = Median(Gather(P, mask, bw, bh, Kit));
  const double g = granulation;
  const double K = StableMath::Pow(g, 1.3) * 0.11;
  const double z = (g - 0.45) / 0.18;
  const float N = static_cast<float>(StableMath::Exp(-z * z) * 0.2);
  const float Hh = static_cast<float>((g * 0.8 + 0.4) * 0.07);
  const double U = g * 0.02 + 0.035;
  const float Vi = static_cast<float>(g * Imprint);
  const WcSheet& s = Sheet;
  std::vector<double> factor = ZeroedVector<double>(P.size());
  Kit.Team.For(bh, [&](int64_t r) {
    const int64_t y = y0 + r;
    const double d = y == Height - 1 ? 1.0 : static_cast<double>(y) * (1.0 / (Height - 1));
    for (int64_t i = 0; i < bw; ++i) {
      const int64_t gi = y * Width + x0 + i, l = i + r * bw;
      const double f = Previous ? StableMath::Exp((*Previous)[gi] / -0.03f) : 1.0;
      const double a = StableMath::Exp(b6[l] / -0.08);
      const double t = StableMath::Exp(-(a * f * 0.30000001192092896 * s.Grain2[gi] + Hh * s.Grain1[gi]));
      const float D =
          std::clamp(std::max(0.0f, -s.Grain4[gi]) + std::max(0.0f, -s.Grain3[gi] - 0.3f) * 0.6f, 0.0f, 2.0f);
      const float F = s.Groups[gi];
      const float G = static_cast<float>(StableMath::Pow(F, 3));
      const double I = std::clamp(P[l] / (med + 1e-9), 0.5, 2.0);
      const double J = StableMath::Pow(I, 0.7);
      double S = (J * (d + 0.5) * (K * (e9[l] * 2 + 1) * (D * (G * 1.6f + 0.05f))) + 1) *
                 (N * s.GrainSoft[gi] * (F * 1.4f + 0.3f) + 1);
      if (Previous)
        S *= std::clamp(1 - static_cast<float>(U) * std::max(0.6f, static_cast<float>(f)) * s.Grain5[gi], 0.8f, 1.2f);
      else
        S *= std::clamp(1 - U * s.Grain5[gi], 0.8, 1.2);
      factor[l] = (1 - Vi * std::clamp(s.Grain2[gi], 0.0f, 2.5f)) * StableMath::Pow(S * t, GrainStrength);
    }
  });
  const double mean = Kit.MeanDouble(Gather(factor, mask, bw, bh, Kit));
  ForEachIndex(n, [&](int64_t l) { P[l] = P[l] * (factor[l] / mean); });
}

}  // namespace gr
