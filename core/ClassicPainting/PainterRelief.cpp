// Committing a rendered stroke: blending it into the shared planes, and its
// relief, computed synchronously for small strokes and otherwise on the
// relief threads, always applied to ReliefMap in stroke order.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStrokeMath.h"
#include "core/ClassicPainting/SharedPlanes.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/TaskThreads.h"

namespace gr::ClassicPainting {
namespace {

// Strokes of at least this many pixels are composited in bands; below the
// small limit their relief is worked out at once when the chain is idle.
constexpr int kBandedPixels = 4000;
constexpr int kSmallPixels = 2000;
// Enough threads for the most relief jobs one painter keeps in flight.
constexpr int kReliefThreads = 4;


// The buffers a relief job reads: its own arrays, or for the painter's own
// job the painter's stroke buffers.
struct ReliefInput {
  const int32_t* SpanStart;
  const int32_t* SpanEnd;
  const float* Alpha;
  float* Body;
  const float* Grain;
  const float* Laid;
  size_t SpanCount;
  size_t PixelCount;
};

ReliefInput InputOf(ReliefJob& job) {
  if (job.Borrowed != nullptr) {
    Painter& p = const_cast<Painter&>(*job.Borrowed);
    return {p.SpanStart.data(), p.SpanEnd.data(), p.StrokeAlpha.data(), p.StrokeBody.data(), p.StrokeGrain.data(),
            p.StrokeHeight.data(), std::min(p.SpanStart.size(), p.SpanEnd.size()),
            std::min({p.StrokeAlpha.size(), p.StrokeBody.size(), p.StrokeGrain.size(), p.StrokeHeight.size()})};
  }
  return {job.SpanStart.data(), job.SpanEnd.data(), job.Alpha.data(), job.Body.data(), job.Grain.data(),
          job.Laid.data(), std::min(job.SpanStart.size(), job.SpanEnd.size()),
          std::min({job.Alpha.size(), job.Body.size(), job.Grain.size(), job.Laid.size()})};
}

// Where a job's height and blend factor go: a job of its own writes them
// over its grain and body, each value once its pixel's inputs are read, so
// that the jobs in flight hold no further box planes; the painter's own job
// leaves the painter's stroke buffers as they are.
float* RiseOf(ReliefJob& job) { return job.Borrowed != nullptr ? job.Rise.data() : job.Grain.data(); }
float* BlendOf(ReliefJob& job) { return job.Borrowed != nullptr ? job.Blend.data() : job.Body.data(); }

// The relief threads, beside the worker team. Tasks start in the order they
// were queued, so a job that waits for the one before it in its chain never
// waits for a job still queued behind it.
void RunRelief(std::function<void()> task) {
  static TaskThreads pool(kReliefThreads);
  pool.Submit(std::move(task));
}

// A new buffer of the given length when v is shorter than need; a box
// plane's new entries are left unwritten (each is written before it is read).
template <typename Vector>
void GrowTo(Vector& v, size_t need, size_t length) {
  if (v.size() < need) v = Vector(length);
}

__attribute__((target("avx2"))) inline __m256 LoadEight(const float* at, bool whole, __m256i mask) {
  return whole ? _mm256_loadu_ps(at) : _mm256_maskload_ps(at, mask);
}

// Eight pixels of a row at a time, with the scalar blend's operations in
// the same order, so each value is the one the scalar loop gives. A whole
// group stores all eight lanes, those without paint unchanged; the last,
// shorter group of a row reads and writes only its own pixels.
__attribute__((target("avx2"))) void CompositeRowsWide(Painter& target, const Painter& source, int left, int top,
                                                       int firstRow, int lastRow) {
  float* const planes[5] = {target.Canvas[0].data(), target.Canvas[1].data(), target.Canvas[2].data(),
                            target.Coverage.data(), target.PaintHeight.data()};
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), ridgeShare = _mm256_set1_ps(0.3f);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int r = firstRow; r <= lastRow; ++r) {
    const size_t base = static_cast<size_t>(r) * static_cast<size_t>(source.BoxWidth);
    const int start = source.SpanStart[static_cast<size_t>(r)], end = source.SpanEnd[static_cast<size_t>(r)];
    for (int x = start; x <= end; x += 8) {
      const size_t i = base + static_cast<size_t>(x - left);
      const size_t p = stroke::At(x, top + r, target.Width);
      const bool whole = end - x >= 7;
      const __m256i inRow = whole ? _mm256_set1_epi32(-1) : _mm256_cmpgt_epi32(_mm256_set1_epi32(end - x + 1), lane);
      const __m256 a = whole ? _mm256_loadu_ps(source.StrokeAlpha.data() + i)
                             : _mm256_maskload_ps(source.StrokeAlpha.data() + i, inRow);
      const __m256 paint = _mm256_and_ps(_mm256_castsi256_ps(inRow), _mm256_cmp_ps(a, zero, _CMP_GT_OQ));
      if (_mm256_testz_ps(paint, paint)) continue;
      const __m256i mask = _mm256_castps_si256(paint);
      const __m256 laid =
          _mm256_add_ps(LoadEight(source.StrokeHeight.data() + i, whole, mask),
                        _mm256_mul_ps(ridgeShare, LoadEight(source.StrokeRidge.data() + i, whole, mask)));
      const __m256 toward[5] = {LoadEight(source.PaintR.data() + i, whole, mask),
                                LoadEight(source.PaintG.data() + i, whole, mask),
                                LoadEight(source.PaintB.data() + i, whole, mask), one, laid};
      for (int c = 0; c < 5; ++c) {
        const __m256 now = LoadSharedEight(planes[c] + p, whole, mask);
        __m256 next = c == 4 ? _mm256_add_ps(now, _mm256_mul_ps(a, _mm256_sub_ps(toward[c], now)))
                             : _mm256_add_ps(now, _mm256_mul_ps(_mm256_sub_ps(toward[c], now), a));
        if (whole) next = _mm256_blendv_ps(now, next, paint);
        StoreSharedEight(planes[c] + p, whole, mask, next);
      }
    }
  }
}

}  // namespace

Painter::~Painter() {
  if (NextBlur.valid()) NextBlur.wait();
  if (ReliefTask.valid()) ReliefTask.wait();
}

void Painter::CompositeStroke(const Painter& source, int left, int top, int firstRow, int lastRow) {
  if (WideLanes()) {
    CompositeRowsWide(*this, source, left, top, firstRow, lastRow);
    return;
  }
  float* red = Canvas[0].data();
  float* green = Canvas[1].data();
  float* blue = Canvas[2].data();
  float* coverage = Coverage.data();
  float* height = PaintHeight.data();
  // Stroke workers may be reading these planes meanwhile.
  auto blend = [](float* plane, size_t p, float toward, float a) {
    const float now = LoadShared(plane, p);
    StoreShared(plane, p, now + (toward - now) * a);
  };
  for (int r = firstRow; r <= lastRow; ++r) {
    const size_t base = static_cast<size_t>(r) * static_cast<size_t>(source.BoxWidth);
    for (int x = source.SpanStart[static_cast<size_t>(r)]; x <= source.SpanEnd[static_cast<size_t>(r)]; ++x) {
      const size_t i = base + static_cast<size_t>(x - left);
      const float a = source.StrokeAlpha[i];
      if (!(a > 0)) continue;
      const size_t p = stroke::At(x, top + r, Width);
      blend(red, p, source.PaintR[i], a);
      blend(green, p, source.PaintG[i], a);
      blend(blue, p, source.PaintB[i], a);
      blend(coverage, p, 1, a);
      const float h = LoadShared(height, p);
      StoreShared(height, p, h + a * (source.StrokeHeight[i] + 0.3f * source.StrokeRidge[i] - h));
    }
  }
}

void Painter::CompositeWhole(const Painter& source) {
  if (source.StrokePixels >= kBandedPixels) {
    CpMath::ParallelBands(&Team, source.BoxHeight, [this, &source](int first, int last) {
      CompositeStroke(source, source.BoxLeft, source.BoxTop, first, last);
    });
  } else {
    CompositeStroke(source, source.BoxLeft, source.BoxTop, 0, source.BoxHeight - 1);
  }
}

void Painter::PrepareRelief() {
  OwnRelief.Borrowed = this;
  OwnRelief.X0 = BoxLeft;
  OwnRelief.Y0 = BoxTop;
  OwnRelief.Stride = BoxWidth;
  OwnRelief.Rows = BoxHeight;
  OwnRelief.Radius = ReliefStep;
  OwnRelief.GrainMean = StrokeMeanGrain;
  ComputeRelief(OwnRelief);
}

void Painter::ComputeRelief(ReliefJob& job) {
  const int S = job.Stride, R = job.Rows, radius = job.Radius;
  const ReliefInput in = InputOf(job);
  const size_t cells = static_cast<size_t>(std::max(0, S)) * static_cast<size_t>(std::max(0, R));
  if (S < 0 || R < 0 || radius < 1 || in.SpanCount < static_cast<size_t>(R) || in.PixelCount < cells) {
    throw ArgumentError("relief job: the stroke buffers do not hold the stroke box");
  }
  // 1. Body outside the row spans is not part of the stroke.
  for (int i = 0; i < R; ++i) {
    int a = in.SpanStart[i] - job.X0, b = in.SpanEnd[i] - job.X0;
    if (in.SpanStart[i] > in.SpanEnd[i]) a = S, b = S - 1;
    float* row = in.Body + static_cast<size_t>(i) * static_cast<size_t>(S);
    std::fill(row, row + std::clamp(a, 0, S), 0.0f);
    std::fill(row + std::clamp(b + 1, 0, S), row + S, 0.0f);
  }
  // 2. Buffers.
  GrowTo(job.Temp, cells, cells + cells / 4);
  if (job.Borrowed != nullptr) {
    GrowTo(job.Rise, cells, cells + cells / 4);
    GrowTo(job.Blend, cells, cells + cells / 4);
  }
  if (job.First.size() < static_cast<size_t>(R)) {
    for (std::vector<int32_t>* v : {&job.First, &job.Last, &job.WideFirst, &job.WideLast}) {
      *v = std::vector<int32_t>(2 * static_cast<size_t>(R));
    }
  }
  // 3. Painted columns per row.
  for (int i = 0; i < R; ++i) {
    const int a = std::max(0, in.SpanStart[i] - job.X0), b = std::min(S - 1, in.SpanEnd[i] - job.X0);
    int first = std::numeric_limits<int32_t>::max(), last = -1;
    const float* alpha = in.Alpha + static_cast<size_t>(i) * static_cast<size_t>(S);
    for (int c = a; c <= b; ++c) {
      if (alpha[c] > 0) {
        first = std::min(first, c);
        last = c;
      }
    }
    job.First[static_cast<size_t>(i)] = first;
    job.Last[static_cast<size_t>(i)] = last;
  }
  // 4. Spans widened by the reach of the two blurs.
  const int reach = 2 * radius;
  for (int j = 0; j < R; ++j) {
    int e = std::numeric_limits<int32_t>::max(), d = -1;
    for (int k = std::max(0, j - reach); k <= std::min(R - 1, j + reach); ++k) {
      if (job.Last[static_cast<size_t>(k)] < job.First[static_cast<size_t>(k)]) continue;
      e = std::min(e, job.First[static_cast<size_t>(k)]);
      d = std::max(d, job.Last[static_cast<size_t>(k)]);
    }
    if (d >= e) {
      e = std::max(0, e - reach);
      d = std::min(S - 1, d + reach);
    }
    job.WideFirst[static_cast<size_t>(j)] = e;
    job.WideLast[static_cast<size_t>(j)] = d;
  }
  // 5. Two box blurs of the body.
  job.BlurPixels = 0;
  for (int j = 0; j < R; ++j) {
    job.BlurPixels += 4 * std::max(0, job.WideLast[static_cast<size_t>(j)] - job.WideFirst[static_cast<size_t>(j)] + 1);
  }
  for (int pass = 0; pass < 2; ++pass) {
    CpMath::BoxRowsInSpans(in.Body, job.Temp.data(), S, R, radius, job.WideFirst.data(), job.WideLast.data());
    CpMath::BoxColumnsInSpans(job.Temp.data(), in.Body, S, R, radius, job.WideFirst.data(), job.WideLast.data(),
                              job.Scratch);
  }
  // 6. Height and blend where the stroke lies.
  float* rise = RiseOf(job);
  float* blend = BlendOf(job);
  for (int i = 0; i < R; ++i) {
    for (int x = in.SpanStart[i]; x <= in.SpanEnd[i]; ++x) {
      const size_t k = static_cast<size_t>(i) * static_cast<size_t>(S) + static_cast<size_t>(x - job.X0);
      if (!(in.Alpha[k] > 0)) continue;
      const float g = static_cast<float>(stroke::SmoothStep((static_cast<double>(in.Body[k]) - 0.3) * 1.2));
      rise[k] = (0.75f * std::sqrt(std::max(0.0f, in.Laid[k])) + 0.25f) * (in.Grain[k] - job.GrainMean) * g;
      blend[k] = g;
    }
  }
}

void Painter::ApplyRelief(const ReliefJob& job) {
  ReliefJob& own = const_cast<ReliefJob&>(job);
  const ReliefInput in = InputOf(own);
  const float* rise = RiseOf(own);
  const float* blend = BlendOf(own);
  Work.ReliefPixels += job.BlurPixels;
  for (int i = 0; i < job.Rows; ++i) {
    const size_t row = static_cast<size_t>(i + job.Y0) * static_cast<size_t>(Width);
    for (int x = in.SpanStart[i]; x <= in.SpanEnd[i]; ++x) {
      const size_t k = static_cast<size_t>(i) * static_cast<size_t>(job.Stride) + static_cast<size_t>(x - job.X0);
      if (!(in.Alpha[k] > 0)) continue;
      float& m = ReliefMap[row + static_cast<size_t>(x)];
      m = m * (1 - blend[k]) + rise[k];
    }
  }
}

std::shared_future<void> Painter::LayRelief(std::shared_future<void> previous, std::unique_ptr<ReliefJob> job) {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> task = done->get_future().share();
  auto owned = std::make_shared<std::unique_ptr<ReliefJob>>(std::move(job));
  RunRelief([this, previous = std::move(previous), done, owned] {
    std::exception_ptr fault;
    try {
      ReliefJob& job = **owned;
      if (job.GrainMeanPending) {
        job.GrainMean = MeanGrain(job.SpanStart.data(), job.SpanEnd.data(), job.Rows, job.Stride, job.X0,
                                  job.Alpha.data(), job.Laid.data(), job.Grain.data());
        job.GrainMeanPending = false;
      }
      ComputeRelief(job);
    } catch (...) {
      fault = std::current_exception();
    }
    // Always wait for the earlier job, so the chain ends only when every
    // job in it has ended.
    previous.wait();
    if (!fault) {
      try {
        previous.get();
        ApplyRelief(**owned);
        ReliefPool.Add(std::move(*owned));
      } catch (...) {
        fault = std::current_exception();
      }
    }
    ReliefSlots.release();
    if (fault) {
      done->set_exception(fault);
    } else {
      done->set_value();
    }
  });
  return task;
}

void Painter::KeepStroke() {
  if (BoxHeight < 0 || SpanStart.size() < static_cast<size_t>(BoxHeight) ||
      SpanEnd.size() < static_cast<size_t>(BoxHeight)) {
    throw ArgumentError("stroke commit: the row spans do not hold the stroke box");
  }
  // 1. Composite.
  ++Work.Kept;
  CompositeWhole(*this);
  // 2. A small stroke while the chain is idle: at once.
  if (StrokePixels < kSmallPixels &&
      ReliefTask.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    bool succeeded = true;
    try {
      ReliefTask.get();
    } catch (...) {
      succeeded = false;
    }
    if (succeeded) {
      if (GrainMeanPending) {
        StrokeMeanGrain = MeanGrain(SpanStart.data(), SpanEnd.data(), BoxHeight, BoxWidth, BoxLeft,
                                    StrokeAlpha.data(), StrokeHeight.data(), StrokeGrain.data());
        GrainMeanPending = false;
      }
      PrepareRelief();
      ApplyRelief(OwnRelief);
      return;
    }
  }
  // 3. A job of its own: a slot, a pooled job, the buffers exchanged.
  const CancelToken& cancel = Context != nullptr ? Context->Cancel : Team.Token();
  for (;;) {
    cancel.ThrowIfCancellationRequested();
    if (ReliefSlots.try_acquire_for(std::chrono::milliseconds(10))) break;
  }
  std::optional<std::unique_ptr<ReliefJob>> pooled = ReliefPool.TryTake();
  std::unique_ptr<ReliefJob> job = pooled ? std::move(*pooled) : std::make_unique<ReliefJob>();
  job->Borrowed = nullptr;
  job->X0 = BoxLeft;
  job->Y0 = BoxTop;
  job->Stride = BoxWidth;
  job->Rows = BoxHeight;
  job->Radius = ReliefStep;
  job->GrainMean = StrokeMeanGrain;
  job->GrainMeanPending = std::exchange(GrainMeanPending, false);
  job->SpanStart.assign(SpanStart.begin(), SpanStart.begin() + BoxHeight);
  job->SpanEnd.assign(SpanEnd.begin(), SpanEnd.begin() + BoxHeight);
  job->Alpha.swap(StrokeAlpha);
  job->Body.swap(StrokeBody);
  job->Grain.swap(StrokeGrain);
  job->Laid.swap(StrokeHeight);
  // 4. Computed on the relief threads, applied after the job before it.
  ReliefTask = LayRelief(ReliefTask, std::move(job));
}

}  // namespace gr::ClassicPainting
