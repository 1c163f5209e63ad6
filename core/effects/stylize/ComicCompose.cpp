// The last step of the comic painting: colours and ink brought from the
// painting size to the output size and the ink laid over the colours on a
// faintly grained paper. Enlargements stay crisp: colours and ink are
// smoothed along the local edge direction and the enlarged ink is sharpened.
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcRandom.h"

namespace gr::ComicBook {

namespace {

constexpr int32_t kTaps = 8;  // taps on each side of the pixel along the edge

}  // namespace

WcKit::Planes Painting::Compose(WcKit::Planes colours, const std::vector<float>& ink,
                                const std::optional<std::vector<float>>& rawInk, double g) const {
  const double s = static_cast<double>(W) / Pw;
  const double e = std::clamp(s - 1, 0.0, 1.0);
  const size_t outputs = static_cast<size_t>(W) * H;
  WcKit::Planes out(3);
  for (size_t k = 0; k < 3; ++k) out[k] = Resize(colours[k], Pw, Ph, W, H, Kit);
  if (Pw < W) out = FlowSmooth(out, colours);
  colours = {};
  std::vector<float> laid = InkToOutput(ink, rawInk);

  // The grain hangs on whole-picture positions, so a preview crop shows the
  // grain of the same place of the whole result.
  const auto [fullWidth, fullHeight] = Context->FullSize();
  const auto [originX, originY] = Context->CropOffset();
  const int64_t stride = fullWidth > 0 ? fullWidth : W;
  const uint64_t seed = static_cast<uint64_t>(static_cast<int64_t>(Context->RecordSeed(1)) * 1000003 + 77);
  std::vector<float> noise = ZeroedVector<float>(outputs);
  Kit.Team.ForRanges(H, [&](int64_t start, int64_t end) {
    for (int64_t y = start; y < end; ++y) {
      const uint64_t row = seed + static_cast<uint64_t>((originY + y) * stride + originX);
      float* target = noise.data() + y * W;
      for (int64_t x = 0; x < W; ++x) {
        target[x] = gr::F(static_cast<double>(WcRandom::Mix(row + static_cast<uint64_t>(x)) >> 40) * 0x1p-24 - 0.5);
      }
    }
  });
  const double grainSigma = std::max(0.8, W * 0.8 / Pw);
  noise = Kit.Blur<float>(std::move(noise), W, H, grainSigma, grainSigma);
  double sigma = Kit.StdDev(noise);
  if (sigma < 1e-9) sigma = 1;

  if (e > 0) laid = Kit.Blur<float>(std::move(laid), W, H, s * 0.6 * e, s * 0.6 * e);
  const double contrast = 5 * e + 1;
  const double b = std::clamp(g, 0.05, 1.0);
  const double middle = 0.5 - 0.05 * e;
  Kit.Team.ForRanges(static_cast<int64_t>(outputs), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const double c = b * std::clamp((laid[i] / b - middle) * contrast + 0.5, 0.0, 1.0);
      const double q = 1 + 0.01 * noise[i] / sigma;
      for (size_t k = 0; k < 3; ++k) {
        const double v = std::clamp(out[k][i] * q, 0.0, 1.0);
        out[k][i] = gr::F(c * InkColour[k] + v * (1 - c));
      }
    }
  });
  return out;
}

std::vector<float> Painting::InkToOutput(const std::vector<float>& ink,
                                         const std::optional<std::vector<float>>& rawInk) const {
  if (Pw == W && Ph == H) return ink;
  if (!rawInk) return Kit.Resize(ink, Pw, Ph, W, H);
  const std::vector<float>& raw = *rawInk;
  WcKit::Mask kept = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) kept[i] = ink[i] >= 0.15f && ink[i] >= 0.5f * raw[i] ? 1 : 0;
  });
  kept = Kit.MorphMask(kept, Pw, Ph, 2, false);
  std::vector<float> mask = ZeroedVector<float>(static_cast<size_t>(N));
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) mask[i] = kept[i] != 0 ? 1.0f : 0.0f;
  });
  kept = {};
  mask = Resize(Kit.Blur<float>(std::move(mask), Pw, Ph, 0.7, 0.7), Pw, Ph, W, H, Kit);
  std::vector<float> out = Kit.Resize(raw, Pw, Ph, W, H);
  Kit.Team.ForRanges(static_cast<int64_t>(out.size()), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      out[i] = gr::F(std::clamp(static_cast<double>(out[i]), 0.0, 1.0) * std::clamp(static_cast<double>(mask[i]), 0.0, 1.0));
    }
  });
  mask = {};
  // Only an enlargement is smoothed along the edges.
  if (Pw >= W) return out;
  WcKit::Planes smoothed = FlowSmooth(OnePlane(std::move(out)), OnePlane(CopiedVector(raw)));
  return std::move(smoothed[0]);
}

WcKit::Planes Painting::FlowSmooth(const WcKit::Planes& planes, const WcKit::Planes& orientation) const {
  const double s = static_cast<double>(W) / Pw;
  const Tensor j = StructureTensor(orientation, Pw, Ph, 1.0, 2.5, Kit);
  // The step along the edge per painting pixel, at most s / 2 output pixels a tap.
  std::vector<float> stepX = ZeroedVector<float>(static_cast<size_t>(N));
  std::vector<float> stepY = ZeroedVector<float>(static_cast<size_t>(N));
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const double a = std::clamp((Anisotropy(j.Jxx[i], j.Jyy[i], j.Jxy[i], 1e-9) - 0.4) / 0.4, 0.0, 1.0);
      const double theta = StableMath::Atan2(2.0 * j.Jxy[i], static_cast<double>(j.Jxx[i]) - j.Jyy[i]);
      const double length = a * 4 * s * 0.125;
      stepX[i] = gr::F(-StableMath::Sin(theta / 2) * length);
      stepY[i] = gr::F(StableMath::Cos(theta / 2) * length);
    }
  });
  std::array<double, 2 * kTaps + 1> weight{};
  for (int32_t t = -kTaps; t <= kTaps; ++t) {
    const double u = t / static_cast<double>(kTaps);
    weight[t + kTaps] = StableMath::Exp(-2 * u * u);
  }
  // Every pixel is written below: pixels without a step keep their value.
  WcKit::Planes out(planes.size());
  for (size_t k = 0; k < planes.size(); ++k) out[k] = ZeroedVector<float>(planes[k].size());
  // The painting column of every output column, once.
  std::vector<int64_t> column(W);
  for (int64_t x = 0; x < W; ++x) column[x] = std::min<int64_t>(Pw - 1, static_cast<int64_t>(std::floor(x / s)));
  auto smooth = [&]<size_t C>(std::integral_constant<size_t, C>) {
    const double maxX = W - 1.001, maxY = H - 1.001;
    Kit.Team.For(H, [&](int64_t y) {
      const int64_t py = std::min<int64_t>(Ph - 1, static_cast<int64_t>(std::floor(y / s)));
      std::array<const float*, C> source;
      for (size_t k = 0; k < C; ++k) source[k] = planes[k].data();
      auto keep = [&](int64_t i) {
        for (size_t k = 0; k < C; ++k) out[k][i] = source[k][i];
      };
      for (int64_t x = 0; x < W; ++x) {
        const int64_t at = py * Pw + column[x];
        const double vx = stepX[at], vy = stepY[at];
        if (std::abs(vx) + std::abs(vy) < 0.05) {
          keep(y * W + x);
          continue;
        }
        std::array<double, C> sum{};
        double total = 0;
        for (int32_t t = -kTaps; t <= kTaps; ++t) {
          const double fx = x + t * vx, fy = y + t * vy;
          if (fx < 0 || fy < 0 || fx > maxX || fy > maxY) continue;
          const int64_t x0 = static_cast<int64_t>(fx), y0 = static_cast<int64_t>(fy);
          const double ax = fx - x0, ay = fy - y0;
          const double w = weight[t + kTaps];
          const int64_t corner = y0 * W + x0;
          for (size_t k = 0; k < C; ++k) {
            const float* p = source[k] + corner;
            const double top = p[0] + (p[1] - p[0]) * ax;
            const double bottom = p[W] + (p[W + 1] - p[W]) * ax;
            sum[k] += w * (top + (bottom - top) * ay);
          }
          total += w;
        }
        const int64_t i = y * W + x;
        if (total <= 0) {
          keep(i);
          continue;
        }
        for (size_t k = 0; k < C; ++k) out[k][i] = gr::F(sum[k] / total);
      }
    });
  };
  switch (planes.size()) {
    case 1: smooth(std::integral_constant<size_t, 1>{}); break;
    case 3: smooth(std::integral_constant<size_t, 3>{}); break;
    default:
      for (size_t k = 0; k < planes.size(); ++k) {
        WcKit::Planes one = FlowSmooth({planes[k]}, orientation);
        out[k] = std::move(one[0]);
      }
  }
  return out;
}

}  // namespace gr::ComicBook
