// Makes the effect gallery's sample cards, Assets/EffectGallery/EG<id>.jpg:
// every effect of the six categories that is built, run at its default
// parameters on one photograph enlarged to 600 x 600 (the astronaut of
// Debian's python3-skimage sample data, public domain, NASA), saved as a
// 600 x 600 JPEG. Effects that are not built, or that fail, get no card (the
// gallery shows a neutral placeholder); rerun it as further effects land.
//
//   MakeEffectCards <astronaut.png> <Assets/EffectGallery> [id ...]
//
// With ids, only those cards are made again.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/files/PictureFile.h"
#include "core/image/Resample.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: MakeEffectCards <astronaut.png> <EffectGallery folder> [id ...]\n");
    return 2;
  }
  std::set<int> only;
  for (int k = 3; k < argc; ++k) only.insert(std::atoi(argv[k]));
  try {
    auto opened = gr::PictureFile::Open(argv[1], 2048);
    if (!opened || opened->Buffer->Width != 512 || opened->Buffer->Height != 512) {
      std::fprintf(stderr, "%s is not the 512 x 512 photograph\n", argv[1]);
      return 1;
    }
    const gr::PixelBuffer photo =
        gr::Resample::Resize(*opened->Buffer, 600, 600, gr::SamplingOptions::Mitchell(), false);
    // The same cards whatever the machine: every effect gives the same bytes
    // for any worker count, and the seed is fixed.
    gr::Parallelism::Cores = 3;
    const std::filesystem::path folder(argv[2]);
    std::filesystem::create_directories(folder);
    int made = 0;
    for (const gr::EffectCategory& category : gr::EffectCatalog::Categories()) {
      for (const gr::EffectInfo& effect : category.Effects) {
        if (!only.empty() && !only.contains(effect.Id)) continue;
        const std::filesystem::path card = folder / ("EG" + std::to_string(effect.Id) + ".jpg");
        if (!gr::EffectRegistry::Find(effect.Id)) {
          std::printf("%d not built: no card\n", effect.Id);
          continue;
        }
        try {
          gr::EffectContext context;
          context.FixedSeed = 1;
          std::vector<int32_t> parameters(effect.Defaults.begin(), effect.Defaults.end());
          gr::PixelBuffer result = gr::EffectRunner::Run(effect.Id, photo, parameters, &context, true);
          if (result.Width != 600 || result.Height != 600)
            result = gr::Resample::Resize(result, 600, 600, gr::SamplingOptions::Mitchell(), false);
          gr::PictureFile::Save(result, card.string(), 85, 96);
          std::printf("%d %s\n", effect.Id, card.string().c_str());
          std::fflush(stdout);
          ++made;
        } catch (const std::exception& error) {
          std::printf("%d failed (%s): no card\n", effect.Id, error.what());
        }
      }
    }
    std::printf("%d cards\n", made);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
