// What the palette table and the region segmentation of the classic painter
// cost, on one worker and on eight: the table of the "abstract" style (15
// colours, 4 mixing steps: 330 entries for each of the 9,261 grid points)
// and the segmentation of a 2,000,000-pixel photograph with the settings the
// abstract effect derives from that style.
//
// The photograph is GR_BENCH_PHOTO, else coffee.png of the shared photo
// folder beside the repository, enlarged to about 2,000,000 pixels; without
// either, generated colour waves of 1732 x 1155. The peak memory is the
// process's: run one case at a time (--benchmark_filter) to read its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "SharedPhoto.h"
#include "WorkerRuns.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/PaletteLut.h"
#include "core/effects/WorkTeam.h"
#include "core/image/PixelBuffer.h"

namespace {

using gr::bench::WithWorkers;

struct Photo {
  int Width = 0;
  int Height = 0;
  std::vector<std::vector<float>> Planes;  // sRGB red, green, blue 0 .. 1
};

gr::PixelBuffer Picture() {
  const std::filesystem::path path = gr::bench::SharedPhotoPath();
  if (!path.empty()) return gr::bench::EnlargedPhoto(path, 2e6);
  return gr::bench::ColourWaves(1732, 1155);
}

const Photo& TestPhoto() {
  static const Photo photo = [] {
    gr::PixelBuffer picture = Picture();
    Photo p;
    p.Width = picture.Width;
    p.Height = picture.Height;
    p.Planes.assign(3, std::vector<float>(picture.Pixels.size()));
    for (size_t i = 0; i < picture.Pixels.size(); ++i) {
      uint32_t pixel = picture.Pixels[i];
      for (int c = 0; c < 3; ++c) {
        p.Planes[static_cast<size_t>(c)][i] = static_cast<float>((pixel >> (16 - 8 * c)) & 0xFF) / 255.0f;
      }
    }
    return p;
  }();
  return photo;
}

void BuildPaletteLutAbstract(benchmark::State& state, int workers) {
  const gr::ClassicPainting::PainterStyle style = gr::ClassicPainting::PainterStyles::FromName("abstract");
  size_t entries = 0;
  WithWorkers(state, workers, [&](const gr::WorkTeam* team) {
    gr::ClassicPainting::PaletteLut lut = gr::CpMath::BuildPaletteLut(style, team);
    entries = lut.Entries.size();
    benchmark::DoNotOptimize(lut.Colours.data());
  });
  state.counters["entries"] = static_cast<double>(entries);
}

// The segmentation as the abstract effect calls it on a picture that needs
// no reduction: lengths scaled by long side / 1600, the focus at the centre.
void Kernel90Abstract(benchmark::State& state, int workers) {
  const Photo& photo = TestPhoto();
  const gr::ClassicPainting::PainterStyle style = gr::ClassicPainting::PainterStyles::FromName("abstract");
  const float s = static_cast<float>(std::max(photo.Width, photo.Height) / 1600.0);
  const float minSize = style.RegionMinSize * s;
  const float halfDiagonal = static_cast<float>(0.5 * std::hypot(photo.Width, photo.Height));
  int count = 0;
  WithWorkers(state, workers, [&](const gr::WorkTeam* team) {
    std::vector<int> labels;
    std::vector<float> colours;
    gr::CpMath::Kernel90(photo.Planes, photo.Width, photo.Height, style.RegionStep * s, style.RegionMerge,
                         minSize * minSize, 6 * s, style.RegionBlend * s, team, labels, count, colours,
                         0.5f * photo.Width, 0.5f * photo.Height, halfDiagonal, style.RegionFocus);
    benchmark::DoNotOptimize(labels.data());
  });
  state.counters["pixels"] = static_cast<double>(photo.Width) * photo.Height;
  state.counters["regions"] = count;
}

}  // namespace

BENCHMARK_CAPTURE(BuildPaletteLutAbstract, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BuildPaletteLutAbstract, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Kernel90Abstract, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Kernel90Abstract, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
