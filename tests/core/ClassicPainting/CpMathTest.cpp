#include "core/ClassicPainting/CpMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/image/StableMath.h"

namespace gr {
namespace {

TEST(CpMath, CurveByRepeatedSquaring) {
  EXPECT_EQ(CpMath::Curve(2, 3), 8.0f);
  EXPECT_EQ(CpMath::Curve(2, -2), 0.25f);
  EXPECT_EQ(CpMath::Curve(-2, 3), -8.0f);
  EXPECT_EQ(CpMath::Curve(0, 2), 0.0f);
  EXPECT_EQ(CpMath::Curve(0, -1), std::numeric_limits<float>::infinity());
  // a^7: the product rounds to float after each step, the base squares in
  // double: res = a; base = a^2, then a^4; res = res * a^4... in this order.
  float a = 1.1f;
  double base2 = static_cast<double>(a) * a;
  double base4 = base2 * base2;
  float step1 = static_cast<float>(1.0f * static_cast<double>(a));
  float step2 = static_cast<float>(static_cast<double>(step1) * base2);
  float step3 = static_cast<float>(static_cast<double>(step2) * base4);
  EXPECT_EQ(CpMath::Curve(a, 7), step3);
  // A negative exponent divides in double and rounds once more.
  EXPECT_EQ(CpMath::Curve(a, -7), static_cast<float>(1.0 / static_cast<double>(step3)));
}

TEST(CpMath, CurveZeroExponentIsOne) {
  for (float x : {0.0f, -0.0f, 3.0f, -5.5f, std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(CpMath::Curve(x, 0), 1.0f) << x;
    EXPECT_EQ(CpMath::Curve(x, -0.0f), 1.0f) << x;
  }
}

TEST(CpMath, CurveOtherExponentsThroughExpAndLog) {
  // The angularity pre-pass uses 1.5 and 0.8 and relies on this path.
  for (float s : {0.25f, 0.9f, 1.0f, 1.3f, 2.0f, 7.5f}) {
    for (float b : {1.5f, 0.8f, 0.5f, -0.25f}) {
      float expected = static_cast<float>(
          StableMath::Exp(StableMath::Log(static_cast<double>(s)) * static_cast<double>(b)));
      EXPECT_EQ(CpMath::Curve(s, b), expected) << s << "^" << b;
    }
  }
  EXPECT_EQ(CpMath::Curve(2, 0.5f), static_cast<float>(StableMath::Pow(2, 0.5)));
  EXPECT_TRUE(std::isnan(CpMath::Curve(-2, 0.5f)));
}

}  // namespace
}  // namespace gr
