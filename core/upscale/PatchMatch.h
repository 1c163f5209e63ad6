// The search of the self-example step: which 5 × 5 patch of a 9 × 9
// neighbourhood of the blurred plane is closest to the 5 × 5 patch around
// a new pixel, one pixel at a time or four at once in SSE lanes. Both give
// the same codes: the squared differences are summed row by row in the same
// order, and the first of equally close patches wins.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace gr::Upscaler {

// The code l + 5k of the patch of rows k .. k + 4 and columns l .. l + 4 of
// around closest to q.
uint8_t BestPatch(const float (&q)[5][5], const float (&around)[9][9]);

// BestPatch for four pixels whose values sit in the four lanes.
void BestPatches(const __m128 (&q)[5][5], const __m128 (&around)[9][9], uint8_t (&codes)[4]);

// The codes of one row of new pixels. eRows: the five rows of the
// interpolated plane around the row (nw wide); eColumns: the five columns
// around each new pixel (reflected); bRows: the nine rows of the blurred
// plane around the row's mapped one; nineColumns: the nine columns of the
// blurred plane around each pixel's mapped column.
void MatchRow(const float* const (&eRows)[5], const int32_t* eColumns, const float* const (&bRows)[9],
              const int32_t* nineColumns, int32_t nw, uint8_t* codes);

}  // namespace gr::Upscaler
