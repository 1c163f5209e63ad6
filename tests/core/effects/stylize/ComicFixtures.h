// Comic paintings of a chosen painting size and unit, and generated planes
// and ink for the tests of the comic engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/WcKit.h"
#include "core/image/WcRandom.h"

namespace gr::test {

// A painting whose painting size is pw x ph and whose unit is u; the kit's
// team takes the worker count in force now and the context's token.
inline ComicBook::Painting ComicPaintingOf(EffectContext& context, int32_t pw, int32_t ph, double u) {
  ComicBook::Painting painting(WcKit(WorkTeam(context.Cancel)), pw, ph, pw, ph, {0, 0}, context);
  painting.F = 1;
  painting.Pw = pw;
  painting.Ph = ph;
  painting.N = static_cast<int64_t>(pw) * ph;
  painting.U = u;
  painting.A = static_cast<double>(pw) * ph;
  return painting;
}

// Three constant planes.
inline WcKit::Planes FlatPlanes(int32_t w, int32_t h, float p0, float p1, float p2) {
  const size_t n = static_cast<size_t>(w) * h;
  return {std::vector<float>(n, p0), std::vector<float>(n, p1), std::vector<float>(n, p2)};
}

// L*a*b* planes with soft waves and a few hard colour edges.
inline WcKit::Planes WavyLab(int32_t w, int32_t h) {
  WcKit::Planes lab(3, std::vector<float>(static_cast<size_t>(w) * h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < w * h / 16;
      lab[0][i] = static_cast<float>(50 + 20 * std::sin(x * 0.21) * std::cos(y * 0.13) + (disc ? -30 : 0) +
                                     (x > 3 * w / 4 ? 25 : 0));
      lab[1][i] = static_cast<float>(10 * std::sin((x + y) * 0.07) + (disc ? 20 : 0));
      lab[2][i] = static_cast<float>(-8 * std::cos(x * 0.05 - y * 0.11));
    }
  }
  return lab;
}

// Deterministic ink 0 ... 1: lines along the colour edges of WavyLab, dense
// speckle in a corner and a faint haze.
inline std::vector<float> SyntheticInk(int32_t w, int32_t h) {
  std::vector<float> ink(static_cast<size_t>(w) * h);
  uint32_t s = 12345;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const size_t i = static_cast<size_t>(y) * w + x;
      const double r = std::sqrt(static_cast<double>((x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2)));
      const double ring = std::exp(-std::pow(r - std::sqrt(w * h / 16.0), 2) / 2);
      const double bar = std::abs(x - 3 * w / 4) < 1 ? 0.9 : 0;
      const double speckle = x < w / 4 && y < h / 3 && (s >> 28) < 6 ? 0.7 : 0;
      ink[i] = static_cast<float>(std::min(1.0, 0.05 + ring * 0.9 + bar + speckle));
    }
  }
  return ink;
}

// A small opaque scene: a pale sky, green ground with a ripple, a red house
// with a dark door and a dark disc (a tree) over both.
inline PixelBuffer ComicScene(int32_t w, int32_t h) {
  PixelBuffer p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t r = 225, g = 232, b = 245;
      if (y > h / 2) {
        r = 70;
        g = static_cast<uint32_t>(140 + 20 * std::sin(x * 0.9 + y * 0.4));
        b = 60;
      }
      if (x > w / 2 && x < w * 5 / 6 && y > h / 3 && y < h * 3 / 4) {
        r = 190, g = 50, b = 40;
        if (x > w * 3 / 5 && x < w * 2 / 3 && y > h / 2) r = 40, g = 30, b = 30;
      }
      const int32_t dx = x - w / 4, dy = y - h / 2;
      if (dx * dx + dy * dy < h * h / 25) r = 30, g = 60, b = 35;
      p.Pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return p;
}

// FNV-1a over the bytes of the values, to pin a stage's output.
template <typename T>
uint64_t Digest(const std::vector<T>& values) {
  return WcRandom::Fnv1a({reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)});
}

// A task that has already finished with this ink.
inline ComicBook::InkTask ReadyInk(std::vector<float> ink, int32_t w, int32_t h) {
  std::promise<ComicBook::InkPlane> promise;
  promise.set_value({std::move(ink), w, h});
  return promise.get_future().share();
}

}  // namespace gr::test
