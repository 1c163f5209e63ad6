// Where Brushstrokes 3's painting loop spends its passes on the 12-megapixel
// photograph at the catalogue defaults: how many passes ran, how many were
// accepted, how many were judged in batches shared among the workers, judged
// again or taken again, and the wall and processor time, the painting
// thread's own included.
//
//   bench_Brushstrokes3 [--workers N]
#include <sys/resource.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SharedPhoto.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/painting/OldBrushstrokes.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/BgrImage.h"

namespace {

// The calling thread's own processor time: the painting loop's critical path,
// which a busy machine stretches less than the wall time.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k + 1 < argc; ++k)
    if (std::strcmp(argv[k], "--workers") == 0) gr::Parallelism::Cores = std::atoi(argv[k + 1]);
  const auto path = gr::bench::SharedPhotoPath();
  if (path.empty()) {
    std::fprintf(stderr, "no photograph\n");
    return 1;
  }
  const gr::BgrImage source = gr::BgrImage::FromPixelBuffer(gr::bench::EnlargedPhoto(path, 4242.0 * 2830.0)).Image;
  using gr::OldPaintings::Contrast;
  gr::EffectContext context;
  gr::OldBrushstrokes::Counts counts;
  const double cpu = ProcessorSeconds(), own = ThreadSeconds();
  const auto start = std::chrono::steady_clock::now();
  gr::OldBrushstrokes::Paint(source, Contrast(4, 10, 4), Contrast(78, 200, 78), 50, Contrast(12, 30, 12),
                             Contrast(75, 190, 75), context, &counts);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.2f s wall, %.1f s cpu, %.1f s on the painting thread; passes %lld, accepted %lld, shared %lld, judged again %lld, "
              "taken again %lld, %zu sizes\n",
              wall, ProcessorSeconds() - cpu, ThreadSeconds() - own, static_cast<long long>(counts.Passes),
              static_cast<long long>(counts.Accepted), static_cast<long long>(counts.Shared),
              static_cast<long long>(counts.JudgedAgain), static_cast<long long>(counts.Retaken),
              counts.Sizes.size());
  return 0;
}
