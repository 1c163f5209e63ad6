#include "core/effects/stylize/ComicBook.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/RunScope.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/Cartoon.h"
#include "core/effects/stylize/ComicNet.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/SmoothEdges.h"
#include "core/image/WcPlanes.h"

namespace gr::ComicBook {

int32_t ScaledSize(int32_t size, double factor) {
  return std::max(16, RoundToInt32(static_cast<double>(size) * factor));
}

std::vector<float> Resize(const std::vector<float>& plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                          const WcKit& kit) {
  if (w1 == w2 && h1 == h2) return plane;
  std::vector<float> out = ZeroedVector<float>(static_cast<size_t>(w2) * h2);
  // The source columns and weight of every output column, once.
  std::vector<int32_t> left(w2), right(w2);
  std::vector<double> across(w2);
  for (int32_t col = 0; col < w2; ++col) {
    const double sx = std::clamp((col + 0.5) * w1 / w2 - 0.5, 0.0, static_cast<double>(w1 - 1));
    left[col] = static_cast<int32_t>(sx);
    right[col] = std::min(left[col] + 1, w1 - 1);
    across[col] = sx - left[col];
  }
  kit.Team.For(h2, [&](int64_t row) {
    const double sy = std::clamp((row + 0.5) * h1 / h2 - 0.5, 0.0, static_cast<double>(h1 - 1));
    const int32_t y0 = static_cast<int32_t>(sy);
    const int32_t y1 = std::min(y0 + 1, h1 - 1);
    const double fy = sy - y0;
    const float* r0 = plane.data() + static_cast<size_t>(y0) * w1;
    const float* r1 = plane.data() + static_cast<size_t>(y1) * w1;
    float* target = out.data() + static_cast<size_t>(row) * w2;
    for (int32_t col = 0; col < w2; ++col) {
      const int32_t x0 = left[col], x1 = right[col];
      const double fx = across[col];
      const double top = r0[x0] + (r0[x1] - r0[x0]) * fx;
      const double bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
      target[col] = F(top + (bottom - top) * fy);
    }
  });
  return out;
}

WcKit::Planes ResizeClamped(const WcKit::Planes& planes, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                            const WcKit& kit) {
  WcKit::Planes out = (w1 == w2 && h1 == h2) ? planes : WcPlanes::Resize(planes, w1, h1, w2, h2, kit);
  for (auto& plane : out) {
    kit.Team.ForRanges(static_cast<int64_t>(plane.size()), [&](int64_t start, int64_t end) {
      for (int64_t i = start; i < end; ++i) plane[i] = std::clamp(plane[i], 0.0f, 1.0f);
    });
  }
  return out;
}

double SmoothStep(double x, double lo, double hi) {
  const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

WcKit::Planes OnePlane(std::vector<float> plane) {
  WcKit::Planes planes;
  planes.push_back(std::move(plane));
  return planes;
}

Tensor StructureTensor(const WcKit::Planes& planes, int32_t width, int32_t height, double s1, double s2,
                       const WcKit& kit) {
  const size_t n = static_cast<size_t>(width) * height;
  Tensor t{ZeroedVector<float>(n), ZeroedVector<float>(n), ZeroedVector<float>(n)};
  for (const auto& plane : planes) {
    const std::vector<float> blurred = kit.Blur<float>(plane, width, height, s1, s1);
    const auto gradients = kit.Gradients(blurred, width, height);
    const std::vector<float>& gy = gradients[0];
    const std::vector<float>& gx = gradients[1];
    kit.Team.ForRanges(height, [&](int64_t start, int64_t end) {
      for (size_t i = static_cast<size_t>(start) * width; i < static_cast<size_t>(end) * width; ++i) {
        t.Jxx[i] += gx[i] * gx[i];
        t.Jyy[i] += gy[i] * gy[i];
        t.Jxy[i] += gx[i] * gy[i];
      }
    });
  }
  t.Jxx = kit.Blur<float>(std::move(t.Jxx), width, height, s2, s2);
  t.Jyy = kit.Blur<float>(std::move(t.Jyy), width, height, s2, s2);
  t.Jxy = kit.Blur<float>(std::move(t.Jxy), width, height, s2, s2);
  return t;
}

double Anisotropy(double jxx, double jyy, double jxy, double eps) {
  return std::sqrt((jxx - jyy) * (jxx - jyy) + 4 * jxy * jxy) / std::max(jxx + jyy, eps);
}

uint8_t ToByte(double x) { return static_cast<uint8_t>(std::clamp(x * 255 + 0.5, 0.0, 255.0)); }

double StretchFactor(double a, double limit) { return a < 1.1 ? 1.0 : std::min(a, limit); }

PixelBuffer SketchPreview(const WcKit::Planes& planes, int32_t width, int32_t height, const EffectContext& context) {
  PixelBuffer picture(width, height);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    picture.Pixels[i] = 0xFF000000u | static_cast<uint32_t>(ToByte(planes[0][i])) << 16 |
                        static_cast<uint32_t>(ToByte(planes[1][i])) << 8 | ToByte(planes[2][i]);
  }
  const std::vector<uint8_t> edges = Cartoon::Edges(picture, 55, 85, 20, context);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    const double ink = 1 - edges[i] / 255.0;
    auto c = [&](int k) {
      return static_cast<uint32_t>(ToByte((std::clamp(static_cast<double>(planes[k][i]), 0.0, 1.0) * 0.3 + 0.7) * ink));
    };
    picture.Pixels[i] = 0xFF000000u | c(0) << 16 | c(1) << 8 | c(2);
  }
  return picture;
}

}  // namespace gr::ComicBook

// ---- The effect --------------------------------------------------------------
//
// The ink and the ground of a picture depend on the whole picture only, so
// they are made once per picture object on background threads and kept in
// tables keyed by the object; the stages of the last painting are kept for
// the last picture a preview painted. Background threads own shared copies of
// what they read and are waited for at exit.

namespace gr::ComicBook {

namespace {

struct Tables;
Tables& State();

// Threads of their own for the background tasks, counted so that the program
// can wait for them at exit.
class BackgroundThreads {
 public:
  static BackgroundThreads& Get() {
    static BackgroundThreads threads;
    return threads;
  }
  ~BackgroundThreads() { Drain(); }

  void Start(std::function<void()> work) {
    {
      std::lock_guard lock(Mutex);
      ++Running;
    }
    try {
      Launch(std::move(work));
    } catch (...) {
      std::lock_guard lock(Mutex);
      --Running;
      Idle.notify_all();
      throw;
    }
  }

  void Drain() {
    std::unique_lock lock(Mutex);
    Idle.wait(lock, [&] { return Running == 0; });
  }

 private:
  // What the tasks use must outlive this object at exit, so it is made
  // first: the worker team's helpers, the tables and the network's weights.
  BackgroundThreads() {
    WorkTeam::StartHelpers();
    State();
    try {
      ComicNet::Weights();
    } catch (...) {
      // A network task reports the failure itself when it runs.
    }
  }

  void Launch(std::function<void()> work) {
    std::thread([this, work = std::move(work)]() mutable {
      // Work kept for later runs stops with none of them, but it pauses
      // with every run while the gate is closed.
      const RunScope scope{CancelToken::None()};
      try {
        work();
      } catch (...) {
        // A task hands its failure to whoever reads it; nothing else is owed.
      }
      work = nullptr;  // the captured copies go before the count does
      std::lock_guard lock(Mutex);
      --Running;
      Idle.notify_all();
    }).detach();
  }

  std::mutex Mutex;
  std::condition_variable Idle;
  int64_t Running = 0;
};

template <typename T>
std::shared_future<T> StartTask(std::function<T()> body) {
  auto promise = std::make_shared<std::promise<T>>();
  std::shared_future<T> future = promise->get_future().share();
  BackgroundThreads::Get().Start([promise, body = std::move(body)] {
    try {
      promise->set_value(body());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

// Runs body after the task has ended, whatever its outcome.
template <typename Task>
void After(const Task& task, std::function<void()> body) {
  BackgroundThreads::Get().Start([task, body = std::move(body)] {
    task.wait();
    body();
  });
}

template <typename Task>
bool RanToCompletion(const Task& task) {
  if (!task.valid() || task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  try {
    task.get();
    return true;
  } catch (...) {
    return false;
  }
}

template <typename Task>
bool Faulted(const Task& task) {
  return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !RanToCompletion(task);
}

// Values keyed by a picture object without keeping it alive: an entry is
// found by the object's address only while its weak pointer lives and goes
// once the picture is gone.
template <typename Value>
class WeakTable {
 public:
  Value* Find(const PixelBuffer* picture) {
    Purge();
    auto found = Map.find(picture);
    return found == Map.end() ? nullptr : &found->second.V;
  }
  std::shared_ptr<const PixelBuffer> Key(const PixelBuffer* picture) {
    Purge();
    auto found = Map.find(picture);
    return found == Map.end() ? nullptr : found->second.Key.lock();
  }
  Value& Put(const std::shared_ptr<const PixelBuffer>& picture, Value value) {
    Purge();
    Entry& entry = Map[picture.get()];
    entry.Key = picture;
    entry.V = std::move(value);
    return entry.V;
  }
  void Remove(const PixelBuffer* picture) { Map.erase(picture); }

 private:
  struct Entry {
    std::weak_ptr<const PixelBuffer> Key;
    Value V;
  };
  void Purge() { std::erase_if(Map, [](const auto& item) { return item.second.Key.expired(); }); }
  std::unordered_map<const PixelBuffer*, Entry> Map;
};

struct CropSlot {
  bool Has = false;
  InkTask Task;
  std::weak_ptr<const PixelBuffer> Key;
  int32_t CropX = 0, CropY = 0, Width = 0, Height = 0;
};

// Everything the effect keeps between runs, under one lock held briefly.
struct Tables {
  std::mutex Lock;
  WeakTable<InkTask> InkTasks;
  WeakTable<GroundTask> GroundTasks;
  WeakTable<std::shared_ptr<Stages>> StagesTable;
  WeakTable<PictureStats> StatsTable;
  std::weak_ptr<const PixelBuffer> Last;
  CropSlot Crop;
  InkMaker Maker;
};

Tables& State() {
  static Tables tables;
  return tables;
}

// The stand-in for the network, when one is set.
InkMaker Replacement() {
  Tables& t = State();
  std::lock_guard lock(t.Lock);
  return t.Maker;
}

InkMaker CurrentMaker() {
  if (InkMaker maker = Replacement()) return maker;
  return [](const PixelBuffer& picture, int32_t fw, int32_t fh) { return InkFor(picture, fw, fh); };
}

// A background task making the ink of a picture it owns.
InkTask StartInk(std::shared_ptr<const PixelBuffer> picture, int32_t fw, int32_t fh, InkMaker maker) {
  return StartTask<InkPlane>([picture = std::move(picture), fw, fh, maker = std::move(maker)] {
    return maker(*picture, fw, fh);
  });
}

InkTask InkTaskOf(const std::shared_ptr<const PixelBuffer>& picture) {
  InkMaker maker = CurrentMaker();
  Tables& t = State();
  std::lock_guard lock(t.Lock);
  if (InkTask* task = t.InkTasks.Find(picture.get())) return *task;
  return t.InkTasks.Put(picture, StartInk(picture, picture->Width, picture->Height, std::move(maker)));
}

// The picture's ground task; a new one starts once `after` has ended (none:
// at once).
GroundTask GroundTaskOf(const std::shared_ptr<const PixelBuffer>& picture, const InkTask* after) {
  Tables& t = State();
  std::lock_guard lock(t.Lock);
  if (GroundTask* task = t.GroundTasks.Find(picture.get())) return *task;
  auto promise = std::make_shared<std::promise<Ground>>();
  GroundTask task = promise->get_future().share();
  BackgroundThreads::Get().Start([picture, promise, after = after ? *after : InkTask()] {
    if (after.valid()) after.wait();
    try {
      promise->set_value(GroundFor(*picture));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return t.GroundTasks.Put(picture, std::move(task));
}

PictureStats StatsOf(const std::shared_ptr<const PixelBuffer>& reference, const WcKit& kit) {
  Tables& t = State();
  {
    std::lock_guard lock(t.Lock);
    if (PictureStats* stats = t.StatsTable.Find(reference.get())) return *stats;
  }
  const WcPlanes::FitPlanes fit = WcPlanes::FromPixelsFit(*reference, 512, kit);
  const PictureStats stats = Statistics(fit.Planes, fit.Width, fit.Height, kit);
  std::lock_guard lock(t.Lock);
  return t.StatsTable.Put(reference, stats);
}

// One call of the effect; background continuations keep it.
struct RunRecord {
  std::shared_ptr<const PixelBuffer> Whole;  // W, when the tables know it
  std::shared_ptr<EffectContext> Context;    // a copy for background paintings
  WcPlanes::AlphaBytes Alpha;
  int32_t Fw = 0, Fh = 0, W = 0, H = 0;
  int32_t Simplification = 50, ColourIntensity = 50, Contours = 50, Opacity = 100, Luminosity = 25;
};

struct Placement {
  bool Set = false;
  int32_t X = 0, Y = 0;
};

PixelBuffer Finish(const RunRecord& run, const WcKit::Planes& planes, const WcKit& kit, EffectContext& context) {
  PixelBuffer result = WcPlanes::ToPixels(planes[0], planes[1], planes[2], run.Alpha, run.W, run.H, kit);
  if (context.SmoothEdges.value_or(true)) result = SmoothEdges::Apply(std::move(result), context.Cancel);
  return result;
}

// The painting of a crop of the source (or of the whole source) that
// computes its own ground: no stage cache.
WcKit::Planes DirectPainting(const RunRecord& run, const WcKit& kit, EffectContext& context,
                             std::shared_ptr<const WcKit::Planes> planes, const InkTask& ink,
                             const GroundTask& ground, std::pair<int32_t, int32_t> offset, const PictureStats& stats) {
  Painting painting(kit, run.W, run.H, run.Fw, run.Fh, offset, context);
  return painting.Run(std::move(planes), ink, ground, stats, run.Simplification, run.ColourIntensity, run.Contours,
                      run.Opacity, run.Luminosity);
}

// The whole picture painted from its ground under the lock of its stage
// cache, cut to the run's crop; the ink may cover only a crop (placement).
WcKit::Planes RunPainting(const RunRecord& run, const WcKit& kit, EffectContext& context, bool silent,
                          const InkTask& ink, Placement placement, const PixelBuffer* source) {
  GroundTask ground;
  {
    Tables& t = State();
    std::lock_guard lock(t.Lock);
    if (GroundTask* task = t.GroundTasks.Find(run.Whole.get())) ground = *task;
  }
  if (!ground.valid()) {
    // Nothing to paint the whole picture from: the crop paints itself.
    if (source == nullptr) throw ArgumentError("the picture has no ground to paint from");
    auto planes = std::make_shared<const WcKit::Planes>(WcPlanes::FromPixels(*source, kit).Planes);
    const std::pair<int32_t, int32_t> offset =
        placement.Set ? std::pair<int32_t, int32_t>{0, 0} : context.CropOffset();
    return DirectPainting(run, kit, context, std::move(planes), ink, {}, offset, {});
  }
  const std::shared_ptr<Stages> stages = Prepare(run.Whole);
  std::lock_guard paintingLock(stages->Lock);
  Painting painting(kit, run.Fw, run.Fh, run.Fw, run.Fh, {0, 0}, context);
  const auto [cropX, cropY] = context.CropOffset();
  painting.Region = {true, cropX, cropY, run.W, run.H};
  painting.Cache = stages;
  painting.Silent = silent;
  painting.Placement = {placement.Set, placement.X, placement.Y};
  const Ground& made = ground.get();
  return painting.Run(made.Work, ink, ground, {}, run.Simplification, run.ColourIntensity, run.Contours, run.Opacity,
                      run.Luminosity);
}

// A silent painting on a background thread with a kit of its own; a
// cancelled one is dropped quietly. Returns whether it finished.
bool SilentPainting(const std::shared_ptr<RunRecord>& run, const InkTask& ink, Placement placement) {
  try {
    const WcKit kit(WorkTeam(run->Context->Cancel), true);
    RunPainting(*run, kit, *run->Context, true, ink, placement, nullptr);
    return true;
  } catch (const OperationCanceled&) {
    return false;
  }
}

// After the whole picture's network: the crop's ink is no longer needed, and
// the stages are filled with the whole ink.
void WarmWhole(const std::shared_ptr<RunRecord>& run) {
  const InkTask whole = InkTaskOf(run->Whole);
  After(whole, [run, whole] {
    {
      Tables& t = State();
      std::lock_guard lock(t.Lock);
      if (t.Crop.Has && t.Crop.Key.lock() == run->Whole) t.Crop = {};
    }
    if (RanToCompletion(whole) && !run->Context->Cancel.IsCancellationRequested()) {
      SilentPainting(run, whole, {});
    }
  });
}

// After the whole picture's ground: a silent painting with the crop's ink
// fills the stage cache and the window is told; then the whole network starts.
void AfterGround(const std::shared_ptr<RunRecord>& run, const InkTask& cropInk, const GroundTask& ground) {
  After(ground, [run, cropInk, ground] {
    if (RanToCompletion(ground) && ground.get().Work && !run->Context->Cancel.IsCancellationRequested()) {
      const auto [cropX, cropY] = run->Context->CropOffset();
      if (SilentPainting(run, cropInk, {true, cropX, cropY}) && run->Context->Notify) run->Context->Notify();
    }
    InkTaskOf(run->Whole);
  });
}

// After the crop's own network: the whole picture's ground starts at once.
void AfterCropInk(const std::shared_ptr<RunRecord>& run, const InkTask& cropInk) {
  After(cropInk, [run, cropInk] { AfterGround(run, cropInk, GroundTaskOf(run->Whole, nullptr)); });
}

// Waits for a task made on this thread's run before the run's planes go.
class JoinOnExit {
 public:
  explicit JoinOnExit(InkTask task) : Task(std::move(task)) {}
  ~JoinOnExit() {
    if (Task.valid()) Task.wait();
  }
  JoinOnExit(const JoinOnExit&) = delete;
  JoinOnExit& operator=(const JoinOnExit&) = delete;

 private:
  InkTask Task;
};

}  // namespace

std::shared_ptr<Stages> Prepare(const std::shared_ptr<const PixelBuffer>& picture) {
  Tables& t = State();
  std::lock_guard lock(t.Lock);
  const std::shared_ptr<const PixelBuffer> last = t.Last.lock();
  if (last && last != picture) t.StagesTable.Remove(last.get());
  t.Last = picture;
  if (std::shared_ptr<Stages>* stages = t.StagesTable.Find(picture.get())) return *stages;
  return t.StagesTable.Put(picture, std::make_shared<Stages>());
}

bool IsPrepared(const PixelBuffer& picture) {
  InkTask ink;
  GroundTask ground;
  {
    Tables& t = State();
    std::lock_guard lock(t.Lock);
    if (InkTask* task = t.InkTasks.Find(&picture)) ink = *task;
    if (GroundTask* task = t.GroundTasks.Find(&picture)) ground = *task;
  }
  return RanToCompletion(ink) && RanToCompletion(ground);
}

void SetInkMaker(InkMaker maker) {
  Tables& t = State();
  std::lock_guard lock(t.Lock);
  t.Maker = std::move(maker);
}

void WaitForBackgroundWork() { BackgroundThreads::Get().Drain(); }

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  const int32_t w = source.Width, h = source.Height;
  if (w < 2 || h < 2) return source.Clone();
  const WcKit kit(WorkTeam(context.Cancel), true);
  WcPlanes::PixelPlanes pixels = WcPlanes::FromPixels(source, kit);

  auto run = std::make_shared<RunRecord>();
  run->Alpha = std::move(pixels.Alpha);
  run->W = run->Fw = w;
  run->H = run->Fh = h;
  run->Simplification = ParamOr50(p1);
  run->ColourIntensity = ParamOr50(p2);
  run->Contours = ParamOr50(p3);
  run->Opacity = p4 >= 0 && p4 <= 100 ? p4 : 100;
  run->Luminosity = ParamOr50(p5);
  auto planes = std::make_shared<const WcKit::Planes>(std::move(pixels.Planes));

  const bool patch = context.PatchSource != nullptr;
  const bool crop = !patch && context.FullWidth > 0;
  PictureStats stats;
  const std::shared_ptr<const PixelBuffer> reference = context.FullWidth > 0 ? context.FullSource : context.PatchSource;
  if (reference) {
    if (context.FullWidth > 0) run->Whole = reference;
    run->Fw = reference->Width;
    run->Fh = reference->Height;
    stats = StatsOf(reference, kit);
  }
  if (!patch && !crop) {
    // A whole picture that a preview registered has its tasks in the tables.
    Tables& t = State();
    std::lock_guard lock(t.Lock);
    run->Whole = t.InkTasks.Key(&source);
    if (!run->Whole) run->Whole = t.GroundTasks.Key(&source);
  }
  if (run->Whole) {
    Tables& t = State();
    std::lock_guard lock(t.Lock);
    if (InkTask* task = t.InkTasks.Find(run->Whole.get()); task != nullptr && Faulted(*task)) {
      t.InkTasks.Remove(run->Whole.get());
    }
    if (GroundTask* task = t.GroundTasks.Find(run->Whole.get()); task != nullptr && Faulted(*task)) {
      t.GroundTasks.Remove(run->Whole.get());
    }
  }
  InkTask ink;
  GroundTask ground;
  std::optional<JoinOnExit> join;
  if (patch || (crop && !run->Whole)) {
    ink = StartInk(std::make_shared<const PixelBuffer>(source.Clone()), run->Fw, run->Fh, CurrentMaker());
  } else if (!crop) {
    if (run->Whole) {
      ink = InkTaskOf(run->Whole);
      ground = GroundTaskOf(run->Whole, &ink);
    } else {
      // Headless and scripted runs: nothing is kept, and the network stops
      // with the run.
      auto promise = std::make_shared<std::promise<InkPlane>>();
      ink = InkTask(promise->get_future().share());
      const InkMaker maker = Replacement();
      std::thread([promise, &source, maker, cancel = context.Cancel, w, h] {
        // The network works for the run: it pauses and stops with it.
        const RunScope scope(cancel);
        try {
          promise->set_value(maker ? maker(source, w, h) : InkFor(source, w, h, cancel));
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      }).detach();
      join.emplace(ink);
    }
  } else {
    run->Context = std::make_shared<EffectContext>(context);
    InkTask wholeInk;
    GroundTask wholeGround;
    {
      Tables& t = State();
      std::lock_guard lock(t.Lock);
      if (InkTask* task = t.InkTasks.Find(run->Whole.get())) wholeInk = *task;
      if (GroundTask* task = t.GroundTasks.Find(run->Whole.get())) wholeGround = *task;
    }
    const bool groundReady = RanToCompletion(wholeGround) && wholeGround.get().Work != nullptr;
    if (groundReady && RanToCompletion(wholeInk)) {
      return Finish(*run, RunPainting(*run, kit, context, false, wholeInk, {}, &source), kit, context);
    }
    InkTask cropInk;
    {
      InkMaker maker = CurrentMaker();
      Tables& t = State();
      std::lock_guard lock(t.Lock);
      CropSlot& slot = t.Crop;
      if (!slot.Has || slot.Key.lock() != run->Whole || slot.CropX != context.CropX || slot.CropY != context.CropY ||
          slot.Width != w || slot.Height != h || Faulted(slot.Task)) {
        slot = {true, {}, run->Whole, context.CropX, context.CropY, w, h};
        slot.Task = StartInk(std::make_shared<const PixelBuffer>(source.Clone()), run->Fw, run->Fh, std::move(maker));
      }
      cropInk = slot.Task;
    }
    if (groundReady && RanToCompletion(cropInk)) {
      WarmWhole(run);
      return Finish(*run, RunPainting(*run, kit, context, false, cropInk, {true, context.CropX, context.CropY}, &source),
                    kit, context);
    }
    AfterCropInk(run, cropInk);
    ink = cropInk;
  }

  // The ink covers this source itself, so the painting starts at its corner.
  WcKit::Planes painted = DirectPainting(*run, kit, context, std::move(planes), ink, ground, {0, 0}, stats);
  PixelBuffer result = WcPlanes::ToPixels(painted[0], painted[1], painted[2], run->Alpha, w, h, kit);
  ReleaseStorage(painted);
  if (context.WorksOnWholePicture() && context.LiveViewWanted) {
    context.SetLiveView(std::make_shared<PixelBuffer>(result.Clone()));
  }
  if (context.SmoothEdges.value_or(true)) result = SmoothEdges::Apply(std::move(result), context.Cancel);
  return result;
}

}  // namespace gr::ComicBook

namespace {
const gr::EffectRegistration registration{510, &gr::ComicBook::Apply};
}  // namespace
