/*
 * Computes elementary functions from polynomials and one constant table of exponentials. Sine and
 * cosine subtract a multiple of pi/2 and choose a kernel by quadrant, the arctangent shifts its
 * argument towards zero, and logarithm and exponential split off a power of two. Powers and
 * hyperbolic functions are then built on those results, and the single-precision angle at the end
 * goes through the double arctangent. The kernels do not check their arguments, so the public
 * functions must filter special values and reduce the range before calling them.
 */
#include "core/image/StableMath.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMathInternal.h"

// Every line below is one IEEE double operation in the order written; the
// build forbids contraction into fused multiply-add, so the compiler keeps
// that order and the results are the same on every x86-64 machine.

namespace gr::StableMath {

namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kTrigLimit = 4194304.0;  // 2^22: beyond it the C library reduces

using detail::E0, detail::E1, detail::E2, detail::E3, detail::kExpLimit, detail::kSmallestNormal;

}  // namespace

namespace detail {

// The rows must run upward from kExpTableFirst without gaps, because an entry is found by its
// offset alone: k = 0 is element 23.
const ExpEntry kExpTable[kExpTableSize] = {
#include "core/image/StableMathExpTable.inc"
};

const ExpEntry& ExpTable(int k) { return kExpTable[k - kExpTableFirst]; }

// The high parts a and c are added first and their rounding error is recovered in e, whichever of
// the two is larger. The low parts then join that error, and a last addition renormalizes the pair
// so that Lo holds only what Hi could not.
DoubleDouble AddDoubleDouble(double a, double b, double c, double d) {
  double s = a + c;
  double bv = s - a;
  double av = s - bv;
  double e = (a - av) + (c - bv);
  e = e + b;
  e = e + d;
  double hi = s + e;
  double lo = e - (hi - s);
  return {hi, lo};
}

Reduced ReduceHalfPi(double x) {
  double ax = std::fabs(x);
  // The limits are 5 pi/4 and 3 pi/4, so in this branch the nearest multiple of pi/2 is 1 or 2 and
  // no division is needed.
  if (ax <= 3.9269908169872414) {
    int n = ax <= 2.356194490192345 ? 1 : 2;
    if (x < 0) n = -n;
    double c = n;
    double z = x - c * 1.5707963267948966;
    double w = c * 6.123233995736762e-17;
    double y0 = z - w;
    // Recovers what the subtraction z - w rounded away, then takes off the third and smallest part
    // of pi/2.
    double y1 = ((-w) - (y0 - z)) - c * 3.548047002737576e-32;
    // The AND also gives the right quadrant for negative n: -1 becomes 3, a quarter turn
    // backwards.
    return {n & 3, y0, y1};
  }
  constexpr double P1 = 1.5707963267341256;
  constexpr double P2 = 6.077100506303966e-11;
  constexpr double P3 = 2.0222662487959506e-21;
  double t = (ax - 0.7853981633974483) * 0.6366197723675814;
  // Subtracting pi/4 first and adding 1 after truncation rounds to the nearest multiple. For x =
  // 10, t is about 5.87, so n = 6, the remainder is about 0.575 and the quadrant is 6 AND 3 = 2,
  // which makes Cos return -cos(0.575), about -0.839.
  int64_t n = static_cast<int64_t>(t) + 1;
  if (x < 0) n = -n;
  double d = static_cast<double>(n);
  // pi/2 is taken off in three parts of falling size with the rounding error carried along. A
  // single rounded pi/2 times n would spoil the low digits of a small remainder.
  DoubleDouble y = AddDoubleDouble(d * (-P2), 0, d * (-P1) + x, 0);
  y = AddDoubleDouble(d * (-P3), 0, y.Hi, y.Lo);
  return {static_cast<int>(n & 3), y.Hi, y.Lo};
}

double KernelCos(double x, double y) {
  constexpr double C0 = 2.0875705690062727e-09;
  constexpr double C1 = 2.48015872890081e-05;
  constexpr double C2 = 0.041666666666666595;
  constexpr double C3 = -1.1358764907666355e-11;
  constexpr double C4 = -2.7557314219061697e-07;
  constexpr double C5 = -0.0013888888888873348;
  double z = x * x;
  double w = z * z;
  double r = ((w * C0 + C1) * w + C2) + ((w * C3 + C4) * w + C5) * z;
  double t = w * r;
  double hz = z * 0.5;
  double v = 1 - hz;
  t = t - x * y;
  // (v - 1) + hz is the rounding error made in 1 - hz; taking it off here restores the digits lost
  // when v was formed.
  t = t - ((v - 1) + hz);
  return t + v;
}

double KernelSin(double x, double y) {
  constexpr double S0 = 1.5917962022219061e-10;
  constexpr double S1 = 2.7557316088605576e-06;
  constexpr double S2 = -7.004157575623186e-19;
  constexpr double S3 = 0.008333333333330925;
  constexpr double S4 = -2.5051129263514983e-08;
  constexpr double S5 = -0.0001984126983672781;
  constexpr double S6 = 1.1473333947459469e-17;
  constexpr double S7 = -0.16666666666666666;
  double z = x * x;
  double w = z * z;
  double a = ((((w * S0 + S1) * w) + S2) + S3) * z;
  double b = w * (w * S4 + S5);
  b = b + S6;
  b = b + a;
  b = b + S7;
  b = b * (z * x);
  // The low part y enters through the slope of the sine, cos x, taken as 1 - x^2/2. The leading x
  // is added last so that the small terms keep their digits.
  double t = y * (1 - z * 0.5);
  t = t + b;
  return x + t;
}

double AtanPoly(double x) {
  constexpr double A0 = -0.09086028323437764;
  constexpr double A1 = -0.14285714110440867;
  constexpr double A2 = 8.397109694865488e-18;
  constexpr double A3 = 0.07406086968886073;
  constexpr double A4 = 0.11111070008084784;
  constexpr double A5 = -4.2860757924652944e-18;
  constexpr double A6 = 0.1999999999965612;
  constexpr double A7 = -0.3333333333333311;
  double z = x * x;
  double w = z * z;
  double p = (w * A0 + A1) * w + A2;
  double q = w * (w * A3 + A4);
  q = q + A5;
  q = q + A6;
  q = q * z;
  q = q + p;
  q = q + A7;
  return x + (z * q) * x;
}

// Beyond the first interval it uses atan(a) = atan(c) + atan((a - c) / (1 + a c)), which leaves
// AtanPoly a small argument. Each atan(c) is stored as a rounded value and a tiny correction, and
// the correction is added first, before the larger value can swallow it.
double AtanKernel(double a) {
  if (a <= 0.11279296875) return AtanPoly(a);
  if (a <= 0.3503142872922756) {
    constexpr double c = 0.22849288193534661;
    double t = (a - c) / (a * c + 1);
    return (AtanPoly(t) + 1.2687819431005569e-17) + 0.22463652041560508;
  }
  if (a <= 0.6291685376748132) {
    constexpr double c = 0.48215879077779794;
    double t = (a - c) / (c * a + 1);
    return (AtanPoly(t) - 1.880678373446689e-18) + 0.44927304083121017;
  }
  constexpr double c = 0.79863744112864;
  double t = (a - c) / (c * a + 1);
  return (AtanPoly(t) - 3.48984032123533e-17) + 0.6739095612468153;
}

// With s = u / (u + 2), log(1 + u) is a series in odd powers of s. Its leading term 2s is
// rewritten as u - u^2/2 + (u^3/4)(1 - s), so that u itself, which is exact, is added last and the
// rounded terms stay small.
double Log1pKernel(double u) {
  double s = u / (u + 2);
  double hu = u * 0.5;
  double hfsq = u * hu;
  double c3 = hu * hfsq;
  double z = s * s;
  double w = z * z;
  double p = ((((w * L0 + L1) * w + L2) * w + L3) * w + L4) + L5;
  double q = ((w * L6 + L7) * w + L8) * w + L9;
  double r = w * q + L10;
  r = r + p * z;
  r = r + L11;
  double t = ((2 * r) * z) * s;
  t = t + c3;
  t = t - hfsq;
  t = t - c3 * s;
  return u + t;
}

// Writes x as k/64 + r and combines the table's h = e^(k/64) - 1 with q + r = e^r - 1 as h + (q +
// r) + h (q + r). The 1 is never added, so a small result keeps its digits.
double Expm1Small(double x) {
  int k = static_cast<int>(x * 64 + 0.5);
  double r = x - k * 0.015625;
  double z = r * r;
  double p = (z * E0 + E1) * z + (z * E2 + E3) * r;
  double q = z * (0.5 + p);
  const ExpEntry& entry = ExpTable(k);
  return (r + ((q + r) * entry.Hi + (entry.Lo + q))) + entry.Hi;
}

int ILogB(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0x7FF) return std::numeric_limits<int>::max();
  if (biased == 0) {
    uint64_t mantissa = bits & 0xFFFFFFFFFFFFFull;
    // A subnormal has no implicit leading bit, so the position of its highest set bit gives the
    // exponent: a mantissa of 1 yields -1074.
    return (63 - std::countl_zero(mantissa)) - 1074;
  }
  return biased - 1023;
}

// The subtraction runs on unsigned values because ILogB may return INT_MAX, and taking a negative
// exponent from that would overflow a signed integer, which is undefined.
int32_t WrappingSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace detail

using namespace detail;

double Cos(double x) {
  double ax = std::fabs(x);
  if (ax <= kQuarterPi) return KernelCos(x, 0);
  // Written as a negated comparison so that a NaN, for which every comparison is false, also goes
  // to the C library.
  if (!(ax < kTrigLimit)) return std::cos(x);
  Reduced r = ReduceHalfPi(x);
  switch (r.N) {
    case 0: return KernelCos(r.Y0, r.Y1);
    case 1: return -KernelSin(r.Y0, r.Y1);
    case 2: return -KernelCos(r.Y0, r.Y1);
    default: return KernelSin(r.Y0, r.Y1);
  }
}

double Sin(double x) {
  double ax = std::fabs(x);
  if (ax <= kQuarterPi) return KernelSin(x, 0);
  if (!(ax < kTrigLimit)) return std::sin(x);
  Reduced r = ReduceHalfPi(x);
  switch (r.N) {
    case 0: return KernelSin(r.Y0, r.Y1);
    case 1: return KernelCos(r.Y0, r.Y1);
    case 2: return -KernelSin(r.Y0, r.Y1);
    default: return -KernelCos(r.Y0, r.Y1);
  }
}

void SinCos(double x, double& sin, double& cos) {
  const double ax = std::fabs(x);
  if (ax <= kQuarterPi) {
    sin = KernelSin(x, 0);
    cos = KernelCos(x, 0);
    return;
  }
  if (!(ax < kTrigLimit)) {
    sin = std::sin(x);
    cos = std::cos(x);
    return;
  }
  // The reduction and both kernels run once; the quadrant only decides which value goes where and
  // with which sign, matching the switches in Sin and Cos.
  const Reduced r = ReduceHalfPi(x);
  const double s = KernelSin(r.Y0, r.Y1), c = KernelCos(r.Y0, r.Y1);
  switch (r.N) {
    case 0: sin = s, cos = c; break;
    case 1: sin = c, cos = -s; break;
    case 2: sin = -s, cos = -c; break;
    default: sin = -c, cos = s; break;
  }
}

double Atan(double x) {
  if (x == 0 || std::isnan(x)) return x;
  double a = std::fabs(x);
  // Above 1 the identity atan(a) = pi/2 - atan(1/a) brings the argument back into the 0 to 1 range
  // that AtanKernel covers. An infinity becomes 0 there and gives pi/2.
  double r = a > 1 ? kHalfPi - AtanKernel(1 / a) : AtanKernel(a);
  return x < 0 ? -r : r;
}

double Atan2(double y, double x) {
  if (y == 0) return x < 0 ? kPi : 0.0;
  if (x == 0) return y > 0 ? kHalfPi : -kHalfPi;
  // The arctangent of y / x only covers the right half plane, so points with negative x are turned
  // by half a circle towards the side of y. For (x, y) = (-1, 1), -pi/4 + pi gives 3 pi/4.
  double offset = x > 0 ? 0.0 : (y > 0 ? kPi : -kPi);
  int32_t k = WrappingSub(ILogB(y), ILogB(x));
  // With exponents this far apart the angle differs from a quarter turn by less than a double can
  // show, and skipping the division avoids its overflow.
  if (k > 55) return ((y > 0) == (x > 0) ? kHalfPi : -kHalfPi) + offset;
  if (offset == 0) return Atan(y / x);
  return Atan(y / x) + offset;
}

double Log(double x) {
  if (x < kSmallestNormal || std::isnan(x) || x == std::numeric_limits<double>::infinity())
    return std::log(x);
  uint64_t bits = std::bit_cast<uint64_t>(x);
  uint64_t m = bits & 0xFFFFFFFFFFFFFull;
  int e = static_cast<int>(bits >> 52) - 1023;
  double f;
  // The constant is the mantissa of sqrt(2). From there on the value is halved and e raised, which
  // keeps f - 1 in the kernel's range: 3 = 1.5 * 2^1 becomes 0.75 * 2^2, so the result is
  // log(0.75) + 2 ln 2, about 1.0986.
  if (m < 0x6A09E667F3BCDull) {
    f = std::bit_cast<double>(m + 0x3FF0000000000000ull);
  } else {
    e = e + 1;
    f = std::bit_cast<double>(m + 0x3FE0000000000000ull);
  }
  double r = Log1pKernel(f - 1);
  double ed = e;
  // ln 2 is split into a large and a small part, and the small one joins the kernel's result
  // before the large one is added.
  return (r + ed * 5.5459262969660605e-09) + ed * 0.693147175014019;
}

double Exp(double x) {
  double ax = std::fabs(x);
  if (!(ax < kExpLimit)) return std::exp(x);
  if (ax < kSmallestNormal) return 1;
  double t = x * 1.4426950408889634;
  // Adding half with the sign of x makes the truncating cast round to nearest. For x = 1, k = 1
  // leaves about 0.3069, then j = 20 takes off 0.3125 and the polynomial only sees about -0.0056.
  t = x >= 0 ? t + 0.5 : t - 0.5;
  int k = static_cast<int>(t);
  double kd = k;
  double lo = kd * 1.7239444525614835e-13;
  double x1 = x - kd * 0.6931471805601177;
  double v = x1 + lo;
  v = v >= 0 ? v * 64 + 0.5 : v * 64 - 0.5;
  int j = static_cast<int>(v);
  double x2 = x1 - j * 0.015625;
  double r = x2 + lo;
  double z = r * r;
  double p = (z * E0 + E1) * r + (z * E2 + E3);
  double q = (r * p + 0.5) * z + lo;
  const ExpEntry& entry = ExpTable(j);
  // Splits 1 + table entry into a rounded sum e and its error f, so that the final products can
  // carry both.
  double s = entry.Hi + 1;
  double f = (entry.Hi - (s - 1)) + entry.Lo;
  double e = s + f;
  f = f - (e - s);
  double res = x2 * e + (q * e + (f + (q * f + x2 * f)));
  res = res + e;
  // Builds 2^k directly from its exponent bits. The kExpLimit check keeps k within -1010 to 1010,
  // so the biased exponent is that of a normal double.
  double scale = std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
  return res * scale;
}

double Pow(double a, double b) {
  if (b == 0) return 1;
  if (a == 0 && b > 0) return 0.0;
  // Whole exponents use repeated multiplication, which also accepts a negative base, where Log
  // would give NaN. Pow(2, -3) forms 8 and returns 1/8.
  if (std::trunc(b) == b && std::fabs(b) <= 2147483647.0) {
    double res = IntegerPower<double>(a, static_cast<uint32_t>(std::fabs(b)));
    return b < 0 ? 1 / res : res;
  }
  return Exp(Log(a) * b);
}

double Hypot(double a, double b) {
  double p = std::fabs(a);
  double q = std::fabs(b);
  if (p > q) std::swap(p, q);
  // Returns early when the smaller side is 0, which also avoids 0 / 0 when both are.
  if (p == 0) return q;
  double t = p / q;
  return std::sqrt(t * t + 1) * q;
}

double Sinh(double x) {
  if (std::fabs(x) <= 1e-12) return 0.0;
  return (Exp(x) - Exp(-x)) * 0.5;
}

double Cosh(double x) {
  if (std::fabs(x) <= 1e-12) return 1;
  return (Exp(-x) + Exp(x)) * 0.5;
}

double Tanh(double x) {
  double a = std::fabs(x);
  if (a < kSmallestNormal || std::isnan(x)) return x;  // zeros and subnormals
  double t;
  // Past 23, 2 / (e^(2a) + 1) is too small to change 1 in double precision, and Exp is spared
  // large arguments.
  if (a > 23) {
    t = 1;
  } else if (a < 1.81458605194507e-05) {
    t = a - ((a * a) * a) * 0.3333333333333333;
  } else if (a < 0.34657359027997264) {
    // Near zero, 1 - 2 / (e + 1) would cancel most digits, so this form starts from e^(2a) - 1.
    // For a = 0.25 that is about 0.6487, and 0.6487 / 2.6487 gives 0.2449.
    double e = Expm1Small(a + a);
    t = e / (e + 2);
  } else {
    double e = Exp(a + a);
    t = 1 - 2 / (e + 1);
  }
  return x < 0 ? -t : t;
}

}  // namespace gr::StableMath

namespace gr::FloatMath {

// Rounding comes before clamping, so a value that rounds past a bound is still brought back:
// 0.99996 with a maximum of 0.99998 rounds to 1 and returns the maximum. A NaN fails both
// comparisons and passes through.
float RoundClamp(float v, double min, double max) {
  double d = RoundEven(static_cast<double>(v) * 10000) / 10000;
  if (min > max)
    throw ArgumentError(
        fmt::format("The lower bound {} is greater than the upper bound {}.", min, max));
  if (d < min) return static_cast<float>(min);
  if (d > max) return static_cast<float>(max);
  return static_cast<float>(d);
}

float Atan2(float y, float x) {
  constexpr float kPiF = 3.1415927f;
  constexpr double kHalfPi = 1.5707963267948966;
  if (y == 0) return x < 0 ? kPiF : 0.0f;
  if (x == 0) return y > 0 ? static_cast<float>(kHalfPi) : -static_cast<float>(kHalfPi);
  float offset = x > 0 ? 0.0f : (y > 0 ? kPiF : -kPiF);
  int32_t k = StableMath::detail::WrappingSub(StableMath::detail::ILogB(y),
                                              StableMath::detail::ILogB(x));
  // The same shortcut as in the double version, with a lower threshold because a float has fewer
  // digits.
  if (k > 25)
    return static_cast<float>(((y > 0) == (x > 0) ? kHalfPi : -kHalfPi) +
                              static_cast<double>(offset));
  float q = y / x;
  return static_cast<float>(StableMath::Atan(static_cast<double>(q)) + static_cast<double>(offset));
}

}  // namespace gr::FloatMath
