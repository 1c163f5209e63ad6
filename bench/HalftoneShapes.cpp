// The vector form of a line-halftone run on a 12-megapixel photograph: the
// effect runs once at its defaults, then the shapes are built from its line
// data with one worker and with all workers, with the number of shapes and
// the process's peak resident memory. Run one case at a time
// (--benchmark_filter) to read its own peak.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "PeakMemory.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/Geometry.h"
#include "core/image/PixelBuffer.h"
#include "core/vector/VectorPicture.h"

namespace {

// The sample photograph enlarged to 4242 x 2830.
const gr::PixelBuffer& Photo() {
  static const gr::PixelBuffer photo = [] {
    const gr::PixelBuffer source = gr::PixelBuffer::Load(std::string(GR_SOURCE_DIR) + "/samples/rocket.jpg");
    return gr::Geometry::Resize(source, 4242, 4242 * source.Height / source.Width);
  }();
  return photo;
}

void Build(benchmark::State& state) {
  gr::Parallelism::Cores = static_cast<int>(state.range(0));
  gr::EffectContext context;
  gr::EffectRunner::Run(506, Photo(), {19, 75, 30, 0, 100}, &context);
  size_t shapes = 0;
  for (auto _ : state) {
    std::shared_ptr<gr::VectorPicture> picture = context.VectorLater();
    shapes = picture->Shapes->size();
    benchmark::DoNotOptimize(picture);
  }
  state.counters["shapes"] = static_cast<double>(shapes);
  state.counters["peak_MB"] = gr::bench::PeakMegabytes();
}

}  // namespace

BENCHMARK(Build)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
