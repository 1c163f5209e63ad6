// The photograph the benchmarks enlarge: GR_BENCH_PHOTO, else coffee.png of
// the shared photo folder beside the repository (or beside the worktrees'
// folder); GR_BENCH_PHOTO= asks for none.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/image/PixelBuffer.h"
#include "core/image/Resample.h"
#include "core/image/Sampling.h"

namespace gr::bench {

// The photograph's path, or an empty path when there is none.
inline std::filesystem::path SharedPhotoPath() {
  if (const char* photo = std::getenv("GR_BENCH_PHOTO"); photo != nullptr) return photo;  // "" for none
  const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
  for (const char* up : {"..", "../.."}) {
    std::filesystem::path candidate = root / up / "shared" / "photos" / "coffee.png";
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

// The photograph enlarged (Mitchell cubic) to about that many pixels.
inline PixelBuffer EnlargedPhoto(const std::filesystem::path& path, double pixels) {
  PixelBuffer small = PixelBuffer::Load(path);
  double scale = std::sqrt(pixels / (static_cast<double>(small.Width) * small.Height));
  int32_t w = static_cast<int32_t>(std::lround(small.Width * scale));
  int32_t h = static_cast<int32_t>(std::lround(small.Height * scale));
  std::fprintf(stderr, "picture: %s enlarged to %d x %d\n", path.c_str(), w, h);
  return Resample::Resize(small, w, h, SamplingOptions::Mitchell(), false);
}

// Generated colour waves of that size, for runs without the photograph.
inline PixelBuffer ColourWaves(int32_t width, int32_t height) {
  std::fprintf(stderr, "picture: generated waves, %d x %d\n", width, height);
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      auto c = [](double v) { return static_cast<uint32_t>(127.5 + 127 * v); };
      picture.Pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | c(std::sin(x * 0.011)) << 16 | c(std::cos(y * 0.017)) << 8 | c(std::sin((x + y) * 0.005));
    }
  }
  return picture;
}

// The 12-megapixel picture of the effect benchmarks, made once: the shared
// photograph enlarged, or the waves without it.
inline const PixelBuffer& TwelveMegapixels() {
  static const PixelBuffer photo = [] {
    const auto path = SharedPhotoPath();
    return path.empty() ? ColourWaves(4242, 2830) : EnlargedPhoto(path, 4242.0 * 2830);
  }();
  return photo;
}

}  // namespace gr::bench
