// What the space-filling effects (500 Mosaic, 502 Circles, 503 Triangles)
// cost: each on the preview's 960 x 640 window of the 12-megapixel picture
// (run twice, as the main window runs it while the sliders move) and, with
// --whole, on the whole picture. Each line gives the wall and processor
// seconds and a digest of the result's pixels, so that a change meant to
// keep the bytes can be checked on pictures larger than the tests'.
//
//   bench_SpaceFilling [--workers N] [--whole] [--repeat N] [ID ...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "PreviewContext.h"
#include "SharedPhoto.h"
#include "StageMeasure.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace {

constexpr int32_t kWindowWidth = 960, kWindowHeight = 640;

uint64_t Digest(const gr::PixelBuffer& picture) {
  uint64_t h = 1469598103934665603ull;
  for (const uint32_t p : picture.Pixels) {
    h ^= p;
    h *= 1099511628211ull;
  }
  return h ^ (static_cast<uint64_t>(picture.Width) << 32 | static_cast<uint32_t>(picture.Height));
}

// One run on the window (or the whole picture), with a fixed seed and the
// catalogue defaults, as the preview benchmark runs it.
void RunOnce(const std::shared_ptr<const gr::PixelBuffer>& picture, const gr::EffectInfo& effect, bool whole) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double processorStart = gr::bench::CpuSeconds();
  gr::EffectContext context;
  context.Threads = gr::Parallelism::ProcessorCount();
  context.FixedSeed = 1;
  gr::PixelBuffer source;
  if (whole) {
    source = picture->Clone();
  } else {
    const int32_t left = (picture->Width - kWindowWidth) / 2, top = (picture->Height - kWindowHeight) / 2;
    source = picture->Crop(left, top, kWindowWidth, kWindowHeight);
    gr::bench::MakePreviewContext(context, picture, left, top);
  }
  const std::vector<int32_t> parameters(effect.Defaults.begin(), effect.Defaults.end());
  const gr::PixelBuffer result = gr::EffectRunner::Run(effect.Id, source, parameters, &context, true);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::printf("%-4d %-10s %-8s %8.3f %8.3f  %016llx\n", effect.Id, effect.Name.c_str(), whole ? "whole" : "preview",
              wall, gr::bench::CpuSeconds() - processorStart, static_cast<unsigned long long>(Digest(result)));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> ids;
  bool whole = false;
  int repeat = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      gr::Parallelism::Cores = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--whole") == 0) {
      whole = true;
    } else {
      ids.push_back(std::atoi(argv[i]));
    }
  }
  if (ids.empty()) ids = {500, 502, 503};
  const auto picture = std::make_shared<const gr::PixelBuffer>(gr::bench::TwelveMegapixels());
  std::printf("%d workers; id, effect, run, wall s, cpu s, digest\n", gr::Parallelism::WorkerCount());
  for (const int32_t id : ids) {
    const std::optional<gr::EffectInfo> effect = gr::EffectCatalog::Find(id);
    if (!effect) continue;
    for (int r = 0; r < repeat; ++r) RunOnce(picture, *effect, false);
    if (whole) RunOnce(picture, *effect, true);
  }
  return 0;
}
