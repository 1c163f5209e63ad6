/*
 * Tests the mask operations of WcKit (growing, shrinking, distances, region labels), its
 * interpolation and its bilateral filter. Masks and planes are flat arrays in row order, with cell
 * (x, y) at y * w + x. Small hand-made inputs fix the exact rules, while random planes are run
 * with one and with eight workers and must give the same bits. The bilateral tests also tie the
 * variants together: the table and exact forms must be close, and pinned digests hold the output
 * still.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Errors.h"
#include "core/image/WcKit.h"
#include "WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;
using testing_planes::SameBits;
using testing_planes::WithWorkers;

// ---- Masks and distances --------------------------------------------------

TEST(WcKitMasks, ShrinkingAFullMaskClearsTheBorder) {
  const int32_t w = 7, h = 5;
  WcKit kit;
  // One step of shrinking. Only the border goes, so cells outside the mask count as clear.
  WcKit::Mask shrunk = kit.MorphMask(WcKit::Mask(w * h, 1), w, h, 1, true);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      EXPECT_EQ(shrunk[y * w + x], border ? 0 : 1) << x << "," << y;
    }
  }
  // Growing brings nothing in from outside: an empty mask stays empty after three steps.
  EXPECT_EQ(kit.MorphMask(WcKit::Mask(w * h, 0), w, h, 3, false), WcKit::Mask(w * h, 0));
}

TEST(WcKitMasks, GrowingUsesTheFourNeighbourCross) {
  const int32_t w = 7, h = 7;
  WcKit::Mask dot(w * h, 0);
  // The dot sits three cells from every edge, so two steps of growth never meet the border.
  dot[3 * w + 3] = 1;
  WcKit kit;
  // Zero steps must return the mask unchanged.
  EXPECT_EQ(kit.MorphMask(dot, w, h, 0, false), dot);
  WcKit::Mask grown = kit.MorphMask(dot, w, h, 2, false);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Two steps with four neighbours make a diamond of 13 cells; stepping to diagonal neighbours
      // as well would fill a 5 x 5 square of 25.
      EXPECT_EQ(grown[y * w + x], std::abs(x - 3) + std::abs(y - 3) <= 2 ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(WcKitMasks, DistanceToASingleClearCellIsExact) {
  const int32_t w = 9, h = 8;
  WcKit::Mask mask(w * h, 1);
  // The only clear cell is at column 2, row 1; every distance is measured to it.
  mask[1 * w + 2] = 0;
  std::vector<double> d = WcKit().DistanceTransform(mask, w, h);
  EXPECT_EQ(d[5 * w + 5], 5.0);  // three columns and four rows away
  for (int32_t y = 0; y < h; ++y) {
    // Exact equality is fair because the squared distances are small whole numbers, leaving the
    // square root as the only rounding.
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(d[y * w + x], std::sqrt((x - 2.0) * (x - 2) + (y - 1.0) * (y - 1)));
  }
  // With no clear cell at all the result stays finite, at about 1e10, and not infinity.
  std::vector<double> none = WcKit().DistanceTransform(WcKit::Mask(w * h, 1), w, h);
  for (double v : none) EXPECT_NEAR(v, 1e10, 1e-3);
}

TEST(WcKitMasks, DistanceTransformDoesNotDependOnTheWorkerCount) {
  const int32_t w = 211, h = 157;
  std::vector<float> noise = RandomPlane(w, h, 21);
  WcKit::Mask mask(w * h);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = noise[i] < 0.97f;
  auto run = [&] {
    WcKit kit;
    std::vector<double> d = kit.DistanceTransform(mask, w, h);
    // The shrunk mask is appended to the distances so that one comparison covers both operations.
    for (uint8_t v : kit.MorphMask(mask, w, h, 2, true)) d.push_back(v);
    return d;
  };
  EXPECT_TRUE(SameBits(WithWorkers(1, run), WithWorkers(8, run)));
}

TEST(WcKitMasks, CheckerboardCellsAreSeparateRegions) {
  const int32_t w = 5, h = 4;
  WcKit::Mask board(w * h);
  // Set cells touch only at their corners. If diagonals joined, the ten cells would become a
  // single region.
  for (int32_t i = 0; i < w * h; ++i) board[i] = ((i % w) + (i / w)) % 2 == 0;
  int32_t count = 0;
  std::vector<int32_t> labels = WcKit::LabelMask(board, w, h, count);
  EXPECT_EQ(count, 10);
  int32_t next = 1;
  // next advances only on set cells, so labels must rise from 1 in row order: cells 0, 2 and 4 get
  // 1, 2 and 3, then cell 6 gets 4.
  for (int32_t i = 0; i < w * h; ++i) EXPECT_EQ(labels[i], board[i] ? next++ : 0);
}

// Cell 4 comes before cell 5, its only link to cell 1, yet it must carry label 1. A row scan that
// gave it a fresh number would have to merge it later without leaving a gap in the count.
TEST(WcKitMasks, RegionsAreNumberedByTheirFirstCell) {
  // .#.#
  // ##.#
  // ...#
  const WcKit::Mask mask{0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1};
  int32_t count = 0;
  std::vector<int32_t> labels = WcKit::LabelMask(mask, 4, 3, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(labels, (std::vector<int32_t>{0, 1, 0, 2, 1, 1, 0, 2, 0, 0, 0, 2}));
}

TEST(WcKitMasks, Interpolate) {
  // Between knots the result is linear, 5.5 giving 55; outside them the nearest end value holds.
  const std::vector<double> knots{0, 10}, values{0, 100};
  EXPECT_EQ(WcKit::Interpolate(5.5, knots, values), 55.0);
  EXPECT_EQ(WcKit::Interpolate(-1, knots, values), 0.0);
  EXPECT_EQ(WcKit::Interpolate(12, knots, values), 100.0);
  EXPECT_EQ(WcKit::Interpolate(10, knots, values), 100.0);
  // A knot that appears twice makes a jump, and the later value applies at the knot itself: 5, not
  // 2. From there 2 lies halfway to 3, giving 5 + 4 / 2 = 7.
  const std::vector<double> k3{0, 1, 1, 3}, v3{0, 2, 5, 9};
  EXPECT_EQ(WcKit::Interpolate(1, k3, v3), 5.0);
  EXPECT_EQ(WcKit::Interpolate(2, k3, v3), 7.0);
  // A single knot answers for every argument, while no knots at all is an error.
  EXPECT_EQ(WcKit::Interpolate(4, std::vector<double>{4}, std::vector<double>{7}), 7.0);
  EXPECT_THROW(WcKit::Interpolate(1, std::vector<double>{}, std::vector<double>{}), ArgumentError);
}

// ---- Bilateral filters ----------------------------------------------------

TEST(WcKitBilateral, DiscOffsets) {
  // Offsets come row by row, so for radius 1 the top neighbour is first and the centre is at index
  // 2. Radius 2 keeps offsets with a squared length up to 4: 1 + 4 + 4 + 4 = 13.
  std::vector<WcKit::Offset> disc = WcKit::DiscOffsets(1);
  ASSERT_EQ(disc.size(), 5u);
  EXPECT_EQ(disc[0].Dy, -1);
  EXPECT_EQ(disc[0].Dx, 0);
  EXPECT_EQ(disc[2].Distance2, 0);
  EXPECT_EQ(WcKit::DiscOffsets(2).size(), 13u);
}

TEST(WcKitBilateral, ConstantPicturesStayConstant) {
  const int32_t w = 12, h = 10;
  WcKit kit;
  WcKit::Planes planes{std::vector<float>(w * h, 0.25f), std::vector<float>(w * h, 40.0f)};
  // The joint result is only compared with its own first cell; the single plane below is compared
  // with the input value.
  for (const auto& plane : kit.Bilateral(planes, w, h, 5, 2)) {
    for (float v : plane) ASSERT_NEAR(v, plane[0], 1e-5);
  }
  WcKit::Planes single = kit.Bilateral({planes[1]}, w, h, 5, 2);
  for (float v : single[0]) ASSERT_NEAR(v, 40.0f, 1e-4);
}

TEST(WcKitBilateral, StepEdgesStaySharp) {
  const int32_t w = 20, h = 12;
  std::vector<float> step(w * h);
  // The step of 80 is 16 times the range sigma of 5, so pixels across the edge carry practically
  // no weight.
  for (int32_t i = 0; i < w * h; ++i) step[i] = (i % w) < 10 ? 10.0f : 90.0f;
  WcKit kit;
  WcKit::Planes joint = kit.Bilateral({step, step, step}, w, h, 5, 3);
  std::vector<float> single = kit.Bilateral({step}, w, h, 5, 3)[0];
  for (int32_t i = 0; i < w * h; ++i) {
    for (const auto& plane : joint) ASSERT_NEAR(plane[i], step[i], 1e-3) << i;
    ASSERT_NEAR(single[i], step[i], 1e-3) << i;
  }
  // With a range sigma far above the step the edge blurs.
  EXPECT_GT(kit.Bilateral({step}, w, h, 1000, 3)[0][5 * w + 9], 20.0f);
}

TEST(WcKitBilateral, TableVariantOnlyWithTheParallelSwitch) {
  const int32_t w = 16, h = 15;
  std::vector<float> plane = RandomPlane(w, h, 9);
  WcKit kit;
  std::vector<float> table = kit.Bilateral({plane}, w, h, 0.2, 2)[0];
  // The radius is one and a half times the spatial sigma: 2 gives 3. The last argument below is
  // -0.5 over sigma squared, here 4.
  const int32_t radius = 3;
  EXPECT_TRUE(SameBits(table, kit.BilateralPlane(plane, w, h, 0.2, WcKit::DiscOffsets(radius), radius, -0.5 / 4)));
  kit.Parallel = false;
  std::vector<float> exact = kit.Bilateral({plane}, w, h, 0.2, 2)[0];
  // Without this check, the closeness test below would also pass if the switch had no effect.
  EXPECT_FALSE(SameBits(table, exact));
  for (int32_t i = 0; i < w * h; ++i) EXPECT_NEAR(table[i], exact[i], 1e-3);
}

// A plane not larger than the radius reads its neighbours through a mirror
// folded again and again: the result equals the middle of the same plane
// mirrored out far enough that one fold reaches every neighbour.
TEST(WcKitBilateral, SmallPlanesFoldTheMirror) {
  const int32_t radius = 9;
  for (auto [w, h] : {std::pair{8, 8}, std::pair{3, 256}, std::pair{1, 5}}) {
    std::vector<float> plane = RandomPlane(w, h, 4);
    const int32_t bw = w + 2 * radius, bh = h + 2 * radius;
    // Mirrors without repeating the edge sample. For n = 3, t = -9 goes to 9, -5, 5, -1 and ends
    // at 1. With n = 1 the loop would swap t and -t forever, hence the early return.
    auto fold = [](int32_t t, int32_t n) {
      if (n == 1) return 0;
      while (t < 0 || t >= n) t = t < 0 ? -t : 2 * n - t - 2;
      return t;
    };
    std::vector<float> big(static_cast<size_t>(bw) * bh);
    for (int32_t y = 0; y < bh; ++y)
      for (int32_t x = 0; x < bw; ++x) big[y * bw + x] = plane[fold(y - radius, h) * w + fold(x - radius, w)];
    for (bool parallel : {true, false}) {
      WcKit kit;
      kit.Parallel = parallel;
      // Spatial sigma 6 gives the radius 9.
      std::vector<float> small = kit.Bilateral({plane}, w, h, 0.3, 6)[0];
      // The big plane is wider by the radius on each side, so the cells compared below never reach
      // its own border handling.
      std::vector<float> whole = kit.Bilateral({big}, bw, bh, 0.3, 6)[0];
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(small[y * w + x], whole[(y + radius) * bw + x + radius]) << w << "x" << h << " " << parallel;
    }
  }
  WcKit kit;
  // An empty plane has nothing to mirror and must be refused.
  EXPECT_THROW(kit.Bilateral({std::vector<float>{}}, 0, 0, 0.3, 6), ArgumentError);
}

// Pinned bits of the joint filter on two, three and four planes and of the
// single-plane table variant.
TEST(WcKitBilateral, PinnedBits) {
  // Hashes the raw bytes of the floats, so even a change of sign on a zero counts, and so does the
  // order of the planes.
  auto digest = [](const WcKit::Planes& planes) {
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>& plane : planes) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(plane.data());
      for (size_t i = 0; i < plane.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
  };
  const int32_t w = 131, h = 77;
  WcKit::Planes planes{RandomPlane(w, h, 4), RandomPlane(w, h, 5), RandomPlane(w, h, 6)};
  WcKit kit;
  EXPECT_EQ(digest(kit.Bilateral(planes, w, h, 0.1, 3.0)), 0x8fc3620deb38ad2aull);
  EXPECT_EQ(digest(kit.Bilateral({planes[0], planes[2]}, w, h, 0.25, 1.5)), 0x5d7eaf7b433f1c1cull);
  EXPECT_EQ(digest(kit.Bilateral({planes[1]}, w, h, 0.1, 3.0)), 0xe860a948d5ea3527ull);
  EXPECT_EQ(digest(kit.Bilateral({planes[2], planes[0], planes[1], planes[0]}, w, h, 0.2, 2.0)), 0x30232f2736dd7437ull);
}

TEST(WcKitBilateral, DoesNotDependOnTheWorkerCount) {
  const int32_t w = 97, h = 83;
  WcKit::Planes planes{RandomPlane(w, h, 1), RandomPlane(w, h, 2), RandomPlane(w, h, 3)};
  auto run = [&] {
    WcKit kit;
    WcKit::Planes out = kit.Bilateral(planes, w, h, 0.3, 2.5);
    // The single-plane result is added as a further plane, so the loop below checks both forms of
    // the filter.
    out.push_back(kit.Bilateral({planes[0]}, w, h, 0.3, 2.5)[0]);
    return out;
  };
  WcKit::Planes one = WithWorkers(1, run), eight = WithWorkers(8, run);
  for (size_t p = 0; p < one.size(); ++p) EXPECT_TRUE(SameBits(one[p], eight[p])) << p;
}

}  // namespace
}  // namespace gr
