// Generated RGB pictures (three planes, 0 .. 1) for the target and region
// tests: discs, bars, noise and a thin strip; and generated wet sheets.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/image/DelphiRandom.h"
#include "core/image/WcKit.h"
#include "core/watercolour/WcPaper.h"
#include "core/watercolour/WcSheet.h"

namespace gr::testing_wc {

// A toolkit with exact sums and Gaussian blurs, as the painting sets it for
// these stages.
inline WcKit ExactKit() {
  WcKit kit;
  kit.Exact = true;
  return kit;
}

// A wet sheet on a generated paper of scale 9; the glaze keeps a reference,
// so the sheet lives on the heap.
inline std::unique_ptr<WcSheet> PaperSheet(int32_t w, int32_t h, int32_t seed, bool granulation) {
  const WcKit kit = ExactKit();
  const WcPaper paper = WcPaper::Generate(w, h, 9.0, seed, true, false, kit);
  return std::make_unique<WcSheet>(paper.Height, *paper.Absorbency, w, h, granulation, kit);
}

struct Picture {
  std::string Name;
  WcKit::Planes Planes;
  int32_t W = 0;
  int32_t H = 0;
};

inline Picture Blank(std::string name, int32_t w, int32_t h, float r, float g, float b) {
  Picture p{std::move(name), WcKit::Planes(3), w, h};
  p.Planes[0].assign(static_cast<size_t>(w) * h, r);
  p.Planes[1].assign(static_cast<size_t>(w) * h, g);
  p.Planes[2].assign(static_cast<size_t>(w) * h, b);
  return p;
}

inline void Set(Picture& p, int32_t x, int32_t y, float r, float g, float b) {
  const size_t i = static_cast<size_t>(y) * p.W + x;
  p.Planes[0][i] = r;
  p.Planes[1][i] = g;
  p.Planes[2][i] = b;
}

// Coloured discs of several sizes on a light warm ground.
inline Picture Discs(int32_t w = 120, int32_t h = 90) {
  Picture p = Blank("discs", w, h, 0.92f, 0.88f, 0.80f);
  struct Disc {
    double X, Y, R;
    float Cr, Cg, Cb;
  };
  const Disc discs[] = {{0.3, 0.4, 0.2, 0.8f, 0.2f, 0.1f},
                        {0.7, 0.6, 0.25, 0.1f, 0.3f, 0.7f},
                        {0.55, 0.25, 0.06, 0.05f, 0.05f, 0.05f},
                        {0.15, 0.8, 0.1, 0.9f, 0.7f, 0.2f}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (const Disc& d : discs) {
        const double dx = x - d.X * w, dy = y - d.Y * h;
        if (std::sqrt(dx * dx + dy * dy) <= d.R * std::min(w, h)) Set(p, x, y, d.Cr, d.Cg, d.Cb);
      }
  return p;
}

// Vertical bars of alternating colours and widths, with a soft ramp down.
inline Picture Bars(int32_t w = 100, int32_t h = 64) {
  Picture p = Blank("bars", w, h, 0, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t bar = (x * x / 97) % 5;
      const float ramp = 0.2f * y / h;
      const float r = bar == 0 ? 0.9f : bar == 1 ? 0.2f : bar == 2 ? 0.6f : bar == 3 ? 0.4f : 0.95f;
      Set(p, x, y, r - ramp, 0.5f + 0.1f * bar - ramp, 0.3f + 0.15f * (bar % 3));
    }
  return p;
}

// Smooth colour gradients with strong per-pixel noise.
inline Picture Noise(int32_t w = 96, int32_t h = 80, int32_t seed = 11) {
  Picture p = Blank("noise", w, h, 0, 0, 0);
  DelphiRandom random(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const float n = static_cast<float>(random.NextDouble()) * 0.35f;
      Set(p, x, y, 0.3f + 0.5f * x / w + n, 0.6f - 0.3f * y / h + n * 0.5f, 0.4f + n);
    }
  return p;
}

// One row of 200 pixels: steps, a ramp and a dark dot.
inline Picture Strip() {
  Picture p = Blank("strip", 200, 1, 0.9f, 0.85f, 0.75f);
  for (int32_t x = 0; x < 200; ++x) {
    if (x >= 40 && x < 90) Set(p, x, 0, 0.7f, 0.2f, 0.2f);
    if (x >= 90 && x < 150) Set(p, x, 0, 0.2f + 0.01f * (x - 90) * 0.5f, 0.4f, 0.6f);
    if (x >= 170 && x < 174) Set(p, x, 0, 0.05f, 0.05f, 0.08f);
  }
  return p;
}

inline std::vector<Picture> AllFixtures() { return {Discs(), Bars(), Noise(), Strip()}; }

}  // namespace gr::testing_wc
