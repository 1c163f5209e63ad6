// Generated pictures and recorders shared by the drawing-effect tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/image/PixelBuffer.h"

namespace gr::test {

// A small photo-like picture: smooth colour ramps, a dark disc, a bright
// bar and some fixed noise, opaque unless `translucentCorner` is set, when
// the top-left quarter fades from transparent to half-opaque.
inline PixelBuffer Photo(int32_t width, int32_t height, bool translucentCorner = false) {
  PixelBuffer picture(width, height);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      int n = static_cast<int>((noise >> 16) % 31) - 15;
      int r = 40 + 180 * x / (width > 1 ? width - 1 : 1);
      int g = 60 + 150 * y / (height > 1 ? height - 1 : 1);
      int b = 200 - 120 * (x + y) / (width + height);
      int dx = x - width / 3, dy = y - height / 2;
      if (dx * dx + dy * dy < width * height / 16) r = g = b = 30;
      if (x > 2 * width / 3 && x < 2 * width / 3 + width / 8) r = g = b = 235;
      auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
      uint32_t a = 255;
      if (translucentCorner && x < width / 2 && y < height / 2) a = static_cast<uint32_t>(128 * x / (width / 2));
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      picture.Pixels[static_cast<size_t>(y) * width + x] =
          a << 24 | pre(clamp(r + n)) << 16 | pre(clamp(g + n)) << 8 | pre(clamp(b + n));
    }
  }
  return picture;
}

// Collects the progress reports of a run, from any thread.
struct ProgressLog {
  std::mutex Mutex;
  std::vector<int32_t> Values;

  void Attach(EffectContext& context) {
    context.Progress = [this](int32_t percent) {
      std::lock_guard lock(Mutex);
      Values.push_back(percent);
    };
  }
};

// Every pixel is a valid premultiplied value: no colour channel above alpha.
inline bool Premultiplied(const PixelBuffer& picture) {
  for (uint32_t p : picture.Pixels) {
    uint32_t a = p >> 24;
    if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a) return false;
  }
  return true;
}

}  // namespace gr::test
