// Varied generated pictures and a worker-count switch for the filter tests.
#pragma once

#include <cstdint>
#include <functional>

#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"
#include "support/TestPictures.h"

namespace gr::test {

// A w x h picture of deterministic varied pixels; with translucent set some
// pixels are translucent or transparent (always valid premultiplied values).
inline PixelBuffer Noise(int w, int h, uint32_t seed, bool translucent = false) {
  PixelBuffer p(w, h);
  uint32_t s = seed * 2654435761u + 1u;
  for (auto& px : p.Pixels) {
    s = s * 1664525u + 1013904223u;
    uint32_t a = translucent ? ((s >> 24) % 3 == 0 ? 0u : (s >> 24)) : 255u;
    auto c = [&](int shift) { return ((s >> shift) & 255u) * a / 255u; };
    px = a << 24 | c(0) << 16 | c(8) << 8 | c(16);
  }
  return p;
}

// A 64-bit FNV-1a digest of the pixels, for pinning a filter's bytes.
inline uint64_t Hash(const PixelBuffer& p) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t v : p.Pixels) {
    h ^= v;
    h *= 1099511628211ull;
  }
  return h;
}

// Pixel (x, y).
inline uint32_t At(const PixelBuffer& p, int x, int y) {
  return p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)];
}

// Runs make() with 1 and with 8 workers and returns both results.
template <typename Make>
auto WithOneAndEightWorkers(Make make) {
  int saved = Parallelism::Cores.load();
  Parallelism::Cores = 1;
  auto one = make();
  Parallelism::Cores = 8;
  auto eight = make();
  Parallelism::Cores = saved;
  return std::make_pair(std::move(one), std::move(eight));
}

}  // namespace gr::test
