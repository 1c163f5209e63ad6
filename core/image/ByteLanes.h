// Bytes widened to 16-bit lanes for blends of the form
// (under × (255 − a) + paint × a) / 255: no term exceeds 16 bits, so eight
// bytes are worked at once with the same integer results as scalar code.
#pragma once

#include <emmintrin.h>

namespace gr::ByteLanes {

// t / 255 rounded down, as (t + 1 + (t >> 8)) >> 8, in each lane: exact for
// every t up to 65,280, which covers 255 × 255 plus a rounding term of up
// to 255.
inline __m128i DivideBy255(__m128i t) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_srli_epi16(t, 8)), 8);
}

// under × (255 − a) + paint × a in each lane (lanes of 0..255).
inline __m128i Mix(__m128i under, __m128i paint, __m128i a) {
  return _mm_add_epi16(_mm_mullo_epi16(under, _mm_sub_epi16(_mm_set1_epi16(255), a)), _mm_mullo_epi16(paint, a));
}

}  // namespace gr::ByteLanes
