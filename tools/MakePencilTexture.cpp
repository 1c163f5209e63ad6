// Makes the pencil texture of the first pencil sketch: a 512 x 166 tone
// ramp of crossed diagonal pencil hatching, near black at the left edge and
// white at the right, whose column x averages about x / 2 in grey. The same
// program always writes the same picture.
//
//   MakePencilTexture Assets/PencilTexture.jpg
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "tools/ToolHash.h"

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 166;
constexpr double kSpacing = 5.0;  // pixels between the lines of one hatch family
constexpr int kQuality = 92;

using tools::Hash;

// Pencil pressure along one line: swells and fades smoothly, 0.6 ... 1.
double Pressure(int line, double along, uint32_t family) {
  double cell = along / 9.0;
  int i = static_cast<int>(std::floor(cell));
  double t = cell - i, s = t * t * (3 - 2 * t);
  double a = Hash(static_cast<uint32_t>(line), static_cast<uint32_t>(i), family);
  double b = Hash(static_cast<uint32_t>(line), static_cast<uint32_t>(i + 1), family);
  return 0.6 + 0.4 * (a + (b - a) * s);
}

// Coverage 0 ... 1 at (u, along) of one family of lines u = const, drawn
// wide enough to cover `share` of the paper; the lines wobble a little.
double Family(double u, double along, double share, uint32_t family) {
  if (share <= 0) return 0;
  double line = std::floor(u / kSpacing + 0.5);
  double wobble = 0.35 * std::sin(along / 11.0 + 6.28 * Hash(static_cast<uint32_t>(line), 0, family + 10));
  double distance = std::fabs(u - line * kSpacing - wobble);
  double half = share * kSpacing * 0.5;
  double edge = std::clamp(half - distance + 0.5, 0.0, 1.0);
  return edge * Pressure(static_cast<int>(line), along, family);
}

// Two crossed families of lines at 45 degrees with paper grain. Graphite
// is grey, not black: the hatching only modulates the column's ink around
// its mean, lighter between the lines and darker where they cross, so the
// tones stay soft; the second family comes in as the tone darkens.
std::vector<double> Hatching() {
  std::vector<double> grey(static_cast<size_t>(kWidth) * kHeight);
  const double r = std::sqrt(0.5);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double darkness = 1.0 - x / (kWidth - 1.0);
      double first = Family((x + y) * r, (x - y) * r, 0.55, 1);
      double second = Family((x - y) * r + 2.0, (x + y) * r, 0.55, 2) * std::min(1.0, darkness * 1.6);
      double grain = 0.8 + 0.2 * Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 3);
      double pattern = 1.0 - (1.0 - first * grain) * (1.0 - second * grain);
      double ink = darkness * (0.45 + 0.9 * pattern) * grain;
      grey[static_cast<size_t>(y) * kWidth + x] = std::clamp(255.0 * (1.0 - ink), 0.0, 255.0);
    }
  }
  return grey;
}

// Scales each column's ink until its mean grey is x / 2 (up to clamping),
// keeping the hatch pattern.
void Calibrate(std::vector<double>& grey) {
  for (int x = 0; x < kWidth; ++x) {
    double target = x * 255.0 / (kWidth - 1.0);
    for (int round = 0; round < 64; ++round) {
      double mean = 0;
      for (int y = 0; y < kHeight; ++y) mean += grey[static_cast<size_t>(y) * kWidth + x];
      mean /= kHeight;
      if (mean >= 254.999) break;
      double k = (255.0 - target) / (255.0 - mean);
      for (int y = 0; y < kHeight; ++y) {
        double& v = grey[static_cast<size_t>(y) * kWidth + x];
        v = std::clamp(255.0 - (255.0 - v) * k, 0.0, 255.0);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: MakePencilTexture OUTPUT.jpg\n");
    return 2;
  }
  std::vector<double> grey = Hatching();
  Calibrate(grey);
  gr::PixelBuffer picture(kWidth, kHeight);
  for (size_t i = 0; i < grey.size(); ++i) {
    uint32_t g = static_cast<uint32_t>(std::lround(grey[i]));
    picture.Pixels[i] = 0xFF000000u | g * 0x010101u;
  }
  try {
    picture.Save(argv[1], kQuality);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MakePencilTexture: cannot write %s\n", e.what());
    return 1;
  }
  return 0;
}
