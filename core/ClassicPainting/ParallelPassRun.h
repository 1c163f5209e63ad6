// One stroke pass of small brushes spread over worker threads. The painting
// thread walks the pass's points in order, takes every decision and draws
// every random number; it queues each stroke as an item that worker threads
// render ahead of time on worker painters of their own (and so does the
// painting thread while it waits for a result), and commits the items
// strictly in queue order. A worker's result is used only when no
// commit since it started wrote into an 8 x 8 cell that the worker read or
// wrote; otherwise the painting thread renders the stroke again. A decision
// taken on a canvas still missing queued strokes is recorded as a check item
// and tested again at its commit; when the answer changed, every later item
// is discarded and the pass goes on from that point with the random state it
// had then. The picture is the sequential pass's with any number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/ClassicPainting/BoxPlane.h"
#include "core/ClassicPainting/StrokeCall.h"

namespace gr::ClassicPainting {

class Painter;

// The stroke buffers that only the rendering of a stroke uses, not its
// commit: a stroke thread lends one set to each worker painter it paints on,
// so that the painters holding results keep only the buffers of the result.
struct StrokeScratch {
  // Per box pixel; the body and grain serve the relief, which the stroke
  // thread works out before the commit, and so does the blur's row plane.
  BoxPlane PixDistance, PixAlong, PixAcross, PixEdgeDepth, PixHeadGap, ScoreBefore, ScoreAfter, ScoreAlpha;
  BoxPlane StrokeBody, StrokeGrain, ReliefTemp;
  std::vector<int32_t> PixStamp;
  // The render count that PixStamp's entries are compared with.
  int32_t RenderCount = 0;
  // Per sample, and per sample and bristle.
  std::vector<float> SampleAlong, SampleX, SampleY, SampleTx, SampleTy, SamplePressure, SampleBrightness, SampleSpread;
  std::vector<float> BristleOffset, BristleDeposit, BristleRidge, BristleInvLeft, BristleInvRight, BristleR, BristleG,
      BristleB, BristleContact, BristleLife, BristlePaint, TravelBefore, TravelAfter;
};

// One slot of the queue. Plain fields: State and Aborted are accessed
// through std::atomic_ref; the rest is written by one side before it
// publishes the slot (Count, or State 1 -> 2) and read after.
struct SpecItem {
  bool IsCheck;
  // A check item's needs-stroke answer when it was made.
  bool Predicted;
  // Set when a roll-back discarded the item.
  bool Aborted;
  int32_t X;
  int32_t Y;
  // The point's position in the pass's shuffled list (check items).
  int32_t Index;
  // The painter's generator state when the check item was made.
  uint32_t RandomState;
  StrokeCall Call;
  // The pixels the stroke can read or write, bounds included.
  int32_t BoxX0;
  int32_t BoxY0;
  int32_t BoxX1;
  int32_t BoxY1;
  // 0 queued, 1 claimed by a worker, 2 painted by a worker, 3 taken by the
  // painting thread.
  int32_t State;
  // The worker painter holding the result, -1 for none.
  int32_t Worker;
  // Commits so far when the check item was made or the worker started.
  int32_t Generation;
  bool Kept;
  bool Failed;
};

// Hooks for tests of the parallel passes; the defaults change nothing.
struct SpeculationHooks {
  // Item capacity instead of 2n + 4096 when above 0.
  int64_t Capacity = 0;
  // Runs on a worker thread before it renders a stroke; may throw or stall.
  std::function<void(const StrokeCall&)> BeforeWorkerPaint;
  // The first this many check items that reach their commit roll back as
  // though their answer had changed (after the next item, when it is a
  // stroke, has been painted by a worker, waiting at most a second).
  int ForcedRollbacks = 0;
  // Sees every dispatched point: its index and the generator state.
  std::function<void(int64_t index, uint32_t state)> OnDispatch;
};

// What one parallel pass did.
struct SpeculationCounts {
  int64_t Items = 0;
  int64_t Checks = 0;
  // Check items whose cell was written after they were made.
  int64_t Rechecks = 0;
  int64_t Rollbacks = 0;
  // Items discarded by roll-backs, and those of them a worker had painted.
  int64_t Discarded = 0;
  int64_t DiscardedPainted = 0;
  int64_t Commits = 0;
  // Strokes the painting thread rendered itself.
  int64_t Redone = 0;
  int64_t Failed = 0;
  // Items taken from a worker whose wait ran out, items no worker had
  // claimed yet, and worker results that a later commit made stale.
  int64_t TakenOver = 0;
  int64_t Unclaimed = 0;
  int64_t Stale = 0;
  // Items the painting thread painted on worker painters while it waited.
  int64_t PaintedAhead = 0;
};

class SpecRun {
 public:
  // Items (zeroed, untouched until written), CellGeneration all -1 and one
  // Busy entry per worker painter.
  SpecRun(int64_t capacity, int cellColumns, int cellRows, std::vector<std::unique_ptr<Painter>>& workers,
          Painter& main, bool fillPass, const SpeculationHooks& hooks);
  SpecRun(const SpecRun&) = delete;
  SpecRun& operator=(const SpecRun&) = delete;

  // The body of worker thread k: it paints each item it claims on any free
  // worker painter, which holds the result until the commit.
  void Work(int k);
  // Claims the next queued item and paints it on a free worker painter (the
  // search starts at from); false when there was none or no free painter.
  // The worker hook runs only on stroke threads.
  // The thread paints with its own set of rendering buffers.
  bool PaintNext(int from, bool strokeThread, StrokeScratch& scratch);
  // Whether an item from j below Count is a stroke, not aborted, whose box
  // holds (x, y).
  bool Covered(int64_t j, int x, int y) const;
  // Commits item j; -1, or the point index the pass resumes from after a
  // roll-back.
  int64_t Commit(int64_t j);
  // Appends a stroke item (a check item) and publishes it.
  void QueueStroke(const StrokeCall& call, float margin);
  void QueueCheck(int x, int y, int32_t index, bool predicted, uint32_t randomState);

  int64_t ItemCount() const { return Count.load(std::memory_order_relaxed); }
  int64_t Capacity() const { return ItemCapacity; }
  const SpecItem& Item(int64_t j) const { return Items.get()[j]; }
  void Halt() { Stop.store(true, std::memory_order_release); }
  const SpeculationCounts& Counts() const { return Tally; }

 private:
  struct FreeItems {
    void operator()(SpecItem* p) const { std::free(p); }
  };

  bool Stale(const Painter& worker, int32_t generation) const;
  // A free worker painter marked busy (the search starts at from), or -1;
  // and a painter marked free again.
  int TakePainter(int from);
  void FreePainter(int painter);
  int64_t CommitCheck(int64_t j, SpecItem& item);
  void CommitStroke(SpecItem& item);
  void Publish();

  // Each flag and counter that the workers poll on a cache line of its
  // own, so that polling does not slow the painting thread's writes.
  struct alignas(64) Flag {
    std::atomic<int32_t> Value{0};
  };

  std::unique_ptr<SpecItem, FreeItems> Items;
  int64_t ItemCapacity;
  std::vector<int32_t> CellGeneration;
  // One set of rendering buffers per stroke thread, the last one the
  // painting thread's for the strokes it paints ahead.
  std::vector<StrokeScratch> Scratch;
  std::unique_ptr<Flag[]> Busy;
  std::vector<std::unique_ptr<Painter>>& Workers;
  int CellColumns;
  alignas(64) std::atomic<int64_t> Count{0};
  alignas(64) std::atomic<int32_t> Generation{0};
  alignas(64) std::atomic<int64_t> NextClaim{0};
  alignas(64) std::atomic<bool> Stop{false};
  Painter& Main;
  bool FillPass;
  const SpeculationHooks& Hooks;
  alignas(64) SpeculationCounts Tally;
};

}  // namespace gr::ClassicPainting
