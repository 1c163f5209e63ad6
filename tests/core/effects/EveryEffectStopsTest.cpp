// Every effect, on a picture on which a run takes seconds, stops when it is
// cancelled a moment into the run, and stands still while the pause gate is
// closed. What the test asks is only that the run ends with the cancellation
// and that the process's processor time stops growing; the processor time
// taken meanwhile is written to the output for the reader (bench/cancel
// gives the figures at 12 megapixels).
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/drawing/GeneratedScenes.h"

namespace gr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits until the process takes almost no processor time (under 10 ms in a
// quarter of a second); false when it still works after two minutes.
bool Settles() {
  const Clock::time_point giveUp = Clock::now() + 120s;
  double before = CpuSeconds();
  while (Clock::now() < giveUp) {
    std::this_thread::sleep_for(250ms);
    const double now = CpuSeconds();
    if (now - before < 0.010) return true;
    before = now;
  }
  return false;
}

// The built effects of the catalogue (tests register stand-ins of their own).
std::vector<int32_t> BuiltEffects() {
  std::vector<int32_t> ids;
  for (int32_t id : EffectRegistry::Ids())
    if (EffectCatalog::Find(id)) ids.push_back(id);
  return ids;
}

class EveryEffect : public testing::Test {
 protected:
  // Two workers at least where the machine has them, so that the parallel
  // loops are the ones that have to stop.
  EveryEffect() : Cores(std::max(2, Parallelism::MachineProcessorCount())) {}
  void TearDown() override { PauseGate::SetPaused(false); }

  // A run of the effect at its defaults, on a thread of its own.
  struct Run {
    CancelSource Cancel;
    EffectContext Context;
    std::future<PixelBuffer> Result;
  };
  void Start(Run& run, int32_t id) {
    const std::array<int32_t, 5> defaults = EffectCatalog::Find(id)->Defaults;
    run.Context.Cancel = run.Cancel.Token();
    run.Result = std::async(std::launch::async, [this, &run, id, defaults] {
      return EffectRunner::Run(id, Picture, {defaults.begin(), defaults.end()}, &run.Context);
    });
  }

  // A megapixel: most effects take seconds on it.
  const PixelBuffer Picture = test::Scene(1200, 840);
  test::ScopedCores Cores;
};

TEST_F(EveryEffect, StopsWhenCancelled) {
  for (int32_t id : BuiltEffects()) {
    Run run;
    Start(run, id);
    // An effect that is done within the delay has nothing to stop.
    if (run.Result.wait_for(300ms) == std::future_status::ready) continue;
    const double atCancel = CpuSeconds();
    const Clock::time_point cancelled = Clock::now();
    run.Cancel.Cancel();
    EXPECT_THROW(run.Result.get(), OperationCanceled) << "effect " << id;
    const double wall = std::chrono::duration<double>(Clock::now() - cancelled).count();
    EXPECT_TRUE(Settles()) << "effect " << id << " still works after its run ended";
    std::printf("effect %d stopped in %.2f s, %.2f s of processor time\n", id, wall, CpuSeconds() - atCancel);
  }
}

TEST_F(EveryEffect, StandsStillWhilePaused) {
  for (int32_t id : BuiltEffects()) {
    Run run;
    Start(run, id);
    if (run.Result.wait_for(300ms) == std::future_status::ready) continue;
    const double atPause = CpuSeconds();
    PauseGate::SetPaused(true);
    EXPECT_TRUE(Settles()) << "effect " << id << " works on while paused";
    const double untilStill = CpuSeconds() - atPause;
    // Cancelled while paused, it stops once the gate opens.
    run.Cancel.Cancel();
    PauseGate::SetPaused(false);
    try {
      run.Result.get();
    } catch (const OperationCanceled&) {
    }
    std::printf("effect %d stood still after %.2f s of processor time\n", id, untilStill);
  }
}

}  // namespace
}  // namespace gr
