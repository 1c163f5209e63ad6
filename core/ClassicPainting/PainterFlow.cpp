// The detail map (how much structure each place of the target holds, for
// the fine passes) and the direction field the strokes follow: the smoothed
// structure tensor of the source's lightness with a wider tensor, a
// preferred direction, optional vortices and an optional swirl.
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Prepares two maps from the picture: how much detail each place holds, and which way strokes
// should run there. DetailMap measures gradients of Smooth and writes Detail; OrientationField
// builds a structure tensor from Source and writes FlowX and FlowY. Neither reads the other's
// result, but DetailMap draws 4096 numbers from Rng, so moving it among other users of the
// generator changes their random values. Both work in whole-picture coordinates where position
// matters, so that a crop follows the full picture.
constexpr double kPi = M_PI;

float Smoothstep(float t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return t * t * (3 - 2 * t);
}

// Central differences with the neighbours clamped into the picture (not
// halved).
float GradientX(const std::vector<float>& plane, int width, int x, size_t row) {
  // Here row is the index of the row's first value, not the row number that GradientY takes as y.
  // At the picture's edge the difference spans one pixel instead of two.
  return plane[row + static_cast<size_t>(std::min(width - 1, x + 1))] - plane[row + static_cast<size_t>(std::max(0, x - 1))];
}
float GradientY(const std::vector<float>& plane, int width, int height, int x, int y) {
  const size_t w = static_cast<size_t>(width);
  return plane[static_cast<size_t>(std::min(height - 1, y + 1)) * w + static_cast<size_t>(x)] -
         plane[static_cast<size_t>(std::max(0, y - 1)) * w + static_cast<size_t>(x)];
}

// Zero mean and standard deviation target; a deviation below 0.001 leaves
// the plane 0.
void Normalize(std::vector<float>& plane, float target) {
  // Sums are kept in double, since a float total over a large plane would lose the small terms.
  double sum = 0;
  for (float v : plane) sum += v;
  const double mean = sum / static_cast<double>(plane.size());
  double squares = 0;
  for (float v : plane) squares += (v - mean) * (v - mean);
  const double deviation = std::sqrt(squares / static_cast<double>(plane.size()));
  if (deviation < 0.001) {
    std::fill(plane.begin(), plane.end(), 0.0f);
    return;
  }
  // With target 0.7 and a deviation of 0.1 the factor is 7, so a value 0.2 above the mean becomes
  // 1.4.
  const double factor = target / deviation;
  for (float& v : plane) v = static_cast<float>((v - mean) * factor);
}

}  // namespace

// Blurs the gradient strength, divides it by a level sampled from the picture itself and clamps to
// 0..1, so that Detail is relative to this picture's own busiest places.
void Painter::DetailMap() {
  const size_t n = static_cast<size_t>(PixelCount);
  const float s = Scale;
  auto rows = [&](const std::function<void(int)>& body) {
    CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
      for (int y = from; y <= to; ++y) body(y);
    });
  };
  const size_t w = static_cast<size_t>(Width);

  // 1. Gradient magnitude of the target's lightness, blurred.
  std::vector<float> lightness = ZeroedVector<float>(n);
  rows([&](int y) {
    for (size_t i = y * w; i < (y + 1) * w; ++i) {
      lightness[i] = 0.299f * Smooth[0][i] + 0.587f * Smooth[1][i] + 0.114f * Smooth[2][i];
    }
  });
  Detail = ZeroedVector<float>(n);
  rows([&](int y) {
    const size_t row = y * w;
    for (int x = 0; x < Width; ++x) {
      const float gx = GradientX(lightness, Width, x, row), gy = GradientY(lightness, Width, Height, x, y);
      Detail[row + static_cast<size_t>(x)] = std::sqrt(gx * gx + gy * gy);
    }
  });
  ReleaseStorage(lightness);
  CpMath::GaussBlur(Detail, Width, Height, 6 * s, &Team);

  // 2. The 90th percentile of 4096 samples drawn in order from the painter's
  // generator, never below 0.05 / s.
  std::vector<float> samples(4096);
  for (float& sample : samples) {
    const float u = Rng.NextFloat();
    // The float product can round up to n when u is close to 1, so the index is capped at the last
    // pixel.
    const int64_t at = std::min<int64_t>(static_cast<int64_t>(n) - 1, static_cast<int64_t>(u * static_cast<float>(n)));
    sample = Detail[static_cast<size_t>(at)];
  }
  std::sort(samples.begin(), samples.end());
  // Index 3686 is nine tenths of 4096. The floor keeps a nearly flat picture from having its faint
  // gradients stretched to full detail: at s = 1 a gradient of 0.01 gives 0.2, not 1.
  const float q = std::max(samples[3686], 0.05f / s);

  // 3. Relative to that level, fading toward the whole picture's borders.
  const float cx = 0.5f * FullWidth - CropX, cy = 0.5f * FullHeight - CropY;
  // Distances are measured in half sizes of the whole picture from its centre, so r is 1 in the
  // corners and about 0.71 in the middle of an edge.
  const float halfW = 0.5f * FullWidth, halfH = 0.5f * FullHeight;
  rows([&](int y) {
    const float dy = (static_cast<float>(y) - cy) / halfH;
    for (int x = 0; x < Width; ++x) {
      const float dx = (static_cast<float>(x) - cx) / halfW;
      const float r = std::sqrt(dx * dx + dy * dy) / std::sqrt(2.0f);
      float& d = Detail[y * w + static_cast<size_t>(x)];
      // With DetailFalloff 1 the corners drop to 0 and the middle of an edge keeps about 0.43;
      // within r = 0.35 nothing is lost.
      d = (1 - Style.DetailFalloff * Smoothstep((r - 0.35f) / 0.65f)) * std::clamp(d / q, 0.0f, 1.0f);
    }
  });
}

// Adds up several tensors per pixel, namely local, wide, preferred direction and vortex, and takes
// the direction across the strongest gradient of the sum. Each source thus only pulls at the
// result, and strong structure in the picture wins over the weaker ones.
void Painter::OrientationField() {
  const size_t n = static_cast<size_t>(PixelCount);
  const size_t w = static_cast<size_t>(Width);
  const float s = Scale;
  const PainterStyle& st = Style;
  auto rows = [&](const std::function<void(int)>& body) {
    CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
      for (int y = from; y <= to; ++y) body(y);
    });
  };

  // 1. The source's lightness, lightly blurred.
  std::vector<float> lightness = ZeroedVector<float>(n);
  rows([&](int y) {
    for (size_t i = y * w; i < (y + 1) * w; ++i) {
      lightness[i] = 0.299f * Source[0][i] + 0.587f * Source[1][i] + 0.114f * Source[2][i];
    }
  });
  CpMath::GaussBlur(lightness, Width, Height, std::max(0.8f, s), &Team);

  // 2. The structure tensor, wide and smoothed.
  std::vector<float> jxx = ZeroedVector<float>(n), jxy = ZeroedVector<float>(n), jyy = ZeroedVector<float>(n);
  rows([&](int y) {
    const size_t row = y * w;
    for (int x = 0; x < Width; ++x) {
      const float gx = GradientX(lightness, Width, x, row), gy = GradientY(lightness, Width, Height, x, y);
      const size_t i = row + static_cast<size_t>(x);
      // The products are blurred, not the gradients themselves: on the two sides of a thin line
      // the gradients point in opposite ways and would cancel, while their squares add up.
      jxx[i] = gx * gx;
      jxy[i] = gx * gy;
      jyy[i] = gy * gy;
    }
  });
  const float wide = 4 * st.FlowSmooth * s;
  // The wide copies have to be taken before the loop below blurs the three planes in place.
  const std::vector<float> wxx = CpMath::GaussBlurCopy(jxx, Width, Height, wide, &Team);
  const std::vector<float> wxy = CpMath::GaussBlurCopy(jxy, Width, Height, wide, &Team);
  const std::vector<float> wyy = CpMath::GaussBlurCopy(jyy, Width, Height, wide, &Team);
  for (std::vector<float>* plane : {&jxx, &jxy, &jyy}) CpMath::GaussBlur(*plane, Width, Height, st.FlowSmooth * s, &Team);

  // 3. Mean strength and the preferred direction.
  double strength = 0;
  for (size_t i = 0; i < n; ++i) strength += jxx[i] + jyy[i];
  // The floor keeps t above zero for a flat picture, as it is a divisor later. It shrinks with the
  // square of the scale, as squared gradients do when a picture is enlarged.
  const float t = std::max(static_cast<float>(strength / static_cast<double>(n)), 0.0005f / (s * s));
  // A tensor holds the gradient, which lies across the stroke, hence the added 90 degrees.
  // FlowAngle 0 gives (0, -1), which adds to the yy term alone and yields horizontal strokes. The
  // minus sign makes angles run counterclockwise although y points down.
  const double alpha = (st.FlowAngle + 90) * kPi / 180;
  const float ux = static_cast<float>(StableMath::Cos(alpha)), uy = static_cast<float>(-StableMath::Sin(alpha));
  const float bias = st.FlowBias * t;

  // 4. Vortices: noise ridges plus the broad lightness, weighted so that
  // they matter about as much as the picture's own structure.
  std::vector<float> vortex;
  float k = 0;
  if (st.FlowVortex > 0) {
    const float radius = 2.5f * st.FlowRadius * s;
    vortex = ZeroedVector<float>(n);
    rows([&](int y) {
      // The noise is sampled at whole-picture positions, so its pattern doesn't move with the
      // crop.
      const float py = static_cast<float>(y) + CropY;
      for (int x = 0; x < Width; ++x) {
        const float px = static_cast<float>(x) + CropX;
        vortex[y * w + static_cast<size_t>(x)] =
            CpMath::ValueNoise(px / radius, py / radius, st.Seed + 102) +
            0.35f * CpMath::ValueNoise(2 * px / radius, 2 * py / radius, st.Seed + 103);
      }
    });
    CpMath::GaussBlur(vortex, Width, Height, 0.2f * radius, &Team);
    Normalize(vortex, 1);
    std::vector<float> broad = CpMath::GaussBlurCopy(lightness, Width, Height, 0.15f * st.FlowRadius * s, &Team);
    // Noise was set to deviation 1, so the broad lightness shapes the vortices somewhat less than
    // the noise does.
    Normalize(broad, 0.7f);
    for (size_t i = 0; i < n; ++i) vortex[i] += broad[i];
    double squares = 0;
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        const float vx = GradientX(vortex, Width, x, y * w), vy = GradientY(vortex, Width, Height, x, y);
        squares += vx * vx + vy * vy;
      }
    }
    // Scales the vortex so that its mean squared gradient times k equals FlowVortex times t, the
    // picture's own mean strength. The tiny floor covers a constant vortex plane.
    k = static_cast<float>(st.FlowVortex * t / std::max(1e-12, squares / static_cast<double>(n)));
  }

  // 5. The direction per pixel as (cos 2 phi, sin 2 phi).
  FlowX = ZeroedVector<float>(n);
  FlowY = ZeroedVector<float>(n);
  rows([&](int y) {
    const size_t row = y * w;
    for (int x = 0; x < Width; ++x) {
      const size_t i = row + static_cast<size_t>(x);
      // Half of the wide tensor is added so that a place with little structure takes its direction
      // from the surroundings.
      float a = jxx[i] + 0.5f * wxx[i] + bias * ux * ux;
      float c0 = jxy[i] + 0.5f * wxy[i] + bias * ux * uy;
      float c = jyy[i] + 0.5f * wyy[i] + bias * uy * uy;
      if (k > 0) {
        const float o = (wxx[i] + wyy[i]) / (0.12f * t);
        // Vortices yield to structure: full k where the wide strength is 0, 0.55 k where it
        // reaches 0.12 t, and down toward 0.1 k at strong edges.
        const float m = k * (0.9f / (o * o + 1) + 0.1f);
        const float vx = GradientX(vortex, Width, x, row), vy = GradientY(vortex, Width, Height, x, y);
        a += m * vx * vx;
        c0 += m * vx * vy;
        c += m * vy * vy;
      }
      const float e = a - c;
      const float length = std::sqrt(e * e + 4 * c0 * c0);
      float fx = 0, fy = 0;
      if (!(length < 1e-12f)) {
        // The doubled angle of the gradient is (e, 2 c0) / length; negating it turns it by 180
        // degrees, which is 90 degrees for the stroke. At a vertical edge a = 1 and the rest is 0,
        // so the result is (-1, 0), a vertical stroke along the edge. Without any structure it
        // stays (0, 0).
        fx = -e / length;
        fy = -2 * c0 / length;
      }
      if (st.FlowSwirl != 0) {
        const float cell = st.FlowRadius * s;
        const float noise =
            CpMath::FractalNoise((static_cast<float>(x) + CropX) / cell, (static_cast<float>(y) + CropY) / cell,
                                 st.Seed + 101);
        // beta is the doubled angle, so the stroke turns by half of what is added: noise 0.75 and
        // swirl 1 add 1 radian and turn it by 0.5. The cosine and sine also give a unit vector
        // where there was no direction.
        const float beta = FloatMath::Atan2(fy, fx) + 4 * (noise - 0.5f) * st.FlowSwirl;
        fx = static_cast<float>(StableMath::Cos(beta));
        fy = static_cast<float>(StableMath::Sin(beta));
      }
      FlowX[i] = fx;
      FlowY[i] = fy;
    }
  });
}

}  // namespace gr::ClassicPainting
