/*
 * Checks the scalar functions of CpMath: powers, the inverse hyperbolic tangent, sine and cosine,
 * and the conversions to HSV and Lab. Where the result must be reproducible to the last bit, the
 * expected value repeats the same float and double steps or calls StableMath, and the comparison
 * is exact. Colour conversions are compared within tolerances. The tests share no state, so their
 * order does not matter.
 */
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
  // The negative exponent divides 1 by the power, and 1 / 0 gives infinity rather than an error.
  EXPECT_EQ(CpMath::Curve(0, -1), std::numeric_limits<float>::infinity());
  // a^7: the product rounds to float after each step, the base squares in
  // double: res = a; base = a^2, then a^4; res = res * a^4... in this order.
  float a = 1.1f;
  double base2 = static_cast<double>(a) * a;
  double base4 = base2 * base2;
  // The exponent 7 is 1 + 2 + 4, so the product takes in the base three times and passes through
  // a, a^3 and a^7.
  float step1 = static_cast<float>(1.0f * static_cast<double>(a));
  float step2 = static_cast<float>(static_cast<double>(step1) * base2);
  float step3 = static_cast<float>(static_cast<double>(step2) * base4);
  EXPECT_EQ(CpMath::Curve(a, 7), step3);
  // A negative exponent divides in double and rounds once more.
  EXPECT_EQ(CpMath::Curve(a, -7), static_cast<float>(1.0 / static_cast<double>(step3)));
}

// An exponent of zero of either sign must win over the base, even for NaN and infinity, where
// exp(0 * log(x)) would give NaN.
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
      // The product is formed in double and rounded to float once at the end. Rounding the
      // logarithm earlier could change the last bit.
      float expected = static_cast<float>(
          StableMath::Exp(StableMath::Log(static_cast<double>(s)) * static_cast<double>(b)));
      EXPECT_EQ(CpMath::Curve(s, b), expected) << s << "^" << b;
    }
  }
  EXPECT_EQ(CpMath::Curve(2, 0.5f), static_cast<float>(StableMath::Pow(2, 0.5)));
  // The logarithm of a negative number is NaN and carries through, unlike whole exponents, where
  // -2 cubed is -8.
  EXPECT_TRUE(std::isnan(CpMath::Curve(-2, 0.5f)));
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

TEST(CpMath, AtanhAndItsEnds) {
  EXPECT_EQ(CpMath::Atanh(1), std::numeric_limits<float>::infinity());
  EXPECT_EQ(CpMath::Atanh(-1), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(CpMath::Atanh(0), 0.0f);
  EXPECT_NEAR(CpMath::Atanh(0.5f), std::atanh(0.5), 1e-7);
  // Sine and cosine must be those of StableMath in full double precision, so the comparison is
  // exact.
  EXPECT_EQ(CpMath::Sin(1.0), StableMath::Sin(1.0));
  EXPECT_EQ(CpMath::Cos(1.0), StableMath::Cos(1.0));
}

// Hue is counted in turns from 0 to 1: green is 1/3, blue 2/3 and magenta 5/6. Greys have no hue
// and report 0. For (0.5, 0.25, 0.25) the value is 0.5 and the saturation (0.5 - 0.25) / 0.5 =
// 0.5. Each case is then converted back.
TEST(CpMath, HsvCases) {
  struct Case {
    float R, G, B, H, S, V;
  };
  for (const Case& c : {Case{0, 0, 0, 0, 0, 0}, Case{1, 1, 1, 0, 0, 1}, Case{1, 0, 0, 0, 1, 1},
                        Case{0, 1, 0, 1.0f / 3, 1, 1}, Case{0, 0, 1, 2.0f / 3, 1, 1},
                        Case{1, 0, 1, 5.0f / 6, 1, 1}, Case{0.5f, 0.25f, 0.25f, 0, 0.5f, 0.5f}}) {
    float h, s, v;
    CpMath::RgbToHsv(c.R, c.G, c.B, h, s, v);
    EXPECT_FLOAT_EQ(h, c.H) << c.R << c.G << c.B;
    EXPECT_FLOAT_EQ(s, c.S);
    EXPECT_FLOAT_EQ(v, c.V);
    float r, g, b;
    CpMath::HsvToRgb(h, s, v, r, g, b);
    EXPECT_NEAR(r, c.R, 1e-6f);
    EXPECT_NEAR(g, c.G, 1e-6f);
    EXPECT_NEAR(b, c.B, 1e-6f);
  }
  // h = 1 is the same hue as h = 0; whole turns are dropped.
  for (float h : {0.0f, 1.0f, 2.0f, -1.0f}) {
    float r, g, b;
    CpMath::HsvToRgb(h, 1, 1, r, g, b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 0.0f);
  }
}

TEST(CpMath, LinearToLabOfGreysAndPrimaries) {
  float l, a, b;
  CpMath::LinearToLab(1, 1, 1, l, a, b);
  EXPECT_NEAR(l, 100.0f, 0.01f);
  EXPECT_NEAR(a, 0.0f, 0.05f);
  EXPECT_NEAR(b, 0.0f, 0.05f);
  CpMath::LinearToLab(0, 0, 0, l, a, b);
  EXPECT_NEAR(l, 0.0f, 1e-4f);
  CpMath::LinearToLab(0.18f, 0.18f, 0.18f, l, a, b);
  // Lightness is 116 times the cube root of the luminance, minus 16: a linear grey of 0.18 gives
  // about 49.5.
  EXPECT_NEAR(l, 116 * std::cbrt(0.18) - 16, 0.01);
  CpMath::LinearToLab(1, 0, 0, l, a, b);
  EXPECT_NEAR(l, 53.24f, 0.05f);
  EXPECT_NEAR(a, 80.1f, 0.3f);
  EXPECT_NEAR(b, 67.2f, 0.3f);
}

}  // namespace
}  // namespace gr
