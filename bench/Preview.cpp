// What the preview costs: every effect (or the ids given on the command
// line) on a 960 x 640 window in the middle of the 12-megapixel photograph,
// run as the main window runs a preview: the window widened by the margin
// the effect needs, the whole picture as the run's full source with the
// crop's offset, the catalogue defaults and a fixed seed. Each effect runs
// twice in the same process: the first run pays for what is prepared once
// per process or per picture (piece packs, networks, palettes), the
// repeated run is what the user waits for while only the sliders move.
// Each line gives both wall times, the processor time of each, and the
// target (0.3 s for the drawing, pen and photo-lab effects, 1 s for the
// others), marked "over" when the repeated run misses it; with --digest
// also the repeated run's output digest, to compare two builds byte for byte.
//
//   bench_Preview [--workers N] [--digest] [ID ...]
#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "PictureDigest.h"
#include "PreviewContext.h"
#include "SharedPhoto.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/image/Numerics.h"
#include "core/image/PixelBuffer.h"

namespace {

constexpr int32_t kWindowWidth = 960, kWindowHeight = 640;

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Region {
  int32_t Left, Top, Right, Bottom;
};

// The margin the main window adds around the window: Vectorize needs 96
// pixels, the comic book about 420 of its 1536-pixel scale until its
// per-picture data exists (the same rule as the window's preview).
Region PreviewRegion(const gr::PixelBuffer& picture, const Region& window, int32_t id) {
  int32_t margin = 0;
  if (id == 505) {
    margin = 96;
  } else if (id == 510 && !gr::ComicBook::IsPrepared(picture)) {
    const int32_t longest = std::max(picture.Width, picture.Height);
    const double scale = std::min(2.0, 1536.0 / std::max(1, longest));
    const int32_t f = std::max(window.Right - window.Left, window.Bottom - window.Top);
    margin = std::clamp(gr::ToInt32(gr::RoundEven((420 / scale - f) * 0.5)), 0, f);
  }
  return {std::max(0, window.Left - margin), std::max(0, window.Top - margin),
          std::min(picture.Width, window.Right + margin), std::min(picture.Height, window.Bottom + margin)};
}

struct Timing {
  double Wall = 0, Processor = 0;
  uint64_t Digest = 0;
};

// One preview run: the region cut from the picture, a context like the
// window's preview context.
Timing RunPreview(const std::shared_ptr<const gr::PixelBuffer>& picture, const gr::EffectInfo& effect) {
  const Region window{(picture->Width - kWindowWidth) / 2, (picture->Height - kWindowHeight) / 2,
                      (picture->Width + kWindowWidth) / 2, (picture->Height + kWindowHeight) / 2};
  const Region region = PreviewRegion(*picture, window, effect.Id);
  const auto wallStart = std::chrono::steady_clock::now();
  const double processorStart = ProcessorSeconds();
  const gr::PixelBuffer crop =
      picture->Crop(region.Left, region.Top, region.Right - region.Left, region.Bottom - region.Top);
  gr::EffectContext context;
  context.Threads = gr::Parallelism::ProcessorCount();
  context.FixedSeed = 1;
  gr::bench::MakePreviewContext(context, picture, region.Left, region.Top);
  const std::vector<int32_t> parameters(effect.Defaults.begin(), effect.Defaults.end());
  const gr::PixelBuffer result = gr::EffectRunner::Run(effect.Id, crop, parameters, &context, true);
  if (result.Width <= 0) std::fputs("empty result\n", stderr);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double processor = ProcessorSeconds() - processorStart;
  return {wall, processor, gr::bench::Digest(result)};
}

// The drawing (1xx), pen (2xx) and photo-lab (4xx) effects have the tighter target.
double TargetFor(int32_t id) {
  const int32_t group = id / 100;
  return group == 1 || group == 2 || group == 4 ? 0.3 : 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> ids;
  bool digest = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--digest") == 0) {
      digest = true;
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      gr::Parallelism::Cores = std::atoi(argv[++i]);
    } else {
      ids.push_back(std::atoi(argv[i]));
    }
  }
  if (ids.empty()) {
    for (const gr::EffectInfo& effect : gr::EffectCatalog::AllEffects()) {
      if (gr::EffectRegistry::Find(effect.Id)) ids.push_back(effect.Id);
    }
  }
  const auto picture = std::make_shared<const gr::PixelBuffer>(gr::bench::TwelveMegapixels());
  std::printf("%d x %d window of a %d x %d picture, %d workers\n", kWindowWidth, kWindowHeight, picture->Width,
              picture->Height, gr::Parallelism::WorkerCount());
  std::printf("%-4s %-28s %9s %9s %9s %9s %7s\n", "id", "effect", "first s", "cpu s", "again s", "cpu s", "target");
  int over = 0;
  for (const int32_t id : ids) {
    const std::optional<gr::EffectInfo> effect = gr::EffectCatalog::Find(id);
    if (!effect) {
      std::printf("%-4d unknown effect\n", id);
      continue;
    }
    try {
      const Timing first = RunPreview(picture, *effect);
      const Timing again = RunPreview(picture, *effect);
      const double target = TargetFor(id);
      const bool missed = again.Wall > target;
      over += missed ? 1 : 0;
      std::printf("%-4d %-28s %9.3f %9.3f %9.3f %9.3f %7.1f%s", id, effect->Name.c_str(), first.Wall,
                  first.Processor, again.Wall, again.Processor, target, missed ? " over" : "");
      if (digest) std::printf(" %016llx", static_cast<unsigned long long>(again.Digest));
      std::printf("\n");
    } catch (const std::exception& error) {
      std::printf("%-4d %-28s failed: %s\n", id, effect->Name.c_str(), error.what());
    }
    std::fflush(stdout);
  }
  std::printf("%d of %zu repeated previews over their target\n", over, ids.size());
  return 0;
}
