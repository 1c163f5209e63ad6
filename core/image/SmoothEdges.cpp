#include "core/image/SmoothEdges.h"

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::SmoothEdges {
namespace {

// Blend weights below this leave the pixel unchanged.
constexpr float kMinimumWeight = 0.001953125f;

// Every loop starts with the cancellation test, so a cancelled run stops at
// the same place whatever the worker count.
void RowLoop(const WorkTeam& team, int height, const std::function<void(int64_t, int64_t)>& body) {
  team.Token().ThrowIfCancellationRequested();
  team.ForRanges(height, body);
}

float Byte(uint32_t pixel, int channel) { return static_cast<float>((pixel >> (8 * channel)) & 255u); }

}  // namespace

void BlurPlane(std::vector<float>& plane, int width, int height, float sigma, const WorkTeam& team) {
  const int q = ToInt32(std::ceil(static_cast<double>(3.0f * sigma)));
  if (q < 0 || q > 1 << 20) throw ArgumentError("blur sigma out of range");
  std::vector<float> weights(2 * static_cast<size_t>(q) + 1);
  float sum = 0.0f;
  for (int i = -q; i <= q; ++i) {
    double u = i / static_cast<double>(sigma);
    float w = F(StableMath::Exp(u * u * -0.5));
    weights[static_cast<size_t>(i + q)] = w;
    sum += w;
  }
  for (float& w : weights) w = w / sum;

  const size_t w = static_cast<size_t>(width);
  std::vector<float> scratch = ZeroedVector<float>(plane.size());
  RowLoop(team, height, [&](int64_t first, int64_t end) {
    std::vector<float> padded(w + 2 * static_cast<size_t>(q));
    for (int64_t y = first; y < end; ++y) {
      const float* row = &plane[static_cast<size_t>(y) * w];
      std::fill(padded.begin(), padded.begin() + q, row[0]);
      std::copy(row, row + w, padded.begin() + q);
      std::fill(padded.begin() + q + static_cast<ptrdiff_t>(w), padded.end(), row[w - 1]);
      float* out = &scratch[static_cast<size_t>(y) * w];
      for (size_t x = 0; x < w; ++x) {
        float acc = 0.0f;
        for (size_t t = 0; t < weights.size(); ++t) acc = F(acc + static_cast<double>(weights[t]) * padded[x + t]);
        out[x] = acc;
      }
    }
  });
  RowLoop(team, height, [&](int64_t first, int64_t end) {
    std::vector<float> acc(w);
    for (int64_t y = first; y < end; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int t = 0; t <= 2 * q; ++t) {
        int source = std::clamp(static_cast<int>(y) + t - q, 0, height - 1);
        const float* row = &scratch[static_cast<size_t>(source) * w];
        double weight = weights[static_cast<size_t>(t)];
        for (size_t x = 0; x < w; ++x) acc[x] = F(acc[x] + weight * row[x]);
      }
      std::copy(acc.begin(), acc.end(), plane.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * w));
    }
  });
}

PixelBuffer Pass(const PixelBuffer& source, float a, float b, bool followFlow, const CancelToken& cancel) {
  const int W = source.Width, H = source.Height;
  if (W < 3 || H < 3) throw ArgumentError("edge smoothing needs a picture of at least 3 x 3 pixels");
  const size_t N = static_cast<size_t>(W) * static_cast<size_t>(H), w = static_cast<size_t>(W);
  WorkTeam team(cancel);
  const std::vector<uint32_t>& px = source.Pixels;

  std::vector<float> L = ZeroedVector<float>(N);
  team.Token().ThrowIfCancellationRequested();
  team.ForRanges(static_cast<int64_t>(N), [&](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) {
      uint32_t p = px[static_cast<size_t>(i)];
      L[static_cast<size_t>(i)] = F((Byte(p, 2) * 0.299 + Byte(p, 1) * 0.587 + Byte(p, 0) * 0.114) / 255.0);
    }
  });

  std::vector<float> Jxx = ZeroedVector<float>(N), Jyy = ZeroedVector<float>(N), Jxy = ZeroedVector<float>(N);
  RowLoop(team, H, [&](int64_t first, int64_t end) {
    for (int64_t yy = first; yy < end; ++yy) {
      int y = static_cast<int>(yy);
      size_t yu = static_cast<size_t>(std::max(y - 1, 0)) * w, yc = static_cast<size_t>(y) * w,
             yd = static_cast<size_t>(std::min(y + 1, H - 1)) * w;
      for (int x = 0; x < W; ++x) {
        size_t xl = static_cast<size_t>(std::max(x - 1, 0)), xc = static_cast<size_t>(x),
               xr = static_cast<size_t>(std::min(x + 1, W - 1));
        double gx = (static_cast<double>(L[yu + xr]) + 2.0 * L[yc + xr] + L[yd + xr] - L[yu + xl] - 2.0 * L[yc + xl] -
                     L[yd + xl]) *
                    0.125;
        double gy = (static_cast<double>(L[yd + xr]) + (L[yd + xl] + 2.0 * L[yd + xc]) - L[yu + xl] -
                     2.0 * L[yu + xc] - L[yu + xr]) *
                    0.125;
        float fx = F(gx), fy = F(gy);
        Jxx[yc + xc] = fx * fx;
        Jyy[yc + xc] = fy * fy;
        Jxy[yc + xc] = fy * fx;
      }
    }
  });

  std::vector<float> Jxx1 = CopiedVector(Jxx), Jyy1 = CopiedVector(Jyy), Jxy1 = CopiedVector(Jxy);
  BlurPlane(Jxx1, W, H, 1.0f, team);
  BlurPlane(Jyy1, W, H, 1.0f, team);
  BlurPlane(Jxy1, W, H, 1.0f, team);
  BlurPlane(Jxx, W, H, a, team);
  BlurPlane(Jyy, W, H, a, team);
  BlurPlane(Jxy, W, H, a, team);

  std::vector<float> lambda = ZeroedVector<float>(N), tx = ZeroedVector<float>(N), ty = ZeroedVector<float>(N),
                     E = ZeroedVector<float>(N), blend = ZeroedVector<float>(N);
  team.Token().ThrowIfCancellationRequested();
  team.ForRanges(static_cast<int64_t>(N), [&](int64_t first, int64_t end) {
    for (int64_t ii = first; ii < end; ++ii) {
      size_t i = static_cast<size_t>(ii);
      double d = static_cast<double>(Jxx[i] + Jyy[i]);
      if (d <= 1e-9) continue;
      double diff = static_cast<double>(Jxx[i]) - Jyy[i];
      float h = F(std::sqrt(static_cast<double>(Jxy[i]) * Jxy[i] * 4.0 + diff * diff));
      float l1 = F((d + h) * 0.5);
      float theta = F(StableMath::Atan2(static_cast<double>(Jxy[i]) * 2.0, diff) * 0.5);
      float c = F(StableMath::Cos(theta)), s = F(StableMath::Sin(theta));
      lambda[i] = l1;
      tx[i] = -s;
      ty[i] = c;
      float e = F(static_cast<double>(s) * (static_cast<double>(Jyy1[i]) * s) +
                  (static_cast<double>(Jxx1[i]) * c * c + static_cast<double>(c) * (Jxy1[i] * 2.0) * s));
      E[i] = e;
      double k = h / d;
      double f = std::clamp((std::sqrt(static_cast<double>(l1)) - 0.04) / 0.08, 0.0, 1.0);
      blend[i] = F(std::min(1.0, e / static_cast<double>(l1)) * (f * (k * k)));
    }
  });

  const int m = ToInt32(std::ceil(static_cast<double>(b) * 2.5 * 2.0));
  if (m < 0 || m > 1 << 20) throw ArgumentError("edge smoothing line sigma out of range");
  std::vector<float> profile(static_cast<size_t>(m) + 1);
  for (int i = 0; i <= m; ++i) {
    double u = i * 0.5 / static_cast<double>(b);
    profile[static_cast<size_t>(i)] = F(StableMath::Exp(u * u * -0.5));
  }

  PixelBuffer result = NewPicture(W, H);
  auto nearest = [&](float px_, float py_) {
    int ix = std::clamp(RoundToInt32(px_), 0, W - 1), iy = std::clamp(RoundToInt32(py_), 0, H - 1);
    return static_cast<size_t>(iy) * w + static_cast<size_t>(ix);
  };
  RowLoop(team, H, [&](int64_t first, int64_t end) {
    for (int64_t yy = first; yy < end; ++yy) {
      int y = static_cast<int>(yy);
      for (int x = 0; x < W; ++x) {
        size_t n = static_cast<size_t>(y) * w + static_cast<size_t>(x);
        uint32_t pixel = px[n];
        result.Pixels[n] = pixel;
        if (blend[n] < kMinimumWeight) continue;
        float acc[4];
        for (int c = 0; c < 4; ++c) acc[c] = Byte(pixel, c);
        float g = 1.0f;
        for (int j = -1; j <= 1; j += 2) {
          float sx = static_cast<float>(x), sy = static_cast<float>(y);
          float ux = static_cast<float>(j) * tx[n], uy = static_cast<float>(j) * ty[n];
          for (int k = 1; k <= m; ++k) {
            if (followFlow) {
              size_t at = nearest(sx, sy);
              float tx2 = tx[at], ty2 = ty[at];
              bool reversed = static_cast<double>(tx2) * ux + static_cast<double>(ty2) * uy < 0.0;
              ux = reversed ? -tx2 : tx2;
              uy = reversed ? -ty2 : ty2;
            }
            sx = F(std::clamp(sx + ux * 0.5, 0.0, static_cast<double>(W - 1)));
            sy = F(std::clamp(sy + uy * 0.5, 0.0, static_cast<double>(H - 1)));
            float G = F(std::min(1.0, static_cast<double>(E[nearest(sx, sy)]) / lambda[n]) * profile[static_cast<size_t>(k)]);
            int ix = std::min(static_cast<int>(sx), W - 2), iy = std::min(static_cast<int>(sy), H - 2);
            float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
            size_t i00 = static_cast<size_t>(iy) * w + static_cast<size_t>(ix);
            uint32_t p00 = px[i00], p01 = px[i00 + 1], p10 = px[i00 + w], p11 = px[i00 + w + 1];
            double ofx = 1.0 - fx, ofy = 1.0 - fy;
            for (int c = 0; c < 4; ++c) {
              double v = (Byte(p11, c) * static_cast<double>(fx) + Byte(p10, c) * ofx) * fy +
                         (Byte(p00, c) * ofx + Byte(p01, c) * static_cast<double>(fx)) * ofy;
              acc[c] = F(v * G + acc[c]);
            }
            g = g + G;
          }
        }
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
          double own = Byte(pixel, c);
          int v = std::clamp(RoundToInt32(own + blend[n] * (acc[c] / static_cast<double>(g) - own)), 0, 255);
          out |= static_cast<uint32_t>(v) << (8 * c);
        }
        result.Pixels[n] = out;
      }
    }
  });
  return result;
}

PixelBuffer Apply(PixelBuffer source, const CancelToken& cancel) {
  if (source.Width < 3 || source.Height < 3) return source;
  PixelBuffer first = Pass(source, 3.0f, 2.0f, false, cancel);
  return Pass(first, 5.0f, 3.0f, true, cancel);
}

}  // namespace gr::SmoothEdges
