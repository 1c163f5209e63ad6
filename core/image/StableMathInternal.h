// The kernels behind StableMath, exposed for its tests and benchmarks. Each
// holds only for the argument range its public caller hands it.
#pragma once

#include <cstdint>

namespace gr::StableMath::detail {

// The exponential's and logarithm's constants, shared with the two-lane forms.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kExpLimit = 700.0;
// Shared by the exponential and by Tanh's small-argument expm1.
constexpr double E0 = 0.00138889115954389;
constexpr double E1 = 0.04166666666662047;
constexpr double E2 = 0.008333345443492927;
constexpr double E3 = 0.1666666666665743;
// log(1 + u)'s polynomial.
constexpr double L0 = 0.06555496093966279;
constexpr double L1 = 0.05905179857823471;
constexpr double L2 = 0.07692341923031541;
constexpr double L3 = 0.11111111117771544;
constexpr double L4 = 7.017193254278944e-18;
constexpr double L5 = 0.20000000000000073;
constexpr double L6 = 0.04987082245921066;
constexpr double L7 = 0.06665539663763492;
constexpr double L8 = 0.09090908460171164;
constexpr double L9 = 0.14285714285678625;
constexpr double L10 = 1.8250737837400312e-17;
constexpr double L11 = 0.3333333333333333;

// e^(k/64) - 1 as hi + lo: hi the nearest double, lo the remainder's.
struct ExpEntry {
  double Hi;
  double Lo;
};
constexpr int kExpTableFirst = -23;
constexpr int kExpTableLast = 45;
constexpr int kExpTableSize = kExpTableLast - kExpTableFirst + 1;
// k in kExpTableFirst ... kExpTableLast.
const ExpEntry& ExpTable(int k);

struct DoubleDouble {
  double Hi;
  double Lo;
};
// (a + b) + (c + d) as a double-double.
DoubleDouble AddDoubleDouble(double a, double b, double c, double d);

// x - n pi/2 as Y0 + Y1, with N = n AND 3; for pi/4 < |x| < 2^22.
struct Reduced {
  int N;
  double Y0;
  double Y1;
};
Reduced ReduceHalfPi(double x);

// Sine and cosine of x + y for |x| <= pi/4, y the low part of x.
double KernelSin(double x, double y);
double KernelCos(double x, double y);
// atan(x) for small x, and for 0 <= a <= 1 in four shifted intervals.
double AtanPoly(double x);
double AtanKernel(double a);
// log(1 + u) for sqrt(2)/2 - 1 <= u <= sqrt(2) - 1.
double Log1pKernel(double u);
// e^x - 1 for 0 <= x < ln 2.
double Expm1Small(double x);

// base^n by repeated squaring: the base squares in double, and the running
// product is kept as a Product (double, or float when every step must round
// to single precision). 1 for n = 0.
template <typename Product>
Product IntegerPower(double base, uint32_t n) {
  Product res = 1;
  while (n > 0) {
    while ((n & 1) == 0) {
      base = base * base;
      n = n / 2;
    }
    res = static_cast<Product>(res * base);
    n = n - 1;
  }
  return res;
}

// Unbiased binary exponent of a finite non-zero double (of its highest set
// bit for a subnormal); INT_MAX for an infinity or NaN.
int ILogB(double v);
// a - b modulo 2^32.
int32_t WrappingSub(int32_t a, int32_t b);

}  // namespace gr::StableMath::detail
