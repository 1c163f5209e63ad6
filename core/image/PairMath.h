// Two of the program's exponentials at once in one SSE2 register: each lane
// is the same fixed sequence of IEEE double operations as StableMath::Exp,
// so a pair gives the bits of two scalar calls (arguments outside its
// range go to the scalar function lane by lane). Inline, so that a caller's
// independent exponentials can overlap.
#pragma once

#include <cstdint>

#include "core/image/StableMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gr::PairMath {

typedef double Pair __attribute__((vector_size(16)));

// e^x lane by lane. A caller makes one and keeps it for its loop.
class Exponential {
 public:
  Exponential();
  Pair operator()(Pair x) const;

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
#else
inline Pair Exponential::operator()(Pair value) const { return Pair{StableMath::Exp(value[0]), StableMath::Exp(value[1])}; }
#endif

}  // namespace gr::PairMath
