// The normal draws are the cosine branch of Box-Muller: exact values on
// chosen uniforms, and a standard normal spread over many draws.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/image/WcRandom.h"

namespace gr {
namespace {

TEST(WcRandomNormals, GaussianOfChosenUniforms) {
  struct Case {
    double u, v, expected;
  };
  // cos(2 pi v) sqrt(-2 ln(1 - u)).
  const Case cases[] = {
      {0.0, 0.0, 0.0},
      {1 - std::exp(-0.5), 0.0, 1.0},
      {1 - std::exp(-2.0), 0.0, 2.0},
      {1 - std::exp(-2.0), 0.5, -2.0},
      {1 - std::exp(-2.0), 0.25, 0.0},
      {1 - std::exp(-4.5), 1.0 / 6, 1.5},
      {0.5, 0.125, std::sqrt(2 * std::log(2.0)) * std::sqrt(0.5)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(WcRandom::Gaussian(c.u, c.v), c.expected, 1e-12) << c.u << " " << c.v;
  }
}

TEST(WcRandomNormals, ManyDrawsAreStandardNormal) {
  std::vector<double> z = WcRandom("normals").Normals(200000);
  double sum = 0, squares = 0;
  int32_t beyondTwo = 0;
  for (double v : z) {
    sum += v;
    squares += v * v;
    beyondTwo += std::fabs(v) > 2;
  }
  double mean = sum / z.size();
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(squares / z.size() - mean * mean, 1.0, 0.015);
  EXPECT_NEAR(beyondTwo / static_cast<double>(z.size()), 0.0455, 0.003);
}

}  // namespace
}  // namespace gr
