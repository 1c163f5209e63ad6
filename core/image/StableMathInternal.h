// The kernels behind StableMath, exposed for its tests and benchmarks. Each
// holds only for the argument range its public caller hands it.
#pragma once

#include <cstdint>

namespace gr::StableMath::detail {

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
