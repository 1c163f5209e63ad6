// Makes Assets/OldFilmTexture.jpg, the film the vintage effect lays over a
// picture as grain: a light grey, mottled sheet of 2904 x 2064 pixels with
// dark specks of dust and fine scratches running down the film. The picture
// is a pure function of the constants below, so every run writes the same
// file.
//
//   MakeOldFilmTexture [output path]   (default: Assets/OldFilmTexture.jpg)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "tools/ToolNoise.h"

namespace {

using tools::Cloud;
using tools::Hash;
using tools::kPi;

constexpr int kWidth = 2904;
constexpr int kHeight = 2064;
constexpr double kBase = 202;      // mean grey of clean film
constexpr double kMottle = 14;     // contrast of the large clouding
constexpr double kBlotch = 7;      // contrast of the smaller clouding
constexpr double kGrain = 5;       // contrast of the fine grain
constexpr int kSpecks = 2600;
constexpr int kScratches = 46;
constexpr int kQuality = 88;

// Dust: small soft dark discs, a few of them larger clumps.
void Specks(std::vector<double>& grey) {
  for (int k = 0; k < kSpecks; ++k) {
    const double cx = Hash(k, 0, 21) * kWidth, cy = Hash(k, 1, 21) * kHeight;
    const double size = Hash(k, 2, 21);
    const double radius = 0.6 + size * size * size * 3.4;
    const double depth = 40 + Hash(k, 3, 21) * 90;
    const int x0 = std::max(0, static_cast<int>(cx - radius - 2)), x1 = std::min(kWidth - 1, static_cast<int>(cx + radius + 2));
    const int y0 = std::max(0, static_cast<int>(cy - radius - 2)), y1 = std::min(kHeight - 1, static_cast<int>(cy + radius + 2));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
        grey[static_cast<size_t>(y) * kWidth + x] -= depth * cover;
      }
    }
  }
}

// Scratches: thin lines running down the film, slightly slanted and
// wandering, most of them dark, some bright where the emulsion is gone.
void Scratches(std::vector<double>& grey) {
  for (int k = 0; k < kScratches; ++k) {
    const double x0 = Hash(k, 0, 33) * kWidth;
    const double slope = (Hash(k, 1, 33) - 0.5) * 0.03;
    const double length = (0.2 + 0.8 * Hash(k, 2, 33)) * kHeight;
    const double top = Hash(k, 3, 33) * (kHeight - length);
    const double strength = Hash(k, 4, 33) < 0.75 ? -(18 + 30 * Hash(k, 5, 33)) : 14 + 16 * Hash(k, 5, 33);
    const double width = 0.5 + 0.9 * Hash(k, 6, 33);
    for (int y = static_cast<int>(top); y < static_cast<int>(top + length) && y < kHeight; ++y) {
      const double along = (y - top) / length;
      const double fade = std::sin(along * kPi);  // thin at both ends
      const double cx = x0 + slope * (y - top) + 3.0 * Cloud(y, k, 160, 34);
      for (int x = static_cast<int>(cx) - 2; x <= static_cast<int>(cx) + 2; ++x) {
        if (x < 0 || x >= kWidth) continue;
        const double cover = std::clamp(width + 0.5 - std::abs(x + 0.5 - cx), 0.0, 1.0);
        grey[static_cast<size_t>(y) * kWidth + x] += strength * cover * fade;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::filesystem::path out = argc > 1 ? argv[1] : "Assets/OldFilmTexture.jpg";
    std::vector<double> grey(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double grain = (Hash(x, y, 1) + Hash(x, y, 2) - 1.0) * 2 * kGrain;
        grey[static_cast<size_t>(y) * kWidth + x] =
            kBase + 2 * kMottle * Cloud(x, y, 190, 11) + 2 * kBlotch * Cloud(x, y, 48, 12) + grain;
      }
    }
    Specks(grey);
    Scratches(grey);
    gr::PixelBuffer picture(kWidth, kHeight);
    for (size_t i = 0; i < grey.size(); ++i) {
      const auto v = static_cast<uint32_t>(std::clamp(std::lround(grey[i]), 0L, 255L));
      picture.Pixels[i] = 0xFF000000u | v << 16 | v << 8 | v;
    }
    picture.Save(out, kQuality);
    std::printf("%s: %d x %d\n", out.c_str(), kWidth, kHeight);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakeOldFilmTexture: %s\n", error.what());
    return 1;
  }
}
