// Small made-up pieces for the collage tests: shapes of one colour and a set
// of one band, one swirl and two strokes.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/painting/VanGogh2Collage.h"

namespace gr::test {

// A piece of one straight colour whose alpha is alpha(x, y).
template <typename Alpha>
VanGogh2::Piece Shape(int32_t w, int32_t h, uint32_t colour, bool band, bool swirl, Alpha alpha) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = (alpha(x, y) << 24) | colour;
  }
  return VanGogh2::Piece(std::move(pixels), w, h, band, swirl);
}

inline VanGogh2::Piece Solid(int32_t w, int32_t h, uint32_t colour, uint32_t alpha = 255) {
  return Shape(w, h, colour, false, false, [alpha](int32_t, int32_t) { return alpha; });
}

inline VanGogh2::PieceSet SetOf(std::vector<VanGogh2::Piece> pieces) {
  return std::make_shared<const std::vector<VanGogh2::Piece>>(std::move(pieces));
}

// One band (60 x 20), two strokes (12 x 5, 6 x 6) and one swirl-like arc (30 x 30).
inline VanGogh2::PieceSet SmallSet() {
  std::vector<VanGogh2::Piece> pieces;
  pieces.push_back(Shape(60, 20, 0x2040A0, true, false, [](int32_t x, int32_t y) -> uint32_t {
    return x > 1 && x < 58 && y > 3 && y < 16 ? 255 : 0;
  }));
  pieces.push_back(Solid(12, 5, 0xC08020));
  pieces.push_back(Solid(6, 6, 0x40A040));
  pieces.push_back(Shape(30, 30, 0xE0C040, false, true, [](int32_t x, int32_t y) -> uint32_t {
    const double r = std::hypot(x - 15.0, y - 15.0);
    return r > 9 && r < 14 && y < 20 ? 255 : 0;
  }));
  return SetOf(std::move(pieces));
}

// One try, few pieces.
inline VanGogh2::Settings QuickSettings(int32_t count = 40) {
  VanGogh2::Settings s;
  s.Tries = 1;
  s.Count = count;
  s.Seed = 11;
  s.AccuracyLevel = 6;
  s.AccuracyFactor = 1.0f;
  return s;
}

}  // namespace gr::test
