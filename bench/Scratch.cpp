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

}  // namespace

BENCHMARK_MAIN();
