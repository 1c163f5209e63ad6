/*
 * Checks the collage painter stage by stage, by calling the inner steps of Collage and reading or
 * overwriting its public state rather than only judging finished pictures. Most tests build a
 * Collage over a small picture with the four pieces of SmallSet; those that need cells, errors or
 * edge sums first call Analyse, which prepares them in the order of a run. Tests then set cells,
 * canvas, errors or candidates by hand to reach one particular case. Wherever the painter has a
 * fast way (eight samples at once, whole rounds on workers, bands of rows, running sums), its
 * result is compared for exact equality with a plain way of getting the same thing.
 */
#include "core/effects/painting/VanGogh2Collage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/image/ColourFilter.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "VanGogh2TestPieces.h"

namespace gr {
namespace {

using namespace VanGogh2;

using test::SetOf;
using test::Shape;
using test::SmallSet;
using test::Solid;

Settings Quick(int32_t count = 40) { return test::QuickSettings(count); }

// The grid prepared as a run prepares it before the placement.
void Analyse(Collage& collage) {
  // The reference is computed once and handed to all three steps, so they describe the same
  // picture. Before this has run the edge sums do not exist yet, which
  // EdgeCellsInTheSquareAroundADisc checks on purpose.
  const std::vector<uint32_t> reference = collage.Reference();
  collage.PrepareCells(reference);
  collage.BuildLevels(reference);
  collage.AnalyseStructure(reference);
}

PixelBuffer Uniform(int32_t w, int32_t h, uint32_t colour) {
  PixelBuffer picture(w, h);
  std::fill(picture.Pixels.begin(), picture.Pixels.end(), colour);
  return picture;
}

TEST(VanGogh2Collage, SmallHelpers) {
  Rng rng{1};
  // One xorshift step with shifts 13, 17 and 5 from state 1: 1 becomes 8193, the right shift adds
  // nothing, and 8193 ^ (8193 << 5) = 8193 + 262176 = 270369.
  EXPECT_EQ(rng.NextUInt(), 270369u);
  // Zero gives 1 and not 0: a xorshift state of 0 would stay 0 for good.
  EXPECT_EQ(Mix(0), 1u);
  EXPECT_EQ(Mix(1), ((1u * 0x2C1B3C6Du) ^ ((1u * 0x2C1B3C6Du) >> 12)));
  for (int i = 0; i < 1000; ++i) {
    const float f = rng.NextFloat();
    ASSERT_TRUE(f >= 0.0f && f < 1.0f);
    ASSERT_LT(rng.Below(7), 7u);
  }
  EXPECT_EQ(Collage::Hypot(3, -4), 5.0);
  EXPECT_EQ(Collage::Hypot(0, -2), 2.0);
  // The distance is the sum of the absolute differences of red, green and blue; alpha does not
  // count. The second pair differs by 0x15 - 0x10 = 5 in red, nothing in green and 0x30 - 0x10 =
  // 32 in blue.
  EXPECT_EQ(Collage::ColourDistance(0xFF000000u, 0x00FFFFFFu), 765);
  EXPECT_EQ(Collage::ColourDistance(0x12102030u, 0xFF152010u), 5 + 0 + 32);
}

TEST(VanGogh2Collage, GridSizes) {
  EffectContext context;
  const PixelBuffer small(300, 200), large(1400, 700), crop(350, 200);
  const Collage a(small, SmallSet(), Quick(), context);
  EXPECT_EQ(a.GridWidth, 300);
  EXPECT_EQ(a.GridHeight, 200);
  EXPECT_EQ(a.CellSize, 1.0f);
  // The unit is the grid's longer side over 700, so pieces keep their size relative to the
  // picture. A side of 300 stays below 700 and gets cells of one pixel; a side of 1400 is cut to
  // 700 cells of two pixels, and the unit is then 1.
  EXPECT_EQ(a.SizeUnit, F(300.0 / 700));
  EXPECT_EQ(a.CandidatesPerPiece, 20);  // 1 x 80 x 4 div 16
  const Collage b(large, SmallSet(), Quick(), context);
  EXPECT_EQ(b.GridWidth, 700);
  EXPECT_EQ(b.GridHeight, 350);
  EXPECT_EQ(b.CellSize, 2.0f);
  EXPECT_EQ(b.SizeUnit, 1.0f);
  // A preview crop takes its cells from the whole picture's side.
  Settings preview = Quick();
  // Without the full side this crop of 350 pixels would get cells of 1 and a unit of 0.5, and its
  // pieces would not match those of the whole picture.
  preview.FullSide = 1400;
  const Collage c(crop, SmallSet(), preview, context);
  EXPECT_EQ(c.GridWidth, 175);
  EXPECT_EQ(c.GridHeight, 100);
  EXPECT_EQ(c.CellSize, 2.0f);
  EXPECT_EQ(c.SizeUnit, 1.0f);
  // 300 pieces: tries x 20 div 3 candidates.
  std::vector<Piece> many;
  for (int i = 0; i < 300; ++i) many.push_back(Solid(4, 4, 0x808080));
  Settings ten = Quick();
  ten.Tries = 10;
  EXPECT_EQ(Collage(small, SetOf(std::move(many)), ten, context).CandidatesPerPiece, 66);
}

TEST(VanGogh2Collage, BoxSums) {
  EffectContext context;
  const PixelBuffer picture(7, 5);
  const Collage collage(picture, SmallSet(), Quick(), context);
  std::vector<float> plane(35), sums;
  // Whole numbers from 0 to 10 keep every sum exact in a float (at most 350), so the comparison
  // needs no tolerance.
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = static_cast<float>((k * 7) % 11);
  // The results are sums, not averages, over a window cut at the borders. Radius 0 must leave the
  // plane as it was, and 64 is far wider than the 7 x 5 plane, so that each place then holds the
  // sum of all 35 values.
  for (int32_t r : {0, 1, 2, 64}) {
    // BoxBlur works in place, so every radius starts from a fresh copy.
    sums = plane;
    collage.BoxBlur(sums, r);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 7; ++x) {
        float expected = 0;
        for (int32_t j = std::max(0, y - r); j <= std::min(4, y + r); ++j) {
          for (int32_t i = std::max(0, x - r); i <= std::min(6, x + r); ++i) expected += plane[j * 7 + i];
        }
        ASSERT_EQ(sums[y * 7 + x], expected) << r << " " << x << " " << y;
      }
    }
  }
}

TEST(VanGogh2Collage, LevelsOfAUniformPictureAndAFlatGrid) {
  EffectContext context;
  const PixelBuffer collagePicture = Uniform(60, 60, 0xFF336699u);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Analyse(collage);
  for (const auto& level : collage.Levels) {
    EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](uint32_t p) { return p == 0xFF336699u; }));
  }
  // Flat everywhere: every cell is near a fully flat 25 x 25 window, none is an edge.
  EXPECT_TRUE(std::all_of(collage.Cells.begin(), collage.Cells.end(), [](const Cell& c) { return c.Flags == 1; }));
  EXPECT_TRUE(std::all_of(collage.EdgeSums.begin(), collage.EdgeSums.end(), [](int32_t s) { return s == 0; }));
  // Below 25 cells across no window is fully flat.
  const PixelBuffer narrowPicture = Uniform(24, 60, 0xFF336699u);
  Collage narrow(narrowPicture, SmallSet(), Quick(), context);
  Analyse(narrow);
  EXPECT_TRUE(std::all_of(narrow.Cells.begin(), narrow.Cells.end(), [](const Cell& c) { return c.Flags == 0; }));
}

TEST(VanGogh2Collage, WithoutFlatAreasThereAreNoEdgeCells) {
  EffectContext context;
  PixelBuffer noise(80, 60);
  uint32_t h = 7;
  // The comma keeps both assignments inside the loop. The shift by 8 drops the lowest bits of the
  // generator, which repeat after a few steps, and leaves 24 bits for the colour.
  for (uint32_t& p : noise.Pixels) h = h * 1664525u + 1013904223u, p = 0xFF000000u | (h >> 8);
  Collage collage(noise, SmallSet(), Quick(), context);
  Analyse(collage);
  EXPECT_TRUE(std::none_of(collage.Cells.begin(), collage.Cells.end(), [](const Cell& c) { return c.Flags & 1; }));
  EXPECT_TRUE(std::all_of(collage.EdgeSums.begin(), collage.EdgeSums.end(), [](int32_t s) { return s == 0; }));
}

TEST(VanGogh2Collage, EdgeCellsInADisc) {
  // Black and white halves: a strong straight edge between two open flat areas.
  EffectContext context;
  PixelBuffer halves(80, 70);
  for (int32_t y = 0; y < 70; ++y) {
    for (int32_t x = 0; x < 80; ++x) halves.Pixels[static_cast<size_t>(y) * 80 + x] = x < 40 ? 0xFF000000u : 0xFFFFFFFFu;
  }
  Collage collage(halves, SmallSet(), Quick(), context);
  Analyse(collage);
  const int32_t gw = collage.GridWidth;
  // The running sums go in steps of two columns: entry x + 2 adds cell x to entry x, so the
  // difference of the two is cell x alone. That is why each row has gw + 2 entries, and why sums
  // over every second column need just two reads.
  auto edge = [&](int32_t x, int32_t y) {
    const size_t row = static_cast<size_t>(gw + 2) * y;
    return collage.EdgeSums[row + x + 2] - collage.EdgeSums[row + x];
  };
  int32_t edges = 0;
  for (int32_t y = 0; y < collage.GridHeight; ++y) {
    for (int32_t x = 0; x < gw; ++x) edges += edge(x, y);
  }
  // With no edge cells at all, every comparison below would pass as 0 == 0.
  ASSERT_GT(edges, 0);
  // Every second row and column of the disc, counted directly.
  for (const auto& [cx, cy, r] : std::vector<std::tuple<double, double, int32_t>>{
           {39.5, 35.0, 10}, {40.0, 2.0, 7}, {3.0, 35.0, 40}, {70.2, 64.6, 12}, {39.0, 35.0, 0}}) {
    // The rows and columns start from the rounded centre, but the distance is measured from the
    // exact one. For the first disc the rows are 25, 27 and so on up to 45; another radius or
    // centre can switch between odd and even rows, so the loops must start at gy - r and gx - r
    // and not at the grid's border.
    const int32_t gx = RoundToInt32(cx), gy = RoundToInt32(cy);
    int32_t expected = 0;
    for (int32_t i = gy - r; i <= gy + r; i += 2) {
      if (i < 0 || i >= collage.GridHeight) continue;
      for (int32_t x = gx - r; x <= gx + r; x += 2) {
        if (x >= 0 && x < gw && (x - cx) * (x - cx) + (i - cy) * (i - cy) <= r * r) expected += edge(x, i);
      }
    }
    EXPECT_EQ(collage.CountEdgeCells(cx, cy, r), expected) << cx << " " << cy << " " << r;
  }
  EXPECT_GT(collage.CountEdgeCells(39.5, 35.0, 10), 0);
  // This disc ends at column 15, far from the border between black and white at column 40.
  EXPECT_EQ(collage.CountEdgeCells(10.0, 35.0, 5), 0);
}

// The square around a disc holds the edge cells of its every second row
// and column (those of the disc's count), cut to the grid: never fewer
// than the disc's.
TEST(VanGogh2Collage, EdgeCellsInTheSquareAroundADisc) {
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(150, 110);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  // Before the analysis there are no sums to read, and the answer is the largest int32. The
  // square's count serves as an upper bound for the disc's, and this value keeps that true.
  EXPECT_EQ(collage.EdgeCellsInSquare(20.0, 20.0, 5), std::numeric_limits<int32_t>::max());
  Analyse(collage);
  const int32_t gw = collage.GridWidth, gh = collage.GridHeight;
  auto edge = [&](int32_t x, int32_t y) {
    const size_t row = static_cast<size_t>(gw + 2) * y;
    return collage.EdgeSums[row + x + 2] - collage.EdgeSums[row + x];
  };
  uint32_t state = 99;
  auto next = [&state](uint32_t m) {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits of the state are scaled to 0..m - 1 without a division: half of the 24-bit
    // range with m = 60 gives 30.
    return static_cast<uint32_t>((static_cast<uint64_t>(state >> 8) * m) >> 24);
  };
  int32_t found = 0;
  for (int round = 0; round < 400; ++round) {
    // Centres run from -15 to 164.9 across and to 124.9 down, past all sides of the 150 x 110
    // grid, with radii from 0 to 59, so that squares cut at a side or lying wholly outside are met
    // too.
    const double cx = static_cast<double>(next(1800)) * 0.1 - 15.0, cy = static_cast<double>(next(1400)) * 0.1 - 15.0;
    const int32_t r = static_cast<int32_t>(next(60));
    const int32_t gx = RoundToInt32(cx), gy = RoundToInt32(cy);
    int32_t expected = 0;
    for (int32_t i = gy - r; i <= gy + r; i += 2) {
      for (int32_t x = gx - r; x <= gx + r; x += 2) {
        if (i >= 0 && i < gh && x >= 0 && x < gw) expected += edge(x, i);
      }
    }
    ASSERT_EQ(collage.EdgeCellsInSquare(cx, cy, r), expected) << cx << " " << cy << " " << r;
    ASSERT_GE(expected, collage.CountEdgeCells(cx, cy, r)) << cx << " " << cy << " " << r;
    found += expected > 0 ? 1 : 0;
  }
  EXPECT_GT(found, 0);
}

TEST(VanGogh2Collage, ScoresOfTinyExamples) {
  EffectContext context;
  std::vector<Piece> pieces;
  pieces.push_back(Solid(4, 4, 0x646464));            // the target's own colour
  pieces.push_back(Solid(4, 4, 0x646464, 16));        // no alpha of 17 or more
  pieces.push_back(Solid(1, 1, 0x3264C8, 128));       // one half-transparent pixel
  const PixelBuffer collagePicture = Uniform(8, 8, 0xFF646464u);
  Collage collage(collagePicture, SetOf(std::move(pieces)), Quick(), context);
  Analyse(collage);
  Pose pose;
  // The piece is 4 wide around column 4, so it covers 2 up to but not including 6. Of the even
  // columns 2 and 4 fall on it, while 6 lands at its width and is left out; the rows behave the
  // same.
  pose.X = 4, pose.Y = 4, pose.Scale = 1, pose.Score = 0;
  // Columns and rows 2 and 4 of the step-2 lattice fall on the piece: four
  // samples, each gaining its cell's whole error.
  const int32_t e0 = collage.Errors[0];
  // A white canvas is 255 - 100 = 155 away from the target on each channel; a cell that no piece
  // has touched yet carries 90 more.
  EXPECT_EQ(e0, 155 * 3 + 90);
  // The last factor is 2 x 2: each sample of a lattice with step 2 stands for four cells, so
  // scores taken with different steps stay comparable.
  EXPECT_EQ(collage.Evaluate(pose, 2), 4 * e0 * 4);
  pose.Index = 1;
  EXPECT_EQ(collage.Evaluate(pose, 2), 0);
  // A bend sends the pose through the other walk, which must also find nothing to count.
  pose.Warp = 0.05f, pose.TangentCos = 1.0f;
  EXPECT_EQ(collage.Evaluate(pose, 2), 0);

  // One sample: canvas white, target 100 grey, cover 100, hits 1000, flag 3.
  collage.ErrorWeight = 128;
  Cell& cell = collage.Cells[0];
  cell.Target = 0xFF646464u, cell.Cover = 100, cell.Hits = 1000, cell.Flags = 3;
  collage.Errors[0] = 500;
  collage.Canvas[0] = 0xFFFFFFFFu;
  Pose half;
  half.Index = 2;
  const int32_t pixel = 0, at = 0;
  // The cell's present error of 500 is what the sample can gain; all other terms are costs taken
  // from it, which leaves 40.
  EXPECT_EQ(collage.ScoreSamples(half, &pixel, &at, 1), 500 - 259 - 27 - 129 - 15 - 30);
  // A count of zero gives zero without a look at the pointers' targets.
  EXPECT_EQ(collage.ScoreSamples(half, &pixel, &at, 0), 0);
}

// Samples are scored eight at a time: a batch gives the sum of its samples
// scored one by one, whatever the colours, shifts, covers, hits, flags and
// weights (the generator's values span their whole ranges).
TEST(VanGogh2Collage, SamplesScoredEightAtATimeAddUpToThemOneByOne) {
  EffectContext context;
  uint32_t state = 12345;
  auto next = [&state](uint32_t m) {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint32_t>((static_cast<uint64_t>(state >> 8) * m) >> 24);
  };
  std::vector<uint32_t> pixels(64);
  // C++ does not fix the order in which these four calls run, so the pixels may differ between
  // compilers. That is harmless only as long as no expected value is written down for them; here
  // both sides of the comparison use the same pixels.
  for (uint32_t& p : pixels) p = next(256) << 24 | next(256) << 16 | next(256) << 8 | next(256);
  std::vector<Piece> pieces;
  pieces.emplace_back(pixels, 8, 8, false, false);
  const PixelBuffer collagePicture = Uniform(16, 16, 0xFF646464u);
  Collage collage(collagePicture, SetOf(std::move(pieces)), Quick(), context);
  for (size_t k = 0; k < collage.Cells.size(); ++k) {
    Cell& cell = collage.Cells[k];
    cell.Target = 0xFF000000u | next(1u << 24);
    cell.Cover = static_cast<uint8_t>(next(256));
    cell.Hits = static_cast<uint16_t>(next(65536));
    cell.Flags = static_cast<uint8_t>(next(4));
    collage.Canvas[k] = 0xFF000000u | next(1u << 24);
    // The range is 0 to 855: the greatest colour distance, 765, plus the 90 of an untouched cell.
    collage.Errors[k] = static_cast<int32_t>(next(856));
  }
  for (int round = 0; round < 20; ++round) {
    Pose pose;
    pose.ShiftB = static_cast<int32_t>(next(435)) - 217;
    pose.ShiftG = static_cast<int32_t>(next(435)) - 217;
    pose.ShiftR = static_cast<int32_t>(next(435)) - 217;
    collage.ErrorWeight = static_cast<int32_t>(next(513));
    collage.Run.AccuracyLevel = static_cast<int32_t>(next(13));
    // 61 is seven groups of eight and five left over, so the rest after the last full group is
    // checked as well.
    std::vector<int32_t> at(61), cells(61);
    for (size_t j = 0; j < at.size(); ++j) {
      // Pixel places index the 8 x 8 piece and cell places the 16 x 16 grid; repeats are allowed,
      // since scoring only reads the cells.
      at[j] = static_cast<int32_t>(next(64));
      cells[j] = static_cast<int32_t>(next(256));
    }
    int64_t oneByOne = 0;
    for (size_t j = 0; j < at.size(); ++j) oneByOne += collage.ScoreSamples(pose, &at[j], &cells[j], 1);
    EXPECT_EQ(collage.ScoreSamples(pose, at.data(), cells.data(), 61), oneByOne) << round;
  }
}

// A pose's score walked plainly: every place of the lattice that falls on
// the piece, kept where the pixel's alpha is above 16.
int64_t PlainScore(const Collage& collage, const Pose& pose, int32_t b) {
  const Piece& piece = collage.Pieces[static_cast<size_t>(pose.Index)];
  const int32_t W = piece.Width, H = piece.Height;
  double cosine, sine;
  StableMath::SinCos(pose.Angle, sine, cosine);
  const float cA = F(cosine), sA = F(sine);
  const float inv = F(1.0 / pose.Scale);
  std::vector<int32_t> pixels, cells;
  auto keep = [&](float u, float v, int32_t gx, int32_t gy) {
    // The test comes before the cast on purpose: a cast cuts towards zero, so -0.5 would become 0
    // and count as the piece's first column.
    if (u < 0 || v < 0 || u >= W || v >= H) return;
    if (gx < 0 || gx >= collage.GridWidth || gy < 0 || gy >= collage.GridHeight) return;
    const int32_t pixel = static_cast<int32_t>(v) * W + static_cast<int32_t>(u);
    if (piece.Alpha[static_cast<size_t>(pixel)] <= 16) return;
    pixels.push_back(pixel);
    cells.push_back(gy * collage.GridWidth + gx);
  };
  if (pose.Warp == 0.0f) {
    // Half the width and height of the upright box around the turned piece. It only limits the
    // walk; keep decides whether a place is really on the piece.
    const float hx = F((std::fabs(cA) * static_cast<double>(W) + std::fabs(sA) * static_cast<double>(H)) * pose.Scale * 0.5);
    const float hy = F((std::fabs(sA) * static_cast<double>(W) + std::fabs(cA) * static_cast<double>(H)) * pose.Scale * 0.5);
    // The lattice is fixed to the grid and not to the pose, so the first place is rounded up to a
    // multiple of the step: 5 with step 4 becomes 8. The argument is never negative, because the
    // callers cut it at 0 first.
    auto up = [b](int32_t v) { return (v + b - 1) / b * b; };
    const int32_t x0 = up(std::max(0, ToInt32(std::ceil(static_cast<double>(pose.X) - hx))));
    const int32_t y0 = up(std::max(0, ToInt32(std::ceil(static_cast<double>(pose.Y) - hy))));
    const int32_t x1 = std::min(collage.GridWidth - 1, ToInt32(std::floor(static_cast<double>(hx) + pose.X)));
    const int32_t y1 = std::min(collage.GridHeight - 1, ToInt32(std::floor(static_cast<double>(hy) + pose.Y)));
    // Moving b columns to the right moves this far along the piece. A mirrored piece is read from
    // its other side, so both this step and the start value below change sign.
    float du = F(cA * static_cast<double>(inv) * b);
    if (pose.Flip) du = -du;
    const float dv = F(-sA * static_cast<double>(inv) * b);
    for (int32_t y = y0; y <= y1; y += b) {
      const float ox = F(x0 - static_cast<double>(pose.X)), oy = F(y - static_cast<double>(pose.Y));
      float u = F((static_cast<double>(ox) * cA + static_cast<double>(oy) * sA) * inv);
      if (pose.Flip) u = -u;
      u = F(W * 0.5 + u);
      float v = F((-static_cast<double>(ox) * sA + static_cast<double>(oy) * cA) * inv + H * 0.5);
      // The position is advanced by adding, not worked out afresh for each column. The rounding
      // errors of the additions can push a place over a pixel's border, and the scores must match
      // exactly, so this has to stay the same kind of sum as in the tested walk.
      for (int32_t x = x0; x <= x1; x += b, u += du, v += dv) keep(u, v, x, y);
    }
  } else {
    const double tc = pose.TangentCos, ts = pose.TangentSin;
    // The warp is the inverse of the bend's radius: 0.05 bends the piece along a circle of radius
    // 20. The sign says to which side of the tangent the circle's centre lies.
    const float rho = F(1.0 / std::fabs(pose.Warp));
    const double sg = pose.Warp > 0 ? 1.0 : -1.0;
    // Cosine and sine of the angle between the piece and the tangent. They give the extent of the
    // piece along and across the tangent, counted below in lattice steps to each side.
    const float rc = F(cA * tc + sA * ts), rs = F(sA * tc - cA * ts);
    const int32_t hu = ToInt32(
        F((std::fabs(rc) * static_cast<double>(W) + std::fabs(rs) * static_cast<double>(H)) * pose.Scale * 0.5) / static_cast<float>(b));
    const int32_t hv = ToInt32(
        F((std::fabs(rs) * static_cast<double>(W) + std::fabs(rc) * static_cast<double>(H)) * pose.Scale * 0.5) / static_cast<float>(b));
    // The circle's centre lies one radius from the pose at a right angle to the tangent, so the
    // arc passes through the pose itself.
    const float cx = F(pose.X - sg * rho * ts), cy = F(pose.Y + sg * rho * tc);
    const float nx = F(sg * ts), ny = F(-sg * tc);
    float du = F((cA * tc + sA * ts) * inv * b);
    if (pose.Flip) du = -du;
    const float dv = F((cA * ts - tc * sA) * inv * b);
    const float s0 = F(-static_cast<double>(hu) * b);
    std::vector<double> A, B;
    // The angle starts at the far end of the arc and is turned by a fixed step for each column
    // with the addition theorems, so that sine and cosine are called only for the start and the
    // step.
    float ck = F(StableMath::Cos(s0 / static_cast<double>(rho))), sk = F(StableMath::Sin(s0 / static_cast<double>(rho)));
    const float cd = F(StableMath::Cos(b / static_cast<double>(rho))), sd = F(StableMath::Sin(b / static_cast<double>(rho)));
    for (int32_t i = 0; i < 2 * hu + 1; ++i) {
      A.push_back(static_cast<double>(nx) * ck + tc * sk);
      B.push_back(static_cast<double>(ck) * ny + ts * sk);
      // Both new values need the old pair, so neither may be stored before the other is computed.
      const float nextC = F(static_cast<double>(ck) * cd - static_cast<double>(sk) * sd);
      const float nextS = F(static_cast<double>(sk) * cd + static_cast<double>(ck) * sd);
      ck = nextC, sk = nextS;
    }
    for (int32_t J = -hv; J <= hv; ++J) {
      const float L = F(static_cast<double>(J) * b);
      const float r = F(rho - sg * L);
      // Rows at or beyond the circle's centre have no arc left. With a radius of 5, step 2 and a
      // positive warp, the row at distance 4 still has radius 1, while the one at 6 would have -1
      // and is skipped.
      if (r <= 0) continue;
      // The pixel is looked up at the straight place and the cell at the bent one: this pair is
      // the place in the unbent lattice, while A and B below carry the same column onto the arc.
      const double P = s0 * tc - L * ts, Q = s0 * ts + L * tc;
      float us = F((P * cA + Q * sA) * inv);
      if (pose.Flip) us = -us;
      us = F(W * 0.5 + us);
      const float vs = F((-P * sA + Q * cA) * inv + H * 0.5);
      for (size_t i = 0; i < A.size(); ++i) {
        // Unlike in the straight walk, each column is worked out from the row's start by a
        // product, so rounding errors do not add up along the row.
        const float u = F(us + static_cast<double>(du) * static_cast<double>(i));
        const float v = F(static_cast<double>(i) * dv + vs);
        keep(u, v, RoundToInt32(r * A[i] + cx), RoundToInt32(r * B[i] + cy));
      }
    }
  }
  // Every lattice place stands for b x b cells.
  return collage.ScoreSamples(pose, pixels.data(), cells.data(), static_cast<int32_t>(pixels.size())) * b * b;
}

// The walk looks only at the box of a piece's counted pixels and reads
// only the counted ones: its scores are those of the plain walk, straight
// and bent, eight or four rows at once, for pieces with clear margins,
// faint pixels and no counted pixel at all.
TEST(VanGogh2Collage, TheWalkOverCountedPixelsScoresAsThePlainWalk) {
  EffectContext context;
  uint32_t state = 777;
  auto next = [&state](uint32_t m) {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint32_t>((static_cast<uint64_t>(state >> 8) * m) >> 24);
  };
  std::vector<Piece> pieces;
  // The rings sit on both sides of the limit: alpha 17 is just counted, 16 just not. The mark is
  // off the middle, so its box of counted pixels is not centred in the piece.
  pieces.push_back(test::Shape(41, 29, 0x3080C0, false, false, [](int32_t x, int32_t y) -> uint32_t {
    const double r = std::hypot((x - 23.0) / 1.6, y - 13.0);
    return r < 8 ? 255 : (r < 11 ? 17 : (r < 13 ? 16 : 0));
  }));
  pieces.push_back(test::Shape(23, 37, 0xA0C030, false, false, [&next](int32_t x, int32_t y) -> uint32_t {
    return x >= 5 && x < 17 && y >= 2 && y < 30 ? next(256) : 0;
  }));
  // With no pixel above 16 the box of counted pixels is empty, and both walks must give 0.
  pieces.push_back(Solid(9, 7, 0x808080, 16));
  const PixelBuffer collagePicture = test::Scene(640, 90);
  Collage collage(collagePicture, SetOf(std::move(pieces)), Quick(), context);
  Analyse(collage);
  for (size_t k = 0; k < collage.Cells.size(); ++k) {
    collage.Cells[k].Cover = static_cast<uint8_t>(next(256));
    collage.Cells[k].Hits = static_cast<uint16_t>(next(4000));
    collage.Errors[k] = static_cast<int16_t>(next(856));
  }
  collage.ErrorWeight = 100;
  for (int round = 0; round < 600; ++round) {
    Pose pose;
    pose.Index = static_cast<int32_t>(next(3));
    // Positions run up to 10 cells past the grid on all sides, so that poses cut by its borders
    // are part of the mix.
    pose.X = static_cast<float>(next(660)) - 10.0f;
    pose.Y = static_cast<float>(next(110)) - 10.0f;
    pose.Scale = 0.2f + static_cast<float>(next(1000)) * 0.003f;
    // Now and then one wide enough for the four-row walk only, or for none.
    if (round % 10 == 1) pose.Scale = 6.0f + static_cast<float>(next(1000)) * 0.012f;
    pose.Angle = static_cast<float>(next(6284)) * 0.001f;
    pose.Flip = next(2) != 0;
    pose.ShiftB = static_cast<int32_t>(next(61)) - 30;
    if (round % 3 == 0) {
      // Warps from 0.002 to 0.2 to either side mean radii from 500 down to 5. The tight ones are
      // smaller than half of many pieces, so rows beyond the circle's centre do occur.
      pose.Warp = (static_cast<float>(next(100)) + 1.0f) * 0.002f * (next(2) != 0 ? 1.0f : -1.0f);
      const float a = static_cast<float>(next(6284)) * 0.001f;
      pose.TangentCos = F(std::cos(a)), pose.TangentSin = F(std::sin(a));
    }
    for (const int32_t b : {2, 4}) {
      const int64_t plain = PlainScore(collage, pose, b);
      // Eight rows at once where the processor has the lanes, and four.
      for (const bool eight : {true, false}) {
        collage.EightLanes = eight;
        ASSERT_EQ(collage.Evaluate(pose, b), plain) << round << " " << b << " " << eight;
      }
    }
  }
}

// A pose screened as it is drawn is rejected exactly when the whole pose is,
// passes as the same pose, and leaves the generator where the whole pose
// leaves it, whichever of its draws its cell asks for.
TEST(VanGogh2Collage, AScreenedPoseMakesTheDrawsOfTheWholePose) {
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(200, 150);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Analyse(collage);
  // Cover, flags, flow, calm and swirl values decide which draws a pose needs. Random ones make
  // the cells take many different ways, where the screened pose could lose step with the whole
  // one.
  Rng fill{97531};
  for (size_t k = 0; k < collage.Cells.size(); ++k) {
    collage.Cells[k].Cover = static_cast<uint8_t>(fill.Below(256));
    collage.Cells[k].Flags = static_cast<uint8_t>(fill.Below(4));
    collage.FlowStrength[k] = fill.NextFloat();
    collage.Calm[k] = static_cast<uint8_t>(fill.Below(2));
    collage.SwirlWeight[k] = fill.NextFloat() * 0.3f;
    collage.SwirlX[k] = fill.NextFloat() * 200, collage.SwirlY[k] = fill.NextFloat() * 150;
  }
  for (int32_t i = 0; i < 4; ++i) {
    for (int n = 0; n < 6; ++n) {
      collage.PlacedByPiece[static_cast<size_t>(i)].push_back({fill.NextFloat() * 200, fill.NextFloat() * 150, 20});
    }
  }
  collage.Bands.push_back({100, 75, 60});
  int rejected = 0, passed = 0;
  for (int32_t i = 0; i < 4; ++i) {
    for (const int32_t radius : {-1, 20}) {
      Rng whole{static_cast<uint32_t>(1000 + i * 7 + radius)};
      // A copy of the generator, so both sides start from the same state. The two run on side by
      // side over all 400 tries.
      Rng screened = whole;
      for (int t = 0; t < 400; ++t) {
        const Pose full = collage.RandomPose(whole, i, radius, 100, 75);
        const Pose quick = collage.RandomPose(screened, i, radius, 100, 75, true);
        // Compared after rejected poses as well: a screening that stops early must still use up
        // the remaining draws, or all later poses would differ.
        ASSERT_EQ(screened.State, whole.State) << i << " " << radius << " " << t;
        if (collage.Rejected(full)) {
          ASSERT_EQ(quick.Score, kNoScore);
          ++rejected;
        } else {
          ASSERT_EQ(quick, full);
          ++passed;
        }
      }
    }
  }
  // Of the 3200 poses both outcomes must be well represented, otherwise one of the branches above
  // would hardly be checked.
  EXPECT_GT(rejected, 200);
  EXPECT_GT(passed, 200);
}

TEST(VanGogh2Collage, TiesAndTheEarlyPhase) {
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(64, 48);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Analyse(collage);
  collage.Candidates.assign(3, Pose{});
  for (int i = 0; i < 3; ++i) collage.Candidates[static_cast<size_t>(i)].Index = i, collage.Candidates[static_cast<size_t>(i)].Score = 7;
  Pose start;
  start.Index = 9, start.Score = 7;
  // On equal scores the start pose stays; once it is worse, the first of the equal candidates
  // wins. The choice thus never depends on which thread finished first.
  EXPECT_EQ(collage.BestPose(start).Index, 9);
  start.Score = 6;
  EXPECT_EQ(collage.BestPose(start).Index, 0);

  collage.Candidates.assign(4, Pose{});
  collage.Iteration = 1;
  collage.Early = true;
  for (int32_t i = 0; i < 4; ++i) collage.ScoreCandidate(i);
  EXPECT_EQ(collage.Candidates[1].Score, kNoScore);  // strokes wait
  EXPECT_EQ(collage.Candidates[2].Score, kNoScore);
  // A piece that waits must not remember a pose, since none was scored for it.
  EXPECT_FALSE(collage.HasLastPose[1]);
  EXPECT_NE(collage.Candidates[0].Score, kNoScore);  // the band is scored
  collage.Early = false;
  collage.ScoreCandidate(1);
  EXPECT_NE(collage.Candidates[1].Score, kNoScore);
  EXPECT_TRUE(collage.HasLastPose[1]);
}

// The round scored side by side keeps what each piece's own scoring keeps:
// the same candidates, remembered poses and refinements, early or not.
TEST(VanGogh2Collage, ARoundScoredSideBySideMatchesEachPieceInTurn) {
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(96, 72);
  for (const bool early : {true, false}) {
    Collage one(collagePicture, SmallSet(), Quick(), context), all(collagePicture, SmallSet(), Quick(), context);
    for (Collage* collage : {&one, &all}) {
      Analyse(*collage);
      collage->Early = early;
      collage->Iteration = 3;
      collage->Candidates.assign(4, Pose{});
      // Pieces 1 and 2 start with a remembered pose and 0 and 3 without, so scoring is compared
      // both ways.
      collage->HasLastPose = {0, 1, 1, 0};
      collage->LastPose[1] = collage->LastPose[2] = Pose{1, 40, 30, 0.2f};
      // The copied pose names piece 1, and a remembered pose must name its own piece.
      collage->LastPose[2].Index = 2;
    }
    for (int32_t i = 0; i < 4; ++i) one.ScoreCandidate(i);
    all.ScoreAllCandidates();
    // If nothing were scored, the two lists would be equal without proving anything.
    EXPECT_NE(all.Candidates[0].Score, kNoScore);
    EXPECT_EQ(one.Candidates, all.Candidates);
    EXPECT_EQ(one.LastPose, all.LastPose);
    EXPECT_EQ(one.HasLastPose, all.HasLastPose);

    // Taken before the candidates are cleared below, and given to both collages, so that the
    // refinements start from the same pose.
    const Pose current = one.BestPose(one.Candidates[0]);
    for (Collage* collage : {&one, &all}) {
      collage->Current = current;
      collage->Round = 1;
      collage->Candidates.assign(Collage::kVariants, Pose{});
    }
    for (int32_t k = 0; k < Collage::kVariants; ++k) one.RefineCandidate(k);
    all.RefineAllCandidates();
    EXPECT_EQ(one.Candidates, all.Candidates);
  }
}

// A group whose drawing fails ends the round with the failure: the threads
// that score the group's poses must not wait for it.
TEST(VanGogh2Collage, AFailedGroupDrawingEndsTheRoundWithItsFailure) {
  test::ScopedCores cores(8);
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(96, 72);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Analyse(collage);
  constexpr size_t kPer = 4;
  std::vector<Pose> trials(64 * kPer);
  const auto propose = [](int32_t group, std::span<Pose> poses) {
    if (group == 0) {
      // The pause gives the other threads time to reach the point where they depend on group 0
      // before it fails. A mistake in the waiting shows as a test that hangs, not as a failed
      // check.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      throw std::runtime_error("drawing failed");
    }
    // The other groups carry no pose worth scoring, so the failure is the only outcome that
    // matters.
    for (Pose& pose : poses) pose.Score = kNoScore;
  };
  EXPECT_THROW(collage.ProposeAndScore(trials, kPer, 4, propose), std::runtime_error);
}

TEST(VanGogh2Collage, APlacedBandMakesNearPiecesLookAgain) {
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(200, 150);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Pose band;
  band.Index = 0, band.X = 100, band.Y = 70, band.Scale = 1;  // reach 60 x 1.25 = 75
  collage.HasLastPose = {0, 1, 1, 1};
  collage.LastPose[1].X = 174, collage.LastPose[1].Y = 70;  // 74 away
  collage.LastPose[2].X = 176, collage.LastPose[2].Y = 70;  // 76 away
  collage.LastPose[3].X = 100, collage.LastPose[3].Y = 0;   // 70 away
  // Piece 1 at 74 and piece 3 at 70 lie within the reach of 75 and are forgotten; piece 2 at 76
  // keeps its pose.
  collage.ForgetNear(band);
  EXPECT_EQ(collage.HasLastPose, (std::vector<uint8_t>{0, 0, 1, 0}));
}

TEST(VanGogh2Collage, OneGapPoseServesTheCellsAroundIt) {
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(20, 12);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Analyse(collage);
  // Row 4 is then visited at columns 0, 5, 9, 13 and 17: still five visits, which makes 15 in the
  // three rows.
  collage.Cells[static_cast<size_t>(4 * 20 + 4)].Cover = 200;  // already covered: skipped
  std::vector<Pose> drawn;
  collage.FillGaps([&](const Pose& pose) { drawn.push_back(pose); });
  // Visits at columns 0, 4, 8, 12, 16 of rows 0 and 8; in row 4 the covered
  // cell passes its turn to the next column.
  ASSERT_EQ(drawn.size(), 15u);
  for (const Pose& pose : drawn) {
    // Gaps are filled with small pieces only, and a pose without a score is never handed on.
    EXPECT_FALSE((*collage.PieceHolder)[static_cast<size_t>(pose.Index)].Big());
    EXPECT_NE(pose.Score, kNoScore);
  }
  EXPECT_EQ(collage.T, 1.0f);
  EXPECT_EQ(collage.ErrorWeight, 0);
}

TEST(VanGogh2Collage, DrawingChoices) {
  EXPECT_EQ(Collage::SamplingFor(0.99f), SamplingOptions::LinearMipmapNearest());
  EXPECT_EQ(Collage::SamplingFor(1.0f), SamplingOptions::Mitchell());
  EXPECT_EQ(Collage::SamplingFor(3.0f), SamplingOptions::Mitchell());
  // The levels fit -log2(scale) rounded to the nearest whole number: 0.75 gives 0.42 and level 0,
  // 0.7 gives 0.51 and level 1, 0.25 gives exactly 2.
  EXPECT_EQ(Collage::MipLevelFor(1.0f), 0);
  EXPECT_EQ(Collage::MipLevelFor(0.75f), 0);
  EXPECT_EQ(Collage::MipLevelFor(0.7f), 1);
  EXPECT_EQ(Collage::MipLevelFor(0.25f), 2);
  Pose plain;
  EXPECT_EQ(Collage::PaintFor(plain).ColourFilter, nullptr);
  Pose shifted;
  shifted.ShiftR = 10, shifted.ShiftB = -16;
  const auto filter = Collage::PaintFor(shifted).ColourFilter;
  ASSERT_NE(filter, nullptr);
  // Red rises by 10 from 0x10 to 0x1A, blue falls by 16 from 0x30 to 0x20, and green and alpha
  // stay. A pose without a shift gets no filter at all.
  EXPECT_EQ(filter->Filter(0xFF102030u), 0xFF1A2020u);
  test::ScopedCores cores(8);
  // The values fit one band for each 32 full rows, at least one and at most four per worker; the
  // core count is therefore set first.
  EXPECT_EQ(Collage::ComposeBands(63), 1);
  EXPECT_EQ(Collage::ComposeBands(64), 2);
  EXPECT_EQ(Collage::ComposeBands(100000), 4 * Parallelism::WorkerCount());
}

TEST(VanGogh2Collage, LayersShareNoTile) {
  EffectContext context;
  const PixelBuffer collagePicture = PixelBuffer(200, 150);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  std::vector<Pose> poses;
  Rng rng{99};
  for (int i = 0; i < 60; ++i) {
    Pose p;
    p.Index = static_cast<int32_t>(rng.Below(4));
    p.X = rng.NextFloat() * 200, p.Y = rng.NextFloat() * 150, p.Scale = 0.1f + rng.NextFloat() * 0.4f;
    p.Warp = i % 5 == 0 ? 0.02f : 0.0f;
    // The score carries the pose's number, so that its layer can be found again after the poses
    // have been sorted into layers.
    p.Score = i;
    poses.push_back(p);
  }
  const auto layers = collage.BuildLayers(poses);
  ASSERT_GT(layers.size(), 1u);
  // Tiles are 8 x 8 cells, with the last row and column rounded up: 25 across and 19 down.
  const int32_t tw = (200 + 7) / 8, th = (150 + 7) / 8;
  auto tiles = [&](const Pose& p) {
    const Piece& piece = (*collage.PieceHolder)[static_cast<size_t>(p.Index)];
    // Half the scaled diagonal covers the piece at any angle; bent pieces get half as much again,
    // and 4 cells are added as a margin. A reach of 20 around column 100 touches the tile columns
    // 10 to 15.
    const double e = Collage::Hypot(piece.Width, piece.Height) * p.Scale * (p.Warp == 0 ? 0.5 : 0.75) + 4;
    std::vector<int32_t> box;
    for (int32_t r = std::max(0, ToInt32((p.Y - e) * 0.125)); r <= std::min(th - 1, ToInt32((p.Y + e) * 0.125)); ++r) {
      for (int32_t c = std::max(0, ToInt32((p.X - e) * 0.125)); c <= std::min(tw - 1, ToInt32((p.X + e) * 0.125)); ++c) {
        box.push_back(r * tw + c);
      }
    }
    return box;
  };
  size_t total = 0;
  std::vector<int64_t> layerOf(60);
  for (size_t l = 0; l < layers.size(); ++l) {
    std::vector<int32_t> used;
    for (const Pose& p : layers[l]) {
      for (int32_t t : tiles(p)) {
        // Poses of one layer share no tile, so the order in which they are drawn cannot change the
        // picture.
        ASSERT_EQ(std::count(used.begin(), used.end(), t), 0) << "layer " << l;
        used.push_back(t);
      }
      layerOf[static_cast<size_t>(p.Score)] = static_cast<int64_t>(l);
      ++total;
    }
  }
  // No pose is lost or placed in two layers.
  EXPECT_EQ(total, poses.size());
  // A later pose that shares a tile with an earlier one lands in a later layer.
  for (size_t a = 0; a < poses.size(); ++a) {
    for (size_t b = a + 1; b < poses.size(); ++b) {
      const auto ta = tiles(poses[a]), tb = tiles(poses[b]);
      const bool share =
          std::any_of(ta.begin(), ta.end(), [&](int32_t t) { return std::count(tb.begin(), tb.end(), t) > 0; });
      if (share) {
        // Overlapping pieces must keep their order, because the later one covers the earlier one.
        ASSERT_LT(layerOf[a], layerOf[b]);
      }
    }
  }
}

// The turn, mirroring, colour shift and bend of the i-th of a run of test
// poses: every third mirrored, three in four shifted, every fifth bent.
void VaryPose(Pose& p, Rng& rng, int i) {
  p.Angle = rng.NextFloat() * 6.2831855f;
  p.Flip = i % 3 == 0;
  if (i % 4 != 0) {
    // Separate statements and comma expressions fix the order of the draws, so a seed gives the
    // same poses everywhere.
    p.ShiftB = static_cast<int32_t>(rng.Below(81)) - 40, p.ShiftG = static_cast<int32_t>(rng.Below(81)) - 40;
    p.ShiftR = static_cast<int32_t>(rng.Below(81)) - 40;
  }
  if (i % 5 == 0) {
    const float a = rng.NextFloat() * 6.2831855f;
    p.Warp = 0.01f + rng.NextFloat() * 0.03f;
    p.TangentCos = std::cos(a), p.TangentSin = std::sin(a);
  }
}

TEST(VanGogh2Collage, BandsOfRowsDrawWhatThePosesInTurnDraw) {
  test::ScopedCores cores(8);
  EffectContext context;
  const PixelBuffer collagePicture = PixelBuffer(1400, 1000);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  ASSERT_EQ(collage.CellSize, 2.0f);
  // With a single band there would be nothing to compare.
  ASSERT_GT(Collage::ComposeBands(1000), 1);
  std::vector<Pose> poses;
  Rng rng{4321};
  for (int i = 0; i < 120; ++i) {
    Pose p;
    p.Index = static_cast<int32_t>(rng.Below(4));
    // Poses are placed in cells, here on a grid of 700 x 500; drawing multiplies them by the cell
    // size of 2 to reach the 1400 x 1000 pixels.
    p.X = rng.NextFloat() * 700, p.Y = rng.NextFloat() * 500;
    // Drawn smaller and larger than the pieces themselves.
    p.Scale = 0.2f + rng.NextFloat() * 3.0f;
    VaryPose(p, rng, i);
    poses.push_back(p);
  }
  PixelBuffer inTurn = PixelBuffer(1400, 1000);
  {
    Canvas canvas(inTurn);
    for (const Pose& p : poses) collage.DrawPose(canvas, p, collage.CellSize);
    // Flushed, and the canvas closed with its scope, before the pixels are read below.
    canvas.Flush();
  }
  ASSERT_GT(std::count_if(inTurn.Pixels.begin(), inTurn.Pixels.end(), [](uint32_t p) { return p != 0; }), 200000);
  const PixelBuffer banded = collage.DrawLayers(poses);
  EXPECT_TRUE(banded == inTurn);
}

// A large pose is drawn on the grid by bands of rows on the workers: the
// cells must come out as one drawing of it leaves them, reduced or enlarged,
// turned, mirrored, shifted in colour, bent, and at the grid's edges.
TEST(VanGogh2Collage, ALargePoseDrawnOnTheGridByBandsLeavesTheCellsOneDrawingLeaves) {
  test::ScopedCores cores(8);
  EffectContext context;
  std::vector<Piece> pieces;
  pieces.push_back(test::Shape(240, 80, 0x3060C0, true, false, [](int32_t x, int32_t y) -> uint32_t {
    // Alpha falls off evenly from the middle, 255 there, 60 at the left end and 100 at the top.
    // With such slopes a band that is off by one row changes the cells.
    return static_cast<uint32_t>(std::clamp(300 - std::abs(x - 120) * 2 - std::abs(y - 40) * 5, 0, 255));
  }));
  pieces.push_back(test::Shape(60, 60, 0xE0A040, false, true, [](int32_t x, int32_t y) -> uint32_t {
    const double r = std::hypot(x - 30.0, y - 30.0);
    return r > 14 && r < 28 ? static_cast<uint32_t>(255 - (x * 3 + y) % 200) : 0;
  }));
  const PixelBuffer picture = test::Scene(400, 300);
  const PieceSet set = SetOf(std::move(pieces));
  Collage banded(picture, set, Quick(), context), whole(picture, set, Quick(), context);
  ASSERT_EQ(banded.GridWidth, 400);
  ASSERT_EQ(banded.GridHeight, 300);
  Rng rng{2468};
  // A random opaque ground makes every row that is left out or blended twice visible; the second
  // collage gets the same one.
  for (uint32_t& cell : banded.Canvas) cell = 0xFF000000u | (rng.NextUInt() & 0xFFFFFFu);
  whole.Canvas = banded.Canvas;
  Canvas bandedGrid(banded.Canvas.data(), banded.GridWidth, banded.GridHeight);
  Canvas wholeGrid(whole.Canvas.data(), whole.GridWidth, whole.GridHeight);
  for (int i = 0; i < 40; ++i) {
    Pose p;
    p.Index = static_cast<int32_t>(rng.Below(2));
    p.X = rng.NextFloat() * 440 - 20, p.Y = rng.NextFloat() * 340 - 20;
    // Reduced (from a mipmap level) and enlarged; always reaching 40 cells or more.
    p.Scale = p.Index == 0 ? 0.35f + rng.NextFloat() * 1.2f : 1.0f + rng.NextFloat() * 2.0f;
    VaryPose(p, rng, i);
    // This canvas is not flushed before the comparison, unlike the other, so DrawOnGrid itself has
    // to leave the cells finished.
    banded.DrawOnGrid(bandedGrid, p);
    whole.DrawPose(wholeGrid, p, 1.0f);
    wholeGrid.Flush();
    // Compared after each pose, because later ones are drawn over the result and could hide a
    // difference.
    ASSERT_TRUE(banded.Canvas == whole.Canvas) << i;
  }
}

TEST(VanGogh2Collage, UnderlayerOnlyWithoutABackground) {
  EffectContext plain;
  const PixelBuffer whitePicture = PixelBuffer(40, 30);
  Collage white(whitePicture, SmallSet(), Quick(), plain);
  const PixelBuffer empty = white.DrawPieces({});
  EXPECT_TRUE(std::all_of(empty.Pixels.begin(), empty.Pixels.end(), [](uint32_t p) { return p == 0xFFFFFFFFu; }));

  EffectContext withBackground;
  withBackground.Background = std::make_shared<PixelBuffer>(test::Scene(40, 30));
  const PixelBuffer overPicture = PixelBuffer(40, 30);
  Collage over(overPicture, SmallSet(), Quick(), withBackground);
  // The background, laid on white, takes the place of the white ground, so drawing no pieces
  // returns exactly that picture.
  EXPECT_EQ(over.DrawPieces({}), *withBackground.BackgroundOnColour(40, 30, 0xFFFFFFFFu));
  Pose pose;
  pose.Index = 1, pose.X = 20, pose.Y = 15, pose.Scale = 1;
  const PixelBuffer one = over.DrawPieces({pose});
  // The piece lands on the background, with no blur around it.
  EXPECT_EQ(one.Pixels[15 * 40 + 20], 0xFFC08020u);
  EXPECT_EQ(one.Pixels[2 * 40 + 2], withBackground.BackgroundOnColour(40, 30, 0xFFFFFFFFu)->Pixels[2 * 40 + 2]);
}

TEST(VanGogh2Collage, CellsUnderDrawnPieces) {
  EffectContext context;
  const PixelBuffer collagePicture = Uniform(40, 30, 0xFF808080u);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Analyse(collage);
  const size_t k = 15 * 40 + 20;
  collage.Cells[k].Flags = 1;
  Pose band;
  band.Index = 0, band.X = 20, band.Y = 15, band.Scale = 0.5f;
  collage.UpdateCells(band);
  // Bit 1 was set by hand and must survive; a big piece adds bit 2. Cover and hits both take the
  // alpha of 255.
  EXPECT_EQ(collage.Cells[k].Flags, 3);
  EXPECT_EQ(collage.Cells[k].Cover, 255);
  EXPECT_EQ(collage.Cells[k].Hits, 255);
  Pose stroke;
  stroke.Index = 1, stroke.X = 20, stroke.Y = 15, stroke.Scale = 1;
  collage.UpdateCells(stroke);
  EXPECT_EQ(collage.Cells[k].Flags, 1);  // no longer under a big piece
  // Hits add up the alpha of each piece on the cell, 255 + 255, while the cover is held in one
  // byte.
  EXPECT_EQ(collage.Cells[k].Hits, 510);
  // Once a piece lies on the cell, the error is the plain colour distance; the 90 of an untouched
  // cell is gone.
  EXPECT_EQ(collage.Errors[k], Collage::ColourDistance(collage.Canvas[k], 0xFF808080u));
}

// The spot errors follow the errors as pieces are placed, small ones and
// ones large enough for the workers, at the grid's edges too.
TEST(VanGogh2Collage, SpotErrorsFollowTheErrors) {
  EffectContext context;
  const PixelBuffer collagePicture = test::Scene(150, 110);
  Collage collage(collagePicture, SmallSet(), Quick(), context);
  Analyse(collage);
  auto check = [&](int step) {
    for (int32_t y = 0; y < collage.GridHeight; ++y) {
      for (int32_t x = 0; x < collage.GridWidth; ++x) {
        // A spot is the cell and its four diagonal neighbours six cells away. Near the border some
        // of these lie outside the grid, and ErrorAt is asked for them as well. Seen the other
        // way, one changed error touches up to five spots, so an update must reach six cells
        // beyond the piece.
        const int32_t e = collage.ErrorAt(x, y) + collage.ErrorAt(x - 6, y - 6) + collage.ErrorAt(x + 6, y - 6) +
                          collage.ErrorAt(x - 6, y + 6) + collage.ErrorAt(x + 6, y + 6);
        ASSERT_EQ(collage.SpotErrors[static_cast<size_t>(y) * collage.GridWidth + x], e) << step << " " << x << " " << y;
      }
    }
  };
  check(0);
  // Each pose is given as piece, column, row, scale and turn. The first two sit in opposite
  // corners of the 150 x 110 grid, the third is the large one in the middle.
  const Pose poses[] = {Pose{0, 2, 3, 0.5f, 0.3f}, Pose{1, 148, 108, 2.0f, 1.0f}, Pose{3, 75, 55, 3.0f, 2.0f},
                        Pose{2, 40, 100, 1.0f, 0.0f}};
  int step = 1;
  for (const Pose& pose : poses) {
    // The poses pile up on one grid, so a spot left stale by one of them is still found after the
    // next.
    collage.UpdateCells(pose);
    check(step++);
  }
}

TEST(VanGogh2Collage, AFullyTransparentSourceHasAWhiteReference) {
  // A new buffer is all zero, so every pixel is fully transparent and the colour can only come
  // from the white ground.
  const PixelBuffer clear(40, 30);
  EffectContext context;
  Collage collage(clear, SmallSet(), Quick(), context);
  const std::vector<uint32_t> reference = collage.Reference();
  EXPECT_TRUE(std::all_of(reference.begin(), reference.end(), [](uint32_t p) { return p == 0xFFFFFFFFu; }));
}

TEST(VanGogh2Collage, AOneCellGridRuns) {
  EffectContext context;
  context.FixedSeed = 3;
  PixelBuffer dot(1, 1);
  dot.Pixels[0] = 0xFF204060u;
  Collage collage(dot, SmallSet(), Quick(30), context);
  // A whole run on one cell: no flat window of 25 cells fits, every neighbour lies outside the
  // grid and most poses miss the cell, yet the result must be a single opaque pixel.
  const PixelBuffer result = collage.Render();
  EXPECT_EQ(result.Width, 1);
  EXPECT_EQ(result.Height, 1);
  EXPECT_EQ(collage.GridWidth, 1);
  EXPECT_EQ(result.Pixels[0] >> 24, 255u);
}

}  // namespace
}  // namespace gr
