#include "core/effects/painting/ImpastoStrokes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/brushes/BrushSheet.h"
#include "core/brushes/Scratch.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr::ImpastoStrokes {
namespace {

constexpr double kPi = 3.141592653589793;
// The tries of a stroke go to the team, in this many groups, when they
// sample this many grid pixels in all (smaller strokes are not worth it).
constexpr int32_t kTryGroups = 8;
constexpr int64_t kSharedTrySamples = 10000;

int32_t R(double v) { return RoundToInt32(v); }

const std::vector<Brush>& DefaultBrushes() {
  static const std::vector<Brush> brushes = [] {
    std::vector<Brush> all = BrushKit::LoadBrushes(
        "DefaultBrushes.webp", [](const PixelBuffer& tile) { return BrushKit::DominantAngle(tile, 0, 1.0); });
    if (all.size() > 40) all.resize(40);
    return all;
  }();
  return brushes;
}

// Trial canvases of one size, lent to the bands and to the tries of their
// strokes and given back after: there are never more in use than threads at
// work, and each is made (and its pixels first touched) once per run.
class ScratchPool {
 public:
  explicit ScratchPool(int32_t side) : Side(side) {}
  std::unique_ptr<Scratch> Take() {
    {
      std::lock_guard guard(Lock);
      if (!Free.empty()) {
        std::unique_ptr<Scratch> scratch = std::move(Free.back());
        Free.pop_back();
        return scratch;
      }
    }
    return std::make_unique<Scratch>(Side);
  }
  void Give(std::unique_ptr<Scratch> scratch) {
    std::lock_guard guard(Lock);
    Free.push_back(std::move(scratch));
  }

 private:
  const int32_t Side;
  std::mutex Lock;
  std::vector<std::unique_ptr<Scratch>> Free;
};

// A scratch of the pool for as long as it lives.
class LentScratch {
 public:
  explicit LentScratch(ScratchPool& pool) : Pool(pool), Held(pool.Take()) {}
  ~LentScratch() { Pool.Give(std::move(Held)); }
  LentScratch(const LentScratch&) = delete;
  LentScratch& operator=(const LentScratch&) = delete;
  Scratch& operator*() const { return *Held; }

 private:
  ScratchPool& Pool;
  std::unique_ptr<Scratch> Held;
};

// A canvas's lock: held alone by commits, shared by comparisons. A commit
// that waits goes before comparisons that come after it, so comparisons
// that keep overlapping cannot hold a band's commit back.
class CanvasLock {
 public:
  void lock() {
    std::unique_lock guard(Mutex);
    ++WaitingWriters;
    Changed.wait(guard, [&] { return !Writing && Readers == 0; });
    --WaitingWriters;
    Writing = true;
  }
  void unlock() {
    {
      std::lock_guard guard(Mutex);
      Writing = false;
    }
    Changed.notify_all();
  }
  void lock_shared() {
    std::unique_lock guard(Mutex);
    Changed.wait(guard, [&] { return !Writing && WaitingWriters == 0; });
    ++Readers;
  }
  void unlock_shared() {
    bool last;
    {
      std::lock_guard guard(Mutex);
      last = --Readers == 0;
    }
    if (last) Changed.notify_all();
  }

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  int32_t Readers = 0, WaitingWriters = 0;
  bool Writing = false;
};

// The locks of a canvas, one for each stripe of its rows: a commit holds
// the stripes of the rows it writes alone, a comparison shares those of the
// rows it reads. Stripes are always taken top down, so two holders never
// wait on each other in a ring; strokes far apart go on side by side.
class StripeLocks {
 public:
  explicit StripeLocks(int32_t height)
      : Count(std::max((height + kRows - 1) / kRows, 1)), Locks(new CanvasLock[static_cast<size_t>(Count)]) {}

  // The stripes of rows y0..y1 held while it lives, shared or alone.
  class Held {
   public:
    Held(StripeLocks& locks, int32_t y0, int32_t y1, bool shared)
        : Locks(locks),
          First(std::clamp(y0 / kRows, 0, locks.Count - 1)),
          Last(std::clamp(y1 / kRows, First, locks.Count - 1)),
          Shared(shared) {
      for (int32_t i = First; i <= Last; ++i) Shared ? Locks.Locks[i].lock_shared() : Locks.Locks[i].lock();
    }
    ~Held() {
      for (int32_t i = Last; i >= First; --i) Shared ? Locks.Locks[i].unlock_shared() : Locks.Locks[i].unlock();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    StripeLocks& Locks;
    const int32_t First, Last;
    const bool Shared;
  };

 private:
  static constexpr int32_t kRows = 32;
  const int32_t Count;
  std::unique_ptr<CanvasLock[]> Locks;
};

// The state the bands of one run share.
class Painting {
 public:
  // The working pictures; the tips come with UseBrushes, before Run.
  Painting(const PixelBuffer& source, const Settings& settings, std::shared_ptr<PixelBuffer> result,
           const EffectContext& context, const WorkTeam& team)
      : S(settings),
        Final(std::move(result)),
        HasBackground(context.Background != nullptr),
        Team(team),
        Scratches(R(std::min(S.MaxSize, std::min(S.WorkWidth, S.WorkHeight) / 2) * 1.5) + 256) {
    const SamplingOptions linear = SamplingOptions::LinearMipmapNearest();
    W = S.WorkWidth, H = S.WorkHeight;
    WorkSource = Resample::Resize(source, W, H, linear, false);
    GW = std::min(W, 256);
    GH = std::max(R(static_cast<double>(GW) / W * H), 1);
    BrushKit::GradientMaps maps = BrushKit::Gradients(Resample::Resize(WorkSource, GW, GH, linear, false), false);
    Magnitude = std::move(maps.Magnitude);
    Angle = std::move(maps.Angle);
    WorkCanvas = HasBackground ? Resample::Resize(*Final, W, H, linear, false) : PixelBuffer(W, H);
    WorkLocks = std::make_unique<StripeLocks>(H);
    FinalLocks = std::make_unique<StripeLocks>(Final->Height);
  }

  void UseBrushes(const std::vector<Brush>& brushes) { Brushes = &brushes; }
  void Run(int32_t pass, int32_t levels, int32_t worker, int32_t workers, DelphiRandom& random,
           const CancelToken& token);
  // How many groups the bands of a pass run in, one group after another:
  // band b in group b mod the count. The bands of one group lie so far apart
  // that no stroke of one reaches the rows another reads or writes, so a
  // pass gives the same picture whatever the timing of the workers.
  int32_t Groups(int32_t pass, int32_t levels, int32_t workers) const;

  // Whether kept strokes are stamped again at full size. Their full-size
  // stamps are then laid onto Final after the band has moved on, each
  // band's in its own order, by the band or by threads with nothing else
  // to do: nothing in a pass reads Final.
  bool Deferred() const { return S.Scale != 1; }
  // One pass of the given bands: band(i) for each, and the full-size strokes
  // all laid before it returns.
  void PaintPass(const std::vector<int32_t>& bands, const std::function<void(int32_t)>& band);

 private:

  uint32_t Work(size_t k) const { return CanvasPixel(WorkCanvas, k); }
  size_t GradientIndex(int32_t X, int32_t Y) const {
    return static_cast<size_t>(static_cast<int64_t>(Y) * GH / H) * GW + static_cast<size_t>(static_cast<int64_t>(GW) * X / W);
  }

  // The pass's settings for one band.
  struct Pass {
    int32_t A, u, L, LF, SR, SRF, T, MinGain, Step, Tries, Spread, Gap, Sweeps, y0, y1, lo, hi;
    bool Late;
  };
  // The settings of a pass that every band shares (no rows yet).
  Pass Settle(int32_t pass, int32_t levels) const;

  const Settings S;
  const std::vector<Brush>* Brushes = nullptr;
  std::shared_ptr<PixelBuffer> Final;
  const bool HasBackground;
  const WorkTeam& Team;
  ScratchPool Scratches;
  // The bands at work in this pass.
  std::atomic<int32_t> Busy{0};
  int32_t W = 1, H = 1, GW = 1, GH = 1;
  PixelBuffer WorkSource;
  PixelBuffer WorkCanvas;
  std::vector<uint8_t> Magnitude;
  std::vector<float> Angle;
  // Commits into a canvas, and comparisons reaching past the band, hold its
  // locks over the rows they touch; comparisons only read, so they may
  // share them among themselves.
  std::unique_ptr<StripeLocks> WorkLocks, FinalLocks;

  // One band's pass: its settings, trial canvases and paint. Each try is
  // stamped on Spare. With a comparison grid of every pixel Spare changes
  // places with Trial when the try is the best so far, so the kept stroke
  // never has to be stamped again; with a coarser grid a try is stamped on
  // the grid's pixels alone and the kept one whole on Trial at the end. Only
  // the window (inside the cleared square) of a stamp is ever read, so
  // whatever an earlier stroke left outside it does not matter.
  // One try of a stroke: the tip and its turn.
  struct Try {
    const Brush* Tip;
    float Turn;
  };
  struct Band {
    int32_t Index = 0;
    Pass P;
    std::unique_ptr<Scratch> Trial;
    std::unique_ptr<Scratch> Spare;
    Paint Brush;
    std::vector<Try> Tries;
  };
  void Stroke(Band& band, int32_t X, int32_t Y, uint32_t c, DelphiRandom& random);

  // A kept stroke's full-size stamp, to be laid onto Final.
  struct FullStroke {
    const Brush* Tip = nullptr;
    float Turn = 0.0f;
    std::shared_ptr<const ColourFilter> Tint;
    int32_t X = 0, Y = 0, A = 0, SRF = 0, LF = 0;
  };
  // A band's full-size strokes still to be laid: one at a time is taken
  // out and laid before the next, so they are laid in the band's order.
  struct FullQueue {
    std::deque<FullStroke> Strokes;
    bool Laying = false;
  };
  // A band keeps this many full-size strokes waiting for others to lay
  // before it lays them itself.
  static constexpr size_t kWaiting = 4;
  void Lay(const FullStroke& stroke);
  // Lays strokes of band's queue until at most keep wait, or another
  // thread lays one of them; false when it laid none.
  bool LayQueued(int32_t band, size_t keep);
  // Lays the waiting strokes of any band while there are some (and, once
  // every band has started, until every band has finished).
  void Help(const CancelToken& token);
  std::vector<FullQueue> Queues;
  std::mutex QueueLock;
  std::condition_variable QueueChanged;
  // The bands of the pass at work now.
  std::vector<int32_t> Current;
  int32_t BandsStarted = 0, BandsLeft = 0, BandCount = 0;

  // The tries on the comparison grid, shared out among the team in groups
  // each on a scratch of its own; the kept try is the first of the best
  // value, as in the tries' own order. -1 when none is good enough.
  int32_t BestOnGrid(const Band& band, const std::vector<Try>& tries, int32_t ox, int32_t oy,
                     const ScratchWindow& window, bool crossesBand);
  // The try's score on the scratch: its value, or nothing when it does not
  // gain enough.
  std::optional<int64_t> Score(Scratch& trial, const Band& band, const Try& t, const Paint& paint, int32_t ox,
                               int32_t oy, const ScratchWindow& window, bool crossesBand);
};

Painting::Pass Painting::Settle(int32_t pass, int32_t levels) const {
  Pass p{};
  const double v = static_cast<double>(levels - pass) / levels;
  p.A = S.MinSize + R(v * ((((static_cast<double>(S.MaxSize - S.MinSize)) * v) * v) * v));
  p.u = std::max(p.A / S.Scale, 1);
  p.Late = pass > 0.7 * levels;
  p.L = R(p.u * 0.7) + 2;
  p.LF = R(p.A * 0.7) + 2;
  p.SR = static_cast<int32_t>(p.u * 0.71) + 5;
  p.SRF = static_cast<int32_t>(p.A * 0.71) + 5;
  p.T = R((100 - S.Quality) * 0.45) + 20;
  p.MinGain = R(static_cast<double>(p.u * p.u) * 0.35);
  p.Step = p.u > 80 ? 5 : p.u > 40 ? 4 : p.u > 20 ? 3 : p.u > 8 ? 2 : 1;
  p.Tries = S.Quality / 10 + 2;
  p.Spread = 4;
  if (p.u < 40) p.Tries = std::max(p.Tries / 2, 1), p.Spread = 1;
  if (p.u < 10) p.Tries = 1, p.Spread = 0;
  p.Gap = p.Late ? 1 : std::max(R(p.u * 0.8), 2);
  p.Sweeps = p.Late ? 1 : S.Iterations >= 80 ? 3 : S.Iterations >= 40 ? 2 : 1;
  return p;
}

int32_t Painting::Groups(int32_t pass, int32_t levels, int32_t workers) const {
  const int32_t rows = H / workers;
  if (workers <= 1 || rows <= 0) return std::max(workers, 1);
  // A stroke reads and writes working rows up to L from its centre row and
  // full-size rows up to LF from its full-size centre row; the centres lie
  // inside their band. Two bands need this many rows between them.
  const Pass p = Settle(pass, levels);
  const int32_t reach = std::max(p.L, (p.LF + S.Scale - 1) / S.Scale);
  const int32_t between = 2 * reach + 3;
  // Bands b and b + g have g - 1 whole bands of `rows` rows between them.
  return std::min(workers, 1 + (between + rows - 1) / rows);
}

void Painting::Run(int32_t pass, int32_t levels, int32_t worker, int32_t workers, DelphiRandom& random,
                   const CancelToken& token) {
  Pass p = Settle(pass, levels);
  const int32_t rows = H / workers;
  p.y0 = worker * rows;
  p.y1 = worker == workers - 1 ? H : p.y0 + rows;
  if (p.y1 <= p.y0) return;
  const std::vector<Block> blocks = p.Late ? Blocks(WorkSource, WorkCanvas, p.y0, p.y1, p.u, p.T) : std::vector<Block>{};

  Band band{worker, p, Scratches.Take(), Scratches.Take(), BrushKit::MakePaint(S.Opacity), {}};
  Busy.fetch_add(1, std::memory_order_relaxed);
  struct GiveBack {
    Painting& painting;
    Band& band;
    ~GiveBack() {
      painting.Busy.fetch_sub(1, std::memory_order_relaxed);
      painting.Scratches.Give(std::move(band.Trial));
      painting.Scratches.Give(std::move(band.Spare));
    }
  } giveBack{*this, band};
  const int32_t half = band.Trial->Half, size = band.Trial->Size;
  band.P.lo = std::max(half - p.L, 0);
  band.P.hi = std::min(half + p.L, size - 1);

  const int32_t y0 = p.y0, y1 = p.y1, gap = p.Gap;
  for (int32_t sweep = 1; sweep <= p.Sweeps; ++sweep) {
    int64_t budget = 0, attempts = 0, accepted = 0;
    int32_t X = 0, Y = 0;
    if (p.Late) {
      const double rate = static_cast<double>(F((S.Iterations / 100.0) * (S.Iterations / 100.0) * 8.0 + 0.002));
      const double area = static_cast<double>(static_cast<int64_t>(y1 - y0) * W) / std::max(p.u * p.u, 1);
      budget = Clamp<int64_t>(R(rate * area), 1, 100000);
    } else {
      int32_t j1 = 0, j2 = 0;
      if (sweep >= 2) {
        j1 = random.Next(gap);
        j2 = random.Next(gap);
      }
      Y = y0 + j2 + random.Next(gap / 2);
      X = j1 + random.Next(gap / 2);
    }
    for (bool first = true;; first = false) {
      PauseGate::Wait();
      token.ThrowIfCancellationRequested();
      uint32_t c = 0;
      if (p.Late) {
        if (++attempts > 20 * budget || accepted >= budget) break;
        const bool useBlock = !blocks.empty() && random.Next(100) < 80;
        if (useBlock) {
          const Block& b = blocks[static_cast<size_t>(random.Next(static_cast<int32_t>(blocks.size())))];
          X = b.X0 + random.Next(std::max(b.X1 - b.X0, 1));
          Y = b.Y0 + random.Next(std::max(b.Y1 - b.Y0, 1));
        } else {
          Y = y0 + random.Next(y1 - y0);
          X = random.Next(W);
        }
        const size_t k = static_cast<size_t>(Y) * W + X;
        c = WorkSource.Pixels[k];
        const int32_t err = BrushKit::ColourDistance(c, Work(k));
        const int32_t magnitude = Magnitude[GradientIndex(X, Y)];
        int32_t e;
        if (useBlock) {
          e = err > 30 ? 300 : 100;
        } else {
          e = magnitude;
          if (err > p.T + 20) {
            e = 300;
          } else if (err > p.T && magnitude < 100) {
            e = 120;
          }
          if (err < p.T && magnitude < 20) e = 5;
        }
        if (random.Next(255) >= std::min(e, 255)) continue;
        ++accepted;
        if ((c >> 24) < 10) continue;
      } else {
        if (!first) X += gap;
        if (Y >= y1) break;
        if (X >= W) {
          Y += gap;
          X = random.Next(gap / 2);
          if (Y >= y1) break;
          if (X >= W) continue;
        }
        const size_t k = static_cast<size_t>(Y) * W + X;
        c = WorkSource.Pixels[k];
        if ((c >> 24) < 10) continue;
        if (pass > 0 && !HasBackground && BrushKit::ColourDistance(c, Work(k)) < p.T) continue;
      }
      Stroke(band, X, Y, c, random);
    }
  }
}

void Painting::Stroke(Band& band, int32_t X, int32_t Y, uint32_t c, DelphiRandom& random) {
  const Pass& p = band.P;
  const size_t gi = GradientIndex(X, Y);
  const float angle = Magnitude[gi] <= 15 ? F(random.NextDouble() * 2 * kPi) : F(Angle[gi] + kPi / 2);
  band.Brush.ColourFilter = StampTint(c);
  struct Release {
    Paint& paint;
    ~Release() { paint.ColourFilter.reset(); }
  } release{band.Brush};
  const int32_t half = band.Trial->Half;
  const int32_t ox = X - half, oy = Y - half;
  const ScratchWindow window = Scratch::Window(p.lo, p.hi, ox, oy, W, H);
  if (window.Empty()) return;
  const bool crossesBand = oy + window.y0 < p.y0 || oy + window.y1 >= p.y1;
  const SamplingOptions linear = SamplingOptions::LinearMipmapNearest();

  // With a coarse comparison grid a try is stamped on the grid alone, and
  // only the kept one whole.
  const bool onGrid = p.Step > 1;
  const Brush* best = nullptr;
  float bestAngle = 0.0f;
  const std::vector<Brush>& tips = *Brushes;
  const auto count = static_cast<int32_t>(tips.size());
  if (onGrid) {
    std::vector<Try>& tries = band.Tries;
    tries.clear();
    for (int32_t t = 0; t < p.Tries; ++t) {
      const Brush& brush = tips[static_cast<size_t>(random.Next(count))];
      const double d = static_cast<double>(angle) - brush.Angle;
      for (int32_t i = -p.Spread; i <= p.Spread; ++i) tries.push_back({&brush, F(i * 0.08726646259971647 + d)});
    }
    const int32_t kept = BestOnGrid(band, tries, ox, oy, window, crossesBand);
    if (kept >= 0) best = tries[static_cast<size_t>(kept)].Tip, bestAngle = tries[static_cast<size_t>(kept)].Turn;
  } else {
    int64_t bestValue = -2147483647;
    for (int32_t t = 0; t < p.Tries; ++t) {
      const Brush& brush = tips[static_cast<size_t>(random.Next(count))];
      const double d = static_cast<double>(angle) - brush.Angle;
      for (int32_t i = -p.Spread; i <= p.Spread; ++i) {
        const Try one{&brush, F(i * 0.08726646259971647 + d)};
        const std::optional<int64_t> value = Score(*band.Spare, band, one, band.Brush, ox, oy, window, crossesBand);
        if (value && *value > bestValue) {
          best = &brush;
          bestAngle = one.Turn;
          bestValue = *value;
          std::swap(band.Trial, band.Spare);
        }
      }
    }
  }
  if (best == nullptr) return;
  Scratch& scratch = *band.Trial;
  if (onGrid) scratch.Stamp(*best, bestAngle, p.u, p.SR, linear, band.Brush);
  // The relief of a pixel depends on the stamp at and beside it alone, and
  // only the window is laid: the relief square cut to the window gives the
  // same laid pixels (the full-size relief lies inside its window).
  if (p.A > 15) {
    const int32_t reach = p.A / 2 + 2;
    scratch.Relief(p.A, 30, std::max({half - reach, 1, p.lo}), std::min({half + reach, scratch.Size - 2, p.hi}), false);
  }
  {
    const StripeLocks::Held held(*WorkLocks, oy + window.y0, oy + window.y1, false);
    scratch.Commit(WorkCanvas, ox, oy, window, false);
  }
  if (Deferred()) {
    {
      std::lock_guard guard(QueueLock);
      Queues[static_cast<size_t>(band.Index)].Strokes.push_back(
          {best, bestAngle, band.Brush.ColourFilter, X, Y, p.A, p.SRF, p.LF});
    }
    QueueChanged.notify_all();
    LayQueued(band.Index, kWaiting);
    return;
  }
  // At full scale the working stroke is the full-size stroke: the same tip,
  // size, clear radius and window.
  const int32_t fox = S.Scale * X - half, foy = S.Scale * Y - half;
  const ScratchWindow full = Scratch::Window(std::max(half - p.LF, 0), std::min(half + p.LF, scratch.Size - 1), fox,
                                             foy, Final->Width, Final->Height);
  const StripeLocks::Held held(*FinalLocks, foy + full.y0, foy + full.y1, false);
  scratch.Commit(*Final, fox, foy, full, false);
}

void Painting::Lay(const FullStroke& stroke) {
  // The stamp's window lies inside the square the stamp clears, so the
  // scratch's earlier pixels do not matter.
  const LentScratch lent(Scratches);
  Scratch& scratch = *lent;
  Paint paint = BrushKit::MakePaint(S.Opacity);
  paint.ColourFilter = stroke.Tint;
  scratch.Stamp(*stroke.Tip, stroke.Turn, stroke.A, stroke.SRF, SamplingOptions::LinearMipmapNearest(), paint);
  if (stroke.A > 15) scratch.ReliefCentre(stroke.A, 30);
  const int32_t half = scratch.Half;
  const int32_t fox = S.Scale * stroke.X - half, foy = S.Scale * stroke.Y - half;
  const ScratchWindow full = Scratch::Window(std::max(half - stroke.LF, 0), std::min(half + stroke.LF, scratch.Size - 1),
                                             fox, foy, Final->Width, Final->Height);
  const StripeLocks::Held held(*FinalLocks, foy + full.y0, foy + full.y1, false);
  scratch.Commit(*Final, fox, foy, full, false);
}

bool Painting::LayQueued(int32_t band, size_t keep) {
  FullQueue& queue = Queues[static_cast<size_t>(band)];
  bool laid = false;
  for (;;) {
    FullStroke stroke;
    {
      std::lock_guard guard(QueueLock);
      if (queue.Laying || queue.Strokes.size() <= keep) return laid;
      queue.Laying = true;
      stroke = std::move(queue.Strokes.front());
      queue.Strokes.pop_front();
    }
    struct Done {
      Painting& Of;
      FullQueue& Queue;
      ~Done() {
        {
          std::lock_guard guard(Of.QueueLock);
          Queue.Laying = false;
        }
        Of.QueueChanged.notify_all();
      }
    } done{*this, queue};
    Lay(stroke);
    laid = true;
  }
}

void Painting::Help(const CancelToken& token) {
  for (;;) {
    bool laid = false;
    for (int32_t b : Current) laid = LayQueued(b, 0) || laid;
    if (laid) continue;
    std::unique_lock guard(QueueLock);
    auto waiting = [&] {
      for (const FullQueue& q : Queues) {
        if (!q.Laying && !q.Strokes.empty()) return true;
      }
      return false;
    };
    // Waiting for strokes only while every band is at work: a band not yet
    // started may need this thread.
    if (waiting()) continue;
    if (BandsLeft == 0 || BandsStarted < BandCount || token.IsCancellationRequested()) return;
    QueueChanged.wait_for(guard, std::chrono::milliseconds(2));
  }
}

void Painting::PaintPass(const std::vector<int32_t>& bands, const std::function<void(int32_t)>& band) {
  const auto count = static_cast<int32_t>(bands.size());
  if (!Deferred()) {
    Team.For(count, [&](int64_t i) { band(bands[static_cast<size_t>(i)]); });
    return;
  }
  Queues = std::vector<FullQueue>(static_cast<size_t>(*std::max_element(bands.begin(), bands.end())) + 1);
  Current = bands;
  BandCount = BandsLeft = count;
  BandsStarted = 0;
  Team.For(int64_t{count} + 1, [&](int64_t i) {
    if (i == count) {
      Help(Team.Token());
      return;
    }
    const int32_t b = bands[static_cast<size_t>(i)];
    {
      std::lock_guard guard(QueueLock);
      ++BandsStarted;
    }
    auto leave = [&] {
      {
        std::lock_guard guard(QueueLock);
        --BandsLeft;
      }
      QueueChanged.notify_all();
    };
    try {
      band(b);
      // The band's own strokes first, all of them, then those of others.
      for (;;) {
        LayQueued(b, 0);
        std::unique_lock guard(QueueLock);
        const FullQueue& own = Queues[static_cast<size_t>(b)];
        if (own.Strokes.empty() && !own.Laying) break;
        QueueChanged.wait_for(guard, std::chrono::milliseconds(1));
      }
    } catch (...) {
      leave();
      throw;
    }
    leave();
    Help(Team.Token());
  });
}

std::optional<int64_t> Painting::Score(Scratch& trial, const Band& band, const Try& t, const Paint& paint, int32_t ox,
                                       int32_t oy, const ScratchWindow& window, bool crossesBand) {
  const Pass& p = band.P;
  const SamplingOptions linear = SamplingOptions::LinearMipmapNearest();
  if (p.Step > 1) {
    trial.StampGrid(*t.Tip, t.Turn, p.u, p.SR, linear, paint, window, p.Step, 0);
  } else {
    trial.Stamp(*t.Tip, t.Turn, p.u, p.SR, linear, paint);
  }
  TrialScore r;
  if (crossesBand) {
    const StripeLocks::Held held(*WorkLocks, oy + window.y0, oy + window.y1, true);
    r = trial.Compare(WorkSource, WorkCanvas, ox, oy, window, p.Step, 0, 0);
  } else {
    r = trial.Compare(WorkSource, WorkCanvas, ox, oy, window, p.Step, 0, 0);
  }
  const int64_t m = r.Count > 0 ? r.After / r.Count : INT_MAX;
  if (!(r.Gain > p.MinGain || (HasBackground && m <= 18))) return std::nullopt;
  return r.Gain - 2 * m;
}

int32_t Painting::BestOnGrid(const Band& band, const std::vector<Try>& tries, int32_t ox, int32_t oy,
                             const ScratchWindow& window, bool crossesBand) {
  const auto n = static_cast<int32_t>(tries.size());
  // Each group keeps the first of the best tries it took; of the groups'
  // the best wins, the earlier try among equals: the try the tries' own
  // order keeps. Values at or below the floor never count.
  struct Kept {
    int64_t Value = -2147483647;
    int32_t Index = -1;
  };
  const Pass& p = band.P;
  const int64_t samples = static_cast<int64_t>((window.x1 - window.x0) / p.Step + 1) * ((window.y1 - window.y0) / p.Step + 1);
  // The threads that bands leave free share in the tries, each band asking
  // for its part of them; while every thread paints a band of its own, each
  // band tries alone.
  const int32_t busy = std::max(Busy.load(std::memory_order_relaxed), 1);
  const int32_t share = (Team.Degree() + busy - 1) / busy;
  const int32_t groups = samples * n >= kSharedTrySamples ? std::clamp(share, 1, std::min(n, kTryGroups)) : 1;
  // Each group takes the next try not yet taken, so a helper that comes
  // late finds the tries taken and holds nothing up.
  Kept kept[kTryGroups];
  std::atomic<int32_t> next{0};
  auto group = [&](int64_t g) {
    int32_t q = next.fetch_add(1, std::memory_order_relaxed);
    if (q >= n) return;
    LentScratch trial(Scratches);
    const Paint paint = band.Brush;
    Kept& mine = kept[g];
    for (; q < n; q = next.fetch_add(1, std::memory_order_relaxed)) {
      const std::optional<int64_t> value =
          Score(*trial, band, tries[static_cast<size_t>(q)], paint, ox, oy, window, crossesBand);
      if (value && *value > mine.Value) mine = {*value, q};
    }
  };
  if (groups > 1) {
    Team.For(groups, group);
  } else {
    group(0);
  }
  Kept best;
  for (int32_t g = 0; g < groups; ++g) {
    if (kept[g].Index >= 0 && (kept[g].Value > best.Value || (kept[g].Value == best.Value && kept[g].Index < best.Index))) {
      best = kept[g];
    }
  }
  return best.Index;
}

}  // namespace

Settings SettingsFor(int32_t width, int32_t height, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  Settings s;
  s.MinSize = Clamp(R(p1 * 5.12), 3, 1024);
  s.MaxSize = Clamp(R(p2 * 5.12), s.MinSize, 2048);
  s.Iterations = Clamp(p3, 0, 100);
  s.Quality = Clamp(p4, 0, 100);
  const int32_t op = Clamp(p5, 0, 100);
  s.Scale = static_cast<int64_t>(width) * height > 1920000 && s.Quality < 98 ? 2 : 1;
  s.WorkWidth = std::max(width / s.Scale, 1);
  s.WorkHeight = std::max(height / s.Scale, 1);
  s.Opacity = std::max(F(op / 100.0), 0.05f);
  s.Levels = Clamp(R(s.Quality / 25.0) * 4 + 8, 6, 18);
  return s;
}

std::vector<Block> Blocks(const PixelBuffer& source, const PixelBuffer& canvas, int32_t y0, int32_t y1,
                          int32_t side, int32_t threshold) {
  std::vector<Block> blocks;
  const int32_t W = source.Width, bs = std::max(side, 32);
  for (int32_t a = y0; a < y1; a += bs) {
    const int32_t yb = std::min(a + bs, y1);
    for (int32_t g = 0; g < W; g += bs) {
      const int32_t x1 = std::min(g + bs, W);
      int64_t sum = 0, n = 0;
      for (int32_t r = Scratch::AlignUp(a, 4, 0); r < yb; r += 4) {
        for (int32_t col = Scratch::AlignUp(g, 4, 0); col < x1; col += 4) {
          const size_t k = static_cast<size_t>(r) * W + col;
          sum += BrushKit::ColourDistance(source.Pixels[k] | 0xFF000000u, CanvasPixel(canvas, k) | 0xFF000000u);
          ++n;
        }
      }
      if (n > 0 && sum / n > threshold) blocks.push_back({g, a, x1, yb});
    }
  }
  return blocks;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  auto result = std::make_shared<PixelBuffer>(BrushKit::BlankCanvas(source, context));
  context.SetLiveView(result);
  const int32_t W = source.Width, H = source.Height;
  if (W < 50 || H < 50) return result->Clone();
  const Settings settings = SettingsFor(W, H, p1, p2, p3, p4, p5);
  // The brush sheet loads (its pixels first touched) while the working
  // pictures are made.
  const WorkTeam team(context.Cancel);
  const std::vector<Brush>* defaults = nullptr;
  std::optional<Painting> made;
  team.For(2, [&](int64_t i) {
    if (i == 0) {
      defaults = &DefaultBrushes();
    } else {
      made.emplace(source, settings, result, context, team);
    }
  });
  Painting& painting = *made;
  const std::vector<Brush>* brushes = defaults;
  if (context.CustomBrushes && !context.CustomBrushes->AllOrientedBrushes().empty()) {
    brushes = &context.CustomBrushes->AllOrientedBrushes();
  }
  painting.UseBrushes(*brushes);

  const int32_t workers = std::max(context.Threads - 1, 1);
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  const int32_t seed = context.RecordSeed(static_cast<int32_t>(static_cast<uint32_t>(ticks)));
  std::vector<DelphiRandom> generators;
  for (int32_t i = 0; i < workers; ++i) {
    generators.emplace_back(static_cast<int32_t>(static_cast<uint32_t>(seed) + 7919u * static_cast<uint32_t>(i)));
  }
  for (int32_t pass = 0; pass <= settings.Levels; ++pass) {
    context.Checkpoint();
    // Bands near enough to reach each other's rows never run at once, so
    // the order in which their strokes land is fixed.
    const int32_t groups = painting.Groups(pass, settings.Levels, workers);
    for (int32_t group = 0; group < groups; ++group) {
      std::vector<int32_t> bands;
      for (int32_t b = group; b < workers; b += groups) bands.push_back(b);
      painting.PaintPass(bands, [&](int32_t band) {
        painting.Run(pass, settings.Levels, band, workers, generators[static_cast<size_t>(band)], context.Cancel);
      });
    }
    context.ReportProgress(R(pass * 100.0 / settings.Levels));
  }
  return result->Clone();
}

namespace {
const EffectRegistration registration{304, &Apply};
}  // namespace

}  // namespace gr::ImpastoStrokes
