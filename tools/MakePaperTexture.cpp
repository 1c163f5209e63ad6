// Makes Assets/PaperTexture.jpg, the grain of the chalk drawing's paper: a
// light grey, finely woven sheet of 829 x 829 pixels. Threads of about five
// pixels cross over and under each other, wander a little and vary in
// brightness; fine fibres and faint clouding lie over them. The picture is
// a pure function of the constants below, so every run writes the same file.
//
//   MakePaperTexture [output path]   (default: Assets/PaperTexture.jpg)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "tools/ToolNoise.h"

namespace {

using tools::Hash;
using tools::kPi;

constexpr int kSide = 829;
constexpr double kPeriod = 5.2;   // thread spacing in pixels
constexpr double kBase = 214;     // mean grey
constexpr double kWeave = 22;     // contrast of the threads
constexpr double kFibre = 9;      // contrast of the fine fibres
constexpr double kCloud = 5;      // contrast of the faint clouding
constexpr int kQuality = 92;

// Smooth noise along one axis: cosine interpolation between hashed knots.
double Wander(double t, int64_t line, uint64_t stream, double knotSpacing) {
  const double u = t / knotSpacing;
  const int64_t i = static_cast<int64_t>(std::floor(u));
  const double f = u - static_cast<double>(i);
  const double s = (1 - std::cos(f * kPi)) * 0.5;
  return Hash(i, line, stream) * (1 - s) + Hash(i + 1, line, stream) * s - 0.5;
}

// Smooth noise over the plane (value noise with cosine interpolation).
double Cloud(double x, double y, double cell, uint64_t stream) {
  const double u = x / cell, v = y / cell;
  const int64_t i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
  const double fx = (1 - std::cos((u - static_cast<double>(i)) * kPi)) * 0.5;
  const double fy = (1 - std::cos((v - static_cast<double>(j)) * kPi)) * 0.5;
  const double top = Hash(i, j, stream) * (1 - fx) + Hash(i + 1, j, stream) * fx;
  const double bottom = Hash(i, j + 1, stream) * (1 - fx) + Hash(i + 1, j + 1, stream) * fx;
  return top * (1 - fy) + bottom * fy - 0.5;
}

// The brightness profile across one thread: bright in the middle, dark in
// the gaps between threads.
double Thread(double position) {
  const double phase = position / kPeriod;
  return 0.5 - 0.5 * std::cos(2 * kPi * phase);
}

// Fibres: hashed noise averaged along a short slanted run, so it reads as
// tiny strands rather than dots.
std::vector<double> Fibres() {
  std::vector<double> raw(static_cast<size_t>(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) raw[static_cast<size_t>(y) * kSide + x] = Hash(x, y, 7) - 0.5;
  }
  std::vector<double> fibres(raw.size());
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      double sum = 0;
      for (int k = -2; k <= 2; ++k) {
        const int u = (x + k + kSide) % kSide, v = (y + (k > 0 ? 1 : 0) + kSide) % kSide;
        sum += raw[static_cast<size_t>(v) * kSide + u];
      }
      fibres[static_cast<size_t>(y) * kSide + x] = sum / 5 * 2.2;
    }
  }
  return fibres;
}

gr::PixelBuffer Paper() {
  const std::vector<double> fibres = Fibres();
  gr::PixelBuffer paper(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Each vertical thread wanders sideways along y, each horizontal one along x.
      const int64_t column = static_cast<int64_t>(std::floor(x / kPeriod));
      const int64_t row = static_cast<int64_t>(std::floor(y / kPeriod));
      const double warpPosition = x + 0.9 * Wander(y, column, 1, 37);
      const double weftPosition = y + 0.9 * Wander(x, row, 2, 41);
      const double warp = Thread(warpPosition) * (0.85 + 0.3 * Hash(column, 0, 3));
      const double weft = Thread(weftPosition) * (0.85 + 0.3 * Hash(row, 0, 4));
      // Plain weave: the threads take turns on top, cell by cell.
      const bool warpOnTop = ((column + row) & 1) == 0;
      const double top = warpOnTop ? warp : weft;
      const double under = warpOnTop ? weft : warp;
      const double weave = 0.75 * top + 0.25 * under - 0.5;
      const double cloud = Cloud(x, y, 97, 5) + 0.5 * Cloud(x, y, 31, 6);
      double grey = kBase + kWeave * weave + kFibre * fibres[static_cast<size_t>(y) * kSide + x] + kCloud * cloud;
      grey = grey < 0 ? 0 : (grey > 255 ? 255 : grey);
      const auto g = static_cast<uint32_t>(std::lround(grey));
      paper.Pixels[static_cast<size_t>(y) * kSide + x] = 0xFF000000u | g * 0x010101u;
    }
  }
  return paper;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path output = argc > 1 ? argv[1] : "Assets/PaperTexture.jpg";
  try {
    Paper().Save(output, kQuality);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakePaperTexture: %s\n", error.what());
    return 1;
  }
  std::printf("wrote %s (%d x %d)\n", output.c_str(), kSide, kSide);
  return 0;
}
