// What the exact kernels cost next to the C library: each benchmark runs a
// function over a fixed spread of arguments; items per second is calls per
// second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/image/StableMath.h"

namespace {

// 1024 arguments spread over [from, to), so branches and table entries vary.
std::vector<double> Spread(double from, double to) {
  std::vector<double> values(1024);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = from + (to - from) * static_cast<double>((i * 617) % values.size()) / values.size();
  return values;
}

template <typename Function>
void RunUnary(benchmark::State& state, Function f, double from, double to) {
  const std::vector<double> args = Spread(from, to);
  for (auto _ : state) {
    for (double x : args) benchmark::DoNotOptimize(f(x));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(args.size()));
}

template <typename Function>
void RunBinary(benchmark::State& state, Function f, double from, double to) {
  const std::vector<double> first = Spread(from, to);
  const std::vector<double> second = Spread(-to, -from);
  for (auto _ : state) {
    for (size_t i = 0; i < first.size(); ++i) benchmark::DoNotOptimize(f(first[i], second[i]));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(first.size()));
}

#define GR_UNARY(name, own, library, from, to)                                                \
  void BM_##name##_Stable(benchmark::State& s) {                                              \
    RunUnary(s, [](double x) { return own(x); }, from, to);                                   \
  }                                                                                           \
  void BM_##name##_CLibrary(benchmark::State& s) {                                            \
    RunUnary(s, [](double x) { return library(x); }, from, to);                               \
  }                                                                                           \
  BENCHMARK(BM_##name##_Stable);                                                              \
  BENCHMARK(BM_##name##_CLibrary)

#define GR_BINARY(name, own, library, from, to)                                               \
  void BM_##name##_Stable(benchmark::State& s) {                                              \
    RunBinary(s, [](double a, double b) { return own(a, b); }, from, to);                     \
  }                                                                                           \
  void BM_##name##_CLibrary(benchmark::State& s) {                                            \
    RunBinary(s, [](double a, double b) { return library(a, b); }, from, to);                 \
  }                                                                                           \
  BENCHMARK(BM_##name##_Stable);                                                              \
  BENCHMARK(BM_##name##_CLibrary)

GR_UNARY(SinSmall, gr::StableMath::Sin, std::sin, -0.78, 0.78);
GR_UNARY(Sin, gr::StableMath::Sin, std::sin, -50, 50);
GR_UNARY(Cos, gr::StableMath::Cos, std::cos, -50, 50);
GR_UNARY(Atan, gr::StableMath::Atan, std::atan, -10, 10);
GR_BINARY(Atan2, gr::StableMath::Atan2, std::atan2, -10, 10);
GR_UNARY(Exp, gr::StableMath::Exp, std::exp, -20, 20);
GR_UNARY(Log, gr::StableMath::Log, std::log, 1e-3, 1e3);
GR_BINARY(Pow, gr::StableMath::Pow, std::pow, 0.1, 3.3);
GR_BINARY(Hypot, gr::StableMath::Hypot, std::hypot, -100, 100);
GR_UNARY(Sinh, gr::StableMath::Sinh, std::sinh, -5, 5);
GR_UNARY(Cosh, gr::StableMath::Cosh, std::cosh, -5, 5);
GR_UNARY(Tanh, gr::StableMath::Tanh, std::tanh, -5, 5);

void BM_FloatAtan2_Stable(benchmark::State& state) {
  RunBinary(state, [](double y, double x) {
    return gr::FloatMath::Atan2(static_cast<float>(y), static_cast<float>(x));
  }, -10, 10);
}
void BM_FloatAtan2_CLibrary(benchmark::State& state) {
  RunBinary(state, [](double y, double x) {
    return ::atan2f(static_cast<float>(y), static_cast<float>(x));
  }, -10, 10);
}
BENCHMARK(BM_FloatAtan2_Stable);
BENCHMARK(BM_FloatAtan2_CLibrary);

}  // namespace

BENCHMARK_MAIN();
