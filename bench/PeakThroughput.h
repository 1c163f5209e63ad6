// The machine's multiply-and-add throughput: separate multiplies and adds
// (never fused), on independent chains so that only the issue rate limits
// them, scalar and 4- and 8-wide, on one thread and on several at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace gr::bench {

using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));

// Six multiply chains (x = x * a) and six add chains (y = y + b), each step
// a multiply and an add per element and chain; a and b are 1 and 0 hidden
// from the compiler, so the values stay put and nothing is folded, fused or
// packed into wider registers. Returns the operations done.
template <typename V>
[[gnu::always_inline]] inline double MulAddChains(int64_t steps, V& sink) {
  // Named registers: an array would live in memory, each step a store and a
  // load behind the arithmetic.
  V x0 = V{} + 1.0f, x1 = V{} + 1.1f, x2 = V{} + 1.2f, x3 = V{} + 1.3f, x4 = V{} + 1.4f, x5 = V{} + 1.5f;
  V y0 = V{} + 2.0f, y1 = V{} + 2.1f, y2 = V{} + 2.2f, y3 = V{} + 2.3f, y4 = V{} + 2.4f, y5 = V{} + 2.5f;
  V a = V{} + 1.0f, b = V{};
  asm volatile("" : "+x"(a), "+x"(b));
  for (int64_t s = 0; s < steps; ++s) {
    x0 = x0 * a;
    y0 = y0 + b;
    x1 = x1 * a;
    y1 = y1 + b;
    x2 = x2 * a;
    y2 = y2 + b;
    x3 = x3 * a;
    y3 = y3 + b;
    x4 = x4 * a;
    y4 = y4 + b;
    x5 = x5 * a;
    y5 = y5 + b;
    asm volatile("" : "+x"(x0), "+x"(x1), "+x"(x2), "+x"(x3), "+x"(x4), "+x"(x5), "+x"(y0), "+x"(y1), "+x"(y2),
                 "+x"(y3), "+x"(y4), "+x"(y5));
  }
  sink = x0 + x1 + x2 + x3 + x4 + x5 + y0 + y1 + y2 + y3 + y4 + y5;
  return 2.0 * 6 * static_cast<double>(steps) * static_cast<double>(sizeof(V) / sizeof(float));
}

inline double MulAddChains1(int64_t steps, float& sink) { return MulAddChains<float>(steps, sink); }
inline double MulAddChains4(int64_t steps, Float4& sink) { return MulAddChains<Float4>(steps, sink); }
// The 8-wide chains need AVX registers (a measure of the machine only; the
// program itself never depends on the host's instruction set).
[[gnu::target("avx")]] inline double MulAddChains8(int64_t steps, float& first) {
  Float8 sink{};
  const double ops = MulAddChains<Float8>(steps, sink);
  first = sink[0];
  return ops;
}

enum class Width { Scalar, Four, Eight };

// Operations per second of threads running the chains at once for about
// the given time each.
inline double PeakOperations(Width width, int threads, double seconds = 0.3) {
  auto one = [width](int64_t steps) {
    switch (width) {
      case Width::Scalar: {
        float sink = 0;
        const double ops = MulAddChains1(steps, sink);
        asm volatile("" : : "x"(sink));
        return ops;
      }
      case Width::Four: {
        Float4 sink{};
        const double ops = MulAddChains4(steps, sink);
        asm volatile("" : : "x"(sink));
        return ops;
      }
      default: {
        float sink = 0;
        const double ops = MulAddChains8(steps, sink);
        asm volatile("" : : "x"(sink));
        return ops;
      }
    }
  };
  // Steps for the wanted time, from a short trial on this thread.
  int64_t steps = 1 << 16;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    one(steps);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (took > 0.02) {
      steps = static_cast<int64_t>(static_cast<double>(steps) * seconds / took) + 1;
      break;
    }
    steps *= 4;
  }
  std::vector<double> ops(static_cast<size_t>(threads));
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back([&, t] { ops[static_cast<size_t>(t)] = one(steps); });
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double total = 0;
  for (double v : ops) total += v;
  return total / took;
}

}  // namespace gr::bench
