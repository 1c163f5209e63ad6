#include "core/image/PairMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/image/DelphiRandom.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

// Both lanes must carry the very bits of the scalar function.
void ExpectSameAsScalar(double a, double b) {
  const PairMath::Pair out = PairMath::Exponential()(PairMath::Pair{a, b});
  EXPECT_EQ(std::bit_cast<uint64_t>(out[0]), std::bit_cast<uint64_t>(StableMath::Exp(a))) << a;
  EXPECT_EQ(std::bit_cast<uint64_t>(out[1]), std::bit_cast<uint64_t>(StableMath::Exp(b))) << b;
}

TEST(PairMath, ExpGivesTheScalarBitsAcrossItsRange) {
  DelphiRandom random(7);
  for (int i = 0; i < 20000; ++i) {
    // Spread over the whole range and densely near 0, where the bilateral
    // filter's arguments lie.
    const double wide = (random.NextDouble() * 2 - 1) * 699.0;
    const double narrow = -random.NextDouble() * 8.0;
    ExpectSameAsScalar(wide, narrow);
  }
}

TEST(PairMath, ExpHandsItsEdgesToTheScalarFunction) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> edges = {0.0,   -0.0,  1e-310, -1e-310, 700.0, -700.0, 699.999, -699.999,
                                     710.0, -750.0, inf,   -inf,    std::nan(""), 0.5, -0.5, 1.0 / 128};
  const PairMath::Exponential exp;
  for (double a : edges) {
    for (double b : edges) {
      const PairMath::Pair out = exp(PairMath::Pair{a, b});
      const double expected[2] = {StableMath::Exp(a), StableMath::Exp(b)};
      for (int lane = 0; lane < 2; ++lane) {
        if (std::isnan(expected[lane])) {
          EXPECT_TRUE(std::isnan(out[lane]));
        } else {
          EXPECT_EQ(std::bit_cast<uint64_t>(out[lane]), std::bit_cast<uint64_t>(expected[lane])) << a << " " << b;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gr
