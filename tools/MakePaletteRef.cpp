// Makes Assets/PaletteRef.jpg, the reference the palette transfer uses when
// the user has chosen none: a landscape painting of 360 x 283 pixels. A
// landscape (evening sky, far blue mountains, green and ochre hills, a lake
// that mirrors the sky, dark trees) is generated from hashed noise and then
// painted by the program's own Impressionist effect with a fixed seed, so
// every run writes the same file. The picture is our own work and ships
// under the program's licence.
//
//   MakePaletteRef [output path]   (default: Assets/PaletteRef.jpg)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"
#include "tools/ToolNoise.h"

namespace {

using tools::Cloud;

constexpr int kWidth = 360;
constexpr int kHeight = 283;
constexpr int kQuality = 90;

struct Colour {
  double R, G, B;
};

Colour Mix(Colour a, Colour b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

double Smooth(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Height of a ridge line (in rows) at column x.
double Ridge(double x, double base, double amplitude, double cell, uint64_t stream) {
  return base + amplitude * (Cloud(x, 0, cell, stream) + 0.5 * Cloud(x, 0, cell / 3, stream + 1));
}

Colour Sky(double x, double y, double horizon) {
  const double t = y / horizon;
  Colour c = Mix({0.27, 0.43, 0.70}, {0.93, 0.76, 0.52}, Smooth(0.25, 1.0, t));
  // Soft clouds lit from below.
  const double cloud = Cloud(x, y * 2.2, 48, 11) + 0.5 * Cloud(x, y * 2.2, 17, 12);
  const double cover = Smooth(0.05, 0.45, cloud) * (1 - Smooth(0.55, 0.95, t));
  return Mix(c, {0.96, 0.86, 0.78}, cover * 0.8);
}

Colour Landscape(int px, int py) {
  const double x = px + 0.5, y = py + 0.5;
  const double horizon = 150;
  const double far = Ridge(x, 118, 34, 90, 21);
  const double near = Ridge(x, 150, 22, 130, 31);
  const double lakeTop = 196, shore = lakeTop + 6 * Cloud(x, 0, 40, 41);
  if (y < far) return Sky(x, y, horizon);
  if (y < near) {
    // Far mountains, blue with haze, lighter towards their feet.
    const Colour rock = Mix({0.38, 0.45, 0.62}, {0.62, 0.66, 0.74}, (y - far) / 40);
    return Mix(rock, {0.50, 0.52, 0.62}, 0.3 + Cloud(x, y, 9, 22));
  }
  if (y < shore) {
    // Rolling hills: meadows with ochre fields and dark trees.
    const double field = Cloud(x, y * 1.8, 36, 51);
    Colour c = Mix({0.33, 0.50, 0.22}, {0.78, 0.64, 0.30}, Smooth(0.1, 0.3, field));
    c = Mix(c, {0.45, 0.58, 0.28}, 0.4 * (0.5 + Cloud(x, y, 6, 52)));
    const double tree = Cloud(x * 1.6, y * 2.4, 10, 53) + 0.5 * Cloud(x, y, 4, 54);
    if (tree > 0.22) c = Mix(c, {0.10, 0.22, 0.12}, Smooth(0.22, 0.32, tree));
    return c;
  }
  // The lake mirrors the sky, darkened, with ripples across it.
  const double mirror = 2 * lakeTop - y + 4 * Cloud(x, y * 6, 14, 61);
  Colour c = Sky(x, std::clamp(mirror, 0.0, horizon), horizon);
  c = {c.R * 0.72, c.G * 0.78, c.B * 0.86};
  const double ripple = Cloud(x * 0.3, y * 4, 8, 62);
  return Mix(c, {0.20, 0.30, 0.42}, 0.35 + ripple * 0.5 + (y - lakeTop) / 220);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "Assets/PaletteRef.jpg";
  try {
    gr::PixelBuffer picture(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const Colour c = Landscape(x, y);
        const auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        picture.Pixels[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | byte(c.R) << 16 | byte(c.G) << 8 | byte(c.B);
      }
    }
    gr::EffectContext context;
    context.FixedSeed = 406;
    gr::Parallelism::Cores = 1;
    const gr::PixelBuffer painted = gr::EffectRunner::Run(310, picture, {12, 20, 50, 51, 51}, &context);
    painted.Save(out, kQuality);
    std::printf("wrote %s\n", out.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
