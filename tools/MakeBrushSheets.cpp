// Makes the three brush sheets of the stamping painters: 256 x 256 cells,
// eight to a row, each holding one black tip whose alpha is its shape and
// density, clear within a few pixels of the cell's edge. The same program
// always writes the same pictures (lossless WebP with alpha).
//
//   MakeBrushSheets Assets
//
// writes into the folder
//   PastelBrushes.webp      2048 x 512:  16 crayon tips, blunt and grainy;
//   DefaultBrushes.webp     2048 x 1536: 40 bristle strokes at many angles
//                                         (the last row's cells 40..47 empty);
//   WatercolorBrushes.webp  2048 x 768:  24 splash blots with soft, ragged,
//                                         darker rims and a few droplets.
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "tools/ToolNoise.h"

namespace {

using tools::Cloud;
using tools::Hash;
using tools::kPi;

constexpr int kCell = 256;
constexpr int kPerRow = 8;
// Nothing is drawn this close to a cell's edge.
constexpr int kMargin = 6;

double Smooth(double edge0, double edge1, double v) {
  const double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// A sheet of alpha values, black.
struct Sheet {
  int Width, Height;
  std::vector<uint32_t> Pixels;
  Sheet(int rows) : Width(kCell * kPerRow), Height(kCell * rows), Pixels(static_cast<size_t>(Width) * Height) {}

  // Fills cell `index` from coverage(x, y) in 0..1, x and y relative to the cell's centre.
  void Cell(int index, const std::function<double(double, double)>& coverage) {
    const int left = index % kPerRow * kCell, top = index / kPerRow * kCell;
    for (int y = kMargin; y < kCell - kMargin; ++y) {
      for (int x = kMargin; x < kCell - kMargin; ++x) {
        const double c = coverage(x + 0.5 - kCell / 2.0, y + 0.5 - kCell / 2.0);
        const auto a = static_cast<uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
        Pixels[static_cast<size_t>(top + y) * Width + left + x] = a << 24;
      }
    }
  }

  bool Save(const std::filesystem::path& path) const {
    uint8_t* bytes = nullptr;
    const size_t size = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(Pixels.data()), Width, Height,
                                               Width * 4, &bytes);
    if (size == 0) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    WebPFree(bytes);
    return static_cast<bool>(out);
  }
};

// A crayon end: a blunt rounded block (a superellipse) with a slightly
// ragged outline and the grain of the paper showing through.
double Crayon(int k, double x, double y) {
  const auto id = static_cast<uint32_t>(k);
  const double a = 70 + 40 * Hash(id, 1, 11), b = 38 + 42 * Hash(id, 2, 11);
  const double p = 2.4 + 2.6 * Hash(id, 3, 11);
  const double tilt = (Hash(id, 4, 11) - 0.5) * 0.5;
  const double u = x * std::cos(tilt) + y * std::sin(tilt), v = -x * std::sin(tilt) + y * std::cos(tilt);
  double f = std::pow(std::pow(std::fabs(u / a), p) + std::pow(std::fabs(v / b), p), 1.0 / p);
  f *= 1.0 + 0.16 * Cloud(x, y, 9.0, 100 + id) + 0.06 * Cloud(x, y, 3.0, 200 + id);
  const double body = Smooth(1.0, 1.0 - 4.0 / std::min(a, b), f);
  // The grain: fine bright specks where the crayon skipped the paper's pits.
  const double grain = Cloud(x, y, 2.2, 300 + id) + 0.6 * Cloud(x, y, 5.0, 400 + id);
  const double density = std::clamp(0.78 + 1.3 * grain, 0.08, 1.0);
  // Pressure fades towards one end of the stroke.
  const double pressure = 0.75 + 0.25 * Smooth(-a, a, u * (Hash(id, 5, 11) < 0.5 ? 1 : -1));
  return body * density * pressure;
}

// A bristle stroke: a long band along the stroke's direction made of
// streaks of uneven paint, thinning out at both ends.
double Bristles(int k, double x, double y) {
  const auto id = static_cast<uint32_t>(k);
  const double angle = std::fmod(k * 0.6180339887498949, 1.0) * kPi - kPi / 2;
  const double halfLength = 84 + 26 * Hash(id, 1, 21), halfWidth = 16 + 18 * Hash(id, 2, 21);
  const double u = x * std::cos(angle) + y * std::sin(angle), v = -x * std::sin(angle) + y * std::cos(angle);
  const double bend = 10 * (Hash(id, 3, 21) - 0.5) * (u / halfLength) * (u / halfLength);
  const double across = std::fabs(v - bend) / halfWidth;
  if (across >= 1.0 || std::fabs(u) >= halfLength) return 0.0;
  // The ends taper: the band narrows and the streaks break up.
  const double t = std::fabs(u) / halfLength;
  const double reach = 1.0 - 0.45 * Smooth(0.6, 1.0, t);
  const double edge = Smooth(reach, reach - 0.18, across);
  const double ends = Smooth(1.0, 0.78 + 0.1 * Hash(id, 4, 21), t);
  // Streaks: a noise across the band, stretched along it.
  const double streak = Cloud(u, (v - bend) * 6.0, 60.0, 500 + id) + 0.5 * Cloud(u, (v - bend) * 9.0, 24.0, 600 + id);
  const double flow = std::clamp(0.72 + 1.5 * streak, 0.0, 1.0);
  return edge * ends * flow;
}

// A splash: a blot of thin paint with a darker rim where the water dried,
// an irregular outline and a few droplets thrown beside it.
double Splash(int k, double x, double y) {
  const auto id = static_cast<uint32_t>(k);
  const double R = 58 + 34 * Hash(id, 1, 31);
  const double theta = std::atan2(y, x), d = std::hypot(x, y);
  double r = R;
  for (uint32_t h = 2; h <= 5; ++h) {
    r += R * 0.09 / (h - 1) * std::sin(h * theta + 2 * kPi * Hash(id, 10 + h, 31));
  }
  r *= 1.0 + 0.1 * Cloud(x, y, 11.0, 700 + id);
  const double inside = Smooth(r + 2.5, r - 2.5, d);
  const double rim = Smooth(r - 14, r - 2, d);
  const double wash = 0.42 + 0.35 * Cloud(x, y, 26.0, 800 + id) + 0.12 * Cloud(x, y, 5.0, 900 + id);
  double c = inside * std::clamp(wash + 0.42 * rim, 0.0, 1.0);
  const int droplets = static_cast<int>(Hash(id, 2, 31) * 5);
  for (int j = 0; j < droplets; ++j) {
    const auto jd = static_cast<uint32_t>(j);
    const double at = 2 * kPi * Hash(id, 40 + jd, 31), size = 3 + 6 * Hash(id, 50 + jd, 31);
    const double dist = std::min(R * 1.1 + 6 + 12 * Hash(id, 60 + jd, 31), 114 - size);
    const double e = std::hypot(x - dist * std::cos(at), y - dist * std::sin(at));
    c = std::max(c, Smooth(size + 1.5, size - 1.5, e) * (0.55 + 0.3 * Hash(id, 70 + jd, 31)));
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets";
  struct Kind {
    const char* Name;
    int Rows, Tips;
    double (*Tip)(int, double, double);
  };
  const Kind kinds[] = {{"PastelBrushes.webp", 2, 16, &Crayon},
                        {"DefaultBrushes.webp", 6, 40, &Bristles},
                        {"WatercolorBrushes.webp", 3, 24, &Splash}};
  for (const Kind& kind : kinds) {
    Sheet sheet(kind.Rows);
    for (int k = 0; k < kind.Tips; ++k) sheet.Cell(k, [&](double x, double y) { return kind.Tip(k, x, y); });
    if (!sheet.Save(folder / kind.Name)) {
      std::fprintf(stderr, "MakeBrushSheets: cannot write %s\n", (folder / kind.Name).c_str());
      return 1;
    }
    std::printf("wrote %s (%d x %d, %d tips)\n", (folder / kind.Name).c_str(), sheet.Width, sheet.Height, kind.Tips);
  }
  return 0;
}
