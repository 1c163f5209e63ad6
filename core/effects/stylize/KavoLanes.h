// Eight pixels at once for the Kavo filters' hot loops, on processors with
// AVX2 (the caller checks Wide()). Each lane runs the same IEEE float
// operations in the same order as the one-pixel code beside it (the build
// forbids fused multiply-add), so a row gives the same bytes on either path.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define KAVO_WIDE __attribute__((target("avx2")))

namespace gr::KavoEffect::Lanes {

typedef float Floats __attribute__((vector_size(32)));

// Whether the filters take the eight-lane code: the processor has AVX2 and
// UseWideLanes has not turned it off.
bool Wide();

// Whether every value of a w x h picture of c channels has a 32-bit index.
inline bool Indexable(int32_t w, int32_t h, int32_t c) {
  return static_cast<int64_t>(w) * h * c < (int64_t{1} << 31) - 8;
}

// The sizes bilinear sampling clamps to, in lanes.
struct Bounds {
  __m256 MaxX, MaxY;
  __m256i LastX, LastY, Width;
};

KAVO_WIDE [[gnu::always_inline]] inline Bounds MakeBounds(int32_t w, int32_t h) {
  return {_mm256_set1_ps(static_cast<float>(w - 1)), _mm256_set1_ps(static_cast<float>(h - 1)),
          _mm256_set1_epi32(w - 1), _mm256_set1_epi32(h - 1), _mm256_set1_epi32(w)};
}

// std::clamp(v, 0, hi) lane by lane, not-a-number and -0 included.
KAVO_WIDE [[gnu::always_inline]] inline __m256 ClampZero(__m256 v, __m256 hi) {
  return _mm256_min_ps(hi, _mm256_max_ps(_mm256_setzero_ps(), v));
}

// The pixel index from 32 bit values: lanes of whole numbers as floats.
KAVO_WIDE [[gnu::always_inline]] inline __m256 Float(__m256i v) { return _mm256_cvtepi32_ps(v); }

// Bilinear sample with clamping of a C-channel picture at (x, y) for eight
// points: out[k] holds channel k.
template <int C>
KAVO_WIDE [[gnu::always_inline]] inline void Sample(const float* p, const Bounds& b, __m256 x, __m256 y,
                                                     __m256* out) {
  x = ClampZero(x, b.MaxX);
  y = ClampZero(y, b.MaxY);
  const __m256i x0 = _mm256_cvttps_epi32(x);
  const __m256i y0 = _mm256_cvttps_epi32(y);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, one), b.LastX);
  const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, one), b.LastY);
  const __m256 fx = _mm256_sub_ps(x, Float(x0));
  const __m256 fy = _mm256_sub_ps(y, Float(y0));
  const __m256i r0 = _mm256_mullo_epi32(y0, b.Width);
  const __m256i r1 = _mm256_mullo_epi32(y1, b.Width);
  const __m256i c = _mm256_set1_epi32(C);
  const __m256i ia = _mm256_mullo_epi32(_mm256_add_epi32(r0, x0), c);
  const __m256i ib = _mm256_mullo_epi32(_mm256_add_epi32(r0, x1), c);
  const __m256i ic = _mm256_mullo_epi32(_mm256_add_epi32(r1, x0), c);
  const __m256i id = _mm256_mullo_epi32(_mm256_add_epi32(r1, x1), c);
  const __m256 unit = _mm256_set1_ps(1.0f);
  const __m256 gx = _mm256_sub_ps(unit, fx);
  const __m256 gy = _mm256_sub_ps(unit, fy);
  for (int k = 0; k < C; ++k) {
    const __m256 va = _mm256_i32gather_ps(p + k, ia, 4);
    const __m256 vb = _mm256_i32gather_ps(p + k, ib, 4);
    const __m256 vc = _mm256_i32gather_ps(p + k, ic, 4);
    const __m256 vd = _mm256_i32gather_ps(p + k, id, 4);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(va, gx), _mm256_mul_ps(vb, fx));
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(vc, gx), _mm256_mul_ps(vd, fx));
    out[k] = _mm256_add_ps(_mm256_mul_ps(top, gy), _mm256_mul_ps(bottom, fy));
  }
}

// Channel k of eight consecutive pixels of a C-channel row.
template <int C>
KAVO_WIDE [[gnu::always_inline]] inline __m256 Channel(const float* pixels, int k) {
  if constexpr (C == 1) {
    return _mm256_loadu_ps(pixels);
  } else {
    const __m256i index = _mm256_setr_epi32(0, C, 2 * C, 3 * C, 4 * C, 5 * C, 6 * C, 7 * C);
    return _mm256_i32gather_ps(pixels + k, index, 4);
  }
}

// The lane numbers 0 ... 7 as floats plus x.
KAVO_WIDE [[gnu::always_inline]] inline __m256 Columns(int32_t x) {
  return Float(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

}  // namespace gr::KavoEffect::Lanes
