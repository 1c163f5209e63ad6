// The drawing effects at their defaults on a 12-megapixel picture (4000 x
// 3000, generated here: sky, hills, discs and texture at several scales),
// with one worker and with eight. Wall time comes from the benchmark; peak
// memory from one more run of each case in a fresh process, read from that
// process's resource usage (getrusage before the run, wait4 after it).
//
//   bench_DrawingEffects [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
const int32_t kEffects[] = {100, 101, 102, 200, 201};
const int kWorkers[] = {1, 8};

double Hash(int32_t x, int32_t y, uint32_t salt) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h / 4294967296.0;
}

// Lattice noise at one scale, smoothly interpolated: 0 ... 1.
double Noise(double x, double y, double scale, uint32_t salt) {
  double u = x / scale, v = y / scale;
  int32_t i = static_cast<int32_t>(std::floor(u)), j = static_cast<int32_t>(std::floor(v));
  double s = u - i, t = v - j;
  s = s * s * (3 - 2 * s);
  t = t * t * (3 - 2 * t);
  double top = Hash(i, j, salt) + (Hash(i + 1, j, salt) - Hash(i, j, salt)) * s;
  double bottom = Hash(i, j + 1, salt) + (Hash(i + 1, j + 1, salt) - Hash(i, j + 1, salt)) * s;
  return top + (bottom - top) * t;
}

gr::PixelBuffer Landscape() {
  gr::PixelBuffer picture(kWidth, kHeight);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      double texture = 0.5 * Noise(x, y, 180, 1) + 0.3 * Noise(x, y, 40, 2) + 0.2 * Noise(x, y, 6, 3);
      double hill = kHeight * (0.55 + 0.08 * std::sin(x / 370.0) + 0.05 * std::sin(x / 97.0 + 1.3));
      double r, g, b;
      if (y < hill) {  // sky with clouds
        double cloud = std::max(0.0, Noise(x, y, 260, 4) - 0.55) * 2.2;
        r = 90 + 80 * y / hill + 150 * cloud;
        g = 140 + 70 * y / hill + 110 * cloud;
        b = 230 + 20 * cloud;
      } else {  // grass and rocks
        r = 60 + 90 * texture;
        g = 90 + 120 * texture;
        b = 40 + 50 * texture;
      }
      for (int k = 0; k < 6; ++k) {  // a few dark and bright discs with hard edges
        double cx = 500 + 600 * k, cy = 1900 + 350 * (k % 2), radius = 160 + 40 * k;
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius) {
          double shade = k % 2 ? 230 : 35;
          r = g = b = shade + 40 * (texture - 0.5);
        }
      }
      auto byte = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)); };
      picture.Pixels[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
    }
  }
  return picture;
}

const gr::PixelBuffer& Picture() {
  static const gr::PixelBuffer picture = Landscape();
  return picture;
}

std::vector<int32_t> Defaults(int32_t id) {
  auto info = gr::EffectCatalog::Find(id);
  return {info->Defaults.begin(), info->Defaults.end()};
}

gr::PixelBuffer RunOnce(int32_t id, int workers) {
  gr::Parallelism::Cores = workers;
  gr::EffectContext context;
  context.FixedSeed = 1;
  return gr::EffectRunner::Run(id, Picture(), Defaults(id), &context);
}

struct Memory {
  double PeakMb = 0;   // the child's peak resident size
  double AboveMb = 0;  // above what it held when the effect started
  bool Failed = true;
};

constexpr const char* kMeasureFlag = "--measure-peak";

// The child's side: the picture, then one run; reports the resident peak it
// had before the run on stdout.
int MeasureInThisProcess(int32_t id, int workers) {
  Picture();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  try {
    benchmark::DoNotOptimize(RunOnce(id, workers).Pixels.data());
  } catch (...) {
    return 1;
  }
  std::printf("%ld\n", before.ru_maxrss);
  return 0;
}

// Runs the effect once in a fresh process (this program started anew, so
// it owns its own worker threads) and reads that process's peak resident size.
Memory Measure(int32_t id, int workers) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::string idText = std::to_string(id), workersText = std::to_string(workers);
    execl("/proc/self/exe", "bench_DrawingEffects", kMeasureFlag, idText.c_str(), workersText.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char text[64] = {};
  ssize_t length = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (child < 0 || length <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  long start = std::atol(text);
  return {usage.ru_maxrss / 1024.0, (usage.ru_maxrss - start) / 1024.0, false};
}

void Effect(benchmark::State& state, int32_t id, int workers) {
  Memory used = Measure(id, workers);
  if (used.Failed) {
    state.SkipWithError("the measuring run failed");
    for (auto _ : state) {
    }
    return;
  }
  Picture();
  for (auto _ : state) benchmark::DoNotOptimize(RunOnce(id, workers).Pixels.data());
  gr::Parallelism::Cores = 0;
  state.counters["peak_MB"] = used.PeakMb;
  state.counters["above_source_MB"] = used.AboveMb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kMeasureFlag) return MeasureInThisProcess(std::atoi(argv[2]), std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  for (int32_t id : kEffects) {
    for (int workers : kWorkers) {
      std::string name = gr::EffectCatalog::Find(id)->Name + "/workers:" + std::to_string(workers);
      benchmark::RegisterBenchmark(name.c_str(), Effect, id, workers)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
