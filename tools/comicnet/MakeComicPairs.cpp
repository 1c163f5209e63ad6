// Makes the training pairs of the comic ink network: crops of the photographs
// in tools/comicnet/photos (flipped, turned by quarter turns, scaled 0.5 to 2)
// and drawn flat scenes (flat-coloured shapes on flat or softly shaded
// grounds, some with no shape at all). The input of a pair is the network's
// input of the crop (ComicBook::InkInput); its target is the cartoon edge map
// of that input, which train.py turns into 1 - edges / 255 (bare paper).
// chelsea.png is held out: it is written whole, at the painting scale, to a
// file of its own for the ink F1 score and never becomes a training tile.
//
//   MakeComicPairs <photos folder> <output folder>
//
// Output: pairs.bin ("CPR1", int32 count, int32 side, then per tile the
// three input planes as uint16 v x 65535 rounded and the edge bytes) and
// holdout.bin ("CPH1", int32 width, int32 height, the same planes and edges).
// Everything is drawn from one fixed seed, so a run always writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/stylize/Cartoon.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicNet.h"
#include "core/files/PictureFile.h"
#include "core/image/Resample.h"
#include "core/image/WcPlanes.h"

namespace {

constexpr int32_t Side = 128;
// The teacher: the cartoon's edge map with the sliders of the comic book's sketch preview.
constexpr int32_t Detail = 55, Darkness = 85, Thickness = 20;

struct Rng {
  uint64_t State;
  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  int32_t Below(int32_t n) { return static_cast<int32_t>(Uniform() * n); }
};

struct Sample {
  gr::WcKit::Planes Input;
  std::vector<uint8_t> Edges;
  int32_t Width = 0;
  int32_t Height = 0;
};

uint32_t Opaque(int r, int g, int b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// The network input of a picture and the teacher's edges of that input.
Sample Prepare(const gr::WcKit::Planes& rgb, int32_t w, int32_t h) {
  const gr::WcKit kit;
  const gr::WcKit::Planes lab = gr::WcPlanes::ToLabPlanes(rgb, w, h, kit);
  Sample s;
  s.Width = w;
  s.Height = h;
  s.Input = gr::ComicBook::InkInput(rgb, lab, w, h, std::max(w, h) / 1000.0, kit);
  gr::PixelBuffer shown(w, h);
  for (size_t i = 0; i < shown.Pixels.size(); ++i) {
    auto byte = [&](int c) { return static_cast<int>(gr::ComicBook::ToByte(s.Input[c][i])); };
    shown.Pixels[i] = Opaque(byte(0), byte(1), byte(2));
  }
  s.Edges = gr::Cartoon::Edges(shown, Detail, Darkness, Thickness, gr::EffectContext());
  return s;
}

Sample Prepare(const gr::PixelBuffer& picture) {
  return Prepare(gr::WcPlanes::FromPixels(picture, gr::WcKit()).Planes, picture.Width, picture.Height);
}

// Quarter turns clockwise and a mirror.
gr::PixelBuffer Turn(const gr::PixelBuffer& p, int32_t turns, bool flip) {
  const bool swap = turns % 2 == 1;
  gr::PixelBuffer out(swap ? p.Height : p.Width, swap ? p.Width : p.Height);
  for (int32_t y = 0; y < out.Height; ++y) {
    for (int32_t x = 0; x < out.Width; ++x) {
      int32_t sx = 0, sy = 0;
      switch (turns % 4) {
        case 0: sx = x; sy = y; break;
        case 1: sx = y; sy = p.Height - 1 - x; break;
        case 2: sx = p.Width - 1 - x; sy = p.Height - 1 - y; break;
        default: sx = p.Width - 1 - y; sy = x; break;
      }
      if (flip) sx = p.Width - 1 - sx;
      out.Pixels[static_cast<size_t>(y) * out.Width + x] = p.Pixels[static_cast<size_t>(sy) * p.Width + sx];
    }
  }
  return out;
}

// Flat-coloured rectangles, ellipses and triangles on a flat or softly
// shaded ground, anti-aliased by 4 x 4 samples per pixel.
gr::PixelBuffer FlatScene(Rng& rng, int32_t side, int32_t shapes) {
  struct Shape {
    int Kind;
    double A[6];
    double Colour[3];
  };
  double ground[3], tilt[3];
  for (int c = 0; c < 3; ++c) ground[c] = rng.Uniform();
  const bool shaded = rng.Below(3) == 0;
  for (int c = 0; c < 3; ++c) tilt[c] = shaded ? (rng.Uniform() - 0.5) * 0.3 : 0.0;
  std::vector<Shape> list;
  for (int32_t s = 0; s < shapes; ++s) {
    Shape shape{rng.Below(3), {}, {}};
    for (double& a : shape.A) a = rng.Uniform() * side;
    if (shape.Kind < 2) {
      shape.A[2] = side * (0.05 + 0.3 * rng.Uniform());
      shape.A[3] = side * (0.05 + 0.3 * rng.Uniform());
    }
    for (double& c : shape.Colour) c = rng.Uniform();
    list.push_back(shape);
  }
  auto inside = [](const Shape& s, double x, double y) {
    if (s.Kind == 0) return std::abs(x - s.A[0]) < s.A[2] && std::abs(y - s.A[1]) < s.A[3];
    if (s.Kind == 1) {
      const double dx = (x - s.A[0]) / s.A[2], dy = (y - s.A[1]) / s.A[3];
      return dx * dx + dy * dy < 1;
    }
    auto edge = [&](int i, int j) {
      return (s.A[2 * j] - s.A[2 * i]) * (y - s.A[2 * i + 1]) - (s.A[2 * j + 1] - s.A[2 * i + 1]) * (x - s.A[2 * i]);
    };
    const double e0 = edge(0, 1), e1 = edge(1, 2), e2 = edge(2, 0);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
  };
  gr::PixelBuffer out(side, side);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      double sum[3] = {0, 0, 0};
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
          double c[3];
          for (int k = 0; k < 3; ++k) c[k] = ground[k] + tilt[k] * (px + py) / side;
          for (const Shape& s : list) {
            if (inside(s, px, py)) std::copy(s.Colour, s.Colour + 3, c);
          }
          for (int k = 0; k < 3; ++k) sum[k] += std::clamp(c[k], 0.0, 1.0);
        }
      }
      auto byte = [&](int k) { return static_cast<int>(sum[k] / 16 * 255 + 0.5); };
      out.Pixels[static_cast<size_t>(y) * side + x] = Opaque(byte(0), byte(1), byte(2));
    }
  }
  return out;
}

void WritePlanes(std::ofstream& out, const Sample& s, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  std::vector<uint16_t> row(w);
  for (int c = 0; c < 3; ++c) {
    for (int32_t y = y0; y < y0 + h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const double v = std::clamp(static_cast<double>(s.Input[c][static_cast<size_t>(y) * s.Width + x0 + x]), 0.0, 1.0);
        row[x] = static_cast<uint16_t>(std::lround(v * 65535));
      }
      out.write(reinterpret_cast<const char*>(row.data()), 2 * w);
    }
  }
  for (int32_t y = y0; y < y0 + h; ++y) {
    out.write(reinterpret_cast<const char*>(s.Edges.data() + static_cast<size_t>(y) * s.Width + x0), w);
  }
}

void WriteInt(std::ofstream& out, int32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }

gr::PixelBuffer Load(const std::filesystem::path& path) {
  auto opened = gr::PictureFile::Open(path, 4096);
  if (!opened || !opened->Buffer) throw std::runtime_error("cannot open " + path.string());
  return *opened->Buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: MakeComicPairs <photos folder> <output folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path photos = argv[1], folder = argv[2];
    std::filesystem::create_directories(folder);
    Rng rng{20261216};
    std::ofstream pairs(folder / "pairs.bin", std::ios::binary);
    pairs.write("CPR1", 4);
    WriteInt(pairs, 0);
    WriteInt(pairs, Side);
    int32_t count = 0;
    auto tiles = [&](const Sample& s, int32_t n) {
      for (int32_t t = 0; t < n; ++t) {
        const int32_t x0 = rng.Below(s.Width - Side + 1), y0 = rng.Below(s.Height - Side + 1);
        WritePlanes(pairs, s, x0, y0, Side, Side);
        ++count;
      }
    };

    const char* trained[] = {"astronaut.png", "brick.png", "camera.png", "coffee.png", "grass.png", "rocket.jpg"};
    for (const char* name : trained) {
      const gr::PixelBuffer photo = Load(photos / name);
      for (int variant = 0; variant < 24; ++variant) {
        const double scale = std::exp(std::log(0.5) + rng.Uniform() * std::log(4.0));
        const int32_t w = std::max(Side, static_cast<int32_t>(std::lround(photo.Width * scale)));
        const int32_t h = std::max(Side, static_cast<int32_t>(std::lround(photo.Height * scale)));
        const gr::PixelBuffer scaled =
            gr::Resample::Resize(photo, w, h, gr::SamplingOptions::Cubic(1.0f / 3, 1.0f / 3), false);
        const gr::PixelBuffer turned = Turn(scaled, variant % 4, rng.Below(2) == 1);
        const int32_t cw = std::min(turned.Width, 640), ch = std::min(turned.Height, 640);
        const gr::PixelBuffer crop =
            turned.Crop(rng.Below(turned.Width - cw + 1), rng.Below(turned.Height - ch + 1), cw, ch);
        const Sample s = Prepare(crop);
        tiles(s, std::max(4, cw * ch / (Side * Side) * 2 / 3));
        std::fprintf(stderr, "%s variant %d: %d x %d, %d tiles so far\n", name, variant, cw, ch, count);
      }
    }
    for (int scene = 0; scene < 120; ++scene) {
      const int32_t side = 256 + 64 * rng.Below(5);
      const int32_t shapes = scene % 6 == 0 ? 0 : 2 + rng.Below(12);
      const Sample s = Prepare(FlatScene(rng, side, shapes));
      tiles(s, 6);
    }
    std::fprintf(stderr, "%d tiles\n", count);
    pairs.seekp(4);
    WriteInt(pairs, count);
    pairs.close();
    if (!pairs) throw std::runtime_error("cannot write pairs.bin");

    // The held-out photograph at its painting scale (long side 1536 at most, enlarged at most twice).
    const gr::PixelBuffer cat = Load(photos / "chelsea.png");
    const double f = std::min(2.0, 1536.0 / std::max(cat.Width, cat.Height));
    const int32_t pw = gr::ComicBook::ScaledSize(cat.Width, f), ph = gr::ComicBook::ScaledSize(cat.Height, f);
    const gr::WcKit kit;
    const Sample s = Prepare(gr::ComicBook::ResizeClamped(gr::WcPlanes::FromPixels(cat, kit).Planes, cat.Width,
                                                          cat.Height, pw, ph, kit),
                             pw, ph);
    std::ofstream holdout(folder / "holdout.bin", std::ios::binary);
    holdout.write("CPH1", 4);
    WriteInt(holdout, pw);
    WriteInt(holdout, ph);
    WritePlanes(holdout, s, 0, 0, pw, ph);
    holdout.close();
    if (!holdout) throw std::runtime_error("cannot write holdout.bin");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
