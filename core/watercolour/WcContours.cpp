/*
 * Draws contour strokes and dark accents onto a painted picture by scaling its planes down cell by
 * cell. DrawContours turns blurred colour gradients into edge strengths and runs Thin, Hysteresis
 * and Trace on them, once for the main edges and, when FineWeight is above 0, again for finer
 * ones. Edges holds the result of the latest Hysteresis and Trace follows whatever is in it, while
 * Lines gathers the strokes of both passes before the painting is darkened. DrawAccents uses none
 * of that state and compares source and painting directly.
 */
#include "core/watercolour/WcContours.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"
#include "core/image/WcRandom.h"
#include "core/watercolour/WcState.h"

namespace gr {
namespace {

// The 8-neighbour order of the flood and the chain walks.
constexpr int32_t kDx[8] = {1, 0, -1, 0, 1, -1, -1, 1};
// The four straight neighbours come before the diagonals. The chain walk takes the first free
// neighbour in this order, so another order would give other chains and other strokes.
constexpr int32_t kDy[8] = {0, 1, 0, -1, 1, 1, -1, -1};

}  // namespace

WcContours::WcContours(const WcKit::Planes& source, WcKit::Planes& painted, int32_t width, int32_t height,
                       double scale, double strength, int32_t seed, const WcKit& kit)
    : Source(source),
      Painted(painted),
      Kit(kit),
      Width(width),
      Height(height),
      Count(static_cast<int64_t>(width) * height),
      Scale(scale),
      Strength(strength),
      Seed(seed) {
  const double k = std::clamp(Strength, 0.0, 1.0);
  // Strength works in stages: up to 0.5 it lowers the thresholds and thickens the line, from 0.5
  // to 0.8 it brings in the fine pass, and above 0.8 it only adds darkness. At 0.8, High is 19,
  // Low 8.55 and FineWeight 1; at 1, Darkness rises from 0.65 to 1.69.
  const double e = std::min(0.5, k);
  const double s = Scale;
  Sigma = std::max(0.7, 0.12 * s);
  High = 30 - 22 * e;
  Low = 0.45 * High;
  FineWeight = std::min(1.0, std::max(0.0, k - 0.5) / 0.3);
  MinDash = 0.55 * FineWeight + 0.15;
  MinLength = std::max(8.0, (4.5 - 3 * e) * s);
  Darkness = (0.7 * e + 0.3) * (std::max(0.0, k - 0.8) * 1.6 / 0.2 + 1);
  LineWidth = std::max(1.0, (0.2 * e + 0.25) * s);
  MaxDensity = 5 / (s * 2.5066282746310002);
}

int32_t WcContours::WindowSize(double v) {
  // nearbyint rounds halves to even by default, so 2.5 gives 2 and a window of 5. The result is
  // odd, which leaves the window a centre cell.
  const double r = std::nearbyint(v);
  return r < 2 ? 3 : 2 * static_cast<int32_t>(r) + 1;
}

double WcContours::Phase(int32_t a, int32_t b) const {
  const double x = StableMath::Sin(a * 12.9898 + b * 78.233 + Seed * 0.1731) * 43758.5453;
  // Subtracting the floor leaves a fraction from 0 up to 1 for negative x too, so the phase is
  // never negative.
  return (x - std::floor(x)) * 2 * std::numbers::pi;
}

// Ranges may run on several workers at once, so body may write only the entries of its own index.
void WcContours::ForEachIndex(const std::function<void(int64_t)>& body) const {
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) body(i);
  });
}

std::vector<uint8_t> WcContours::Thin(std::span<const float> strength, std::span<const int8_t> stepX,
                                      std::span<const int8_t> stepY, double threshold) const {
  const int32_t W = Width, H = Height;
  std::vector<uint8_t> maxima = ZeroedVector<uint8_t>(static_cast<size_t>(Count));
  Kit.Team.For(std::max(0, H - 2), [&](int64_t row) {
    const int64_t y = row + 1;
    for (int64_t x = 1; x < W - 1; ++x) {
      const int64_t i = x + y * W;
      const float v = strength[i];
      const int64_t ahead = (x + stepX[i]) + (y + stepY[i]) * W;
      const int64_t back = (x - stepX[i]) + (y - stepY[i]) * W;
      // One strict and one loose comparison keep a single cell of two equal ones. Along the step,
      // 3, 5, 5, 2 keeps the second 5: the first fails 5 > 5. Using >= twice would keep both and
      // thicken the line.
      maxima[i] = v >= threshold && v > strength[ahead] && v >= strength[back];
    }
  });
  return maxima;
}

void WcContours::Hysteresis(std::span<const float> strength, std::span<const uint8_t> maxima, double high,
                            double low, std::span<const float> exclusion) {
  const int32_t W = Width, H = Height;
  Edges = ZeroedVector<uint8_t>(static_cast<size_t>(Count));
  // An empty exclusion bars nothing. The test on Edges keeps a cell from joining twice.
  auto qualifies = [&](int64_t i, double t) {
    return maxima[i] && t <= strength[i] && !Edges[i] && (exclusion.empty() || exclusion[i] <= 0);
  };
  std::vector<int64_t> stack;
  for (int64_t i = 0; i < Count; ++i) {
    if (!qualifies(i, high)) continue;
    // Marked before its neighbours are looked at, so that none of them can push this cell again.
    Edges[i] = 1;
    stack.push_back(i);
    while (!stack.empty()) {
      const int64_t c = stack.back();
      stack.pop_back();
      const int32_t cx = static_cast<int32_t>(c % W), cy = static_cast<int32_t>(c / W);
      for (int32_t d = 0; d < 8; ++d) {
        const int32_t nx = cx + kDx[d], ny = cy + kDy[d];
        if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
        const int64_t j = nx + static_cast<int64_t>(ny) * W;
        if (!qualifies(j, low)) continue;
        Edges[j] = 1;
        stack.push_back(j);
      }
    }
  }
}

void WcContours::TraceChains(const std::function<void(const std::vector<int32_t>&, int32_t)>& draw) {
  const int32_t W = Width, H = Height;
  std::vector<uint8_t> visited = ZeroedVector<uint8_t>(static_cast<size_t>(Count));
  auto edgeAt = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < W && y < H && Edges[x + static_cast<int64_t>(y) * W];
  };
  // Appends free neighbours to out until none is left; start itself is not appended. Each step
  // marks a new cell as visited, which is what ends the walk on a closed loop.
  auto walk = [&](int32_t start, std::vector<int32_t>& out) {
    int32_t c = start;
    for (;;) {
      const int32_t cx = c % W, cy = c / W;
      int32_t next = -1;
      for (int32_t d = 0; d < 8 && next < 0; ++d) {
        const int32_t nx = cx + kDx[d], ny = cy + kDy[d];
        if (edgeAt(nx, ny) && !visited[nx + static_cast<int64_t>(ny) * W]) next = nx + ny * W;
      }
      if (next < 0) return;
      visited[next] = 1;
      out.push_back(next);
      c = next;
    }
  };
  for (int32_t scan = 0; scan < 2; ++scan) {
    for (int32_t j = 0; j < Count; ++j) {
      if (!Edges[j] || visited[j]) continue;
      if (scan == 0) {
        int32_t neighbours = 0;
        for (int32_t d = 0; d < 8; ++d) neighbours += edgeAt(j % W + kDx[d], j / W + kDy[d]);
        // The first scan starts only at cells with at most one edge neighbour, so an open line is
        // followed from its end and not cut in the middle. The second scan takes what is left.
        if (neighbours > 1) continue;
      }
      visited[j] = 1;
      std::vector<int32_t> a, b;
      walk(j, a);
      // The second walk takes the other direction from j, if the first has left one. Reversing b
      // puts j between the two halves, so the chain runs from one end to the other.
      walk(j, b);
      std::vector<int32_t> chain(b.rbegin(), b.rend());
      chain.push_back(j);
      chain.insert(chain.end(), a.begin(), a.end());
      // A chain this short uses up no stroke index, but its cells stay visited. Strokes runs on
      // through both passes, so a fine stroke does not repeat the phases of a main one.
      if (chain.size() < 3) continue;
      draw(chain, Strokes++);
    }
  }
}

void WcContours::Trace(std::span<const float> strength, bool fine) {
  TraceChains([&](const std::vector<int32_t>& chain, int32_t index) { DrawStroke(chain, index, strength, fine); });
}

bool WcContours::DrawStroke(const std::vector<int32_t>& chain, int32_t index, std::span<const float> strength,
                            bool fine) {
  const int32_t W = Width, H = Height;
  const double s = Scale;
  const size_t n = chain.size();
  // Darkness from the chain's mean strength.
  double sum = 0;
  int64_t counted = 0;
  for (int32_t c : chain) {
    // The main edges may have grown through cells below Low when the fine pass is on. Those are
    // left out here so that weak links do not pale the stroke; with none left, the mean falls back
    // to Low / High.
    if (!fine && strength[c] < Low) continue;
    sum += strength[c];
    ++counted;
  }
  const double mean = (counted > 0 ? sum / counted : Low) / High;
  double c = fine ? 0.85 : 0.55;
  // The mean is held between the floor and 1.25: in the main pass 0.4 gives 0.55, 0.9 stays, and
  // 1.5 gives 1.25.
  if (mean >= c) c = std::min(mean, 1.25);
  c *= Darkness;

  // Positions smoothed three times by a moving mean of seven.
  std::vector<double> x(n), y(n);
  for (size_t j = 0; j < n; ++j) {
    x[j] = chain[j] % W;
    y[j] = chain[j] / W;
  }
  for (int32_t round = 0; round < 3; ++round) {
    // Each round reads copies, so that a mean never mixes in values already smoothed in the same
    // round. The three points at either end stay where they are, and chains under seven cells are
    // not smoothed at all.
    const std::vector<double> px = x, py = y;
    for (size_t j = 3; j + 4 <= n; ++j) {
      double sx = 0, sy = 0;
      for (size_t q = j - 3; q <= j + 3; ++q) {
        sx += px[q];
        sy += py[q];
      }
      x[j] = sx / 7;
      y[j] = sy / 7;
    }
  }
  std::vector<double> arc(n, 0.0);
  for (size_t j = 1; j < n; ++j) arc[j] = arc[j - 1] + StableMath::Hypot(x[j] - x[j - 1], y[j] - y[j - 1]);
  const double L = arc[n - 1];

  // Rejection.
  const double minimum = fine ? 1.5 * s : MinLength;
  if (L < minimum) return false;
  // A short stroke must also run fairly straight, which drops small loops and curls. With a
  // minimum of 8, a stroke of length 15 needs its ends at least 9 apart.
  if (L < 2.5 * minimum && StableMath::Hypot(x[n - 1] - x[0], y[n - 1] - y[0]) < 0.6 * L) return false;
  if (fine) {
    // Measures local straightness as chord over arc for stretches of about g, averaged along the
    // stroke. As arc never falls, k only moves forward. Since g is at most L, the first point
    // always reaches its partner.
    const double g = std::min(2 * s, L);
    size_t k = 0;
    double ratios = 0;
    int64_t reached = 0;
    for (size_t j = 0; j < n; ++j) {
      while (k < n - 1 && arc[k] < arc[j] + g) ++k;
      if (arc[k] - arc[j] < g) break;
      ratios += StableMath::Hypot(x[k] - x[j], y[k] - y[j]) / (arc[k] - arc[j]);
      ++reached;
    }
    if (reached > 0 && ratios / reached < 0.85) return false;
    double density = 0;
    // FineDensity is the blurred map of fine maxima, so strokes in crowded texture are rejected.
    // DrawContours must fill it before the fine Trace.
    for (int32_t cell : chain) density += FineDensity[cell];
    if (density / n > MaxDensity) return false;
  }

  const double phi1 = Phase(index, 1), phi2 = Phase(index, 2), phi3 = Phase(index, 3), phi4 = Phase(index, 4);
  // Lengths of the fade at the start (u) and at the end (B). With L = 100 and LineWidth = 1.5 they
  // are 9 and 15.
  const double u = std::max(1.5, std::min(0.2 * L, 6 * LineWidth));
  const double B = std::max(1.5, std::min(0.3 * L, 10 * LineWidth));
  size_t j = 0;
  for (int64_t step = 0;; ++step) {
    const double C = step * 0.4;
    if (!(C <= L)) break;
    while (j < n - 2 && C > arc[j + 1]) ++j;
    double px = x[j], py = y[j], tx = 1, ty = 0;
    if (n >= 2) {
      const double D = arc[j + 1] - arc[j];
      double F = 0;
      // Smoothed points can coincide; the default direction and F = 0 then avoid a division by
      // zero.
      if (D > 1e-9) {
        F = (C - arc[j]) / D;
        tx = (x[j + 1] - x[j]) / D;
        ty = (y[j + 1] - y[j]) / D;
      }
      px = x[j] + F * (x[j + 1] - x[j]);
      py = y[j] + F * (y[j + 1] - y[j]);
    }
    // M is 0 at both ends and 1 between the fades. Width keeps 35% and opacity 40% of its value
    // where M is 0, so the tips stay visible.
    const double M = StableMath::Pow(std::min(1.0, (L - C) / B), 0.8) * std::sqrt(std::min(1.0, C / u));
    const double w = 2 * std::numbers::pi * C;
    const double width = (StableMath::Sin(w / (9 * s) + phi1) * 0.22 + 0.78 + StableMath::Sin(w / (2.3 * s) + phi2) * 0.1) *
                         LineWidth * (0.65 * M + 0.35);
    // The last factor makes faint gaps: the wave is cut off at 1 for most of its length and falls
    // to MinDash around its low point, where 2.2 - 2.6 is negative.
    const double opacity = (StableMath::Sin(w / (4 * s) + phi4) * 0.15 + 0.85) * ((0.6 * M + 0.4) * c) *
                           std::clamp(StableMath::Sin(w / (13 * s) + phi2 + phi4) * 2.6 + 2.2, MinDash, 1.0);
    // Sways the centre along the line's normal by at most a quarter of LineWidth.
    const double q = StableMath::Sin(w / (5 * s) + phi3) * 0.25 * LineWidth;
    const double cx = px - ty * q, cy = py + tx * q, r = width / 2;
    const int64_t r0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(cy - r - 1)));
    const int64_t r1 = std::min<int64_t>(H - 1, static_cast<int64_t>(std::ceil(cy + r + 1)));
    const int64_t c0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(cx - r - 1)));
    const int64_t c1 = std::min<int64_t>(W - 1, static_cast<int64_t>(std::ceil(cx + r + 1)));
    for (int64_t yy = r0; yy <= r1; ++yy)
      for (int64_t xx = c0; xx <= c1; ++xx) {
        // Coverage falls from 1 to 0 over one pixel around the rim: with r = 1, distances 0.5, 1
        // and 1.5 give 1, 0.5 and 0.
        const double alpha = std::clamp(r + 0.5 - StableMath::Hypot(xx - cx, yy - cy), 0.0, 1.0);
        if (alpha <= 0) continue;
        float& line = Lines[xx + yy * W];
        // Dabs lie 0.4 apart and overlap heavily. The maximum keeps them, and crossing strokes,
        // from adding up.
        line = std::max(line, static_cast<float>(alpha * opacity));
      }
  }
  return true;
}

void WcContours::DrawContours() {
  const int32_t W = Width, H = Height;
  const size_t N = static_cast<size_t>(Count);
  const double s = Scale, h = FineWeight;
  const int32_t widen = WindowSize(0.3 * s);

  std::vector<float> L = ZeroedVector<float>(N), A = ZeroedVector<float>(N), B = ZeroedVector<float>(N),
                     P = ZeroedVector<float>(N);
  ForEachIndex([&](int64_t i) {
    const double r = Source[0][i], g = Source[1][i], b = Source[2][i];
    L[i] = static_cast<float>((0.299 * r + 0.587 * g + 0.114 * b) * 100);
    A[i] = static_cast<float>((r - g) * 30);
    B[i] = static_cast<float>(((r + g) * 0.5 - b) * 30);
    P[i] = Watercolor4::Luma(Painted, i) * 100.0f;
  });
  // Consumes its plane: L, A, B and P are moved into the blur and released, so they cannot be read
  // afterwards.
  auto gradients = [&](std::vector<float>& plane) {
    plane = Kit.Blur(std::move(plane), W, H, Sigma, Sigma);
    auto g = Kit.Gradients(plane, W, H);
    ReleaseStorage(plane);
    return g;
  };
  const auto gL = gradients(L), gA = gradients(A), gB = gradients(B);
  std::vector<float> painted;
  {
    const auto gP = gradients(P);
    std::vector<float> magnitude = ZeroedVector<float>(N);
    ForEachIndex([&](int64_t i) { magnitude[i] = static_cast<float>(StableMath::Hypot(gP[0][i], gP[1][i])); });
    // Widened so that a painted edge lying slightly beside the source edge still weakens it below.
    painted = Kit.MaxFilter(std::move(magnitude), W, H, widen);
  }

  std::vector<float> mainStrength = ZeroedVector<float>(N), fineStrength = ZeroedVector<float>(h > 0 ? N : 0);
  std::vector<int8_t> stepX = ZeroedVector<int8_t>(N), stepY = ZeroedVector<int8_t>(N);
  ForEachIndex([&](int64_t i) {
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto* g : {&gL, &gA, &gB}) {
      const double dy = (*g)[0][i], dx = (*g)[1][i];
      sxx += dx * dx;
      sxy += dx * dy;
      syy += dy * dy;
    }
    // The root of the larger eigenvalue of the summed gradient products, which joins the three
    // planes without opposite signs cancelling. For one plane with dx = 3 and dy = 4 the inner
    // root is 25 and the result 5, the plain gradient length, before the factor 2.5 Sigma.
    const double lambda =
        std::sqrt((sxx + syy + std::sqrt(4 * sxy * sxy + (sxx - syy) * (sxx - syy))) * 0.5) * 2.5 * Sigma;
    const double d = 2.5 * Sigma * painted[i];
    // An edge the painting shows equally strongly (d = lambda) keeps 0.3 of its strength, one it
    // lacks keeps all. The 1e-6 covers flat cells, where lambda is 0.
    mainStrength[i] = static_cast<float>(lambda * std::clamp(1 - 0.7 * d / (lambda + 1e-6), 0.3, 1.0));
    if (h > 0)
      fineStrength[i] =
          static_cast<float>(lambda * std::clamp(1 - d * ((1 - 0.5 * h) * 0.7) / (lambda + 1e-6), 0.3, 1.0));
    const double t = 2 * sxy, q = sxx - syy, g = std::sqrt(t * t + q * q);
    // Rounds the gradient direction to one of four steps by its doubled angle. For dx = 3, dy = 4:
    // t = 24, q = -7, g = 25, which gives the diagonal (1, 1). A flat cell gets (1, 0), so the
    // step is never (0, 0).
    stepX[i] = q >= -g / 2 ? 1 : 0;
    stepY[i] = (t >= 0 && q <= g / 2 && g > 0) ? 1 : ((t < 0 && q <= g / 2) ? -1 : 0);
  });
  ReleaseStorage(painted);

  const double low = (1 - 0.55 * h) * Low;
  {
    const std::vector<uint8_t> maxima = Thin(mainStrength, stepX, stepY, low);
    Hysteresis(mainStrength, maxima, High, low, {});
  }
  Lines = ZeroedVector<float>(N);
  Trace(mainStrength, false);

  if (h > 0) {
    std::vector<float> exclusion = ZeroedVector<float>(N);
    // Built before the second Hysteresis replaces Edges. The widened main edges keep fine strokes
    // from running alongside them.
    ForEachIndex([&](int64_t i) { exclusion[i] = Edges[i] ? 1.0f : 0.0f; });
    exclusion = Kit.MaxFilter(std::move(exclusion), W, H, widen);
    const std::vector<uint8_t> maxima = Thin(fineStrength, stepX, stepY, 1.75);
    // At h = 1 these reach 3.5 and 1.75. Thin's fixed 1.75 is the lowest value low2 takes, so no
    // cell that could join is lost beforehand.
    const double high2 = High - (High - 3.5) * h, low2 = Low - (Low - 1.75) * h;
    Hysteresis(fineStrength, maxima, high2, low2, exclusion);
    std::vector<float> density = ZeroedVector<float>(N);
    ForEachIndex([&](int64_t i) { density[i] = maxima[i] ? 1.0f : 0.0f; });
    FineDensity = Kit.Blur(std::move(density), W, H, s, s);
    Trace(fineStrength, true);
  }

  const std::vector<float> lines0 = Kit.Blur(CopiedVector(Lines), W, H, 0.6, 0.6);
  const double wide = std::max(0.8, 0.5 * LineWidth);
  const std::vector<float> lines1 = Kit.Blur(CopiedVector(Lines), W, H, wide, wide);
  WcRandom stream("contours|" + std::to_string(Seed));
  const double sigmas[] = {std::max(0.6, 0.15 * s), std::max(1.5, 0.5 * s)};
  const double weights[] = {1.0, 0.6};
  const std::vector<float> noise = Kit.NoiseField(stream, W, H, sigmas, sigmas, weights, true);
  const double ln075 = StableMath::Log(0.75);
  ForEachIndex([&](int64_t i) {
    // Mixes the sharp line with a soft copy and adds extra where it stands above its wide blur,
    // which darkens the core of a stroke.
    const double v = Lines[i] * 0.7 + lines0[i] * 0.3 + std::max(0.0f, Lines[i] - lines1[i]) * 0.4;
    if (!(v > 0)) return;
    // Equals 0.75 to the power of v times the noise factor: v = 1 gives 0.75 with noise 0 and
    // about 0.69 with noise 1.
    const double f = StableMath::Exp(v * std::clamp(noise[i] * 0.3 + 1, 0.4, 1.4) * ln075);
    for (auto& plane : Painted) plane[i] = static_cast<float>(plane[i] * f);
  });
}

void WcContours::DrawAccents() {
  const int32_t W = Width, H = Height;
  const size_t N = static_cast<size_t>(Count);
  const double s = Scale;
  const double k2 = std::min(1.0, 1.6 * std::min(0.5, Strength));
  std::vector<float> S = ZeroedVector<float>(N);
  ForEachIndex([&](int64_t i) { S[i] = Watercolor4::Luma(Source, i); });
  const int32_t n1 = WindowSize(s), n2 = WindowSize(0.3 * s);
  // Maximum then minimum fills dark details narrower than the window; subtracting the source below
  // leaves just those details as positive values.
  std::vector<float> T = Kit.MinFilter(Kit.MaxFilter(CopiedVector(S), W, H, n1), W, H, n1);
  ForEachIndex([&](int64_t i) { T[i] = T[i] - S[i]; });
  // Minimum then maximum removes specks smaller than n2 and gives the remaining details their size
  // back.
  T = Kit.MaxFilter(Kit.MinFilter(std::move(T), W, H, n2), W, H, n2);
  T = Kit.Blur(std::move(T), W, H, 0.3 * n2, 0.3 * n2);
  std::vector<float> A = ZeroedVector<float>(N);
  ForEachIndex([&](int64_t i) {
    const float t = T[i] * 1.2f;
    // Needs both a clear detail and a painting lighter than the source. At strength 0.5 (k2 =
    // 0.8), t = 0.3 and a painting lighter by 0.125 give 0.8 * 0.67 * 0.5, about 0.27.
    A[i] = static_cast<float>(k2 * std::clamp((t - 0.2) / 0.15, 0.0, 1.0) *
                              std::clamp((Watercolor4::Luma(Painted, i) - S[i]) * 4.0, 0.0, 1.0));
  });
  ReleaseStorage(T);
  const double sigma1 = std::max(0.8, 0.15 * n2);
  const std::vector<float> A1 = Kit.Blur(CopiedVector(A), W, H, sigma1, sigma1);
  WcRandom stream("accents|" + std::to_string(Seed));
  const double sigmas[] = {std::max(0.6, 0.15 * s)};
  const double weights[] = {1.0};
  const std::vector<float> noise = Kit.NoiseField(stream, W, H, sigmas, sigmas, weights, true);
  ForEachIndex([&](int64_t i) {
    double v = A[i] * 0.7 + A1[i] * 0.3;
    if (!(v > 0)) return;
    v = std::clamp(v * std::clamp(noise[i] * 0.15 + 1, 0.7, 1.3), 0.0, 1.0);
    const double luma = Watercolor4::Luma(Painted, i);
    // Aims at the source's luma but never lightens, nor goes below 0.3. With S = 0.2 and luma =
    // 0.42, r is 0.5, and v = 0.5 then gives f = 0.75. The 0.02 avoids a division by zero on
    // black.
    const double r = std::clamp((S[i] + 0.02) / (luma + 0.02), 0.3, 1.0);
    const double f = r * v + (1 - v);
    for (auto& plane : Painted) plane[i] = static_cast<float>(plane[i] * f);
  });
}

}  // namespace gr
