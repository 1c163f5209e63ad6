// The painters that lay one stroke after another (Brushstrokes 2, 305, and
// Stochastic painting, 307): digests of their results over a set of small
// cases (opaque and transparent pictures, a background, a preview crop, odd
// parameters, one and all workers), so that two builds can be compared byte
// for byte in a few seconds, and timed runs on the enlarged photograph.
//   bench_SerialPainters digests
//   bench_SerialPainters time [--workers N] [--pixels P] ID ...
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PictureDigest.h"
#include "SharedPhoto.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace {

using gr::bench::Digest;

// The processor time of the process, or with who = RUSAGE_THREAD of the
// calling thread alone (which paints the strokes).
double ProcessorSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

gr::PixelBuffer Photo(double pixels) {
  const std::filesystem::path path = gr::bench::SharedPhotoPath();
  return path.empty() ? gr::bench::ColourWaves(static_cast<int32_t>(std::sqrt(pixels * 1.5)),
                                               static_cast<int32_t>(std::sqrt(pixels / 1.5)))
                      : gr::bench::EnlargedPhoto(path, pixels);
}

// The photo with a transparent hole and a half-transparent band
// (premultiplied).
gr::PixelBuffer WithHoles(const gr::PixelBuffer& photo) {
  gr::PixelBuffer out = photo.Clone();
  for (int32_t y = 0; y < out.Height; ++y) {
    for (int32_t x = 0; x < out.Width; ++x) {
      uint32_t& p = out.Pixels[static_cast<size_t>(y) * out.Width + x];
      const int32_t dx = x - out.Width / 3, dy = y - out.Height / 2;
      if (dx * dx + dy * dy < out.Height * out.Height / 16) {
        p = 0;
      } else if (y < out.Height / 5) {
        auto half = [&](int shift) { return ((p >> shift) & 0xFFu) / 2 << shift; };
        p = 0x80000000u | half(16) | half(8) | half(0);
      }
    }
  }
  return out;
}

struct Case {
  const char* Name;
  int32_t Id;
  std::vector<int32_t> Parameters;
  const gr::PixelBuffer* Picture;
  bool Background = false, Crop = false;
};

int Digests() {
  const gr::PixelBuffer photo = Photo(400 * 300);
  const gr::PixelBuffer wide = Photo(900 * 600);
  const gr::PixelBuffer holes = WithHoles(photo);
  const gr::PixelBuffer tiny = photo.Crop(0, 0, 19, 47);
  const auto full = std::make_shared<const gr::PixelBuffer>(wide.Clone());
  const std::vector<Case> cases = {
      {"305 defaults", 305, {50, 30, 25, 60, 70}, &photo},
      {"305 large", 305, {50, 30, 25, 60, 70}, &wide},
      {"305 holes", 305, {50, 30, 25, 60, 70}, &holes},
      {"305 background", 305, {50, 30, 25, 60, 70}, &photo, true},
      {"305 crop", 305, {50, 30, 25, 60, 70}, &photo, false, true},
      {"305 ends", 305, {100, 100, 100, 0, 100}, &photo},
      {"305 low", 305, {0, 0, 0, 100, 0}, &photo},
      {"305 tiny", 305, {50, 30, 25, 60, 70}, &tiny},
      {"307 defaults", 307, {10, 50, 20, 50, 90}, &photo},
      {"307 large", 307, {10, 50, 20, 50, 90}, &wide},
      {"307 holes", 307, {10, 50, 20, 50, 90}, &holes},
      {"307 background", 307, {10, 50, 20, 50, 90}, &photo, true},
      {"307 crop", 307, {10, 50, 20, 50, 90}, &photo, false, true},
      {"307 precise", 307, {1, 100, 40, 100, 100}, &photo},
      {"307 many", 307, {50, 10, 100, 1, 0}, &photo},
      {"307 small tips", 307, {0, 5, 70, 90, 50}, &photo},
      {"307 tiny", 307, {10, 50, 20, 50, 90}, &tiny},
  };
  for (const Case& c : cases) {
    for (int32_t workers : {1, 8}) {
      gr::EffectContext context;
      gr::Parallelism::Cores = workers;
      context.FixedSeed = 5;
      if (c.Background) context.Background = std::make_shared<const gr::PixelBuffer>(c.Picture->Clone());
      if (c.Crop) {
        context.LiveViewWanted = true;
        context.FullSource = full;
        context.FullWidth = full->Width;
        context.FullHeight = full->Height;
        context.CropX = 10;
        context.CropY = 20;
      }
      const auto start = std::chrono::steady_clock::now();
      const gr::PixelBuffer result = gr::EffectRunner::Run(c.Id, *c.Picture, c.Parameters, &context, true);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-16s %d workers  %016llx  %.2f s\n", c.Name, workers,
                  static_cast<unsigned long long>(Digest(result)), seconds);
      std::fflush(stdout);
    }
  }
  return 0;
}

int Time(int argc, char** argv) {
  int32_t workers = 8;
  double pixels = 4242.0 * 2830.0;
  std::vector<int32_t> ids;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      workers = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--pixels") == 0 && i + 1 < argc) {
      pixels = std::atof(argv[++i]);
    } else {
      ids.push_back(std::atoi(argv[i]));
    }
  }
  const gr::PixelBuffer photo = Photo(pixels);
  for (int32_t id : ids) {
    gr::EffectContext context;
    gr::Parallelism::Cores = workers;
    context.FixedSeed = 1;
    const std::vector<int32_t> defaults =
        id == 305 ? std::vector<int32_t>{50, 30, 25, 60, 70} : std::vector<int32_t>{10, 50, 20, 50, 90};
    const auto start = std::chrono::steady_clock::now();
    const double processor = ProcessorSeconds(), painter = ProcessorSeconds(RUSAGE_THREAD);
    const gr::PixelBuffer result = gr::EffectRunner::Run(id, photo, defaults, &context, true);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d  %d x %d  %d workers  wall %.2f s  cpu %.2f s  painter's thread %.2f s  %016llx\n", id,
                photo.Width, photo.Height, workers, wall, ProcessorSeconds() - processor,
                ProcessorSeconds(RUSAGE_THREAD) - painter, static_cast<unsigned long long>(Digest(result)));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "digests") == 0) return Digests();
  if (argc >= 3 && std::strcmp(argv[1], "time") == 0) return Time(argc, argv);
  std::fprintf(stderr, "usage: bench_SerialPainters digests | time [--workers N] [--pixels P] ID ...\n");
  return 2;
}
