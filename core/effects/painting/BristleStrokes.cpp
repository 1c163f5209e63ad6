#include "core/effects/painting/BristleStrokes.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/brushes/Finish.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/ByteLanes.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::BristleStrokes {
namespace {

constexpr int32_t kTile = 32;
constexpr int32_t kPasses = 501;
// The fewest strokes per pass that are planned on a thread of their own.
constexpr int64_t kPlanAhead = 256;

int32_t Floor(double v) { return ToInt32(std::floor(v)); }
int32_t Byte(uint32_t p, int shift) { return static_cast<int32_t>((p >> shift) & 0xFFu); }
int32_t Distance(uint32_t a, uint32_t b) { return BrushKit::ColourDifference(a, b); }

// The canvas is shared with the live view while it is painted.
void Store(uint32_t& pixel, uint32_t value) {
  std::atomic_ref<uint32_t>(pixel).store(value, std::memory_order_relaxed);
}

// R, G, B plus o, clamped, with alpha 0.
uint32_t AddOffset(uint32_t colour, int32_t o) {
  auto c = [&](int shift) { return static_cast<uint32_t>(Clamp(Byte(colour, shift) + o, 0, 255)) << shift; };
  return c(16) | c(8) | c(0);
}

// How many rows ahead the planner fetches the photo.
constexpr int32_t kSpreadAhead = 2;

// The generator's state k steps after state (k = 1 ... 6), as one
// multiplication and addition: the k steps' map composed.
struct Steps {
  uint32_t Mul[7], Add[7];
  constexpr Steps() : Mul{1}, Add{0} {
    for (int k = 1; k <= 6; ++k) Mul[k] = Mul[k - 1] * 134775813u, Add[k] = Add[k - 1] * 134775813u + 1u;
  }
};
constexpr Steps kSteps;
[[gnu::always_inline]] inline uint32_t Ahead(uint32_t state, int32_t k) { return state * kSteps.Mul[k] + kSteps.Add[k]; }
// The draw below n that a state gives, as DelphiRandom::Next makes it.
[[gnu::always_inline]] inline int32_t Draw(uint32_t state, int32_t n) {
  return static_cast<int32_t>((static_cast<uint64_t>(state) * static_cast<uint32_t>(n)) >> 32);
}

// The new colour laid with brush weight a, then that mixed in with weight w.
uint32_t Blend(uint32_t old, uint32_t colour, int32_t a, int32_t w) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t o = Byte(old, shift), n = Byte(colour, shift);
    out |= static_cast<uint32_t>((o * (255 - w) + w * ((o * (255 - a) + n * a) / 255)) / 255) << shift;
  }
  return out;
}

// The opaque-canvas blend of each colour byte of four pixels: t = (canvas
// (255 - a) + colour a) / 255 and then (canvas (255 - d) + d t) / 255, both
// divisions exact, with a the brush weight of each pixel repeated in its
// four bytes. No term exceeds 16 bits, so the bytes are
// worked in 16-bit lanes, two pixels to a register; the alpha byte comes out
// as 255. A weight of 0 gives back the canvas pixel, which is opaque already.
[[gnu::always_inline]] inline void FastBlend4(uint32_t* canvas, const uint32_t* colour, const uint32_t* weight,
                                              uint32_t d) {
  const __m128i zero = _mm_setzero_si128(), opacity = _mm_set1_epi16(static_cast<int16_t>(d));
  // t / 255 rounded down for every 16-bit t, as (t 0x8081) >> 23: two
  // operations where the sum form takes four, on the painter's hottest line.
  auto divide = [](__m128i t) {
    return _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(static_cast<int16_t>(0x8081))), 7);
  };
  auto blend = [&](__m128i under, __m128i paint, __m128i a) {
    const __m128i t = divide(ByteLanes::Mix(under, paint, a));
    return divide(ByteLanes::Mix(under, t, opacity));
  };
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(canvas));
  const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour));
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight));
  const __m128i low = blend(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(n, zero), _mm_unpacklo_epi8(w, zero));
  const __m128i high = blend(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(n, zero), _mm_unpackhi_epi8(w, zero));
  // Each pixel is stored on its own, taken from the register in two halves:
  // written out together and read back in pieces, the pixels would wait for
  // the store to land.
  const __m128i out = _mm_or_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)));
  const auto first = static_cast<uint64_t>(_mm_cvtsi128_si64(out));
  const auto second = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(out, out)));
  Store(canvas[0], static_cast<uint32_t>(first));
  Store(canvas[1], static_cast<uint32_t>(first >> 32));
  Store(canvas[2], static_cast<uint32_t>(second));
  Store(canvas[3], static_cast<uint32_t>(second >> 32));
}

// The same blend of eight pixels, where the processor has the wider lanes.
// Written out rather than through helpers, which would not take the wider
// lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline void FastBlend8(uint32_t* canvas, const uint32_t* colour,
                                                                   const uint32_t* weight, uint32_t d) {
  const __m256i zero = _mm256_setzero_si256(), opacity = _mm256_set1_epi16(static_cast<int16_t>(d));
  const __m256i full = _mm256_set1_epi16(255), reciprocal = _mm256_set1_epi16(static_cast<int16_t>(0x8081));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(canvas));
  const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colour));
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight));
  __m256i halves[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i under = half == 0 ? _mm256_unpacklo_epi8(c, zero) : _mm256_unpackhi_epi8(c, zero);
    const __m256i paint = half == 0 ? _mm256_unpacklo_epi8(n, zero) : _mm256_unpackhi_epi8(n, zero);
    const __m256i a = half == 0 ? _mm256_unpacklo_epi8(w, zero) : _mm256_unpackhi_epi8(w, zero);
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(under, _mm256_sub_epi16(full, a)), _mm256_mullo_epi16(paint, a));
    t = _mm256_srli_epi16(_mm256_mulhi_epu16(t, reciprocal), 7);
    t = _mm256_add_epi16(_mm256_mullo_epi16(under, _mm256_sub_epi16(full, opacity)), _mm256_mullo_epi16(t, opacity));
    halves[half] = _mm256_srli_epi16(_mm256_mulhi_epu16(t, reciprocal), 7);
  }
  // Unpacking and packing both work within each 128-bit half, so the
  // pixels come out in their order.
  const __m256i out =
      _mm256_or_si256(_mm256_packus_epi16(halves[0], halves[1]), _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
  const __m128i low = _mm256_castsi256_si128(out), high = _mm256_extracti128_si256(out, 1);
  const uint64_t pairs[4] = {static_cast<uint64_t>(_mm_cvtsi128_si64(low)), static_cast<uint64_t>(_mm_extract_epi64(low, 1)),
                             static_cast<uint64_t>(_mm_cvtsi128_si64(high)),
                             static_cast<uint64_t>(_mm_extract_epi64(high, 1))};
  for (int k = 0; k < 4; ++k) {
    Store(canvas[2 * k], static_cast<uint32_t>(pairs[k]));
    Store(canvas[2 * k + 1], static_cast<uint32_t>(pairs[k] >> 32));
  }
}

// The groups of eight of a stamp's row on an opaque canvas from column g
// while g < end: when checking, record(column) for each painted pixel not
// yet marked, in column order, before the group is blended. Returns the
// column after the last group.
template <class Record>
[[gnu::target("avx2")]] int32_t BlendWide(uint32_t* canvas, const uint32_t* colours, const uint32_t* weights,
                                          const uint8_t* painted, const uint8_t* marks, int32_t g, int32_t end,
                                          uint32_t d, bool checking, Record record) {
  for (; g < end; g += 8) {
    if (checking) {
      uint64_t paints, marked;
      std::memcpy(&paints, painted + g, sizeof paints);
      std::memcpy(&marked, marks + g, sizeof marked);
      for (uint64_t fresh = paints & ~marked; fresh != 0; fresh &= fresh - 1) record(g + std::countr_zero(fresh) / 8);
    }
    FastBlend8(canvas + g, colours + g, weights + g, d);
  }
  return g;
}

const bool kWideLanes = __builtin_cpu_supports("avx2") != 0;

// A brush's rows as the stamps work them: per row the columns from its
// first to past its last nonzero weight (equal when the row has none), and
// the weights again, and a 1 per nonzero weight, with each row followed by
// seven zeros, so that a row's columns are worked in whole groups of four
// or eight pixels.
struct StampRows {
  std::vector<int32_t> First, End;
  std::vector<uint32_t> Weights;
  std::vector<uint8_t> Painted;
  int32_t Stride = 0;
};

constexpr int32_t kGroup = 4, kWideGroup = 8;

StampRows MakeRows(const Bristles& b) {
  StampRows rows;
  rows.Stride = b.Width + kWideGroup - 1;
  rows.First.assign(static_cast<size_t>(b.Height), 0);
  rows.End.assign(static_cast<size_t>(b.Height), 0);
  rows.Weights.assign(static_cast<size_t>(rows.Stride) * b.Height, 0);
  rows.Painted.assign(static_cast<size_t>(rows.Stride) * b.Height, 0);
  for (int32_t r = 0; r < b.Height; ++r) {
    int32_t first = b.Width, end = 0;
    for (int32_t k = 0; k < b.Width; ++k) {
      const uint32_t weight = b.Pixels[static_cast<size_t>(r) * b.Width + k];
      rows.Weights[static_cast<size_t>(r) * rows.Stride + k] = weight;
      rows.Painted[static_cast<size_t>(r) * rows.Stride + k] = weight != 0 ? 1 : 0;
      if (weight != 0) first = std::min(first, k), end = k + 1;
    }
    rows.First[static_cast<size_t>(r)] = std::min(first, end);
    rows.End[static_cast<size_t>(r)] = end;
  }
  return rows;
}

// The rows of the three brushes, in the order of Brushes().
const std::vector<StampRows>& BrushRows() {
  static const std::vector<StampRows> rows = [] {
    std::vector<StampRows> made;
    for (const Bristles& b : Brushes()) made.push_back(MakeRows(b));
    return made;
  }();
  return rows;
}

Bristles Make(std::string_view name) {
  const PixelBuffer picture = BrushKit::LoadImage(name);
  Bristles b;
  b.Width = picture.Width, b.Height = picture.Height;
  b.Alpha.resize(picture.Pixels.size());
  b.Pixels.resize(picture.Pixels.size());
  for (size_t k = 0; k < picture.Pixels.size(); ++k) {
    b.Alpha[k] = static_cast<uint8_t>(picture.Pixels[k] >> 24);
    b.Pixels[k] = b.Alpha[k] * 0x01010101u;
  }
  return b;
}

PixelBuffer Underpaint(const PixelBuffer& source, bool T, const std::vector<float>& angle, int32_t opacity,
                       DelphiRandom& random, EffectContext& context) {
  const int32_t W = source.Width, H = source.Height;
  int32_t cw = W / 2, ch = H / 2;
  if (cw < 10 || ch < 10) cw = W, ch = H;
  auto canvas = std::make_shared<PixelBuffer>(FilledPicture(cw, ch, 0xFFFFFFFFu));
  context.SetLiveView(canvas);
  std::vector<uint32_t>& pixels = canvas->Pixels;
  const Bristles& brush = Brushes()[0];
  const StampRows& rows = BrushRows()[0];
  const int32_t bw = brush.Width, bh = brush.Height;
  const int32_t m = (cw + ch) / 128;
  // The paint of each pixel of a stamp's row, drawn before the row is blended.
  std::vector<uint32_t> rowPaint(static_cast<size_t>(rows.Stride));
  for (int32_t by = 0; by <= ch / 40 * 40; by += 40) {
    for (int32_t bx = 0; bx <= cw / 40 * 40; bx += 40) {
      context.Checkpoint();
      const int64_t sampleX = 2 * (static_cast<int64_t>(bx) + bw / 2), sampleY = 2 * (static_cast<int64_t>(by) + bh / 2);
      float theta = angle[static_cast<size_t>(Clamp<int64_t>(sampleY, 1, H - 2) * W + Clamp<int64_t>(sampleX, 1, W - 2))];
      float delta = F(random.NextDouble() * 0.005 - 0.0025);
      const int32_t w = std::min(255, random.Next(opacity / 10) + 15);
      const uint32_t c =
          source.Pixels[static_cast<size_t>(Clamp<int64_t>(sampleY, 0, H - 1) * W + Clamp<int64_t>(sampleX, 0, W - 1))];
      if (T && (c >> 24) == 0) continue;
      // The colour with each offset a pixel can draw: 0 down to -9, then 15.
      uint32_t paint[11];
      for (int32_t o = 0; o < 10; ++o) paint[o] = AddOffset(c, -o);
      paint[10] = AddOffset(c, 15);
      const int32_t first = random.Next(m);
      const int32_t steps = first + 10 + random.Next(20);
      for (int32_t i = 0; i <= steps; ++i) {
        const int32_t x = bx + Floor(StableMath::Cos(theta) * i);
        const int32_t y = by + Floor(StableMath::Sin(theta) * i);
        if (random.Next(100) >= 75) delta = F(delta + random.NextDouble() * 0.003 - 0.0015);
        theta = F(static_cast<double>(delta) + theta);
        for (int32_t r = std::max(0, -y); r < bh; ++r) {
          if (y + r >= ch) break;
          // Pixels of zero weight draw nothing, so only the row's span is walked.
          const int32_t lo = std::max({0, -x, rows.First[static_cast<size_t>(r)]});
          const int32_t hi = std::min({bw, cw - x, rows.End[static_cast<size_t>(r)]});
          const uint8_t* alpha = &brush.Alpha[static_cast<size_t>(r) * bw];
          const auto canvasRow = static_cast<int64_t>(y + r) * cw + x;
          if (T) {
            for (int32_t k = lo; k < hi; ++k) {
              const int32_t a = alpha[k];
              if (a == 0) continue;
              if ((source.Pixels[static_cast<size_t>(std::min(2 * (y + r), H - 1)) * W +
                                 std::min(2 * (x + k), W - 1)] >> 24) == 0) {
                continue;
              }
              const int32_t offset = random.Next(k + r + 1) % 3 == 0 ? -random.Next(10) : 15;
              uint32_t& p = pixels[static_cast<size_t>(canvasRow + k)];
              Store(p, Blend(p, AddOffset(c, offset), a, w));
            }
            continue;
          }
          // The canvas is opaque: the row's paint is drawn first and then
          // blended eight or four pixels at a time, as the strokes blend.
          // Each draw's state is made from the state before the pixel's
          // first draw, so the states do not wait on one another.
          uint32_t state = static_cast<uint32_t>(random.Seed);
          for (int32_t k = lo; k < hi; ++k) {
            if (alpha[k] == 0) continue;
            if (Draw(Ahead(state, 1), k + r + 1) % 3 == 0) {
              rowPaint[static_cast<size_t>(k)] = paint[Draw(Ahead(state, 2), 10)];
              state = Ahead(state, 2);
            } else {
              rowPaint[static_cast<size_t>(k)] = paint[10];
              state = Ahead(state, 1);
            }
          }
          random.Seed = static_cast<int32_t>(state);
          const uint32_t* weights = &rows.Weights[static_cast<size_t>(r) * rows.Stride];
          int32_t k = lo;
          if (kWideLanes) {
            k = BlendWide(&pixels[static_cast<size_t>(canvasRow)], rowPaint.data(), weights, nullptr, nullptr, k,
                          std::min(hi, cw - x - (kWideGroup - 1)), static_cast<uint32_t>(w), false, [](int32_t) {});
          }
          for (; k < hi && k < cw - x - 3; k += kGroup) {
            FastBlend4(&pixels[static_cast<size_t>(canvasRow + k)], &rowPaint[static_cast<size_t>(k)], weights + k,
                       static_cast<uint32_t>(w));
          }
          for (; k < hi; ++k) {
            if (alpha[k] == 0) continue;
            uint32_t& p = pixels[static_cast<size_t>(canvasRow + k)];
            Store(p, Blend(p, rowPaint[static_cast<size_t>(k)], alpha[k], w));
          }
        }
      }
    }
  }
  return Resample::Resize(*canvas, W, H, SamplingOptions::LinearMipmapNearest(), false);
}

// One stroke as its random draws make it, before it touches the canvas:
// where its brush lies, the path of its stamps and the colour of each brush
// pixel. Within a pass these depend on the pass's tile weights, the photo
// and the generator alone, never on the canvas.
struct Planned {
  bool Rejected = true;
  bool Inside = false;
  int32_t Cx = 0, Cy = 0, D = 0;
  std::vector<int32_t> Path;  // x and y of each stamp's top-left corner
  std::vector<uint32_t> Colours;
};

class Strokes {
 public:
  Strokes(const PixelBuffer& source, PixelBuffer& canvas, bool T, const Field& field, DelphiRandom& random,
          EffectContext& context, Counts* counts)
      : Source(source.Pixels),
        Canvas(canvas.Pixels),
        W(source.Width),
        H(source.Height),
        TilesX((W + 31) / 32),
        TilesY((H + 31) / 32),
        TileError(static_cast<size_t>(TilesX) * TilesY),
        TileFailures(static_cast<size_t>(TilesX) * TilesY),
        TileCumulative(static_cast<size_t>(TilesX) * TilesY),
        T(T),
        Magnitude(field.Magnitude),
        Angle(field.Angle),
        Random(random),
        Context(context),
        Tally(counts) {
    Changes.reserve(4096);
  }

  void Run(int32_t brushSize, int32_t iterations, int32_t abstraction, int32_t opacity) {
    const int32_t q = std::max(1, 28 - brushSize / 10);
    const int32_t s = 255 - 2 * iterations;
    const int64_t N = StrokesPerPass(iterations, W, H);
    const float k = F(abstraction * 0.00390625 + 1);
    Brush = &Brushes()[0];
    Rows = &BrushRows()[0];
    Background = Context.Background != nullptr;
    Checking = Background;
    Fast = !T && std::all_of(Canvas.begin(), Canvas.end(), [](uint32_t p) { return (p >> 24) == 255; });
    if (Tally) Tally->FastBlend = Fast;
    TileErrors();
    // Passes of a few strokes spend more on handing them over than planning
    // ahead saves.
    Planner planner(*this, Parallelism::WorkerCount() > 1 && N >= kPlanAhead);
    for (int32_t p = 0; p < kPasses; ++p) {
      if (p % 5 == 0) Context.ReportProgress(p * 80 / 500 + 20);
      if (p == 50) Brush = &Brushes()[1], Rows = &BrushRows()[1];
      if (p == 400) Brush = &Brushes()[2], Rows = &BrushRows()[2];
      if (p == 15) Checking = true;
      if (p == 5 || p == 10 || p == 15 || p == 50 || p == 200 || p == 400) TileErrors();
      Total = 0;
      for (size_t t = 0; t < TileError.size(); ++t) {
        int64_t v = TileError[t];
        if (TileFailures[t] > 20) v = v / (TileFailures[t] / 20 + 1);
        Total += std::max<int64_t>(v, 1);
        TileCumulative[t] = Total;
      }
      const int64_t n = N * (p >= 400 ? 12 : 1);
      if (Tally) Tally->StrokesInPass.push_back(n + 1);
      planner.Begin(Pass{p, q, s, abstraction, opacity, n + 1});
      for (int64_t j = 0; j <= n; ++j) {
        if (j % 25 == 0) Context.Checkpoint();
        const Planned& stroke = planner.Next();
        if (!stroke.Rejected) Lay(stroke, p, k);
        planner.Release();
      }
    }
  }

 private:
  // What the strokes of one pass are planned with.
  struct Pass {
    int32_t P = 0, Q = 1, S = 0, Abstraction = 0, Opacity = 0;
    int64_t Count = 0;
  };

  // Plans the strokes of a pass ahead of the painting, on a thread of its
  // own when asked, into a ring of planned strokes that the painter takes in
  // order; otherwise each stroke is planned when the painter asks for it.
  // The generator is drawn in the same order either way.
  class Planner {
   public:
    Planner(Strokes& owner, bool ahead) : Owner(owner), Ring(ahead ? kRing : 1) {
      if (ahead) Thread = std::jthread([this] { Plan(); });
    }
    ~Planner() {
      Stopping.store(true, std::memory_order_release);
      Begun.fetch_add(1, std::memory_order_release);
      Begun.notify_all();
      Used.fetch_add(kRing, std::memory_order_release);
      Used.notify_all();
    }
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // Starts a pass; the one before must have been taken whole.
    void Begin(const Pass& pass) {
      Current = pass;
      Taken = 0;
      if (!Thread.joinable()) return;
      Made.store(0, std::memory_order_relaxed);
      Used.store(0, std::memory_order_relaxed);
      Begun.fetch_add(1, std::memory_order_release);
      Begun.notify_one();
    }

    // The pass's next stroke.
    const Planned& Next() {
      if (!Thread.joinable()) {
        Owner.PlanStroke(Current, Ring[0]);
        return Ring[0];
      }
      for (int64_t made = Made.load(std::memory_order_acquire); made <= Taken;
           made = Made.load(std::memory_order_acquire)) {
        if (made < 0) std::rethrow_exception(Failure);
        AwaitChange(Made, made);
      }
      return Ring[static_cast<size_t>(Taken % kRing)];
    }

    // The stroke Next gave is painted: its place in the ring is free.
    void Release() {
      ++Taken;
      if (!Thread.joinable()) return;
      Used.store(Taken, std::memory_order_release);
      if (Taken % kNotify == 0) Used.notify_one();
    }

   private:
    // Planned strokes in the ring, and how often each side wakes the other:
    // a wait on a full or an empty ring lasts until kNotify strokes have
    // moved (or a pass starts or ends), which spares most of the system calls.
    static constexpr int64_t kRing = 32, kNotify = 8;

    void Plan() {
      uint32_t begun = 0;
      try {
        while (true) {
          AwaitChange(Begun, begun);
          begun = Begun.load(std::memory_order_acquire);
          if (Stopping.load(std::memory_order_acquire)) return;
          const Pass pass = Current;
          for (int64_t j = 0; j < pass.Count; ++j) {
            if (Stopping.load(std::memory_order_acquire)) return;
            for (int64_t used = Used.load(std::memory_order_acquire); j - used >= kRing;
                 used = Used.load(std::memory_order_acquire)) {
              AwaitChange(Used, used);
              if (Stopping.load(std::memory_order_acquire)) return;
            }
            Owner.PlanStroke(pass, Ring[static_cast<size_t>(j % kRing)]);
            Made.store(j + 1, std::memory_order_release);
            if (j == 0 || (j + 1) % kNotify == 0 || j + 1 == pass.Count) Made.notify_one();
          }
        }
      } catch (...) {
        Failure = std::current_exception();
        Made.store(-1, std::memory_order_release);
        Made.notify_one();
      }
    }

    Strokes& Owner;
    std::vector<Planned> Ring;
    Pass Current;
    int64_t Taken = 0;
    // Passes begun, strokes of the pass planned (-1 after a failure) and
    // painted.
    std::atomic<uint32_t> Begun{0};
    std::atomic<int64_t> Made{0}, Used{0};
    std::atomic<bool> Stopping{false};
    std::exception_ptr Failure;
    // Last: the thread stops before the members it uses go.
    std::jthread Thread;
  };

  // Waits until value no longer holds seen: spins a while first, as the
  // other side usually answers within a stroke's time, then sleeps.
  template <class T>
  static void AwaitChange(const std::atomic<T>& value, T seen) {
    for (int spin = 0; spin < 64; ++spin) {
      if (value.load(std::memory_order_acquire) != seen) return;
      _mm_pause();
    }
    value.wait(seen, std::memory_order_acquire);
  }

  int32_t PickTile(DelphiRandom& random) {
    const auto target = static_cast<int64_t>(random.NextDouble() * static_cast<double>(Total));
    int32_t lo = 0, hi = TilesX * TilesY - 1;
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      if (TileCumulative[static_cast<size_t>(mid)] < target) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  int32_t MagnitudeAt(int32_t x, int32_t y) const { return Magnitude[static_cast<size_t>(y) * W + x]; }

  // The draws of one stroke: its place, direction, length, opacity, the
  // colours of its brush pixels and the path of its stamps. Reads the
  // pass's settings, tile weights, the photo and its gradients only.
  void PlanStroke(const Pass& pass, Planned& plan) {
    // The generator is worked on a copy and put back once: stored for every
    // draw, it would share its cache line with what the painter keeps
    // reading on another core.
    DelphiRandom random = Random;
    PlanDraws(pass, plan, random);
    Random = random;
  }

  // Inlined into PlanStroke, the generator stays in a register: behind a
  // reference it would be stored and loaded again around every colour
  // written, which might be the same memory for all the compiler knows.
  [[gnu::always_inline]] void PlanDraws(const Pass& pass, Planned& plan, DelphiRandom& random) {
    const int32_t p = pass.P, q = pass.Q, abstraction = pass.Abstraction, opacity = pass.Opacity;
    if (Tally) ++Tally->Strokes;
    plan.Rejected = true;
    const Bristles& b = *Brush;
    const bool guided = random.Next(100) < 90;
    int32_t x, y;
    if (guided) {
      const int32_t t = PickTile(random);
      x = t % TilesX * kTile + random.Next(kTile);
      y = t / TilesX * kTile + random.Next(kTile);
    } else {
      x = random.Next(W - 1);
      y = random.Next(H - 1);
    }
    const int32_t L = x - b.Width / 2, M = y - b.Height / 2;
    const int32_t cx = L + b.Width / 2, cy = M + b.Height / 2;
    const bool inside = cx >= 0 && cx < W && cy >= 0 && cy < H;
    if (guided) {
      if (inside && p > 50 && random.Next(p / 8) > MagnitudeAt(cx, cy)) return;
    } else {
      if (random.Next(290) < pass.S) return;
      if (p > 50) {
        if (!inside) return;
        if (random.Next(p / 4) > MagnitudeAt(cx, cy)) return;
      }
    }
    float theta = cx > 0 && cx < W - 1 && cy > 0 && cy < H - 1 ? Angle[static_cast<size_t>(cy) * W + cx]
                                                               : F(random.NextDouble() * 6.28);
    const int32_t e = random.Next(100) < 70 ? -50 : 100;
    float delta = F(random.NextDouble() * 0.009 - 0.0045);
    int32_t len = 10;
    if (inside) {
      len = random.Next((500 - p) / q) + 2 * MagnitudeAt(cx, cy) / q;
      if (len >= 150) len = 150;
      if (len <= 8) len = 8;
    }
    plan.Rejected = false;
    plan.Inside = inside;
    plan.Cx = cx, plan.Cy = cy;
    plan.D = Clamp(random.Next(p / 30 + opacity / 2) + opacity / 8, 1, 255);
    const uint32_t c0 = Source[static_cast<size_t>(Clamp(cy, 0, H - 1)) * W + Clamp(cx, 0, W - 1)];

    // Brush pixels outside the picture at the anchor take the base colour.
    // The last group of the last row reads up to seven colours past the
    // brush, under zero weights.
    plan.Colours.assign(b.Alpha.size() + kWideGroup - 1, c0);
    const int32_t spreadLimit = abstraction / 5 + 80;
    // The colours take two to six draws each. Each draw's state is made
    // from the state before the colour's first draw, in one step of its
    // own, so that the states do not wait on one another; the generator
    // goes on from the colour's last draw.
    uint32_t state = static_cast<uint32_t>(random.Seed);
    const uint32_t* source = Source.data();
    uint32_t* colours = plan.Colours.data();
    const int32_t width = W, height = H, brushWidth = b.Width, brushHeight = b.Height;
    for (int32_t r = std::max(0, -M); r < brushHeight && M + r < height; ++r) {
      // The photo's rows that a spread colour reads are fetched a few rows
      // ahead: a stroke starts at a new place of a photo larger than the
      // caches.
      if (const int32_t ahead = M + r + 3 + kSpreadAhead; ahead < height) {
        const uint32_t* row = source + static_cast<size_t>(ahead) * width;
        for (int32_t k = std::max(0, L - 3); k < std::min(width, L + brushWidth + 3); k += 16) __builtin_prefetch(row + k);
      }
      for (int32_t kk = std::max(0, -L); kk < brushWidth && L + kk < width; ++kk) {
        // Draws 1 (the offset's kind), 2 (its amount when it is negative),
        // then the spread test and the three draws of a spread colour.
        const bool negative = Draw(Ahead(state, 1), kk + r + 1) % 3 == 0;
        const int32_t offset = negative ? -Draw(Ahead(state, 2), 20) : 25;
        const int32_t spread = negative ? 3 : 2;
        uint32_t colour = c0;
        if (Draw(Ahead(state, spread), 150) + e >= spreadLimit) {
          const int32_t U = Draw(Ahead(state, spread + 1), 100) < abstraction ? 3 : 1;
          const int32_t sx = Clamp(L + kk + Draw(Ahead(state, spread + 2), 2 * U + 1) - U, 0, width - 1);
          const int32_t sy = Clamp(M + r + Draw(Ahead(state, spread + 3), 2 * U + 1) - U, 0, height - 1);
          colour = source[static_cast<size_t>(sy) * width + sx];
          state = Ahead(state, spread + 3);
        } else {
          state = Ahead(state, spread);
        }
        colours[static_cast<size_t>(r) * brushWidth + kk] = AddOffset(colour, offset);
      }
    }
    random.Seed = static_cast<int32_t>(state);

    plan.Path.clear();
    for (int32_t i = 0; i <= len; ++i) {
      plan.Path.push_back(L + Floor(StableMath::Cos(theta) * i));
      plan.Path.push_back(M + Floor(StableMath::Sin(theta) * i));
      if (Checking) {
        if (random.Next(100) > 80) delta = F(delta + random.NextDouble() * 0.003 - 0.0015);
      } else {
        if (random.Next(100) > 85) delta = F(delta + random.NextDouble() * 0.002 - 0.001);
      }
      theta = F(static_cast<double>(delta) + theta);
    }
  }

  // Stamps a planned stroke along its path, then, when checking, keeps it
  // or takes it back.
  void Lay(const Planned& plan, int32_t p, float k) {
    const Bristles& b = *Brush;
    Changes.clear();
    if (Checking) ClearMarks(b, plan.Path);
    for (size_t i = 0; i < plan.Path.size(); i += 2) Stamp(b, plan.Colours.data(), plan.Path[i], plan.Path[i + 1], plan.D);

    if (!Checking || Changes.empty()) return;
    const bool inside = plan.Inside;
    const int32_t cx = plan.Cx, cy = plan.Cy;
    if (Tally && p < 15) ++Tally->CheckedEarly;
    const int64_t before = 32 * DistancesBefore(), after = 32 * DistancesNow();
    const size_t centre = inside ? static_cast<size_t>(cy / kTile) * TilesX + cx / kTile : 0;
    const bool worse = static_cast<float>(after) * k >= static_cast<float>(before);
    if (worse && (!Background || after > 576 * static_cast<int64_t>(Changes.size()))) {
      for (const Change& c : Changes) Store(Canvas[c.Index], c.Previous);
      if (inside) ++TileFailures[centre];
      if (Tally) ++Tally->Undone;
      return;
    }
    for (const Change& c : Changes) {
      int64_t& error = TileError[c.Tile];
      error = std::max<int64_t>(0, error - Distance(c.Previous, c.Source) + Distance(Canvas[c.Index], c.Source));
    }
    if (inside) TileFailures[centre] = 0;
    if (Tally) ++Tally->Kept;
  }

  // The colour distances of the changed pixels to the photo before the
  // stroke and as the stroke leaves them, four pixels at a time: the sum of
  // absolute byte differences with the alpha bytes cleared is the distance
  // of each. The four changes' colours are gathered in registers.
  int64_t DistancesBefore() const { return Distances(false); }
  int64_t DistancesNow() const { return Distances(true); }
  int64_t Distances(bool now) const {
    static_assert(sizeof(Change) == 16);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    __m128i sums = _mm_setzero_si128();
    const size_t n = Changes.size();
    const uint32_t* canvas = Canvas.data();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const auto* c = reinterpret_cast<const __m128i*>(&Changes[i]);
      const __m128i c0 = _mm_loadu_si128(c), c1 = _mm_loadu_si128(c + 1), c2 = _mm_loadu_si128(c + 2),
                    c3 = _mm_loadu_si128(c + 3);
      // Index, Previous, Source and Tile of each change, four by four.
      const __m128i low01 = _mm_unpacklo_epi32(c0, c1), low23 = _mm_unpacklo_epi32(c2, c3);
      const __m128i high01 = _mm_unpackhi_epi32(c0, c1), high23 = _mm_unpackhi_epi32(c2, c3);
      const __m128i photo = _mm_unpacklo_epi64(high01, high23);
      __m128i painted;
      if (now) {
        const Change* k = &Changes[i];
        const __m128i p01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(canvas[k[0].Index])),
                                               _mm_cvtsi32_si128(static_cast<int32_t>(canvas[k[1].Index])));
        const __m128i p23 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(canvas[k[2].Index])),
                                               _mm_cvtsi32_si128(static_cast<int32_t>(canvas[k[3].Index])));
        painted = _mm_unpacklo_epi64(p01, p23);
      } else {
        painted = _mm_unpackhi_epi64(low01, low23);
      }
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(painted, colour), _mm_and_si128(photo, colour)));
    }
    int64_t total = _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    for (; i < n; ++i) total += Distance(now ? canvas[Changes[i].Index] : Changes[i].Previous, Changes[i].Source);
    return total;
  }

  // The marks of the pixels the stroke recorded cover the box its stamps
  // reach, and seven columns more for a last group, cleared for
  // each stroke: they stay in the nearest cache, where a mark per picture
  // pixel would be met at random places of a large array.
  void ClearMarks(const Bristles& b, const std::vector<int32_t>& path) {
    int32_t left = path[0], right = path[0], top = path[1], bottom = path[1];
    for (size_t i = 2; i < path.size(); i += 2) {
      left = std::min(left, path[i]), right = std::max(right, path[i]);
      top = std::min(top, path[i + 1]), bottom = std::max(bottom, path[i + 1]);
    }
    MarkLeft = left, MarkTop = top;
    MarkStride = static_cast<size_t>(right - left + b.Width + kWideGroup - 1);
    const size_t size = MarkStride * static_cast<size_t>(bottom - top + b.Height);
    if (Marks.size() < size) Marks.resize(size);
    std::fill_n(Marks.begin(), size, uint8_t{0});
  }

  // The pixel at index (its mark, column x, its row's first tile tileRow),
  // unless this stroke recorded it already, with its colour before the
  // stroke and the photo's colour there, which the judgement needs.
  void Record(size_t index, size_t mark, size_t tileRow, int32_t x) {
    if (Marks[mark] == 0) RecordNew(index, mark, tileRow, x);
  }

  // The same for a pixel known not to be recorded yet.
  [[gnu::always_inline]] void RecordNew(size_t index, size_t mark, size_t tileRow, int32_t x) {
    Marks[mark] = 1;
    const uint32_t previous = Canvas[index], photo = Source[index];
    Changes.push_back({static_cast<uint32_t>(index), previous, photo,
                       static_cast<uint32_t>(tileRow + static_cast<size_t>(x / kTile))});
  }

  // A blend leaves a pixel of zero weight as it was, so each row is worked
  // only over its columns of nonzero weight. On an opaque canvas they go in
  // groups of eight (with the wider lanes) and then four while the group
  // lies in the canvas row; the group's columns past the row's last weight
  // have weight 0 and keep their pixels.
  void Stamp(const Bristles& b, const uint32_t* colours, int32_t px, int32_t py, int32_t D) {
    const StampRows& rows = *Rows;
    const int32_t c0 = std::max(0, -px), c1 = std::min(b.Width, W - px);
    if (c1 - c0 < 1) return;
    const int32_t groupsBefore = W - px - (kGroup - 1);
    for (int32_t r = std::max(0, -py); r < b.Height && py + r < H; ++r) {
      const int32_t lo = std::max(c0, rows.First[static_cast<size_t>(r)]);
      const int32_t hi = std::min(c1, rows.End[static_cast<size_t>(r)]);
      if (lo >= hi) continue;
      const int64_t y = py + r;
      const auto canvasRow = static_cast<int64_t>(y * W + px);
      const size_t brushRow = static_cast<size_t>(r) * b.Width;
      const size_t tileRow = static_cast<size_t>(y / kTile) * TilesX;
      // Where the row's marks start; read only when checking.
      const size_t markRow = Checking ? static_cast<size_t>(y - MarkTop) * MarkStride + static_cast<size_t>(px - MarkLeft) : 0;
      int32_t g = lo;
      if (Fast) {
        const uint32_t* weights = &rows.Weights[static_cast<size_t>(r) * rows.Stride];
        const uint8_t* painted = &rows.Painted[static_cast<size_t>(r) * rows.Stride];
        if (kWideLanes) {
          const int32_t end = std::min(hi, W - px - (kWideGroup - 1));
          g = BlendWide(&Canvas[static_cast<size_t>(canvasRow)], &colours[brushRow], weights, painted,
                        Checking ? &Marks[markRow] : nullptr, g, end, static_cast<uint32_t>(D), Checking,
                        [&](int32_t column) {
                          RecordNew(static_cast<size_t>(canvasRow + column), markRow + static_cast<size_t>(column),
                                    tileRow, px + column);
                        });
        }
        for (; g < hi && g < groupsBefore; g += kGroup) {
          const auto index = static_cast<size_t>(canvasRow + g);
          if (Checking) {
            // A byte per pixel: painted by this stamp and not yet marked.
            uint32_t paints, marks;
            std::memcpy(&paints, painted + g, sizeof paints);
            std::memcpy(&marks, &Marks[markRow + static_cast<size_t>(g)], sizeof marks);
            if (const uint32_t fresh = paints & ~marks; fresh != 0) {
              for (int32_t lane = 0; lane < kGroup; ++lane) {
                if ((fresh >> (8 * lane) & 1) != 0) {
                  RecordNew(index + lane, markRow + static_cast<size_t>(g + lane), tileRow, px + g + lane);
                }
              }
            }
          }
          FastBlend4(&Canvas[index], &colours[brushRow + g], weights + g, static_cast<uint32_t>(D));
        }
      }
      for (; g < hi; ++g) {
        const int32_t a = b.Alpha[brushRow + g];
        if (a == 0) continue;
        const auto index = static_cast<size_t>(canvasRow + g);
        if (T && (Source[index] >> 24) == 0) continue;
        if (Checking) Record(index, markRow + static_cast<size_t>(g), tileRow, px + g);
        Store(Canvas[index], Blend(Canvas[index], colours[brushRow + g], a, D));
      }
    }
  }

  void TileErrors() {
    std::fill(TileError.begin(), TileError.end(), 0);
    std::fill(TileFailures.begin(), TileFailures.end(), 0);
    const WorkTeam team;
    team.For(TilesY, [&](int64_t tileRow) {
      const int64_t end = std::min<int64_t>(H, (tileRow + 1) * kTile);
      for (int64_t y = tileRow * kTile; y < end; ++y) {
        const size_t row = static_cast<size_t>(y) * W;
        for (int32_t x = 0; x < W; ++x) {
          TileError[static_cast<size_t>(tileRow) * TilesX + x / kTile] += Distance(Canvas[row + x], Source[row + x]);
        }
      }
    });
  }

  // A pixel the stroke changed: where it is, its colour before the stroke,
  // the photo's colour there and its tile.
  struct Change {
    uint32_t Index, Previous, Source, Tile;
  };

  const std::vector<uint32_t>& Source;
  std::vector<uint32_t>& Canvas;
  const int32_t W, H, TilesX, TilesY;
  std::vector<int64_t> TileError;
  std::vector<int32_t> TileFailures;
  std::vector<int64_t> TileCumulative;
  int64_t Total = 0;
  // What the painter writes for every stamped pixel sits on cache lines of
  // its own, away from what the planner reads on another core.
  alignas(64) std::vector<uint8_t> Marks;
  size_t MarkStride = 0;
  int32_t MarkLeft = 0, MarkTop = 0;
  std::vector<Change> Changes;
  const StampRows* Rows = nullptr;
  alignas(64) const bool T;
  const std::vector<int32_t>& Magnitude;
  const std::vector<float>& Angle;
  DelphiRandom& Random;
  EffectContext& Context;
  Counts* Tally;
  const Bristles* Brush = nullptr;
  bool Background = false, Checking = false, Fast = false;
};

}  // namespace

const std::vector<Bristles>& Brushes() {
  static const std::vector<Bristles> brushes = {Make("PaintBrushSim.png"), Make("PaintBrushSim2.png"),
                                                Make("PaintBrushSim3.png")};
  return brushes;
}

int64_t StrokesPerPass(int32_t iterations, int32_t width, int32_t height) {
  return static_cast<int64_t>((2 * iterations) / 25 + 1) * width * height / 48400;
}

Field RandomAngles(const PixelBuffer& source, DelphiRandom& random, const EffectContext& context) {
  const int32_t W = source.Width, H = source.Height;
  Field field;
  field.Magnitude = ZeroedVector<int32_t>(static_cast<size_t>(W) * H);
  field.Angle = ZeroedVector<float>(static_cast<size_t>(W) * H);
  if (W < 3 || H < 3) return field;
  const std::vector<uint32_t>& p = source.Pixels;
  const WorkTeam team(context.Cancel);
  team.For(H - 2, [&](int64_t row) {
    const int64_t y = row + 1;
    for (int32_t x = 1; x < W - 1; ++x) {
      const size_t i = static_cast<size_t>(y * W + x), up = i - W, down = i + W;
      int32_t V = 0, Hz = 0;
      for (int shift = 16; shift >= 0; shift -= 8) {
        auto c = [&](size_t k) { return Byte(p[k], shift); };
        const int32_t v = 3 * c(up - 1) + 10 * c(up) + 3 * c(up + 1) - 3 * c(down - 1) - 10 * c(down) - 3 * c(down + 1);
        const int32_t h = 3 * c(up - 1) + 10 * c(i - 1) + 3 * c(down - 1) - 3 * c(up + 1) - 10 * c(i + 1) - 3 * c(down + 1);
        if (std::abs(v) > std::abs(V)) V = v;
        if (std::abs(h) > std::abs(Hz)) Hz = h;
      }
      const int32_t magnitude = (std::abs(Hz) + std::abs(V)) / 32;
      field.Magnitude[i] = magnitude;
      if (magnitude >= 5) {
        field.Angle[i] = F(FloatMath::Atan2(static_cast<float>(V), static_cast<float>(Hz)) + 1.5707);
      }
    }
  });
  for (int32_t y = 1; y < H - 1; ++y) {
    for (int32_t x = 1; x < W - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      if (field.Magnitude[i] < 5) field.Angle[i] = F(random.NextDouble() * 6.28);
    }
  }
  return field;
}

PixelBuffer Paint(const PixelBuffer& source, int32_t brushSize, int32_t iterations, int32_t abstraction,
                  int32_t saturation, int32_t opacity, EffectContext& context, Counts* counts) {
  const int32_t W = source.Width, H = source.Height;
  if (W < 10 || H < 10) return source.Clone();
  brushSize = Clamp(brushSize, 0, 100), iterations = Clamp(iterations, 0, 100);
  abstraction = Clamp(abstraction, 0, 100), saturation = Clamp(saturation, 0, 100), opacity = Clamp(opacity, 0, 100);
  const bool T = std::any_of(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return p < 0xFF000000u; });
  DelphiRandom random = context.NewRandom();
  const Field field = RandomAngles(source, random, context);
  context.ReportProgress(5);

  const bool background = context.Background != nullptr;
  std::shared_ptr<PixelBuffer> canvas;
  if (std::optional<PixelBuffer> b = background ? context.BackgroundAt(W, H) : std::nullopt) {
    canvas = std::make_shared<PixelBuffer>(std::move(*b));
  } else {
    canvas = std::make_shared<PixelBuffer>(Underpaint(source, T, field.Angle, opacity, random, context));
    if (counts) {
      counts->UnderpaintWidth = W / 2 < 10 || H / 2 < 10 ? W : W / 2;
      counts->UnderpaintHeight = W / 2 < 10 || H / 2 < 10 ? H : H / 2;
    }
  }
  context.ReportProgress(20);
  context.SetLiveView(canvas);

  Strokes(source, *canvas, T, field, random, context, counts).Run(brushSize, iterations, abstraction, opacity);

  const int32_t amount = background ? 10 : 40;
  PixelBuffer result = Finish::Sharpen(*canvas, amount);
  if (counts) counts->SharpenAmount = amount;
  if (saturation != 50) {
    Finish::Pass(result, 0, 2 * saturation - 100, 0, 0, 100, context.Cancel);
    if (counts) counts->SaturationPass = true, counts->SaturationAmount = 2 * saturation - 100;
  }
  if (T) {
    // The strokes carry the source's premultiplied colours: only its alpha
    // goes back on.
    for (size_t i = 0; i < result.Pixels.size(); ++i)
      result.Pixels[i] = Finish::TakeAlpha(result.Pixels[i], source.Pixels[i] >> 24);
  }
  context.ReportProgress(100);
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t brushSize, int32_t iterations, int32_t abstraction,
                  int32_t saturation, int32_t opacity, EffectContext& context) {
  return Paint(source, brushSize, iterations, abstraction, saturation, opacity, context, nullptr);
}

namespace {
const EffectRegistration registration{305, &Apply};
}  // namespace

}  // namespace gr::BristleStrokes
