// Numerical kernels of the classic painting engine. For now only the power
// curve, which the angularity pre-pass of the effect runner also uses.
#pragma once

namespace gr::CpMath {

// a to the power b in single precision: 1 when b is 0, 0 when a is 0 and
// b > 0; integral b by repeated squaring (base in double, product rounded to
// float after every step); any other b through StableMath's Exp and Log.
float Curve(float a, float b);

}  // namespace gr::CpMath
