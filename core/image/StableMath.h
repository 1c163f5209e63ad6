// The program's own elementary functions in double precision. Inside their
// stated argument ranges every result follows from a fixed sequence of IEEE
// double operations, so effects give the same picture on every machine; only
// arguments outside those ranges go to the C library.
#pragma once

namespace gr::StableMath {

double Sin(double x);
double Cos(double x);
// Sin(x) and Cos(x) with one argument reduction: the same two values.
void SinCos(double x, double& sin, double& cos);
double Atan(double x);             // in [-pi/2, pi/2]
double Atan2(double y, double x);  // angle of (x, y) in (-pi, pi]
double Log(double x);
double Exp(double x);
double Pow(double a, double b);
double Hypot(double a, double b);  // sqrt(a^2 + b^2) without overflow
double Sinh(double x);
double Cosh(double x);
double Tanh(double x);

}  // namespace gr::StableMath

namespace gr::FloatMath {

// v rounded to 4 decimals, then clamped to [min, max].
float RoundClamp(float v, double min, double max);
// Single-precision angle of (x, y).
float Atan2(float y, float x);

}  // namespace gr::FloatMath
