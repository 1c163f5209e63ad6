// What the classic painter's picture analysis costs at the largest size it
// analyses (about 2,200,000 pixels), on one worker and on eight: the
// "abstract" style as the abstract effect runs it on a whole picture (flat
// regions, cuts, colours, outlines and the polygons of the vector result),
// and the "oil" style (smoothing, grading, detail map, direction field).
//
// The photograph is GR_BENCH_PHOTO, else coffee.png of the shared photo
// folder beside the repository; without either, generated colour waves. The
// peak memory is the process's: run one case at a time (--benchmark_filter)
// to read its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "SharedPhoto.h"
#include "WorkerRuns.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/EffectContext.h"
#include "core/image/PixelBuffer.h"

namespace {

using gr::ClassicPainting::Painter;

constexpr double kPixels = 2199000;  // rounding of the sides stays at or below 2,200,000

gr::PixelBuffer Picture() {
  const std::filesystem::path path = gr::bench::SharedPhotoPath();
  if (!path.empty()) return gr::bench::EnlargedPhoto(path, kPixels);
  return gr::bench::ColourWaves(1816, 1211);
}

const gr::PixelBuffer& TestPicture() {
  static const gr::PixelBuffer picture = Picture();
  return picture;
}

// One analysis as the painter's constructor runs it on a whole picture.
void Analysis(benchmark::State& state, const std::string& key, int workers) {
  const gr::PixelBuffer& picture = TestPicture();
  const gr::ClassicPainting::PainterStyle style = gr::ClassicPainting::PainterStyles::FromName(key);
  size_t outlines = 0;
  gr::bench::WithWorkers(state, workers, [&](const gr::WorkTeam*) {
    gr::EffectContext context;
    Painter p;
    p.Context = &context;
    p.Style = style;
    p.AnalysisOnly = style.RegionMerge > 0;
    p.WantOutlines = p.ShowSource = p.AnalysisOnly;
    p.Width = picture.Width;
    p.Height = picture.Height;
    p.PixelCount = picture.Width * picture.Height;
    p.Scale = static_cast<float>(std::max(picture.Width, picture.Height) / 1600.0);
    p.FullWidth = static_cast<float>(picture.Width);
    p.FullHeight = static_cast<float>(picture.Height);
    p.Rng = gr::ClassicPainting::CpRandom(style.Seed);
    p.Source = gr::ClassicPainting::ColourPlanes::Filled(picture.Pixels.size());
    for (size_t i = 0; i < picture.Pixels.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        p.Source[static_cast<size_t>(c)][i] = static_cast<float>(((picture.Pixels[i] >> (16 - 8 * c)) & 0xFF) / 255.0);
      }
    }
    p.PrepareTarget();
    p.DetailMap();
    p.OrientationField();
    outlines = p.Outlines.size();
    benchmark::DoNotOptimize(p.FlowX.data());
  });
  state.counters["pixels"] = static_cast<double>(picture.Width) * picture.Height;
  state.counters["outlines"] = static_cast<double>(outlines);
}

}  // namespace

BENCHMARK_CAPTURE(Analysis, abstract_one_worker, std::string("abstract"), 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Analysis, abstract_eight_workers, std::string("abstract"), 8)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Analysis, oil_one_worker, std::string("oil"), 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Analysis, oil_eight_workers, std::string("oil"), 8)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
