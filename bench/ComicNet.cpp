// The comic ink network on the painting size of a 12-megapixel photograph
// (1536 x 1032, about 663 G multiply-adds) with one worker and with eight:
// wall time, multiply-adds per second, peak memory and the tensors' own peak.
// Beside it the one-core throughput of the kernel's own instruction mix (8-wide
// multiplies and adds, no fused multiply-add) on eight independent sums, the
// yardstick of the network's speed: the run should take at most twice the
// multiply-adds divided by that throughput (one worker) and at most 2.5 times
// that divided by the cores' throughput (eight workers).
//
//   bench_ComicNet [--benchmark_filter=Network/384]   (a quick, smaller run)
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/PeakMemory.h"
#include "core/effects/Parallelism.h"
#include "core/effects/stylize/ComicNet.h"

namespace {

__attribute__((target("avx2"))) void OneCorePeak(benchmark::State& state) {
  if (!gr::ComicNet::WideKernelAvailable()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const int64_t rounds = 1 << 24;
  for (auto _ : state) {
    __m256 acc[8];
    for (int i = 0; i < 8; ++i) acc[i] = _mm256_set1_ps(static_cast<float>(i));
    const __m256 w = _mm256_set1_ps(0.999f), x = _mm256_set1_ps(1e-7f);
    for (int64_t r = 0; r < rounds; ++r) {
      for (int i = 0; i < 8; ++i) acc[i] = _mm256_add_ps(acc[i], _mm256_mul_ps(w, x));
      __asm__ volatile("" : "+x"(acc[0]), "+x"(acc[1]), "+x"(acc[2]), "+x"(acc[3]), "+x"(acc[4]), "+x"(acc[5]),
                       "+x"(acc[6]), "+x"(acc[7]));
    }
    benchmark::DoNotOptimize(acc);
  }
  state.counters["GMAC/s"] =
      benchmark::Counter(static_cast<double>(rounds) * 64 * 1e-9 * state.iterations(), benchmark::Counter::kIsRate);
}

// The tensors alive together at the run's widest point: the second
// upsampling's output beside its input.
double TensorMegabytes(int32_t w, int32_t h) {
  auto bytes = [](int32_t c, int32_t tw, int32_t th) {
    return static_cast<double>(c) * (static_cast<int64_t>((tw + 31) / 32 * 32) * th + 272) * 4 + 256;
  };
  const double residual = 3 * bytes(256, w / 4, h / 4);
  const double up1 = bytes(256, w / 4, h / 4) + bytes(128, w / 2, h / 2);
  const double up2 = bytes(128, w / 2, h / 2) + bytes(64, w, h);
  return std::max({residual, up1, up2}) / 1e6;
}

void Network(benchmark::State& state, int cores) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  gr::Parallelism::Cores = cores;
  const gr::WcKit kit;
  gr::WcKit::Planes planes(3, std::vector<float>(static_cast<size_t>(w) * h));
  uint32_t s = 12345;
  for (auto& plane : planes) {
    for (float& v : plane) {
      s = s * 1664525u + 1013904223u;
      v = static_cast<float>(s >> 8) / 16777216.0f;
    }
  }
  gr::ComicNet::Weights();
  for (auto _ : state) {
    gr::ComicNet net(kit);
    benchmark::DoNotOptimize(net.Run(planes, w, h));
  }
  const double macs = gr::ComicNet::MultiplyAdds(w, h);
  state.counters["GMAC"] = macs / 1e9;
  state.counters["GMAC/s"] = benchmark::Counter(macs * 1e-9 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["workers"] = kit.Team.Degree();
  state.counters["peak_MB"] = gr::bench::PeakMegabytes();
  state.counters["tensor_MB"] = TensorMegabytes(w, h);
  gr::Parallelism::Cores = 0;
}

}  // namespace

BENCHMARK(OneCorePeak)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Network, one_worker, 1)->Args({1536, 1032})->Args({384, 256})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Network, eight_workers, 8)->Args({1536, 1032})->Args({384, 256})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
