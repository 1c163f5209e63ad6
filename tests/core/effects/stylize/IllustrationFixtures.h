// Illustration paintings of a chosen size and whole picture, and generated
// planes for the tests of the illustration engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "ComicFixtures.h"
#include "support/FilterPictures.h"
#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/WcKit.h"

namespace gr::test {

// The settings of a whole-picture run with every parameter at 50.
inline Illustration::Settings IllustrationSettings(int32_t simplify = 50, int32_t shading = 50) {
  Illustration::Settings s;
  s.Seed = 1;
  s.Simplify = simplify;
  s.Colour = 50;
  s.Shading = shading;
  s.Contours = 50;
  s.Texture = 50;
  return s;
}

// The same with a whole picture of refW x refH (not a crop), which sets the
// scale and the whole picture's area.
inline Illustration::Settings PartOf(int32_t refW, int32_t refH, Illustration::Settings s = IllustrationSettings()) {
  s.RefW = refW;
  s.RefH = refH;
  return s;
}

// A painting of w x h on a kit of the worker count in force now.
inline Illustration::Painting IllustrationOf(int32_t w, int32_t h,
                                             const Illustration::Settings& s = IllustrationSettings()) {
  return Illustration::Painting(WcKit(WorkTeam()), w, h, s);
}

// Deterministic noise in [-amplitude, amplitude].
inline std::vector<float> NoisePlane(int32_t w, int32_t h, float amplitude, uint32_t seed) {
  std::vector<float> plane(static_cast<size_t>(w) * h);
  uint32_t s = seed * 2654435761u + 12345u;
  for (float& v : plane) {
    s = s * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return plane;
}

// R, G, B planes (0 ... 1) of a scene: a soft gradient, a dark disc, a
// bright bar and a patch of fine noise.
inline WcKit::Planes RgbScene(int32_t w, int32_t h) {
  WcKit::Planes rgb(3, std::vector<float>(static_cast<size_t>(w) * h));
  const std::vector<float> noise = NoisePlane(w, h, 0.35f, 7);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      float r = 0.3f + 0.5f * x / w, g = 0.35f + 0.4f * y / h, b = 0.7f - 0.3f * x / w;
      const int32_t dx = x - w / 2, dy = y - h / 2;
      if (4 * (dx * dx + dy * dy) < std::min(w, h) * std::min(w, h) / 2) r = 0.12f, g = 0.1f, b = 0.15f;
      if (y > h * 3 / 4 && x > w / 5) r = 0.95f, g = 0.9f, b = 0.35f;
      if (x < w / 4 && y < h / 3) {
        r += noise[i];
        g += noise[i] * 0.8f;
      }
      rgb[0][i] = std::clamp(r, 0.0f, 1.0f);
      rgb[1][i] = std::clamp(g, 0.0f, 1.0f);
      rgb[2][i] = std::clamp(b, 0.0f, 1.0f);
    }
  }
  return rgb;
}

}  // namespace gr::test
