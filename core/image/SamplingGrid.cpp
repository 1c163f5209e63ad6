#include "core/image/SamplingGrid.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

namespace {

#if defined(__x86_64__)
// FirstTap of four coordinates at once, each lane the same operations.
__attribute__((target("avx2"))) inline void FirstTaps(__m256d u, int32_t* index, float* t) {
  const __m256d limit = _mm256_set1_pd(kCoordinateLimit), lowest = _mm256_set1_pd(-kCoordinateLimit);
  const __m256d ordered = _mm256_cmp_pd(u, u, _CMP_ORD_Q);
  u = _mm256_or_pd(_mm256_and_pd(ordered, u), _mm256_andnot_pd(ordered, lowest));
  u = _mm256_min_pd(_mm256_max_pd(u, lowest), limit);
  const __m256d shifted = _mm256_sub_pd(u, _mm256_set1_pd(0.5));
  const __m256d truncated = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(shifted));
  const __m256d first =
      _mm256_sub_pd(truncated, _mm256_and_pd(_mm256_cmp_pd(shifted, truncated, _CMP_LT_OQ), _mm256_set1_pd(1.0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm256_cvttpd_epi32(first));
  _mm_storeu_ps(t, _mm256_cvtpd_ps(_mm256_sub_pd(shifted, first)));
}

// The taps of samples x0 + k step (k < count, count a multiple of 4 at most
// kBlock) on device row cy.
__attribute__((target("avx2"))) void WideTaps(const AffineMap& map, int x0, int step, int count, double cy,
                                              int32_t* ix, float* tx, int32_t* iy, float* ty) {
  const __m256d xx = _mm256_set1_pd(map.XX), yx = _mm256_set1_pd(map.YX);
  const __m256d u0 = _mm256_set1_pd(map.XY * cy), v0 = _mm256_set1_pd(map.YY * cy);
  const __m256d ux = _mm256_set1_pd(map.X0), vy = _mm256_set1_pd(map.Y0);
  for (int k = 0; k < count; k += 4) {
    const double c = x0 + k * step + 0.5;
    const __m256d cx = _mm256_set_pd(c + 3 * step, c + 2 * step, c + step, c);
    FirstTaps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(xx, cx), u0), ux), ix + k, tx + k);
    FirstTaps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(yx, cx), v0), vy), iy + k, ty + k);
  }
}

// x in the low half of the register, y in the high.
__attribute__((target("avx2"))) inline __m256 Both(float x, float y) {
  return _mm256_set_m128(_mm_set1_ps(y), _mm_set1_ps(x));
}

// The channels of pixel x, then those of y.
__attribute__((target("avx2"))) inline __m256 TwoPixels(uint32_t x, uint32_t y) {
  const __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(x)), _mm_cvtsi32_si128(static_cast<int>(y)));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pair));
}

// Two samples whose taps lie inside the picture, a at the top-left tap a
// with weights (ta, ua) and b likewise, in the two halves of each register:
// each half the operations of PointSampler::Sample in its order.
__attribute__((target("avx2"))) void SampleTwo(const uint32_t* a, float ta, float ua, const uint32_t* b, float tb,
                                               float ub, size_t stride, uint32_t* out) {
  const __m256 c0 = Both(1.0f - ta, 1.0f - tb), c1 = Both(ta, tb);
  const __m256 rows[2] = {Both(1.0f - ua, 1.0f - ub), Both(ua, ub)};
  __m256 acc = _mm256_setzero_ps();
  for (size_t j = 0; j < 2; ++j) {
    const uint32_t* ra = a + j * stride;
    const uint32_t* rb = b + j * stride;
    __m256 line = _mm256_setzero_ps();
    line = _mm256_add_ps(line, _mm256_mul_ps(c0, TwoPixels(ra[0], rb[0])));
    line = _mm256_add_ps(line, _mm256_mul_ps(c1, TwoPixels(ra[1], rb[1])));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(rows[j], line));
  }
  out[0] = Pack(reinterpret_cast<Vec4>(_mm256_castps256_ps128(acc)));
  out[1] = Pack(reinterpret_cast<Vec4>(_mm256_extractf128_ps(acc, 1)));
}

const bool kWide = __builtin_cpu_supports("avx2") != 0;
#endif

}  // namespace

void PointSampler::Row(int y, int x0, int step, int count, uint32_t* out) const {
  const double cy = y + 0.5;
  const double u0 = Map.XY * cy, v0 = Map.YY * cy;
  constexpr int kBlock = 64;
  int32_t ix[kBlock], iy[kBlock];
  float tx[kBlock], ty[kBlock];
  for (int start = 0; start < count; start += kBlock) {
    const int n = std::min(kBlock, count - start);
    int k = 0;
#if defined(__x86_64__)
    if (kWide) {
      k = n & ~3;
      WideTaps(Map, x0 + start * step, step, k, cy, ix, tx, iy, ty);
    }
#endif
    for (; k < n; ++k) {
      const double cx = x0 + (start + k) * step + 0.5;
      ix[k] = FirstTap(Map.XX * cx + u0 + Map.X0, tx[k]);
      iy[k] = FirstTap(Map.YX * cx + v0 + Map.Y0, ty[k]);
    }
    k = 0;
#if defined(__x86_64__)
    // Two inside samples at a time; clear ones are zero at once.
    if (kWide) {
      const int w = Picture.Width, h = Picture.Height;
      const size_t stride = static_cast<size_t>(w);
      const uint32_t* pixels = Picture.Pixels.data();
      auto topLeft = [&](int i) -> const uint32_t* {
        if (ix[i] < 0 || ix[i] + 1 >= w || iy[i] < 0 || iy[i] + 1 >= h) return nullptr;
        return pixels + static_cast<size_t>(iy[i]) * stride + static_cast<size_t>(ix[i]);
      };
      auto clear = [&](const uint32_t* p) { return (p[0] | p[1] | p[stride] | p[stride + 1]) == 0; };
      int waiting = -1;
      const uint32_t* held = nullptr;
      for (; k < n; ++k) {
        const uint32_t* p = topLeft(k);
        if (!p) {
          out[start + k] = Sample(ix[k], tx[k], iy[k], ty[k]);
        } else if (clear(p)) {
          out[start + k] = 0;
        } else if (waiting < 0) {
          waiting = k, held = p;
        } else {
          uint32_t two[2];
          SampleTwo(held, tx[waiting], ty[waiting], p, tx[k], ty[k], stride, two);
          out[start + waiting] = two[0], out[start + k] = two[1];
          waiting = -1;
        }
      }
      if (waiting >= 0) out[start + waiting] = Sample(ix[waiting], tx[waiting], iy[waiting], ty[waiting]);
    }
#endif
    for (; k < n; ++k) out[start + k] = Sample(ix[k], tx[k], iy[k], ty[k]);
  }
}

uint32_t PointSampler::Sample(int32_t ix, float tx, int32_t iy, float ty) const {
  const int w = Picture.Width, h = Picture.Height;
  const size_t stride = static_cast<size_t>(w);
  const uint32_t* pixels = Picture.Pixels.data();
  {
    const float cols[2] = {1.0f - tx, tx}, rows[2] = {1.0f - ty, ty};
    Vec4 acc = Splat(0.0f);
    if (ix >= 0 && ix + 1 < w && iy >= 0 && iy + 1 < h) {
      const uint32_t* top = pixels + static_cast<size_t>(iy) * stride + static_cast<size_t>(ix);
      // Four clear taps sum to +0 with any weights the taps can have.
      if ((top[0] | top[1] | top[stride] | top[stride + 1]) == 0) return 0;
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
    return Pack(acc);
  }
}

}  // namespace gr
