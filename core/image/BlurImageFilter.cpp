#include "core/image/BlurImageFilter.h"

#include <algorithm>
#include <cmath>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/Vec4.h"

namespace gr {
namespace {

// Output rows per task, and columns per strip of the vertical pass: a strip's
// window of source rows stays in the processor's cache while the band's rows
// are summed.
constexpr int kBandRows = 32;
constexpr int kStripColumns = 256;

}  // namespace

BlurImageFilter::BlurImageFilter(float sigmaX, float sigmaY, TileMode tile, std::shared_ptr<const ImageFilter> input)
    : SigmaX(sigmaX), SigmaY(sigmaY), Tile(tile), Input(std::move(input)) {}

PixelBuffer BlurImageFilter::Apply(const PixelBuffer& source) const {
  if (Input) return Blur(Input->Apply(source), SigmaX, SigmaY, Tile);
  return Blur(source, SigmaX, SigmaY, Tile);
}

std::vector<float> BlurImageFilter::HalfKernel(float sigma) {
  if (!(sigma > 0.0f)) return {};
  float s = std::min(sigma, MaxSigma);
  int radius = std::max(1, ToInt32(std::ceil(static_cast<double>(3.0f * s))));
  float inv = 1.0f / ((s + s) * s);
  std::vector<float> weights(static_cast<size_t>(radius) + 1);
  double sum = 0.0;
  for (int t = 0; t <= radius; ++t) {
    float d = static_cast<float>(t);
    weights[static_cast<size_t>(t)] = expf((d * -d) * inv);
    sum += (t == 0 ? 1.0 : 2.0) * weights[static_cast<size_t>(t)];
  }
  for (float& w : weights) w = static_cast<float>(w / sum);
  return weights;
}

PixelBuffer BlurImageFilter::Blur(const PixelBuffer& source, float sigmaX, float sigmaY, TileMode tile) {
  const int width = source.Width, height = source.Height;
  std::vector<float> kx = HalfKernel(sigmaX), ky = HalfKernel(sigmaY);
  if ((kx.empty() && ky.empty()) || width <= 0 || height <= 0) return source.Clone();
  const int rx = static_cast<int>(kx.size()) - 1, ry = static_cast<int>(ky.size()) - 1;
  const size_t w = static_cast<size_t>(width);
  PixelBuffer result(width, height);
  const std::vector<uint32_t> zeroRow(w, 0u);
  const bool decal = tile == TileMode::Decal;

  auto sourceRow = [&](int y) -> const uint32_t* {
    if (y < 0 || y >= height) {
      if (decal) return zeroRow.data();
      y = std::clamp(y, 0, height - 1);
    }
    return &source.Pixels[static_cast<size_t>(y) * w];
  };

  int bands = (height + kBandRows - 1) / kBandRows;
  WorkTeam team;
  team.For(bands, [&](int64_t band) {
    int y0 = static_cast<int>(band) * kBandRows;
    int rows = std::min(height, y0 + kBandRows) - y0;
    // Vertical pass into float rows of the band, strip by strip.
    std::vector<Vec4> vertical(static_cast<size_t>(rows) * w);
    for (int x0 = 0; x0 < width; x0 += kStripColumns) {
      int x1 = std::min(width, x0 + kStripColumns);
      for (int i = 0; i < rows; ++i) {
        int y = y0 + i;
        Vec4* acc = &vertical[static_cast<size_t>(i) * w];
        const uint32_t* centre = &source.Pixels[static_cast<size_t>(y) * w];
        if (ry < 0) {
          for (int x = x0; x < x1; ++x) acc[x] = Unpack(centre[x]);
          continue;
        }
        Vec4 w0 = Splat(ky[0]);
        for (int x = x0; x < x1; ++x) acc[x] = w0 * Unpack(centre[x]);
        for (int t = 1; t <= ry; ++t) {
          const uint32_t* above = sourceRow(y - t);
          const uint32_t* below = sourceRow(y + t);
          Vec4 wt = Splat(ky[static_cast<size_t>(t)]);
          for (int x = x0; x < x1; ++x) acc[x] += wt * (Unpack(above[x]) + Unpack(below[x]));
        }
      }
    }
    // Horizontal pass on each float row, padded by the radius.
    std::vector<Vec4> padded(w + 2 * static_cast<size_t>(std::max(rx, 0)));
    for (int i = 0; i < rows; ++i) {
      const Vec4* acc = &vertical[static_cast<size_t>(i) * w];
      uint32_t* out = &result.Pixels[static_cast<size_t>(y0 + i) * w];
      if (rx < 0) {
        for (int x = 0; x < width; ++x) out[x] = Pack(acc[x]);
        continue;
      }
      Vec4 left = decal ? Splat(0.0f) : acc[0], right = decal ? Splat(0.0f) : acc[w - 1];
      for (int k = 0; k < rx; ++k) padded[static_cast<size_t>(k)] = left;
      std::copy(acc, acc + w, padded.begin() + rx);
      for (int k = 0; k < rx; ++k) padded[static_cast<size_t>(rx) + w + static_cast<size_t>(k)] = right;
      Vec4 w0 = Splat(kx[0]);
      for (int x = 0; x < width; ++x) {
        const Vec4* p = &padded[static_cast<size_t>(x + rx)];
        Vec4 sum = w0 * p[0];
        for (int t = 1; t <= rx; ++t) sum += Splat(kx[static_cast<size_t>(t)]) * (p[-t] + p[t]);
        out[x] = Pack(sum);
      }
    }
  });
  return result;
}

}  // namespace gr
