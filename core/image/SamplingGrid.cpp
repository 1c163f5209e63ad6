#include "core/image/SamplingGrid.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/image/Vec4.h"

namespace gr {
namespace {

constexpr double kCoordinateLimit = 1073741824.0;

// floor(x) for |x| below 2^31, as the sampler takes it.
inline double Floor(double x) {
  const double truncated = static_cast<double>(static_cast<int32_t>(x));
  return x < truncated ? truncated - 1.0 : truncated;
}

// The first bilinear tap along an axis and the weight of the second, as the
// sampler forms them from the picture coordinate u.
inline int32_t FirstTap(double u, float& t) {
  if (!(u == u)) u = -kCoordinateLimit;
  u = std::clamp(u, -kCoordinateLimit, kCoordinateLimit);
  const double shifted = u - 0.5;
  const double first = Floor(shifted);
  t = static_cast<float>(shifted - first);
  return static_cast<int32_t>(first);
}

// Two neighbouring pixels as channel values.
inline void UnpackTwo(const uint32_t* pixels, Vec4& a, Vec4& b) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)), zero);
  a = reinterpret_cast<Vec4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
  b = reinterpret_cast<Vec4>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)));
#else
  a = Unpack(pixels[0]);
  b = Unpack(pixels[1]);
#endif
}

}  // namespace

bool PointSampler::Handles(const SamplingOptions& sampling, const AffineMap& deviceToImage) {
  return !sampling.UseCubic && sampling.Filter == FilterMode::Linear && sampling.Mipmap == MipmapMode::None &&
         !(deviceToImage.XY == 0.0 && deviceToImage.YX == 0.0);
}

PointSampler::PointSampler(const PixelBuffer& image, TileMode tile, const AffineMap& deviceToImage)
    : Picture(image), Tile(tile), Map(deviceToImage) {}

void PointSampler::Row(int y, int x0, int step, int count, uint32_t* out) const {
  const int w = Picture.Width, h = Picture.Height;
  const size_t stride = static_cast<size_t>(w);
  const uint32_t* pixels = Picture.Pixels.data();
  const double cy = y + 0.5;
  const double u0 = Map.XY * cy, v0 = Map.YY * cy;
  for (int k = 0; k < count; ++k) {
    const double cx = x0 + k * step + 0.5;
    float tx, ty;
    const int32_t ix = FirstTap(Map.XX * cx + u0 + Map.X0, tx);
    const int32_t iy = FirstTap(Map.YX * cx + v0 + Map.Y0, ty);
    const float cols[2] = {1.0f - tx, tx}, rows[2] = {1.0f - ty, ty};
    Vec4 acc = Splat(0.0f);
    if (ix >= 0 && ix + 1 < w && iy >= 0 && iy + 1 < h) {
      const uint32_t* top = pixels + static_cast<size_t>(iy) * stride + static_cast<size_t>(ix);
      // Four clear taps sum to +0 with any weights the taps can have.
      if ((top[0] | top[1] | top[stride] | top[stride + 1]) == 0) {
        out[k] = 0;
        continue;
      }
      for (int j = 0; j < 2; ++j) {
        Vec4 p0, p1;
        UnpackTwo(top + static_cast<size_t>(j) * stride, p0, p1);
        Vec4 line = Splat(0.0f);
        line += Splat(cols[0]) * p0;
        line += Splat(cols[1]) * p1;
        acc += Splat(rows[j]) * line;
      }
    } else {
      // Taps past the edge read the edge pixel, or nothing for decal.
      int xs[2], ys[2];
      float cw[2] = {cols[0], cols[1]}, rw[2] = {rows[0], rows[1]};
      for (int j = 0; j < 2; ++j) {
        xs[j] = ix + j, ys[j] = iy + j;
        if (xs[j] < 0 || xs[j] >= w) {
          if (Tile == TileMode::Decal) cw[j] = 0.0f;
          xs[j] = std::clamp(xs[j], 0, w - 1);
        }
        if (ys[j] < 0 || ys[j] >= h) {
          if (Tile == TileMode::Decal) rw[j] = 0.0f;
          ys[j] = std::clamp(ys[j], 0, h - 1);
        }
      }
      for (int j = 0; j < 2; ++j) {
        const uint32_t* row = pixels + static_cast<size_t>(ys[j]) * stride;
        Vec4 line = Splat(0.0f);
        for (int i = 0; i < 2; ++i) line += Splat(cw[i]) * Unpack(row[xs[i]]);
        acc += Splat(rw[j]) * line;
      }
    }
    out[k] = Pack(acc);
  }
}

}  // namespace gr
