// Four premultiplied channels (B, G, R, A in byte units 0..255) as one SIMD
// value, for the filter and sampling kernels. Each lane is an ordinary IEEE
// float operation, so vector and scalar code give the same bits.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gr {

typedef float Vec4 __attribute__((vector_size(16)));

inline Vec4 Splat(float v) { return Vec4{v, v, v, v}; }

// The channels of a packed 0xAARRGGBB pixel as floats.
inline Vec4 Unpack(uint32_t pixel) {
#if defined(__SSE2__)
  __m128i zero = _mm_setzero_si128();
  __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(pixel));
  __m128i words = _mm_unpacklo_epi8(bytes, zero);
  return reinterpret_cast<Vec4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
#else
  return Vec4{static_cast<float>(pixel & 255u), static_cast<float>((pixel >> 8) & 255u),
              static_cast<float>((pixel >> 16) & 255u), static_cast<float>(pixel >> 24)};
#endif
}

// Back to a pixel: each channel clamped to 0..255 (not-a-number gives 0),
// colour channels limited to alpha so the result stays premultiplied, then
// rounded half up.
inline uint32_t Pack(Vec4 v) {
#if defined(__SSE2__)
  __m128 x = reinterpret_cast<__m128>(v);
  x = _mm_max_ps(x, _mm_setzero_ps());  // NaN lanes take the second operand
  x = _mm_min_ps(x, _mm_set1_ps(255.0f));
  x = _mm_min_ps(x, _mm_shuffle_ps(x, x, 0xFF));
  __m128i i = _mm_cvttps_epi32(_mm_add_ps(x, _mm_set1_ps(0.5f)));
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(i));
#else
  float c[4];
  for (int k = 0; k < 4; ++k) {
    float x = v[k];
    x = x > 0.0f ? x : 0.0f;
    c[k] = x < 255.0f ? x : 255.0f;
  }
  uint32_t out = static_cast<uint32_t>(c[3] + 0.5f) << 24;
  for (int k = 0; k < 3; ++k) {
    float x = c[k] < c[3] ? c[k] : c[3];
    out |= static_cast<uint32_t>(x + 0.5f) << (8 * k);
  }
  return out;
#endif
}

}  // namespace gr
