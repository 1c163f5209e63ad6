#include "core/effects/painting/OldBrushstrokes.h"

#include <emmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/Errors.h"
#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::OldBrushstrokes {

namespace {

constexpr const char* kDataName = "Grisaillerie_Painting7.bin";
constexpr size_t kMaskBytes = static_cast<size_t>(kMaskSide) * kMaskSide;
constexpr uint64_t kBudgetCap = 700000000;
constexpr int64_t kCheckEvery = 16384;
// Batches of trials are shared among the workers from this many passes on.
constexpr size_t kSmallestBatch = 8, kSmallestShared = 32;
// What each row of a trial costs beyond its points, in points: the row
// starts where the caches hold nothing, which small dabs feel most.
constexpr int32_t kRowCost = 32;
// How many trials ahead a worker asks for the lines of the trials it will judge.
constexpr int64_t kTrialsAhead = 3;

void Store(uint8_t& byte, int32_t value) {
  std::atomic_ref<uint8_t>(byte).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
}

// The built-in masks as pictures, made once.
const std::vector<BgrImage>& Brushes() {
  static const std::vector<BgrImage> brushes = [] {
    const std::span<const uint8_t> data = Painting();
    std::vector<BgrImage> list;
    list.reserve(kMaskCount);
    for (int32_t i = 0; i < kMaskCount; ++i) {
      BgrImage mask(kMaskSide, kMaskSide);
      for (size_t k = 0; k < kMaskBytes; ++k) {
        const uint8_t v = data[static_cast<size_t>(i) * kMaskBytes + k];
        mask.Data[3 * k] = mask.Data[3 * k + 1] = mask.Data[3 * k + 2] = v;
      }
      list.push_back(std::move(mask));
    }
    return list;
  }();
  return brushes;
}

// A dab point with what the trials need of it: its byte offset from the
// dab's corner in the picture, where an odd dab's rim point reads the canvas
// (one column left, one row up), its place in the dab, its mask byte,
// whether it is painted (off the dab's rim) and whether it adds to the
// difference sum.
struct Point {
  int64_t Offset;
  int32_t CanvasShift;
  int16_t I, J;
  uint8_t Red;
  bool Painted, Counted;
};

// A run of dab points side by side on one row of the dab: its byte offset
// from the dab's corner, its first point in the dab's list and its place in
// the dab, its length, how many of its first points add to the difference
// sum, and which of its points are painted (the others lie on its rim).
struct Run {
  int64_t Offset;
  uint32_t First;
  int32_t I, J, Length, Counted, PaintedFrom, PaintedTo;
};

// One dab, reduced to its painted points and to the runs they form; the
// passes that use it share it.
struct Shape {
  int32_t N = 0;
  bool Odd = false;
  std::vector<Point> Points;
  std::vector<Run> Runs;
  // Each point's mask byte three times, then sixteen zeros for the last loads.
  std::vector<uint8_t> Reds3;
};

std::shared_ptr<const Shape> MakeShape(const BgrImage& dab, int32_t n, int32_t half, int32_t width) {
  auto shape = std::make_shared<Shape>();
  shape->N = n;
  shape->Odd = n % 2 != 0;
  const std::vector<Dab> points = Collect(dab);
  shape->Points.reserve(points.size());
  shape->Reds3.reserve(3 * points.size() + 16);
  for (const Dab& d : points) {
    Point p{(static_cast<int64_t>(d.J) * width + d.I) * 3, 0, static_cast<int16_t>(d.I), static_cast<int16_t>(d.J),
            static_cast<uint8_t>(d.Red), false, false};
    p.Painted = 0 < d.I && d.I < n - 1 && 0 < d.J && d.J < n - 1;
    p.Counted = d.I < 2 * half && d.J < 2 * half;
    if (shape->Odd && d.I == n - 1) p.CanvasShift -= 3;
    if (shape->Odd && d.J == n - 1) p.CanvasShift -= 3 * width;
    const bool joins = !shape->Points.empty() && shape->Points.back().J == d.J && shape->Points.back().I + 1 == d.I;
    if (!joins) shape->Runs.push_back({p.Offset, static_cast<uint32_t>(shape->Points.size()), d.I, d.J, 0, 0, 0, 0});
    Run& run = shape->Runs.back();
    ++run.Length;
    if (p.Counted) ++run.Counted;
    if (p.Painted) {
      if (run.PaintedFrom == run.PaintedTo) run.PaintedFrom = run.Length - 1;
      run.PaintedTo = run.Length;
    }
    shape->Points.push_back(p);
    shape->Reds3.insert(shape->Reds3.end(), 3, p.Red);
  }
  shape->Reds3.insert(shape->Reds3.end(), 16, uint8_t{0});
  return shape;
}

// Byte masks for the trials: the first k bytes of sixteen, and the bytes of
// each channel in sixteen bytes that start at each phase of B, G, R.
struct Lanes {
  __m128i First[17];
  __m128i Channel[3][3];
};

const Lanes& TheLanes() {
  static const Lanes lanes = [] {
    Lanes l;
    for (int k = 0; k <= 16; ++k) {
      alignas(16) uint8_t bytes[16];
      for (int i = 0; i < 16; ++i) bytes[i] = i < k ? 0xFF : 0;
      l.First[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    for (int phase = 0; phase < 3; ++phase) {
      for (int ch = 0; ch < 3; ++ch) {
        alignas(16) uint8_t bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = (phase + i) % 3 == ch ? 0xFF : 0;
        l.Channel[phase][ch] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
      }
    }
    return l;
  }();
  return lanes;
}

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen bytes from p, those from end on read as zero. A run's last bytes are
// masked off after the load, but on a picture only a few pixels wide the
// bytes after the last inner row are fewer than sixteen, so a plain load
// would read past the picture's storage.
__m128i LoadBefore(const uint8_t* p, const uint8_t* end) {
  if (end - p >= 16) return Load(p);
  alignas(16) uint8_t bytes[16] = {};
  std::memcpy(bytes, p, static_cast<size_t>(end - p));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

int64_t Total(__m128i v) {
  alignas(16) int64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), v);
  return halves[0] + halves[1];
}

// The mean colour in 16-bit lanes, for each phase of the three channels in
// sixteen bytes: lo for the first eight bytes, hi for the last eight. Eight
// bytes on the phase moves two channels on, so the three patterns of eight
// channels serve both halves.
inline void MeanLanes(const std::array<int32_t, 3>& mean, __m128i lo[3], __m128i hi[3]) {
  const auto b = static_cast<int16_t>(mean[0]), g = static_cast<int16_t>(mean[1]), r = static_cast<int16_t>(mean[2]);
  const __m128i from[3] = {_mm_setr_epi16(b, g, r, b, g, r, b, g), _mm_setr_epi16(g, r, b, g, r, b, g, r),
                           _mm_setr_epi16(r, b, g, r, b, g, r, b)};
  for (int phase = 0; phase < 3; ++phase) {
    lo[phase] = from[phase];
    hi[phase] = from[(phase + 2) % 3];
  }
}

// Sixteen canvas bytes painted with the mean colour through their mask bytes
// red: ((255 - red) mean + byte red) >> 8 each, which no 16-bit lane exceeds.
inline __m128i Painted(__m128i canvas, __m128i red, __m128i meanLo, __m128i meanHi) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const __m128i redLo = _mm_unpacklo_epi8(red, zero), redHi = _mm_unpackhi_epi8(red, zero);
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, redLo), meanLo),
                                                  _mm_mullo_epi16(_mm_unpacklo_epi8(canvas, zero), redLo)),
                                    8);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, redHi), meanHi),
                                                  _mm_mullo_epi16(_mm_unpackhi_epi8(canvas, zero), redHi)),
                                    8);
  return _mm_packus_epi16(lo, hi);
}

// What a trial decided: whether the dab is kept, and the mean colour it
// paints with.
struct Verdict {
  bool Accepted = false;
  std::array<int32_t, 3> Mean{};
};

class Painter {
 public:
  Painter(const BgrImage& reference, BgrImage& canvas, int32_t maxDab, int32_t precision)
      : Reference(reference),
        Canvas(canvas),
        W(reference.Width),
        H(reference.Height),
        Precision(precision),
        F(2 * static_cast<int64_t>(precision) + 514),
        SavedColumn(static_cast<size_t>(maxDab)),
        SavedRow(static_cast<size_t>(maxDab)) {}

  int64_t At(int32_t x, int32_t y) const { return (static_cast<int64_t>(y) * W + x) * 3; }

  // One trial of the dab with its corner at (x0, y0) on the canvas as it
  // stands; reads only the dab's square and writes nothing, so trials of
  // several passes may run side by side.
  Verdict Judge(const Shape& dab, int32_t x0, int32_t y0, int32_t half, bool first) const {
    // The runs judged lie above the picture's last row, so at least a row
    // of bytes follows each: from six pixels across, every sixteen-byte
    // load stays inside the picture's storage without a bound.
    return 3 * W >= 16 ? JudgeRuns<false>(dab, x0, y0, half, first) : JudgeRuns<true>(dab, x0, y0, half, first);
  }

  // Paints an accepted dab; changes only the dab's square.
  void PaintAt(const Shape& dab, int32_t x0, int32_t y0, const std::array<int32_t, 3>& mean) {
    uint8_t* canvas = Canvas.Data.data();
    const int32_t n = dab.N;
    const bool column = x0 + n - 1 < W, row = y0 + n - 1 < H;
    if (dab.Odd) {
      for (int32_t t = 0; t < n && column; ++t) {
        if (y0 + t < 0 || y0 + t >= H) continue;
        const uint8_t* p = &canvas[At(x0 + n - 2, y0 + std::min(t, n - 2))];
        SavedColumn[static_cast<size_t>(t)] = {p[0], p[1], p[2]};
      }
      for (int32_t t = 0; t < n - 1 && row; ++t) {
        if (x0 + t < 0 || x0 + t >= W) continue;
        const uint8_t* p = &canvas[At(x0 + t, y0 + n - 2)];
        SavedRow[static_cast<size_t>(t)] = {p[0], p[1], p[2]};
      }
    }
    PaintRuns(dab, x0, y0, mean);
    if (dab.Odd) {
      for (int32_t t = 0; t < n && column; ++t) {
        if (y0 + t < 0 || y0 + t >= H) continue;
        uint8_t* v = &canvas[At(x0 + n - 1, y0 + t)];
        for (int ch = 0; ch < 3; ++ch) Store(v[ch], SavedColumn[static_cast<size_t>(t)][static_cast<size_t>(ch)]);
      }
      for (int32_t t = 0; t < n - 1 && row; ++t) {
        if (x0 + t < 0 || x0 + t >= W) continue;
        uint8_t* v = &canvas[At(x0 + t, y0 + n - 1)];
        for (int ch = 0; ch < 3; ++ch) Store(v[ch], SavedRow[static_cast<size_t>(t)][static_cast<size_t>(ch)]);
      }
    }
  }

  // Asks for the cache lines that a trial of the dab with its corner at
  // (x0, y0) will read. Its rows lie a picture row apart at a random spot of
  // two large pictures, so nearly every row starts with a miss in both; asked
  // for together, the misses overlap instead of coming one after another.
  void Prefetch(const Shape& dab, int32_t x0, int32_t y0) const {
    const bool allInside = AllInside(dab, x0, y0);
    const uintptr_t ref = reinterpret_cast<uintptr_t>(Reference.Data.data());
    const uintptr_t canvas = reinterpret_cast<uintptr_t>(Canvas.Data.data());
    const int64_t corner = At(x0, y0);
    for (const Run& run : dab.Runs) {
      int32_t from, to;
      Inner(run, x0, y0, allInside, from, to);
      if (from >= to) continue;
      const auto start = static_cast<uintptr_t>(corner + run.Offset + 3 * from);
      const auto end = static_cast<uintptr_t>(corner + run.Offset + 3 * to - 1);
      for (uintptr_t line = (ref + start) >> 6; line <= (ref + end) >> 6; ++line) {
        _mm_prefetch(reinterpret_cast<const char*>(line << 6), _MM_HINT_T0);
      }
      for (uintptr_t line = (canvas + start) >> 6; line <= (canvas + end) >> 6; ++line) {
        _mm_prefetch(reinterpret_cast<const char*>(line << 6), _MM_HINT_T0);
      }
    }
  }

 private:
  // The painted points of each run inside the picture, sixteen bytes at a
  // time as Painted mixes them, each byte stored on its own, since the live
  // view reads the canvas meanwhile.
  void PaintRuns(const Shape& dab, int32_t x0, int32_t y0, const std::array<int32_t, 3>& mean) {
    uint8_t* canvas = Canvas.Data.data();
    const uint8_t* canvasEnd = canvas + Canvas.Data.size();
    __m128i meanLo[3], meanHi[3];
    MeanLanes(mean, meanLo, meanHi);
    for (const Run& run : dab.Runs) {
      const int32_t y = y0 + run.J, x = x0 + run.I;
      if (y < 0 || y >= H) continue;
      const int32_t from = std::max(run.PaintedFrom, -x), to = std::min(run.PaintedTo, W - x);
      if (from >= to) continue;
      uint8_t* c = canvas + At(x + from, y);
      const uint8_t* reds = &dab.Reds3[3 * (static_cast<size_t>(run.First) + static_cast<size_t>(from))];
      const int32_t bytes = 3 * (to - from);
      for (int32_t at = 0, phase = 0; at < bytes; at += 16, phase = phase == 2 ? 0 : phase + 1) {
        const __m128i cv = LoadBefore(c + at, canvasEnd), red = Load(reds + at);
        alignas(16) uint8_t painted[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(painted), Painted(cv, red, meanLo[phase], meanHi[phase]));
        const int32_t count = std::min(16, bytes - at);
        for (int32_t k = 0; k < count; ++k) Store(c[at + k], painted[k]);
      }
    }
  }

  bool AllInside(const Shape& dab, int32_t x0, int32_t y0) const {
    return x0 >= 1 && y0 >= 1 && x0 + dab.N - 1 <= W - 2 && y0 + dab.N - 1 <= H - 2;
  }

  // The points [from, to) of a run that lie inside the picture's outer rows
  // and columns.
  void Inner(const Run& run, int32_t x0, int32_t y0, bool allInside, int32_t& from, int32_t& to) const {
    if (allInside) {
      from = 0, to = run.Length;
      return;
    }
    const int32_t y = y0 + run.J, x = x0 + run.I;
    if (y <= 0 || y >= H - 1) {
      from = to = 0;
      return;
    }
    from = std::clamp(1 - x, 0, run.Length), to = std::clamp(W - 1 - x, 0, run.Length);
  }

  // A trial, run by run and sixteen bytes at a time, over the points inside
  // the picture's outer rows and columns (a run's last bytes are masked, and
  // no load reaches past the picture's storage: bounded loads where the
  // storage may end less than sixteen bytes after a run). The difference
  // only grows, so testing it against the limit once per run rejects the
  // same trials as testing it at every point.
  template <bool Bounded>
  Verdict JudgeRuns(const Shape& dab, int32_t x0, int32_t y0, int32_t half, bool first) const {
    const uint8_t* ref = Reference.Data.data();
    const uint8_t* canvas = Canvas.Data.data();
    const uint8_t* refEnd = ref + Reference.Data.size();
    const uint8_t* canvasEnd = canvas + Canvas.Data.size();
    const int64_t corner = At(x0, y0);
    const bool allInside = AllInside(dab, x0, y0);
    auto load = [](const uint8_t* p, const uint8_t* end) { return Bounded ? LoadBefore(p, end) : Load(p); };
    auto inner = [&](const Run& run, int32_t& from, int32_t& to) { Inner(run, x0, y0, allInside, from, to); };
    const Lanes& lanes = TheLanes();
    int64_t T = first ? 300000 : -static_cast<int64_t>(255 - Precision) * half;
    const __m128i zero = _mm_setzero_si128();
    __m128i all = zero, blue = zero, green = zero, difference = zero;
    int64_t count = 0;
    for (const Run& run : dab.Runs) {
      int32_t from, to;
      inner(run, from, to);
      if (from >= to) continue;
      const uint8_t* r = ref + corner + run.Offset + 3 * from;
      const uint8_t* c = canvas + corner + run.Offset + 3 * from;
      const int32_t bytes = 3 * (to - from), counted = 3 * (std::min(run.Counted, to) - from);
      for (int32_t at = 0, phase = 0; at < bytes; at += 16, phase = phase == 2 ? 0 : phase + 1) {
        __m128i v = load(r + at, refEnd);
        if (bytes - at < 16) v = _mm_and_si128(v, lanes.First[bytes - at]);
        all = _mm_add_epi64(all, _mm_sad_epu8(v, zero));
        blue = _mm_add_epi64(blue, _mm_sad_epu8(_mm_and_si128(v, lanes.Channel[phase][0]), zero));
        green = _mm_add_epi64(green, _mm_sad_epu8(_mm_and_si128(v, lanes.Channel[phase][1]), zero));
        if (at < counted) {
          __m128i w = load(c + at, canvasEnd);
          if (counted - at < 16) {
            v = _mm_and_si128(v, lanes.First[counted - at]);
            w = _mm_and_si128(w, lanes.First[counted - at]);
          }
          difference = _mm_add_epi64(difference, _mm_sad_epu8(v, w));
        }
      }
      count += to - from;
    }
    const int64_t sumAll = Total(all), sumBlue = Total(blue), sumGreen = Total(green);
    T += Total(difference);
    Verdict verdict;
    if (count > 0) {
      verdict.Mean = {static_cast<int32_t>(sumBlue / count), static_cast<int32_t>(sumGreen / count),
                      static_cast<int32_t>((sumAll - sumBlue - sumGreen) / count)};
    }
    const int64_t limit = (std::max<int64_t>(T, 0) >> 10) * F;
    __m128i meanLo[3], meanHi[3];
    MeanLanes(verdict.Mean, meanLo, meanHi);
    int64_t acc = 0;
    auto rim = [&](const Point& p) {
      const int64_t at = corner + p.Offset, from = at + p.CanvasShift;
      for (int ch = 0; ch < 3; ++ch) acc += std::abs(ref[at + ch] - canvas[from + ch]);
    };
    for (const Run& run : dab.Runs) {
      int32_t first, last;
      inner(run, first, last);
      if (first >= last) continue;
      const Point* points = &dab.Points[run.First];
      const int32_t paintedFrom = std::clamp(run.PaintedFrom, first, last);
      const int32_t paintedTo = std::clamp(run.PaintedTo, paintedFrom, last);
      for (int32_t k = first; k < paintedFrom; ++k) rim(points[k]);
      const int32_t from = 3 * paintedFrom, to = 3 * paintedTo;
      const uint8_t* r = ref + corner + run.Offset;
      const uint8_t* c = canvas + corner + run.Offset;
      const uint8_t* reds = &dab.Reds3[3 * static_cast<size_t>(run.First)];
      __m128i painted = zero;
      for (int32_t at = from, phase = 0; at < to; at += 16, phase = phase == 2 ? 0 : phase + 1) {
        const __m128i cv = load(c + at, canvasEnd), red = Load(reds + at);
        __m128i colour = Painted(cv, red, meanLo[phase], meanHi[phase]), rv = load(r + at, refEnd);
        if (to - at < 16) {
          colour = _mm_and_si128(colour, lanes.First[to - at]);
          rv = _mm_and_si128(rv, lanes.First[to - at]);
        }
        painted = _mm_add_epi64(painted, _mm_sad_epu8(colour, rv));
      }
      acc += Total(painted);
      for (int32_t k = std::max(paintedTo, first); k < last; ++k) rim(points[k]);
      if (acc >= limit) return verdict;
    }
    verdict.Accepted = acc < limit;
    return verdict;
  }


  const BgrImage& Reference;
  BgrImage& Canvas;
  int32_t W, H, Precision;
  int64_t F;
  std::vector<std::array<uint8_t, 3>> SavedColumn, SavedRow;
};

// Which tiles of the canvas the passes committed so far in a batch have
// painted: a tile counts as painted when it holds the batch's mark. Each
// batch takes tiles of about a quarter of its dab's side (4 to 64 pixels),
// so that a square meets a few dozen of them.
class PaintedTiles {
 public:
  PaintedTiles(int32_t width, int32_t height)
      : Width(width), Height(height), Marks(static_cast<size_t>((width + 3) >> 2) * ((height + 3) >> 2)) {}

  void NextBatch(int32_t dab) {
    int32_t shift = 2;
    while (shift < 6 && (8 << shift) <= dab) ++shift;
    if (shift != Shift) {
      Shift = shift;
      Columns = (Width + (1 << shift) - 1) >> shift;
      Mark = 0;
    }
    if (++Mark == 1) std::fill(Marks.begin(), Marks.end(), 0u);
    if (Mark == 0) {
      std::fill(Marks.begin(), Marks.end(), 0u);
      Mark = 1;
    }
  }
  bool Painted(int32_t x, int32_t y) const { return Marks[Tile(x >> Shift, y >> Shift)] == Mark; }
  // Whether any tile that meets the pixel square [x0, x1] x [y0, y1] is painted.
  bool AnyPainted(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    for (int32_t ty = y0 >> Shift; ty <= y1 >> Shift; ++ty) {
      for (int32_t tx = x0 >> Shift; tx <= x1 >> Shift; ++tx) {
        if (Marks[Tile(tx, ty)] == Mark) return true;
      }
    }
    return false;
  }
  void Paint(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t ty = y0 >> Shift; ty <= y1 >> Shift; ++ty) {
      for (int32_t tx = x0 >> Shift; tx <= x1 >> Shift; ++tx) Marks[Tile(tx, ty)] = Mark;
    }
  }

 private:
  size_t Tile(int32_t tx, int32_t ty) const { return static_cast<size_t>(ty) * Columns + tx; }
  int32_t Width, Height, Shift = 0, Columns = 0;
  std::vector<uint32_t> Marks;
  uint32_t Mark = 0;
};

// What carries from pass to pass of the painting loop besides the canvas.
struct Course {
  DelphiRandom Random{0};
  int32_t N = 0, Half = 0;
  int64_t Counter = 1, Quota = 0, T = 0;
  bool First = true;
  std::shared_ptr<const Shape> Dab;
};

// A spot the search tested: the pixel whose red difference it read.
struct Spot {
  int32_t X, Y;
};

// One pass of the loop as its draws placed it, with the course before it
// (to take it again when the canvas turns out to have changed under its
// spot search) and the trial's verdict.
struct Pass {
  Course Before;
  std::shared_ptr<const Shape> Dab;
  int32_t X0 = 0, Y0 = 0, Half = 0;
  bool First = false;
  bool LastSpotKept = false;
  size_t SpotsFrom = 0, SpotsTo = 0;
  Verdict Result;
};

// Darkens the canvas by the contour strokes and by how far it still differs
// from the reference; the last row and column stay as painted.
void Contours(BgrImage& canvas, const BgrImage& reference, const BgrImage& contours, int32_t edgeIntensity,
              const CancelToken& cancel) {
  const int32_t w = canvas.Width, h = canvas.Height;
  WorkTeam(cancel).ForRanges(h - 1, [&](int64_t first, int64_t end) {
    for (int64_t y = first; y < end; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
      uint8_t* c = &canvas.Data[row];
      const uint8_t* r = &reference.Data[row];
      const uint8_t* e = &contours.Data[row];
      for (int32_t x = 0; x < w - 1; ++x, c += 3, r += 3, e += 3) {
        int32_t v = 0;
        for (int ch = 0; ch < 3; ++ch) v += (std::abs(c[ch] - r[ch]) - 2 * e[ch] + 510) / 3;
        const int32_t d = (v / 3) * edgeIntensity / 300;
        for (int ch = 0; ch < 3; ++ch) Store(c[ch], Clamp(c[ch] - d, 0, 255));
      }
    }
  });
}

}  // namespace

std::string Dab::ToString() const {
  return "Dab { I = " + std::to_string(I) + ", J = " + std::to_string(J) + ", Red = " + std::to_string(Red) + " }";
}

std::vector<uint8_t> Inflate(std::span<const uint8_t> packed, size_t size) {
  // One byte more than expected, so that a longer stream shows.
  std::vector<uint8_t> out(size + 1);
  uLongf length = static_cast<uLongf>(out.size());
  const int status = uncompress(out.data(), &length, packed.data(), static_cast<uLong>(packed.size()));
  if ((status != Z_OK && status != Z_BUF_ERROR) || length != size || status == Z_BUF_ERROR) {
    throw DataError(std::string(kDataName) + " does not inflate to " + std::to_string(size) + " bytes");
  }
  out.resize(size);
  return out;
}

std::span<const uint8_t> Painting() {
  static const std::vector<uint8_t> data =
      Inflate(OldPaintings::LoadResource(kDataName), kMaskBytes * static_cast<size_t>(kMaskCount));
  return data;
}

BgrImage BrushAt(int32_t i) {
  if (i < 0 || i >= kMaskCount) throw ArgumentError("there is no brush mask " + std::to_string(i));
  return Brushes()[static_cast<size_t>(i)].Clone();
}

BgrImage Rotate(const BgrImage& mask, int32_t degrees) {
  const double theta = -static_cast<double>(degrees) * 3.141592653589793 / 180;
  const double s = StableMath::Sin(theta), c = StableMath::Cos(theta);
  const int32_t W = mask.Width, H = mask.Height;
  int32_t W2 = W, H2 = H;
  if (degrees == 30) {
    W2 = std::abs(RoundToInt32(H * s)) + std::abs(RoundToInt32(W * c));
    H2 = std::abs(RoundToInt32(W * s)) + std::abs(RoundToInt32(H * c));
  }
  BgrImage result(W2, H2);
  for (int32_t i = 0; i < H2; ++i) {
    const int32_t e = (i - (H2 - H) / 2 - (H >> 1)) * 2 + 1;
    for (int32_t j = 0; j < W2; ++j) {
      const int32_t g = (j - (W2 - W) / 2 - (W >> 1)) * 2 + 1;
      const int32_t sx = (RoundToInt32(g * c - e * s) - 1) / 2 + (W >> 1);
      const int32_t sy = (RoundToInt32(g * s + e * c) - 1) / 2 + (H >> 1);
      const bool outside = sx < 0 || sy < 0 || sx >= W || sy >= H;
      result.Data[(static_cast<size_t>(i) * W2 + j) * 3 + 2] =
          outside ? 255 : mask.Data[(static_cast<size_t>(sy) * W + sx) * 3 + 2];
    }
  }
  return result;
}

BgrImage MakeDab(int32_t size, DelphiRandom& random, const std::vector<BgrImage>* masks) {
  BgrImage dab(size, size);
  // An empty custom set has nothing to draw from: the built-in masks serve.
  if (masks != nullptr && masks->empty()) masks = nullptr;
  const BgrImage* brush;
  if (masks == nullptr) brush = &Brushes()[static_cast<size_t>(random.Next(kMaskCount))];
  else if (masks->size() == 1) brush = &masks->front();
  else brush = &(*masks)[static_cast<size_t>(random.Next(static_cast<int32_t>(masks->size())))];
  OldPaintings::ResizeBilinear(*brush, dab);
  const BgrImage rotated = Rotate(dab, random.Next(360));
  const int32_t dx = (rotated.Width - size) >> 1, dy = (rotated.Height - size) >> 1;
  for (int32_t i = 0; i < size - 1; ++i) {
    for (int32_t j = 0; j < size - 1; ++j) {
      dab.Data[(static_cast<size_t>(i) * size + j) * 3 + 2] =
          rotated.Data[(static_cast<size_t>(dy + i) * rotated.Width + dx + j) * 3 + 2];
    }
  }
  return dab;
}

std::vector<Dab> Collect(const BgrImage& mask) {
  std::vector<Dab> list;
  list.reserve(static_cast<size_t>(mask.Width) * static_cast<size_t>(mask.Height));
  for (int32_t j = 0; j < mask.Height; ++j) {
    for (int32_t i = 0; i < mask.Width; ++i) {
      const uint8_t red = mask.Data[(static_cast<size_t>(j) * mask.Width + i) * 3 + 2];
      if (red < 250) list.push_back({i, j, red});
    }
  }
  return list;
}

BgrImage Paint(const BgrImage& source, int32_t minSize, int32_t maxSize, int32_t iterations,
               int32_t edgeIntensity, int32_t precision, EffectContext& context, Counts* counts,
               uint64_t shareFrom) {
  Counts counted;
  const int32_t W = source.Width, H = source.Height;
  auto canvas = std::make_shared<BgrImage>(W, H);
  std::fill(canvas->Data.begin(), canvas->Data.end(), uint8_t{255});
  context.SetLiveViewBgr(canvas);
  if (W < 3 || H < 3) return canvas->Clone();

  BgrImage reference = source.Clone();
  OldPaintings::LocalContrast(reference, 10, OldPaintings::MeanColour(source));

  const int32_t S = (255 - precision) / 10;
  const int32_t D = maxSize + 6;
  const int32_t m = std::min(minSize, maxSize);
  const uint64_t pixels = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
  const uint64_t budget = std::min<uint64_t>(
      kBudgetCap, (pixels / 2 * static_cast<uint64_t>(iterations)) / static_cast<uint64_t>((maxSize - m) / 100 + 1) * 4);
  auto quotaFor = [&](int32_t n) { return static_cast<int64_t>(budget / (static_cast<uint64_t>(n) * n)); };

  const BgrImage contours = OldPaintings::EdgeStrokes(reference, 4, 180, 20, context.Cancel);

  const std::vector<BgrImage>* masks = context.CustomBrushes ? &context.CustomBrushes->LegacyMasks() : nullptr;
  Painter painter(reference, *canvas, D, precision);
  Course course;
  course.Random = context.NewRandom(1969);
  {
    BgrImage first(D, D);
    OldPaintings::ResizeNearest(Brushes()[0], first);
    course.Dab = MakeShape(first, D, D / 2, W);
  }
  course.N = D, course.Half = D / 2, course.Quota = quotaFor(D);
  const uint8_t* ref = reference.Data.data();
  const uint8_t* painted = canvas->Data.data();
  auto keeps = [&](const Spot& s) {
    const int64_t at = painter.At(s.X, s.Y) + 2;
    return std::abs(ref[at] - painted[at]) >= S;
  };

  // The spot search reads a byte of each picture at random spots, nearly
  // always a miss; the spots it will test next follow from a copy of the
  // generator (ahead), so their bytes are asked for some tests before. Past
  // the first passes one search's draws follow the last one's with nothing
  // between them but a new dab's, so the copy runs on from search to search
  // and is set again only when the draws went elsewhere: following is where
  // the generator stands when they did not.
  constexpr int kSpotsAhead = 24;
  DelphiRandom ahead{0}, following{0};
  auto prefetchSpot = [&] {
    const int32_t x = ahead.Next(W), y = ahead.Next(H);
    const int64_t at = painter.At(x, y) + 2;
    _mm_prefetch(reinterpret_cast<const char*>(ref + at), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(painted + at), _MM_HINT_T0);
  };
  auto drawSpot = [&](DelphiRandom& random) {
    prefetchSpot();
    following.Next(W), following.Next(H);
    const int32_t x = random.Next(W);
    return Spot{x, random.Next(H)};
  };

  // The draws of one pass (its spot search reads the canvas as it stands);
  // false once the dab has shrunk below the lowest size.
  int64_t checkedTo = 0;
  std::vector<Spot> spots;
  auto advance = [&](Course& c, Pass& pass) {
    if (c.N < m + 5) return false;
    pass.Before = c;
    if (c.T % kCheckEvery == 0 && c.T >= checkedTo) {
      context.Checkpoint();
      context.ReportProgress(std::min(99, (D - c.N) * 100 / std::max(1, D - m)));
      checkedTo = c.T + 1;
    }
    ++c.T;
    if (c.First) {
      if (c.Random.Next(100) < 16) ++c.Counter;
    } else {
      ++c.Counter;
    }
    pass.SpotsFrom = spots.size();
    pass.LastSpotKept = false;
    if (c.Random.Seed != following.Seed) {
      ahead = following = c.Random;
      for (int k = 0; k < kSpotsAhead; ++k) prefetchSpot();
    }
    Spot spot = drawSpot(c.Random);
    for (int tests = 0; tests < 1001; ++tests) {
      spots.push_back(spot);
      if (keeps(spot)) {
        pass.LastSpotKept = true;
        break;
      }
      spot = drawSpot(c.Random);
    }
    pass.SpotsTo = spots.size();
    if (c.Counter >= c.Quota) {
      c.N = c.N * 90 / 100;
      c.Quota = quotaFor(c.N);
      c.Half = c.N >> 1;
      c.First = false;
      c.Counter = 0;
    }
    if (c.Counter % 500 == 0) {
      c.First = false;
      c.Dab = MakeShape(MakeDab(c.N, c.Random, masks), c.N, c.Half, W);
    }
    pass.Dab = c.Dab;
    pass.X0 = spot.X - c.Half, pass.Y0 = spot.Y - c.Half, pass.Half = c.Half;
    pass.First = c.First;
    return true;
  };
  auto prefetch = [&](const Pass& pass) { painter.Prefetch(*pass.Dab, pass.X0, pass.Y0); };
  // A trial judged on its own asks for all its lines before it reads them.
  auto judge = [&](const Pass& pass) {
    prefetch(pass);
    return painter.Judge(*pass.Dab, pass.X0, pass.Y0, pass.Half, pass.First);
  };


  // The dab's square on the picture: all that its trial reads and its
  // painting changes.
  struct Square {
    int32_t X0, Y0, X1, Y1;
  };
  auto square = [&](const Pass& pass) {
    const int32_t n = pass.Dab->N;
    return Square{std::max(0, pass.X0), std::max(0, pass.Y0), std::min(W - 1, pass.X0 + n - 1),
                  std::min(H - 1, pass.Y0 + n - 1)};
  };
  PaintedTiles tiles(W, H);
  auto commit = [&](const Pass& pass, const Verdict& verdict, const Square& at, bool marked) {
    const int32_t n = pass.Dab->N;
    if (counted.Sizes.empty() || counted.Sizes.back() != n) counted.Sizes.push_back(n);
    ++counted.Passes;
    if (!verdict.Accepted) return;
    ++counted.Accepted;
    painter.PaintAt(*pass.Dab, pass.X0, pass.Y0, verdict.Mean);
    if (marked) tiles.Paint(at.X0, at.Y0, at.X1, at.Y1);
  };
  auto meetsPainted = [&](const Pass& pass, const Square& at) {
    if (tiles.AnyPainted(at.X0, at.Y0, at.X1, at.Y1)) return true;
    for (size_t s = pass.SpotsFrom; s < pass.SpotsTo; ++s) {
      if (tiles.Painted(spots[s].X, spots[s].Y)) return true;
    }
    return false;
  };

  // The passes run in batches. When a batch's trials are worth sharing, its
  // draws and spot searches run one after another, then its trials side by
  // side on the canvas as the batch found it, then the commits in order: a
  // trial whose square meets one painted earlier in the batch is judged
  // again on the canvas it would have seen, and a spot search that would now
  // decide otherwise sends the loop back to its pass with the course it had
  // there. So every pass sees the canvas that painting one pass at a time
  // gives, for any number of workers. The batch grows while few passes meet
  // squares painted earlier in it and shrinks when many do; batches too
  // small to share, or whose squares would cover a quarter of the picture,
  // run one pass at a time and only count those meetings.
  const WorkTeam team(context.Cancel);
  const bool alone = team.Degree() < 2;
  std::vector<Pass> batch;
  size_t batchSize = alone ? 1 : 32, judgedBatch = 32;
  // How many passes commit between two spot searches that changed their mind.
  // Passes run one at a time count as passes without one, so that a long
  // calm stretch lets the batches grow again.
  size_t flipGap = 4096, sinceFlip = 0;
  for (bool ended = false; !ended;) {
    const uint64_t area = static_cast<uint64_t>(batchSize) * static_cast<uint64_t>(course.N * course.N);
    const uint64_t work = static_cast<uint64_t>(batchSize) * static_cast<uint64_t>(course.N * (course.N + kRowCost));
    const bool shared = !alone && batchSize >= kSmallestShared && work >= shareFrom && area <= pixels / 4;
    tiles.NextBatch(course.N);
    size_t passes = 0, wasted = 0;
    if (!shared) {
      // Meetings only matter while a batch of the smallest size could be shared.
      const bool counting = !alone && kSmallestShared * static_cast<uint64_t>(course.N * course.N) <= pixels / 4;
      Pass pass;
      for (; passes < batchSize; ++passes) {
        spots.clear();
        if (!advance(course, pass)) {
          ended = true;
          break;
        }
        const Square at = square(pass);
        if (counting && meetsPainted(pass, at)) ++wasted;
        commit(pass, judge(pass), at, counting);
      }
    } else {
      batch.clear();
      spots.clear();
      while (batch.size() < batchSize) {
        batch.emplace_back();
        if (!advance(course, batch.back())) {
          batch.pop_back();
          ended = true;
          break;
        }
      }
      team.ForRanges(static_cast<int64_t>(batch.size()), [&](int64_t from, int64_t to) {
        // A worker asks for the lines of the trial kTrialsAhead on before it
        // judges one, so that they arrive while it judges.
        for (int64_t k = from; k < std::min(from + kTrialsAhead, to); ++k) prefetch(batch[static_cast<size_t>(k)]);
        for (int64_t k = from; k < to; ++k) {
          if (k + kTrialsAhead < to) prefetch(batch[static_cast<size_t>(k + kTrialsAhead)]);
          Pass& pass = batch[static_cast<size_t>(k)];
          pass.Result = painter.Judge(*pass.Dab, pass.X0, pass.Y0, pass.Half, pass.First);
        }
      });
      size_t committed = 0;
      for (; committed < batch.size(); ++committed) {
        const Pass& pass = batch[committed];
        bool sameSpots = true;
        for (size_t s = pass.SpotsFrom; s < pass.SpotsTo && sameSpots; ++s) {
          if (tiles.Painted(spots[s].X, spots[s].Y)) {
            sameSpots = keeps(spots[s]) == (s + 1 == pass.SpotsTo && pass.LastSpotKept);
          }
        }
        if (!sameSpots) {
          course = pass.Before;
          ended = false;
          flipGap = (3 * flipGap + sinceFlip + committed) / 4;
          sinceFlip = 0;
          ++counted.Retaken;
          break;
        }
        const Square at = square(pass);
        if (tiles.AnyPainted(at.X0, at.Y0, at.X1, at.Y1)) {
          ++wasted;
          ++counted.JudgedAgain;
          commit(pass, judge(pass), at, true);
        } else {
          commit(pass, pass.Result, at, true);
        }
      }
      if (committed == batch.size()) sinceFlip += committed;
      passes = committed;
      counted.Shared += static_cast<int64_t>(committed);
    }
    if (alone) continue;
    if (!shared) sinceFlip += passes;
    if (wasted * 8 > passes) {
      judgedBatch = std::max<size_t>(kSmallestBatch, judgedBatch / 2);
    } else if (wasted * 32 < passes) {
      judgedBatch = std::min<size_t>(32768, judgedBatch * 2);
    }
    // About four million dab points of trials per batch at most.
    const size_t largest = std::max<size_t>(32, (size_t{1} << 22) / static_cast<size_t>(course.N * course.N));
    // Nor squares that would cover more than a quarter of the picture.
    const size_t roomy = static_cast<size_t>(pixels / 4 / static_cast<uint64_t>(course.N * course.N));
    batchSize = std::max(kSmallestBatch, std::min({largest, judgedBatch, std::max(flipGap, sinceFlip) / 3, roomy}));
  }
  Contours(*canvas, reference, contours, edgeIntensity, context.Cancel);
  if (counts != nullptr) *counts = std::move(counted);
  return canvas->Clone();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations,
                  int32_t edges, int32_t precision, EffectContext& context) {
  const int32_t lo = OldPaintings::Contrast(minSize, 10, 4);
  const int32_t hi = OldPaintings::Contrast(maxSize, 200, 78);
  const int32_t it = Clamp(iterations, 0, 100);
  const int32_t e = OldPaintings::Contrast(edges, 30, 12);
  const int32_t p = OldPaintings::Contrast(precision, 190, 75);
  return OldPaintings::RunOnBgr(source, [&](BgrImage& picture) { return Paint(picture, lo, hi, it, e, p, context); });
}

namespace {
const EffectRegistration registration{312, &Apply};
}  // namespace

}  // namespace gr::OldBrushstrokes
