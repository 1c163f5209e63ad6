// What the classic painter's kernels cost on a 12-megapixel picture
// (4242 x 2830 planes), on one worker and on eight: the Gaussian blur of
// sigma 10, the domain transform of three planes, and the bilinear
// resampling to bytes; and how many Kubelka-Munk layer and mix calls run per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "WorkerRuns.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/effects/WorkTeam.h"

namespace {

using gr::bench::WithWorkers;

constexpr int kWidth = 4242;
constexpr int kHeight = 2830;

// A plane of smooth gradients with a little hashed grain, values 0 .. 1.
std::vector<float> TestPlane(int width, int height, uint32_t seed) {
  // Widening to size_t comes before the multiplication, so the product is not formed in int.
  std::vector<float> plane(static_cast<size_t>(width) * height);
  // Unsigned arithmetic wraps modulo 2^32, so each seed simply starts the grain sequence at
  // another point.
  uint32_t s = seed * 2654435761u + 1u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      s = s * 1664525u + 1013904223u;
      // The shift leaves 24 bits, which a float holds exactly; scaling by 2^-24 gives a value from
      // 0 to just under 1.
      float grain = static_cast<float>(s >> 8) * 0x1p-24f;
      // The weights add up to 1, which keeps the sum within 0 .. 1. At the centre (2121, 1415) the
      // gradients give 0.225 + 0.175 = 0.4, and the grain adds up to 0.2.
      plane[static_cast<size_t>(y) * width + x] =
          0.45f * static_cast<float>(x) / width + 0.35f * static_cast<float>(y) / height + 0.2f * grain;
    }
  }
  return plane;
}

void GaussBlurSigma10(benchmark::State& state, int workers) {
  const std::vector<float> source = TestPlane(kWidth, kHeight, 1);
  std::vector<float> plane;
  WithWorkers(state, workers, [&](const gr::WorkTeam* team) {
    state.PauseTiming();
    // The blur works in place, so every iteration needs a fresh copy, or it would blur an already
    // blurred plane. The pause keeps the copying out of the time.
    plane = source;
    state.ResumeTiming();
    gr::CpMath::GaussBlur(plane, kWidth, kHeight, 10, team);
    benchmark::DoNotOptimize(plane.data());
  });
}

void DomainTransform(benchmark::State& state, int workers) {
  // A plane takes about 48 MB (4242 * 2830 floats), and the working copy below doubles the three
  // held here, to about 288 MB in all.
  const std::vector<std::vector<float>> source{TestPlane(kWidth, kHeight, 1), TestPlane(kWidth, kHeight, 2),
                                               TestPlane(kWidth, kHeight, 3)};
  std::vector<std::vector<float>> planes;
  WithWorkers(state, workers, [&](const gr::WorkTeam* team) {
    state.PauseTiming();
    planes = source;
    state.ResumeTiming();
    gr::CpMath::DomainTransform(planes, kWidth, kHeight, 20, 0.3f, team);
    benchmark::DoNotOptimize(planes[0].data());
  });
}

// A half-size plane enlarged to the full picture.
void ResampleToBytes(benchmark::State& state, int workers) {
  const std::vector<float> source = TestPlane(kWidth / 2, kHeight / 2, 4);
  WithWorkers(state, workers, [&](const gr::WorkTeam* team) {
    // The byte vector is created in each iteration, so its allocation is part of the measured
    // cost. The source is 2121 x 1415, exactly half of each side.
    std::vector<uint8_t> bytes = gr::CpMath::ResampleToBytes(source, kWidth / 2, kHeight / 2, kWidth, kHeight, team);
    benchmark::DoNotOptimize(bytes.data());
  });
}

// 4096 paint/ground/thickness triples spread over the ranges the deposit uses.
void KmLayer(benchmark::State& state) {
  std::vector<float> paint(4096), ground(4096), thickness(4096);
  for (size_t i = 0; i < paint.size(); ++i) {
    // An odd factor modulo 4096 is a permutation: each of the 4096 levels occurs once, in
    // scrambled order. For i = 7, 4319 % 4096 = 223, giving about 0.054. The different factors
    // below keep the three inputs from rising together.
    paint[i] = static_cast<float>((i * 617) % 4096) / 4096.0f;
    ground[i] = static_cast<float>((i * 1531) % 4096) / 4096.0f;
    // Ranges from 0.005 to just under 2.005, so the thickness is never zero.
    thickness[i] = 0.005f + 2.0f * static_cast<float>((i * 2749) % 4096) / 4096.0f;
  }
  gr::CpMath::KmLayer(0.5f, 0.5f, 1.0f);  // builds the tables outside the timing
  for (auto _ : state) {
    for (size_t i = 0; i < paint.size(); ++i)
      benchmark::DoNotOptimize(gr::CpMath::KmLayer(paint[i], ground[i], thickness[i]));
  }
  // Counts single calls, 4096 per iteration, so the reported item rate is calls per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paint.size()));
}

void KmMix(benchmark::State& state) {
  std::vector<float> colours(3 * 4096), weights(4096);
  // The levels repeat every 4096 entries; the first colour is 0, 617 and 1234 over 4096, about 0,
  // 0.15 and 0.30.
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<float>((i * 617) % 4096) / 4096.0f;
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>((i * 1531) % 4096) / 4096.0f;
  gr::CpMath::KmLayer(0.5f, 0.5f, 1.0f);
  float r = 0.3f, g = 0.5f, b = 0.7f;
  for (auto _ : state) {
    for (size_t i = 0; i < weights.size(); ++i) {
      // The mix comes back through r, g and b, so each call starts from the previous result and
      // the calls form a chain, across iterations too.
      gr::CpMath::KmMix(r, g, b, colours[3 * i], colours[3 * i + 1], colours[3 * i + 2], weights[i]);
    }
    // Using the final sum is enough to keep the whole chain of mixes from being optimised away.
    benchmark::DoNotOptimize(r + g + b);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(weights.size()));
}

}  // namespace

BENCHMARK_CAPTURE(GaussBlurSigma10, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(GaussBlurSigma10, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DomainTransform, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DomainTransform, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ResampleToBytes, one_worker, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ResampleToBytes, eight_workers, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KmLayer);
BENCHMARK(KmMix);

BENCHMARK_MAIN();
