// Makes the three bristle brushes of the painters: small tips whose alpha
// holds the streaks of a flat brush's bristles, running along x, with uneven
// density, gaps along each bristle and soft, ragged ends. The colour is
// black; only the alpha is used. The same program always writes the same
// pictures.
//
//   MakeBristleBrushes Assets
//
// writes PaintBrushSim.png (80 x 80), PaintBrushSim2.png (54 x 56) and
// PaintBrushSim3.png (38 x 39) into the folder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "tools/ToolHash.h"

namespace {

using tools::Hash;

// Smooth value noise along one bristle: 0 ... 1, cells `cell` pixels long.
double Noise(double along, double cell, uint32_t bristle, uint32_t salt) {
  const double c = along / cell;
  const int i = static_cast<int>(std::floor(c));
  const double t = c - i, s = t * t * (3 - 2 * t);
  const double a = Hash(bristle, static_cast<uint32_t>(i + 1000), salt);
  const double b = Hash(bristle, static_cast<uint32_t>(i + 1001), salt);
  return a + (b - a) * s;
}

double Smooth(double edge0, double edge1, double v) {
  const double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

gr::PixelBuffer Brush(int width, int height, uint32_t salt) {
  // Bristles about 1.6 pixels apart across the tip, each with its own
  // thickness, strength, length and a slight wobble.
  const int count = std::max(6, static_cast<int>(height / 1.6));
  std::vector<double> coverage(static_cast<size_t>(width) * height, 0.0);
  for (int k = 0; k < count; ++k) {
    const uint32_t id = static_cast<uint32_t>(k);
    const double centre = (k + 0.5 + (Hash(id, 1, salt) - 0.5) * 0.8) * height / count;
    const double half = 0.45 + 0.75 * Hash(id, 2, salt);
    const double strength = 0.45 + 0.55 * Hash(id, 3, salt);
    // Where the bristle starts and ends along x, as a share of the width.
    const double start = 0.02 + 0.16 * Hash(id, 4, salt);
    const double end = 0.98 - 0.2 * Hash(id, 5, salt);
    const double wobble = 0.6 * Hash(id, 6, salt);
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      // Soft ends: the bristle fades in and out over a tenth of the width.
      const double ends = Smooth(start, start + 0.12, u) * (1.0 - Smooth(end - 0.12, end, u));
      if (ends <= 0) continue;
      // Paint runs thin in places along the bristle.
      const double flow = Smooth(0.22, 0.6, Noise(x, 7.0, id, salt + 10));
      const double y0 = centre + wobble * std::sin(u * 6.0 + k);
      for (int y = 0; y < height; ++y) {
        const double d = std::fabs(y + 0.5 - y0);
        const double profile = 1.0 - Smooth(half, half + 0.9, d);
        if (profile <= 0) continue;
        double& c = coverage[static_cast<size_t>(y) * width + x];
        c = std::min(1.0, c + profile * strength * ends * flow);
      }
    }
  }
  // The outer bristles carry less paint: an envelope across the tip.
  gr::PixelBuffer tip(width, height);
  for (int y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height * 2.0 - 1.0;
    const double across = 1.0 - Smooth(0.7, 1.0, std::fabs(v));
    for (int x = 0; x < width; ++x) {
      const double a = coverage[static_cast<size_t>(y) * width + x] * across;
      const auto alpha = static_cast<uint32_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255.0));
      tip.Pixels[static_cast<size_t>(y) * width + x] = alpha << 24;
    }
  }
  return tip;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets";
  struct Tip {
    const char* Name;
    int Width, Height;
    uint32_t Salt;
  };
  const Tip tips[] = {{"PaintBrushSim.png", 80, 80, 1}, {"PaintBrushSim2.png", 54, 56, 2}, {"PaintBrushSim3.png", 38, 39, 3}};
  try {
    for (const Tip& tip : tips) {
      Brush(tip.Width, tip.Height, tip.Salt).Save(folder / tip.Name, 100);
      std::printf("wrote %s (%d x %d)\n", (folder / tip.Name).c_str(), tip.Width, tip.Height);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakeBristleBrushes: %s\n", error.what());
    return 1;
  }
  return 0;
}
