// Small formulas that the stroke stages share: the smooth step, the
// painter's colour distance and the layer opacity of a paint colour.
#pragma once

#include <cmath>
#include <cstddef>

#include "core/ClassicPainting/PainterStyle.h"
#include "core/image/Numerics.h"

namespace gr::ClassicPainting::stroke {

inline float SmoothStep(float v) { return v <= 0 ? 0.0f : v >= 1 ? 1.0f : v * v * (3 - 2 * v); }
inline double SmoothStep(double v) { return v <= 0 ? 0.0 : v >= 1 ? 1.0 : v * v * (3 - 2 * v); }

// Euclidean RGB distance x 0.57735, so black to white is 1.
inline float ColourDistance(float r1, float g1, float b1, float r2, float g2, float b2) {
  const float dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  const double sum = static_cast<double>(dr) * dr + static_cast<double>(dg) * dg + static_cast<double>(db) * db;
  return F(std::sqrt(sum) * 0.57735);
}

inline double Luminance(float r, float g, float b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// The opacity of one layer of this paint: dark paint loses some of it.
inline float LayerOpacityOf(const PainterStyle& style, float r, float g, float b) {
  float e = style.LayerOpacity;
  if (style.ShadowDamping > 0) {
    const float lambda = F(Luminance(r, g, b) * 2.2222222222222223);
    e *= 1 - style.ShadowDamping * (1 - SmoothStep(lambda));
  }
  return e;
}

inline size_t At(int x, int y, int width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

}  // namespace gr::ClassicPainting::stroke
