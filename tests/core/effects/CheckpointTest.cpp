// The checkpoint protocol every effect follows: wait on the pause gate, test
// the cancellation, report progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using namespace std::chrono_literals;

// Keeps the process-wide gate and worker setting as other tests expect them.
class Checkpoints : public testing::Test {
 protected:
  void TearDown() override {
    PauseGate::SetPaused(false);
    Parallelism::Cores = 0;
  }
};

TEST_F(Checkpoints, RowLoopsReportEvery64Rows) {
  std::mutex mutex;
  std::multiset<int32_t> reported;
  EffectContext context;
  context.Progress = [&](int32_t percent) {
    std::lock_guard lock(mutex);
    reported.insert(percent);
  };
  for (int cores : {1, 8}) {
    Parallelism::Cores = cores;
    reported.clear();
    WorkTeam(context.Cancel).For(200, [&](int64_t row) { context.RowCheckpoint(row, 200); });
    EXPECT_EQ(reported, (std::multiset<int32_t>{0, 32, 64, 96})) << cores;
  }
  reported.clear();
  for (int64_t row = 0; row < 450; ++row) context.RowCheckpoint(row, 450, 200);
  EXPECT_EQ(reported, (std::multiset<int32_t>{0, 44, 88}));
}

TEST_F(Checkpoints, StagesReportTheirPercentage) {
  std::vector<int32_t> reported;
  EffectContext context;
  context.Progress = [&](int32_t percent) { reported.push_back(percent); };
  for (int32_t stage : {28, 32, 40, 90, 100}) context.StageCheckpoint(stage);
  EXPECT_EQ(reported, (std::vector<int32_t>{28, 32, 40, 90, 100}));
  EffectContext silent;
  EXPECT_NO_THROW(silent.StageCheckpoint(50));  // nobody listens
}

TEST_F(Checkpoints, ACancelledRunStopsBeforeReporting) {
  CancelSource cancel;
  cancel.Cancel();
  int reports = 0;
  EffectContext context;
  context.Cancel = cancel.Token();
  context.Progress = [&](int32_t) { ++reports; };
  EXPECT_THROW(context.RowCheckpoint(0, 10), OperationCanceled);
  EXPECT_THROW(context.StageCheckpoint(10), OperationCanceled);
  EXPECT_EQ(reports, 0);
}

// Close the gate, cancel the run, open the gate: the effect waits through the
// cancel and stops at its cancellation test once the gate opens.
TEST_F(Checkpoints, PauseThenCancelThenResume) {
  std::atomic<int64_t> rowsDone{0};
  std::atomic<int64_t> arrived{0};
  auto rows = [&](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                  EffectContext& context) {
    WorkTeam(context.Cancel).For(source.Height, [&](int64_t y) {
      ++arrived;
      context.RowCheckpoint(y, source.Height);
      ++rowsDone;
    });
    return source.Clone();
  };
  EffectRegistry::ScopedReplacement effect(204, {rows, rows});
  PixelBuffer source = test::Filled(8, 256, 0xFF000000u);

  for (int cores : {1, 2}) {
    Parallelism::Cores = cores;
    rowsDone = 0;
    arrived = 0;
    CancelSource cancel;
    EffectContext context;
    context.Cancel = cancel.Token();
    PauseGate::SetPaused(true);
    auto run = std::async(std::launch::async, [&] { return EffectRunner::Run(204, source, {0, 0, 0, 0, 0}, &context); });
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout) << cores;
    // Cancel only once a row stands at the closed gate: a loop that has not
    // started a row yet may rightly stop at its own cancellation test.
    while (arrived.load() == 0) std::this_thread::sleep_for(1ms);
    cancel.Cancel();
    // Cancelling does not end a wait at a closed gate.
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout) << cores;
    EXPECT_EQ(rowsDone.load(), 0) << cores;
    PauseGate::SetPaused(false);
    EXPECT_THROW(run.get(), OperationCanceled) << cores;
    EXPECT_EQ(rowsDone.load(), 0) << cores;
  }
}

// A run paused in the middle goes on where it stood once the gate opens.
TEST_F(Checkpoints, PausedRunResumes) {
  Parallelism::Cores = 2;
  std::atomic<int64_t> rowsDone{0};
  std::promise<void> halfway;
  EffectContext context;
  auto work = std::async(std::launch::async, [&] {
    WorkTeam(context.Cancel).For(1, [&](int64_t) {
      for (int64_t y = 0; y < 100; ++y) {
        context.RowCheckpoint(y, 100);
        if (y == 50) {
          PauseGate::SetPaused(true);
          halfway.set_value();
        }
        ++rowsDone;
      }
    });
  });
  halfway.get_future().wait();
  EXPECT_EQ(work.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(rowsDone.load(), 51);
  PauseGate::SetPaused(false);
  work.get();
  EXPECT_EQ(rowsDone.load(), 100);
}

}  // namespace
}  // namespace gr
