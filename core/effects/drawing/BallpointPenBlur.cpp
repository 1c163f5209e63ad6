// The blurred planes of the ballpoint pen. The effect needs only the blue
// byte of a blurred opaque picture, so for the larger sigmas the picture
// blur's own steps run on that one channel, sixteen neighbouring pixels at a
// time: every lane repeats the float operations of one pixel's blue lane,
// in the same order, so the bytes are those of the whole blur.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/BallpointPen.h"
#include "core/image/BlurImageFilter.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/Vec4.h"

namespace gr::BallpointPen {
namespace {

constexpr double kPerByte = 0.00392156862745098;
// The picture blur's bands of output rows and strips of columns.
constexpr int32_t kBandRows = 32;
constexpr int32_t kStripColumns = 256;

Vec4 Load(const float* p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store(float* p, Vec4 v) { std::memcpy(p, &v, sizeof v); }

std::vector<float> BlueBytes(const PixelBuffer& picture) {
  std::vector<float> plane = ZeroedVector<float>(picture.Pixels.size());
  WorkTeam().ForRanges(static_cast<int64_t>(plane.size()), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) plane[i] = F((picture.Pixels[i] & 0xFFu) * kPerByte);
  });
  return plane;
}

// Sixteen sums in flight at once, four pixels to a lane.
struct Block {
  Vec4 Lane[4];
};

// One pixel's sum: the centre weighted, then each pair of neighbours at
// distance t (stride apart per step), nearest first.
float PixelSum(const std::vector<float>& kernel, const float* centre, ptrdiff_t stride) {
  float sum = kernel[0] * centre[0];
  for (size_t t = 1; t < kernel.size(); ++t) {
    ptrdiff_t d = static_cast<ptrdiff_t>(t) * stride;
    sum += kernel[t] * (centre[-d] + centre[d]);
  }
  return sum;
}

// Eight lanes where the processor has them: each lane still repeats one
// pixel's operations in the same order, so the sums are the same bits.
typedef float Vec8 __attribute__((vector_size(32)));

__attribute__((target("avx"))) Vec8 Load8(const float* p) {
  Vec8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((target("avx"))) void WideSums(const std::vector<float>& kernel, const float* centre,
                                             ptrdiff_t stride, float* out, int32_t count) {
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const float* c = centre + x;
    const float k0 = kernel[0];
    const Vec8 w0 = {k0, k0, k0, k0, k0, k0, k0, k0};
    Vec8 low = w0 * Load8(c), high = w0 * Load8(c + 8);
    for (size_t t = 1; t < kernel.size(); ++t) {
      const ptrdiff_t d = static_cast<ptrdiff_t>(t) * stride;
      const float kt = kernel[t];
      const Vec8 wt = {kt, kt, kt, kt, kt, kt, kt, kt};
      low += wt * (Load8(c - d) + Load8(c + d));
      high += wt * (Load8(c + 8 - d) + Load8(c + 8 + d));
    }
    std::memcpy(out + x, &low, sizeof low);
    std::memcpy(out + x + 8, &high, sizeof high);
  }
  for (; x < count; ++x) out[x] = PixelSum(kernel, centre + x, stride);
}

const bool kWideLanes = __builtin_cpu_supports("avx");

// PixelSum of count neighbouring pixels from centre on, into out.
void Sums(const std::vector<float>& kernel, const float* centre, ptrdiff_t stride, float* out, int32_t count) {
  if (kWideLanes) {
    WideSums(kernel, centre, stride, out, count);
    return;
  }
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const float* c = centre + x;
    const Vec4 w0 = Splat(kernel[0]);
    Block sum{{w0 * Load(c), w0 * Load(c + 4), w0 * Load(c + 8), w0 * Load(c + 12)}};
    for (size_t t = 1; t < kernel.size(); ++t) {
      const ptrdiff_t d = static_cast<ptrdiff_t>(t) * stride;
      const Vec4 wt = Splat(kernel[t]);
      for (int k = 0; k < 4; ++k) sum.Lane[k] += wt * (Load(c + 4 * k - d) + Load(c + 4 * k + d));
    }
    for (int k = 0; k < 4; ++k) Store(out + x + 4 * k, sum.Lane[k]);
  }
  for (; x < count; ++x) out[x] = PixelSum(kernel, centre + x, stride);
}

// The vertical pass of rows y0 .. y0 + rows - 1, strip by strip: a strip's
// blue bytes (with the kernel's reach, edge rows repeated) are copied into
// window first, so they stay in the cache while the strip is summed.
void Vertical(const PixelBuffer& picture, float* to, int32_t y0, int32_t rows, const std::vector<float>& kernel,
              float* window) {
  const int32_t width = picture.Width, height = picture.Height;
  const size_t w = static_cast<size_t>(width);
  const int32_t radius = static_cast<int32_t>(kernel.size()) - 1;
  for (int32_t x0 = 0; x0 < width; x0 += kStripColumns) {
    const int32_t count = std::min(width, x0 + kStripColumns) - x0;
    for (int32_t j = 0; j < rows + 2 * radius; ++j) {
      const uint32_t* from = picture.Pixels.data() + static_cast<size_t>(Clamp(y0 - radius + j, 0, height - 1)) * w;
      float* line = window + static_cast<size_t>(j) * kStripColumns;
      for (int32_t x = 0; x < count; ++x) line[x] = static_cast<float>(from[x0 + x] & 0xFFu);
    }
    for (int32_t i = 0; i < rows; ++i) {
      Sums(kernel, window + static_cast<size_t>(i + radius) * kStripColumns, kStripColumns,
           to + static_cast<size_t>(y0 + i) * w + x0, count);
    }
  }
}

// The horizontal pass of one row, in place; padded takes a copy of the row
// with its edge values repeated radius times on either side.
void Horizontal(float* row, int32_t width, const std::vector<float>& kernel, float* padded) {
  const int32_t radius = static_cast<int32_t>(kernel.size()) - 1;
  std::fill(padded, padded + radius, row[0]);
  std::copy(row, row + width, padded + radius);
  std::fill(padded + radius + width, padded + 2 * radius + width, row[width - 1]);
  Sums(kernel, padded + radius, 1, row, width);
}

// A channel clamped to 0..255 as the picture blur packs it (not-a-number
// gives 0).
float Clamp255(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 255.0f ? v : 255.0f;
}

// The blurred alpha of an opaque picture: every pixel sums the same 255s.
float BlurredOpaqueAlpha(const std::vector<float>& kernel) {
  float vertical = kernel[0] * 255.0f;
  for (size_t t = 1; t < kernel.size(); ++t) vertical += kernel[t] * (255.0f + 255.0f);
  float sum = kernel[0] * vertical;
  for (size_t t = 1; t < kernel.size(); ++t) sum += kernel[t] * (vertical + vertical);
  return Clamp255(sum);
}

}  // namespace

std::vector<float> BlurPlane(const PixelBuffer& picture, float sigma) {
  const bool opaque = std::all_of(picture.Pixels.begin(), picture.Pixels.end(), PixelBuffer::IsOpaque);
  // Small sigmas take the small blur, which is cheap on the whole picture.
  if (!(sigma >= 2.0f) || !opaque || picture.Pixels.empty()) return BlueBytes(Resample::Blur(picture, sigma));
  const std::vector<float> kernel = BlurImageFilter::HalfKernel(sigma);
  const int32_t width = picture.Width, height = picture.Height;
  const size_t w = static_cast<size_t>(width), reach = kernel.size() - 1;
  // The one picture-sized allocation: fresh pages cost more than the sums.
  std::vector<float> plane = ZeroedVector<float>(picture.Pixels.size());

  WorkTeam team;
  const int32_t bands = (height + kBandRows - 1) / kBandRows;
  team.ForRanges(bands, [&](int64_t firstBand, int64_t endBand) {
    std::vector<float> window((kBandRows + 2 * reach) * kStripColumns);
    for (int64_t band = firstBand; band < endBand; ++band) {
      const int32_t y0 = static_cast<int32_t>(band) * kBandRows;
      Vertical(picture, plane.data(), y0, std::min(height, y0 + kBandRows) - y0, kernel, window.data());
    }
  });
  // Packed as the picture blur packs a pixel: limited to its alpha and
  // rounded half up; then as a fraction of 255.
  const float alpha = BlurredOpaqueAlpha(kernel);
  team.ForRanges(height, [&](int64_t first, int64_t last) {
    std::vector<float> padded(w + 2 * reach);
    for (int64_t y = first; y < last; ++y) {
      float* row = plane.data() + static_cast<size_t>(y) * w;
      Horizontal(row, width, kernel, padded.data());
      for (int32_t x = 0; x < width; ++x) {
        float v = Clamp255(row[x]);
        v = v < alpha ? v : alpha;
        row[x] = F(static_cast<int32_t>(v + 0.5f) * kPerByte);
      }
    }
  });
  return plane;
}

}  // namespace gr::BallpointPen
