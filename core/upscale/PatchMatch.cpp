/*
 * Chooses, for each new pixel of a row, the offset inside its 9 × 9 neighbourhood where a 5 × 5
 * patch differs least from the pixel's own, by the sum of squared differences. MatchRow gathers
 * the samples through the column tables and passes four pixels at a time to BestPatches, then the
 * remainder singly to BestPatch. Nothing is kept between calls; the caller owns the codes.
 */
#include "core/upscale/PatchMatch.h"

#include <limits>

namespace gr::Upscaler {

uint8_t BestPatch(const float (&q)[5][5], const float (&around)[9][9]) {
  float best = std::numeric_limits<float>::infinity();
  uint8_t code = 0;
  for (int k = 0; k < 5; ++k) {
    for (int l = 0; l < 5; ++l) {
      // A candidate stops once its partial sum reaches the best, which
      // cannot change the choice: the partial sums never decrease.
      float score = 0;
      bool abandoned = false;
      for (int r = 0; r < 5 && !abandoned; ++r) {
        for (int c = 0; c < 5; ++c) {
          const float d = around[k + r][l + c] - q[r][c];
          score += d * d;
        }
        // Tested after each row of five. Equality also stops the candidate, which is what lets the
        // earlier of two equal patches keep its place.
        abandoned = score >= best;
      }
      if (!abandoned) {
        best = score;
        // The offsets run row by row, so the centred patch (k = 2, l = 2) has code 12 and the last
        // one 24.
        code = static_cast<uint8_t>(l + 5 * k);
      }
    }
  }
  return code;
}

void BestPatches(const __m128 (&q)[5][5], const __m128 (&around)[9][9], uint8_t (&codes)[4]) {
  __m128 best = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 code = _mm_setzero_ps();
  for (int k = 0; k < 5; ++k) {
    for (int l = 0; l < 5; ++l) {
      __m128 score = _mm_setzero_ps();
      bool open = true;
      for (int r = 0; r < 5 && open; ++r) {
        for (int c = 0; c < 5; ++c) {
          const __m128 d = _mm_sub_ps(around[k + r][l + c], q[r][c]);
          score = _mm_add_ps(score, _mm_mul_ps(d, d));
        }
        // Done once no lane can still come below its best.
        open = _mm_movemask_ps(_mm_cmplt_ps(score, best)) != 0;
      }
      // The lanes share one loop, so a candidate is dropped only when it has lost in all four.
      if (!open) continue;
      const __m128 better = _mm_cmplt_ps(score, best);
      best = _mm_or_ps(_mm_and_ps(better, score), _mm_andnot_ps(better, best));
      // The mask keeps the old code in lanes that did not improve. Codes travel as floats to share
      // that mask; 0 to 24 are exact.
      code = _mm_or_ps(_mm_and_ps(better, _mm_set1_ps(static_cast<float>(l + 5 * k))), _mm_andnot_ps(better, code));
    }
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, code);
  for (int t = 0; t < 4; ++t) codes[t] = static_cast<uint8_t>(lanes[t]);
}

void MatchRow(const float* const (&eRows)[5], const int32_t* eColumns, const float* const (&bRows)[9],
              const int32_t* nineColumns, int32_t nw, uint8_t* codes) {
  int32_t x = 0;
  // With nw = 10 the groups start at 0 and 4, and pixels 8 and 9 go to the loop below.
  for (; x + 3 < nw; x += 4) {
    const int32_t* bc[4];
    for (int t = 0; t < 4; ++t) bc[t] = nineColumns + static_cast<size_t>(x + t) * 9;
    __m128 around[9][9];
    for (int j = 0; j < 9; ++j) {
      const float* row = bRows[j];
      for (int i = 0; i < 9; ++i) around[j][i] = _mm_setr_ps(row[bc[0][i]], row[bc[1][i]], row[bc[2][i]], row[bc[3][i]]);
    }
    __m128 q[5][5];
    // The loads reach from column x - 2 to x + 5: with nw = 10 and x = 4 they read 2 to 9. Nearer
    // the ends the reflected column table is needed.
    if (x >= 2 && x + 5 < nw) {
      // Inside the row the four pixels' patches are side by side.
      for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) q[r][c] = _mm_loadu_ps(eRows[r] + x + c - 2);
      }
    } else {
      // Each pixel has five consecutive entries, so steps of 5 reach the next lane's columns.
      const int32_t* ec = eColumns + static_cast<size_t>(x) * 5;
      for (int r = 0; r < 5; ++r) {
        const float* row = eRows[r];
        for (int c = 0; c < 5; ++c) q[r][c] = _mm_setr_ps(row[ec[c]], row[ec[5 + c]], row[ec[10 + c]], row[ec[15 + c]]);
      }
    }
    uint8_t four[4];
    BestPatches(q, around, four);
    for (int t = 0; t < 4; ++t) codes[x + t] = four[t];
  }
  for (; x < nw; ++x) {
    float q[5][5], around[9][9];
    const int32_t* ec = eColumns + static_cast<size_t>(x) * 5;
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) q[r][c] = eRows[r][ec[c]];
    }
    const int32_t* bc = nineColumns + static_cast<size_t>(x) * 9;
    for (int j = 0; j < 9; ++j) {
      for (int i = 0; i < 9; ++i) around[j][i] = bRows[j][bc[i]];
    }
    codes[x] = BestPatch(q, around);
  }
}

}  // namespace gr::Upscaler
