/*
 * Checks double and float math routines in three ways: against fixed values, against the C
 * library, and against hashes of long runs of results. Tables of calls are evaluated first and
 * then compared with SameDouble, so the sign of a zero counts and the last bit matters. Sweeps
 * measure the error with Ulps, which tolerates small differences, while Fingerprint folds 50000
 * results into one number and tolerates none. The limits used throughout, 2^22 for sine and
 * cosine, 700 for the exponential and the smallest normal number for the logarithm, mark where
 * results must equal the C library's bit for bit.
 */
#include "core/image/StableMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/image/StableMathInternal.h"

namespace gr {
namespace {

// These decimals read back as the doubles nearest pi and pi/2. The quadrant cases compare against
// them bit for bit, so a dropped digit would fail them.
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit-exact comparison that also tells +0 from -0 and accepts equal NaNs.
::testing::AssertionResult SameDouble(double actual, double expected) {
  // Comparing bits alone would reject two NaNs that differ in sign or payload, hence the second
  // test.
  if (std::bit_cast<uint64_t>(actual) == std::bit_cast<uint64_t>(expected) ||
      (std::isnan(actual) && std::isnan(expected)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << actual << " (" << std::defaultfloat
                                       << std::setprecision(17) << actual << "), expected "
                                       << std::hexfloat << expected << " (" << std::defaultfloat
                                       << expected << ")";
}

// The call under test runs while the table is being built, so each row already holds its result
// when the loop compares it; the label is what identifies a failed row.
struct Case {
  const char* what;
  double actual;
  double expected;
};

// Sinh(1e-13) must be exactly +0, for the negative argument too. Rounding alone would not give
// that: e^1e-13 lies about 450 double steps above 1. The two Pow(2, 0.5) rows name the same
// double, once as the neighbour of sqrt(2) and once by its digits.
TEST(StableMath, ExampleValues) {
  const Case cases[] = {
      {"Sin(0)", StableMath::Sin(0), 0},
      {"Cos(0)", StableMath::Cos(0), 1},
      {"Exp(0)", StableMath::Exp(0), 1},
      {"Log(1)", StableMath::Log(1), 0},
      {"Atan(1)", StableMath::Atan(1), 0.7853981633974483},
      {"Sin(100)", StableMath::Sin(100), -0.5063656411097588},
      {"Pow(2, 10)", StableMath::Pow(2, 10), 1024},
      {"Pow(2, -2)", StableMath::Pow(2, -2), 0.25},
      // Exp(Log(2) * 0.5) lands one unit in the last place below sqrt(2).
      {"Pow(2, 0.5)", StableMath::Pow(2, 0.5), std::nextafter(std::sqrt(2.0), 0.0)},
      {"Pow(2, 0.5) digits", StableMath::Pow(2, 0.5), 1.414213562373095},
      {"Hypot(3, 4)", StableMath::Hypot(3, 4), 5},
      {"Hypot(0, -7)", StableMath::Hypot(0, -7), 7},
      {"Sinh(1e-13)", StableMath::Sinh(1e-13), 0.0},
      {"Sinh(-1e-13)", StableMath::Sinh(-1e-13), 0.0},
      {"Cosh(1e-13)", StableMath::Cosh(1e-13), 1},
      {"Tanh(30)", StableMath::Tanh(30), 1},
      {"Tanh(-30)", StableMath::Tanh(-30), -1},
      {"Tanh(1e-310)", StableMath::Tanh(1e-310), 1e-310},
      {"Tanh(-0)", StableMath::Tanh(-0.0), -0.0},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameDouble(c.actual, c.expected)) << c.what;
}

// The rules differ from std::atan2 where y is zero: a y of -0 with negative x gives +pi, not -pi,
// and a zero y gives +0 even when x is NaN. With y nonzero the sign of y decides the sign of the
// result, as in Atan2(-1, -inf) = -pi.
TEST(StableMath, Atan2SignCases) {
  const Case cases[] = {
      {"Atan2(0, -1)", StableMath::Atan2(0, -1), kPi},
      {"Atan2(-0, -1)", StableMath::Atan2(-0.0, -1), kPi},
      {"Atan2(0, -0)", StableMath::Atan2(0, -0.0), 0.0},
      {"Atan2(-0, 0)", StableMath::Atan2(-0.0, 0), 0.0},
      {"Atan2(0, NaN)", StableMath::Atan2(0, kNaN), 0.0},
      {"Atan2(1, 0)", StableMath::Atan2(1, 0), kHalfPi},
      {"Atan2(1, -0)", StableMath::Atan2(1, -0.0), kHalfPi},
      {"Atan2(-1, 0)", StableMath::Atan2(-1, 0), -kHalfPi},
      {"Atan2(1, -1)", StableMath::Atan2(1, -1), 2.356194490192345},
      {"Atan2(-1, -1)", StableMath::Atan2(-1, -1), -2.356194490192345},
      {"Atan2(1, 1)", StableMath::Atan2(1, 1), 0.7853981633974483},
      {"Atan2(-1, 1)", StableMath::Atan2(-1, 1), -0.7853981633974483},
      // Exponents 56 or more apart: the quotient's angle is a right angle.
      {"Atan2(1e300, 1e-300)", StableMath::Atan2(1e300, 1e-300), kHalfPi},
      {"Atan2(1e300, -1e-300)", StableMath::Atan2(1e300, -1e-300), kHalfPi},
      {"Atan2(-1e300, -1e-300)", StableMath::Atan2(-1e300, -1e-300), -kHalfPi},
      {"Atan2(1, 1e-310)", StableMath::Atan2(1, 1e-310), kHalfPi},
      {"Atan2(1e-310, 1)", StableMath::Atan2(1e-310, 1), 1e-310},
      {"Atan2(inf, 1)", StableMath::Atan2(kInf, 1), kHalfPi},
      {"Atan2(1, inf)", StableMath::Atan2(1, kInf), 0.0},
      {"Atan2(-1, -inf)", StableMath::Atan2(-1, -kInf), -kPi},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameDouble(c.actual, c.expected)) << c.what;
}

TEST(StableMath, ArgumentsBeyondTheKernelsGoToTheCLibrary) {
  // 4194304 is 2^22. The limit itself already belongs to the C library, for both signs, so the
  // results must match bit for bit and not just closely.
  for (double x : {4194304.0, -4194304.0, 1e10, 1e300, kInf, -kInf, kNaN}) {
    EXPECT_TRUE(SameDouble(StableMath::Sin(x), std::sin(x))) << x;
    EXPECT_TRUE(SameDouble(StableMath::Cos(x), std::cos(x))) << x;
  }
  // 700 and -700 are already outside the own range. 709.5 is just short of overflow, and e^-745 is
  // the smallest subnormal, so both ends of the double range are met.
  for (double x : {-700.0, 700.0, 709.5, -745.0, kInf, -kInf, kNaN})
    EXPECT_TRUE(SameDouble(StableMath::Exp(x), std::exp(x))) << x;
  // Zeros give minus infinity and negative numbers NaN. 5e-324 and 1e-310 are subnormal, so they
  // lie below the first argument of the own logarithm.
  for (double x : {0.0, -0.0, -1.0, 5e-324, 1e-310, kInf, -kInf, kNaN})
    EXPECT_TRUE(SameDouble(StableMath::Log(x), std::log(x))) << x;
}

// Complements the previous test: there the limits themselves are tried, here the nearest arguments
// on the inner side.
TEST(StableMath, EdgesOfTheOwnRanges) {
  // Just inside 2^22 and 700 the own kernels still run and stay accurate.
  double x = std::nextafter(4194304.0, 0.0);
  // An absolute tolerance is enough here because sine and cosine stay within 1.
  EXPECT_NEAR(StableMath::Sin(x), std::sin(x), 1e-15);
  EXPECT_NEAR(StableMath::Cos(x), std::cos(x), 1e-15);
  // e^-699.9999 is about 1e-304, where any absolute tolerance would accept a plain zero. The check
  // is therefore made on the ratio; 4e-16 lets it be one double step above 1 (2.2e-16) or up to
  // three below (1.1e-16 each).
  double e = StableMath::Exp(-699.9999);
  EXPECT_GT(e, 0);
  EXPECT_NEAR(e / std::exp(-699.9999), 1, 4e-16);
  EXPECT_NEAR(StableMath::Exp(699.9999) / std::exp(699.9999), 1, 4e-16);
  // The smallest normal number is the first the own logarithm takes.
  double tiny = std::numeric_limits<double>::min();
  EXPECT_TRUE(SameDouble(StableMath::Log(tiny), std::log(tiny)));
  // The largest finite double is the other end of the logarithm's range, with a result near
  // 709.78.
  EXPECT_TRUE(SameDouble(StableMath::Log(std::numeric_limits<double>::max()),
                         std::log(std::numeric_limits<double>::max())));
  // Below the smallest normal number the exponential is exactly 1.
  EXPECT_TRUE(SameDouble(StableMath::Exp(1e-310), 1));
  EXPECT_TRUE(SameDouble(StableMath::Exp(-1e-310), 1));
  // For so small an argument x^3/6 vanishes, so the sine is x itself; a result flushed to zero
  // would fail.
  EXPECT_TRUE(SameDouble(StableMath::Sin(1e-310), 1e-310));
  // The sign of a zero must survive, which an ordinary == could not check.
  EXPECT_TRUE(SameDouble(StableMath::Atan(-0.0), -0.0));
  EXPECT_TRUE(std::isnan(StableMath::Atan(kNaN)));
  EXPECT_TRUE(SameDouble(StableMath::Atan(kInf), kHalfPi));
  EXPECT_TRUE(SameDouble(StableMath::Atan(-kInf), -kHalfPi));
}

// A zero exponent wins over everything, even a NaN base. Integral exponents accept a negative base
// and keep its sign when odd: 2^31 - 1 is odd and the last one taken, so -1 stays -1. At 2^31,
// which is even, the exact power of -1 would be 1, yet NaN is expected, as for any negative base
// with a fractional exponent.
TEST(StableMath, PowSpecialCases) {
  const Case cases[] = {
      {"Pow(5, -0)", StableMath::Pow(5, -0.0), 1},
      {"Pow(NaN, 0)", StableMath::Pow(kNaN, 0), 1},
      {"Pow(0, 3)", StableMath::Pow(0, 3), 0.0},
      {"Pow(0, 0.5)", StableMath::Pow(0, 0.5), 0.0},
      {"Pow(0, -1)", StableMath::Pow(0, -1), kInf},
      {"Pow(-2, 3)", StableMath::Pow(-2, 3), -8},
      {"Pow(-2, -3)", StableMath::Pow(-2, -3), -0.125},
      {"Pow(3, 5)", StableMath::Pow(3, 5), 243},
      {"Pow(1.5, 2)", StableMath::Pow(1.5, 2), 2.25},
      {"Pow(-2, 0.5)", StableMath::Pow(-2, 0.5), kNaN},
      // 2^31 is no longer taken as an integer exponent.
      {"Pow(-1, 2^31)", StableMath::Pow(-1, 2147483648.0), kNaN},
      {"Pow(1, 2^31 - 1)", StableMath::Pow(1, 2147483647.0), 1},
      {"Pow(-1, 2^31 - 1)", StableMath::Pow(-1, 2147483647.0), -1},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameDouble(c.actual, c.expected)) << c.what;
  // A non-integral exponent is Exp(Log(a) * b), bit for bit.
  for (double a : {0.3, 2.0, 7.25, 1e5})
    for (double b : {0.5, -1.25, 2.2, 1.0 / 3})
      EXPECT_TRUE(SameDouble(StableMath::Pow(a, b), StableMath::Exp(StableMath::Log(a) * b)));
}

// Worked entries: k = 1 stands for e^0.015625 - 1, about 0.01575, and k = 45 for e^0.703125 - 1,
// about 1.02006. Hi is the rounded value and Lo the small rest that rounding lost.
TEST(StableMath, ExpTable) {
  using StableMath::detail::ExpTable;
  EXPECT_TRUE(SameDouble(ExpTable(0).Hi, 0));
  EXPECT_TRUE(SameDouble(ExpTable(0).Lo, 0));
  EXPECT_TRUE(SameDouble(ExpTable(1).Hi, 0.015747708586685748));
  EXPECT_TRUE(SameDouble(ExpTable(1).Lo, -2.862138367894185e-19));
  EXPECT_TRUE(SameDouble(ExpTable(45).Hi, 1.0200555277086967));
  EXPECT_TRUE(SameDouble(ExpTable(45).Lo, -1.0065290130142814e-16));
  // Every pair is e^(k/64) - 1 far beyond double precision, and lo is below
  // half a unit in the last place of hi.
  for (int k = StableMath::detail::kExpTableFirst; k <= StableMath::detail::kExpTableLast; ++k) {
    SCOPED_TRACE(k);
    // expm1l avoids the digits that would cancel in e^x - 1 for small k. The bound of 2^-62 needs
    // a long double wider than double, such as the 64-bit significand of x87.
    long double exact = std::expm1l(static_cast<long double>(k) / 64);
    // Hi is widened before the addition; a sum in double would round Lo away.
    long double pair = static_cast<long double>(ExpTable(k).Hi) + ExpTable(k).Lo;
    // At k = 0 the bound is itself 0, so the pair has to be exactly 0 and the comparison has to
    // allow equality.
    EXPECT_LE(std::fabs(pair - exact), std::fabs(exact) * 0x1p-62L);
    double hi = ExpTable(k).Hi;
    // Magnitudes are used because hi is negative for negative k. For hi = 0 the gap is 5e-324 and
    // its half rounds to 0, which Lo = 0 still meets.
    EXPECT_LE(std::fabs(ExpTable(k).Lo), (std::nextafter(std::fabs(hi), kInf) - std::fabs(hi)) / 2);
  }
}

TEST(StableMath, ReduceHalfPiCoversBothBranches) {
  using StableMath::detail::ReduceHalfPi;
  // n is the expected multiple of pi/2 modulo 4, so it is never negative: -1.0 rounds to -1
  // multiples and gives 3, and 1e6 rounds to 636620 multiples and gives 0.
  struct Reduction {
    double x;
    int n;
  };
  // 3pi/4 and 5pi/4 bound the short branch; beyond it the three-part pi/2.
  const Reduction cases[] = {{1.0, 1},   {2.356194490192345, 1}, {2.4, 2},  {3.9269908169872414, 2},
                             {4.0, 3},   {-1.0, 3},              {-3.0, 2}, {100.0, 0},
                             {1e6, 0}, {-1e6, 0}};
  for (const Reduction& c : cases) {
    SCOPED_TRACE(c.x);
    auto r = ReduceHalfPi(c.x);
    EXPECT_EQ(r.N, c.n);
    // The remainder may reach pi/4, as it does at 3pi/4; the factor leaves a little room for
    // rounding at that border.
    EXPECT_LE(std::fabs(r.Y0), 0.7853981633974483 * 1.0000001);
    // Y0 + Y1 is x - n pi/2 to double-double accuracy.
    long double n = std::nearbyintl(static_cast<long double>(c.x) / (M_PIl / 2));
    // Here n is the full multiple, not the one modulo 4. The doubles listed for 3pi/4 and 5pi/4
    // lie just below the true values, so their quotients round to 1 and 2.
    long double exact = static_cast<long double>(c.x) - n * (M_PIl / 2);
    // The allowance grows with x because the long double reference loses accuracy in the product n
    // * pi/2: for 1e6 it is about 1e-13, for 1.0 about 1e-17.
    EXPECT_NEAR(static_cast<double>(static_cast<long double>(r.Y0) + r.Y1),
                static_cast<double>(exact), 1e-17 + std::fabs(c.x) * 1e-19);
  }
}

// How far a result is from the C library's, in units of the last place.
double Ulps(double actual, double reference) {
  // Zeros of opposite sign count as equal here, and equal infinities return before the subtraction
  // could turn them into NaN.
  if (actual == reference) return 0;
  // The unit is the gap above the reference. Against 1 it is 2.2e-16, so the next double below 1
  // counts as half a unit. Against 0 it is 5e-324, so almost any nonzero result is an enormous
  // error.
  double unit = std::nextafter(std::fabs(reference), kInf) - std::fabs(reference);
  return std::fabs(actual - reference) / unit;
}

// The two functions take a single argument, so a two-argument function joins a sweep through a
// lambda that fixes one of them, as the Atan2 row does with x.
struct Accuracy {
  const char* name;
  std::function<double(double)> own;
  std::function<double(double)> reference;
  double from;
  double to;
  // Largest error allowed at any sample, in the units of Ulps.
  double maxUlps;
};

// The kernels are close to correctly rounded; a mistyped coefficient or a
// wrong branch shows up as a large error somewhere in these sweeps.
TEST(StableMath, CloseToTheCLibraryAcrossTheRanges) {
  // The limits stay inside the own ranges: 4194303 is below 2^22 and 699 below 700. Past them the
  // C library would be compared with itself. Its functions are wrapped in lambdas because they are
  // overloaded.
  const Accuracy sweeps[] = {
      {"Sin", StableMath::Sin, [](double x) { return std::sin(x); }, -1000, 1000, 1},
      {"Sin small", StableMath::Sin, [](double x) { return std::sin(x); }, -1, 1, 1},
      {"Cos", StableMath::Cos, [](double x) { return std::cos(x); }, -1000, 1000, 1},
      {"Cos large", StableMath::Cos, [](double x) { return std::cos(x); }, 4e6, 4194303, 1},
      {"Atan", StableMath::Atan, [](double x) { return std::atan(x); }, -30, 30, 1},
      {"Exp", StableMath::Exp, [](double x) { return std::exp(x); }, -699, 699, 1},
      {"Exp small", StableMath::Exp, [](double x) { return std::exp(x); }, -2, 2, 1},
      {"Log", StableMath::Log, [](double x) { return std::log(x); }, 1e-6, 1e6, 1},
      {"Log near 1", StableMath::Log, [](double x) { return std::log(x); }, 0.5, 2, 1},
      {"Tanh", StableMath::Tanh, [](double x) { return std::tanh(x); }, -25, 25, 3},
      {"Tanh small", StableMath::Tanh, [](double x) { return std::tanh(x); }, -0.4, 0.4, 3},
      {"Cosh", StableMath::Cosh, [](double x) { return std::cosh(x); }, -20, 20, 2},
      // The difference of two exponentials cancels for small arguments.
      {"Sinh", StableMath::Sinh, [](double x) { return std::sinh(x); }, 1, 20, 2},
      {"Atan2 row", [](double y) { return StableMath::Atan2(y, -0.75); },
       [](double y) { return std::atan2(y, -0.75); }, -50, 50, 2},
  };
  // 20011 is prime, so in a sweep from -1000 to 1000 only the two ends fall on whole numbers.
  constexpr int kSteps = 20011;
  for (const Accuracy& s : sweeps) {
    double worst = 0;
    double worstAt = 0;
    for (int i = 0; i <= kSteps; ++i) {
      // Multiplying before dividing lets the last sample reach the end of the range: 2000 * 20011
      // / 20011 is 2000 again.
      double x = s.from + (s.to - s.from) * i / kSteps;
      double u = Ulps(s.own(x), s.reference(x));
      // Only the worst sample is kept, so a bad kernel yields one message with its argument, not
      // thousands.
      if (u > worst) worst = u, worstAt = x;
    }
    EXPECT_LE(worst, s.maxUlps) << s.name << " at " << std::setprecision(17) << worstAt;
  }
}

TEST(StableMath, Symmetries) {
  for (int i = 0; i < 5000; ++i) {
    // x runs from 0.01 to about 3695, well inside the range of the own sine and cosine. Tanh gets
    // a hundredth of it, since it is already 1 at 30.
    double x = 0.01 + i * 0.7391;
    EXPECT_TRUE(SameDouble(StableMath::Sin(-x), -StableMath::Sin(x))) << x;
    EXPECT_TRUE(SameDouble(StableMath::Cos(-x), StableMath::Cos(x))) << x;
    EXPECT_TRUE(SameDouble(StableMath::Atan(-x), -StableMath::Atan(x))) << x;
    EXPECT_TRUE(SameDouble(StableMath::Tanh(-x / 100), -StableMath::Tanh(x / 100))) << x;
  }
}

TEST(StableMath, SinCosGivesSinAndCos) {
  // Both kernel ranges, all four quadrants, both signs, the C library's
  // range and the special values.
  std::vector<double> xs = {0.0, -0.0, 0.7853981633974483, 0.7853981633974484, kHalfPi, kPi, 1e9, 1e300,
                            -1e300, kInf, -kInf, kNaN};
  // Covers about four turns on each side of zero, from -26.2 to 26.2. The i % 7 term makes the
  // spacing uneven.
  for (int i = 0; i < 4000; ++i) xs.push_back((i - 2000) * 0.0131 + 1e-3 * (i % 7));
  for (const double x : xs) {
    // Both outputs start at 1, so one that was never written shows up at nearly every argument.
    double sin = 1, cos = 1;
    StableMath::SinCos(x, sin, cos);
    EXPECT_TRUE(SameDouble(sin, StableMath::Sin(x))) << x;
    EXPECT_TRUE(SameDouble(cos, StableMath::Cos(x))) << x;
  }
}

// Results fixed bit for bit: a change here changes pictures, so these sums
// over the bits of many results only move with an intended change.
uint64_t Fingerprint(const std::function<double(double)>& f, double from, double step, int count) {
  // Each step xors in a result and multiplies by an odd number modulo 2^64, which can be undone.
  // Two runs that differ in a single result therefore cannot end in the same value. The order of
  // the results counts as well.
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < count; ++i) {
    // The argument is computed afresh from i; adding up the step would pile up rounding errors.
    // The pinned values depend on this exact expression.
    h ^= std::bit_cast<uint64_t>(f(from + step * i));
    h *= 1099511628211ull;
  }
  return h;
}

TEST(StableMath, PinnedResults) {
  // A pin holds only for its own start, step and count, so changing any of them calls for a new
  // fingerprint.
  struct Pin {
    const char* name;
    std::function<double(double)> f;
    double from;
    double step;
    uint64_t fingerprint;
  };
  // The Exp run ends near 704.97, so its last 179 samples lie past 700 and take their values from
  // std::exp. In the Atan2 run x is 0.37 - y, which turns negative once y exceeds 0.37, so the run
  // passes through three quadrants.
  const Pin pins[] = {
      {"Sin", StableMath::Sin, -300, 0.0123, 4462824822749485093ull},
      {"Cos", StableMath::Cos, -300, 0.0123, 8603657819144186771ull},
      {"Atan", StableMath::Atan, -40, 0.00161, 4137771284698321656ull},
      {"Atan2", [](double y) { return StableMath::Atan2(y, 0.37 - y); }, -40, 0.00161, 13770781845984678801ull},
      {"Log", StableMath::Log, 1e-3, 0.0517, 16605022717234473016ull},
      {"Exp", StableMath::Exp, -690, 0.0279, 5077808550825459720ull},
      {"Pow", [](double b) { return StableMath::Pow(1.7, b); }, -100, 0.00813, 3313855743652360221ull},
      {"Hypot", [](double a) { return StableMath::Hypot(a, 3.1 - a); }, -40, 0.00161, 8140449877271763885ull},
      {"Sinh", StableMath::Sinh, -20, 0.00081, 12496864041430402512ull},
      {"Cosh", StableMath::Cosh, -20, 0.00081, 16910201747353561999ull},
      {"Tanh", StableMath::Tanh, -20, 0.00081, 628493726006281010ull},
  };
  for (const Pin& p : pins)
    EXPECT_EQ(Fingerprint(p.f, p.from, p.step, 50000), p.fingerprint) << p.name;
}

TEST(FloatMath, RoundClamp) {
  EXPECT_EQ(FloatMath::RoundClamp(0.123456f, 0, 1), 0.1235f);
  EXPECT_EQ(FloatMath::RoundClamp(2.5f, 0, 1), 1.0f);
  EXPECT_EQ(FloatMath::RoundClamp(-0.5f, 0, 1), 0.0f);
  EXPECT_EQ(FloatMath::RoundClamp(-3.14159f, -10, 10), static_cast<float>(-3.1416));
  // 0.03125 * 10000 is exactly 312.5, which rounds to the even 312.
  EXPECT_EQ(FloatMath::RoundClamp(0.03125f, 0, 1), static_cast<float>(0.0312));
  // 937.5 goes up to the even 938. Together with the case above, this rules out both always
  // rounding halves up and always rounding them down.
  EXPECT_EQ(FloatMath::RoundClamp(0.09375f, 0, 1), static_cast<float>(0.0938));
  // Equal limits are allowed; only a lower limit above the upper one throws.
  EXPECT_EQ(FloatMath::RoundClamp(0.5f, 0.5, 0.5), 0.5f);
  EXPECT_THROW(FloatMath::RoundClamp(0.5f, 1, 0), ArgumentError);
  // The second call looks at the message, which must contain both limits. If nothing is thrown,
  // the check above has already failed.
  try {
    FloatMath::RoundClamp(0.5f, 1, 0);
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find('1'), std::string::npos);
    EXPECT_NE(std::string(e.what()).find('0'), std::string::npos);
  }
}

TEST(FloatMath, Atan2) {
  constexpr float kPiF = 3.1415927f;
  // As in the double version, a zero y of either sign with negative x gives +pi.
  EXPECT_EQ(FloatMath::Atan2(0, -2), kPiF);
  EXPECT_EQ(FloatMath::Atan2(-0.0f, -2), kPiF);
  EXPECT_EQ(FloatMath::Atan2(0, 2), 0.0f);
  EXPECT_EQ(FloatMath::Atan2(3, 0), static_cast<float>(kHalfPi));
  EXPECT_EQ(FloatMath::Atan2(-3, 0), -static_cast<float>(kHalfPi));
  // The offset enters as the float pi widened, not as the double pi.
  EXPECT_EQ(FloatMath::Atan2(1, -1),
            static_cast<float>(StableMath::Atan(-1) + 3.1415927410125732));
  EXPECT_EQ(FloatMath::Atan2(1, -1), 2.3561945f);
  EXPECT_EQ(FloatMath::Atan2(-1, -1), -2.3561945f);
  EXPECT_EQ(FloatMath::Atan2(1, 1), static_cast<float>(0.7853981633974483));
  // Exponents more than 25 apart give the right angle plus the offset.
  EXPECT_EQ(FloatMath::Atan2(1e10f, 1e-10f), static_cast<float>(kHalfPi));
  // The quotient is negative, so the angle is -pi/2 and the offset brings it to about 1.5707964.
  // The double version expects plain pi/2 for this kind of input, without an offset.
  EXPECT_EQ(FloatMath::Atan2(1e10f, -1e-10f), static_cast<float>(-kHalfPi + 3.1415927410125732));
  EXPECT_EQ(FloatMath::Atan2(-1e10f, -1e-10f), static_cast<float>(kHalfPi - 3.1415927410125732));
  // y runs from -74 to 74 and x from 27 down to -17, turning negative at i = 46. Negative y
  // therefore meets only positive x here; the quadrant with both negative is covered by the single
  // cases above. Near pi the floats are 2.4e-7 apart, so the tolerance allows one step.
  for (int i = -200; i <= 200; ++i) {
    float y = i * 0.37f;
    float x = 5.0f - i * 0.11f;
    EXPECT_NEAR(FloatMath::Atan2(y, x), std::atan2(y, x), 4e-7f) << y << ", " << x;
  }
}

}  // namespace
}  // namespace gr
