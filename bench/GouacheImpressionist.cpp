// What Gouache Painting (308) and Impressionist (310) cost, with a digest of
// every picture they make, so that two builds can be compared byte for byte:
// the whole photograph (12 megapixels unless --megapixels says otherwise) at
// the catalogue defaults and at a few other parameter sets, and the preview
// window of bench_Preview. Each line gives the wall time, the processor time
// of the process and of the painting thread alone (the part that runs in
// order), and the digest.
//
//   bench_GouacheImpressionist [--workers N] [--megapixels M] [--preview-only] [--whole-only]
//                              [--defaults-only] [ID ...]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PreviewContext.h"
#include "SharedPhoto.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace {

// Processor seconds of this thread (who) or of the whole process.
double Seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// FNV-1a over the pixel words.
uint64_t Digest(const gr::PixelBuffer& picture) {
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : picture.Pixels) {
    for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((p >> shift) & 255u)) * 1099511628211ull;
  }
  return hash;
}

void Run(const char* label, int32_t id, const gr::PixelBuffer& source, const std::vector<int32_t>& parameters,
         const std::shared_ptr<const gr::PixelBuffer>& whole, int32_t left, int32_t top) {
  gr::EffectContext context;
  context.Threads = gr::Parallelism::ProcessorCount();
  context.FixedSeed = 1;
  if (whole) gr::bench::MakePreviewContext(context, whole, left, top);
  const double cpu = Seconds(RUSAGE_SELF), own = Seconds(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  const gr::PixelBuffer result = gr::EffectRunner::Run(id, source, parameters, &context, whole != nullptr);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string values;
  for (int32_t v : parameters) values += (values.empty() ? "" : ",") + std::to_string(v);
  std::printf("%d %-8s %-16s %8.3f s wall %8.2f s cpu %8.2f s own  %016llx\n", id, label, values.c_str(), wall,
              Seconds(RUSAGE_SELF) - cpu, Seconds(RUSAGE_THREAD) - own, static_cast<unsigned long long>(Digest(result)));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> ids;
  double megapixels = 4242.0 * 2830.0 / 1e6;
  bool preview = true, wholePicture = true, corners = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      gr::Parallelism::Cores = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--megapixels") == 0 && i + 1 < argc) {
      megapixels = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--preview-only") == 0) {
      wholePicture = false;
    } else if (std::strcmp(argv[i], "--whole-only") == 0) {
      preview = false;
    } else if (std::strcmp(argv[i], "--defaults-only") == 0) {
      corners = false;
    } else {
      ids.push_back(std::atoi(argv[i]));
    }
  }
  if (ids.empty()) ids = {308, 310};
  const auto path = gr::bench::SharedPhotoPath();
  const auto picture = std::make_shared<const gr::PixelBuffer>(
      path.empty() ? gr::bench::ColourWaves(4242, 2830) : gr::bench::EnlargedPhoto(path, megapixels * 1e6));
  for (int32_t id : ids) {
    const std::optional<gr::EffectInfo> effect = gr::EffectCatalog::Find(id);
    if (!effect) continue;
    const std::vector<int32_t> defaults(effect->Defaults.begin(), effect->Defaults.end());
    if (preview) {
      const int32_t w = std::min(960, picture->Width), h = std::min(640, picture->Height);
      const int32_t left = (picture->Width - w) / 2, top = (picture->Height - h) / 2;
      const gr::PixelBuffer crop = picture->Crop(left, top, w, h);
      Run("preview", id, crop, defaults, picture, left, top);
      Run("preview", id, crop, defaults, picture, left, top);
    }
    if (wholePicture) {
      Run("whole", id, *picture, defaults, nullptr, 0, 0);
      if (!corners) continue;
      // Other corners of the parameters: every stage switched on hard, and
      // the fewest levels.
      std::vector<int32_t> strong = defaults, light = defaults;
      for (int32_t& v : strong) v = 100;
      for (int32_t& v : light) v = 5;
      Run("whole", id, *picture, strong, nullptr, 0, 0);
      Run("whole", id, *picture, light, nullptr, 0, 0);
    }
  }
  return 0;
}
