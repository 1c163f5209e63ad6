// Interpolation of the classic enlargement: the cubic and area resampler,
// the directional doubling and Enlarge, which joins the two.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/KavoEffect.h"
#include "core/upscale/ClassicEnlargement.h"

namespace gr::Upscaler {
namespace {

using KavoEffect::Reflect;

size_t Index(int64_t x, int64_t y, int64_t width) { return static_cast<size_t>(y * width + x); }

// The two passes of the separable resampler: rows through the horizontal
// taps into a width × plane.H plane, then columns through the vertical
// taps. Each output is a single-precision sum over its taps in order.
Plane AcrossPass(const Plane& plane, const Taps& across, int32_t width) {
  Plane temp(width, plane.H);
  WorkTeam().For(plane.H, [&](int64_t y) {
    const float* in = &plane.P[Index(0, y, plane.W)];
    float* out = &temp.P[Index(0, y, width)];
    for (int32_t x = 0; x < width; ++x) {
      const int32_t first = across.First[x], last = first + across.Count[x];
      float sum = 0;
      for (int32_t t = first; t < last; ++t) sum += across.Wt[t] * in[across.Idx[t]];
      out[x] = sum;
    }
  });
  return temp;
}

Plane DownPass(const Plane& temp, const Taps& down, int32_t height) {
  const int32_t width = temp.W;
  Plane result(width, height);
  WorkTeam().For(height, [&](int64_t y) {
    float* out = &result.P[Index(0, y, width)];
    const int32_t first = down.First[y], last = first + down.Count[y];
    // Tap by tap over the whole row: each output still adds its taps in
    // order, starting from zero, so the sums are those of a per-pixel loop.
    for (int32_t t = first; t < last; ++t) {
      const float weight = down.Wt[t];
      const float* in = &temp.P[Index(0, down.Idx[t], width)];
      for (int32_t x = 0; x < width; ++x) out[x] += weight * in[x];
    }
  });
  return result;
}

// Enlarge, releasing *owned (the plane itself) once its first doubling is
// made, and each larger plane once it is no longer read.
Plane EnlargeReleasing(const Plane& plane, int32_t width, int32_t height, Plane* owned) {
  const int32_t w = plane.W, h = plane.H;
  int64_t k = 2;
  Plane doubled = Double(plane);
  if (owned) *owned = Plane();
  while (k * w < width || k * h < height) {
    doubled = Double(doubled);
    k *= 2;
  }
  const double sx = static_cast<double>(w) / width, sy = static_cast<double>(h) / height;
  const auto kd = static_cast<double>(k);
  const Taps across = KeysTaps(width, doubled.W, kd * sx, kd * (0.5 * sx - 0.5));
  const Taps down = KeysTaps(height, doubled.H, kd * sy, kd * (0.5 * sy - 0.5));
  Plane temp = AcrossPass(doubled, across, width);
  doubled = Plane();
  return DownPass(temp, down, height);
}

}  // namespace

float Cubic(double x) {
  const double t = std::abs(x);
  if (t <= 1) return static_cast<float>(1.25 * t * t * t - 2.25 * t * t + 1);
  if (t < 2) return static_cast<float>(-0.75 * t * t * t + 3.75 * t * t - 6 * t + 3);
  return 0;
}

int32_t Mirror(int32_t i, int32_t m) {
  while (i < 0 || i >= m) i = i < 0 ? -i - 1 : 2 * m - i - 1;
  return i;
}

Taps KeysTaps(int32_t n, int32_t m, double b, double c) {
  Taps taps;
  taps.First.resize(n);
  taps.Count.assign(n, 4);
  taps.Idx.resize(static_cast<size_t>(n) * 4);
  taps.Wt.resize(static_cast<size_t>(n) * 4);
  for (int32_t i = 0; i < n; ++i) {
    const double x = i * b + c;
    const auto f = static_cast<int32_t>(std::floor(x));
    taps.First[i] = 4 * i;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t tap = f - 1 + k;
      taps.Idx[4 * static_cast<size_t>(i) + k] = Mirror(tap, m);
      taps.Wt[4 * static_cast<size_t>(i) + k] = Cubic(x - tap);
    }
  }
  return taps;
}

Taps BoxTaps(int32_t n, int32_t m) {
  Taps taps;
  taps.First.resize(n);
  taps.Count.resize(n);
  const double b = static_cast<double>(m) / n;
  for (int32_t j = 0; j < n; ++j) {
    const double from = j * b, to = (j + 1) * b;
    taps.First[j] = static_cast<int32_t>(taps.Idx.size());
    const auto last = std::min<int64_t>(m - 1, static_cast<int64_t>(std::ceil(to)) - 1);
    for (auto k = static_cast<int64_t>(std::floor(from)); k <= last; ++k) {
      const double weight = (std::min(to, static_cast<double>(k + 1)) - std::max(from, static_cast<double>(k))) / b;
      if (weight <= 0) continue;
      taps.Idx.push_back(static_cast<int32_t>(k));
      taps.Wt.push_back(static_cast<float>(weight));
    }
    taps.Count[j] = static_cast<int32_t>(taps.Idx.size()) - taps.First[j];
  }
  return taps;
}

Taps TapsFor(int32_t n, int32_t m) {
  if (n < m) return BoxTaps(n, m);
  const double b = static_cast<double>(m) / n;
  return KeysTaps(n, m, b, 0.5 * m / n - 0.5);
}

Plane Resize(const Plane& plane, int32_t width, int32_t height) {
  return DownPass(AcrossPass(plane, TapsFor(width, plane.W), width), TapsFor(height, plane.H), height);
}

float Dcci(const float (&p)[4][4]) {
  double d1 = 0, d2 = 0;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 0; c <= 2; ++c) d1 += std::abs(static_cast<double>(p[r][c]) - p[r - 1][c + 1]);
  }
  for (int r = 0; r <= 2; ++r) {
    for (int c = 0; c <= 2; ++c) d2 += std::abs(static_cast<double>(p[r][c]) - p[r + 1][c + 1]);
  }
  d1 *= 255;
  d2 *= 255;
  const double a1 = (9.0 * p[2][1] + 9.0 * p[1][2] - p[3][0] - p[0][3]) / 16;
  const double a2 = (9.0 * p[1][1] + 9.0 * p[2][2] - p[0][0] - p[3][3]) / 16;
  if (1 + d1 > 1.15 * (1 + d2)) return static_cast<float>(a2);
  if (1 + d2 > 1.15 * (1 + d1)) return static_cast<float>(a1);
  auto fifth = [](double d) {
    const double square = d * d;
    return square * square * d;
  };
  const double w1 = 1 / (1 + fifth(d1)), w2 = 1 / (1 + fifth(d2));
  return static_cast<float>((w1 * a1 + w2 * a2) / (w1 + w2));
}

Plane Double(const Plane& plane) {
  const int32_t w = plane.W, h = plane.H, w2 = 2 * w, h2 = 2 * h;
  Plane out(w2, h2);
  WorkTeam team;
  // Source samples at even positions, and the centres of every 2 × 2 block
  // of them, from the upright window around the block.
  team.For(h, [&](int64_t row) {
    const auto y = static_cast<int32_t>(row);
    const float* rows[4];
    for (int r = 0; r < 4; ++r) rows[r] = &plane.P[Index(0, Reflect(y + r - 1, h), w)];
    float* even = &out.P[Index(0, 2 * row, w2)];
    float* odd = &out.P[Index(0, 2 * row + 1, w2)];
    for (int32_t x = 0; x < w; ++x) {
      float window[4][4];
      for (int c = 0; c < 4; ++c) {
        const int32_t column = Reflect(x + c - 1, w);
        for (int r = 0; r < 4; ++r) window[r][c] = rows[r][column];
      }
      even[2 * x] = window[1][1];
      odd[2 * x + 1] = Dcci(window);
    }
  });
  // The remaining half (x + y odd) from the window turned by 45°, whose
  // elements all lie on positions written above.
  int64_t offsets[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) offsets[r][c] = int64_t{r + c - 3} * w2 + (r - c);
  }
  team.For(h2, [&](int64_t row) {
    const auto y = static_cast<int32_t>(row);
    float* line = &out.P[Index(0, y, w2)];
    const bool inside = y >= 3 && y + 3 < h2;
    for (int32_t x = (y & 1) ? 0 : 1; x < w2; x += 2) {
      float window[4][4];
      if (inside && x >= 3 && x + 3 < w2) {
        const float* at = line + x;
        for (int r = 0; r < 4; ++r) {
          for (int c = 0; c < 4; ++c) window[r][c] = at[offsets[r][c]];
        }
      } else {
        for (int r = 0; r < 4; ++r) {
          for (int c = 0; c < 4; ++c) {
            window[r][c] = out.P[Index(Reflect(x + r - c, w2), Reflect(y + r + c - 3, h2), w2)];
          }
        }
      }
      line[x] = Dcci(window);
    }
  });
  return out;
}

Plane Enlarge(const Plane& plane, int32_t width, int32_t height) {
  return EnlargeReleasing(plane, width, height, nullptr);
}

Plane Enlarge(Plane&& plane, int32_t width, int32_t height) { return EnlargeReleasing(plane, width, height, &plane); }

}  // namespace gr::Upscaler
