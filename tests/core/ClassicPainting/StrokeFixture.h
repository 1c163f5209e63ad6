// Painters set up as a stroke pass leaves them: planes of the picture size,
// the orientation bytes, the noise tile, the pass values, and a style.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"

namespace gr::ClassicPainting::testing {

struct StrokeScene {
  int Width = 64;
  int Height = 48;
  // Reference colour per pixel (default: a soft gradient).
  std::function<void(int x, int y, float& r, float& g, float& b)> Reference;
  // Canvas colour and coverage per pixel (default: bare white canvas).
  std::function<void(int x, int y, float& r, float& g, float& b, float& coverage)> Canvas;
  // Orientation byte per pixel (default 0: along x).
  std::function<uint8_t(int x, int y)> Orientation;
};

inline void PrepareStrokes(Painter& p, const PainterStyle& style, const StrokeScene& scene) {
  // The planes below are the painter's own, also for a worker painter.
  p.PlaneOwner = &p;
  p.Style = style;
  p.Width = scene.Width;
  p.Height = scene.Height;
  p.PixelCount = scene.Width * scene.Height;
  p.Scale = 1;
  p.LengthScale = 1;
  p.CanvasSlack = 0.1f;
  p.PassPaintUse = 1;
  p.ReferenceSigma = 2;
  p.FullWidth = static_cast<float>(scene.Width);
  p.FullHeight = static_cast<float>(scene.Height);
  const size_t n = static_cast<size_t>(p.PixelCount);
  for (auto& plane : p.Reference) plane.assign(n, 0);
  p.Canvas = ColourPlanes::Filled(n, 1);
  p.Coverage.assign(n, 0);
  p.PaintHeight.assign(n, 0);
  p.ReliefMap.assign(n, 0);
  p.Orientation.assign(n, 0);
  for (int y = 0; y < scene.Height; ++y) {
    for (int x = 0; x < scene.Width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(scene.Width) + static_cast<size_t>(x);
      if (scene.Reference) {
        scene.Reference(x, y, p.Reference[0][i], p.Reference[1][i], p.Reference[2][i]);
      } else {
        p.Reference[0][i] = 0.3f + 0.4f * static_cast<float>(x) / static_cast<float>(scene.Width);
        p.Reference[1][i] = 0.4f + 0.2f * static_cast<float>(y) / static_cast<float>(scene.Height);
        p.Reference[2][i] = 0.5f;
      }
      if (scene.Canvas) scene.Canvas(x, y, p.Canvas[0][i], p.Canvas[1][i], p.Canvas[2][i], p.Coverage[i]);
      if (scene.Orientation) p.Orientation[i] = scene.Orientation(x, y);
    }
  }
  p.BuildNoiseTile();
  p.CellGridWidth = (scene.Width + 7) >> 3;
  p.CellStamp.assign(static_cast<size_t>(p.CellGridWidth) * static_cast<size_t>((scene.Height + 7) >> 3), 0);
}

// Everything one render leaves in the stroke buffers, for comparisons.
struct StrokeResult {
  int Left = 0, Top = 0, BoxWidth = 0, BoxHeight = 0, Pixels = 0, ReliefStep = 0;
  float MeanGrain = 0;
  std::vector<int32_t> Spans;
  std::vector<float> Values;
  bool operator==(const StrokeResult&) const = default;
};

inline StrokeResult Capture(const Painter& p) {
  StrokeResult r{p.BoxLeft, p.BoxTop, p.BoxWidth, p.BoxHeight, p.StrokePixels, p.ReliefStep, p.StrokeMeanGrain,
                 {}, {}};
  for (int row = 0; row < p.BoxHeight; ++row) {
    const int first = p.SpanStart[static_cast<size_t>(row)], last = p.SpanEnd[static_cast<size_t>(row)];
    r.Spans.push_back(first);
    r.Spans.push_back(last);
    for (int x = first; x <= last; ++x) {
      const size_t k = static_cast<size_t>(row) * static_cast<size_t>(p.BoxWidth) + static_cast<size_t>(x - p.BoxLeft);
      const float a = p.StrokeAlpha[k];
      r.Values.push_back(a);
      if (!(a > 0)) continue;
      for (const BoxPlane* v : {&p.PaintR, &p.PaintG, &p.PaintB, &p.StrokeHeight, &p.StrokeGrain,
                                          &p.StrokeRidge, &p.StrokeBody}) {
        r.Values.push_back((*v)[k]);
      }
    }
  }
  return r;
}

}  // namespace gr::ClassicPainting::testing
