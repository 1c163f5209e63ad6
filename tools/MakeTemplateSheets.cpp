// Makes the two pictures of the template and region painters:
//
//   TemplateMatchingBrushes.webp  1250 x 2000, lossless, opaque: a grid of
//       5 x 8 tiles of 250 px holding one dark, long brush mark on white in
//       each of tiles 0..37 (tile i at column i mod 5, row i div 5); tiles 38
//       and 39 stay blank. Nothing is drawn within 10 px of a tile's edge.
//   VCLwatercolortexture.jpg      1024 x 768: the grain of a cold-pressed
//       watercolour paper, a light grey whose red channel the region
//       painter reads.
//
//   MakeTemplateSheets Assets
//
// Both are pure functions of the constants below, so every run writes the
// same files.
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "tools/ToolNoise.h"

namespace {

using tools::Cloud;
using tools::Hash;
using tools::kPi;

constexpr int kTile = 250;
constexpr int kColumns = 5;
constexpr int kRows = 8;
constexpr int kMarks = 38;
constexpr int kMargin = 10;

double Smooth(double edge0, double edge1, double v) {
  const double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The coverage (0..1) of mark k at (x, y) from the tile's centre: a long,
// slightly bent band of streaky paint with tapering ends, its direction and
// proportions varying from mark to mark.
double Mark(int k, double x, double y) {
  const auto id = static_cast<uint32_t>(k);
  const double angle = std::fmod(k * 0.6180339887498949, 1.0) * kPi - kPi / 2;
  const double halfLength = 80 + 25 * Hash(id, 1, 41), halfWidth = 12 + 16 * Hash(id, 2, 41);
  const double u = x * std::cos(angle) + y * std::sin(angle), v = -x * std::sin(angle) + y * std::cos(angle);
  const double bend = 14 * (Hash(id, 3, 41) - 0.5) * (u / halfLength) * (u / halfLength);
  const double across = std::fabs(v - bend) / halfWidth;
  if (across >= 1.0 || std::fabs(u) >= halfLength) return 0.0;
  const double t = std::fabs(u) / halfLength;
  const double reach = 1.0 - 0.5 * Smooth(0.55, 1.0, t);
  const double edge = Smooth(reach, reach - 0.2, across);
  const double ends = Smooth(1.0, 0.8 + 0.1 * Hash(id, 4, 41), t);
  const double streak =
      Cloud(u, (v - bend) * 5.0, 50.0, 1100 + id) + 0.5 * Cloud(u, (v - bend) * 8.0, 20.0, 1200 + id);
  const double flow = std::clamp(0.8 + 1.4 * streak, 0.15, 1.0);
  return edge * ends * flow;
}

std::vector<uint32_t> TemplateSheet() {
  const int width = kTile * kColumns, height = kTile * kRows;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xFFFFFFFFu);
  for (int k = 0; k < kMarks; ++k) {
    const int left = k % kColumns * kTile, top = k / kColumns * kTile;
    for (int y = kMargin; y < kTile - kMargin; ++y) {
      for (int x = kMargin; x < kTile - kMargin; ++x) {
        const double c = Mark(k, x + 0.5 - kTile / 2.0, y + 0.5 - kTile / 2.0);
        // Dark paint (grey 24) laid over white by its coverage.
        const auto g = static_cast<uint32_t>(std::lround(255.0 - std::clamp(c, 0.0, 1.0) * (255.0 - 24.0)));
        pixels[static_cast<size_t>(top + y) * width + left + x] = 0xFF000000u | g * 0x010101u;
      }
    }
  }
  return pixels;
}

bool SaveLossless(const std::vector<uint32_t>& pixels, int width, int height, const std::filesystem::path& path) {
  uint8_t* bytes = nullptr;
  const size_t size =
      WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(pixels.data()), width, height, width * 4, &bytes);
  if (size == 0) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  WebPFree(bytes);
  return static_cast<bool>(out);
}

// Cold-pressed paper: soft hollows and bumps of a few pixels, a wider
// clouding and fine tooth, around a light grey.
gr::PixelBuffer Grain() {
  constexpr int kWidth = 1024, kHeight = 768;
  gr::PixelBuffer paper(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double bumps = Cloud(x, y, 6.0, 31) + 0.6 * Cloud(x, y, 3.0, 32);
      const double cloud = Cloud(x, y, 90.0, 33);
      const double tooth = Hash(x, y, 34) - 0.5;
      double grey = 204 + 30 * bumps + 10 * cloud + 6 * tooth;
      grey = std::clamp(grey, 0.0, 255.0);
      const auto g = static_cast<uint32_t>(std::lround(grey));
      paper.Pixels[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | g * 0x010101u;
    }
  }
  return paper;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets";
  const std::filesystem::path sheet = folder / "TemplateMatchingBrushes.webp";
  if (!SaveLossless(TemplateSheet(), kTile * kColumns, kTile * kRows, sheet)) {
    std::fprintf(stderr, "MakeTemplateSheets: cannot write %s\n", sheet.c_str());
    return 1;
  }
  std::printf("wrote %s (%d x %d, %d marks)\n", sheet.c_str(), kTile * kColumns, kTile * kRows, kMarks);
  const std::filesystem::path grain = folder / "VCLwatercolortexture.jpg";
  try {
    Grain().Save(grain, 92);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakeTemplateSheets: %s\n", error.what());
    return 1;
  }
  std::printf("wrote %s (1024 x 768)\n", grain.c_str());
  return 0;
}
