// Helpers of the drawing-effect tests: a guard that fixes the worker count
// for a scope, runs through the effect runner and the checks every effect
// shares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace gr::test {

// A colour gradient with a dark disc, a bright square and a thin dark bar:
// hard edges, soft tones and every colour channel in use.
inline PixelBuffer Scene(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t r = static_cast<uint32_t>(40 + 180 * x / (width > 1 ? width - 1 : 1));
      uint32_t g = static_cast<uint32_t>(60 + 150 * y / (height > 1 ? height - 1 : 1));
      uint32_t b = static_cast<uint32_t>((x * 7 + y * 3) % 200 + 30);
      int32_t dx = x - width / 3, dy = y - height / 2;
      if (dx * dx + dy * dy < (width / 5) * (width / 5)) r = 30, g = 20, b = 60;
      if (x > width * 3 / 5 && x < width * 4 / 5 && y > height / 5 && y < height / 2) r = 250, g = 240, b = 200;
      if (y > height * 3 / 4 && y < height * 3 / 4 + 3) r = g = b = 10;
      picture.Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return picture;
}

// Sets the user's core setting for the lifetime of the object.
class ScopedCores {
 public:
  explicit ScopedCores(int cores) : Previous(Parallelism::Cores.load()) { Parallelism::Cores.store(cores); }
  ~ScopedCores() { Parallelism::Cores.store(Previous); }
  ScopedCores(const ScopedCores&) = delete;
  ScopedCores& operator=(const ScopedCores&) = delete;

 private:
  int Previous;
};

// Runs an effect through the runner with the core setting and, when given,
// a fixed seed.
inline PixelBuffer RunWithCores(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& parameters,
                                int cores, std::optional<int32_t> seed = std::nullopt) {
  ScopedCores scoped(cores);
  EffectContext context;
  context.FixedSeed = seed;
  return EffectRunner::Run(id, source, parameters, &context);
}

// Checks that the registered effect leaves its source alone and gives the
// same bytes with one and eight workers; returns the picture.
inline PixelBuffer ExpectSameWithOneAndEightWorkers(int32_t id, const PixelBuffer& source,
                                                    const std::vector<int32_t>& parameters,
                                                    std::optional<int32_t> seed = std::nullopt) {
  EXPECT_TRUE(EffectRegistry::Find(id)) << id;
  PixelBuffer copy = source.Clone();
  PixelBuffer one = RunWithCores(id, source, parameters, 1, seed);
  PixelBuffer eight = RunWithCores(id, source, parameters, 8, seed);
  EXPECT_EQ(source, copy);
  EXPECT_EQ(one, eight);
  EXPECT_EQ(one.Width, source.Width);
  EXPECT_EQ(one.Height, source.Height);
  return one;
}

// Checks that a run whose token is already cancelled fails.
inline void ExpectCancelledRunFails(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& parameters) {
  EffectContext context;
  CancelSource cancel;
  context.Cancel = cancel.Token();
  cancel.Cancel();
  EXPECT_THROW(EffectRunner::Run(id, source, parameters, &context), OperationCanceled);
}

// Asks the live view from the progress callback (so from the effect's own
// threads, while other parts may still draw) and checks the snapshots' size;
// returns how many were taken before the run finished.
inline int ExpectLiveViewDuringRun(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& parameters) {
  EffectContext context;
  context.FixedSeed = 1;
  std::mutex lock;
  int taken = 0;
  context.Progress = [&](int32_t percent) {
    if (percent >= 100 || !context.LiveView) return;
    PixelBuffer snapshot = context.LiveView();
    std::lock_guard guard(lock);
    EXPECT_EQ(snapshot.Width, source.Width);
    EXPECT_EQ(snapshot.Height, source.Height);
    ++taken;
  };
  EffectRunner::Run(id, source, parameters, &context);
  return taken;
}

// True when some pixel's red, green and blue differ.
inline bool HasColour(const PixelBuffer& picture) {
  for (uint32_t p : picture.Pixels) {
    uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (r != g || g != b) return true;
  }
  return false;
}

}  // namespace gr::test
