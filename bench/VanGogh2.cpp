// Van Gogh 2 (615) on the 12-megapixel photograph at its defaults, once with
// one worker and once with eight, stage by stage (printed to stderr): the
// reference grid and the analysis, the placement rounds, the gap pass, the
// full-size drawing of the layers, and the blurred underlayer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "PeakMemory.h"
#include "SharedPhoto.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/painting/VanGogh2.h"

namespace {

const gr::PixelBuffer& Photo() { return gr::bench::TwelveMegapixels(); }

void Stages(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const gr::PixelBuffer& photo = Photo();
  gr::Parallelism::Cores = workers;
  for (auto _ : state) {
    using namespace gr::VanGogh2;
    using Clock = std::chrono::steady_clock;
    gr::EffectContext context;
    Derived d = SettingsFor(0, 50, 50, 50, 50, photo.Width, photo.Height, context);
    d.Collage.Seed = 1234;
    const PieceSet pieces = Prepare(d.Opacity);
    auto last = Clock::now();
    auto lap = [&](const char* stage) {
      const auto now = Clock::now();
      std::fprintf(stderr, "  %d workers: %-10s %8.2f s\n", workers, stage,
                   std::chrono::duration<double>(now - last).count());
      last = now;
    };
    Collage collage(photo, pieces, d.Collage, context);
    const std::vector<uint32_t> reference = collage.Reference();
    collage.PrepareCells(reference);
    collage.BuildLevels(reference);
    collage.AnalyseStructure(reference);
    lap("analysis");
    std::vector<Pose> placed;
    gr::Canvas grid(collage.Canvas.data(), collage.GridWidth, collage.GridHeight);
    const Collage::Drawer drawer = collage.GridDrawer(grid, placed);
    collage.PlaceObjects(drawer);
    const size_t rounds = static_cast<size_t>(collage.Iteration), byPlacement = placed.size();
    lap("placement");
    collage.FillGaps(drawer);
    lap("gaps");
    const gr::PixelBuffer canvas = collage.DrawLayers(placed);
    lap("drawing");
    const gr::PixelBuffer result = collage.Underlay(canvas);
    lap("blur");
    benchmark::DoNotOptimize(result.Pixels.data());
    std::fprintf(stderr, "  %d workers: grid %d x %d, %zu rounds, %zu placed, %zu gap pieces\n", workers,
                 collage.GridWidth, collage.GridHeight, rounds, byPlacement, placed.size() - byPlacement);
  }
  state.counters["peak_MB"] = gr::bench::PeakMegabytes();
  gr::Parallelism::Cores = 0;
}

BENCHMARK(Stages)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
