// The finishing overlays on the 12-megapixel picture: the brush-strokes
// frame (width 60, brush 40, as the headless mode draws it), a built-in
// nine-patch frame with and without its inner shadow, a texture and a
// darken blend; each on all workers (8) and on one.

#include <benchmark/benchmark.h>

#include "PeakMemory.h"
#include "SharedPhoto.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/photolab/Combine.h"
#include "core/effects/photolab/Frame.h"
#include "core/effects/photolab/Texture.h"

namespace {

using namespace gr;

// The worker count is static state that outlives the benchmark, so each benchmark here sets it
// again before its timed loop.
void Workers(benchmark::State& state) { Parallelism::Cores = state.range(0) == 0 ? 8 : 1; }

// Called after the timed loop, when state.iterations() holds the full count. The rate counter is
// given the total work, which the library divides by the measured time: two runs on a 4242 x 2830
// picture count as about 24 megapixels. The peak is the process's highest so far and is not reset
// between benchmarks, so a later case can show the peak of an earlier one.
void Finish(benchmark::State& state) {
  const PixelBuffer& photo = bench::TwelveMegapixels();
  state.counters["peak_MB"] = bench::PeakMegabytes();
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(photo.Width) * photo.Height / 1e6 *
                                                   static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void StrokesFrame(benchmark::State& state) {
  const PixelBuffer& photo = bench::TwelveMegapixels();
  // Called ahead of the loop, so the time this call takes is not measured.
  Frame::TemplateBrushes();
  Workers(state);
  EffectContext context;
  // Both worker counts draw with the same seed, which keeps their times comparable.
  context.FixedSeed = 1;
  for (auto _ : state) {
    Frame::Strokes framed = Frame::ApplyStrokes(photo, nullptr, 0xFFFFFFFFu, 60, 40, context);
    benchmark::DoNotOptimize(framed.Framed.Pixels.data());
  }
  Finish(state);
}

// The shadow value comes from the capture at registration; all else is equal, so the two cases
// differ by the cost of the shadow.
void NinePatchFrame(benchmark::State& state, int32_t shadow) {
  const PixelBuffer& photo = bench::TwelveMegapixels();
  const Frame& frame = *Frame::Builtins()[0];
  Workers(state);
  for (auto _ : state) {
    auto framed = frame.Apply(photo, 20, 0xFFFFFFFFu, shadow, SamplingOptions::Mitchell());
    benchmark::DoNotOptimize(framed->Pixels.data());
  }
  Finish(state);
}

void TextureOverlay(benchmark::State& state) {
  const PixelBuffer& photo = bench::TwelveMegapixels();
  const Texture& canvas = *Texture::Builtins()[0];
  // Kept outside the loop like the photograph, so that only ApplyScaled is timed.
  canvas.Grey();
  Workers(state);
  for (auto _ : state) {
    PixelBuffer out = canvas.ApplyScaled(photo, 60, 1.5f, 0);
    benchmark::DoNotOptimize(out.Pixels.data());
  }
  Finish(state);
}

void DarkenBlend(benchmark::State& state) {
  const PixelBuffer& photo = bench::TwelveMegapixels();
  // The second picture is 100 pixels smaller each way, so the blend gets unequal sizes, while
  // Finish still counts the full photograph's pixels.
  const PixelBuffer other = photo.Crop(0, 0, photo.Width - 100, photo.Height - 100);
  Workers(state);
  for (auto _ : state) {
    auto out = Combine::Blend(photo, other, 0.7f, Combine::Darken);
    benchmark::DoNotOptimize(out->Pixels.data());
  }
  Finish(state);
}

// Argument 0: all workers; 1: one worker.
BENCHMARK(StrokesFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(NinePatchFrame, no_shadow, 0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(NinePatchFrame, shadow_100, 100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(TextureOverlay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DarkenBlend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
