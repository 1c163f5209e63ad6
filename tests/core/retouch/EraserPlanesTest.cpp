// The eraser's plane helpers and chamfer distance maps.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <stdexcept>

#include "core/effects/Parallelism.h"
#include "core/Errors.h"
#include "core/retouch/EraserPlanes.h"
#include "core/retouch/PatchFill.h"
#include "core/retouch/SeamFill.h"
#include "core/retouch/StructureLines.h"
#include "support/FilterPictures.h"

namespace gr::SmartEraser {
namespace {

// The plain two-pass chamfer transform in row order.
std::vector<int32_t> ReferenceDilate(const std::vector<uint8_t>& hole, int32_t w, int32_t h, bool inside) {
  std::vector<int32_t> d(hole.size(), 0);
  for (size_t i = 0; i < hole.size(); ++i) {
    // Pixels of the side being measured start unreached and the others are the zero sources:
    // inside true measures hole pixels to the nearest pixel outside, inside false the reverse.
    if ((hole[i] != 0) == inside) d[i] = kUnreached;
  }
  const auto at = [&](int32_t x, int32_t y) -> int32_t& { return d[static_cast<size_t>(x + y * w)]; };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t& v = at(x, y);
      if (v == 0) continue;
      // The first scan looks only at neighbours it has already visited, in steps of 3 along an
      // axis and 4 diagonally. kUnreached must leave room within int32_t for the added 3 or 4.
      if (x > 0) v = std::min(v, at(x - 1, y) + 3);
      if (y > 0) v = std::min(v, at(x, y - 1) + 3);
      if (x > 0 && y > 0) v = std::min(v, at(x - 1, y - 1) + 4);
      if (x + 1 < w && y > 0) v = std::min(v, at(x + 1, y - 1) + 4);
    }
  }
  // The reverse scan brings in distances from the right and from below, and min keeps the shorter
  // way of the two scans. Where no source exists, kUnreached never beats itself plus 3, so it
  // stays.
  for (int32_t y = h - 1; y >= 0; --y) {
    for (int32_t x = w - 1; x >= 0; --x) {
      int32_t& v = at(x, y);
      if (v == 0) continue;
      if (x + 1 < w) v = std::min(v, at(x + 1, y) + 3);
      if (y + 1 < h) v = std::min(v, at(x, y + 1) + 3);
      if (x > 0 && y + 1 < h) v = std::min(v, at(x - 1, y + 1) + 4);
      if (x + 1 < w && y + 1 < h) v = std::min(v, at(x + 1, y + 1) + 4);
    }
  }
  return d;
}

std::vector<uint8_t> RandomMask(int32_t w, int32_t h, uint32_t seed, int percent) {
  std::mt19937 random(seed);
  std::vector<uint8_t> mask(static_cast<size_t>(w) * static_cast<size_t>(h));
  // Taking the engine's raw output modulo 100 keeps the masks identical on every standard library:
  // the sequence of mt19937 is fixed by the standard, while the results of the std distributions
  // are not.
  for (auto& m : mask) m = static_cast<int>(random() % 100) < percent ? 1 : 0;
  return mask;
}

TEST(EraserPlanes, OnePixelHoleIsThreeAway) {
  std::vector<uint8_t> hole(9 * 7, 0);
  hole[4 + 3 * 9] = 1;
  const std::vector<int32_t> d = Dilate(hole, 9, 7, true);
  // The hole pixel is one axial step from the nearest pixel outside, hence 3 and not 0.
  EXPECT_EQ(d[4 + 3 * 9], 3);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(HoleSize(hole, 9, 7), 3);
  // Outside distances of the same hole: 3 per axial step, 4 per diagonal.
  const std::vector<int32_t> out = Dilate(hole, 9, 7, false);
  EXPECT_EQ(out[4 + 3 * 9], 0);
  EXPECT_EQ(out[5 + 3 * 9], 3);
  EXPECT_EQ(out[5 + 4 * 9], 4);
  // The corner lies 4 columns and 3 rows away: 3 diagonal steps and 1 axial step give 15.
  EXPECT_EQ(out[0], 4 * 3 + 3);
}

TEST(EraserPlanes, HoleOverTheWholePlaneStaysUnreached) {
  const std::vector<uint8_t> hole(300 * 260, 1);
  const std::vector<int32_t> d = Dilate(hole, 300, 260, true);
  // Without a pixel outside the hole there is no source to measure from, so the marker survives
  // everywhere. HoleSize then answers 1.
  for (int32_t v : d) ASSERT_EQ(v, kUnreached);
  EXPECT_EQ(HoleSize(hole, 300, 260), 1);
}

TEST(EraserPlanes, StrokeWidthGivesHoleSize) {
  // A stroke k pixels wide gives about k + 1.
  for (int32_t k : {1, 4, 9, 20}) {
    std::vector<uint8_t> hole(80 * 60, 0);
    for (int32_t y = 5; y < 55; ++y) {
      for (int32_t x = 30; x < 30 + k; ++x) hole[static_cast<size_t>(x + y * 80)] = 1;
    }
    // A stroke 9 wide is 5 pixels deep at its middle column, a largest distance of 5 * 3 = 15, and
    // its size must lie in 9 to 11. The stroke has 50 rows, more than the widest k, so its height
    // does not limit the depth.
    const int32_t size = HoleSize(hole, 80, 60);
    EXPECT_GE(size, k) << k;
    EXPECT_LE(size, k + 2) << k;
  }
}

TEST(EraserPlanes, DilateEqualsTheSequentialTwoPassOnAnyWorkerCount) {
  struct Case {
    int32_t W, H;
  };
  // Just below and above the size where the passes go parallel, and long
  // thin planes with one tile row or one tile column.
  for (const Case c : {Case{255, 257}, Case{256, 257}, Case{1000, 70}, Case{70, 1000}, Case{640, 480}}) {
    // The first two planes have 65535 and 65792 pixels, on either side of 65536.
    for (bool inside : {true, false}) {
      // A 2 percent mask leaves long distances outside the hole, which have to travel across
      // tiles; 50 percent gives dense, short ones.
      for (int percent : {2, 50}) {
        const std::vector<uint8_t> mask = RandomMask(c.W, c.H, static_cast<uint32_t>(c.W * 7 + percent), percent);
        const std::vector<int32_t> expected = ReferenceDilate(mask, c.W, c.H, inside);
        const auto [one, eight] = test::WithOneAndEightWorkers([&] { return Dilate(mask, c.W, c.H, inside); });
        EXPECT_EQ(one, expected) << c.W << " x " << c.H << " inside " << inside << " " << percent << "%";
        EXPECT_EQ(eight, expected) << c.W << " x " << c.H << " inside " << inside << " " << percent << "%";
      }
    }
  }
}

TEST(EraserPlanes, HoleSizeIsTheSameOnAnyWorkerCount) {
  std::vector<uint8_t> hole(700 * 500, 0);
  for (int32_t y = 100; y < 400; ++y) {
    // A slanted wedge, 48 pixels wide at row 100 and 74 at row 399, so its edges do not line up
    // with rows or columns.
    for (int32_t x = 200 + y / 4; x < 240 + y / 3; ++x) hole[static_cast<size_t>(x + y * 700)] = 1;
  }
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return HoleSize(hole, 700, 500); });
  EXPECT_EQ(one, eight);
  // Guards against two answers that agree only because both are trivial.
  EXPECT_GT(one, 40);
}

// An order-dependent mix of a tile and its four neighbours: any tile that
// runs before its turn, or reads a neighbour that has already moved on,
// changes the result.
void MixTile(std::vector<uint64_t>& v, int32_t columns, int32_t rows, int32_t t) {
  // Tiles are numbered row by row: with 9 columns, tile 20 is column 2 of row 2.
  const int32_t c = t % columns, r = t / columns;
  uint64_t x = v[static_cast<size_t>(t)] * 0x9E3779B97F4A7C15ull + 1;
  if (c > 0) x = (x ^ v[static_cast<size_t>(t - 1)]) * 0xBF58476D1CE4E5B9ull;
  if (r > 0) x = (x ^ v[static_cast<size_t>(t - columns)]) * 0x94D049BB133111EBull;
  // In a forward pass the left and upper tiles already hold this round's values, while the right
  // and lower ones still hold the last round's; a reverse pass swaps the two.
  if (c + 1 < columns) x = (x ^ (v[static_cast<size_t>(t + 1)] >> 3)) * 0x2545F4914F6CDD1Dull;
  if (r + 1 < rows) x = (x ^ (v[static_cast<size_t>(t + columns)] >> 5)) * 0xD6E8FEB86659FD93ull;
  v[static_cast<size_t>(t)] = x;
}

TEST(EraserPlanes, WavefrontEqualsTilesInOrderRoundAfterRound) {
  struct Case {
    int32_t Columns, Rows, Rounds;
    bool Reverse;
  };
  for (const Case c : {Case{9, 7, 1, false}, Case{9, 7, 1, true}, Case{6, 11, 5, false}, Case{12, 3, 4, true}}) {
    // Each run starts from the same fresh values, so the sequential result can serve as the
    // reference for the parallel ones.
    const auto run = [&](bool parallel) {
      std::vector<uint64_t> v(static_cast<size_t>(c.Columns * c.Rows));
      for (size_t i = 0; i < v.size(); ++i) v[i] = i * 31 + 7;
      DistancePass(c.Columns, c.Rows, c.Reverse, parallel, [&](int32_t t) { MixTile(v, c.Columns, c.Rows, t); },
                   c.Rounds);
      return v;
    };
    const std::vector<uint64_t> sequential = run(false);
    // Thread timing varies, so one matching run says little; repeats give a wrong order more
    // chances to show.
    for (int repeat = 0; repeat < 20; ++repeat) {
      const auto [one, eight] = test::WithOneAndEightWorkers([&] { return run(true); });
      ASSERT_EQ(one, sequential) << c.Columns << " x " << c.Rows << " rounds " << c.Rounds;
      ASSERT_EQ(eight, sequential) << c.Columns << " x " << c.Rows << " rounds " << c.Rounds;
    }
  }
}

TEST(EraserPlanes, FailingTileStopsTheWavefrontAndReachesTheCaller) {
  // Cores is shared by the whole test process, so its value is kept here and put back at the end.
  const int saved = Parallelism::Cores.load();
  Parallelism::Cores = 8;
  for (int32_t failing : {0, 27, 63}) {
    std::atomic<int32_t> ran{0};
    // Tiles finish on several threads, so the flags and the counter are atomic. A flag is set by a
    // completed run in any of the three rounds.
    std::vector<std::atomic<bool>> done(64);
    EXPECT_THROW(
        {
          try {
            DistancePass(8, 8, false, true,
                         [&](int32_t t) {
                           if (t == failing) throw std::logic_error("tile " + std::to_string(t));
                           done[static_cast<size_t>(t)] = true;
                           ++ran;
                         },
                         3);
          } catch (const std::logic_error& e) {
            // The message shows that the tile's own exception arrives; throwing it again lets
            // EXPECT_THROW check the type.
            EXPECT_EQ(std::string(e.what()), "tile " + std::to_string(failing));
            throw;
          }
        },
        std::logic_error);
    // Nothing that waits for the failing tile ever runs.
    const int32_t fc = failing % 8, fr = failing / 8;
    for (int32_t t = 0; t < 64; ++t) {
      // Dependence spreads right and down: for tile 27, at column 3 of row 3, it covers columns 3
      // to 7 of rows 3 to 7. Tile 0 blocks the whole grid, and tile 63 has nothing after it in its
      // round.
      if (t % 8 >= fc && t / 8 >= fr && t != failing) {
        EXPECT_FALSE(done[static_cast<size_t>(t)]) << t;
      }
    }
    EXPECT_LT(ran.load(), 64 * 3);
  }
  Parallelism::Cores = saved;
}

TEST(EraserPlanes, TransposeAndCropPaste) {
  const std::vector<uint32_t> column{1, 2, 3, 4, 5};
  EXPECT_EQ(Transpose(column, 1, 5), column);
  const std::vector<uint8_t> plane{1, 2, 3, 4, 5, 6};  // 3 x 2
  EXPECT_EQ(Transpose(plane, 3, 2), (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(Transpose(Transpose(plane, 3, 2), 2, 3), plane);

  std::vector<float> big(5 * 4);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
  // Right and bottom are exclusive: this is columns 1 to 3 of rows 1 and 2, starting at index 1 +
  // 1 * 5 = 6.
  const Rect r{1, 1, 4, 3};
  const std::vector<float> piece = Crop(big, 5, r);
  EXPECT_EQ(piece, (std::vector<float>{6, 7, 8, 11, 12, 13}));
  std::vector<float> zero(5 * 4, 0.0f);
  Paste(zero, 5, r, piece);
  EXPECT_EQ(zero[6], 6.0f);
  EXPECT_EQ(zero[13], 13.0f);
  // Index 5 is column 0 of row 1, just left of the rectangle, and must stay untouched.
  EXPECT_EQ(zero[5], 0.0f);
}

TEST(EraserPlanes, PixelMeasures) {
  EXPECT_EQ(ColourDistance(0xFF000000u, 0x00000000u), 255);
  EXPECT_EQ(ColourDistance(0x80123456u, 0x80123456u), 0);
  // The distance is the sum of the absolute differences of all four bytes, alpha included.
  EXPECT_EQ(ColourDistance(0x01020304u, 0x04030201u), 3 + 1 + 1 + 3);
  // Red + 2 * green + blue, without alpha, so white gives 4 * 255 = 1020.
  EXPECT_EQ(Luma(0xFF102030u), 0x10 + 2 * 0x20 + 0x30);
  EXPECT_EQ(Luma(0xFFFFFFFFu), 1020);
  // The key keeps the high four bits of each colour byte: F0, A0 and 5F give 15, 10 and 5.
  EXPECT_EQ(ColourKey12(0xFFF0A05Fu), 15 * 256 + 10 * 16 + 5);
  PixelBuffer mask(3, 2);
  mask.Pixels[2 + 1 * 3] = 0x20FFFFFFu;
  EXPECT_EQ(AlphaAt(mask, 2, 1), 32);
  EXPECT_EQ(AlphaAt(mask, 0, 0), 0);
}

TEST(EraserPlanes, RectangleArithmetic) {
  EXPECT_EQ(Intersect({0, 0, 10, 10}, {5, 3, 20, 8}), (Rect{5, 3, 10, 8}));
  // Rectangles that merely share an edge have no common area, and the result equals the default
  // Rect rather than a strip of zero width at 10.
  EXPECT_EQ(Intersect({0, 0, 10, 10}, {10, 0, 20, 10}), Rect{});
  EXPECT_TRUE(Intersect({0, 0, 4, 4}, {2, 5, 3, 9}).IsEmpty());
  EXPECT_EQ(Union({2, 3, 5, 6}, {0, 4, 3, 9}), (Rect{0, 3, 5, 9}));
}

}  // namespace
}  // namespace gr::SmartEraser

namespace gr::SmartEraser {
namespace {

TEST(EraserPlanes, PlanesOfAnotherSizeAreRefused) {
  const std::vector<uint32_t> pixels(20 * 10, 0xFF808080u), shortPixels(20 * 9, 0xFF808080u);
  const std::vector<uint8_t> hole(20 * 10, 0), shortHole(199, 0);
  // Each call gets one plane of the wrong length: 180 instead of 200 pixels, or 199 instead of 200
  // mask bytes.
  const std::vector<std::function<void()>> calls = {
      [&] { Dilate(shortHole, 20, 10, true); },
      [&] { HoleSize(shortHole, 20, 10); },
      [&] {
        std::vector<uint32_t> p = pixels;
        std::vector<uint8_t> map;
        SeamFill(p, hole, shortHole, 20, 10, 2, map);
      },
      [&] { FindLines(pixels, hole, 20, 10, 4, &shortPixels); },
      [&] {
        std::vector<uint32_t> p = pixels;
        // Construction and Run share one lambda, so the error may come from either.
        PatchFill(p, hole, shortHole, 20, 10, 4, {}, nullptr, {}).Run();
      },
      [&] {
        std::vector<uint32_t> p = pixels;
        PatchFill(p, hole, hole, 20, 10, 4, {}, &shortPixels, {}).Run();
      },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_THROW(calls[i](), ArgumentError) << i;
}

}  // namespace
}  // namespace gr::SmartEraser
