// Makes the two data files of the older painting effects:
//
//   Assets/Grisaillerie_OldBrushes.bin   five brush tips, one after the other:
//       int32 little-endian width and height, then the rows of B, G, R, A
//       bytes (A is the coverage). Tip 0 (94 x 95) is a soft round dab whose
//       R byte carries a faint bristle texture (at most 40); tips 1 to 4
//       (255 x 180, 354 x 114, 300 x 126, 223 x 115) are knife blades with
//       ragged ends, their colour bytes almost black (at most 8).
//   Assets/Grisaillerie_Watercolor1.bin  a 250 x 250 grey watercolour drop
//       (255 = no paint), a 1024 x 768 grey paper texture and the paper's
//       neutral level byte (193).
//
// Both are pure functions of the constants below, so every run writes the
// same bytes.
//
//   MakeOldPaintingData [assets folder]   (default: Assets)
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

constexpr int kPaperWidth = 1024;
constexpr int kPaperHeight = 768;
constexpr int kPaperLevel = 193;
constexpr int kDropSide = 250;

uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l)); }

void PutInt32(std::string& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 255u));
}

// The soft round dab: full coverage in the middle, falling smoothly to none
// at the rim; the shade byte is a faint streaky texture.
void RoundTip(std::string& out, int w, int h) {
  PutInt32(out, w);
  PutInt32(out, h);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, radius = std::min(w, h) / 2.0 - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double r = std::hypot(x - cx, y - cy) / radius;
      const double t = std::clamp(1.0 - r, 0.0, 1.0);
      const double cover = 255.0 * (t >= 0.35 ? 1.0 : std::sin(t / 0.35 * kPi / 2));
      const double shade = cover > 0 ? 20 + 36 * (Cloud(x * 0.4, y * 3.0, 6, 5) + 0.1 * (Hash(x, y, 6) - 0.5)) : 0;
      out.push_back(0);
      out.push_back(0);
      out.push_back(static_cast<char>(std::min<uint8_t>(40, Byte(shade))));
      out.push_back(static_cast<char>(Byte(cover)));
    }
  }
}

// A knife blade filling its box, its left and right ends torn raggedly.
void KnifeTip(std::string& out, int w, int h, int stream) {
  PutInt32(out, w);
  PutInt32(out, h);
  for (int y = 0; y < h; ++y) {
    const double left = w * (0.02 + 0.05 * (Cloud(y, 0, 9, stream) + 0.5)) + 3 * Hash(y, 1, stream);
    const double right = w * (0.98 - 0.05 * (Cloud(y, 7, 9, stream) + 0.5)) - 3 * Hash(y, 2, stream);
    for (int x = 0; x < w; ++x) {
      const double inside = std::min(x + 0.5 - left, right - x - 0.5);
      const double cover = 255.0 * std::clamp(inside / 2.0, 0.0, 1.0);
      const uint8_t ink = cover > 0 ? static_cast<uint8_t>(Hash(x, y, stream + 10) * 8.999) : 0;
      out.push_back(static_cast<char>(ink));
      out.push_back(static_cast<char>(ink));
      out.push_back(static_cast<char>(ink));
      out.push_back(static_cast<char>(Byte(cover)));
    }
  }
}

std::string Brushes() {
  std::string out;
  RoundTip(out, 94, 95);
  const int sizes[4][2] = {{255, 180}, {354, 114}, {300, 126}, {223, 115}};
  for (int i = 0; i < 4; ++i) KnifeTip(out, sizes[i][0], sizes[i][1], 20 + i);
  return out;
}

// The drop: a pale wash inside a wavy outline, darker where the pigment
// gathers at its rim; the paper: a grey sheet of soft fibres and grain
// around the neutral level.
std::string Watercolour() {
  std::string out;
  const double c = (kDropSide - 1) / 2.0;
  for (int y = 0; y < kDropSide; ++y) {
    for (int x = 0; x < kDropSide; ++x) {
      const double angle = std::atan2(y - c, x - c);
      const double edge = 105 + 10 * std::sin(3 * angle + 0.4) + 6 * std::sin(7 * angle + 1.3);
      const double r = std::hypot(x - c, y - c);
      double v = 255;
      if (r < edge) {
        const double rim = std::exp(-(edge - r) / 9);
        v = 150 - 90 * rim + 30 * Cloud(x, y, 14, 40);
      } else if (r < edge + 2) {
        v = 255 - (edge + 2 - r) * 40;
      }
      out.push_back(static_cast<char>(Byte(v)));
    }
  }
  std::vector<double> paper(static_cast<size_t>(kPaperWidth) * kPaperHeight);
  double sum = 0;
  for (int y = 0; y < kPaperHeight; ++y) {
    for (int x = 0; x < kPaperWidth; ++x) {
      const double v = 26 * Cloud(x, y, 24, 50) + 14 * Cloud(x, y, 6, 51) + 10 * (Hash(x, y, 52) - 0.5);
      paper[static_cast<size_t>(y) * kPaperWidth + x] = v;
      sum += v;
    }
  }
  const double shift = kPaperLevel - sum / static_cast<double>(paper.size());
  for (double v : paper) out.push_back(static_cast<char>(Byte(v + shift)));
  out.push_back(static_cast<char>(kPaperLevel));
  return out;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "Assets";
  if (!Write(folder + "/Grisaillerie_OldBrushes.bin", Brushes())) return 1;
  if (!Write(folder + "/Grisaillerie_Watercolor1.bin", Watercolour())) return 1;
  return 0;
}
