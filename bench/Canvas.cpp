// What the canvas' heavier facilities cost at 12 megapixels (4000 x 3000):
// a layer blurred on its restore, a gradient fill, a tiled picture shader
// with cubic sampling, and 10,000 dashed strokes; each on all workers and
// on one, with the process's peak memory.

#include <benchmark/benchmark.h>

#include <memory>

#include "PeakMemory.h"
#include "core/effects/Parallelism.h"
#include "core/image/Canvas.h"
#include "core/image/DelphiRandom.h"
#include "core/image/ImageFilters.h"
#include "core/image/Shader.h"

namespace {

using namespace gr;

constexpr int kWidth = 4000, kHeight = 3000;

// The setting outlives the benchmark that makes it, so each one calls this before its loop.
void Workers(benchmark::State& state) { Parallelism::Cores = state.range(0) == 0 ? 8 : 1; }

void Finish(benchmark::State& state) {
  state.counters["peak_MB"] = bench::PeakMegabytes();
  // One iteration counts as 4000 * 3000 / 1e6 = 12 megapixels, and the library divides the total
  // by the elapsed time. This is the canvas area, even for the dashed strokes, which touch only
  // part of it.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                               benchmark::Counter::kIsRate);
}

void LayerWithBlur(benchmark::State& state) {
  Workers(state);
  // Allocated once and not cleared between iterations: each one paints over the result of the one
  // before.
  PixelBuffer picture(kWidth, kHeight);
  Paint layer;
  layer.ImageFilter = ImageFilters::Blur(8, 8, TileMode::Decal);
  Paint fill;
  fill.Colour = 0xFF3070B0u;
  fill.AntiAlias = true;
  for (auto _ : state) {
    Canvas canvas(picture);
    canvas.SaveLayer(nullptr, &layer);
    Path circle;
    // The circle spans 800 to 3200 across and 300 to 2700 down, which leaves 300 pixels above and
    // below it for the blur to spread into.
    circle.AddCircle(2000, 1500, 1200);
    canvas.DrawPath(circle, fill);
    canvas.Restore();
    // Flushing inside the loop charges any work the canvas has put off to the iteration that
    // caused it.
    canvas.Flush();
    benchmark::DoNotOptimize(picture.Pixels.data());
  }
  Finish(state);
}

// The whole picture filled with the paint, once per iteration.
void FillWhole(benchmark::State& state, const Paint& paint) {
  PixelBuffer picture(kWidth, kHeight);
  for (auto _ : state) {
    Canvas canvas(picture);
    canvas.DrawRect({0, 0, kWidth, kHeight}, paint);
    canvas.Flush();
    benchmark::DoNotOptimize(picture.Pixels.data());
  }
  Finish(state);
}

void GradientFill(benchmark::State& state) {
  Workers(state);
  Paint paint;
  // Each colour needs its own position. The axis runs from corner to corner, so the corner at
  // (4000, 0) lies at 4000 * 4000 / (4000 * 4000 + 3000 * 3000) = 0.64, between green and blue.
  // The last colour's alpha of 0x80 makes part of the fill translucent.
  paint.Shader = Shader::LinearGradient({0, 0}, {kWidth, kHeight}, {0xFFFF0000u, 0xFF00FF00u, 0x800000FFu},
                                        {0.0f, 0.4f, 1.0f}, TileMode::Mirror);
  FillWhole(state, paint);
}

void TiledPictureShader(benchmark::State& state) {
  Workers(state);
  auto tile = std::make_shared<PixelBuffer>(256, 256);
  DelphiRandom random(7);
  for (uint32_t& p : tile->Pixels) p = 0xFF000000u | static_cast<uint32_t>(random.NextDouble() * 0xFFFFFF);
  Paint paint;
  // The 15-degree turn puts most samples between tile pixels, so the cubic filter has real weights
  // to work out.
  paint.Shader = Shader::Picture(tile, TileMode::Repeat, TileMode::Mirror, SamplingOptions::Mitchell(),
                                 Matrix::RotateDegrees(15));
  FillWhole(state, paint);
}

void DashedStrokes(benchmark::State& state) {
  Workers(state);
  PixelBuffer picture(kWidth, kHeight);
  DelphiRandom random(11);
  std::vector<Path> lines(10000);
  for (Path& line : lines) {
    const float x = static_cast<float>(random.NextDouble() * kWidth), y = static_cast<float>(random.NextDouble() * kHeight);
    line.MoveTo(x, y);
    // An end lies at most 200 pixels from its start along each axis, and may fall outside the
    // picture.
    line.LineTo(x + static_cast<float>(random.NextDouble() * 400 - 200), y + static_cast<float>(random.NextDouble() * 400 - 200));
  }
  Paint pen;
  pen.Style = PaintStyle::Stroke;
  pen.StrokeWidth = 3;
  pen.AntiAlias = true;
  pen.Cap = StrokeCap::Round;
  // Dash and gap repeat every 18 pixels, so a 180-pixel line carries about ten dashes, each with
  // its own round caps.
  pen.DashIntervals = {12, 6};
  pen.DashPhase = 3;
  pen.Colour = 0xC0202020u;
  for (auto _ : state) {
    Canvas canvas(picture);
    for (const Path& line : lines) canvas.DrawPath(line, pen);
    canvas.Flush();
    benchmark::DoNotOptimize(picture.Pixels.data());
  }
  Finish(state);
}

// Argument 0: all workers (8), 1: one worker.
BENCHMARK(LayerWithBlur)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GradientFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TiledPictureShader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Registered with argument 0 alone, so this case runs on eight workers only.
BENCHMARK(DashedStrokes)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
