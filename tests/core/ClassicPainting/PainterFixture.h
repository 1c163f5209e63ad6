// Painters filled as their constructor fills them before the analysis (size,
// scale, crop, generator, team, source planes), and small generated pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/EffectContext.h"
#include "core/image/Numerics.h"

namespace gr::ClassicPainting::testing {

// Red, green and blue bytes of one pixel.
struct Rgb {
  uint8_t R = 0, G = 0, B = 0;
};

using PictureFn = std::function<Rgb(int x, int y)>;

struct Placement {
  float LongSide = 0;  // 0: the picture's own
  float CropX = 0, CropY = 0;
  float FullWidth = 0, FullHeight = 0;  // 0: not a crop
};

// The painter's fields as the constructor sets them up to the analysis.
inline void Fill(Painter& p, const PainterStyle& style, int width, int height, const PictureFn& picture,
                 const Placement& place = {}, EffectContext* context = nullptr) {
  p.Context = context;
  p.Team = WorkTeam(context != nullptr ? context->Cancel : CancelToken{});
  p.Style = style;
  p.Width = width;
  p.Height = height;
  p.PixelCount = width * height;
  const double longSide = place.LongSide > 0 ? place.LongSide : std::max(width, height);
  p.Scale = static_cast<float>(longSide / 1600.0);
  if (place.FullWidth > 0) {
    p.CropX = place.CropX;
    p.CropY = place.CropY;
    p.FullWidth = place.FullWidth;
    p.FullHeight = place.FullHeight;
  } else {
    p.FullWidth = static_cast<float>(width);
    p.FullHeight = static_cast<float>(height);
  }
  p.CropLeft = std::max(0, RoundToInt32(p.CropX));
  p.CropTop = std::max(0, RoundToInt32(p.CropY));
  p.Rng = CpRandom(style.Seed);
  p.Source = ColourPlanes::Filled(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = picture(x, y);
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      p.Source[0][i] = static_cast<float>(c.R * (1.0 / 255));
      p.Source[1][i] = static_cast<float>(c.G * (1.0 / 255));
      p.Source[2][i] = static_cast<float>(c.B * (1.0 / 255));
    }
  }
}

// The analysis in the constructor's order.
inline void Analyse(Painter& p) {
  p.PrepareTarget();
  p.DetailMap();
  p.OrientationField();
}

inline uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A photograph-like picture: a sky gradient, a warm disc, a dark bar, a
// skin-toned patch and a little hashed grain.
inline Rgb Scene(int x, int y, int width, int height) {
  const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  const double grain = static_cast<double>((h >> 8) & 0xFF) / 255.0 * 16 - 8;
  double r = 90 + 120 * v, g = 130 + 80 * v, b = 210 - 60 * v;
  const double dx = u - 0.3, dy = v - 0.55;
  if (dx * dx + dy * dy < 0.04) r = 230, g = 150, b = 60;
  if (u > 0.62 && u < 0.7) r = 40, g = 35, b = 30;
  if (u > 0.75 && v > 0.2 && v < 0.5) r = 220, g = 160, b = 130;
  return {Byte(r + grain), Byte(g + grain), Byte(b + grain)};
}

inline PictureFn SceneFn(int width, int height) {
  return [width, height](int x, int y) { return Scene(x, y, width, height); };
}

inline PictureFn Uniform(Rgb colour) {
  return [colour](int, int) { return colour; };
}

}  // namespace gr::ClassicPainting::testing
