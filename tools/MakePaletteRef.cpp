// Makes Assets/PaletteRef.jpg, the reference the palette transfer uses when
// the user has chosen none: a landscape painting of 360 x 283 pixels. Its
// palette spans warm and cool colours in balance, so that the defaults give
// any photograph a pleasing transfer: an evening sky from deep blue to a
// golden glow with rose clouds, violet far mountains, autumn woods in red,
// orange and gold with dark firs, a farm with cream walls and terracotta
// roofs, a muted green meadow with a warm earth path, a lake that mirrors the sky,
// a golden stubble field and dark bushes in the foreground. The scene is generated from hashed
// noise and then painted by the program's own Impressionist effect with a
// fixed seed, so every run writes the same file. The picture is our own work
// and ships under the program's licence.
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
using tools::Hash;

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

constexpr double kHorizon = 112;
constexpr double kSunX = 250, kSunY = 96;

Colour Sky(double x, double y) {
  const double t = y / kHorizon;
  Colour c = Mix({0.17, 0.31, 0.62}, {0.45, 0.58, 0.82}, Smooth(0.0, 0.55, t));
  c = Mix(c, {0.98, 0.74, 0.46}, Smooth(0.45, 1.0, t));
  // The glow around the low sun.
  const double sun = std::hypot((x - kSunX) / 1.6, y - kSunY);
  c = Mix(c, {1.0, 0.88, 0.58}, 1 - Smooth(8, 70, sun));
  // Clouds: lavender high up, rose and gold where the sun lights them.
  const double cloud = Cloud(x, y * 2.5, 52, 11) + 0.5 * Cloud(x, y * 2.5, 17, 12);
  const double cover = Smooth(0.08, 0.4, cloud) * (1 - Smooth(0.85, 1.0, t));
  const Colour lit = Mix({0.66, 0.58, 0.78}, {0.96, 0.60, 0.56}, Smooth(0.2, 0.8, t));
  return Mix(c, lit, cover * 0.85);
}

// Autumn woods: red, orange and gold crowns with dark firs among them.
Colour Woods(double x, double y) {
  const double kind = Cloud(x, y * 1.4, 22, 71) + 0.4 * Cloud(x, y, 7, 72);
  Colour c = Mix({0.70, 0.20, 0.11}, {0.90, 0.50, 0.15}, Smooth(-0.25, 0.0, kind));
  c = Mix(c, {0.92, 0.74, 0.26}, Smooth(0.05, 0.3, kind));
  // Light from the left: crowns brighter on their sunny side.
  c = Mix(c, {0.30, 0.10, 0.06}, 0.25 + 0.5 * Cloud(x, y, 5, 73));
  const double fir = Cloud(x * 1.8, y, 9, 74);
  if (fir > 0.24) c = Mix(c, {0.08, 0.22, 0.14}, Smooth(0.24, 0.3, fir));
  return c;
}

// A farm on the hill: cream walls under terracotta roofs; none at (x, y) gives false.
bool Farm(double x, double y, Colour& c) {
  struct House {
    double Left, Right, Eaves, Ground;
  };
  const House houses[] = {{58, 92, 150, 166}, {96, 114, 154, 166}};
  for (const House& h : houses) {
    const double mid = (h.Left + h.Right) / 2, rise = (h.Right - h.Left) * 0.45;
    if (x < h.Left - 3 || x > h.Right + 3 || y > h.Ground) continue;
    if (y >= h.Eaves) {
      if (x < h.Left || x > h.Right) continue;
      const bool window = std::fmod(x - h.Left, 9) > 5 && y > h.Eaves + 4 && y < h.Eaves + 9;
      c = window ? Colour{0.22, 0.16, 0.14} : Mix({0.94, 0.88, 0.74}, {0.74, 0.66, 0.58}, x > mid ? 0.7 : 0.0);
      return true;
    }
    if (y >= h.Eaves - rise + std::abs(x - mid) * rise / ((h.Right - h.Left) / 2 + 3)) {
      c = Mix({0.76, 0.32, 0.18}, {0.52, 0.20, 0.12}, x > mid ? 0.8 : 0.0);
      return true;
    }
  }
  return false;
}

Colour Landscape(int px, int py) {
  const double x = px + 0.5, y = py + 0.5;
  const double far = Ridge(x, 100, 26, 90, 21);
  const double hill = Ridge(x, 136, 20, 120, 31);
  const double lakeTop = 200 + 8 * Cloud(x, 0, 50, 41);
  if (y < far) return Sky(x, y);
  if (y < hill) {
    // Far mountains, violet blue in the haze, lighter at their feet.
    const Colour rock = Mix({0.36, 0.36, 0.60}, {0.66, 0.62, 0.74}, (y - far) / 36);
    return Mix(rock, {0.46, 0.42, 0.64}, 0.3 + Cloud(x, y, 9, 22));
  }
  Colour c;
  if (Farm(x, y, c)) return c;
  if (y < 172 + 6 * Cloud(x, 0, 30, 42)) return Woods(x, y);
  // The path runs from the farm down to the bottom edge.
  const double path = 78 + (y - 172) * 0.9 + 10 * Cloud(0, y, 30, 43);
  const bool lake = x > 170 + (283 - y) * 0.3 && y > lakeTop;
  if (lake) {
    // The lake mirrors the sky and the glow, darkened, with ripples.
    const double mirror = std::clamp(2 * lakeTop - y + 5 * Cloud(x, y * 6, 14, 61), 0.0, kHorizon - 1);
    c = Sky(x, mirror);
    c = {c.R * 0.70, c.G * 0.76, c.B * 0.86};
    const double ripple = Cloud(x * 0.3, y * 4, 8, 62);
    return Mix(c, {0.14, 0.26, 0.44}, 0.3 + ripple * 0.5 + (y - lakeTop) / 260);
  }
  if (std::abs(x - path) < 4 + (y - 172) * 0.12) {
    return Mix({0.80, 0.60, 0.40}, {0.52, 0.34, 0.20}, 0.5 + Cloud(x, y, 6, 44));
  }
  // The meadow, muted green, turns into a golden stubble field towards the
  // front; yellow flowers here and there.
  const double field = Cloud(x, y * 1.6, 34, 51);
  c = Mix({0.38, 0.50, 0.25}, {0.58, 0.56, 0.30}, Smooth(0.05, 0.3, field));
  c = Mix(c, {0.24, 0.34, 0.16}, 0.3 * (0.5 + Cloud(x, y, 5, 52)));
  const double stubble = (y - 205) / 30 + 1.5 * Cloud(x, y, 40, 56);
  c = Mix(c, Mix({0.86, 0.68, 0.36}, {0.66, 0.46, 0.24}, 0.5 + Cloud(x * 0.5, y * 3, 6, 57)), Smooth(0.0, 0.5, stubble));
  if (Hash(px / 2, py / 2, 55) > 0.985) c = {0.96, 0.82, 0.24};
  // Dark bushes along the bottom left.
  const double bush = Cloud(x, y * 1.3, 16, 53) + (y - 250) / 60 - x / 260;
  if (bush > 0.15) c = Mix(c, {0.16, 0.12, 0.08}, Smooth(0.15, 0.3, bush));
  return c;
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
