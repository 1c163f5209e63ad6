// What one stroke trial costs: stamping a 256-pixel tip (rotated, linear
// sampling) into a 384 x 384 trial canvas, and scoring it against a
// 512 x 512 target and canvas on every pixel (step 1) and on every third
// row and column (step 3, the argument).

#include <benchmark/benchmark.h>

#include <cmath>

#include "core/brushes/Scratch.h"

namespace {

std::shared_ptr<const gr::PixelBuffer> Tip() {
  auto tip = std::make_shared<gr::PixelBuffer>(256, 256);
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      const double d = std::hypot(x - 127.5, (y - 127.5) * 2.5);
      const uint32_t a = d < 120 ? static_cast<uint32_t>(255 - d * 2) : 0;
      tip->Pixels[static_cast<size_t>(y) * 256 + x] = a * 0x01010101u;
    }
  return tip;
}

gr::PixelBuffer Picture(uint32_t seed) {
  gr::PixelBuffer p(512, 512);
  for (auto& v : p.Pixels) v = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
  return p;
}

void BM_Stamp256(benchmark::State& state) {
  gr::Scratch scratch(384);
  gr::Brush brush{Tip(), 0.0f};
  gr::Paint paint = gr::BrushKit::MakePaint(0.8f);
  float angle = 0.0f;
  for (auto _ : state) {
    scratch.Stamp(brush, angle, 256, 182, gr::SamplingOptions::Linear(), paint);
    angle += 0.1f;
    benchmark::DoNotOptimize(scratch.Pixels.data());
  }
}
BENCHMARK(BM_Stamp256)->Unit(benchmark::kMicrosecond);

void BM_Compare256(benchmark::State& state) {
  gr::Scratch scratch(384);
  scratch.Stamp({Tip(), 0.0f}, 0.7f, 256, 182, gr::SamplingOptions::Linear(), gr::BrushKit::MakePaint(0.8f));
  const gr::PixelBuffer target = Picture(1), canvas = Picture(2);
  const int32_t ox = 60, oy = 70;
  const gr::ScratchWindow window = gr::Scratch::Window(192 - 182, 192 + 182, ox, oy, 512, 512);
  const int32_t step = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(scratch.Compare(target, canvas, ox, oy, window, step, 0, 5));
  }
}
BENCHMARK(BM_Compare256)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The oil pastel's stamps: a 256-pixel tip shrunk to 100 pixels with the
// cubic sampler, on a 370-pixel trial canvas, tinted; a part of ten rows
// (the argument: 0 for the whole square in one part) and the grid of every
// second pixel.
void BM_StampPartCubic(benchmark::State& state) {
  gr::Scratch scratch(370);
  gr::Brush brush{Tip(), 0.0f};
  gr::Paint paint = gr::BrushKit::MakePaint(1.0f);
  paint.ColourFilter = gr::StampTint(0xFF806040u);
  const int32_t lo = 185 - 80, hi = 185 + 80, rows = static_cast<int32_t>(state.range(0));
  float angle = 0.0f;
  for (auto _ : state) {
    const int32_t r0 = rows == 0 ? lo : 180;
    scratch.StampPart(brush, angle, 100, gr::SamplingOptions::Mitchell(), paint,
                      {lo, r0, hi, rows == 0 ? hi : r0 + rows - 1});
    angle += 0.1f;
    benchmark::DoNotOptimize(scratch.Pixels.data());
  }
}
BENCHMARK(BM_StampPartCubic)->Arg(10)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_StampGridCubic(benchmark::State& state) {
  gr::Scratch scratch(370);
  gr::Brush brush{Tip(), 0.0f};
  gr::Paint paint = gr::BrushKit::MakePaint(1.0f);
  paint.ColourFilter = gr::StampTint(0xFF806040u);
  const int32_t lo = 185 - 80, hi = 185 + 80;
  float angle = 0.0f;
  for (auto _ : state) {
    scratch.StampGrid(brush, angle, 100, 80, gr::SamplingOptions::Mitchell(), paint, {lo, lo, hi, hi}, 2, lo);
    angle += 0.1f;
    benchmark::DoNotOptimize(scratch.Pixels.data());
  }
}
BENCHMARK(BM_StampGridCubic)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
