// Stroke passes on worker threads: the sequential pass's picture with any
// thread count, the capacity fallback, check items, roll-backs, failing and
// slow workers, the painting thread painting ahead while it waits, and
// cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/ParallelPassRun.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/ParallelismForTests.h"
#include "PainterFixture.h"

namespace gr::ClassicPainting {
namespace {

BgrImage ScenePicture(int w, int h) {
  BgrImage p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const testing::Rgb c = testing::Scene(x, y, w, h);
      uint8_t* q = &p.Data[static_cast<size_t>(y) * static_cast<size_t>(p.Stride) + 3 * static_cast<size_t>(x)];
      q[0] = c.B;
      q[1] = c.G;
      q[2] = c.R;
    }
  }
  return p;
}

// Sets the core count for a scope, on a machine with fewer processors too.
struct Cores {
  explicit Cores(int n) : Processors(n) { Parallelism::Cores = n; }
  ~Cores() { Parallelism::Cores = 0; }
  Parallelism::ScopedProcessors Processors;
};

struct Painted {
  std::vector<uint8_t> Bytes;
  uint32_t State = 0;
  std::vector<PassRecord> Log;
  bool operator==(const Painted& o) const { return Bytes == o.Bytes && State == o.State; }
};

SpeculationCounts Total(const std::vector<PassRecord>& log) {
  SpeculationCounts t;
  for (const PassRecord& r : log) {
    t.Items += r.Speculation.Items;
    t.Checks += r.Speculation.Checks;
    t.Rechecks += r.Speculation.Rechecks;
    t.Rollbacks += r.Speculation.Rollbacks;
    t.Discarded += r.Speculation.Discarded;
    t.DiscardedPainted += r.Speculation.DiscardedPainted;
    t.Commits += r.Speculation.Commits;
    t.Redone += r.Speculation.Redone;
    t.Failed += r.Speculation.Failed;
    t.TakenOver += r.Speculation.TakenOver;
    t.PaintedAhead += r.Speculation.PaintedAhead;
  }
  return t;
}

int ParallelPasses(const std::vector<PassRecord>& log) {
  int count = 0;
  for (const PassRecord& r : log) count += r.Parallel ? 1 : 0;
  return count;
}

// A longSide above 0 sizes the brushes as for a picture with that long side.
Painted Paint(const std::string& style, int cores, int w, int h, const std::function<void(Painter&)>& setUp = {},
              int longSide = 0) {
  Cores scope(cores);
  EffectContext context;
  Painter p(ScenePicture(w, h), PainterStyles::FromName(style), context, longSide, false, 0, 0, 0, 0, false, false);
  if (setUp) setUp(p);
  const BgrImage out = p.Paint();
  return {out.Data, p.Rng.State, p.PassLog};
}

TEST(StrokePassWorkers, SameBytesWithOneTwoThreeAndEightWorkers) {
  for (const char* style : {"oil", "seurat", "renoir"}) {
    const Painted one = Paint(style, 1, 256, 192);
    EXPECT_EQ(ParallelPasses(one.Log), 0) << style;
    for (int cores : {1, 2, 3, 8}) {
      // Repeats shake out timing; the sequential counts need none.
      for (int run = 0; run < (cores <= 2 ? 1 : 5); ++run) {
        const Painted other = Paint(style, cores, 256, 192);
        ASSERT_TRUE(other == one) << style << " with " << cores << " workers, run " << run;
        if (cores <= 2) {
          EXPECT_EQ(ParallelPasses(other.Log), 0) << style << " " << cores;
        } else {
          EXPECT_GT(ParallelPasses(other.Log), 0) << style << " " << cores;
          EXPECT_GT(Total(other.Log).Commits, 0) << style << " " << cores;
        }
      }
    }
  }
}

TEST(StrokePassWorkers, MiddleBrushesOfALargePictureGiveTheSameBytesOnStrokeThreads) {
  // Brushes sized for a 12-megapixel picture: rungs of 12 to 30 pixels run
  // on the stroke threads, larger ones stay sequential.
  for (const char* style : {"oil", "seurat"}) {
    const Painted one = Paint(style, 1, 192, 128, {}, 4242);
    for (int run = 0; run < 3; ++run) {
      const Painted eight = Paint(style, 8, 192, 128, {}, 4242);
      ASSERT_TRUE(eight == one) << style << ", run " << run;
      int middle = 0;
      for (const PassRecord& r : eight.Log) {
        if (r.Size > 30) {
          EXPECT_FALSE(r.Parallel) << style << " " << r.Size;
        }
        if (r.Size > 12 && r.Size <= 30 && r.Points > 0) {
          EXPECT_TRUE(r.Parallel) << style << " " << r.Size;
          middle += r.Parallel && r.Speculation.Commits > 0 ? 1 : 0;
        }
      }
      EXPECT_GT(middle, 0) << style;
    }
  }
}

TEST(StrokePassWorkers, ExhaustedCapacityFinishesSequentiallyWithTheSameBytes) {
  const Painted one = Paint("oil", 1, 128, 96);
  const Painted small = Paint("oil", 8, 128, 96, [](Painter& p) { p.Hooks.Capacity = 40; });
  EXPECT_TRUE(small == one);
  bool tail = false;
  for (const PassRecord& r : small.Log) {
    if (!r.Parallel) continue;
    EXPECT_LE(r.Speculation.Items, 40);
    tail = tail || r.SequentialPoints > 0;
  }
  EXPECT_TRUE(tail);
}

TEST(StrokePassWorkers, ForcedRollBacksDiscardPaintedItemsAndRedrawTheSameNumbers) {
  const Painted one = Paint("oil", 1, 128, 96);
  // Per pass: the generator state at each point's latest dispatch; a point
  // dispatched again (an index not above the last one) is where a roll-back
  // resumed, and must start from the state it had then.
  std::map<int64_t, uint32_t> first;
  int redispatched = 0, differing = 0;
  const Painted forced = Paint("oil", 8, 128, 96, [&](Painter& p) {
    p.Hooks.ForcedRollbacks = 5;
    p.Hooks.OnDispatch = [&, pass = static_cast<size_t>(0), last = static_cast<int64_t>(-1),
                          log = &p.PassLog](int64_t index, uint32_t state) mutable {
      if (log->size() != pass) {
        pass = log->size();
        first.clear();
        last = -1;
      }
      if (index <= last) {
        ++redispatched;
        differing += first.at(index) != state ? 1 : 0;
      }
      first[index] = state;
      last = index;
    };
  });
  EXPECT_TRUE(forced == one);
  const SpeculationCounts t = Total(forced.Log);
  EXPECT_GE(t.Rollbacks, 1);
  EXPECT_GT(t.Discarded, 0);
  EXPECT_GT(t.DiscardedPainted, 0);
  EXPECT_GT(redispatched, 0);
  EXPECT_EQ(differing, 0);
}

TEST(StrokePassWorkers, AFailingWorkerLeavesItsStrokeToThePaintingThread) {
  const Painted one = Paint("oil", 1, 128, 96);
  const Painted failing = Paint("oil", 8, 128, 96, [](Painter& p) {
    p.Hooks.BeforeWorkerPaint = [](const StrokeCall& call) {
      if (call.Seed % 3 == 0) throw std::runtime_error("worker fault");
    };
  });
  EXPECT_TRUE(failing == one);
  EXPECT_GT(Total(failing.Log).Failed, 0);
}

TEST(StrokePassWorkers, AWaitThatRunsOutTakesTheItemOver) {
  const Painted one = Paint("oil", 1, 128, 96);
  std::atomic<int> slowed{0};
  const Painted slow = Paint("oil", 8, 128, 96, [&](Painter& p) {
    p.Hooks.BeforeWorkerPaint = [&](const StrokeCall&) {
      // Long enough that even a painting thread slowed by a loaded machine
      // reaches one of these strokes while its worker still sleeps.
      if (slowed.fetch_add(1) < 6) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
  });
  EXPECT_TRUE(slow == one);
  EXPECT_GT(Total(slow.Log).TakenOver, 0);
}

TEST(StrokePassWorkers, APaintingThreadThatWaitsPaintsLaterStrokesItselfWithTheSameBytes) {
  const Painted one = Paint("oil", 1, 128, 96);
  // Slow stroke threads leave queued strokes unclaimed while the painting
  // thread waits for the one in front.
  const Painted slow = Paint("oil", 8, 128, 96, [](Painter& p) {
    p.Hooks.BeforeWorkerPaint = [](const StrokeCall&) { std::this_thread::sleep_for(std::chrono::microseconds(500)); };
  });
  EXPECT_TRUE(slow == one);
  EXPECT_GT(Total(slow.Log).PaintedAhead, 0);
  EXPECT_GT(Total(slow.Log).Commits, Total(slow.Log).PaintedAhead);
}

TEST(StrokePassWorkers, CancellationJoinsTheWorkersBeforeItLeaves) {
  Cores scope(8);
  CancelSource cancel;
  EffectContext context;
  context.Cancel = cancel.Token();
  Painter p(ScenePicture(128, 96), PainterStyles::FromName("oil"), context, 0, false, 0, 0, 0, 0, false, false);
  std::atomic<bool> left{false};
  std::atomic<int> lateCalls{0};
  p.Hooks.OnDispatch = [&](int64_t index, uint32_t) {
    if (index == 40 && p.Speculative != nullptr) cancel.Cancel();
  };
  p.Hooks.BeforeWorkerPaint = [&](const StrokeCall&) {
    if (left.load()) lateCalls.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  EXPECT_THROW(p.Paint(), OperationCanceled);
  left.store(true);
  EXPECT_EQ(p.Speculative, nullptr);
  ASSERT_FALSE(p.Workers.empty());
  for (const auto& worker : p.Workers) {
    EXPECT_EQ(worker->PlaneOwner, nullptr);
    EXPECT_TRUE(worker->Canvas.empty());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(lateCalls.load(), 0);
}

// A painter ready for a fill pass: the reference blurred, bare canvas.
struct FillPainter {
  EffectContext Context;
  Painter P;
  std::vector<std::unique_ptr<Painter>> NoWorkers;
  SpeculationHooks Hooks;
  FillPainter() : P(ScenePicture(48, 36), PainterStyles::FromName("oil"), Context, 0, false, 0, 0, 0, 0, false, false) {
    P.BlurReference(2);
    P.CanvasSlack = 1;
    P.LengthScale = 1;
    P.PassPaintUse = 1;
  }
  SpecRun Run() { return SpecRun(16, (48 + 7) >> 3, (36 + 7) >> 3, NoWorkers, P, true, Hooks); }
  StrokeCall Call(float x, float y) const {
    StrokeCall call;
    call.X = x;
    call.Y = y;
    call.Size = 6;
    call.R = call.RefR = P.Reference[0][static_cast<size_t>(y) * 48 + static_cast<size_t>(x)];
    call.G = call.RefG = P.Reference[1][static_cast<size_t>(y) * 48 + static_cast<size_t>(x)];
    call.B = call.RefB = P.Reference[2][static_cast<size_t>(y) * 48 + static_cast<size_t>(x)];
    call.Seed = 11;
    return call;
  }
};

TEST(StrokePassWorkers, ACheckItemWhoseCellStayedUntouchedIsAcceptedWithoutATest) {
  FillPainter f;
  ASSERT_TRUE(f.P.NeedsStroke(20, 20, true));
  SpecRun run = f.Run();
  // The recorded answer is wrong, but nothing was committed into its cell.
  run.QueueCheck(20, 20, 3, false, 12345);
  const uint32_t state = f.P.Rng.State;
  EXPECT_EQ(run.Commit(0), -1);
  EXPECT_EQ(run.Counts().Rechecks, 0);
  EXPECT_EQ(run.Counts().Rollbacks, 0);
  EXPECT_EQ(f.P.Rng.State, state);
}

TEST(StrokePassWorkers, ACheckItemWhoseAnswerChangedRollsTheQueueBack) {
  FillPainter f;
  SpecRun run = f.Run();
  run.QueueStroke(f.Call(20.5f, 20.5f), 30);
  run.QueueCheck(20, 20, 7, true, 424242);
  run.QueueStroke(f.Call(30.5f, 10.5f), 30);
  EXPECT_EQ(run.Commit(0), -1);  // painted by this thread: no workers
  ASSERT_EQ(run.Counts().Commits, 1);
  ASSERT_FALSE(f.P.NeedsStroke(20, 20, true));
  EXPECT_EQ(run.Commit(1), 7);
  EXPECT_EQ(f.P.Rng.State, 424242u);
  EXPECT_TRUE(run.Item(2).Aborted);
  EXPECT_EQ(run.Counts().Rechecks, 1);
  EXPECT_EQ(run.Counts().Discarded, 1);
  const std::vector<float> canvas = f.P.Canvas[0];
  EXPECT_EQ(run.Commit(2), -1);  // discarded: neither painted nor committed
  EXPECT_EQ(run.Counts().Commits, 1);
  EXPECT_TRUE(f.P.Canvas[0] == canvas);
}

TEST(StrokePassWorkers, CoveredSeesOnlyLiveStrokeBoxesFromTheCommitPoint) {
  FillPainter f;
  SpecRun run = f.Run();
  run.QueueStroke(f.Call(20.5f, 20.5f), 4);  // box 16 .. 25
  run.QueueCheck(40, 30, 1, true, 1);
  EXPECT_TRUE(run.Covered(0, 16, 16));
  EXPECT_TRUE(run.Covered(0, 25, 25));
  EXPECT_FALSE(run.Covered(0, 26, 20));
  EXPECT_FALSE(run.Covered(0, 40, 30));  // check items have no box
  EXPECT_FALSE(run.Covered(1, 20, 20));  // committed already
}

}  // namespace
}  // namespace gr::ClassicPainting
