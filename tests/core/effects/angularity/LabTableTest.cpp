/*
 * Pins the Lab conversion at two levels: the raw table and byte map against fixed integers, and
 * converted pixels against known colours. Single colours go through Convert as 1 x 1 pictures, so
 * index 0 of each plane is the whole result. The last test compares whole planes made under
 * different core counts.
 */
#include "core/effects/angularity/LabTable.h"

#include <gtest/gtest.h>

#include <cmath>

#include "AngularityPictures.h"

namespace gr {
namespace {

LabTable::Planes Of(uint8_t r, uint8_t g, uint8_t b) {
  BgrImage picture(1, 1);
  picture.Data = {b, g, r};
  return LabTable::Convert(picture);
}

TEST(LabTable, BlackIsExactlyZero) {
  // Cell (0, 0, 0) holds (0, 8192, 8192) and all weight falls on it.
  const std::vector<uint16_t>& table = LabTable::Table();
  ASSERT_EQ(table.size(), 107811u);
  EXPECT_EQ(table[0], 0);
  // A zero a or b is stored with an offset of 128: 128 * 16384 / 256 = 8192.
  EXPECT_EQ(table[1], 8192);
  EXPECT_EQ(table[2], 8192);
  LabTable::Planes black = Of(0, 0, 0);
  EXPECT_EQ(black.L[0], 0.0f);
  EXPECT_EQ(black.A[0], 0.0f);
  EXPECT_EQ(black.B[0], 0.0f);
}

TEST(LabTable, WhiteReadsOnlyTheLastCell) {
  const std::vector<int32_t>& map = LabTable::ByteMap();
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[128], 8224);
  EXPECT_EQ(map[255], 16384);  // grid index 32, fraction 0
  LabTable::Planes white = Of(255, 255, 255);
  // One stored step of a or b is 256 / 16384 = 0.0156, just under the 0.02 allowed below.
  EXPECT_NEAR(white.L[0], 100.0f, 100.0 / 16384);
  EXPECT_NEAR(white.A[0], 0.0f, 0.02);
  EXPECT_NEAR(white.B[0], 0.0f, 0.02);
}

// Grid corners are read without interpolation, so they give the D65 Lab of
// the sRGB primaries to within the table's fixed point.
TEST(LabTable, PrimariesAndGrey) {
  // Byte 128 maps to 8224 = 16 * 512 + 32, between grid points 16 and 17, so grey is interpolated
  // and gets the wider tolerance.
  struct Case {
    uint8_t r, g, b;
    double L, a, bb, tolerance;
  } cases[] = {{255, 0, 0, 53.24, 80.09, 67.20, 0.02},
               {0, 255, 0, 87.73, -86.18, 83.18, 0.02},
               {0, 0, 255, 32.30, 79.19, -107.86, 0.02},
               {128, 128, 128, 53.59, 0.0, 0.0, 0.1}};
  for (const Case& c : cases) {
    LabTable::Planes lab = Of(c.r, c.g, c.b);
    EXPECT_NEAR(lab.L[0], c.L, c.tolerance) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_NEAR(lab.A[0], c.a, c.tolerance) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_NEAR(lab.B[0], c.bb, c.tolerance) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(LabTable, ChannelsAreReadInBgrOrder) {
  LabTable::Planes warm = Of(200, 90, 20), cold = Of(20, 90, 200);
  EXPECT_NE(warm.A[0], cold.A[0]);
  EXPECT_NE(warm.B[0], cold.B[0]);
  // These signs fix the order: with red and blue swapped, the two inequalities above would still
  // hold.
  EXPECT_GT(warm.B[0], 0.0f);
  EXPECT_LT(cold.B[0], 0.0f);
}

TEST(LabTable, SameBytesForOneAndEightWorkers) {
  BgrImage picture = test::Bgr(test::Shapes(97, 61));
  LabTable::Planes one, eight;
  {
    test::ScopedCores cores(1);
    one = LabTable::Convert(picture);
  }
  {
    test::ScopedCores cores(8);
    eight = LabTable::Convert(picture);
  }
  // Exact float equality, so even a last-bit difference between the runs fails.
  EXPECT_EQ(one.L, eight.L);
  EXPECT_EQ(one.A, eight.A);
  EXPECT_EQ(one.B, eight.B);
}

}  // namespace
}  // namespace gr
