// Makes the six surface textures of the texture overlay, 1024 x 1024 grey
// JPEG pictures that tile without a seam (every pattern and every noise
// repeats after 1024 pixels on both axes):
//
//   TL_Canvas.jpg      a plain-weave artist's canvas, threads of 8 pixels
//   TL_Paper.jpg       a smooth drawing paper with fine tooth and clouding
//   TL_Impasto.jpg     thick paint: a lit relief of broad, directed ridges
//   TL_watercolor.jpg  cold-pressed watercolour paper: a lit relief of bumps
//   TL_cardboard.jpg   corrugated cardboard with short fibres
//   TL_fabric.jpg      a fine twill weave
//
//   MakeTextureTiles [folder]   (default: Assets)
//
// Every picture is a pure function of the constants below, so every run
// writes the same files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "tools/ToolNoise.h"

namespace {

using tools::Hash;
using tools::kPi;

constexpr int kSide = 1024;
constexpr int kQuality = 92;

int64_t Wrap(int64_t v, int64_t n) { return ((v % n) + n) % n; }

// Value noise with cosine interpolation whose knots repeat after kSide
// pixels: cells of cx x cy pixels, both dividing kSide. -0.5 .. 0.5.
double Periodic(double x, double y, int cx, int cy, uint64_t stream) {
  const double u = x / cx, v = y / cy;
  const int64_t i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
  const int64_t ni = kSide / cx, nj = kSide / cy;
  const double fx = (1 - std::cos((u - static_cast<double>(i)) * kPi)) * 0.5;
  const double fy = (1 - std::cos((v - static_cast<double>(j)) * kPi)) * 0.5;
  auto knot = [&](int64_t a, int64_t b) { return Hash(Wrap(a, ni), Wrap(b, nj), stream); };
  const double top = knot(i, j) * (1 - fx) + knot(i + 1, j) * fx;
  const double bottom = knot(i, j + 1) * (1 - fx) + knot(i + 1, j + 1) * fx;
  return top * (1 - fy) + bottom * fy - 0.5;
}

double Cloud(double x, double y, int cell, uint64_t stream) { return Periodic(x, y, cell, cell, stream); }

// Per-pixel tooth, repeating after kSide.
double Tooth(int x, int y, uint64_t stream) { return Hash(Wrap(x, kSide), Wrap(y, kSide), stream) - 0.5; }

using Height = std::function<double(int x, int y)>;

// A relief lit from the upper left: the slope of the height field (with
// wrap-around differences) brightens faces turned to the light.
std::vector<double> Lit(const Height& height, double gain) {
  std::vector<double> h(static_cast<size_t>(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) h[static_cast<size_t>(y) * kSide + x] = height(x, y);
  std::vector<double> light(h.size());
  auto at = [&](int x, int y) { return h[static_cast<size_t>(Wrap(y, kSide)) * kSide + Wrap(x, kSide)]; };
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double gx = at(x + 1, y) - at(x - 1, y), gy = at(x, y + 1) - at(x, y - 1);
      light[static_cast<size_t>(y) * kSide + x] = -(gx + gy) * gain;
    }
  }
  return light;
}

gr::PixelBuffer Grey(const std::function<double(int x, int y)>& value) {
  gr::PixelBuffer picture(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const auto g = static_cast<uint32_t>(std::lround(std::clamp(value(x, y), 0.0, 255.0)));
      picture.Pixels[static_cast<size_t>(y) * kSide + x] = 0xFF000000u | g * 0x010101u;
    }
  }
  return picture;
}

// A thread's brightness across its width: round in the middle, dark at its
// edges (t from 0 to 1 across the thread).
double Thread(double t) { return std::sin(std::clamp(t, 0.0, 1.0) * kPi); }

gr::PixelBuffer CanvasWeave() {
  constexpr int kThread = 8;  // 128 threads across the tile
  return Grey([](int x, int y) {
    const int i = x / kThread, j = y / kThread;
    const double u = (x % kThread + 0.5) / kThread, v = (y % kThread + 0.5) / kThread;
    // Threads vary in thickness and brightness along their length.
    const double warpShade = 0.8 + 0.4 * Hash(i, 0, 11);
    const double weftShade = 0.8 + 0.4 * Hash(j, 0, 12);
    const bool warpOnTop = (i + j) % 2 == 0;
    const double along = warpOnTop ? Thread(v) : Thread(u);
    const double across = warpOnTop ? Thread(u) * warpShade : Thread(v) * weftShade;
    const double weave = across * (0.75 + 0.25 * along);
    return 150 + 70 * weave + 10 * Cloud(x, y, 64, 13) + 8 * Tooth(x, y, 14);
  });
}

gr::PixelBuffer Paper() {
  return Grey([](int x, int y) {
    return 222 + 14 * Cloud(x, y, 4, 21) + 9 * Cloud(x, y, 16, 22) + 7 * Cloud(x, y, 128, 23) + 6 * Tooth(x, y, 24);
  });
}

gr::PixelBuffer Impasto() {
  // Broad ridges drawn mostly along the diagonal: noise stretched along
  // one axis, turned by 45 degrees through a wrap-friendly shear.
  const std::vector<double> light = Lit(
      [](int x, int y) {
        const int s = static_cast<int>(Wrap(x + y, kSide)), t = static_cast<int>(Wrap(x - y, kSide));
        return 40 * Periodic(s, t, 128, 16, 31) + 25 * Periodic(s, t, 64, 8, 32) + 30 * Cloud(x, y, 128, 33) +
               8 * Cloud(x, y, 16, 34);
      },
      4.0);
  return Grey([&](int x, int y) { return 175 + light[static_cast<size_t>(y) * kSide + x] + 4 * Tooth(x, y, 35); });
}

gr::PixelBuffer Watercolour() {
  const std::vector<double> light = Lit(
      [](int x, int y) { return 18 * Cloud(x, y, 16, 41) + 10 * Cloud(x, y, 8, 42) + 14 * Cloud(x, y, 64, 43); }, 3.0);
  return Grey([&](int x, int y) {
    return 205 + light[static_cast<size_t>(y) * kSide + x] + 8 * Cloud(x, y, 256, 44) + 4 * Tooth(x, y, 45);
  });
}

gr::PixelBuffer Cardboard() {
  constexpr int kFlute = 32;  // 32 ridges across the tile
  return Grey([](int x, int y) {
    const double ridge = std::cos(2 * kPi * (y + 3 * Periodic(x, y, 256, 64, 51)) / kFlute);
    // Short fibres: noise stretched along x.
    const double fibres = Periodic(x, y, 32, 2, 52) + 0.6 * Periodic(x, y, 16, 1, 53);
    return 168 + 26 * ridge + 16 * fibres + 10 * Cloud(x, y, 128, 54) + 6 * Tooth(x, y, 55);
  });
}

gr::PixelBuffer Twill() {
  constexpr int kThread = 4;  // 256 threads across the tile, twill repeating after 4
  return Grey([](int x, int y) {
    const int i = x / kThread, j = y / kThread;
    const double u = (x % kThread + 0.5) / kThread, v = (y % kThread + 0.5) / kThread;
    // Two over, two under, moved by one thread every row: diagonal ribs.
    const bool warpOnTop = Wrap(i - j, 4) < 2;
    const double across = warpOnTop ? Thread(u) : Thread(v);
    const double shade = warpOnTop ? 0.85 + 0.3 * Hash(i, 0, 61) : 0.85 + 0.3 * Hash(j, 0, 62);
    return 140 + 80 * across * shade + 12 * Cloud(x, y, 32, 63) + 6 * Tooth(x, y, 64);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets";
  struct Tile {
    const char* Name;
    gr::PixelBuffer (*Make)();
  };
  const Tile tiles[] = {{"TL_Canvas.jpg", CanvasWeave}, {"TL_Paper.jpg", Paper},         {"TL_Impasto.jpg", Impasto},
                        {"TL_watercolor.jpg", Watercolour}, {"TL_cardboard.jpg", Cardboard}, {"TL_fabric.jpg", Twill}};
  try {
    for (const Tile& tile : tiles) {
      tile.Make().Save(folder / tile.Name, kQuality);
      std::printf("wrote %s (%d x %d)\n", (folder / tile.Name).c_str(), kSide, kSide);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakeTextureTiles: %s\n", error.what());
    return 1;
  }
  return 0;
}
