// Van Gogh 2 (615) on the 12-megapixel photograph at its defaults, once with
// one worker and once with eight, stage by stage (printed to stderr): the
// reference grid and the analysis, the placement rounds, the gap pass, the
// full-size drawing of the layers, and the blurred underlayer. Then the
// effect through the runner with a fixed seed, each run with the digest of
// its result so that two builds can be compared byte for byte: a preview
// crop of the photograph twice (the first run reads the pack), and the
// photograph reduced to a megapixel with several parameter sets, one of
// them over a background canvas.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "PeakMemory.h"
#include "PictureDigest.h"
#include "PreviewContext.h"
#include "SharedPhoto.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/painting/VanGogh2.h"
#include "core/image/Resample.h"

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

void RunAndPrint(const char* name, const gr::PixelBuffer& source, const std::vector<int32_t>& parameters,
                 gr::EffectContext& context) {
  const auto start = std::chrono::steady_clock::now();
  const gr::PixelBuffer result = gr::EffectRunner::Run(615, source, parameters, &context, true);
  std::fprintf(stderr, "  %-28s %7.3f s  %016llx\n", name,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               static_cast<unsigned long long>(gr::bench::Digest(result)));
}

void Digests(benchmark::State& state) {
  gr::Parallelism::Cores = static_cast<int>(state.range(0));
  const auto photo = std::make_shared<const gr::PixelBuffer>(Photo());
  for (auto _ : state) {
    // The preview benchmark's window in the middle of the picture.
    const int32_t left = (photo->Width - 960) / 2, top = (photo->Height - 640) / 2;
    const gr::PixelBuffer crop = photo->Crop(left, top, 960, 640);
    for (const char* name : {"preview crop, first", "preview crop, again"}) {
      gr::EffectContext context;
      context.FixedSeed = 1;
      gr::bench::MakePreviewContext(context, photo, left, top);
      RunAndPrint(name, crop, {0, 50, 50, 50, 50}, context);
    }
    const gr::PixelBuffer small = gr::Resample::Resize(*photo, 1212, 809, gr::SamplingOptions::Mitchell(), false);
    const std::vector<std::vector<int32_t>> sets{{0, 50, 50, 50, 50}, {60, 80, 20, 90, 10}, {100, 5, 100, 0, 30}};
    for (const auto& parameters : sets) {
      gr::EffectContext context;
      context.FixedSeed = 77;
      RunAndPrint(fmt::format("1212 x 809, {} {} {} {} {}", parameters[0], parameters[1], parameters[2],
                              parameters[3], parameters[4]).c_str(), small, parameters, context);
    }
    gr::EffectContext context;
    context.FixedSeed = 78;
    context.Background = std::make_shared<const gr::PixelBuffer>(
        gr::Resample::Resize(crop, 1212, 809, gr::SamplingOptions::Mitchell(), false));
    RunAndPrint("1212 x 809 over a background", small, {30, 50, 60, 40, 20}, context);
  }
  gr::Parallelism::Cores = 0;
}

BENCHMARK(Digests)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
