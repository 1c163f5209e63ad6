#include "core/effects/painting/StochasticPainting.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/brushes/Scratch.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::StochasticPainting {
namespace {

constexpr double kPi = 3.141592653589793;

int32_t R(double v) { return RoundToInt32(v); }

// R for a value well inside the int range, as the processor rounds by
// default (to nearest, ties to even), without a library call.
int32_t NearInRange(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

// Every drawn pixel becomes white with alpha 1 - luma: dark marks turn into
// opaque coverage.
std::shared_ptr<const ColourFilter> CoverageFilter() {
  return ColourFilter::Matrix({0, 0, 0, 0, 1,  //
                               0, 0, 0, 0, 1,  //
                               0, 0, 0, 0, 1,  //
                               -0.299f, -0.587f, -0.114f, 0, 1});
}

int32_t Channel(uint32_t p, int shift) { return static_cast<int32_t>((p >> shift) & 0xFFu); }

// Canvas pixels, bounds inclusive.
struct Box {
  int32_t X0 = 0, Y0 = 0, X1 = -1, Y1 = -1;
  bool Meets(const Box& other) const { return X0 <= other.X1 && other.X0 <= X1 && Y0 <= other.Y1 && other.Y0 <= Y1; }
};

// The pixels of a square of half side half about (x, y) turned by rot, with
// two pixels to spare for the rounding of its edges and the drawing's
// antialiasing: what a stroke drawn or scored there may touch.
Box TurnedSquare(int32_t x, int32_t y, double half, float rot) {
  const double e = half * (std::abs(std::cos(static_cast<double>(rot))) + std::abs(std::sin(static_cast<double>(rot))));
  const auto lo = [](double v) { return static_cast<int32_t>(std::floor(v)) - 2; };
  const auto hi = [](double v) { return static_cast<int32_t>(std::ceil(v)) + 2; };
  return {lo(x - e), lo(y - e), hi(x + e), hi(y + e)};
}

// One stroke that won its place: where, turned how far, with which tip and
// colour, and the pixels its drawing may write.
struct Lay {
  int32_t X = 0, Y = 0;
  double Half = 0;
  float Rot = 0;
  const TemplateBrush* Brush = nullptr;
  uint32_t Colour = 0;
  Box Reach;
};

// The stroke's tip tinted with its colour, turned about its centre.
void Draw(Canvas& surface, gr::Paint& paint, const Lay& stroke) {
  const int32_t x = stroke.X, y = stroke.Y;
  const double half = stroke.Half;
  paint.ColourFilter = StampTint(stroke.Colour);
  surface.Save();
  surface.Translate(static_cast<float>(x), static_cast<float>(y));
  surface.RotateDegrees(F(stroke.Rot * 57.29577951308232));
  surface.Translate(static_cast<float>(-x), static_cast<float>(-y));
  const Rect to{F(x - half), F(y - half), F(x + half), F(y + half)};
  SamplingOptions drawn = SamplingOptions::LinearMipmapNearest();
  const std::shared_ptr<const PixelBuffer> tip = TipForSize(stroke.Brush->Tip.Image, to.Right - to.Left, drawn);
  surface.DrawImageRect(*tip, Rect{0, 0, static_cast<float>(tip->Width), static_cast<float>(tip->Height)}, to, drawn,
                        &paint);
  surface.Restore();
  surface.Flush();
  paint.ColourFilter.reset();
}

// Lays the strokes on the canvas while the painter scores the next ones. With
// helper threads a stroke is drawn once every stroke queued before it that may
// write the same pixels is down, so each pixel takes its strokes in the order
// they were queued; the painter settles the pixels it is about to read first,
// so it sees the canvas as if every stroke before had been drawn at once.
// Without helpers each stroke is drawn when it is queued.
class StrokeCrew {
 public:
  StrokeCrew(PixelBuffer& canvas, const gr::Paint& paint, int helpers) : Surface(canvas), Brush(paint) {
    for (int i = 0; i < helpers; ++i) Helpers.emplace_back([this, &canvas, paint] { Help(canvas, paint); });
  }
  ~StrokeCrew() {
    {
      std::lock_guard lock(Mutex);
      Stopping = true;
      Changed();
    }
    Events.notify_all();
    Helpers.clear();
  }
  StrokeCrew(const StrokeCrew&) = delete;
  StrokeCrew& operator=(const StrokeCrew&) = delete;

  void Queue(const Lay& stroke) {
    if (Helpers.empty()) {
      Draw(Surface, Brush, stroke);
      return;
    }
    {
      std::unique_lock lock(Mutex);
      while (Jobs.size() >= kMostQueued) Work(lock, Jobs.size());
      Jobs.push_back({stroke, State::Waiting});
      Changed();
    }
    Events.notify_all();
  }

  // Returns once no queued stroke may still write inside the box. Strokes
  // in the way that no helper has taken yet the painter draws itself rather
  // than wait for a helper to wake.
  void Settle(const Box& box) {
    if (Helpers.empty()) return;
    std::unique_lock lock(Mutex);
    while (true) {
      auto last = std::find_if(Jobs.rbegin(), Jobs.rend(),
                               [&](const Job& job) { return job.Now != State::Down && job.Stroke.Reach.Meets(box); });
      if (last == Jobs.rend()) return;
      Work(lock, static_cast<size_t>(Jobs.rend() - last));
    }
  }

  // Returns once every queued stroke is down.
  void Finish() {
    if (Helpers.empty()) return;
    std::unique_lock lock(Mutex);
    while (!Jobs.empty()) Work(lock, Jobs.size());
  }

 private:
  enum class State { Waiting, Drawing, Down };
  struct Job {
    Lay Stroke;
    State Now;
  };
  static constexpr size_t kMostQueued = 32;
  static constexpr int kSpins = 512;

  // With the lock held: something the others may wait for has changed.
  void Changed() { Events.fetch_add(1, std::memory_order_release); }

  // With the lock held, for the painter: draws the first stroke among the
  // first count that is free to go, or waits for the next change when there
  // is none. A helper's failure is rethrown here.
  void Work(std::unique_lock<std::mutex>& lock, size_t count) {
    if (Failure) std::rethrow_exception(Failure);
    if (!DrawFree(lock, Surface, Brush, count)) Sleep(lock);
    if (Failure) std::rethrow_exception(Failure);
  }

  // With the lock held: waits for the next change, spinning a while first,
  // as the next stroke is usually a few microseconds away and waking a
  // sleeping thread takes longer.
  void Sleep(std::unique_lock<std::mutex>& lock) {
    const uint32_t seen = Events.load(std::memory_order_acquire);
    lock.unlock();
    for (int spin = 0; spin < kSpins && Events.load(std::memory_order_acquire) == seen; ++spin) _mm_pause();
    Events.wait(seen, std::memory_order_acquire);
    lock.lock();
  }

  // With the lock held: draws, without the lock meanwhile, the first of the
  // first count strokes that is waiting and that no stroke queued before it
  // and not yet down may overlap; false when there is none.
  bool DrawFree(std::unique_lock<std::mutex>& lock, Canvas& surface, gr::Paint& paint, size_t count) {
    const auto end = Jobs.begin() + static_cast<ptrdiff_t>(std::min(count, Jobs.size()));
    auto job = Jobs.begin();
    for (; job != end; ++job) {
      if (job->Now != State::Waiting) continue;
      const bool blocked = std::any_of(Jobs.begin(), job, [&](const Job& earlier) {
        return earlier.Now != State::Down && earlier.Stroke.Reach.Meets(job->Stroke.Reach);
      });
      if (!blocked) break;
    }
    if (job == end) return false;
    job->Now = State::Drawing;
    Job& taken = *job;
    lock.unlock();
    std::exception_ptr failure;
    try {
      Draw(surface, paint, taken.Stroke);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    taken.Now = State::Down;
    if (failure && !Failure) Failure = failure;
    while (!Jobs.empty() && Jobs.front().Now == State::Down) Jobs.pop_front();
    Changed();
    lock.unlock();
    Events.notify_all();
    lock.lock();
    return true;
  }

  void Help(PixelBuffer& canvas, gr::Paint paint) {
    Canvas surface(canvas);
    std::unique_lock lock(Mutex);
    while (!Stopping && !Failure) {
      if (!DrawFree(lock, surface, paint, Jobs.size())) Sleep(lock);
    }
  }

  Canvas Surface;
  gr::Paint Brush;
  // What the helpers keep looking at sits on cache lines of its own, away
  // from the painter's own data beside the crew.
  alignas(64) std::mutex Mutex;
  // The strokes queued and not yet down, oldest first; a stroke stays in
  // place (a deque keeps its elements where they are) until it leaves from
  // the front.
  std::deque<Job> Jobs;
  std::atomic<uint32_t> Events{0};
  bool Stopping = false;
  std::exception_ptr Failure;
  // Last: the helpers stop before the members they use go.
  alignas(64) std::vector<std::jthread> Helpers;
};

// Helper threads beside the painter's: the drawing of a stroke costs about
// twice its scoring, so a few keep up with it.
constexpr int kMostHelpers = 3;

}  // namespace

TemplateBrush CutTile(const PixelBuffer& atlas, int32_t i) {
  PixelBuffer tile(kTile, kTile);
  {
    Canvas canvas(tile);
    canvas.Clear(0x00FFFFFFu);
    gr::Paint paint;
    paint.Colour = 0xFF000000u;
    paint.ColourFilter = CoverageFilter();
    const auto left = static_cast<float>(kTile * (i % 5)), top = static_cast<float>(kTile * (i / 5));
    canvas.DrawImageRect(atlas, Rect{left, top, left + kTile, top + kTile}, Rect{0, 0, kTile, kTile},
                         SamplingOptions::Mitchell(), &paint);
    canvas.Flush();
  }
  TemplateBrush brush;
  brush.Mask.resize(tile.Pixels.size());
  for (size_t k = 0; k < tile.Pixels.size(); ++k) brush.Mask[k] = static_cast<uint8_t>(tile.Pixels[k] >> 24);
  brush.Tip.Angle = BrushKit::DominantAngle(tile, 0, 1.0);
  brush.Tip.Image = std::make_shared<const PixelBuffer>(std::move(tile));
  return brush;
}

const std::vector<TemplateBrush>& LoadTemplateBrushes() {
  static const std::vector<TemplateBrush> brushes = [] {
    const PixelBuffer atlas = BrushKit::LoadImage("TemplateMatchingBrushes.webp");
    std::vector<TemplateBrush> set;
    set.reserve(kBrushCount);
    for (int32_t i = 0; i < kBrushCount; ++i) set.push_back(CutTile(atlas, i));
    return set;
  }();
  return brushes;
}

Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height) {
  p3 = Clamp(p3, 0, 100);
  Settings s;
  s.MinSize = static_cast<int32_t>(Clamp<int64_t>(2 * static_cast<int64_t>(p1), 5, 250));
  s.MaxSize = static_cast<int32_t>(Clamp<int64_t>(2 * static_cast<int64_t>(p2), 10, 250));
  if (s.MinSize > s.MaxSize) std::swap(s.MinSize, s.MaxSize);
  s.Precision = Clamp(p4, 1, 100);
  s.Opacity = Clamp(R(p5 * 2.55), 20, 255);
  double x = p3 / 100.0 * 150 + 5;
  if (s.Precision > 80) x *= 0.75;
  s.Count = R(x * static_cast<double>(static_cast<int64_t>(width) * height / 400));
  const int32_t t = s.Precision / 10;
  s.Step = std::max(1, 10 - t);
  s.Tries = t + 1;
  if (p3 > 60) s.Step = std::max(s.Step, 2);
  if (p3 > 85) s.Step = std::max(s.Step, 3);
  if (p3 > 50) s.Tries = std::min(s.Tries, 5);
  if (p3 > 80) s.Tries = std::min(s.Tries, 2);
  return s;
}

PixelBuffer Paint(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context, Counts* counts) {
  const int32_t W = source.Width, H = source.Height;
  DelphiRandom random = context.NewRandom();
  const Settings s = SettingsFor(p1, p2, p3, p4, p5, W, H);
  const bool hasTransparency =
      std::any_of(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return p < 0xFF000000u; });
  const bool hasBackground = context.Background != nullptr;

  std::shared_ptr<PixelBuffer> canvas;
  if (std::optional<PixelBuffer> background = hasBackground ? context.BackgroundAt(W, H) : std::nullopt) {
    canvas = std::make_shared<PixelBuffer>(std::move(*background));
  } else {
    canvas = std::make_shared<PixelBuffer>(W, H);
    const bool crop = context.FullWidth > 0;
    for (size_t k = 0; k < canvas->Pixels.size(); ++k) {
      canvas->Pixels[k] = crop || (source.Pixels[k] >> 24) != 0 ? 0xFFFFFFFFu : 0u;
    }
  }
  context.SetLiveView(canvas);
  if (s.Count <= 0 || W < 1 || H < 1) return canvas->Clone();

  // The edge map, on a copy at most 256 pixels wide. A strip so low that its
  // copy would have no rows keeps one.
  const int32_t sw = std::min(W, 256);
  const int32_t sh = std::max(1, R(static_cast<double>(sw) / W * H));
  const BrushKit::GradientMaps edges =
      BrushKit::Gradients(Resample::Resize(source, sw, sh, SamplingOptions::LinearMipmapNearest(), false), true);

  const std::vector<TemplateBrush>& set = LoadTemplateBrushes();
  const std::vector<uint32_t>& pixels = canvas->Pixels;
  const int32_t opacity = s.Opacity;
  StrokeCrew crew(*canvas, BrushKit::MakePaint(static_cast<float>(s.Opacity / 255.0)),
                  std::clamp(Parallelism::WorkerCount() - 1, 0, kMostHelpers));

  for (int64_t i = 0; i < s.Count; ++i) {
    if (i % 500 == 0) {
      if (counts) ++counts->Checkpoints;
      context.Checkpoint();
      context.ReportProgress(static_cast<int32_t>(i * 100 / s.Count));
    }
    const double f = 1.0 - static_cast<double>(i) / static_cast<double>(s.Count);
    const float size = F((s.MaxSize - s.MinSize) * (f * (f * f)) + s.MinSize);
    const int32_t x = random.Next(W);
    const int32_t y = random.Next(H);
    if (counts) ++counts->Strokes;
    const uint32_t P = source.Pixels[static_cast<size_t>(y) * W + x];
    if (hasTransparency && (P >> 24) < 10) {
      if (counts) ++counts->Skipped;
      continue;
    }
    const int32_t gy = Clamp(static_cast<int32_t>(static_cast<int64_t>(y) * sh / H), 0, sh - 1);
    const int32_t gx = Clamp(static_cast<int32_t>(static_cast<int64_t>(x) * sw / W), 0, sw - 1);
    const size_t cell = static_cast<size_t>(gy) * sw + gx;
    const float angle = edges.Magnitude[cell] > 15 ? F(edges.Angle[cell] + 1.5707963267948966)
                                                   : F(random.NextDouble() * 2 * kPi);
    const TemplateBrush* brush = &set[static_cast<size_t>(random.Next(kBrushCount))];
    float rot = F(static_cast<double>(F(angle - brush->Tip.Angle)) + (random.NextDouble() - 0.5) * 0.2);

    const double half = size * 0.5, scale = 250.0 / size;
    const auto reach = static_cast<int32_t>(std::ceil(half * 1.414));
    const int32_t step = size > 20 ? s.Step : 1;
    const int32_t x0 = std::max(0, x - reach), x1 = std::min(W - 1, x + reach);
    const int32_t y0 = std::max(0, y - reach), y1 = std::min(H - 1, y + reach);
    const int32_t first = (x0 + step - 1) / step * step, top = (y0 + step - 1) / step * step;
    const int32_t sR = Channel(P, 16), sG = Channel(P, 8), sB = Channel(P, 0);
    bool success = false;
    for (int32_t attempt = 1; attempt <= s.Tries && !success; ++attempt) {
      if (attempt > 1) {
        brush = &set[static_cast<size_t>(random.Next(kBrushCount))];
        rot = F((random.NextDouble() - 0.5) * 0.3 +
                (static_cast<double>(angle) - static_cast<double>(brush->Tip.Angle)));
      }
      if (counts) ++counts->Tries;
      const double c = StableMath::Cos(-static_cast<double>(rot)), sn = StableMath::Sin(-static_cast<double>(rot));
      // The canvas is read inside the turned square alone.
      crew.Settle(TurnedSquare(x, y, half, rot));
      const uint8_t* mask = brush->Mask.data();
      int64_t gain = 0, errSum = 0, n = 0;
      for (int32_t yy = top; yy <= y1; yy += step) {
        const size_t row = static_cast<size_t>(yy) * W;
        const double dy = yy - y;
        for (int32_t xx = first; xx <= x1; xx += step) {
          const uint32_t Q = source.Pixels[row + xx];
          if (hasTransparency && (Q >> 24) < 10) continue;
          const double dx = xx - x;
          // |dx|, |dy| <= reach and scale <= 50 keep both far inside the int range.
          const int32_t u = NearInRange((dx * c - dy * sn) * scale + 125);
          const int32_t v = NearInRange((dx * sn + dy * c) * scale + 125);
          if (u < 0 || u > 249 || v < 0 || v > 249) continue;
          const int32_t m = mask[v * 250 + u];
          if (m <= 10) continue;
          const int32_t a = m * opacity / 255;
          const uint32_t D = pixels[row + xx];
          int32_t errNew = 0, errOld = 0;
          for (int shift = 0; shift <= 16; shift += 8) {
            const int32_t d = Channel(D, shift), q = Channel(Q, shift);
            const int32_t stroke = shift == 16 ? sR : (shift == 8 ? sG : sB);
            const int32_t blended = a <= 0 ? d : (a >= 255 ? stroke : (a * stroke + (255 - a) * d) / 255);
            errNew += std::abs(q - blended);
            errOld += std::abs(q - d);
          }
          gain += errOld - errNew;
          errSum += errNew;
          ++n;
        }
      }
      success = gain > 0 || (hasBackground && n > 0 && errSum <= 18 * n);
    }
    if (!success) continue;
    if (counts) ++counts->Drawn;
    crew.Queue(Lay{x, y, half, rot, brush, P, TurnedSquare(x, y, half, rot)});
  }
  crew.Finish();
  if (counts) counts->FinalState = random.Seed;
  return canvas->Clone();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  return Paint(source, p1, p2, p3, p4, p5, context, nullptr);
}

namespace {
const EffectRegistration registration{307, &Apply};
}  // namespace

}  // namespace gr::StochasticPainting
