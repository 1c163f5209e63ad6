// Generated planes and pictures for the upscaler's tests.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"
#include "core/upscale/Plane.h"

namespace gr::test {

// A w × h plane of a soft gradient crossed by a hard diagonal edge, with a
// little deterministic texture: something the enlargement can find
// self-examples in.
inline Upscaler::Plane ScenePlane(int32_t w, int32_t h, uint32_t seed = 1) {
  Upscaler::Plane plane(w, h);
  uint32_t s = seed * 2654435761u + 7u;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const float texture = static_cast<float>(s >> 24) / 255.0f * 0.1f;
      const float base = x + y < (w + h) / 2 ? 0.2f : 0.8f;
      plane.P[static_cast<size_t>(y) * w + x] = base + 0.1f * static_cast<float>(x) / w + texture;
    }
  }
  return plane;
}

// An opaque w × h picture whose channels are scene planes of three seeds.
inline PixelBuffer ScenePicture(int32_t w, int32_t h) {
  const Upscaler::Plane r = ScenePlane(w, h, 1), g = ScenePlane(w, h, 2), b = ScenePlane(w, h, 3);
  PixelBuffer picture(w, h);
  auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f) & 0xFFu; };
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    picture.Pixels[i] = 0xFF000000u | byte(r.P[i]) << 16 | byte(g.P[i]) << 8 | byte(b.P[i]);
  }
  return picture;
}

}  // namespace gr::test
