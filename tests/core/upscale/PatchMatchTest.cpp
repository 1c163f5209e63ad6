/*
 * Holds the vector patch search to the answers of the plain one. BestPatch compares a 5 × 5 patch
 * with the 25 positions in a 9 × 9 window and returns a code; BestPatches does this for four
 * pixels at once, and MatchRow for a whole row through column tables. BestPatch itself is pinned
 * by a known copy and by a tie.
 */
#include "core/upscale/PatchMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "UpscalePictures.h"

namespace gr::Upscaler {
namespace {

// Values of a few levels only, so that many candidates tie and the first
// of them must win in both searches.
float Level(uint32_t& state, int levels) {
  // The generator's high byte is used because the low bits of such a sequence repeat quickly. The
  // state passes by reference, so every call continues the same reproducible sequence.
  state = state * 1664525u + 1013904223u;
  return static_cast<float>((state >> 24) % levels) / static_cast<float>(levels);
}

TEST(UpscalerPatchMatch, FourLanesChooseWhatOnePixelAtATimeChooses) {
  uint32_t state = 12345;
  for (int round = 0; round < 400; ++round) {
    // Two levels give only 0 and 0.5, whose differences add up without rounding, so ties are
    // exact. The 200 levels of the odd rounds make clear winners likelier.
    const int levels = round % 2 == 0 ? 2 : 200;
    float q[4][5][5], around[4][9][9];
    __m128 qLanes[5][5], aroundLanes[9][9];
    for (auto& lane : q) {
      for (auto& row : lane) {
        for (float& v : row) v = Level(state, levels);
      }
    }
    for (auto& lane : around) {
      for (auto& row : lane) {
        for (float& v : row) v = Level(state, levels);
      }
    }
    for (int r = 0; r < 5; ++r) {
      // The setr form puts its first argument in lane 0, so codes[t] belongs to q[t]; the set form
      // would reverse the lanes.
      for (int c = 0; c < 5; ++c) qLanes[r][c] = _mm_setr_ps(q[0][r][c], q[1][r][c], q[2][r][c], q[3][r][c]);
    }
    for (int j = 0; j < 9; ++j) {
      for (int i = 0; i < 9; ++i) {
        aroundLanes[j][i] = _mm_setr_ps(around[0][j][i], around[1][j][i], around[2][j][i], around[3][j][i]);
      }
    }
    uint8_t codes[4];
    BestPatches(qLanes, aroundLanes, codes);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(codes[t], BestPatch(q[t], around[t])) << "round " << round << ", lane " << t;
  }
}

TEST(UpscalerPatchMatch, AnExactCopyIsFoundAndTheFirstOfEqualsWins) {
  float around[9][9], q[5][5];
  for (int j = 0; j < 9; ++j) {
    for (int i = 0; i < 9; ++i) around[j][i] = static_cast<float>(j * 9 + i) / 81;
  }
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) q[r][c] = around[3 + r][1 + c];
  }
  // The code is column offset + 5 × row offset, so a copy taken at row 3, column 1 gives 16. The
  // ramp's values are all different, so no other position matches exactly.
  EXPECT_EQ(BestPatch(q, around), 1 + 5 * 3);
  float flat[9][9];
  for (auto& row : flat) std::fill(std::begin(row), std::end(row), 0.5f);
  EXPECT_EQ(BestPatch(q, flat), 0);
}

TEST(UpscalerPatchMatch, RowsMatchWhateverTheirWidth) {
  // Rows of every width from 1 to 13 (lane groups, tails, edges), against
  // the one-pixel search with the same reflected windows.
  for (int32_t nw = 1; nw <= 13; ++nw) {
    const Plane e = test::ScenePlane(nw, 5, 3), b = test::ScenePlane(nw + 4, 9, 4);
    const float* eRows[5];
    const float* bRows[9];
    for (int r = 0; r < 5; ++r) eRows[r] = &e.P[static_cast<size_t>(r) * nw];
    for (int j = 0; j < 9; ++j) bRows[j] = &b.P[static_cast<size_t>(j) * b.W];
    std::vector<int32_t> eColumns(static_cast<size_t>(nw) * 5), nineColumns(static_cast<size_t>(nw) * 9);
    for (int32_t x = 0; x < nw; ++x) {
      // Each pixel owns five consecutive entries. The absolute value folds the left edge back and
      // the remainder keeps the index below nw, even at width 1.
      for (int c = 0; c < 5; ++c) eColumns[x * 5 + c] = std::abs(x - 2 + c) % nw;
      // The window start advances five columns for every four pixels, rounded down, and wraps at
      // the width of b: at nw = 13 and x = 12 it starts at 15, and its last entry is 23 % 17 = 6.
      for (int i = 0; i < 9; ++i) nineColumns[x * 9 + i] = (x * 5 / 4 + i) % b.W;
    }
    std::vector<uint8_t> codes(nw);
    MatchRow(eRows, eColumns.data(), bRows, nineColumns.data(), nw, codes.data());
    for (int32_t x = 0; x < nw; ++x) {
      float q[5][5], around[9][9];
      for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) q[r][c] = eRows[r][eColumns[x * 5 + c]];
      }
      for (int j = 0; j < 9; ++j) {
        for (int i = 0; i < 9; ++i) around[j][i] = bRows[j][nineColumns[x * 9 + i]];
      }
      EXPECT_EQ(codes[x], BestPatch(q, around)) << "width " << nw << ", x " << x;
    }
  }
}

}  // namespace
}  // namespace gr::Upscaler
