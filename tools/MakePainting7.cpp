// Makes the grey dab masks of the brush-stroke painter:
//
//   Assets/Grisaillerie_Painting7.bin   a zlib stream (level 9) that inflates
//       to 38 masks of 250 x 250 bytes, one after the other, row-major.
//       255 is no paint, darker bytes carry more paint. Masks 0, 4, 8 ... are
//       round dabs, 1, 5, 9 ... flat dabs, 2, 6, 10 ... fan dabs and 3, 7,
//       11 ... dry-brush dabs, each with its own size, shape and bristle
//       streaks. The outer three rows and columns of every mask are 255.
//
// The masks are pure functions of the constants below, so every run writes
// the same bytes. The program checks what the painter relies on: every mask
// paints (bytes below 250) on 15 to 70 per cent of its area, and no two
// masks are equal.
//
//   MakePainting7 [assets folder]   (default: Assets)
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ToolNoise.h"

namespace {

using tools::Cloud;
using tools::Hash;
using tools::kPi;

constexpr int kSide = 250;
constexpr int kMasks = 38;
constexpr int kClear = 3;  // rows and columns kept free of paint at each side

double Smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Paint 0..1 of mask i at pixel (x, y), centre at (c, c).
double Paint(int i, int x, int y) {
  const int kind = i % 4;
  const uint64_t stream = 100 + static_cast<uint64_t>(i);
  const double c = (kSide - 1) / 2.0;
  const double dx = x - c, dy = y - c;
  const double vary = Hash(i, 0, 7);  // 0..1, the mask's own size
  // Streaks along the stroke (x) of varying strength, and a little grain.
  const double streak = 0.75 + 0.5 * Cloud(x * 0.15, y * 1.7, 4, stream);
  const double grain = 0.9 + 0.2 * Hash(x, y, stream + 50);
  double cover = 0;
  switch (kind) {
    case 0: {  // round: a soft disc with a wavy rim
      const double angle = std::atan2(dy, dx);
      const double radius = 70 + 40 * vary + 6 * std::sin(5 * angle + i) + 4 * Cloud(angle * 20, i, 3, stream);
      cover = Smooth((radius - std::hypot(dx, dy)) / 12) * (0.85 + 0.3 * Cloud(x, y, 20, stream + 1));
      break;
    }
    case 1: {  // flat: a rounded bar, its ends ragged
      const double half = 60 + 45 * vary;
      const double halfLength = 95 + 15 * Hash(i, 1, 7);
      const double end = halfLength - 8 * (Cloud(0, y, 6, stream + 2) + 0.5);
      cover = Smooth((half - std::fabs(dy)) / 8) * Smooth((end - std::fabs(dx)) / 10) * streak;
      break;
    }
    case 2: {  // fan: a sector of bristles spreading from a base below
      const double bx = dx, by = dy - 110;
      const double r = std::hypot(bx, by);
      const double angle = std::atan2(bx, -by);  // 0 straight up
      const double spread = 0.55 + 0.3 * vary;
      const double bristle = 0.6 + 0.8 * (Cloud(angle * 90, 0, 1.3, stream + 3) + 0.5) * 0.5;
      cover = Smooth((spread - std::fabs(angle)) / 0.06) * Smooth((r - 40) / 10) * Smooth((205 - r) / 14) * bristle;
      break;
    }
    default: {  // dry brush: broken streaks across a flat stroke
      const double half = 65 + 40 * vary;
      const double line = Cloud(0, y * 1.0, 2.5, stream + 4) + 0.5;
      const double skip = Cloud(x, y, 30, stream + 5) + 0.5;
      const double dry = line > 0.35 && skip > 0.25 ? 1.0 : 0.15;
      cover = Smooth((half - std::fabs(dy)) / 6) * Smooth((105 - std::fabs(dx)) / 12) * dry * streak;
      break;
    }
  }
  return std::clamp(cover * grain, 0.0, 1.0);
}

std::vector<uint8_t> Mask(int i) {
  std::vector<uint8_t> mask(static_cast<size_t>(kSide) * kSide, 255);
  for (int y = kClear; y < kSide - kClear; ++y) {
    for (int x = kClear; x < kSide - kClear; ++x) {
      const double p = Paint(i, x, y);
      if (p < 0.02) continue;
      mask[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(std::lround(255 - 235 * p));
    }
  }
  return mask;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "Assets";
  std::vector<uint8_t> all;
  std::vector<std::vector<uint8_t>> masks;
  for (int i = 0; i < kMasks; ++i) {
    masks.push_back(Mask(i));
    const auto& mask = masks.back();
    const auto painted = std::count_if(mask.begin(), mask.end(), [](uint8_t b) { return b < 250; });
    const double share = static_cast<double>(painted) / static_cast<double>(mask.size());
    std::printf("mask %2d: %4.1f %% painted\n", i, 100 * share);
    if (share < 0.15 || share > 0.70) {
      std::fprintf(stderr, "mask %d paints %.1f %% of its area\n", i, 100 * share);
      return 1;
    }
    for (int k = 0; k < i; ++k) {
      if (masks[static_cast<size_t>(k)] == mask) {
        std::fprintf(stderr, "masks %d and %d are equal\n", k, i);
        return 1;
      }
    }
    all.insert(all.end(), mask.begin(), mask.end());
  }
  uLongf size = compressBound(static_cast<uLong>(all.size()));
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, all.data(), static_cast<uLong>(all.size()), 9) != Z_OK) {
    std::fprintf(stderr, "cannot compress the masks\n");
    return 1;
  }
  packed.resize(size);
  const std::string path = folder + "/Grisaillerie_Painting7.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(packed.data(), 1, packed.size(), file) != packed.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes (%zu inflated)\n", path.c_str(), packed.size(), all.size());
  return 0;
}
