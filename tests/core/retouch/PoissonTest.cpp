// The masked Poisson solver and the seam correction built on it.
#include <gtest/gtest.h>

#include <cmath>

#include "core/retouch/PatchFill.h"
#include "support/FilterPictures.h"

namespace gr::SmartEraser {
namespace {

using Planes = std::vector<std::vector<float>>;

// Harmonic interpolation by a dense solve: every unknown equals the mean of
// its existing neighbours.
std::vector<double> DirectSolve(const std::vector<uint8_t>& mask, const std::vector<float>& known, int32_t w, int32_t h) {
  // Each unknown gets a row number, and -1 marks the known pixels. The matrix below has one extra
  // column for the right-hand side.
  std::vector<int32_t> index(mask.size(), -1);
  int32_t n = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0) index[i] = n++;
  }
  std::vector<std::vector<double>> a(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n) + 1, 0.0));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t row = index[static_cast<size_t>(x + y * w)];
      if (row < 0) continue;
      auto& eq = a[static_cast<size_t>(row)];
      for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const int32_t nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        // The equation is count * x - sum of unknown neighbours = sum of known ones. A single
        // unknown between 10, 20, 30 and 40 gives 4x = 100, so 25. At the picture's border the
        // count is 3 or 2, since neighbours outside are skipped.
        eq[static_cast<size_t>(row)] += 1.0;
        const size_t k = static_cast<size_t>(nx + ny * w);
        if (index[k] >= 0) {
          eq[static_cast<size_t>(index[k])] -= 1.0;
        } else {
          eq[static_cast<size_t>(n)] += known[k];
        }
      }
    }
  }
  // Elimination without row swaps. The diagonal is the neighbour count and never smaller than the
  // other entries of its row together, so the pivots stay above 0 as long as each connected hole
  // touches a known pixel; a mask with no known pixel would have no unique solution.
  for (int32_t c = 0; c < n; ++c) {
    for (int32_t r = c + 1; r < n; ++r) {
      const double f = a[static_cast<size_t>(r)][static_cast<size_t>(c)] / a[static_cast<size_t>(c)][static_cast<size_t>(c)];
      if (f == 0.0) continue;
      for (int32_t k = c; k <= n; ++k) a[static_cast<size_t>(r)][static_cast<size_t>(k)] -= f * a[static_cast<size_t>(c)][static_cast<size_t>(k)];
    }
  }
  std::vector<double> x(static_cast<size_t>(n));
  // Back substitution: the last row has one unknown left, and each row above uses those already
  // solved.
  for (int32_t r = n - 1; r >= 0; --r) {
    double v = a[static_cast<size_t>(r)][static_cast<size_t>(n)];
    for (int32_t k = r + 1; k < n; ++k) v -= a[static_cast<size_t>(r)][static_cast<size_t>(k)] * x[static_cast<size_t>(k)];
    x[static_cast<size_t>(r)] = v / a[static_cast<size_t>(r)][static_cast<size_t>(r)];
  }
  std::vector<double> out(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) out[i] = index[i] >= 0 ? x[static_cast<size_t>(index[i])] : known[i];
  return out;
}

TEST(Poisson, ZeroGradientsGiveTheHarmonicInterpolation) {
  struct Case {
    int32_t LevelSize, N;
    double Tolerance;  // the coarsest grid converges; the cascade's 12 sweeps come close
  };
  for (const Case c : {Case{10, 12, 0.01}, Case{11, 30, 0.01}, Case{16, 12, 2.5}, Case{64, 24, 2.5}}) {
    constexpr int32_t w = 16, h = 16;
    std::vector<uint8_t> mask(w * h, 0);
    std::vector<float> values(w * h, 0.0f);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool inside = x >= 2 && x < 14 && y >= 2 && y < 14;
        mask[static_cast<size_t>(x + y * w)] = inside ? 1 : 0;
        // The remainder term makes the border uneven, so that a solver which merely spread the
        // border's average would miss.
        values[static_cast<size_t>(x + y * w)] = inside ? 0.0f : static_cast<float>(40 + 9 * x + 5 * y + (x * y) % 7 * 11);
      }
    }
    const std::vector<double> expected = DirectSolve(mask, values, w, h);
    Planes gx(1, std::vector<float>(w * h, 0.0f)), gy = gx, s{values};
    PatchFill::SolvePoisson(mask, w, h, c.LevelSize, c.LevelSize, gx, gy, s, c.N, 1);
    double worst = 0, total = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      worst = std::max(worst, std::fabs(s[0][i] - expected[i]));
      total += std::fabs(s[0][i] - expected[i]);
    }
    EXPECT_LT(worst, c.Tolerance) << "level " << c.LevelSize << " n " << c.N;
    // 144 is the 12 x 12 unknown pixels. The mean error must stay below half the worst-case
    // tolerance, so a single poor pixel is forgiven more readily than a general drift.
    EXPECT_LT(total / 144.0, c.Tolerance / 2.0) << "level " << c.LevelSize << " n " << c.N;
  }
}

TEST(Poisson, MaskWithoutUnknownsLeavesValues) {
  const std::vector<uint8_t> mask(20 * 20, 0);
  // Gradients of 1.5 would shift a cell as soon as the solver touched it.
  Planes gx(3, std::vector<float>(400, 1.5f)), gy = gx, s(3, std::vector<float>(400));
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < 400; ++i) s[c][i] = static_cast<float>(i * (c + 1) % 97);
  }
  const Planes before = s;
  PatchFill::SolvePoisson(mask, 20, 20, 400, 400, gx, gy, s, 30, 3);
  EXPECT_EQ(s, before);
  // A hole-free level gets no correction either.
  std::vector<uint32_t> pixels(400, 0xFF102030u);
  PatchFill::SeamCorrection(pixels, mask, 20, 20, 8, std::vector<int32_t>(400, -1));
  EXPECT_EQ(pixels, std::vector<uint32_t>(400, 0xFF102030u));
}

TEST(Poisson, SolverBoxEndsOnCoarsestCells) {
  std::vector<uint8_t> mask(200 * 100, 0);
  // The mask covers columns 70 to 94 and rows 40 to 51. After one coarsening a cell is 2 pixels
  // wide: columns 35 to 47, with one cell more on each side 34 to 48, which is 68 to 98 exclusive
  // in pixels. Without coarsening the margin is one pixel, giving 69 to 96.
  for (int32_t y = 40; y < 52; ++y) {
    for (int32_t x = 70; x < 95; ++x) mask[static_cast<size_t>(x + y * 200)] = 1;
  }
  // 200 x 100 with n = 12: one coarsening (100 x 50, n 6 stops it).
  EXPECT_EQ(PatchFill::SolverBox(mask, 200, 100, 12), (std::array<int32_t, 4>{68, 38, 98, 54}));
  EXPECT_EQ(PatchFill::SolverBox(mask, 200, 100, 4), (std::array<int32_t, 4>{69, 39, 96, 53}));
  EXPECT_EQ(PatchFill::SolverBox(std::vector<uint8_t>(200 * 100, 0), 200, 100, 12), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

TEST(Poisson, TilesSortCellsByTileInListOrder) {
  std::vector<int32_t> cells;
  for (int32_t y = 0; y < 20; ++y) {
    // The grid is 30 wide but the cells fill columns 0 to 19 of it, so a cell's position in the
    // list and its index differ.
    for (int32_t x = 0; x < 20; ++x) cells.push_back(x + y * 30);
  }
  const PatchFill::TileLayout tiles = PatchFill::Tiles(cells, 30);
  ASSERT_EQ(tiles.Across, 3);  // side 8 over columns 0..19
  ASSERT_EQ(tiles.Down, 3);
  // Nine tiles and one closing entry: tile k occupies Start[k] up to Start[k + 1], and the last
  // entry is the total.
  ASSERT_EQ(tiles.Start.size(), 10u);
  EXPECT_EQ(tiles.Start[1], 64);
  EXPECT_EQ(tiles.Start[9], 400);
  EXPECT_EQ(tiles.Order[0], 0);
  // Order holds positions in the list, not cells: position 20 is column 0 of row 1, whose cell
  // index is 30.
  EXPECT_EQ(tiles.Order[8], 20);  // second row of the first tile
  EXPECT_EQ(tiles.Order[64], 8);  // first cell of the second tile
}

// A grey picture whose hole is copied from two places: its left half from
// grey 100 beside the hole, its right half from a block of grey 100 + step
// far away, with the map of where each pixel came from.
struct Seam {
  static constexpr int32_t W = 96, H = 48;
  std::vector<uint32_t> Pixels = std::vector<uint32_t>(W * H);
  std::vector<uint8_t> Hole = std::vector<uint8_t>(W * H, 0);
  std::vector<int32_t> Map = std::vector<int32_t>(W * H, -1);

  static uint32_t Grey(int32_t v) { return 0xFF000000u | static_cast<uint32_t>(v) * 0x010101u; }

  explicit Seam(int32_t step) {
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const size_t i = static_cast<size_t>(x + y * W);
        Pixels[i] = Grey(x >= 70 ? 100 + step : 100);
      }
    }
    for (int32_t y = 12; y < 36; ++y) {
      for (int32_t x = 20; x < 44; ++x) {
        const size_t i = static_cast<size_t>(x + y * W);
        Hole[i] = 1;
        // Columns 20 to 31 copy from 5 to 16, columns 32 to 43 from 77 to 88. Both ranges lie
        // outside the hole, so the copy below reads finished pixels whatever the order.
        const int32_t from = x < 32 ? x - 15 : x + 45;
        Map[i] = from + y * W;
        Pixels[i] = Pixels[static_cast<size_t>(Map[i])];
      }
    }
  }
  int32_t At(int32_t x, int32_t y) const { return static_cast<int32_t>(Pixels[static_cast<size_t>(x + y * W)] & 255u); }
};

TEST(Poisson, SeamCorrectionFadesWithTheStep) {
  struct Case {
    int32_t Step;
    double Corrected;  // share of the step removed
  };
  // The share falls in a straight line from 1 at step 16 to 0 at step 48: at 40 it is (48 - 40) /
  // 32 = 0.25, which leaves 100 + 40 * 0.75 = 130.
  for (const Case c : {Case{8, 1.0}, Case{16, 1.0}, Case{32, 0.5}, Case{40, 0.25}, Case{48, 0.0}, Case{64, 0.0}}) {
    Seam seam(c.Step);
    PatchFill::SeamCorrection(seam.Pixels, seam.Hole, Seam::W, Seam::H, 12, seam.Map);
    const double expected = 100 + c.Step * (1.0 - c.Corrected);
    EXPECT_NEAR(seam.At(38, 24), expected, 2.0) << c.Step;
    // The half copied from beside the hole needs no correction.
    EXPECT_NEAR(seam.At(24, 24), 100, 2.0) << c.Step;
    EXPECT_EQ(seam.Pixels[0], Seam::Grey(100));
  }
}

TEST(Poisson, CoherentCopiesAreLeftAlone) {
  // The whole hole copied from one place keeps its pixels exactly.
  Seam seam(0);
  for (size_t i = 0; i < seam.Map.size(); ++i) {
    // One offset of -15 for the whole hole, so neighbouring pixels have neighbouring sources and
    // there is no seam to correct.
    if (seam.Hole[i] != 0) seam.Map[i] = static_cast<int32_t>(i) - 15;
  }
  const std::vector<uint32_t> before = seam.Pixels;
  PatchFill::SeamCorrection(seam.Pixels, seam.Hole, Seam::W, Seam::H, 12, seam.Map);
  EXPECT_EQ(seam.Pixels, before);
}

TEST(Poisson, SolveIsTheSameOnAnyWorkerCount) {
  constexpr int32_t w = 160, h = 120;
  std::vector<uint8_t> mask(w * h, 0);
  for (int32_t y = 10; y < 110; ++y) {
    for (int32_t x = 15; x < 150; ++x) mask[static_cast<size_t>(x + y * w)] = 1;
  }
  const PixelBuffer noise = test::Noise(w, h, 3);
  const auto solve = [&] {
    // Fresh planes for each call, as SolvePoisson writes its result into s.
    Planes gx(3, std::vector<float>(w * h)), gy = gx, s = gx;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t i = 0; i < mask.size(); ++i) {
        s[c][i] = static_cast<float>((noise.Pixels[i] >> (8 * c)) & 255u);
        gx[c][i] = static_cast<float>(static_cast<int32_t>(noise.Pixels[i] >> 24 & 7u) - 3) * 0.25f;
      }
    }
    PatchFill::SolvePoisson(mask, w, h, w, h, gx, gy, s, 40, 3);
    return s;
  };
  const auto [one, eight] = test::WithOneAndEightWorkers(solve);
  // The floats must be exactly equal, so the order of additions may not depend on how the work is
  // split.
  EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace gr::SmartEraser
