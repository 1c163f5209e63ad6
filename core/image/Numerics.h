// Arithmetic helpers shared by every effect, so that a formula evaluates the
// same way on every machine: ties-to-even rounding, saturating conversion to
// 32-bit integers, and explicit rounding to single precision.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace gr {

// Nearest integer value with ties to even (0.5 -> 0, 1.5 -> 2, -2.5 -> -2).
inline double RoundEven(double x) { return std::nearbyint(x); }
inline float RoundEven(float x) { return std::nearbyintf(x); }

// Truncates toward zero and saturates: NaN -> 0, >= 2^31 -> INT32_MAX,
// < -2^31 -> INT32_MIN.
inline int32_t ToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}
inline int32_t ToInt32(float x) { return ToInt32(static_cast<double>(x)); }

// Nearest integer with ties to even, then saturated like ToInt32.
inline int32_t RoundToInt32(double x) { return ToInt32(RoundEven(x)); }

// The value rounded to a 32-bit float at this point of a formula.
inline float F(double x) { return static_cast<float>(x); }

// n % d for 32-bit n and a divisor d >= 1 fixed for many divisions, by two
// multiplications instead of a division; exact for every n and d.
class Remainder32 {
 public:
  explicit Remainder32(uint32_t d = 1) : Divisor(d), Factor(~0ull / d + 1) {}
  uint32_t Of(uint32_t n) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(Factor * n) * Divisor) >> 64);
  }

 private:
  uint64_t Divisor;
  uint64_t Factor;
};

// Clamp helper that reads like the formulas: Clamp(v, lo, hi).
template <typename T>
constexpr T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace gr
