// Makes the ten built-in picture frames, FL_0.webp ... FL_9.webp: each an
// opaque moulding (alpha 255) around a fully transparent rectangular
// opening in its middle, mitred at the corners, with a profile of rounded
// ridges and grooves lit from the upper left and a grain along each side.
// FL_7 is 100 x 100 and wholly transparent (a frame of mat and shadow
// only). The pictures are lossy WebP with lossless alpha, so the opening's
// edge stays exact.
//
//   MakeFrames [folder]   (default: Assets)
//
// Every picture is a pure function of the constants below, so every run
// writes the same files.
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/ToolNoise.h"

namespace {

using tools::Cloud;
using tools::Hash;
using tools::kPi;

constexpr float kQuality = 82.0f;

struct Colour {
  double R, G, B;
};

struct Design {
  int Width, Height;
  // Border widths: left, top, right, bottom.
  int Left, Top, Right, Bottom;
  Colour Base;
  // Ridges across the moulding and how deep they shade.
  int Ridges;
  double Relief;
  // Strength and scale of the grain along each side.
  double Grain, GrainScale;
  // A bead pattern on the outer ridge (gilded frames); 0 for none.
  double Beads;
  // A light inner lip (a painted slip) as a share of the border width; 0 for none.
  double Slip;
  Colour SlipColour;
  bool Empty;
};

const Design kDesigns[10] = {
    // 0: dark walnut
    {2225, 2196, 260, 260, 260, 260, {92, 60, 38}, 3, 0.35, 0.22, 6.0, 0, 0, {}, false},
    // 1: gilded, beaded, with a cream slip
    {2244, 2424, 300, 300, 300, 300, {196, 158, 74}, 4, 0.45, 0.08, 3.0, 0.5, 0.18, {232, 222, 196}, false},
    // 2: black lacquer, narrow
    {1122, 1212, 90, 90, 90, 90, {28, 28, 30}, 2, 0.5, 0.04, 2.0, 0, 0, {}, false},
    // 3: white-washed pine, tall
    {816, 1456, 110, 120, 110, 120, {214, 206, 190}, 2, 0.25, 0.18, 4.0, 0, 0, {}, false},
    // 4: brushed silver, deep
    {2260, 3000, 280, 300, 280, 300, {176, 180, 186}, 5, 0.4, 0.12, 1.5, 0, 0, {}, false},
    // 5: plain oak, flat
    {1100, 1100, 120, 120, 120, 120, {168, 128, 82}, 1, 0.2, 0.25, 5.0, 0, 0, {}, false},
    // 6: red mahogany with a gilt inner lip
    {1957, 2331, 230, 250, 230, 250, {112, 42, 30}, 3, 0.35, 0.2, 5.0, 0, 0.1, {200, 160, 80}, false},
    // 7: nothing at all
    {100, 100, 0, 0, 0, 0, {0, 0, 0}, 0, 0, 0, 1, 0, 0, {}, true},
    // 8: antique gold-brown, ornate, heavier at the bottom
    {2138, 2128, 290, 280, 290, 330, {150, 112, 54}, 5, 0.5, 0.1, 3.0, 0.7, 0, {}, false},
    // 9: modern grey with a white slip
    {1468, 1468, 150, 150, 150, 150, {96, 98, 102}, 1, 0.15, 0.05, 2.0, 0, 0.3, {244, 244, 240}, false},
};

// Brightness of the moulding's profile at s (0 at the outer edge, 1 at the
// opening): rounded ridges lit from above-left, a dark groove between two.
double Profile(const Design& d, double s, bool litSide) {
  const double phase = s * d.Ridges;
  const double within = phase - std::floor(phase);
  // The slope of a rounded ridge: towards the light on the outer half.
  const double slope = std::cos(within * kPi);
  const double light = litSide ? slope : -slope;
  const double groove = std::pow(std::sin(within * kPi), 0.35);
  return 1.0 + d.Relief * (0.55 * light - 0.45 * (1.0 - groove));
}

std::vector<uint8_t> Draw(const Design& d, int index) {
  std::vector<uint8_t> bgra(static_cast<size_t>(d.Width) * d.Height * 4, 0);
  if (d.Empty) return bgra;
  const auto stream = static_cast<uint64_t>(100 + index * 10);
  for (int y = 0; y < d.Height; ++y) {
    for (int x = 0; x < d.Width; ++x) {
      // Distances from the outer edge of each side, as shares of its width.
      const double sl = (x + 0.5) / d.Left, sr = (d.Width - x - 0.5) / d.Right;
      const double st = (y + 0.5) / d.Top, sb = (d.Height - y - 0.5) / d.Bottom;
      double s = sl;
      int side = 0;  // 0 left, 1 top, 2 right, 3 bottom
      if (st < s) s = st, side = 1;
      if (sr < s) s = sr, side = 2;
      if (sb < s) s = sb, side = 3;
      if (s >= 1.0) continue;  // the opening stays transparent
      // Along the side and across it, for the grain.
      const bool horizontal = side == 1 || side == 3;
      const double along = horizontal ? x : y;
      const double across = s * (horizontal ? (side == 1 ? d.Top : d.Bottom) : (side == 0 ? d.Left : d.Right));
      const double grain = Cloud(along / (8.0 * d.GrainScale), across / d.GrainScale, 1.0, stream + side) +
                           0.5 * Cloud(along / (40.0 * d.GrainScale), across / (2.0 * d.GrainScale), 1.0, stream + 4);
      double shade = Profile(d, s, side == 0 || side == 1) * (1.0 + d.Grain * grain);
      // Beads along the outermost ridge.
      if (d.Beads > 0 && s < 1.0 / std::max(1, d.Ridges)) {
        const double bead = std::sin(along / 14.0 * kPi);
        shade *= 1.0 + d.Beads * 0.25 * bead * std::sin(s * d.Ridges * kPi);
      }
      // A fine speckle, and the mitre seam a shade darker.
      shade *= 1.0 + 0.03 * (Hash(x, y, stream + 7) - 0.5);
      Colour c = d.Base;
      if (d.Slip > 0 && s > 1.0 - d.Slip) {
        c = d.SlipColour;
        shade = 1.0 + 0.1 * std::cos((s - (1.0 - d.Slip)) / d.Slip * kPi) + 0.02 * grain;
      }
      // The opening's edge: a thin dark lip.
      if (s > 0.985) shade *= 0.6;
      const size_t p = (static_cast<size_t>(y) * d.Width + x) * 4;
      auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
      bgra[p + 0] = byte(c.B * shade);
      bgra[p + 1] = byte(c.G * shade);
      bgra[p + 2] = byte(c.R * shade);
      bgra[p + 3] = 255;
    }
  }
  return bgra;
}

bool Save(const std::vector<uint8_t>& bgra, int width, int height, const std::filesystem::path& path) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return false;
  config.quality = kQuality;
  config.alpha_compression = 1;  // lossless alpha
  config.alpha_quality = 100;
  config.method = 4;
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  if (!WebPPictureImportBGRA(&picture, bgra.data(), width * 4)) return false;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool encoded = WebPEncode(&config, &picture) != 0;
  WebPPictureFree(&picture);
  bool written = false;
  if (encoded) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(writer.mem), static_cast<std::streamsize>(writer.size));
    written = static_cast<bool>(out);
  }
  WebPMemoryWriterClear(&writer);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets";
  for (int i = 0; i < 10; ++i) {
    const Design& d = kDesigns[i];
    const std::filesystem::path path = folder / ("FL_" + std::to_string(i) + ".webp");
    if (!Save(Draw(d, i), d.Width, d.Height, path)) {
      std::fprintf(stderr, "MakeFrames: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("wrote %s (%d x %d)\n", path.c_str(), d.Width, d.Height);
  }
  return 0;
}
