#include "core/ClassicPainting/CpMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/StableMathInternal.h"

namespace gr::CpMath {

float Curve(float a, float b) {
  if (b == 0) return 1;
  if (a == 0 && b > 0) return 0;
  if (std::trunc(b) == b && std::fabs(static_cast<double>(b)) <= 2147483647.0) {
    float result = StableMath::detail::IntegerPower<float>(
        a, static_cast<uint32_t>(std::fabs(static_cast<double>(b))));
    return b < 0 ? static_cast<float>(1.0 / static_cast<double>(result)) : result;
  }
  return static_cast<float>(StableMath::Exp(StableMath::Log(static_cast<double>(a)) *
                                            static_cast<double>(b)));
}

float Atanh(float x) {
  if (x == 1.0f) return std::numeric_limits<float>::infinity();
  if (x == -1.0f) return -std::numeric_limits<float>::infinity();
  double ratio = (1.0 + static_cast<double>(x)) / (1.0 - static_cast<double>(x));
  return static_cast<float>(0.5 * StableMath::Log(ratio));
}

double Sin(double angle) { return StableMath::Sin(angle); }
double Cos(double angle) { return StableMath::Cos(angle); }

namespace {

// Cube root from a bit-pattern first guess and two Newton steps.
float CubeRoot(float t) {
  int32_t bits = std::bit_cast<int32_t>(t);
  float c = std::bit_cast<float>(bits / 3 + 709921077);
  for (int step = 0; step < 2; ++step) c = c - (c * c * c - t) / (3.0f * c * c);
  return c;
}

float LabF(float t) { return t > 0.008856f ? CubeRoot(t) : 7.787f * t + 16.0f / 116.0f; }

}  // namespace

void LinearToLab(float r, float g, float b, float& l, float& a, float& bOut) {
  float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.9505f;
  float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.089f;
  float fy = LabF(y);
  l = 116.0f * fy - 16.0f;
  a = 500.0f * (LabF(x) - fy);
  bOut = 200.0f * (fy - LabF(z));
}

float Linearize(float u) {
  if (u <= 0.04045f) return u / 12.92f;
  return static_cast<float>(StableMath::Pow((u + 0.055f) / 1.055f, 2.4));
}

float EncodeSrgb(float v) {
  if (v <= 0) return 0;
  if (v <= 0.0031308f) return 12.92f * v;
  return static_cast<float>(1.055 * StableMath::Pow(v, 1.0 / 2.4) - 0.055);
}

void RgbToHsv(float r, float g, float b, float& h, float& s, float& v) {
  v = std::max(r, std::max(g, b));
  float min = std::min(r, std::min(g, b));
  float d = v - min;
  s = v > 0 ? d / v : 0.0f;
  if (d <= 0) {
    h = 0;
    return;
  }
  if (v == r) {
    h = (g - b) / d / 6.0f;
  } else if (v == g) {
    h = ((b - r) / d + 2.0f) / 6.0f;
  } else {
    h = ((r - g) / d + 4.0f) / 6.0f;
  }
  if (h < 0) h += 1.0f;
}

void HsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
  h = h - std::floor(h);
  float h6 = 6.0f * h;
  int sector = ToInt32(h6);
  float f = h6 - static_cast<float>(sector);
  float p = v * (1.0f - s);
  float q = v * (1.0f - s * f);
  float t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
}

}  // namespace gr::CpMath
