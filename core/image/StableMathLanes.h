// StableMath's exponential and logarithm on two doubles at once, in the two
// lanes of an SSE2 register. Each lane runs the same operations in the same
// order as StableMath::Exp and StableMath::Log, so every result has the same
// bits as the scalar function's; a pair with a lane outside the functions'
// polynomial range (tiny, huge, not a number, not positive) is handed to the
// scalar functions whole.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/image/StableMath.h"
#include "core/image/StableMathInternal.h"

namespace gr::StableMathLanes {

// The scalar functions' own constants.
namespace constants {
using StableMath::detail::kSmallestNormal;
using StableMath::detail::kExpLimit;
using StableMath::detail::E0;
using StableMath::detail::E1;
using StableMath::detail::E2;
using StableMath::detail::E3;
using StableMath::detail::L0;
using StableMath::detail::L1;
using StableMath::detail::L2;
using StableMath::detail::L3;
using StableMath::detail::L4;
using StableMath::detail::L5;
using StableMath::detail::L6;
using StableMath::detail::L7;
using StableMath::detail::L8;
using StableMath::detail::L9;
using StableMath::detail::L10;
using StableMath::detail::L11;
}  // namespace constants

namespace detail {

// a where mask is set, else b.
inline __m128d Select(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

inline __m128d Abs(__m128d x) {
  return _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll)));
}

// v + 0.5 where v's sign source is at least 0, else v - 0.5.
inline __m128d RoundAway(__m128d sign, __m128d v) {
  const __m128d up = _mm_cmpge_pd(sign, _mm_setzero_pd());
  return Select(up, _mm_add_pd(v, _mm_set1_pd(0.5)), _mm_sub_pd(v, _mm_set1_pd(0.5)));
}

}  // namespace detail

// {Exp(x0), Exp(x1)}.
inline void Exp(double x0, double x1, double& e0, double& e1) {
  using namespace constants;
  using detail::RoundAway;
  const __m128d x = _mm_set_pd(x1, x0);
  const __m128d ax = detail::Abs(x);
  // Both lanes in kSmallestNormal <= |x| < kExpLimit (false for a NaN).
  const __m128d fast =
      _mm_and_pd(_mm_cmplt_pd(ax, _mm_set1_pd(kExpLimit)), _mm_cmpge_pd(ax, _mm_set1_pd(kSmallestNormal)));
  if (_mm_movemask_pd(fast) != 3) {
    e0 = StableMath::Exp(x0);
    e1 = StableMath::Exp(x1);
    return;
  }
  const __m128d t = RoundAway(x, _mm_mul_pd(x, _mm_set1_pd(1.4426950408889634)));
  const __m128i k = _mm_cvttpd_epi32(t);
  const __m128d kd = _mm_cvtepi32_pd(k);
  const __m128d lo = _mm_mul_pd(kd, _mm_set1_pd(1.7239444525614835e-13));
  const __m128d x1d = _mm_sub_pd(x, _mm_mul_pd(kd, _mm_set1_pd(0.6931471805601177)));
  const __m128d v = _mm_add_pd(x1d, lo);
  const __m128i j = _mm_cvttpd_epi32(RoundAway(v, _mm_mul_pd(v, _mm_set1_pd(64))));
  const __m128d x2 = _mm_sub_pd(x1d, _mm_mul_pd(_mm_cvtepi32_pd(j), _mm_set1_pd(0.015625)));
  const __m128d r = _mm_add_pd(x2, lo);
  const __m128d z = _mm_mul_pd(r, r);
  const __m128d p = _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(z, _mm_set1_pd(E0)), _mm_set1_pd(E1)), r),
                               _mm_add_pd(_mm_mul_pd(z, _mm_set1_pd(E2)), _mm_set1_pd(E3)));
  const __m128d q = _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(r, p), _mm_set1_pd(0.5)), z), lo);
  const int j0 = _mm_cvtsi128_si32(j), j1 = _mm_cvtsi128_si32(_mm_srli_si128(j, 4));
  const StableMath::detail::ExpEntry& entry0 = StableMath::detail::ExpTable(j0);
  const StableMath::detail::ExpEntry& entry1 = StableMath::detail::ExpTable(j1);
  const __m128d hi = _mm_set_pd(entry1.Hi, entry0.Hi);
  const __m128d low = _mm_set_pd(entry1.Lo, entry0.Lo);
  const __m128d one = _mm_set1_pd(1);
  const __m128d s = _mm_add_pd(hi, one);
  __m128d f = _mm_add_pd(_mm_sub_pd(hi, _mm_sub_pd(s, one)), low);
  const __m128d e = _mm_add_pd(s, f);
  f = _mm_sub_pd(f, _mm_sub_pd(e, s));
  __m128d res = _mm_add_pd(
      _mm_mul_pd(x2, e),
      _mm_add_pd(_mm_mul_pd(q, e), _mm_add_pd(f, _mm_add_pd(_mm_mul_pd(q, f), _mm_mul_pd(x2, f)))));
  res = _mm_add_pd(res, e);
  // 2^k from the biased exponent k + 1023 (positive in the fast range).
  const __m128i biased = _mm_unpacklo_epi32(_mm_add_epi32(k, _mm_set1_epi32(1023)), _mm_setzero_si128());
  const __m128d scale = _mm_castsi128_pd(_mm_slli_epi64(biased, 52));
  const __m128d result = _mm_mul_pd(res, scale);
  e0 = _mm_cvtsd_f64(result);
  e1 = _mm_cvtsd_f64(_mm_unpackhi_pd(result, result));
}

namespace detail {

// Splits a positive normal finite x as Log does: x = 2^e (1 + u) with
// sqrt(2)/2 <= 1 + u < sqrt(2); the reduced argument comes back as 1 + u.
inline double Split(double x, int& exponent) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint64_t m = bits & 0xFFFFFFFFFFFFFull;
  exponent = static_cast<int>(bits >> 52) - 1023;
  if (m < 0x6A09E667F3BCDull) return std::bit_cast<double>(m + 0x3FF0000000000000ull);
  exponent = exponent + 1;
  return std::bit_cast<double>(m + 0x3FE0000000000000ull);
}

inline __m128d Poly(__m128d x, double c) { return _mm_add_pd(x, _mm_set1_pd(c)); }

}  // namespace detail

// {Log(x0), Log(x1)}.
inline void Log(double x0, double x1, double& l0, double& l1) {
  using namespace constants;
  const auto slow = [](double x) {
    return x < kSmallestNormal || std::isnan(x) || x == std::numeric_limits<double>::infinity();
  };
  if (slow(x0) || slow(x1)) {
    l0 = StableMath::Log(x0);
    l1 = StableMath::Log(x1);
    return;
  }
  int e0, e1;
  const double f0 = detail::Split(x0, e0), f1 = detail::Split(x1, e1);
  const __m128d u = _mm_sub_pd(_mm_set_pd(f1, f0), _mm_set1_pd(1));
  // log(1 + u), as StableMath's kernel forms it.
  const __m128d s = _mm_div_pd(u, _mm_add_pd(u, _mm_set1_pd(2)));
  const __m128d hu = _mm_mul_pd(u, _mm_set1_pd(0.5));
  const __m128d hfsq = _mm_mul_pd(u, hu);
  const __m128d c3 = _mm_mul_pd(hu, hfsq);
  const __m128d z = _mm_mul_pd(s, s);
  const __m128d w = _mm_mul_pd(z, z);
  using detail::Poly;
  __m128d p = Poly(_mm_mul_pd(w, _mm_set1_pd(L0)), L1);
  p = Poly(_mm_mul_pd(p, w), L2);
  p = Poly(_mm_mul_pd(p, w), L3);
  p = Poly(_mm_mul_pd(p, w), L4);
  p = Poly(p, L5);
  __m128d q = Poly(_mm_mul_pd(w, _mm_set1_pd(L6)), L7);
  q = Poly(_mm_mul_pd(q, w), L8);
  q = Poly(_mm_mul_pd(q, w), L9);
  __m128d r = Poly(_mm_mul_pd(w, q), L10);
  r = _mm_add_pd(r, _mm_mul_pd(p, z));
  r = Poly(r, L11);
  __m128d t = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2), r), z), s);
  t = _mm_add_pd(t, c3);
  t = _mm_sub_pd(t, hfsq);
  t = _mm_sub_pd(t, _mm_mul_pd(c3, s));
  const __m128d kernel = _mm_add_pd(u, t);
  const __m128d ed = _mm_set_pd(static_cast<double>(e1), static_cast<double>(e0));
  const __m128d result = _mm_add_pd(_mm_add_pd(kernel, _mm_mul_pd(ed, _mm_set1_pd(5.5459262969660605e-09))),
                                    _mm_mul_pd(ed, _mm_set1_pd(0.693147175014019)));
  l0 = _mm_cvtsd_f64(result);
  l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(result, result));
}

}  // namespace gr::StableMathLanes
