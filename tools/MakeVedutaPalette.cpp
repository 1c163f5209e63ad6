// Makes Assets/CanalettoPalette.bin, the reference colours of the veduta
// grading: 4,600 red, green, blue byte triplets spread in OKLab around the
// twelve colours of the veduta style, more of them around stone, sky and
// water, every one inside sRGB. Deterministic: the same file every run.
//
//   MakeVedutaPalette [output path]   (default: Assets/CanalettoPalette.bin)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/effects/photolab/PaletteTransfer.h"

namespace {

using gr::PaletteTransfer::Lab;

struct Centre {
  uint32_t Colour;
  int Count;
};

// The style's colours; stone (the pale and ochre ones), sky and water get
// more samples than the accents.
constexpr Centre kCentres[] = {
    {0xF6F0DE, 500}, {0xE8D49A, 500}, {0xC9A14E, 500}, {0xA9773B, 300}, {0x8B4A2C, 300}, {0xB0533A, 300},
    {0xC9482F, 300}, {0x74835E, 300}, {0x34506E, 450}, {0x6F8FA8, 550}, {0x5B4731, 300}, {0x28241F, 300},
};

uint32_t gState = 0x2545F491u;

double Next() {
  gState ^= gState << 13;
  gState ^= gState >> 17;
  gState ^= gState << 5;
  return (gState >> 8) * 0x1p-24;
}

// A point uniformly inside the ball of that radius.
void InBall(double radius, double& l, double& a, double& b) {
  do {
    l = 2 * Next() - 1;
    a = 2 * Next() - 1;
    b = 2 * Next() - 1;
  } while (l * l + a * a + b * b > 1);
  l *= radius;
  a *= radius;
  b *= radius;
}

uint8_t ToByte(double linear) {
  return static_cast<uint8_t>(std::lround(gr::PaletteTransfer::LinearToSrgb(linear) * 255));
}

}  // namespace

int main(int argc, char** argv) {
  namespace vt = gr::PaletteTransfer;
  const char* path = argc > 1 ? argv[1] : "Assets/CanalettoPalette.bin";
  std::vector<uint8_t> bytes;
  for (const Centre& centre : kCentres) {
    const double r = gr::PaletteTransfer::SrgbToLinear(((centre.Colour >> 16) & 0xFF) / 255.0);
    const double g = gr::PaletteTransfer::SrgbToLinear(((centre.Colour >> 8) & 0xFF) / 255.0);
    const double b = gr::PaletteTransfer::SrgbToLinear((centre.Colour & 0xFF) / 255.0);
    const Lab c = vt::LinearToOklab(r, g, b);
    for (int made = 0; made < centre.Count;) {
      // Three in five close to the colour, the rest a wider spread.
      double dl = 0, da = 0, db = 0;
      InBall(Next() < 0.6 ? 0.045 : 0.11, dl, da, db);
      const vt::Linear linear = vt::OklabToLinear(c.L + dl, c.A + da, c.B + db);
      if (!linear.InGamut) continue;
      const double lr = linear.R, lg = linear.G, lb = linear.B;
      if (lr < 0 || lg < 0 || lb < 0 || lr > 1 || lg > 1 || lb > 1) continue;
      bytes.push_back(ToByte(lr));
      bytes.push_back(ToByte(lg));
      bytes.push_back(ToByte(lb));
      ++made;
    }
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  std::printf("%s: %zu colours\n", path, bytes.size() / 3);
  return 0;
}
