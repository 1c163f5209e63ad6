// What the angularity pre-pass costs on a 12-megapixel picture (4000 x
// 3000, generated here): the whole pass as the effect runner calls it, and
// its two halves, the analysis of the reduced picture and the full-size
// redraw. The argument is the angularity (30, 60, 100).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/effects/Angularity.h"
#include "core/effects/EffectContext.h"
#include "core/effects/angularity/AngularityPass.h"
#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Resample.h"

namespace {

// Overlapping soft discs of many colours over a gradient, with grain: many
// regions with curved borders, like a photograph after the reduction.
std::shared_ptr<const gr::PixelBuffer> Picture() {
  // Built once, on the first call, and shared by all benchmarks; they fetch it before their timed
  // loops, so its cost stays out of the results.
  static const std::shared_ptr<const gr::PixelBuffer> picture = [] {
    const int32_t w = 4000, h = 3000;
    auto p = std::make_shared<gr::PixelBuffer>(w, h);
    struct Disc {
      double x, y, r;
      uint32_t colour;
    };
    std::vector<Disc> discs;
    uint32_t seed = 2024;
    // The fixed seed and wrapping 32-bit arithmetic give the same picture in each run. The shift
    // drops the low bits, which repeat soonest in such a generator.
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 60; ++i) {
      // Braces evaluate their values from left to right, so the draws go to x, y, radius and
      // colour in a fixed order.
      discs.push_back({static_cast<double>(next() % w), static_cast<double>(next() % h),
                       100.0 + next() % 500, 0xFF000000u | (next() & 0xFFFFFFu)});
    }
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Integer division keeps red within 60 to 179 and green within 80 to 179.
        uint32_t colour = 0xFF000000u | static_cast<uint32_t>(60 + 120 * x / w) << 16 |
                          static_cast<uint32_t>(80 + 100 * y / h) << 8 | 140u;
        // There is no early exit: the last disc containing the pixel wins, as if the discs were
        // painted in order.
        for (const Disc& d : discs) {
          double dx = x - d.x, dy = y - d.y;
          if (dx * dx + dy * dy < d.r * d.r) colour = d.colour;
        }
        // One draw of 0 to 8 is added to all three channels, so grain changes brightness; the caps
        // keep a channel from spilling into the next.
        uint32_t grain = next() % 9;
        uint32_t b = std::min(255u, (colour & 255) + grain), g = std::min(255u, ((colour >> 8) & 255) + grain),
                 r = std::min(255u, ((colour >> 16) & 255) + grain);
        p->Pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
      }
    }
    return p;
  }();
  return picture;
}

void WholePass(benchmark::State& state) {
  auto source = Picture();
  gr::EffectContext context;
  context.Angularity = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(gr::Angularity::Apply(300, source, context));
  // Counts source pixels, so the reported rate is in pixels per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source->Pixels.size()));
}
// Wall-clock time includes work done on other threads, which the main thread's CPU time would
// miss.
BENCHMARK(WholePass)->Arg(30)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

struct Reduced {
  gr::Angularity::PassSettings Settings;
  gr::PixelBuffer Pixels;
  gr::BgrImage Picture;
};

// Prepares the input of both halves outside their timed loops, with the settings derived from the
// full-size picture.
Reduced Reduce(int32_t d) {
  auto source = Picture();
  Reduced r;
  r.Settings = gr::Angularity::SettingsFor(d, source->Width, source->Height, source->Width, source->Height);
  r.Pixels = gr::Resample::Resize(*source, r.Settings.WorkWidth, r.Settings.WorkHeight,
                                  gr::SamplingOptions::LinearMipmapNearest(), true);
  r.Picture = gr::BgrImage(r.Settings.WorkWidth, r.Settings.WorkHeight);
  for (size_t i = 0; i < r.Pixels.Pixels.size(); ++i) {
    // Unpacks the lowest byte first, so 0xFF102030 is stored as 0x30, 0x20, 0x10: blue, green,
    // red. Alpha is dropped.
    for (int c = 0; c < 3; ++c) r.Picture.Data[3 * i + c] = static_cast<uint8_t>(r.Pixels.Pixels[i] >> (8 * c));
  }
  return r;
}

// Times Simplify alone; DoNotOptimize keeps the compiler from discarding the unused result.
void Analysis(benchmark::State& state) {
  Reduced r = Reduce(static_cast<int32_t>(state.range(0)));
  const gr::Angularity::PassSettings& s = r.Settings;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gr::Angularity::Simplify(r.Picture, s.Strength, s.ChordFactor, s.CornerBase, s.Seed, {}));
  }
}
BENCHMARK(Analysis)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void Redraw(benchmark::State& state) {
  Reduced r = Reduce(static_cast<int32_t>(state.range(0)));
  const gr::Angularity::PassSettings& s = r.Settings;
  // The analysis runs once before the loop, as Render needs its maps but its cost belongs to the
  // other benchmark.
  gr::Angularity::Simplified maps =
      gr::Angularity::Simplify(r.Picture, s.Strength, s.ChordFactor, s.CornerBase, s.Seed, {});
  auto source = Picture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gr::Angularity::Render(*source, r.Pixels, maps, s.WorkWidth, s.WorkHeight, s.Strength, {}));
  }
  // The count is of full-size pixels, not reduced ones, which makes the rate comparable with
  // WholePass.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source->Pixels.size()));
}
BENCHMARK(Redraw)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
