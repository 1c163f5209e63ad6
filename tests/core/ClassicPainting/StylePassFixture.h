// Painters set up as the style passes find them after the stroke passes:
// byte planes of the analysis, a canvas, coverage and paint height, and a
// direction field, all from small generated pictures.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "PainterFixture.h"
#include "core/ClassicPainting/ColourPlanes.h"
#include "core/ClassicPainting/Painter.h"

namespace gr::ClassicPainting::testing {

struct PassSetup {
  int Width = 64, Height = 48;
  float LongSide = 0;  // 0: the picture's own
  PictureFn Picture;   // target colours (SmoothBytes) and luminance
  float CanvasValue = 1;
  uint8_t Direction = 0;  // orientation byte everywhere
};

inline void FillForPasses(Painter& p, const PainterStyle& style, const PassSetup& setup,
                          EffectContext* context = nullptr) {
  Placement place;
  place.LongSide = setup.LongSide;
  Fill(p, style, setup.Width, setup.Height, setup.Picture, place, context);
  const size_t n = static_cast<size_t>(p.PixelCount);
  for (auto& plane : p.SmoothBytes) plane.assign(n, 0);
  p.LumaBytes.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    uint8_t bytes[3];
    for (int c = 0; c < 3; ++c) {
      bytes[c] = static_cast<uint8_t>(std::lround(p.Source[c][i] * 255));
      p.SmoothBytes[c][i] = bytes[c];
    }
    p.LumaBytes[i] = static_cast<uint8_t>(std::lround(0.299 * bytes[0] + 0.587 * bytes[1] + 0.114 * bytes[2]));
  }
  p.Canvas = ColourPlanes::Filled(n, setup.CanvasValue);
  p.Coverage.assign(n, 0.0f);
  p.PaintHeight.assign(n, 0.0f);
  p.Orientation.assign(n, setup.Direction);
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline bool SameCanvas(const Painter& a, const Painter& b) {
  for (size_t c = 0; c < 3; ++c) {
    if (!SameBits(a.Canvas[c], b.Canvas[c])) return false;
  }
  return true;
}

}  // namespace gr::ClassicPainting::testing
