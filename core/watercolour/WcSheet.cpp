/*
 * Builds the planes of a paper sheet from its height and absorbency, all within the constructor.
 * The normalised paper height comes first, and slopes, capacity, spread and grain are derived from
 * it. Random planes are drawn from streams named by purpose and size, and the order of draws
 * within a stream is part of the result. The grain planes come last, so that a sheet without
 * granulation can return before them. The helpers cover per-cell loops, stream keys, normalised
 * differences and gradients of very thin sheets.
 */
#include "core/watercolour/WcSheet.h"

#include <algorithm>
#include <string>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/WcRandom.h"

namespace gr {
namespace {

template <typename Body>
void Pass(const WcKit& kit, int64_t n, Body body) {
  kit.Team.ForRanges(n, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) body(static_cast<size_t>(i));
  });
}

// Height comes before width: a sheet 640 wide and 480 high gives "spread|480|640". Swapping them
// would change the random planes.
std::string Key(const char* name, int32_t w, int32_t h) {
  return std::string(name) + "|" + std::to_string(h) + "|" + std::to_string(w);
}

// (a - b) / (deviation + 1e-9), single precision.
std::vector<float> Normalise(std::vector<float> a, const std::vector<float>& b, const WcKit& kit) {
  for (size_t i = 0; i < a.size(); ++i) a[i] -= b[i];
  // The small term keeps a constant difference from dividing by zero. The mean is not removed.
  const float divisor = kit.StdDev(a) + 1e-9f;
  for (float& v : a) v /= divisor;
  return a;
}

// (vertical, horizontal) differences like WcKit::Gradients, also for a sheet
// of one row or one column, where the missing direction is 0.
std::array<std::vector<float>, 2> Differences(const std::vector<float>& v, int32_t w, int32_t h, const WcKit& kit) {
  if (w >= 2 && h >= 2) return kit.Gradients(v, w, h);
  std::vector<float> dy(v.size(), 0.0f), dx(v.size(), 0.0f);
  const bool along = w >= 2;  // the line runs across
  const int32_t n = along ? w : h;
  std::vector<float>& d = along ? dx : dy;
  // One-sided at the ends and halved between: 1, 3, 7 give 2, 3, 4. A single cell has no neighbour
  // and stays 0. The index i serves both directions because the other side is 1.
  for (int32_t i = 0; i < n && n >= 2; ++i)
    d[i] = i == 0 ? v[1] - v[0] : i == n - 1 ? v[i] - v[i - 1] : (v[i + 1] - v[i - 1]) / 2;
  return {std::move(dy), std::move(dx)};
}

}  // namespace

WcSheet::WcSheet(std::span<const float> height, std::span<const float> absorbency, int32_t width, int32_t heightCells,
                 bool granulation, const WcKit& kit)
    : Width(width), Height(heightCells) {
  const int32_t W = width, H = heightCells;
  if (W <= 0 || H <= 0) throw ArgumentError("the sheet needs a positive size");
  const size_t n = static_cast<size_t>(W) * H;
  if (height.size() != n || absorbency.size() != n) throw ArgumentError("the paper planes do not fit the sheet");

  // Height: the fine structure plus a little of the coarse relief.
  std::vector<double> wide = ZeroedVector<double>(n);
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    std::copy(height.begin() + start, height.begin() + end, wide.begin() + start);
  });
  const std::vector<double> large = kit.Blur(CopiedVector(wide), W, H, 3.0, 3.0);
  const double m = kit.MeanDouble(large);
  // The float constant is widened on purpose of precision: it is not exactly the double 0.35, so
  // writing 0.35 here would shift the results slightly.
  const double keep = static_cast<double>(0.35f);
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    // With a height of 0.6, a local mean of 0.5 and an overall mean of 0.4 this gives 0.1 + 0.035
    // = 0.135.
    for (int64_t i = start; i < end; ++i) wide[i] = wide[i] - large[i] + (large[i] - m) * keep;
  });
  // The range leaves out the extreme values at both ends, so a few outliers cannot squeeze the
  // rest; they are clamped to 0 or 1 below.
  const double lo = WcKit::Percentile(std::span<const double>(wide), 0.005);
  const double hi = WcKit::Percentile(std::span<const double>(wide), 0.995);
  PaperHeight = ZeroedVector<float>(n);
  if (hi > lo)  // a flat sheet stays at 0 instead of dividing by zero
    Pass(kit, static_cast<int64_t>(n),
         [&](size_t i) { PaperHeight[i] = static_cast<float>(std::clamp((wide[i] - lo) / (hi - lo), 0.0, 1.0)); });

  // Slopes on the inner faces of the smoothed height.
  const std::vector<float> smooth = kit.Blur(CopiedVector(PaperHeight), W, H, 1.0, 1.0);
  const auto [dy, dx] = Differences(smooth, W, H, kit);
  SlopeX = ZeroedVector<float>(static_cast<size_t>(W + 1) * H);
  SlopeY = ZeroedVector<float>(static_cast<size_t>(W) * (H + 1));
  // Face j lies between cells j - 1 and j and takes the mean of their slopes; face rows work the
  // same way. The outer faces are not written and keep their 0.
  kit.Team.For(H, [&](int64_t y) {
    for (int64_t j = 1; j <= W - 1; ++j)
      SlopeX[j + y * (W + 1)] = (dx[j + y * W] + dx[j - 1 + y * W]) * 0.5f;
    if (y >= 1)
      for (int64_t x = 0; x < W; ++x) SlopeY[x + y * W] = (dy[x + y * W] + dy[x + (y - 1) * W]) * 0.5f;
  });

  Capacity = ZeroedVector<float>(n);
  Pass(kit, static_cast<int64_t>(n), [&](size_t i) { Capacity[i] = (0.4f * PaperHeight[i] + 0.4f) * absorbency[i]; });

  // Spread: fast in the valleys, slow on the peaks, with a little noise.
  const std::vector<float> u = kit.Blur(CopiedVector(PaperHeight), W, H, 2.0, 2.0);
  const auto [umin, umax] = std::minmax_element(u.begin(), u.end());
  const float low = *umin, range = *umax - *umin + 1e-9f;
  WcRandom spread(Key("spread", W, H));
  const double spreadSigmas[] = {3, 8, 20}, spreadWeights[] = {0.6, 1, 0.5};
  const std::vector<float> noise = kit.NoiseField(spread, W, H, spreadSigmas, spreadSigmas, spreadWeights, true);
  Spread = ZeroedVector<float>(n);
  Pass(kit, static_cast<int64_t>(n), [&](size_t i) {
    const float k = 1 - (u[i] - low) / range;
    // A peak (k = 0) gives 0.15, k = 0.5 gives 0.45, and a valley (k = 1) reaches 1.35 and is cut
    // to 1. The noise factor below is held to at least 0.1, so spreading never stops entirely.
    const float s = std::clamp(k * k * 1.2f + 0.15f, 0.0f, 1.0f);
    Spread[i] = s * 0.6f * std::max(0.1f, 0.25f * noise[i] + 1);
  });
  // Continues the stream the spread noise has already drawn from, so it must stay after that call.
  const std::vector<double> chance = spread.UniformRange(0, 1, static_cast<int32_t>(n));
  Chance = ZeroedVector<float>(n);
  Pass(kit, static_cast<int64_t>(n), [&](size_t i) { Chance[i] = static_cast<float>(chance[i]); });
  SpreadMean = kit.Mean(Spread);
  SpreadMax = *std::max_element(Spread.begin(), Spread.end());

  // Edge flow rising from the top row to the bottom one.
  WcRandom etaStream(Key("eta-var", W, H));
  const double etaSigmas[] = {30, 90}, ones[] = {1, 1};
  const std::vector<float> e = kit.NoiseField(etaStream, W, H, etaSigmas, etaSigmas, ones, true);
  Eta = ZeroedVector<float>(n);
  const double step = H > 1 ? 1.0 / (H - 1) : 0.0;
  kit.Team.For(H, [&](int64_t y) {
    // The last row is set to exactly 1 rather than left to rounding. A sheet of one row therefore
    // counts as the bottom row.
    const double t = y == H - 1 ? 1.0 : static_cast<double>(y) * step;
    for (int64_t i = y * W; i < (y + 1) * W; ++i) {
      const float z = std::clamp(1.1f * e[i] + 0.9f, 0.0f, 2.4f);
      // The row factor runs from 0.6 at the top to 1.4 at the bottom.
      Eta[i] = static_cast<float>(z * (t * 0.8 + 0.6));
    }
  });
  if (!granulation) return;

  // Grain planes: band-passes of the height (vertical sigma first).
  const auto blur = [&](double across, double down) { return kit.Blur(CopiedVector(PaperHeight), W, H, down, across); };
  Grain1 = Normalise(blur(0.7, 0.7), blur(3, 3), kit);
  Grain2 = Normalise(blur(0.6, 0.6), blur(2, 2), kit);
  Grain3 = Normalise(blur(0.5, 0.5), blur(1.6, 1.6), kit);
  // Less blur across than down leaves grain stretched vertically.
  Grain4 = Normalise(blur(0.5, 2), blur(1.6, 5), kit);
  WcRandom groups(Key("granule-groups", W, H));
  const double down[] = {24, 45}, across[] = {2, 4};
  Groups = kit.NoiseField(groups, W, H, down, across, ones, true);
  for (float& g : Groups) g = std::clamp(0.9f * g + 0.35f, 0.0f, 1.0f);
  Grain5 = Normalise(PaperHeight, blur(1.2, 1.2), kit);
  std::vector<float> pits = ZeroedVector<float>(n);
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    // Keeps the cells where Grain3 is below -0.5: -1.2 gives 0.7, and -2 or less gives the cap of
    // 1.5.
    for (int64_t i = start; i < end; ++i) pits[i] = std::clamp(-Grain3[i] - 0.5f, 0.0f, 1.5f);
  });
  GrainSoft = kit.Blur(std::move(pits), W, H, 0.7, 0.7);
}

}  // namespace gr
