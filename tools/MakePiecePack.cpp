// Makes the piece pack of the collage effect: 300 small paintings with soft,
// transparent rims, stored as WebP pictures with alpha in one zip archive
// beside a short "pack.ini":
//   band0075 ... band0149    75 broad bristle bands along gentle curves
//   stroke0150 ... stroke0299 150 short dabs
//   swirl0000 ... swirl0074  75 strokes wound along open spirals
// Each piece is painted from its spine: a pixel's place along the stroke and
// across it gives the bristle it belongs to, the bristle's own shade and
// streaks, and the soft fall-off of the rims and ends. The same program
// always writes the same archive.
//
//   MakePiecePack Assets
//
// writes MCVanGogh2.zip into the folder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files/PictureEncoders.h"
#include "core/files/PixelPacking.h"
#include "core/image/PixelBuffer.h"
#include "tools/ToolHash.h"
#include "tools/ToolZip.h"

namespace {

using tools::Hash;

// A small reproducible generator for the choices of each piece.
struct Draws {
  uint32_t Index;
  uint32_t Next = 0;
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Hash(Index, Next++, 0x51EC7u); }
};

double Smooth(double edge0, double edge1, double v) {
  const double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Smooth value noise: 0 ... 1, cells `cell` units long.
double Noise(double along, double cell, uint32_t key, uint32_t salt) {
  const double c = along / cell;
  const int i = static_cast<int>(std::floor(c));
  const double t = c - i, s = t * t * (3 - 2 * t);
  const double a = Hash(key, static_cast<uint32_t>(i + 1000), salt);
  const double b = Hash(key, static_cast<uint32_t>(i + 1001), salt);
  return a + (b - a) * s;
}

// Paint colours (red, green, blue) of a loaded brush.
constexpr double kColours[][3] = {
    {32, 64, 150},  {24, 40, 104},  {70, 110, 190}, {120, 160, 210}, {230, 190, 40},  {240, 210, 90},
    {200, 140, 30}, {180, 90, 30},  {60, 120, 60},  {110, 150, 70},  {40, 80, 70},    {235, 230, 210},
    {200, 200, 180}, {150, 60, 40}, {90, 60, 40},   {30, 30, 40},    {170, 190, 200}, {210, 120, 90},
};
constexpr int kColourCount = sizeof(kColours) / sizeof(kColours[0]);

// Where a pixel lies on a stroke: along (0 at the start, 1 at the end) and
// across (-1 and 1 at the rims); nothing when it is off the stroke.
struct Place {
  double Along, Across, Length;
};

// The paint of one piece: colour, bristles and the fall-off of its ends.
struct Brush {
  uint32_t Key;
  double Colour[3];
  int Bristles;
  double Rim;      // width of the soft rim, across units
  double EndSoft;  // length of the soft ends, along units
  double Dry;      // how much the paint thins out towards the end
};

Brush MakeBrush(uint32_t key, Draws& draws, int bristles) {
  Brush brush{key, {}, bristles, draws.Uniform(0.18, 0.4), draws.Uniform(0.06, 0.18), draws.Uniform(0.1, 0.6)};
  const int first = static_cast<int>(draws.Uniform(0, kColourCount)) % kColourCount;
  const int second = static_cast<int>(draws.Uniform(0, kColourCount)) % kColourCount;
  const double mix = draws.Uniform(0, 0.35);
  for (int c = 0; c < 3; ++c) brush.Colour[c] = kColours[first][c] * (1 - mix) + kColours[second][c] * mix;
  return brush;
}

// The straight 0xAARRGGBB pixel of a place on the stroke.
uint32_t PaintAt(const Brush& brush, const Place& place) {
  const double across = std::clamp((place.Across + 1) * 0.5, 0.0, 0.999999);
  const int bristle = static_cast<int>(across * brush.Bristles);
  const double within = across * brush.Bristles - bristle;
  const uint32_t b = static_cast<uint32_t>(bristle);
  // Each bristle ends on its own and carries its own load of paint.
  const double reach = 1 - brush.Dry * Hash(brush.Key, b, 11) * 0.5;
  const double load = 0.55 + 0.45 * Hash(brush.Key, b, 12);
  double alpha = Smooth(1.0, 1.0 - brush.Rim, std::fabs(place.Across));
  alpha *= Smooth(0.0, brush.EndSoft * (0.5 + Hash(brush.Key, b, 13)), place.Along);
  alpha *= Smooth(reach, reach - brush.EndSoft, place.Along);
  // Thin gaps between bristles and streaks along them.
  const double groove = 0.75 + 0.25 * std::sin(within * 3.141592653589793);
  const double streak = Noise(place.Along * place.Length, 9 + 20 * Hash(brush.Key, b, 14), b + brush.Key * 977, 15);
  alpha *= load * groove * (0.6 + 0.4 * streak);
  // The paint thins where the brush runs dry.
  alpha *= 1 - brush.Dry * Smooth(0.4, 1.0, place.Along) * (1 - streak) * 0.8;
  const double shade = 0.78 + 0.34 * Hash(brush.Key, b, 16) + 0.18 * (streak - 0.5) - 0.12 * place.Across;
  uint32_t pixel = static_cast<uint32_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255)) << 24;
  for (int c = 0; c < 3; ++c) {
    const double tint = 1 + 0.08 * (Hash(brush.Key, b, 17 + c) - 0.5);
    const double v = std::clamp(brush.Colour[c] * shade * tint, 0.0, 255.0);
    pixel |= static_cast<uint32_t>(std::lround(v)) << (8 * (2 - c));
  }
  return pixel;
}

// A stroke along a gentle parabola in its own frame, turned by angle.
struct Arc {
  double Length, Thickness, Curve, Angle;
  std::optional<Place> At(double x, double y) const {
    const double c = std::cos(Angle), s = std::sin(Angle);
    const double u = x * c + y * s, v = -x * s + y * c;
    const double along = u / Length + 0.5;
    if (along < 0 || along > 1) return std::nullopt;
    const double spine = Curve * (u * u - Length * Length / 12);
    const double across = (v - spine) / std::sqrt(1 + 4 * Curve * Curve * u * u) / (Thickness * 0.5);
    if (std::fabs(across) > 1) return std::nullopt;
    return Place{along, across, Length};
  }
};

// A stroke wound along the spiral r = r0 + (r1 - r0) phi / turn, phi in [0, turn].
struct Spiral {
  double Inner, Outer, Turn, Thickness, Start;
  std::optional<Place> At(double x, double y) const {
    const double rho = std::hypot(x, y);
    double phi0 = std::atan2(y, x) - Start;
    phi0 -= 2 * 3.141592653589793 * std::floor(phi0 / (2 * 3.141592653589793));
    std::optional<Place> best;
    double bestDistance = 1e300;
    for (double phi = phi0; phi <= Turn; phi += 2 * 3.141592653589793) {
      const double r = Inner + (Outer - Inner) * phi / Turn;
      const double width = Thickness * (0.55 + 0.45 * phi / Turn);
      const double across = (rho - r) / (width * 0.5);
      if (std::fabs(across) <= 1 && std::fabs(rho - r) < bestDistance) {
        bestDistance = std::fabs(rho - r);
        const double length = 0.5 * (Inner + Outer) * Turn;
        best = Place{phi / Turn, across, length};
      }
    }
    return best;
  }
};

// Paints a shape centred in a box of the given size.
template <typename Shape>
gr::PixelBuffer Render(const Shape& shape, const Brush& brush, int width, int height) {
  gr::PixelBuffer picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto place = shape.At(x + 0.5 - width * 0.5, y + 0.5 - height * 0.5);
      if (!place) continue;
      const uint32_t straight = PaintAt(brush, *place);
      picture.Pixels[static_cast<size_t>(y) * width + x] = gr::PixelPacking::PremultiplyPacked(straight);
    }
  }
  return picture;
}

// The box a shape covers (sampled on a fine lattice), with a margin of two pixels.
template <typename Shape>
void Bounds(const Shape& shape, double reach, int& width, int& height) {
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  const double step = std::max(0.5, reach / 400);
  for (double y = -reach; y <= reach; y += step) {
    for (double x = -reach; x <= reach; x += step) {
      if (!shape.At(x, y)) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  // Symmetric about the centre, since the shapes are painted centred.
  width = static_cast<int>(std::ceil(2 * std::max(std::fabs(x0), std::fabs(x1)))) + 4;
  height = static_cast<int>(std::ceil(2 * std::max(std::fabs(y0), std::fabs(y1)))) + 4;
}

struct Made {
  std::string Name;
  gr::PixelBuffer Picture;
};

Made MakeBand(uint32_t index) {
  for (uint32_t attempt = 0;; ++attempt) {
    Draws draws{index * 64 + attempt};
    const double length = 100 * std::pow(12.0, draws.Uniform(0, 1));
    const double thickness = length * draws.Uniform(0.12, 0.3);
    const double sag = thickness * draws.Uniform(0.1, 0.6);
    const Arc arc{length, thickness, sag / (length * length / 4), draws.Uniform(-0.45, 0.45)};
    int w, h;
    Bounds(arc, length, w, h);
    if (w < 79 || w > 1304 || h < 69 || h > 837) continue;
    const Brush brush = MakeBrush(index, draws, std::clamp(static_cast<int>(thickness / 5), 8, 40));
    return {fmt::format("band{:04}.webp", index), Render(arc, brush, w, h)};
  }
}

Made MakeStroke(uint32_t index) {
  for (uint32_t attempt = 0;; ++attempt) {
    Draws draws{index * 64 + attempt};
    const double length = 9 * std::pow(15.0, draws.Uniform(0, 1));
    // Most dabs are long; a few are nearly round.
    const bool round = draws.Uniform(0, 1) < 0.12;
    const double thickness = length * (round ? draws.Uniform(0.75, 0.95) : draws.Uniform(0.22, 0.5));
    const double sag = thickness * draws.Uniform(0.0, 0.4);
    const Arc arc{length, thickness, sag / (length * length / 4), draws.Uniform(0, 6.283185307179586)};
    int w, h;
    Bounds(arc, length, w, h);
    if (w < 8 || w > 133 || h < 8 || h > 145) continue;
    const Brush brush = MakeBrush(index, draws, std::clamp(static_cast<int>(thickness / 3), 3, 16));
    return {fmt::format("stroke{:04}.webp", index), Render(arc, brush, w, h)};
  }
}

Made MakeSwirl(uint32_t index) {
  for (uint32_t attempt = 0;; ++attempt) {
    Draws draws{index * 64 + attempt};
    const double outer = 40 * std::pow(5.5, draws.Uniform(0, 1));
    const double thickness = outer * draws.Uniform(0.25, 0.45);
    const Spiral spiral{outer * draws.Uniform(0.05, 0.3), outer, 3.141592653589793 * draws.Uniform(1.1, 2.4),
                        thickness, draws.Uniform(0, 6.283185307179586)};
    int w, h;
    Bounds(spiral, outer + thickness, w, h);
    if (w < 83 || w > 482 || h < 87 || h > 478) continue;
    const Brush brush = MakeBrush(index, draws, std::clamp(static_cast<int>(thickness / 4), 6, 30));
    return {fmt::format("swirl{:04}.webp", index), Render(spiral, brush, w, h)};
  }
}

constexpr const char* kPackIni =
    "; Piece pack of the collage effect, made by tools/MakePiecePack.\n"
    "[pack]\n"
    "bands = band0075 .. band0149\n"
    "strokes = stroke0150 .. stroke0299\n"
    "swirls = swirl0000 .. swirl0074\n";

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets";
    std::vector<Made> pieces;
    for (uint32_t i = 0; i < 75; ++i) pieces.push_back(MakeSwirl(i));
    for (uint32_t i = 75; i < 150; ++i) pieces.push_back(MakeBand(i));
    for (uint32_t i = 150; i < 300; ++i) pieces.push_back(MakeStroke(i));

    const std::filesystem::path target = folder / "MCVanGogh2.zip";
    std::vector<tools::ZipEntry> entries;
    entries.reserve(pieces.size() + 1);
    entries.push_back({"pack.ini", kPackIni});
    for (const Made& piece : pieces) {
      auto bytes = gr::PictureEncoders::EncodeWebp(piece.Picture, 80);
      if (!bytes) throw std::runtime_error("cannot encode " + piece.Name);
      entries.push_back({piece.Name, std::string(bytes->begin(), bytes->end())});
      std::printf("%s %d x %d\n", piece.Name.c_str(), piece.Picture.Width, piece.Picture.Height);
    }
    // A fixed time keeps the archive the same from run to run.
    tools::WriteZip(target.string(), entries, ZIP_CM_STORE, 0, 1577836800);
    std::printf("wrote %s (%ju bytes)\n", target.c_str(), static_cast<uintmax_t>(std::filesystem::file_size(target)));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MakePiecePack: %s\n", e.what());
    return 1;
  }
}
