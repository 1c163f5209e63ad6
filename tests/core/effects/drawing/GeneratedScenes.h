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
