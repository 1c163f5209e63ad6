// What one classic painter stroke costs on a 2000 x 1500 canvas, for brush
// widths 3, 12 and 40 pixels on one worker and on eight: rendering alone
// (raster, bristles, deposit), rendering with the commit and its relief, and
// for 40 pixels rendering with the deposit test (whose opaque pixels are
// layered after it).
// Besides strokes per second it reports box pixels per second and span
// pixel x bristle visits per second (each span pixel visits up to seven
// bristles): the unit costs of the painter effects' stroke passes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/Parallelism.h"

namespace {

using gr::ClassicPainting::Painter;
using gr::ClassicPainting::PointF;

constexpr int kWidth = 2000;
constexpr int kHeight = 1500;
constexpr int kStrokes = 64;

std::unique_ptr<Painter> MakePainter() {
  auto p = std::make_unique<Painter>();
  p->Style = gr::ClassicPainting::PainterStyles::FromName("oil");
  p->Width = kWidth;
  p->Height = kHeight;
  p->PixelCount = kWidth * kHeight;
  p->Scale = kWidth / 1600.0f;
  p->LengthScale = 1;
  p->CanvasSlack = 0.1f;
  p->PassPaintUse = 1;
  p->ReferenceSigma = 4;
  p->FullWidth = kWidth;
  p->FullHeight = kHeight;
  const size_t n = static_cast<size_t>(p->PixelCount);
  p->Canvas = gr::ClassicPainting::ColourPlanes::Filled(n, 0.9f);
  for (auto& plane : p->Reference) plane.resize(n);
  p->Coverage.assign(n, 0.3f);
  p->PaintHeight.assign(n, 0);
  p->ReliefMap.assign(n, 0);
  p->Orientation.resize(n);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      p->Reference[0][i] = 0.3f + 0.4f * static_cast<float>(x) / kWidth;
      p->Reference[1][i] = 0.4f + 0.3f * static_cast<float>(y) / kHeight;
      p->Reference[2][i] = 0.5f;
      p->Orientation[i] = static_cast<uint8_t>(static_cast<int>(60 + 40 * std::sin(x * 0.004) + 30 * std::cos(y * 0.003)));
    }
  }
  p->BuildNoiseTile();
  return p;
}

// Centre lines traced from a grid of seeds for the brush size.
std::vector<std::vector<PointF>> Lines(Painter& p, float width) {
  std::vector<std::vector<PointF>> lines;
  p.AngleCos = 1;
  p.AngleSin = 0;
  for (int k = 0; k < kStrokes; ++k) {
    const float x = 100.5f + static_cast<float>((k % 8) * 240), y = 90.5f + static_cast<float>((k / 8) * 180);
    float r, g, b;
    p.ReferenceColour(x, y, r, g, b);
    lines.push_back(p.TraceStroke(x, y, width, r, g, b));
  }
  return lines;
}

void Stroke(benchmark::State& state, float width, int workers, bool keep, bool test = false) {
  gr::Parallelism::Cores = workers;
  std::unique_ptr<Painter> p = MakePainter();
  const std::vector<std::vector<PointF>> lines = Lines(*p, width);
  double boxPixels = 0, visits = 0, strokes = 0;
  int k = 0;
  for (auto _ : state) {
    const std::vector<PointF>& line = lines[static_cast<size_t>(k % kStrokes)];
    if (p->RenderStroke(line, width, 0.6f, 0.4f, 0.3f, test, 1000 + k)) {
      boxPixels += static_cast<double>(p->BoxWidth) * p->BoxHeight;
      int bristles = 0;
      for (int i = 0; i < 96 && p->BristleUse[static_cast<size_t>(i)] > 0; ++i) ++bristles;
      visits += static_cast<double>(p->StrokePixels) * std::min(7, bristles);
      if (keep) p->KeepStroke();
    }
    strokes += 1;
    ++k;
  }
  p->ReliefTask.get();
  state.counters["strokes_per_s"] = benchmark::Counter(strokes, benchmark::Counter::kIsRate);
  state.counters["box_px_per_s"] = benchmark::Counter(boxPixels, benchmark::Counter::kIsRate);
  state.counters["visits_per_s"] = benchmark::Counter(visits, benchmark::Counter::kIsRate);
  state.counters["workers"] = workers;
  gr::Parallelism::Cores = 0;
}

}  // namespace

BENCHMARK_CAPTURE(Stroke, render_w3_1, 3.0f, 1, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, render_w3_8, 3.0f, 8, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, render_w12_1, 12.0f, 1, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, render_w12_8, 12.0f, 8, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, render_w40_1, 40.0f, 1, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, render_w40_8, 40.0f, 8, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, tested_w40_1, 40.0f, 1, false, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, tested_w40_8, 40.0f, 8, false, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, keep_w3_1, 3.0f, 1, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, keep_w3_8, 3.0f, 8, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, keep_w12_1, 12.0f, 1, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, keep_w12_8, 12.0f, 8, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, keep_w40_1, 40.0f, 1, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Stroke, keep_w40_8, 40.0f, 8, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
