// Banded loops, boxes, blurs, the domain transform and resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/ClassicPainting/CpMath.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"

namespace gr {
namespace {

// Checks the numeric helpers of CpMath against plain reference code, hand-worked tables and their
// own results at other worker counts. RandomPlane supplies repeatable input between 0 and 1. Two
// references serve the boxes: NaiveBox sums each window afresh and is compared with a tolerance,
// while PlainRunningBoxes fixes the order of additions and is compared bit for bit through
// SameBits. OneAndEight repeats a piece of work with two team sizes. Parallelism::Cores and the
// wide-row switch outlive a test, so the tests that change them finish with Cores at 0 and wide
// rows on.
std::vector<float> RandomPlane(int width, int height, int seed) {
  DelphiRandom random(seed);
  std::vector<float> plane(static_cast<size_t>(width) * height);
  for (float& v : plane) v = static_cast<float>(random.NextDouble());
  return plane;
}

// Compares memory rather than values, so 0.0 and -0.0 count as different. The sizes are compared
// first, which keeps memcmp from reading past the shorter vector. T must be a plain type without
// padding.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Runs make(team) with 1 and with 8 workers.
template <typename Make>
auto OneAndEight(Make make) {
  // Cores is set before the team is built and keeps its value while make runs. Both results are
  // held by value, so they outlive the teams.
  Parallelism::Cores = 1;
  WorkTeam one;
  auto a = make(&one);
  Parallelism::Cores = 8;
  WorkTeam eight;
  auto b = make(&eight);
  Parallelism::Cores = 0;
  return std::make_pair(a, b);
}

// A plainly written clamped box, for comparison.
float NaiveBox(const std::vector<float>& p, int w, int h, int x, int y, int r, bool horizontal) {
  // Each index is clamped on its own, so a border sample counts several times and the divisor
  // stays 2r + 1. With r = 1 at x = 0 the mean is (p0 + p0 + p1) / 3.
  double sum = 0;
  for (int k = -r; k <= r; ++k) {
    int xx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
    int yy = horizontal ? y : std::clamp(y + k, 0, h - 1);
    sum += p[static_cast<size_t>(yy) * w + xx];
  }
  return static_cast<float>(sum / (2 * r + 1));
}

TEST(CpMathBands, GaussBoxRadiiTable) {
  struct Case {
    float Sigma;
    std::array<int, 3> Radii;
  };
  // Three boxes stand in for one Gaussian. A box of radius r has variance ((2r + 1)^2 - 1) / 12,
  // so sigma 3 with radii 2, 2, 3 reaches (24 + 24 + 48) / 12 = 8, close to 9. Where the three
  // radii are 0 there is nothing to blur.
  for (const Case& c : {Case{0.4f, {0, 0, 0}}, Case{0.5f, {0, 0, 0}}, Case{0.6f, {0, 0, 1}},
                        Case{0.8f, {0, 0, 1}}, Case{1.0f, {0, 0, 1}}, Case{1.5f, {1, 1, 1}},
                        Case{2.0f, {1, 1, 2}}, Case{3.0f, {2, 2, 3}}, Case{10.0f, {9, 9, 10}}}) {
    EXPECT_EQ(CpMath::GaussBoxRadii(c.Sigma), c.Radii) << c.Sigma;
  }
}

TEST(CpMathBands, SmallSigmasAndOnePixelPlanesAreUnchanged) {
  const std::vector<float> plane = RandomPlane(23, 17, 3);
  // These sigmas need no box, so the plane must come back bit for bit and not merely close.
  for (float sigma : {0.0f, 0.39f, 0.4f, 0.5f}) {
    std::vector<float> p = plane;
    CpMath::GaussBlur(p, 23, 17, sigma, nullptr);
    EXPECT_TRUE(SameBits(p, plane)) << sigma;
  }
  // A one-pixel-wide column: the horizontal boxes only see the pixel itself.
  std::vector<float> column = RandomPlane(1, 40, 5), out(40);
  // With radius 3 the window is seven copies of the same pixel, scaled by a rounded 1/7, hence the
  // small tolerance instead of equality.
  CpMath::BoxH(column.data(), out.data(), 1, 40, 3, nullptr);
  for (size_t i = 0; i < column.size(); ++i) EXPECT_NEAR(out[i], column[i], 1e-6f);
  // The copying form must leave its source alone and agree exactly with the form that works in
  // place.
  std::vector<float> blurred = CpMath::GaussBlurCopy(plane, 23, 17, 2, nullptr);
  std::vector<float> inPlace = plane;
  CpMath::GaussBlur(inPlace, 23, 17, 2, nullptr);
  EXPECT_TRUE(SameBits(blurred, inPlace));
  EXPECT_FALSE(SameBits(blurred, plane));
  std::vector<float> pixel{0.25f};
  // Every window is far wider than the single pixel, so each sample clamps to it and the mean is
  // the pixel itself.
  CpMath::GaussBlur(pixel, 1, 1, 10, nullptr);
  EXPECT_FLOAT_EQ(pixel[0], 0.25f);
}

TEST(CpMathBands, BoxesAreClampedMeans) {
  const int w = 19, h = 13;
  const std::vector<float> plane = RandomPlane(w, h, 8);
  // Radius 0 is a plain copy. Radius 25 is wider than both sides of the plane, so one window
  // clamps at both ends at once.
  for (int r : {0, 1, 4, 25}) {
    std::vector<float> horizontal(plane.size()), vertical(plane.size());
    CpMath::BoxH(plane.data(), horizontal.data(), w, h, r, nullptr);
    CpMath::BoxV(plane.data(), vertical.data(), w, h, r, nullptr);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // A tolerance is needed because NaiveBox divides a fresh sum, while the kernels carry a
        // running sum and multiply by a rounded factor.
        EXPECT_NEAR(horizontal[static_cast<size_t>(y) * w + x], NaiveBox(plane, w, h, x, y, r, true), 1e-6f);
        EXPECT_NEAR(vertical[static_cast<size_t>(y) * w + x], NaiveBox(plane, w, h, x, y, r, false), 1e-6f);
      }
    }
  }
}

// The boxes' running sums written one value at a time: the kernels must give
// these very bits, whatever rows or columns they take together.
std::vector<float> PlainRunningBoxes(const std::vector<float>& p, int w, int h, int r, bool horizontal) {
  // The reciprocal is rounded to float before it is widened again. This rounding is part of the
  // expected bits, and a pure double 1 / (2r + 1) would give other results.
  const double factor = static_cast<double>(static_cast<float>(1.0 / (2.0 * r + 1.0)));
  std::vector<float> out(p.size());
  const int lines = horizontal ? h : w, length = horizontal ? w : h;
  for (int line = 0; line < lines; ++line) {
    // Reads sample k of the current row or column and repeats the end samples beyond the border.
    auto at = [&](int k) {
      k = std::clamp(k, 0, length - 1);
      return p[horizontal ? static_cast<size_t>(line) * w + k : static_cast<size_t>(k) * w + line];
    };
    double sum = 0;
    // The sum starts as the window of position -1, so the loop below can treat position 0 like the
    // others. With r = 1 it starts as 3 * p0; the first step adds p1 and drops p0, leaving 2 * p0
    // + p1.
    for (int k = -r - 1; k <= r - 1; ++k) sum += at(k);
    for (int k = 0; k < length; ++k) {
      // The entering and leaving samples are subtracted from each other first, in double, and the
      // difference is then added. Adding and subtracting one after the other could round
      // differently.
      sum += static_cast<double>(at(k + r)) - at(k - r - 1);
      out[horizontal ? static_cast<size_t>(line) * w + k : static_cast<size_t>(k) * w + line] =
          static_cast<float>(sum * factor);
    }
  }
  return out;
}

TEST(CpMathBands, BoxesKeepTheRunningSumsBits) {
  struct Case {
    int Width, Height, Radius;
  };
  // Widths and heights around the groups of rows and columns, radii from
  // none to wider than the plane.
  for (const Case& c : {Case{1, 9, 2}, Case{3, 8, 0}, Case{4, 17, 1}, Case{7, 16, 3}, Case{13, 8, 5},
                        Case{37, 23, 4}, Case{37, 23, 18}, Case{37, 23, 40}, Case{64, 33, 9}, Case{101, 41, 1}}) {
    std::vector<float> plane = RandomPlane(c.Width, c.Height, c.Width * 100 + c.Radius);
    // Mixing large and small values makes the running sum lose low bits, so a kernel that adds in
    // another order shows up in the comparison.
    for (size_t i = 0; i < plane.size(); i += 7) plane[i] *= 1000.0f;  // sums that round
    const std::vector<float> rows = PlainRunningBoxes(plane, c.Width, c.Height, c.Radius, true);
    const std::vector<float> columns = PlainRunningBoxes(plane, c.Width, c.Height, c.Radius, false);
    std::vector<float> out(plane.size());
    // False comes first so that the loop leaves wide rows switched on for the rest of this test
    // and for later ones.
    for (bool wide : {false, true}) {
      CpMath::UseWideBoxRows(wide);
      CpMath::BoxRows(plane.data(), out.data(), c.Width, c.Radius, 0, c.Height - 1);
      EXPECT_TRUE(SameBits(out, rows)) << c.Width << "x" << c.Height << " r" << c.Radius << " wide " << wide;
    }
    // A band that starts and ends inside a group of rows.
    std::vector<float> band(plane.size(), 0.0f), expected(plane.size(), 0.0f);
    // The band's bounds are inclusive. At height 8 it covers rows 1 to 6, and the two outer rows
    // must keep their zeros, which shows up any write outside the band.
    const int first = std::min(1, c.Height - 1), last = std::max(first, c.Height - 2);
    CpMath::BoxRows(plane.data(), band.data(), c.Width, c.Radius, first, last);
    std::copy(rows.begin() + first * c.Width, rows.begin() + (last + 1) * c.Width, expected.begin() + first * c.Width);
    EXPECT_TRUE(SameBits(band, expected)) << c.Width << "x" << c.Height << " r" << c.Radius;
    CpMath::BoxColumns(plane.data(), out.data(), c.Width, c.Height, c.Radius, 0, c.Width - 1);
    EXPECT_TRUE(SameBits(out, columns)) << c.Width << "x" << c.Height << " r" << c.Radius;
  }
}

TEST(CpMathBands, BlursKeepThePlainBoxesBits) {
  struct Case {
    int Width, Height;
    float Sigma;
  };
  // No box, one box, three; planes lower and higher than the rings of rows
  // that the boxes keep on one thread; 8 workers above the 20,000-pixel
  // threshold, where rows and columns go in bands.
  for (const Case& c : {Case{31, 17, 0.2f}, Case{31, 17, 0.45f}, Case{31, 17, 0.8f}, Case{31, 17, 2.5f},
                        Case{13, 5, 3.0f}, Case{9, 40, 9.0f}, Case{23, 97, 2.5f}, Case{17, 150, 9.0f},
                        Case{211, 113, 2.5f}, Case{211, 113, 9.0f}}) {
    const size_t size = static_cast<size_t>(c.Width) * c.Height;
    std::vector<uint8_t> bytes(size);
    DelphiRandom random(c.Width + c.Height);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random.NextDouble() * 256);
    std::vector<float> values(size);
    // Multiplying by a rounded 1/255 is not the same as dividing by 255. GaussBlurBytes must
    // convert its bytes in just this way to match the float blurs.
    for (size_t i = 0; i < size; ++i) values[i] = static_cast<float>(bytes[i]) * (1.0f / 255.0f);
    std::vector<float> expected = values;
    // Below 0.4 the expected result is the input itself, and the radii are not asked for.
    if (c.Sigma >= 0.4f) {
      for (int r : CpMath::GaussBoxRadii(c.Sigma)) {
        // For each radius the rows go first and then the columns, before the next radius. Each
        // pass rounds to float, so another order could change the last bits.
        if (r > 0) expected = PlainRunningBoxes(PlainRunningBoxes(expected, c.Width, c.Height, r, true), c.Width,
                                                c.Height, r, false);
      }
    }
    for (bool wide : {false, true}) {
      CpMath::UseWideBoxRows(wide);
      auto blurs = OneAndEight([&](const WorkTeam* team) {
        // fromBytes starts with the wrong size and with ones in it: the blur has to resize it and
        // must not let the old content through.
        std::vector<float> inPlace = values, fromBytes(5, 1.0f);
        CpMath::GaussBlur(inPlace, c.Width, c.Height, c.Sigma, team);
        CpMath::GaussBlurBytes(bytes.data(), fromBytes, c.Width, c.Height, c.Sigma, team);
        return std::vector<std::vector<float>>{inPlace, fromBytes,
                                               CpMath::GaussBlurCopy(values, c.Width, c.Height, c.Sigma, team)};
      });
      // Put back before the checks, ready for the next case or the next test.
      CpMath::UseWideBoxRows(true);
      for (size_t k = 0; k < 3; ++k) {
        // Index 0 is the blur in place, 1 the one from bytes and 2 the copying one; first holds
        // the run with one worker, second the run with eight.
        EXPECT_TRUE(SameBits(blurs.first[k], expected)) << c.Width << "x" << c.Height << " " << c.Sigma << " #" << k;
        EXPECT_TRUE(SameBits(blurs.second[k], expected)) << c.Width << "x" << c.Height << " " << c.Sigma << " #" << k;
      }
    }
  }
}

TEST(CpMathBands, ParallelBandsCases) {
  WorkTeam team;
  std::vector<std::pair<int, int>> calls;
  // A count of zero must not call the body at all, not even with an empty range such as 0 to -1.
  CpMath::ParallelBands(&team, 0, [&](int a, int b) { calls.emplace_back(a, b); });
  EXPECT_TRUE(calls.empty());
  CpMath::ParallelBands(&team, 1, [&](int a, int b) { calls.emplace_back(a, b); });
  CpMath::ParallelBands(nullptr, 50, [&](int a, int b) { calls.emplace_back(a, b); });
  // Bounds are inclusive, so one item is (0, 0). Without a team the 50 items arrive as a single
  // band.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 49}}));

  // With several workers every index is covered exactly once, in at most
  // 3 x workers bands.
  Parallelism::Cores = 8;
  WorkTeam eight;
  // The counters are atomic because bands may run at the same time. A gap would leave a 0 and an
  // overlap a 2.
  std::vector<std::atomic<int>> seen(100);
  std::atomic<int> bands{0};
  CpMath::ParallelBands(&eight, 100, [&](int a, int b) {
    ++bands;
    for (int i = a; i <= b; ++i) ++seen[static_cast<size_t>(i)];
  });
  Parallelism::Cores = 0;
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  EXPECT_LE(bands.load(), 24);
  // At least two bands show that the work was really divided; a single band would pass the
  // coverage check as well.
  EXPECT_GE(bands.load(), 2);
}

TEST(CpMathBands, ColumnsInEqualSpansMatchBoxColumns) {
  const int w = 30, h = 20, r = 3;
  const std::vector<float> plane = RandomPlane(w, h, 11);
  // The sevens make untouched cells visible: outside the spans the function has to write zeros,
  // not leave the old content.
  std::vector<float> whole(plane.size()), spans(plane.size(), 7.0f);
  CpMath::BoxColumns(plane.data(), whole.data(), w, h, r, 0, w - 1);
  std::vector<int> first(h, 5), last(h, 21);
  // Deliberately too short, since the function has to enlarge the scratch to at least one sum for
  // each column.
  std::vector<double> scratch(3);
  CpMath::BoxColumnsInSpans(plane.data(), spans.data(), w, h, r, first.data(), last.data(), scratch);
  EXPECT_GE(scratch.size(), static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      EXPECT_EQ(spans[i], x >= 5 && x <= 21 ? whole[i] : 0.0f) << x << "," << y;
    }
  }
  // The horizontal span box reads the whole row but writes only the span.
  std::vector<float> rows(plane.size()), rowSpans(plane.size(), 7.0f);
  CpMath::BoxRows(plane.data(), rows.data(), w, r, 0, h - 1);
  // First greater than last marks a row without a span, and it must come out as zeros throughout.
  first[4] = 9;
  last[4] = 8;  // an empty row
  // Near the ends of a span the window still takes samples outside it: column 5 with radius 3
  // averages columns 2 to 8. That is why the result equals the box over the full row.
  CpMath::BoxRowsInSpans(plane.data(), rowSpans.data(), w, h, r, first.data(), last.data());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      bool inside = y != 4 && x >= 5 && x <= 21;
      EXPECT_EQ(rowSpans[i], inside ? rows[i] : 0.0f) << x << "," << y;
    }
  }
}

TEST(CpMathBands, ColumnsJoiningAGrowingSpanStartFromZero) {
  // Row y spans columns 0 .. y.
  const int w = 6, h = 8, r = 1;
  std::vector<int> first(h, 0), last(h);
  for (int y = 0; y < h; ++y) last[static_cast<size_t>(y)] = y;
  auto at = [&](const std::vector<float>& p, int x, int y) { return p[static_cast<size_t>(y) * w + x]; };
  std::vector<double> scratch;

  // All ones: column 0 holds the full window; a joined column never counts
  // the ones above its join point, so its sum stays zero.
  std::vector<float> ones(static_cast<size_t>(w) * h, 1.0f), out(ones.size());
  // Column 2 joins at row 2 with a sum of 0. From then on each step adds one 1 and drops another,
  // so the sum stays 0, whereas column 0 starts with its full window of three.
  CpMath::BoxColumnsInSpans(ones.data(), out.data(), w, h, r, first.data(), last.data(), scratch);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) EXPECT_FLOAT_EQ(at(out, x, y), x == 0 ? 1.0f : 0.0f) << x << "," << y;
  }

  // Zero above the join (the relief's widened spans): the true clamped box.
  std::vector<float> late(ones.size(), 0.0f), whole(ones.size());
  // Column x joins at row x, where its window reaches down to row x + 1. Values begin at row x +
  // 2, so the true sum at the join is 0 and starting from zero loses nothing.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y >= x + 2) late[static_cast<size_t>(y) * w + x] = 0.25f * (1 + x + y);
  // Both out and scratch still hold the first call's content, so this also shows that neither
  // leaks into the second.
  CpMath::BoxColumnsInSpans(late.data(), out.data(), w, h, r, first.data(), last.data(), scratch);
  CpMath::BoxColumns(late.data(), whole.data(), w, h, r, 0, w - 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      EXPECT_NEAR(at(out, x, y), x <= y ? at(whole, x, y) : 0.0f, 1e-6f) << x << "," << y;
    }
  }
}

TEST(CpMathBands, DomainTransformKeepsFlatPlanesAndEdges) {
  const int w = 40, h = 10;
  std::vector<std::vector<float>> planes(1, std::vector<float>(static_cast<size_t>(w) * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) planes[0][static_cast<size_t>(y) * w + x] = x < 20 ? 0.1f : 0.9f;
  // Smoothing equal values must give the same value back, in the second plane as well as the
  // first.
  auto flat = std::vector<std::vector<float>>(2, std::vector<float>(static_cast<size_t>(w) * h, 0.5f));
  CpMath::DomainTransform(flat, w, h, 10, 0.2f, nullptr);
  for (float v : flat[1]) EXPECT_FLOAT_EQ(v, 0.5f);
  // The step of 0.8 at column 20 is sixteen times the 0.05 given here, so the two sides should
  // hardly mix.
  CpMath::DomainTransform(planes, w, h, 10, 0.05f, nullptr);
  // A strong edge stays sharp: the two sides keep their values closely.
  EXPECT_NEAR(planes[0][5 * w + 18], 0.1f, 0.01f);
  EXPECT_NEAR(planes[0][5 * w + 21], 0.9f, 0.01f);
}

TEST(CpMathBands, ResampleToBytesSameSizeAndOnePixelSources) {
  const int w = 9, h = 7;
  std::vector<float> plane = RandomPlane(w, h, 21);
  std::vector<uint8_t> bytes = CpMath::ResampleToBytes(plane, w, h, w, h, nullptr);
  // The last row and the last column are left out of this comparison.
  for (int y = 0; y < h - 1; ++y) {
    for (int x = 0; x < w - 1; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      // In the default rounding mode nearbyint sends ties to the even number, so 127.5 becomes
      // 128.
      EXPECT_EQ(bytes[i], static_cast<uint8_t>(std::nearbyint(plane[i] * 255.0f))) << x << "," << y;
    }
  }
  // One sample wide, one sample high, and a single pixel: the sample repeats.
  std::vector<float> column{0.0f, 0.5f, 1.0f};
  // One column of three samples is widened to two: 0, 0.5 and 1 become 0, 128 and 255, each
  // written twice.
  EXPECT_EQ(CpMath::ResampleToBytes(column, 1, 3, 2, 3, nullptr),
            (std::vector<uint8_t>{0, 0, 128, 128, 255, 255}));
  EXPECT_EQ(CpMath::ResampleToBytes(column, 3, 1, 3, 2, nullptr),
            (std::vector<uint8_t>{0, 128, 255, 0, 128, 255}));
  EXPECT_EQ(CpMath::ResampleToBytes({0.2f}, 1, 1, 2, 2, nullptr), (std::vector<uint8_t>(4, 51)));
  // Three values cannot fill a 2 x 2 source, and the mismatch must throw instead of reading past
  // the end.
  EXPECT_THROW(CpMath::ResampleToBytes(column, 2, 2, 4, 4, nullptr), ArgumentError);
}

TEST(CpMathBands, ResampleOrientationBytes) {
  struct Case {
    float A, B;
    uint8_t Byte;
  };
  // The byte follows the angle of (A, B) with 256 steps to a full turn: (0, 1) is a quarter, 64,
  // and (-1, 0) a half, 128. An angle just below zero wraps to 0 and not 255. The pair of 1e-7
  // would point to 32, but so short a vector counts as having no direction and gives 0.
  for (const Case& c : {Case{-1, 0, 128}, Case{1, 0, 0}, Case{0, 1, 64}, Case{1, -1e-4f, 0}, Case{0, 0, 0},
                        Case{1e-7f, 1e-7f, 0}}) {
    std::vector<float> a(4, c.A), b(4, c.B);
    // Four equal samples shrink to one, so the resampling cannot alter the pair and the check is
    // on the angle alone.
    EXPECT_EQ(CpMath::ResampleOrientation(a, b, 2, 2, 1, 1, nullptr)[0], c.Byte) << c.A << "," << c.B;
    EXPECT_EQ(CpMath::ResampleOrientation({c.A}, {c.B}, 1, 1, 2, 1, nullptr)[1], c.Byte);
  }
}

TEST(CpMathBands, ShrinkBgrAveragesAndRepeats) {
  BgrImage source(4, 2);
  // The largest value is 23 * 10 = 230, so no byte wraps.
  for (size_t i = 0; i < source.Data.size(); ++i) source.Data[i] = static_cast<uint8_t>(i * 10);
  BgrImage half = CpMath::ShrinkBgr(source, 2, 1);
  // Block (0, 0) holds pixels 0, 1, 4, 5: channel 0 is (0 + 30 + 120 + 150 + 2) / 4.
  EXPECT_EQ(half.Data[0], 75);
  EXPECT_EQ(half.Stride, 6);
  // Enlarging repeats pixels without blending. Target pixel (5, 3) reads source pixel (2, 1),
  // whose first channel is 180.
  BgrImage big = CpMath::ShrinkBgr(source, 8, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(big.Data[static_cast<size_t>(y) * 24 + x * 3 + c],
                  source.Data[static_cast<size_t>(y / 2) * 12 + (x / 2) * 3 + c]);
      }
    }
  }
}

TEST(CpMathBands, OneAndEightWorkersGiveIdenticalBytes) {
  const int w = 203, h = 157;  // above the 20,000-pixel threshold, odd sizes
  const std::vector<float> plane = RandomPlane(w, h, 42), other = RandomPlane(w, h, 43);
  auto blur = OneAndEight([&](const WorkTeam* team) {
    std::vector<float> p = plane;
    CpMath::GaussBlur(p, w, h, 3, team);
    return p;
  });
  EXPECT_TRUE(SameBits(blur.first, blur.second));
  // Guards against two runs that agree merely because neither blurred anything.
  EXPECT_FALSE(SameBits(blur.first, plane));
  for (int r : {1, 6}) {
    auto boxes = OneAndEight([&](const WorkTeam* team) {
      std::vector<float> hOut(plane.size()), vOut(plane.size());
      CpMath::BoxH(plane.data(), hOut.data(), w, h, r, team);
      CpMath::BoxV(plane.data(), vOut.data(), w, h, r, team);
      // Both directions go into one vector, so a single comparison covers them.
      hOut.insert(hOut.end(), vOut.begin(), vOut.end());
      return hOut;
    });
    EXPECT_TRUE(SameBits(boxes.first, boxes.second)) << r;
  }
  auto smooth = OneAndEight([&](const WorkTeam* team) {
    // The planes are smoothed together in one call, and their results are joined for the
    // comparison.
    std::vector<std::vector<float>> planes{plane, other, plane};
    CpMath::DomainTransform(planes, w, h, 12, 0.4f, team);
    std::vector<float> all;
    for (auto& p : planes) all.insert(all.end(), p.begin(), p.end());
    return all;
  });
  EXPECT_TRUE(SameBits(smooth.first, smooth.second));
  auto bytes = OneAndEight([&](const WorkTeam* team) {
    // One call enlarges and the next shrinks, since the two may take different paths through the
    // source.
    std::vector<uint8_t> a = CpMath::ResampleToBytes(plane, w, h, 250, 190, team);
    std::vector<uint8_t> b = CpMath::ResampleToBytes(plane, w, h, 61, 47, team);
    std::vector<float> centred = plane, centred2 = other;
    // Shifting the values to -0.5 up to 0.5 lets the pairs point in all directions instead of into
    // one quarter turn.
    for (float& v : centred) v -= 0.5f;
    for (float& v : centred2) v -= 0.5f;
    std::vector<uint8_t> c = CpMath::ResampleOrientation(centred, centred2, w, h, 240, 180, team);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  });
  EXPECT_EQ(bytes.first, bytes.second);
}

}  // namespace
}  // namespace gr
