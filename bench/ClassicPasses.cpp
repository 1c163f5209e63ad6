// What the classic painter's style passes cost, on one worker and on eight:
// the veduta tone map of a 12-megapixel photograph, the veduta grading of
// 2.2-megapixel target planes, the edge lines at 12 megapixels and the
// highlight pass (its strokes counted, not rendered).
//
// The photograph is GR_BENCH_PHOTO, else coffee.png of the shared photo
// folder beside the repository; without either, generated colour waves. The
// peak memory is the process's: run one case at a time (--benchmark_filter)
// to read its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "SharedPhoto.h"
#include "WorkerRuns.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/VedutaMap.h"
#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"

namespace {

using gr::ClassicPainting::Painter;
using gr::ClassicPainting::PainterStyle;

// Keeps two pictures for the life of the process, chosen by the 5e6 threshold: 12e6 goes to one
// slot, 2199000 to the other. The first call on each side of the threshold fixes that slot's size;
// a later call with a different count on the same side gets the cached picture. The cases call
// this before their measured body, so loading and enlarging stay out of the timings.
const gr::PixelBuffer& Photo(double pixels) {
  static std::unique_ptr<gr::PixelBuffer> twelve, analysed;
  std::unique_ptr<gr::PixelBuffer>& slot = pixels > 5e6 ? twelve : analysed;
  if (!slot) {
    const std::filesystem::path path = gr::bench::SharedPhotoPath();
    // Unit of a 3:2 rectangle of the wanted area, since 3s * 2s = 6s². For 12e6 it is about
    // 1414.2, giving colour waves of 4242 x 2828 after truncation, slightly under the request.
    const double side = std::sqrt(pixels / 6.0);
    slot = std::make_unique<gr::PixelBuffer>(
        !path.empty() ? gr::bench::EnlargedPhoto(path, pixels)
                      : gr::bench::ColourWaves(static_cast<int32_t>(3 * side), static_cast<int32_t>(2 * side)));
  }
  return *slot;
}

const gr::BgrImage& PhotoBgr() {
  static const gr::BgrImage image = gr::BgrImage::FromPixelBuffer(Photo(12e6)).Image;
  return image;
}

// A painter over the picture as the stroke passes leave it: target bytes,
// luminance, canvas (the target itself), a flat direction field.
void Fill(Painter& p, const gr::PixelBuffer& picture, const PainterStyle& style) {
  const size_t n = picture.Pixels.size();
  p.Style = style;
  p.Width = picture.Width;
  p.Height = picture.Height;
  p.PixelCount = static_cast<int32_t>(n);
  p.Scale = static_cast<float>(std::max(picture.Width, picture.Height) / 1600.0);
  p.FullWidth = static_cast<float>(picture.Width);
  p.FullHeight = static_cast<float>(picture.Height);
  // Seeded afresh on each fill, so repeated runs of a style start from the same generator state.
  p.Rng = gr::ClassicPainting::CpRandom(style.Seed);
  for (auto& plane : p.SmoothBytes) plane.resize(n);
  p.LumaBytes.resize(n);
  p.Canvas = gr::ClassicPainting::ColourPlanes::Filled(n);
  for (size_t i = 0; i < n; ++i) {
    // Red sits in bits 16 to 23, green in 8 to 15, blue in the lowest byte; the top byte is
    // ignored. 0xFF8040 in the low bits gives 255, 128, 64.
    const uint32_t c = picture.Pixels[i];
    const uint8_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    p.SmoothBytes[0][i] = r;
    p.SmoothBytes[1][i] = g;
    p.SmoothBytes[2][i] = b;
    // The weights sum to 1, so the rounded result stays within a byte: 255, 128, 64 gives 158.677,
    // stored as 159.
    p.LumaBytes[i] = static_cast<uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
    p.Canvas[0][i] = r / 255.0f;
    p.Canvas[1][i] = g / 255.0f;
    p.Canvas[2][i] = b / 255.0f;
  }
  p.Orientation.assign(n, 40);
}

void ToneMap(benchmark::State& state, int workers) {
  const gr::BgrImage& photo = PhotoBgr();
  gr::bench::WithWorkers(state, workers, [&](const gr::WorkTeam*) {
    // Constructing the map is itself the measured work, so it is built anew in each run.
    const gr::ClassicPainting::VedutaMap map(photo);
    benchmark::DoNotOptimize(map.Lut.data());
  });
  state.counters["pixels"] = static_cast<double>(photo.Width) * photo.Height;
}

void Grading(benchmark::State& state, int workers) {
  const gr::PixelBuffer& picture = Photo(2199000);
  PainterStyle style = gr::ClassicPainting::PainterStyles::FromName("canaletto");
  // Built once from the same picture, outside the measured body. Being a shared pointer, it is
  // shared, not rebuilt, when Fill copies the style.
  style.Veduta = std::make_shared<gr::ClassicPainting::VedutaMap>(gr::BgrImage::FromPixelBuffer(picture).Image);
  gr::bench::WithWorkers(state, workers, [&](const gr::WorkTeam*) {
    state.PauseTiming();
    Painter p;
    Fill(p, picture, style);
    // Fill sets the canvas but not these planes, so this has to follow it. The grading's result is
    // read from here, and a new painter per run means it starts from ungraded colours.
    p.Smooth = p.Canvas.Clone();
    state.ResumeTiming();
    p.ApplyVeduta();
    benchmark::DoNotOptimize(p.Smooth[0].data());
  });
  state.counters["pixels"] = static_cast<double>(picture.Width) * picture.Height;
}

void Edges(benchmark::State& state, int workers) {
  const gr::PixelBuffer& picture = Photo(12e6);
  const PainterStyle style = gr::ClassicPainting::PainterStyles::FromName("canaletto");
  gr::bench::WithWorkers(state, workers, [&](const gr::WorkTeam*) {
    state.PauseTiming();
    // A new painter for each run, because the lines land on the canvas and a reused one would
    // already carry those of the previous run.
    Painter p;
    Fill(p, picture, style);
    state.ResumeTiming();
    p.EdgeLines();
    benchmark::DoNotOptimize(p.Canvas[0].data());
  });
  state.counters["pixels"] = static_cast<double>(picture.Width) * picture.Height;
}

void Highlights(benchmark::State& state, int workers) {
  const gr::PixelBuffer& picture = Photo(12e6);
  const PainterStyle style = gr::ClassicPainting::PainterStyles::FromName("rembrandt");
  int strokes = 0;
  gr::bench::WithWorkers(state, workers, [&](const gr::WorkTeam*) {
    state.PauseTiming();
    Painter p;
    Fill(p, picture, style);
    // Reset per run, so the counter reports the strokes of the last run, not a sum over
    // iterations.
    strokes = 0;
    state.ResumeTiming();
    // Stands in for the renderer: it counts the stroke and returns true. The count is a plain int,
    // so the callback must not be entered by several threads at once.
    p.HighlightPass([&](const std::vector<gr::ClassicPainting::PointF>&, float, float, float, float, int32_t) {
      ++strokes;
      return true;
    });
  });
  state.counters["pixels"] = static_cast<double>(picture.Width) * picture.Height;
  state.counters["strokes"] = strokes;
}

}  // namespace

// Real time is what shows the gain from eight workers, as the library's default CPU time covers
// only the main thread. The fixed iteration count stops the library from choosing its own, which
// would repeat the costly setup.
BENCHMARK_CAPTURE(ToneMap, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(ToneMap, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Grading, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Grading, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Edges, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Edges, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Highlights, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Highlights, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
