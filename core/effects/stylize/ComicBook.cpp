#include "core/effects/stylize/ComicBook.h"

#include <algorithm>
#include <cmath>

#include "core/effects/stylize/Cartoon.h"
#include "core/image/Numerics.h"
#include "core/image/WcPlanes.h"

namespace gr::ComicBook {

int32_t ScaledSize(int32_t size, double factor) {
  return std::max(16, RoundToInt32(static_cast<double>(size) * factor));
}

std::vector<float> Resize(const std::vector<float>& plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                          const WcKit& kit) {
  if (w1 == w2 && h1 == h2) return plane;
  std::vector<float> out(static_cast<size_t>(w2) * h2);
  kit.Team.For(h2, [&](int64_t row) {
    const double sy = std::clamp((row + 0.5) * h1 / h2 - 0.5, 0.0, static_cast<double>(h1 - 1));
    const int32_t y0 = static_cast<int32_t>(sy);
    const int32_t y1 = std::min(y0 + 1, h1 - 1);
    const double fy = sy - y0;
    const float* r0 = plane.data() + static_cast<size_t>(y0) * w1;
    const float* r1 = plane.data() + static_cast<size_t>(y1) * w1;
    float* target = out.data() + static_cast<size_t>(row) * w2;
    for (int32_t col = 0; col < w2; ++col) {
      const double sx = std::clamp((col + 0.5) * w1 / w2 - 0.5, 0.0, static_cast<double>(w1 - 1));
      const int32_t x0 = static_cast<int32_t>(sx);
      const int32_t x1 = std::min(x0 + 1, w1 - 1);
      const double fx = sx - x0;
      const double top = r0[x0] + (r0[x1] - r0[x0]) * fx;
      const double bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
      target[col] = F(top + (bottom - top) * fy);
    }
  });
  return out;
}

WcKit::Planes ResizeClamped(const WcKit::Planes& planes, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                            const WcKit& kit) {
  WcKit::Planes out = (w1 == w2 && h1 == h2) ? planes : WcPlanes::Resize(planes, w1, h1, w2, h2, kit);
  for (auto& plane : out) {
    for (float& v : plane) v = std::clamp(v, 0.0f, 1.0f);
  }
  return out;
}

double SmoothStep(double x, double lo, double hi) {
  const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

Tensor StructureTensor(const WcKit::Planes& planes, int32_t width, int32_t height, double s1, double s2,
                       const WcKit& kit) {
  const size_t n = static_cast<size_t>(width) * height;
  Tensor t{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  for (const auto& plane : planes) {
    const std::vector<float> blurred = kit.Blur<float>(plane, width, height, s1, s1);
    const auto gradients = kit.Gradients(blurred, width, height);
    const std::vector<float>& gy = gradients[0];
    const std::vector<float>& gx = gradients[1];
    kit.Team.ForRanges(height, [&](int64_t start, int64_t end) {
      for (size_t i = static_cast<size_t>(start) * width; i < static_cast<size_t>(end) * width; ++i) {
        t.Jxx[i] += gx[i] * gx[i];
        t.Jyy[i] += gy[i] * gy[i];
        t.Jxy[i] += gx[i] * gy[i];
      }
    });
  }
  t.Jxx = kit.Blur<float>(std::move(t.Jxx), width, height, s2, s2);
  t.Jyy = kit.Blur<float>(std::move(t.Jyy), width, height, s2, s2);
  t.Jxy = kit.Blur<float>(std::move(t.Jxy), width, height, s2, s2);
  return t;
}

double Anisotropy(double jxx, double jyy, double jxy, double eps) {
  return std::sqrt((jxx - jyy) * (jxx - jyy) + 4 * jxy * jxy) / std::max(jxx + jyy, eps);
}

uint8_t ToByte(double x) { return static_cast<uint8_t>(std::clamp(x * 255 + 0.5, 0.0, 255.0)); }

double StretchFactor(double a, double limit) { return a < 1.1 ? 1.0 : std::min(a, limit); }

PixelBuffer SketchPreview(const WcKit::Planes& planes, int32_t width, int32_t height, const EffectContext& context) {
  PixelBuffer picture(width, height);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    picture.Pixels[i] = 0xFF000000u | static_cast<uint32_t>(ToByte(planes[0][i])) << 16 |
                        static_cast<uint32_t>(ToByte(planes[1][i])) << 8 | ToByte(planes[2][i]);
  }
  const std::vector<uint8_t> edges = Cartoon::Edges(picture, 55, 85, 20, context);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    const double ink = 1 - edges[i] / 255.0;
    auto c = [&](int k) {
      return static_cast<uint32_t>(ToByte((std::clamp(static_cast<double>(planes[k][i]), 0.0, 1.0) * 0.3 + 0.7) * ink));
    };
    picture.Pixels[i] = 0xFF000000u | c(0) << 16 | c(1) << 8 | c(2);
  }
  return picture;
}

}  // namespace gr::ComicBook
