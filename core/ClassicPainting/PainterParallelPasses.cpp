// The stroke passes of small brushes on worker threads (see ParallelPassRun.h):
// the painting thread's dispatch and commit loop, the workers' loop, the
// staleness test of a worker's result and the roll-back of a decision that
// changed.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>

#include "core/ClassicPainting/Painter.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"

namespace gr::ClassicPainting {
namespace {

// Brushes up to this size run their passes on the stroke threads: on large
// pictures the ladder's middle rungs (sizes of some 12 to 30 pixels) still
// lay strokes that seldom meet in flight, while each stroke of the largest
// brushes holds enough pixels to be shared out on the team.
constexpr float kLargestParallelBrush = 30;
// Worker painters per stroke thread: threads go on painting while results
// wait for their commits behind a slower stroke.
constexpr int kPaintersPerThread = 4;
// Pictures up to this many pixels (a preview's crop, a small photograph)
// blur the next reference ahead on every rung: their three planes come to
// some 50 MB at most, while on the painting thread the blur between two
// passes holds up the painting.
constexpr int64_t kAlwaysBlurAheadPixels = int64_t{1} << 22;
constexpr int kWaitRounds = 2000;
constexpr int kUnitsPerRound = 8;
// One pause unit: enough pause instructions for about a third of a
// microsecond on current processors, so that the whole wait (some
// milliseconds) outlasts the painting of a small stroke and the painting
// thread takes an item over only from a worker that is stuck.
constexpr int kPausesPerUnit = 16;
constexpr int kSpinsBeforeYield = 64;
constexpr int kYieldsBeforeSleep = 64;
constexpr int kSleepMicroseconds = 20;

std::atomic_ref<int32_t> StateOf(SpecItem& item) { return std::atomic_ref<int32_t>(item.State); }
std::atomic_ref<bool> AbortedOf(SpecItem& item) { return std::atomic_ref<bool>(item.Aborted); }

void PauseUnits(int count) {
  for (int k = 0; k < count * kPausesPerUnit; ++k) _mm_pause();
}

// Spins a little, then gives the processor away: first by yielding, then,
// when the wait goes on, by short sleeps, so that idle workers leave the
// processors to the painting thread on a busy machine.
class Waiter {
 public:
  void Wait() {
    ++Rounds;
    if (Rounds <= kSpinsBeforeYield) {
      PauseUnits(1);
    } else if (Rounds <= kSpinsBeforeYield + kYieldsBeforeSleep) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(kSleepMicroseconds));
    }
  }
  void Reset() { Rounds = 0; }

 private:
  int Rounds = 0;
};

}  // namespace

// ---- The run --------------------------------------------------------------------------

SpecRun::SpecRun(int64_t capacity, int cellColumns, int cellRows, std::vector<std::unique_ptr<Painter>>& workers,
                 Painter& main, bool fillPass, const SpeculationHooks& hooks)
    : ItemCapacity(std::max<int64_t>(1, capacity)),
      CellGeneration(static_cast<size_t>(cellColumns) * static_cast<size_t>(cellRows), -1),
      Scratch(workers.size() / kPaintersPerThread + 1),
      Busy(std::make_unique<Flag[]>(workers.size())),
      Workers(workers),
      CellColumns(cellColumns),
      Main(main),
      FillPass(fillPass),
      Hooks(hooks) {
  // Zeroed pages from the system, touched only as the items are written.
  Items.reset(static_cast<SpecItem*>(std::calloc(static_cast<size_t>(ItemCapacity), sizeof(SpecItem))));
  if (!Items) throw std::bad_alloc();
}

void SpecRun::Publish() {
  ++Tally.Items;
  Count.store(Count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void SpecRun::QueueStroke(const StrokeCall& call, float margin) {
  SpecItem& item = Items.get()[Count.load(std::memory_order_relaxed)];
  item.Call = call;
  item.BoxX0 = static_cast<int32_t>(std::floor(call.X - margin));
  item.BoxY0 = static_cast<int32_t>(std::floor(call.Y - margin));
  item.BoxX1 = static_cast<int32_t>(std::ceil(call.X + margin));
  item.BoxY1 = static_cast<int32_t>(std::ceil(call.Y + margin));
  Publish();
}

void SpecRun::QueueCheck(int x, int y, int32_t index, bool predicted, uint32_t randomState) {
  SpecItem& item = Items.get()[Count.load(std::memory_order_relaxed)];
  item.IsCheck = true;
  item.Predicted = predicted;
  item.X = x;
  item.Y = y;
  item.Index = index;
  item.RandomState = randomState;
  item.State = 3;
  item.Generation = Generation.load(std::memory_order_relaxed);
  ++Tally.Checks;
  Publish();
}

bool SpecRun::Covered(int64_t j, int x, int y) const {
  const int64_t count = Count.load(std::memory_order_relaxed);
  for (int64_t k = j; k < count; ++k) {
    const SpecItem& item = Items.get()[k];
    if (item.IsCheck || item.Aborted) continue;
    if (x >= item.BoxX0 && x <= item.BoxX1 && y >= item.BoxY0 && y <= item.BoxY1) return true;
  }
  return false;
}

int SpecRun::TakePainter(int from) {
  const int painters = static_cast<int>(Workers.size());
  for (int q = 0; q < painters; ++q) {
    std::atomic<int32_t>& busy = Busy[static_cast<size_t>((from + q) % painters)].Value;
    int32_t free = 0;
    if (busy.load(std::memory_order_relaxed) == 0 &&
        busy.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) {
      return (from + q) % painters;
    }
  }
  return -1;
}

void SpecRun::FreePainter(int painter) {
  Busy[static_cast<size_t>(painter)].Value.store(0, std::memory_order_release);
}

void SpecRun::Work(int k) {
  Waiter waiter;
  while (!Stop.load(std::memory_order_acquire)) {
    if (PaintNext(k * kPaintersPerThread, true, Scratch[static_cast<size_t>(k)])) {
      waiter.Reset();
    } else if (PauseGate::IsPaused()) {
      // The painting thread stands at its next checkpoint while the gate is
      // closed; a thread with nothing to paint waits at the gate with it
      // instead of polling for items that cannot come.
      PauseGate::Wait();
      waiter.Reset();
    } else {
      waiter.Wait();
    }
  }
}

bool SpecRun::PaintNext(int from, bool strokeThread, StrokeScratch& scratch) {
  for (;;) {
    int64_t c = NextClaim.load(std::memory_order_acquire);
    if (c >= Count.load(std::memory_order_acquire)) return false;
    // Any free painter will do: the one a commit has just freed goes to a
    // thread that is awake, not to one that has gone to sleep.
    const int free = TakePainter(from);
    if (free < 0) return false;
    if (!NextClaim.compare_exchange_strong(c, c + 1, std::memory_order_acq_rel)) {
      FreePainter(free);
      continue;
    }
    SpecItem& item = Items.get()[c];
    int32_t expected = 0;
    if (!StateOf(item).compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      FreePainter(free);
      continue;
    }
    int32_t holder = -1;
    item.Worker = -1;
    if (AbortedOf(item).load(std::memory_order_relaxed)) {
      FreePainter(free);
    } else {
      holder = free;
      item.Worker = free;
      Painter& painter = *Workers[static_cast<size_t>(free)];
      ++painter.CellStampNow;
      painter.TouchedCount = 0;
      item.Generation = Generation.load(std::memory_order_acquire);
      painter.SwapScratch(scratch);
      try {
        if (strokeThread && Hooks.BeforeWorkerPaint) Hooks.BeforeWorkerPaint(item.Call);
        item.Kept = painter.PaintSpec(item.Call);
        if (item.Kept) painter.PrepareRelief();
      } catch (...) {
        item.Failed = true;
      }
      painter.SwapScratch(scratch);
    }
    expected = 1;
    if (!StateOf(item).compare_exchange_strong(expected, 2, std::memory_order_acq_rel) && holder >= 0) {
      FreePainter(holder);
    }
    return true;
  }
}

bool SpecRun::Stale(const Painter& worker, int32_t generation) const {
  for (int t = 0; t < worker.TouchedCount; ++t) {
    if (CellGeneration[static_cast<size_t>(worker.TouchedCells[static_cast<size_t>(t)])] >= generation) return true;
  }
  return false;
}

int64_t SpecRun::Commit(int64_t j) {
  SpecItem& item = Items.get()[j];
  if (item.IsCheck) return CommitCheck(j, item);
  CommitStroke(item);
  return -1;
}

int64_t SpecRun::CommitCheck(int64_t j, SpecItem& item) {
  if (item.Aborted) return -1;
  const bool forced = Tally.Rollbacks < Hooks.ForcedRollbacks;
  if (forced && j + 1 < Count.load(std::memory_order_relaxed) && !Items.get()[j + 1].IsCheck) {
    // Let a worker paint the next stroke first, so that the roll-back has a
    // painted result to throw away.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (StateOf(Items.get()[j + 1]).load(std::memory_order_acquire) != 2 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  }
  if (!forced) {
    const size_t cell = static_cast<size_t>((item.Y >> 3) * CellColumns + (item.X >> 3));
    if (CellGeneration[cell] < item.Generation) return -1;
    ++Tally.Rechecks;
    if (Main.NeedsStroke(item.X, item.Y, FillPass) == item.Predicted) return -1;
  }
  const int64_t count = Count.load(std::memory_order_relaxed);
  for (int64_t k = j + 1; k < count; ++k) {
    SpecItem& later = Items.get()[k];
    AbortedOf(later).store(true, std::memory_order_relaxed);
    ++Tally.Discarded;
    if (!later.IsCheck && StateOf(later).load(std::memory_order_acquire) == 2) ++Tally.DiscardedPainted;
  }
  Main.Rng.State = item.RandomState;
  Main.HasSecond = false;
  ++Tally.Rollbacks;
  return item.Index;
}

void SpecRun::CommitStroke(SpecItem& item) {
  int32_t s = 0;
  StateOf(item).compare_exchange_strong(s, 3, std::memory_order_acq_rel);
  const bool aborted = item.Aborted;
  if (s == 0 && !aborted) ++Tally.Unclaimed;
  if (s == 1) {
    // A worker is painting it: wait a while for the result (not for a
    // discarded item), then take the item over. Taking a discarded item
    // also lets the worker free its painter when it finishes.
    // While it waits, the painting thread paints later items the stroke
    // threads have not reached yet, as one of them would, when more are
    // waiting than there are stroke threads to take them.
    const int64_t threads = static_cast<int64_t>(Workers.size()) / kPaintersPerThread;
    for (int round = 0; !aborted && round < kWaitRounds; ++round) {
      const bool behind = Count.load(std::memory_order_relaxed) - NextClaim.load(std::memory_order_relaxed) > threads;
      if (behind && PaintNext(0, false, Scratch.back())) {
        ++Tally.PaintedAhead;
      } else {
        PauseUnits(kUnitsPerRound);
      }
      if (StateOf(item).load(std::memory_order_acquire) != 1) break;
    }
    int32_t expected = 1;
    if (StateOf(item).compare_exchange_strong(expected, 3, std::memory_order_acq_rel)) {
      if (!aborted) ++Tally.TakenOver;
    } else {
      s = expected;
    }
  }
  const int32_t holder = s == 2 ? item.Worker : -1;
  Painter* w = holder >= 0 ? Workers[static_cast<size_t>(holder)].get() : nullptr;
  if (w != nullptr && item.Failed) ++Tally.Failed;
  const bool stale = w != nullptr && !item.Failed && Stale(*w, item.Generation);
  if (stale && !aborted) ++Tally.Stale;
  const bool redo = w == nullptr || item.Failed || stale;
  if (redo && w != nullptr) {
    FreePainter(holder);
    w = nullptr;
  }
  if (!aborted) {
    if (redo) ++Tally.Redone;
    const bool kept = redo ? Main.PaintSpec(item.Call) : item.Kept;
    if (kept) {
      const Painter& source = redo ? Main : *w;
      if (redo) Main.PrepareRelief();
      ++Main.Work.Kept;
      Main.CompositeWhole(source);
      Main.ApplyRelief(source.OwnRelief);
      const int32_t now = Generation.load(std::memory_order_relaxed);
      for (int r = 0; r < source.BoxHeight; ++r) {
        const int start = source.SpanStart[static_cast<size_t>(r)], end = source.SpanEnd[static_cast<size_t>(r)];
        if (start > end) continue;
        const size_t row = static_cast<size_t>((r + source.BoxTop) >> 3) * static_cast<size_t>(CellColumns);
        for (int c = start >> 3; c <= end >> 3; ++c) CellGeneration[row + static_cast<size_t>(c)] = now;
      }
      Generation.fetch_add(1, std::memory_order_release);
      ++Tally.Commits;
    }
  }
  if (w != nullptr) FreePainter(holder);
}

// ---- The painter's side ----------------------------------------------------------------

bool Painter::ParallelForm(float size, bool fillPass, size_t points) const {
  return size <= kLargestParallelBrush && (Style.HatchCount <= 1 || fillPass) && points > 0 &&
         Parallelism::WorkerCount() - 1 >= 2;
}

bool Painter::BlurAhead(int rung, float size) const {
  if (PixelCount <= kAlwaysBlurAheadPixels) return true;
  return rung == 0 && Workers.empty() && !ParallelForm(size, false, 1) && !ParallelForm(size, true, 1);
}

void Painter::SyncWorker(Painter& worker) const {
  worker.Width = Width;
  worker.Height = Height;
  worker.PixelCount = PixelCount;
  worker.Scale = Scale;
  worker.CanvasSlack = CanvasSlack;
  worker.LengthScale = LengthScale;
  worker.CropX = CropX;
  worker.CropY = CropY;
  worker.FullWidth = FullWidth;
  worker.FullHeight = FullHeight;
  worker.PassPaintUse = PassPaintUse;
  worker.Style = Style;
  worker.Canvas = Canvas;
  worker.Lut = Lut;
  worker.ReferenceSigma = ReferenceSigma;
  worker.WeaveTileSize = WeaveTileSize;
  worker.CropLeft = CropLeft;
  worker.CropTop = CropTop;
  worker.PlaneOwner = this;
  worker.CellGridWidth = (Width + 7) >> 3;
  const size_t cells = static_cast<size_t>((Width + 7) >> 3) * static_cast<size_t>((Height + 7) >> 3);
  if (worker.CellStamp.size() != cells) {
    worker.CellStamp = std::vector<int32_t>(cells);
    worker.CellStampNow = 0;
  }
}

void Painter::ReleaseWorker(Painter& worker) {
  worker.Canvas = ColourPlanes();
  worker.Lut = std::make_shared<const PaletteLut>();
  worker.PlaneOwner = nullptr;
}

size_t Painter::ParallelLaying(const std::vector<Point>& points, float size, bool fillPass, bool finePass,
                               PassRecord& record) {
  // The relief of earlier strokes lands before this pass commits its own.
  ReliefTask.get();
  const int threadCount = Parallelism::WorkerCount() - 1;
  // The first parallel pass follows the largest brushes, whose boxes the
  // painter's buffers and relief jobs still hold; smaller brushes follow.
  if (Workers.empty()) ReleaseStrokeBuffers();
  while (Workers.size() < kPaintersPerThread * static_cast<size_t>(threadCount)) {
    Workers.push_back(std::make_unique<Painter>(WorkerOf{*this}));
  }
  const int64_t n = static_cast<int64_t>(points.size());
  const int64_t capacity = Hooks.Capacity > 0 ? Hooks.Capacity : 2 * n + 4096;
  SpecRun run(capacity, (Width + 7) >> 3, (Height + 7) >> 3, Workers, *this, fillPass, Hooks);
  for (const auto& worker : Workers) SyncWorker(*worker);
  int64_t i = 0, j = 0, reported = -1;
  std::vector<std::jthread> threads;
  auto end = [&] {
    run.Halt();
    threads.clear();  // joins
    for (const auto& worker : Workers) {
      ReleaseWorker(*worker);
      Work.Add(worker->Work);
      worker->Work = {};
    }
    Speculative = nullptr;
  };
  try {
    Speculative = &run;
    for (int k = 0; k < threadCount; ++k) threads.emplace_back([&run, k] { run.Work(k); });
    const int64_t window = kPaintersPerThread * static_cast<int64_t>(threadCount);
    for (;;) {
      const int64_t count = run.ItemCount();
      if (i < n && count - j < window && count + Style.HatchCount + 2 < capacity) {
        if (i % 32 == 0 && i > reported) {
          Checkpoint(static_cast<float>(i) / static_cast<float>(n));
          reported = i;
        }
        const Point p = points[static_cast<size_t>(i)];
        if (Hooks.OnDispatch) Hooks.OnDispatch(i, Rng.State);
        const bool needs = NeedsStroke(p.X, p.Y, fillPass);
        if (run.Covered(j, p.X, p.Y)) run.QueueCheck(p.X, p.Y, static_cast<int32_t>(i), needs, Rng.State);
        if (needs) LayAt(p.X, p.Y, size, fillPass, finePass);
        ++i;
      } else if (j == count) {
        break;
      } else {
        const int64_t r = run.Commit(j);
        ++j;
        if (r >= 0) i = r;
      }
    }
  } catch (...) {
    end();
    throw;
  }
  end();
  record.Parallel = true;
  record.Speculation = run.Counts();
  return static_cast<size_t>(i);
}

}  // namespace gr::ClassicPainting
