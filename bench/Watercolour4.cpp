// Watercolor 4 (313) at its defaults on the 12-megapixel photograph, once
// with one worker and once with eight, and on the preview's 960 x 640 window
// of it (run as the main window runs a preview: the whole picture as the full
// source, a live view, seed 1), with the time between its progress reports
// as the stage profile (printed to stderr with the processor time and the
// resident and peak memory at each report, and a digest of the result so a
// faster run can be checked for the same bytes):
//   1 -> 5 target and palette, 5 -> 8 segmentation and merging, 8 -> 10
//   clean-up, edges, density fit, schedule and families, 10 -> 14 paper
//   (on a painting of at most a megapixel, such as the preview's, with the
//   underwash, gaps, pigment noise and accents made beside it), 14 -> first
//   glaze report: underwash, gaps, pigment noise, accents (on larger
//   paintings) and the first glaze's first sub-steps; then one report per
//   glaze; 95 -> 97
//   composition and (for large pictures) the upscaling; 98 -> 100 contours
//   and accents.
// --benchmark_filter=Full/8 runs the 12 megapixels with eight workers only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "PeakMemory.h"
#include "PreviewContext.h"
#include "SharedPhoto.h"
#include "StageMeasure.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"

namespace {

const gr::PixelBuffer& Photo() { return gr::bench::TwelveMegapixels(); }

// FNV-1a over the result's pixels.
uint64_t Digest(const gr::PixelBuffer& picture) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : picture.Pixels)
    for (int32_t b = 0; b < 4; ++b) {
      h ^= (p >> (8 * b)) & 0xFF;
      h *= 1099511628211ull;
    }
  return h;
}

// One run with the stage profile on stderr.
void Profiled(const char* name, int32_t workers, const gr::PixelBuffer& picture, gr::EffectContext& context) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last = start;
  double lastCpu = gr::bench::CpuSeconds();
  const double startCpu = lastCpu;
  int32_t previous = 0;
  context.Progress = [&](int32_t percent) {
    const auto now = Clock::now();
    const double cpu = gr::bench::CpuSeconds();
    std::fprintf(stderr, "  %s %d workers: %3d -> %3d  %7.2f s  cpu %7.2f s  rss %6.0f MB  peak %6.0f MB\n", name,
                 workers, previous, percent, std::chrono::duration<double>(now - last).count(), cpu - lastCpu,
                 gr::bench::StatusMegabytes("VmRSS:"), gr::bench::StatusMegabytes("VmHWM:"));
    last = now;
    lastCpu = cpu;
    previous = percent;
  };
  const gr::PixelBuffer result = gr::EffectRunner::Run(313, picture, {50, 50, 50, 50, 50}, &context, true);
  std::fprintf(stderr, "  %s %d workers: total %.2f s, cpu %.2f s, digest %016llx\n", name, workers,
               std::chrono::duration<double>(Clock::now() - start).count(), gr::bench::CpuSeconds() - startCpu,
               static_cast<unsigned long long>(Digest(result)));
}

void Full(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const gr::PixelBuffer& photo = Photo();
  gr::Parallelism::Cores = workers;
  for (auto _ : state) {
    gr::EffectContext context;
    Profiled("12 MP", workers, photo, context);
  }
  state.counters["peak_MB"] = gr::bench::PeakMegabytes();
  state.counters["peak_B_per_px"] =
      gr::bench::PeakMegabytes() * 1024 * 1024 / (static_cast<double>(photo.Width) * photo.Height);
  gr::Parallelism::Cores = 0;
}

void Preview(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  static const auto picture = std::make_shared<const gr::PixelBuffer>(Photo());
  const int32_t left = (picture->Width - 960) / 2, top = (picture->Height - 640) / 2;
  const gr::PixelBuffer crop = picture->Crop(left, top, 960, 640);
  gr::Parallelism::Cores = workers;
  for (auto _ : state) {
    gr::EffectContext context;
    context.Threads = gr::Parallelism::ProcessorCount();
    context.FixedSeed = 1;
    gr::bench::MakePreviewContext(context, picture, left, top);
    Profiled("preview", workers, crop, context);
  }
  gr::Parallelism::Cores = 0;
}

BENCHMARK(Full)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Preview)->Arg(8)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
