// Two of the program's exponentials at once in one SSE2 register (four in
// one AVX2 register, for callers that have checked HasFourLanes): each lane
// is the same fixed sequence of IEEE double operations as StableMath::Exp,
// so a pair gives the bits of two scalar calls (arguments outside its
// range go to the scalar function lane by lane). Inline, so that a caller's
// independent exponentials can overlap.
#pragma once

#include <cstdint>

#include "core/image/StableMath.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace gr::PairMath {

// Whether this processor runs Exponential::Four (AVX2).
bool HasFourLanes();

typedef double Pair __attribute__((vector_size(16)));

// e^x lane by lane. A caller makes one and keeps it for its loop.
class Exponential {
 public:
  Exponential();
  Pair operator()(Pair x) const;
#if defined(__SSE2__)
  // Four lanes; only where HasFourLanes, from code compiled for AVX2.
  __attribute__((target("avx2"))) __m256d Four(__m256d x) const;
#endif

 private:
  static constexpr double kSmallestNormal = 2.2250738585072014e-308;
  static constexpr double kExpLimit = 700.0;
  static constexpr double E0 = 0.00138889115954389;
  static constexpr double E1 = 0.04166666666662047;
  static constexpr double E2 = 0.008333345443492927;
  static constexpr double E3 = 0.1666666666665743;
  // The part of the exponential that depends on its table index j alone,
  // formed once per index exactly as each call forms it: Steps[j - kFirst].
  struct Step {
    double E, F;
  };
  static constexpr int kFirst = -23;
  Step Steps[69];
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline Pair Exponential::operator()(Pair value) const {
  const __m128d x = reinterpret_cast<__m128d>(value);
  const __m128d ax = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
  // Lanes at or beyond the limit, not-a-number or below the smallest normal
  // are left to the scalar function.
  const __m128d inside = _mm_and_pd(_mm_cmplt_pd(ax, _mm_set1_pd(kExpLimit)), _mm_cmpge_pd(ax, _mm_set1_pd(kSmallestNormal)));
  const int insideMask = _mm_movemask_pd(inside);
  const __m128d half = _mm_set1_pd(0.5), minusHalf = _mm_set1_pd(-0.5);
  auto signedHalf = [&](__m128d v) {
    const __m128d positive = _mm_cmpge_pd(v, _mm_setzero_pd());
    return _mm_or_pd(_mm_and_pd(positive, half), _mm_andnot_pd(positive, minusHalf));
  };
  __m128d t = _mm_mul_pd(x, _mm_set1_pd(1.4426950408889634));
  t = _mm_add_pd(t, signedHalf(x));
  const __m128i k = _mm_cvttpd_epi32(t);
  const __m128d kd = _mm_cvtepi32_pd(k);
  const __m128d lo = _mm_mul_pd(kd, _mm_set1_pd(1.7239444525614835e-13));
  const __m128d x1 = _mm_sub_pd(x, _mm_mul_pd(kd, _mm_set1_pd(0.6931471805601177)));
  __m128d v = _mm_add_pd(x1, lo);
  v = _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(64.0)), signedHalf(v));
  const __m128i j = _mm_cvttpd_epi32(v);
  const __m128d x2 = _mm_sub_pd(x1, _mm_mul_pd(_mm_cvtepi32_pd(j), _mm_set1_pd(0.015625)));
  const __m128d r = _mm_add_pd(x2, lo);
  const __m128d z = _mm_mul_pd(r, r);
  const __m128d p = _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(z, _mm_set1_pd(E0)), _mm_set1_pd(E1)), r),
                               _mm_add_pd(_mm_mul_pd(z, _mm_set1_pd(E2)), _mm_set1_pd(E3)));
  const __m128d q = _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(r, p), half), z), lo);
  // Lanes left to the scalar function take index 0 here.
  int index[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), j);
  const int j0 = (insideMask & 1) ? index[0] : 0, j1 = (insideMask & 2) ? index[1] : 0;
  const Step& s0 = Steps[j0 - kFirst];
  const Step& s1 = Steps[j1 - kFirst];
  const __m128d e = _mm_set_pd(s1.E, s0.E), f = _mm_set_pd(s1.F, s0.F);
  __m128d res = _mm_add_pd(
      _mm_mul_pd(x2, e),
      _mm_add_pd(_mm_mul_pd(q, e), _mm_add_pd(f, _mm_add_pd(_mm_mul_pd(q, f), _mm_mul_pd(x2, f)))));
  res = _mm_add_pd(res, e);
  const __m128i biased = _mm_add_epi32(k, _mm_set1_epi32(1023));
  const __m128i scale = _mm_slli_epi64(_mm_unpacklo_epi32(biased, _mm_setzero_si128()), 52);
  Pair out = reinterpret_cast<Pair>(_mm_mul_pd(res, _mm_castsi128_pd(scale)));
  if (insideMask != 3) {
    for (int lane = 0; lane < 2; ++lane) {
      if (!(insideMask & (1 << lane))) out[lane] = StableMath::Exp(value[lane]);
    }
  }
  return out;
}

// The same operations as the pair above, four lanes wide.
[[gnu::always_inline]] inline __attribute__((target("avx2"))) __m256d Exponential::Four(__m256d x) const {
  const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(kExpLimit), _CMP_LT_OS),
                                       _mm256_cmp_pd(ax, _mm256_set1_pd(kSmallestNormal), _CMP_GE_OS));
  const int insideMask = _mm256_movemask_pd(inside);
  const __m256d half = _mm256_set1_pd(0.5), minusHalf = _mm256_set1_pd(-0.5);
  auto signedHalf = [&](__m256d v) __attribute__((target("avx2"))) {
    const __m256d positive = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GE_OS);
    return _mm256_or_pd(_mm256_and_pd(positive, half), _mm256_andnot_pd(positive, minusHalf));
  };
  __m256d t = _mm256_mul_pd(x, _mm256_set1_pd(1.4426950408889634));
  t = _mm256_add_pd(t, signedHalf(x));
  const __m128i k = _mm256_cvttpd_epi32(t);
  const __m256d kd = _mm256_cvtepi32_pd(k);
  const __m256d lo = _mm256_mul_pd(kd, _mm256_set1_pd(1.7239444525614835e-13));
  const __m256d x1 = _mm256_sub_pd(x, _mm256_mul_pd(kd, _mm256_set1_pd(0.6931471805601177)));
  __m256d v = _mm256_add_pd(x1, lo);
  v = _mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(64.0)), signedHalf(v));
  const __m128i j = _mm256_cvttpd_epi32(v);
  const __m256d x2 = _mm256_sub_pd(x1, _mm256_mul_pd(_mm256_cvtepi32_pd(j), _mm256_set1_pd(0.015625)));
  const __m256d r = _mm256_add_pd(x2, lo);
  const __m256d z = _mm256_mul_pd(r, r);
  const __m256d p =
      _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(z, _mm256_set1_pd(E0)), _mm256_set1_pd(E1)), r),
                    _mm256_add_pd(_mm256_mul_pd(z, _mm256_set1_pd(E2)), _mm256_set1_pd(E3)));
  const __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(r, p), half), z), lo);
  // Lanes left to the scalar function take index 0 here.
  int index[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), j);
  const Step* s[4];
  for (int lane = 0; lane < 4; ++lane) s[lane] = &Steps[((insideMask >> lane) & 1 ? index[lane] : 0) - kFirst];
  // Each step's E and F lie side by side: four pairs, turned into a vector
  // of E and one of F.
  const __m256d steps02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&s[0]->E)), _mm_loadu_pd(&s[2]->E), 1);
  const __m256d steps13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&s[1]->E)), _mm_loadu_pd(&s[3]->E), 1);
  const __m256d e = _mm256_unpacklo_pd(steps02, steps13), f = _mm256_unpackhi_pd(steps02, steps13);
  __m256d res = _mm256_add_pd(
      _mm256_mul_pd(x2, e),
      _mm256_add_pd(_mm256_mul_pd(q, e),
                    _mm256_add_pd(f, _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_mul_pd(x2, f)))));
  res = _mm256_add_pd(res, e);
  const __m128i biased = _mm_add_epi32(k, _mm_set1_epi32(1023));
  const __m256i scale = _mm256_slli_epi64(_mm256_cvtepu32_epi64(biased), 52);
  __m256d out = _mm256_mul_pd(res, _mm256_castsi256_pd(scale));
  if (insideMask != 15) {
    alignas(32) double lanes[4], values[4];
    _mm256_store_pd(lanes, out);
    _mm256_store_pd(values, x);
    for (int lane = 0; lane < 4; ++lane) {
      if (!(insideMask & (1 << lane))) lanes[lane] = StableMath::Exp(values[lane]);
    }
    out = _mm256_load_pd(lanes);
  }
  return out;
}
#else
inline Pair Exponential::operator()(Pair value) const { return Pair{StableMath::Exp(value[0]), StableMath::Exp(value[1])}; }
#endif

}  // namespace gr::PairMath
