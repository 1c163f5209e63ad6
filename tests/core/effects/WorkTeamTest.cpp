#include "core/effects/WorkTeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/RunScope.h"

namespace gr {
namespace {

class WorkTeamTest : public testing::Test {
 protected:
  void SetUp() override { Parallelism::Cores = 8; }
  void TearDown() override { Parallelism::Cores = 0; }
};

TEST(WorkTeamChunks, Table) {
  struct Case {
    int64_t length;
    int workers;
    int64_t size;
    int64_t count;
  } cases[] = {{1000, 6, 42, 24}, {3, 8, 1, 3}, {10, 1, 3, 4}, {1, 8, 1, 1}, {64, 2, 8, 8}};
  for (const auto& c : cases) {
    auto chunks = WorkTeam::ChunksFor(c.length, c.workers);
    EXPECT_EQ(chunks.Size, c.size) << c.length << "/" << c.workers;
    EXPECT_EQ(chunks.Count, c.count) << c.length << "/" << c.workers;
  }
}

TEST_F(WorkTeamTest, ForRangesCoversEveryIndexOnce) {
  if (Parallelism::MachineProcessorCount() < 2) GTEST_SKIP() << "one processor";
  WorkTeam team;
  std::vector<std::atomic<int>> hits(1000);
  team.ForRanges(1000, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) hits[i]++;
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(WorkTeamSingle, OneWorkerRunsRangesInOrder) {
  Parallelism::Cores = 1;
  std::vector<std::pair<int64_t, int64_t>> seen;
  WorkTeam().ForRanges(10, [&](int64_t s, int64_t e) { seen.emplace_back(s, e); });
  Parallelism::Cores = 0;
  std::vector<std::pair<int64_t, int64_t>> expected{{0, 3}, {3, 6}, {6, 9}, {9, 10}};
  EXPECT_EQ(seen, expected);
}

TEST_F(WorkTeamTest, CancelledToken) {
  CancelSource source;
  source.Cancel();
  WorkTeam team(source.Token());
  int runs = 0;
  team.For(1, [&](int64_t) { ++runs; });
  EXPECT_EQ(runs, 1);
  if (Parallelism::MachineProcessorCount() < 2) return;
  std::atomic<int> parallelRuns{0};
  EXPECT_THROW(team.For(2, [&](int64_t) { ++parallelRuns; }), OperationCanceled);
  EXPECT_EQ(parallelRuns.load(), 0);
}

TEST_F(WorkTeamTest, FirstBodyErrorIsRethrownUnchanged) {
  if (Parallelism::MachineProcessorCount() < 2) GTEST_SKIP() << "one processor";
  WorkTeam team;
  try {
    team.For(100, [](int64_t i) {
      if (i == 37) throw std::invalid_argument("bad index");
    });
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad index");
  }
}

TEST_F(WorkTeamTest, NestedLoopsDoNotDeadlock) {
  WorkTeam team;
  std::atomic<int64_t> sum{0};
  team.For(64, [&](int64_t i) {
    team.For(64, [&](int64_t j) {
      team.For(4, [&](int64_t k) { sum += i * 1000 + j * 10 + k; });
    });
  });
  int64_t expected = 0;
  for (int64_t i = 0; i < 64; ++i)
    for (int64_t j = 0; j < 64; ++j)
      for (int64_t k = 0; k < 4; ++k) expected += i * 1000 + j * 10 + k;
  EXPECT_EQ(sum.load(), expected);
}

// Short loops one after another, from several threads at once: each index
// of each loop runs exactly once, whoever happens to be spinning or asleep.
TEST_F(WorkTeamTest, ManyShortLoopsFromSeveralThreads) {
  constexpr int kThreads = 4, kLoops = 2000, kCount = 24;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      WorkTeam team;
      for (int loop = 0; loop < kLoops; ++loop) {
        std::vector<std::atomic<int>> hits(kCount);
        team.For(kCount, [&](int64_t i) { hits[static_cast<size_t>(i)].fetch_add(1 + loop % 3); });
        for (auto& h : hits) wrong[static_cast<size_t>(t)] += h.load() != 1 + loop % 3;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// A loop that failed leaves nothing behind: the next loop of the same thread
// runs every index once and reports no old error; an inner loop's error
// reaches the outer caller unchanged.
TEST_F(WorkTeamTest, AFailureStaysWithItsLoop) {
  WorkTeam team;
  for (int round = 0; round < 200; ++round) {
    EXPECT_THROW(team.For(50, [&](int64_t i) {
      if (i == round % 50) throw std::out_of_range("round");
    }), std::out_of_range);
    std::atomic<int64_t> sum{0};
    EXPECT_NO_THROW(team.For(50, [&](int64_t i) { sum += i; }));
    EXPECT_EQ(sum.load(), 49 * 50 / 2);
  }
  EXPECT_THROW(team.For(8, [&](int64_t i) {
    team.For(8, [&](int64_t j) {
      if (i == 5 && j == 3) throw std::length_error("inner");
    });
  }), std::length_error);
}

// With one worker the loop itself never looks at the token: only the
// body's own checkpoint stops it.
TEST(WorkTeamSingle, CancellationIsSeenOnlyAtCheckpoints) {
  Parallelism::Cores = 1;
  CancelSource source;
  EffectContext context;
  context.Cancel = source.Token();
  WorkTeam team(source.Token());
  std::vector<int64_t> ran;
  team.For(10, [&](int64_t i) {
    ran.push_back(i);
    if (i == 3) source.Cancel();
  });
  EXPECT_EQ(ran.size(), 10u);
  ran.clear();
  EXPECT_THROW(team.For(10, [&](int64_t i) {
    context.Checkpoint();
    ran.push_back(i);
  }), OperationCanceled);
  EXPECT_TRUE(ran.empty());
  Parallelism::Cores = 0;
}

TEST(WorkTeamSingle, CheckpointStopsTheRowAfterTheCancel) {
  Parallelism::Cores = 1;
  CancelSource source;
  EffectContext context;
  context.Cancel = source.Token();
  std::vector<int64_t> ran;
  EXPECT_THROW(WorkTeam(source.Token()).For(10, [&](int64_t i) {
    context.Checkpoint();
    ran.push_back(i);
    if (i == 3) source.Cancel();
  }), OperationCanceled);
  EXPECT_EQ(ran, (std::vector<int64_t>{0, 1, 2, 3}));
  Parallelism::Cores = 0;
}

TEST(WorkTeamTwo, CancellationStopsTheLoop) {
  if (Parallelism::MachineProcessorCount() < 2) GTEST_SKIP() << "one processor";
  Parallelism::Cores = 2;
  CancelSource source;
  WorkTeam team(source.Token());
  EXPECT_EQ(team.Degree(), 2);
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> ran{0};
  EXPECT_THROW(team.For(10000, [&](int64_t) {
    if (!cancelled.exchange(true)) source.Cancel();
    ++ran;
  }), OperationCanceled);
  EXPECT_LT(ran.load(), 10000);
  Parallelism::Cores = 0;
}

TEST(WorkTeamTwo, ACancelDuringTheLastIndicesStillFails) {
  if (Parallelism::MachineProcessorCount() < 2) GTEST_SKIP() << "one processor";
  Parallelism::Cores = 2;
  CancelSource source;
  std::atomic<int> ran{0};
  EXPECT_THROW(WorkTeam(source.Token()).For(2, [&](int64_t) {
    ++ran;
    source.Cancel();
  }), OperationCanceled);
  EXPECT_GE(ran.load(), 1);
  Parallelism::Cores = 0;
}

// A team keeps the degree it was made with; made for one worker and used
// when more are allowed, it still runs a loop that honours the token.
TEST(WorkTeamTwo, DegreeIsFixedWhenTheTeamIsMade) {
  Parallelism::Cores = 1;
  CancelSource source;
  source.Cancel();
  WorkTeam team(source.Token());
  Parallelism::Cores = 8;
  EXPECT_EQ(team.Degree(), 1);
  int runs = 0;
  EXPECT_THROW(team.For(2, [&](int64_t) { ++runs; }), OperationCanceled);
  EXPECT_EQ(runs, 0);
  Parallelism::Cores = 0;
}


// Inside a run, a team made without the run's token stops with the run all
// the same, also in loops nested in the bodies on the helper threads.
TEST(WorkTeamTwo, TeamsWithoutATokenStopWithTheRun) {
  if (Parallelism::MachineProcessorCount() < 2) GTEST_SKIP() << "one processor";
  Parallelism::Cores = 2;
  CancelSource run;
  run.Cancel();
  std::atomic<int> ran{0};
  {
    const RunScope scope(run.Token());
    EXPECT_THROW(WorkTeam().For(100, [&](int64_t) { ++ran; }), OperationCanceled);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_THROW(RunScope::Checkpoint(), OperationCanceled);
  }
  // Outside the run nothing has changed.
  EXPECT_NO_THROW(WorkTeam().For(100, [&](int64_t) { ++ran; }));
  EXPECT_EQ(ran.load(), 100);
  EXPECT_NO_THROW(RunScope::Checkpoint());

  CancelSource later;
  std::atomic<int> inner{0}, failed{0};
  {
    const RunScope scope(later.Token());
    EXPECT_THROW(WorkTeam().For(8, [&](int64_t i) {
      if (i == 0) later.Cancel();
      try {
        WorkTeam().For(1000, [&](int64_t) { ++inner; });
      } catch (const OperationCanceled&) {
        ++failed;
        throw;
      }
    }), OperationCanceled);
  }
  EXPECT_GE(failed.load(), 1);
  Parallelism::Cores = 0;
}

// While the gate is closed, a parallel loop of a run starts no index beyond
// the first one each of its threads took.
TEST(WorkTeamTwo, RunLoopsWaitAtTheClosedGate) {
  if (Parallelism::MachineProcessorCount() < 2) GTEST_SKIP() << "one processor";
  Parallelism::Cores = 2;
  CancelSource run;
  std::atomic<int> ran{0};
  PauseGate::SetPaused(true);
  auto loop = std::async(std::launch::async, [&] {
    const RunScope scope(run.Token());
    WorkTeam().For(100, [&](int64_t) { ++ran; });
  });
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_LE(ran.load(), 2);
  PauseGate::SetPaused(false);
  loop.get();
  EXPECT_EQ(ran.load(), 100);
  Parallelism::Cores = 0;
}

}  // namespace
}  // namespace gr
