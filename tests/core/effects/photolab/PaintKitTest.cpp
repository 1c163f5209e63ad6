#include "core/effects/photolab/PaintKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace gr {
namespace {

TEST(PaintKit, CompareApprox) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float a;
    float b;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 1.00005f, 0},
      {0, 0.00009f, 0},
      {0, 0.0002f, -1},
      {0.0002f, 0, 1},
      {10000, 10000.5f, 0},  // the tolerance grows with the smaller magnitude
      {10000, 10002, -1},
      {10002, 10000, 1},
      {-10000, -10000.5f, 0},
      {-3, 3, -1},
      {nan, 1, 1},
      {1, nan, 1},
      {nan, nan, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PaintKit::CompareApprox(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace gr
