#include "core/effects/painting/PaletteKnife.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/TaskThreads.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/vector/VectorPicture.h"

namespace gr::PaletteKnife {

namespace {

// A black picture in storage offered for large pages: the scoring reads
// short runs of many rows of the large pictures, and small pages would
// cost a page-table walk for nearly every row.
BgrImage LargePicture(int32_t width, int32_t height) {
  BgrImage picture;
  picture.Data = ZeroedVector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  picture.Width = width;
  picture.Height = height;
  picture.Stride = 3 * width;
  return picture;
}

constexpr double kPi = 3.141592653589793;

// The ceiling of a / b for b > 0, exactly.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

int32_t Sign(int32_t v) { return v < 0 ? -1 : 1; }

void Put(uint8_t* bytes, int64_t stride, int32_t x, int32_t y, const uint8_t colour[3]) {
  std::memcpy(bytes + y * stride + 3 * static_cast<int64_t>(x), colour, 3);
}

// Waits until the counter reaches at least the value (another thread of
// the same round raises it). After a short spin the wait gives way to other
// threads, which matters when the machine has more of them than processors.
template <typename T>
void AwaitAtLeast(const std::atomic<T>& counter, T value) {
  for (int spins = 0; counter.load(std::memory_order_acquire) < value; ++spins) {
    if (spins < 256) {
      _mm_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

// Helper threads kept for a whole run. The painter hands them thousands of
// short rounds (a trial's candidates, then its bands), and waking sleeping
// threads for each would cost about as much as the rounds themselves: between
// rounds the helpers watch for the next one for a while before they sleep.
class Crew {
 public:
  explicit Crew(int helpers) {
    if (helpers <= 0) return;
    Threads.emplace(helpers);
    for (int h = 0; h < helpers; ++h) Threads->Submit([this] { Help(); });
  }
  ~Crew() {
    Quit.store(true);
    Round.fetch_add(1);
    Round.notify_all();
    Threads.reset();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs body(i) for i in [0, count) on this thread and the helpers, in no
  // set order, and returns once all have run; the first exception of a body
  // is rethrown here.
  // A prologue given runs on this thread first, while the helpers already
  // take indices.
  void For(int64_t count, const std::function<void(int64_t)>& body, const std::function<void()>& prologue = {}) {
    if (!Threads || count < 2) {
      if (prologue) prologue();
      for (int64_t i = 0; i < count; ++i) body(i);
      return;
    }
    if (count >= kIndexLimit) throw std::length_error("too many indices for one round");
    Job = &body;
    Failure = nullptr;
    Done.store(0, std::memory_order_relaxed);
    Generation = (Generation + 1) & kGenerationMask;
    if (Generation == 0) Generation = 1;
    Ticket.store(Generation << 40 | static_cast<uint64_t>(count) << 20, std::memory_order_seq_cst);
    Round.fetch_add(1, std::memory_order_seq_cst);
    if (Sleepers.load(std::memory_order_seq_cst) > 0) Round.notify_all();
    if (prologue) {
      try {
        prologue();
      } catch (...) {
        std::lock_guard lock(FailureMutex);
        if (!Failure) Failure = std::current_exception();
      }
    }
    Drain();
    AwaitAtLeast(Done, count);
    if (Failure) std::rethrow_exception(Failure);
  }

 private:
  // The ticket holds the round's generation (bits 40..63), its index count
  // (bits 20..39) and the next index to claim (bits 0..19). Every thread
  // makes at most one claim past the count per round, so the next index
  // never reaches the count's bits.
  static constexpr int64_t kIndexLimit = (int64_t{1} << 19);
  static constexpr uint64_t kGenerationMask = (uint64_t{1} << 24) - 1;

  // Runs claimed indices until the round has none left; returns the
  // generation of that round.
  uint64_t Drain() {
    for (;;) {
      const uint64_t t = Ticket.fetch_add(1, std::memory_order_acq_rel);
      const uint64_t next = t & 0xFFFFF, count = t >> 20 & 0xFFFFF;
      if (next >= count) return t >> 40;
      try {
        (*Job)(static_cast<int64_t>(next));
      } catch (...) {
        std::lock_guard lock(FailureMutex);
        if (!Failure) Failure = std::current_exception();
      }
      Done.fetch_add(1, std::memory_order_acq_rel);
    }
  }

  void Help() {
    uint64_t finished = 0;  // the generation whose indices this thread saw run out
    for (;;) {
      auto waiting = [&] { return (Ticket.load(std::memory_order_seq_cst) >> 40) == finished && !Quit.load(); };
      const auto start = std::chrono::steady_clock::now();
      for (int spins = 1; waiting(); ++spins) {
        if (spins < 1024) {
          _mm_pause();
        } else {
          std::this_thread::yield();
        }
        if (spins % 64 == 0 && std::chrono::steady_clock::now() - start > std::chrono::microseconds(200)) break;
      }
      while (waiting()) {
        Sleepers.fetch_add(1, std::memory_order_seq_cst);
        const uint32_t round = Round.load(std::memory_order_seq_cst);
        if (waiting()) Round.wait(round, std::memory_order_seq_cst);
        Sleepers.fetch_sub(1, std::memory_order_seq_cst);
      }
      if (Quit.load()) return;
      finished = Drain();
    }
  }

  const std::function<void(int64_t)>* Job = nullptr;
  uint64_t Generation = 0;  // the painter's own count of rounds
  std::exception_ptr Failure;
  std::mutex FailureMutex;
  alignas(64) std::atomic<uint64_t> Ticket{0};
  alignas(64) std::atomic<int64_t> Done{0};
  alignas(64) std::atomic<uint32_t> Round{0};
  std::atomic<int32_t> Sleepers{0};
  std::atomic<bool> Quit{false};
  std::optional<TaskThreads> Threads;
};

// Runs body(first, end) over bands of the rows 0 .. height - 1 on the crew.
void ByRows(Crew& crew, int32_t height, const std::function<void(int32_t, int32_t)>& body) {
  const int64_t bands = std::min<int64_t>(height, 64);
  crew.For(bands, [&](int64_t b) {
    body(static_cast<int32_t>(b * height / bands), static_cast<int32_t>((b + 1) * height / bands));
  });
}

// The bilinear resize of the older painters (same weights, same bytes), its
// rows shared out on the crew.
void ResizeBilinear(Crew& crew, const BgrImage& src, BgrImage& dst) {
  if (src.Width <= 0 || src.Height <= 0 || dst.Width <= 0 || dst.Height <= 0) return;
  const int64_t xs = (static_cast<int64_t>(src.Width - 1) * 32768) / dst.Width;
  const int64_t ys = (static_cast<int64_t>(src.Height - 1) * 32768) / dst.Height;
  struct Column {
    int64_t Left, Right, Fraction;  // byte offsets of the two source columns, the weight of the right one
  };
  std::vector<Column> columns(static_cast<size_t>(dst.Width));
  for (int32_t j = 0; j < dst.Width; ++j) {
    const int64_t x = j * xs, c0 = x >> 15;
    columns[static_cast<size_t>(j)] = {3 * c0, 3 * std::min<int64_t>(c0 + 1, src.Width - 1), x & 32767};
  }
  const int64_t srcRow = 3 * static_cast<int64_t>(src.Width), dstRow = 3 * static_cast<int64_t>(dst.Width);
  ByRows(crew, dst.Height, [&](int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
      const int64_t y = i * ys, r0 = y >> 15, r1 = r0 + 1 < src.Height ? r0 + 1 : r0, fy = y & 32767;
      const uint8_t* top = &src.Data[static_cast<size_t>(r0 * srcRow)];
      const uint8_t* bottom = &src.Data[static_cast<size_t>(r1 * srcRow)];
      uint8_t* out = &dst.Data[static_cast<size_t>(i * dstRow)];
      for (const Column& c : columns) {
        const int64_t wTR = (c.Fraction * (32768 - fy)) >> 15, wTL = (32768 - fy) - wTR;
        const int64_t wBR = (c.Fraction * fy) >> 15, wBL = fy - wBR;
        for (int ch = 0; ch < 3; ++ch) {
          *out++ = static_cast<uint8_t>((top[c.Left + ch] * wTL + top[c.Right + ch] * wTR + bottom[c.Left + ch] * wBL +
                                         bottom[c.Right + ch] * wBR) >> 15);
        }
      }
    }
  });
}

// The nearest-pixel resize of the older painters, its rows shared out on
// the crew.
void ResizeNearest(Crew& crew, const BgrImage& src, BgrImage& dst) {
  if (src.Width <= 0 || src.Height <= 0) return;
  const bool close = std::abs(src.Width - dst.Width) < 2 && std::abs(src.Height - dst.Height) < 2;
  std::vector<int64_t> columns(static_cast<size_t>(std::max(dst.Width, 0)));
  for (int32_t k = 0; k < dst.Width; ++k) {
    columns[static_cast<size_t>(k)] =
        3 * (close ? std::min(k, src.Width - 1)
                   : (2 * static_cast<int64_t>(k) + 1) * src.Width / (2 * static_cast<int64_t>(dst.Width)));
  }
  ByRows(crew, dst.Height, [&](int32_t first, int32_t end) {
    for (int32_t j = first; j < end; ++j) {
      const int64_t sy = close ? std::min(j, src.Height - 1)
                               : (2 * static_cast<int64_t>(j) + 1) * src.Height / (2 * static_cast<int64_t>(dst.Height));
      const uint8_t* row = &src.Data[static_cast<size_t>(sy * 3 * src.Width)];
      uint8_t* out = &dst.Data[static_cast<size_t>(j) * 3 * static_cast<size_t>(dst.Width)];
      for (const int64_t at : columns) {
        std::memcpy(out, row + at, 3);
        out += 3;
      }
    }
  });
}

// A sample this far from the picture ends a candidate's search.
constexpr int32_t kEnough = 4801;

// From this many workers on, the samples are read ahead to draw the
// candidates side by side; with fewer, the extra reads cost more than the
// drawing side by side gains.
constexpr int kScanningWorkers = 6;

// The run's pictures, scale and stroke sizes.
struct Painter {
  const BgrImage& Source;
  EffectContext& Context;
  DelphiRandom Random;
  BgrImage Reference, Work;
  int32_t Scale = 7, MinSize, MaxSize, MinS = 0, MaxS = 0, T = 0;

  Painter(const BgrImage& source, EffectContext& context, int32_t minSize, int32_t maxSize)
      : Source(source), Context(context), Random(0), MinSize(minSize), MaxSize(maxSize) {}

  void Sizes() {
    MinS = MinSize / Scale + 1;
    MaxS = MaxSize / Scale + 1;
    if (MaxS < MinS) MaxS = MinS + 1;
  }

  // The draws one Pick of step j takes when its search does not stop early.
  int32_t PickDraws(int32_t j) const { return 2 + 2 * (j * 8 / T + 1) + (j < T / 4 ? 0 : 1) + 2; }

  // Reads ahead the pixels the search of a Pick starting at random will
  // read (plain loads: here they bring the lines in sooner than prefetch
  // hints do).
  void Prefetch(DelphiRandom random, int32_t j) const {
    const int32_t w = Work.Width, h = Work.Height;
    random.Skip(2);
    uint32_t touched = 0;
    for (int32_t i = 0, n = j * 8 / T; i <= n; ++i) {
      const int32_t x = random.Next(w - 2) + 2;
      const int32_t y = random.Next(h - 2) + 2;
      const size_t at = (static_cast<size_t>(y) * w + x) * 3;
      touched += Reference.Data[at] + Work.Data[at];
    }
    asm volatile("" : : "r"(touched));
  }

  // How far the work picture is from the picture at (x, y): the mean of
  // the channels' squared differences.
  int32_t Difference(int32_t x, int32_t y) const {
    const size_t at = (static_cast<size_t>(y) * Work.Width + x) * 3;
    int32_t d = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const int32_t e = Reference.Data[at + ch] - Work.Data[at + ch];
      d += e * e;
    }
    return d / 3;
  }

  // The difference at the sample drawn by the generator where random stands.
  int32_t SampleAt(DelphiRandom random) const {
    const int32_t x = random.Next(Work.Width - 2) + 2;
    const int32_t y = random.Next(Work.Height - 2) + 2;
    return Difference(x, y);
  }

  // Sets stops[q] for q in from .. to - 1: whether the sample drawn q draws
  // after start would stop a search (every search's samples are among them).
  void Stops(DelphiRandom start, uint64_t from, uint64_t to, uint8_t* stops) const {
    start.Skip(from);
    for (uint64_t q = from; q < to; ++q) {
      stops[q] = SampleAt(start) >= kEnough;
      start.Skip(1);
    }
  }

  // The draws the Picks of step j of the first count candidates take, from
  // where the stops (from Stops, from their start on) tell the searches end.
  uint64_t DrawsBefore(size_t count, int32_t j, const uint8_t* stops) const {
    const int32_t n = j * 8 / T, rest = (j < T / 4 ? 0 : 1) + 2;
    uint64_t at = 0;
    for (size_t k = 0; k < count; ++k) {
      int32_t i = 0;
      while (i < n && !stops[at + 2 + 2 * static_cast<uint64_t>(i)]) ++i;
      at += static_cast<uint64_t>(2 + 2 * (i + 1) + rest);
    }
    return at;
  }

  // Draws the candidate with random; true when the search stopped early,
  // that is took fewer than PickDraws(j) draws.
  bool Pick(Candidate& candidate, int32_t j, DelphiRandom& random) const {
    const int32_t w = Work.Width, h = Work.Height;
    int32_t x = random.Next(w - 2) + 2;
    int32_t y = random.Next(h - 2) + 2;
    int32_t best = 0;
    bool early = false;
    for (int32_t i = 0, n = j * 8 / T; i <= n; ++i) {
      const int32_t x2 = random.Next(w - 2) + 2;
      const int32_t y2 = random.Next(h - 2) + 2;
      const int32_t d = Difference(x2, y2);
      if (d > best) best = d, x = x2, y = y2;
      if (best >= kEnough) {
        early = i < n;
        break;
      }
    }
    candidate.X = x;
    candidate.Y = y;
    int32_t m;
    if (j < T / 4) {
      m = std::min(512, std::max(3 * MaxS, std::max(w, h) / 10));
    } else {
      m = random.Next(MaxS * (T - j)) / T + MinS;
    }
    int32_t q = 5;
    if (j < T * 3 / 10) q = 2;
    else if (j < T * 5 / 10) q = 16;
    else if (j < T * 7 / 10) q = 3;
    else if (j < T * 8 / 10) q = 12;
    candidate.Width = random.Next(m) + m / q + 1;
    candidate.Length = m;
    const uint8_t* colour = &Reference.Data[(static_cast<size_t>(y) * w + x) * 3];
    candidate.Blue = colour[0], candidate.Green = colour[1], candidate.Red = colour[2];
    candidate.Angle = random.Next(360);
    return early;
  }
};

}  // namespace

void Corners(Candidate& c) {
  const double theta = StableMath::Atan(static_cast<double>(c.Width) / c.Length);
  const double phi = c.Angle * kPi / 180;
  const double r = std::sqrt(0.5 * c.Width * (0.5 * c.Width) + 0.5 * c.Length * (0.5 * c.Length));
  const double cp = StableMath::Cos(theta + phi), sp = StableMath::Sin(theta + phi);
  const double cm = StableMath::Cos(theta - phi), sm = StableMath::Sin(theta - phi);
  c.Corners.X = {RoundToInt32(c.X - cp * r), RoundToInt32(cm * r + c.X), RoundToInt32(cp * r + c.X),
                 RoundToInt32(c.X - cm * r)};
  c.Corners.Y = {RoundToInt32(c.Y - sp * r), RoundToInt32(c.Y - sm * r), RoundToInt32(sp * r + c.Y),
                 RoundToInt32(sm * r + c.Y)};
  const double s = std::fabs(StableMath::Sin(phi)), co = std::fabs(StableMath::Cos(phi));
  const int32_t bw = RoundToInt32(c.Width * s + c.Length * co);
  const int32_t bh = RoundToInt32(c.Width * co + c.Length * s);
  c.Left = c.X - (bw >> 1);
  c.Right = c.X + (bw >> 1);
  c.Top = c.Y - (bh >> 1);
  c.Bottom = c.Y + (bh >> 1);
}

void Bounds(Candidate& c, int32_t width, int32_t height) {
  Corners(c);
  c.Left = std::max(c.Left, 0);
  c.Top = std::max(c.Top, 0);
  c.Right = std::min(c.Right, width - 1);
  c.Bottom = std::min(c.Bottom, height - 1);
}

namespace {

constexpr int kEdges[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};

// CeilDiv in 32 bits when both numbers are small enough (the usual case, and
// a far cheaper division); the same result.
int64_t Ceiling(int64_t a, int64_t b) {
  constexpr int64_t kSmall = int64_t{1} << 30;
  if (a > -kSmall && a < kSmall && b < kSmall) {
    const int32_t a32 = static_cast<int32_t>(a), b32 = static_cast<int32_t>(b);
    return a32 >= 0 ? (a32 + b32 - 1) / b32 : -((-a32) / b32);
  }
  return CeilDiv(a, b);
}

// The columns where row y crosses the quadrilateral's edges, ascending (a
// new value after equal ones); returns how many.
int Crossings(const Quad& q, int32_t y, int64_t xs[4]) {
  int count = 0;
  for (const auto& edge : kEdges) {
    const int32_t xa = q.X[edge[0]], ya = q.Y[edge[0]], xb = q.X[edge[1]], yb = q.Y[edge[1]];
    if ((y < ya) == (y < yb)) continue;
    int64_t num = static_cast<int64_t>(xb - xa) * (y - ya), den = yb - ya;
    if (den < 0) num = -num, den = -den;
    const int64_t x = xa + Ceiling(num, den);
    int k = count++;
    while (k > 0 && xs[k - 1] > x) xs[k] = xs[k - 1], --k;
    xs[k] = x;
  }
  return count;
}

// The crossings of rows from .. to with the quadrilateral's edges, the same
// values as Crossings row by row, worked out edge by edge without a
// division per row: row from + i gets count[i] values in xs[i], ascending.
void RowCrossings(const Quad& q, int32_t from, int32_t to, std::vector<std::array<int64_t, 4>>& xs,
                  std::vector<uint8_t>& count) {
  const size_t rows = static_cast<size_t>(to - from + 1);
  if (xs.size() < rows) xs.resize(rows);
  count.assign(rows, 0);
  for (const auto& edge : kEdges) {
    const int32_t xa = q.X[edge[0]], ya = q.Y[edge[0]], xb = q.X[edge[1]], yb = q.Y[edge[1]];
    // Row y crosses the edge when min(ya, yb) <= y < max(ya, yb).
    const int32_t first = std::max(std::min(ya, yb), from), last = std::min(std::max(ya, yb) - 1, to);
    if (first > last) continue;
    int64_t step = xb - xa, den = yb - ya;
    if (den < 0) step = -step, den = -den;
    // x = xa + ceil(numerator / den), the numerator growing by step a row:
    // value * den - rest is the numerator, rest in 0 .. den - 1.
    int64_t value = CeilDiv(step * (first - ya), den), rest = value * den - step * (first - ya);
    const int64_t whole = step >= 0 ? step / den : -CeilDiv(-step, den), part = step - whole * den;
    for (int32_t y = first;; ++y) {
      const size_t i = static_cast<size_t>(y - from);
      auto& row = xs[i];
      const int64_t x = xa + value;
      int k = count[i]++;
      while (k > 0 && row[static_cast<size_t>(k - 1)] > x) row[static_cast<size_t>(k)] = row[static_cast<size_t>(k - 1)], --k;
      row[static_cast<size_t>(k)] = x;
      if (y == last) break;
      value += whole;
      if (part > rest) {
        ++value;
        rest += den - part;
      } else {
        rest -= part;
      }
    }
  }
}

void FillRun(uint8_t* row, int64_t from, int64_t to, const uint8_t colour[3]) {
  for (int64_t x = from; x < to; ++x) {
    row[3 * x] = colour[0], row[3 * x + 1] = colour[1], row[3 * x + 2] = colour[2];
  }
}

// The ceiling of (start + k * step) / den along k = 0, 1, …, for den > 0
// and |step| <= den, without a division per step.
class CeilingWalk {
 public:
  CeilingWalk(int64_t start, int64_t step, int64_t den)
      : Value(CeilDiv(start, den)), Rest(Value * den - start), Step(step), Den(den) {}
  int64_t operator*() const { return Value; }
  void operator++() {
    // Value * Den - Rest is the exact numerator; Rest stays in 0 .. Den - 1.
    Rest -= Step;
    if (Rest < 0) {
      Rest += Den, ++Value;
    } else if (Rest >= Den) {
      Rest -= Den, --Value;
    }
  }

 private:
  int64_t Value, Rest, Step, Den;
};

// The outline of the quadrilateral, one pixel per step along each edge's
// longer axis, in columns 0 .. limit - 1 and rows r0 .. r1 - 1.
void Outline(uint8_t* bytes, int64_t stride, const Quad& q, const uint8_t colour[3], int32_t limit, int32_t r0,
             int32_t r1) {
  for (int i = 0; i < 4; ++i) {
    const int32_t xa = q.X[i], ya = q.Y[i], xb = q.X[(i + 1) % 4], yb = q.Y[(i + 1) % 4];
    const int32_t dx = xb - xa, dy = yb - ya, adx = std::abs(dx), ady = std::abs(dy);
    if (adx < ady) {
      // Only the steps whose rows lie in r0 .. r1 - 1: x = xa + ceil((2k dx - ady) / 2ady).
      const int32_t sign = Sign(dy);
      const int32_t k0 = std::max(0, sign > 0 ? r0 - ya : ya - (r1 - 1));
      const int32_t k1 = std::min(ady - 1, sign > 0 ? r1 - 1 - ya : ya - r0);
      if (k0 > k1) continue;
      CeilingWalk x(2 * static_cast<int64_t>(k0) * dx - ady, 2 * static_cast<int64_t>(dx), 2 * static_cast<int64_t>(ady));
      for (int32_t k = k0; k <= k1; ++k, ++x) {
        const int32_t y = ya + sign * k;
        const int64_t column = xa + *x;
        if (column >= 0 && column < limit) Put(bytes, stride, static_cast<int32_t>(column), y, colour);
      }
    } else {
      if (adx == 0 || std::max(ya, yb) < r0 - 1 || std::min(ya, yb) > r1) continue;
      // y = ya + ceil((2k dy - adx) / 2adx).
      CeilingWalk y(-static_cast<int64_t>(adx), 2 * static_cast<int64_t>(dy), 2 * static_cast<int64_t>(adx));
      for (int32_t k = 0; k < adx; ++k, ++y) {
        const int32_t x = xa + Sign(dx) * k;
        const int64_t row = ya + *y;
        if (x >= 0 && x < limit && row >= r0 && row < r1) Put(bytes, stride, x, static_cast<int32_t>(row), colour);
      }
    }
  }
}

// The squares of byte differences -255 .. 255, each divided by 3.
struct ThirdSquareTable {
  uint16_t Of[511];
};
constexpr ThirdSquareTable MakeThirdSquares() {
  ThirdSquareTable table{};
  for (int d = -255; d <= 255; ++d) table.Of[d + 255] = static_cast<uint16_t>(d * d / 3);
  return table;
}
constexpr ThirdSquareTable kThirdSquares = MakeThirdSquares();
inline uint32_t ThirdSquare(int32_t d) { return kThirdSquares.Of[d + 255]; }

// The squares of byte differences, each divided by 3, summed over 16
// bytes into four 32-bit lanes: x / 3 = (x * 43691) >> 17 exactly for the
// squares of bytes, and a third of a square fits a signed 16-bit lane.
inline __m128i ThirdSquares(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128(), third = _mm_set1_epi16(static_cast<short>(43691)), ones = _mm_set1_epi16(1);
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  const __m128i qlo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(lo, lo), third), 1);
  const __m128i qhi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(hi, hi), third), 1);
  return _mm_add_epi32(_mm_madd_epi16(qlo, ones), _mm_madd_epi16(qhi, ones));
}

uint32_t Lanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// A candidate's colour, and the same repeated over 16 pixels (48 bytes)
// in three 16-byte patterns.
struct Colour {
  uint8_t Bytes[3];
  __m128i Pattern[3];
  explicit Colour(const Candidate& c) : Bytes{c.Blue, c.Green, c.Red} {
    alignas(16) uint8_t pattern[48];
    for (int k = 0; k < 48; ++k) pattern[k] = Bytes[k % 3];
    for (int k = 0; k < 3; ++k) Pattern[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16 * k));
  }
};

// The sums over a candidate's pixels in one band: differences of reference
// and work, of reference and the colour.
struct Sums {
  uint64_t Before = 0, After = 0;
  int32_t Count = 0;
};

// Adds the pixels from .. to - 1 of a row: room is how many bytes may be
// read from the pixel from on in both pictures.
void ScoreRun(const uint8_t* r, const uint8_t* w, int32_t from, int32_t to, const Colour& colour, int64_t room,
              Sums& sums) {
  const uint8_t* p = r + 3 * static_cast<int64_t>(from);
  const uint8_t* q = w + 3 * static_cast<int64_t>(from);
  const int32_t bytes = 3 * (to - from);
  sums.Count += to - from;
  __m128i before = _mm_setzero_si128(), after = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 48 <= bytes; i += 48) {
    const __m128i r0 = Load(p + i), r1 = Load(p + i + 16), r2 = Load(p + i + 32);
    {
      before = _mm_add_epi32(before, ThirdSquares(r0, Load(q + i)));
      before = _mm_add_epi32(before, ThirdSquares(r1, Load(q + i + 16)));
      before = _mm_add_epi32(before, ThirdSquares(r2, Load(q + i + 32)));
    }
    after = _mm_add_epi32(after, ThirdSquares(r0, colour.Pattern[0]));
    after = _mm_add_epi32(after, ThirdSquares(r1, colour.Pattern[1]));
    after = _mm_add_epi32(after, ThirdSquares(r2, colour.Pattern[2]));
  }
  if (i < bytes && i + 48 <= room) {
    // The last few pixels through full loads, the bytes past them masked
    // off in all three (they then add nothing).
    const __m128i n = _mm_set1_epi8(static_cast<char>(bytes - i));
    for (int k = 0; k < 3 && i + 16 * k < bytes; ++k) {
      const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m128i mask = _mm_cmpgt_epi8(n, _mm_add_epi8(index, _mm_set1_epi8(static_cast<char>(16 * k))));
      const __m128i a = _mm_and_si128(Load(p + i + 16 * k), mask);
      before = _mm_add_epi32(before, ThirdSquares(a, _mm_and_si128(Load(q + i + 16 * k), mask)));
      after = _mm_add_epi32(after, ThirdSquares(a, _mm_and_si128(colour.Pattern[k], mask)));
    }
    i = bytes;
  }
  uint64_t tailBefore = 0, tailAfter = 0;
  for (; i < bytes; ++i) {
    tailBefore += ThirdSquare(p[i] - q[i]);
    tailAfter += ThirdSquare(p[i] - colour.Bytes[i % 3]);
  }
  sums.Before += Lanes(before) + tailBefore;
  sums.After += Lanes(after) + tailAfter;
}

// The pixels x with from <= x < to of a row whose scratch bytes s hold the
// colour, 16 at a time; room is how many bytes may be read from s on. A
// last group of fewer than 16 is read byte by byte: the scratch bytes past
// to belong to other candidates, which other workers write meanwhile.
template <typename Found>
void Matches(const uint8_t* s, int32_t from, int32_t to, const Colour& colour, int64_t room, Found&& found) {
  for (int32_t x = from; x < to; x += 16) {
    const int32_t n = std::min(16, to - x);
    const uint8_t* p = s + 3 * static_cast<int64_t>(x);
    uint64_t hits = 0;
    if (n == 16 && 3 * static_cast<int64_t>(x) + 48 <= room) {
      const uint64_t equal = static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p), colour.Pattern[0]))) |
                             static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p + 16), colour.Pattern[1]))) << 16 |
                             static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(p + 32), colour.Pattern[2]))) << 32;
      // Bit 3i: all three bytes of pixel i equal.
      hits = equal & equal >> 1 & equal >> 2 & 0x249249249249ull;
    } else {
      for (int32_t i = 0; i < n; ++i) {
        if (p[3 * i] == colour.Bytes[0] && p[3 * i + 1] == colour.Bytes[1] && p[3 * i + 2] == colour.Bytes[2])
          hits |= uint64_t{1} << (3 * i);
      }
    }
    for (; hits != 0; hits &= hits - 1) found(x + __builtin_ctzll(hits) / 3);
  }
}

}  // namespace

void ScanFill(uint8_t* bytes, int64_t stride, const Candidate& c, int32_t limit, int32_t r0, int32_t r1) {
  const auto& Y = c.Corners.Y;
  const int32_t minY = std::min({Y[0], Y[1], Y[2], Y[3]}), maxY = std::max({Y[0], Y[1], Y[2], Y[3]});
  if (maxY < r0 || minY >= r1) return;
  const uint8_t colour[3] = {c.Blue, c.Green, c.Red};
  for (int32_t y = std::max(minY, r0); y <= std::min(r1 - 1, maxY); ++y) {
    int64_t xs[4];
    const int count = Crossings(c.Corners, y, xs);
    uint8_t* row = bytes + y * stride;
    for (int k = 0; k + 1 < count; k += 2) FillRun(row, std::max<int64_t>(xs[k], 0), std::min<int64_t>(limit, xs[k + 1]), colour);
  }
  Outline(bytes, stride, c.Corners, colour, limit, r0, r1);
}

// Per candidate: the outline is drawn first; then row by row the box's
// pixels holding the colour are scored (the filled runs without reading
// the scratch), the box and one pixel more above and left are restored
// from the work picture, and the filled pixels the restore did not reach
// keep the colour. Each step of a row touches only that row, so the
// scratch ends as fill, count and restore one after the other leave it.
namespace {

// Every candidate is there from the start, and the scratch is settled.
struct AllReady {
  bool Ready(size_t) const { return true; }
  void Await(size_t) const {}
  bool Settled(int32_t, int32_t, int32_t, int32_t) const { return true; }
  void Settle(int32_t, int32_t, int32_t, int32_t) const {}
};

// Evaluate, where gate.Await(k) returns once candidate k is there and
// gate.Ready(k) tells whether it is (candidates may still be being made
// while the first are scored), gate.Settle(left, top, right, bottom)
// returns once no other thread still writes that rectangle of the scratch
// (inclusive) and gate.Settled tells whether none does; record(k, part)
// takes candidate k's part of the band, and is not called when nothing of
// the candidate lies in it (its part is then zero).
template <typename Gate, typename Record>
void EvaluateAsReady(const std::vector<Candidate>& candidates, size_t count, int32_t r0, int32_t r1,
                     const BgrImage& reference, const BgrImage& work, BgrImage& scratch, const Gate& gate,
                     Record&& record) {
  const int64_t stride = scratch.Stride;
  const int64_t workStride = work.Stride;
  const int32_t limit = work.Width;
  uint8_t* bytes = scratch.Data.data();
  const int64_t pictureBytes = static_cast<int64_t>(std::min(reference.Data.size(), work.Data.size()));
  const int64_t scratchBytes = static_cast<int64_t>(scratch.Data.size());
  // The rows of a later candidate's box are read ahead, a byte of each
  // cache line: the boxes lie anywhere in pictures far larger than the
  // caches, and each row would otherwise wait for its first loads. (Plain
  // loads bring the lines in sooner than prefetch hints here.)
  auto prefetch = [&](const Candidate& c) {
    const int32_t from = std::max({c.Top - 1, 0, r0}), to = std::min(c.Bottom, r1 - 1);
    if (from > to || c.Right < c.Left) return;
    const bool settled = gate.Settled(std::max(c.Left - 1, 0), from, c.Right, to);
    const int64_t left = 3 * static_cast<int64_t>(std::max(c.Left - 1, 0)), right = 3 * static_cast<int64_t>(c.Right) + 2;
    uint32_t touched = 0;
    auto lines = [&](const uint8_t* row) {
      touched += row[left];
      for (auto at = (reinterpret_cast<uintptr_t>(row + left) | 63) + 1; at <= reinterpret_cast<uintptr_t>(row + right); at += 64)
        touched += *reinterpret_cast<const uint8_t*>(at);
    };
    for (int32_t y = from; y <= to; ++y) {
      if (settled) lines(bytes + y * stride);
      lines(work.Data.data() + y * workStride);
      lines(reference.Data.data() + y * workStride);
    }
    asm volatile("" : : "r"(touched));
  };
  std::vector<std::array<int64_t, 4>> rowXs;  // each filled row's crossings
  std::vector<uint8_t> rowCount;
  constexpr size_t kAhead = 2;
  size_t asked = 0;  // the candidates whose rows have been asked for
  for (size_t k = 0; k < count; ++k) {
    gate.Await(k);
    for (asked = std::max(asked, k); asked < std::min(count, k + kAhead + 1) && gate.Ready(asked); ++asked)
      prefetch(candidates[asked]);
    const Candidate& c = candidates[k];
    const auto& Y = c.Corners.Y;
    const int32_t minY = std::min({Y[0], Y[1], Y[2], Y[3]}), maxY = std::max({Y[0], Y[1], Y[2], Y[3]});
    const int32_t fillFrom = std::max(minY, r0), fillTo = std::min(r1 - 1, maxY);
    const int32_t countFrom = std::max(c.Top, r0), countTo = std::min(c.Bottom, r1 - 1);
    const int32_t restoreLeft = std::max(c.Left - 1, 0);
    const bool restoring = c.Right >= restoreLeft;
    const int32_t restoreFrom = std::max({c.Top - 1, 0, r0}), restoreTo = restoring ? std::min(c.Bottom, r1 - 1) : restoreFrom - 1;
    int32_t first = INT32_MAX, last = INT32_MIN;
    for (auto [from, to] : {std::pair{fillFrom, fillTo}, {countFrom, countTo}, {restoreFrom, restoreTo}}) {
      if (from <= to) first = std::min(first, from), last = std::max(last, to);
    }
    if (first > last) {
      // Nothing of this candidate lies in the band.
      continue;
    }
    {
      // The outline and the filled runs lie within the corners' columns.
      const auto& X = c.Corners.X;
      gate.Settle(std::min({X[0], X[1], X[2], X[3], restoreLeft}), first,
                  std::max({X[0], X[1], X[2], X[3], c.Right}), last);
    }
    const Colour colour(c);
    Sums part;
    if (fillFrom <= fillTo) {
      Outline(bytes, stride, c.Corners, colour.Bytes, limit, r0, r1);
      RowCrossings(c.Corners, fillFrom, fillTo, rowXs, rowCount);
    }
    for (int32_t y = first; y <= last; ++y) {
      const bool filled = y >= fillFrom && y <= fillTo;
      const int crossings = filled ? rowCount[static_cast<size_t>(y - fillFrom)] : 0;
      const int64_t* xs = filled ? rowXs[static_cast<size_t>(y - fillFrom)].data() : nullptr;
      uint8_t* row = bytes + y * stride;
      if (y >= countFrom && y <= countTo) {
        const uint8_t* w = &work.Data[static_cast<size_t>(y * workStride)];
        const uint8_t* r = &reference.Data[static_cast<size_t>(y * workStride)];
        const int64_t room = pictureBytes - y * workStride;
        auto pixel = [&](int32_t x) {
          const uint8_t* p = r + 3 * static_cast<int64_t>(x);
          ++part.Count;
          for (int ch = 0; ch < 3; ++ch) {
            part.Before += ThirdSquare(p[ch] - w[3 * x + ch]);
            part.After += ThirdSquare(p[ch] - colour.Bytes[ch]);
          }
        };
        int32_t x = c.Left;
        for (int j = 0; j + 1 < crossings; j += 2) {
          const int32_t from = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(xs[j], 0), x, c.Right + 1));
          const int32_t to = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(limit, xs[j + 1]), from, c.Right + 1));
          Matches(row, x, from, colour, scratchBytes - y * stride, pixel);
          ScoreRun(r, w, from, to, colour, room - 3 * static_cast<int64_t>(from), part);
          x = to;
        }
        Matches(row, x, c.Right + 1, colour, scratchBytes - y * stride, pixel);
      }
      const bool restored = y >= restoreFrom && y <= restoreTo;
      if (restored) {
        std::memcpy(row + 3 * static_cast<int64_t>(restoreLeft),
                    &work.Data[static_cast<size_t>(y * workStride + 3 * static_cast<int64_t>(restoreLeft))],
                    static_cast<size_t>(c.Right - restoreLeft + 1) * 3);
      }
      // The filled pixels the restore did not reach keep the colour.
      for (int j = 0; j + 1 < crossings; j += 2) {
        const int64_t from = std::max<int64_t>(xs[j], 0), to = std::min<int64_t>(limit, xs[j + 1]);
        if (!restored) {
          FillRun(row, from, to, colour.Bytes);
          continue;
        }
        FillRun(row, from, std::min<int64_t>(to, restoreLeft), colour.Bytes);
        FillRun(row, std::max<int64_t>(from, c.Right + 1), to, colour.Bytes);
      }
    }
    record(k, Part{static_cast<int64_t>(part.Before), static_cast<int64_t>(part.After), part.Count});
  }
}

}  // namespace

void Evaluate(const std::vector<Candidate>& candidates, size_t count, int32_t r0, int32_t r1,
              const BgrImage& reference, const BgrImage& work, BgrImage& scratch, Part* parts) {
  std::fill(parts, parts + count, Part{});
  EvaluateAsReady(candidates, count, r0, r1, reference, work, scratch, AllReady{},
                  [parts](size_t k, const Part& part) { parts[k] = part; });
}

namespace {

// Narrows the columns lo .. hi - 1 of a row to those where
// (j - p) * slope + offset can lie in 0 .. size (two columns to spare either
// side); a nearly flat function leaves them as they are, since its bounds
// would be far off.
void Narrow(double slope, double offset, int32_t p, int32_t size, int32_t& lo, int32_t& hi) {
  if (std::fabs(slope) < 1e-6) return;
  double e0 = p - offset / slope, e1 = p + (size - offset) / slope;
  if (e0 > e1) std::swap(e0, e1);
  const double from = std::floor(e0) - 2, to = std::ceil(e1) + 3;
  if (from > lo) lo = from >= hi ? hi : static_cast<int32_t>(from);
  if (to < hi) hi = to <= lo ? lo : static_cast<int32_t>(to);
}

// The floor of two doubles as 32-bit integers in the low lanes; values
// outside the int range come out negative or at least 2^31 - 1, never in
// 0 .. 2^31 - 2 (SSE2 has no rounding instruction).
__m128i FloorTwo(__m128d q) {
  const __m128i t = _mm_cvttpd_epi32(q);
  const __m128d below = _mm_cmplt_pd(q, _mm_cvtepi32_pd(t));
  // below holds all ones in both 32-bit halves of a lane that must go down.
  return _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(below), _MM_SHUFFLE(3, 3, 2, 0)));
}

// Calls visit(i, j, a, b) for the destination pixels (j, i) of rows
// i0 .. i1 - 1 and columns j0 .. j1 - 1 whose preimage (a, b) under
// AffineDraw's map falls inside the c x d source; nothing when the map is
// degenerate. The same products, differences and divisions as pixel by
// pixel, two pixels at a time, over the columns of each row that can map
// into the source.
template <typename Visit>
void AffineMap(int32_t c, int32_t d, int32_t i0, int32_t i1, int32_t j0, int32_t j1, std::array<int32_t, 2> p0,
               std::array<int32_t, 2> p1, std::array<int32_t, 2> p2, Visit&& visit) {
  const double gx = static_cast<double>(p1[0] - p0[0]) / c, gy = static_cast<double>(p1[1] - p0[1]) / c;
  const double hx = static_cast<double>(p2[0] - p0[0]) / d, hy = static_cast<double>(p2[1] - p0[1]) / d;
  const double det = gx * hy - gy * hx;
  if (std::fabs(det) < 1e-12) return;
  const __m128d vhy = _mm_set1_pd(hy), vgy = _mm_set1_pd(gy), vdet = _mm_set1_pd(det);
  const __m128i vc = _mm_set1_epi32(c), vd = _mm_set1_epi32(d), sign = _mm_set1_epi32(INT32_MIN);
  // floor(n / det) through a product with 1 / det: the product is within
  // |product| * 2^-51 of the rounded quotient, so when no whole number lies
  // within twice that of it, both have the same floor; otherwise divide.
  const __m128d inverse = _mm_set1_pd(1.0 / det), slack = _mm_set1_pd(0x1p-50);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  auto floorQuotient = [&](__m128d n) {
    const __m128d q = _mm_mul_pd(n, inverse), e = _mm_mul_pd(_mm_and_pd(q, magnitude), slack);
    const __m128i below = FloorTwo(_mm_sub_pd(q, e)), above = FloorTwo(_mm_add_pd(q, e));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi32(below, above)) & 0xFF) == 0xFF) return above;
    return FloorTwo(_mm_div_pd(n, vdet));
  };
  for (int32_t i = i0; i < i1; ++i) {
    const double di = i - p0[1];
    const double dihx = di * hx, digx = di * gx;
    int32_t lo = j0, hi = j1;
    Narrow(hy / det, -dihx / det, p0[0], c, lo, hi);
    Narrow(-gy / det, digx / det, p0[0], d, lo, hi);
    const __m128d vdihx = _mm_set1_pd(dihx), vdigx = _mm_set1_pd(digx);
    int32_t j = lo;
    for (; j + 1 < hi; j += 2) {
      const __m128d dj = _mm_setr_pd(j - p0[0], j + 1 - p0[0]);
      const __m128i a = floorQuotient(_mm_sub_pd(_mm_mul_pd(dj, vhy), vdihx));
      const __m128i b = floorQuotient(_mm_sub_pd(vdigx, _mm_mul_pd(dj, vgy)));
      // 0 <= a < c and 0 <= b < d as unsigned comparisons.
      const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(_mm_xor_si128(vc, sign), _mm_xor_si128(a, sign)),
                                           _mm_cmpgt_epi32(_mm_xor_si128(vd, sign), _mm_xor_si128(b, sign)));
      const int mask = _mm_movemask_ps(_mm_castsi128_ps(inside));
      if (mask & 1) visit(i, j, _mm_cvtsi128_si32(a), _mm_cvtsi128_si32(b));
      if (mask & 2) visit(i, j + 1, _mm_cvtsi128_si32(_mm_shuffle_epi32(a, 1)), _mm_cvtsi128_si32(_mm_shuffle_epi32(b, 1)));
    }
    for (; j < hi; ++j) {
      const double dj = j - p0[0];
      const double a = std::floor((dj * hy - dihx) / det);
      const double b = std::floor((digx - dj * gy) / det);
      if (a >= 0 && a < c && b >= 0 && b < d) visit(i, j, static_cast<int32_t>(a), static_cast<int32_t>(b));
    }
  }
}

}  // namespace

void AffineDraw(const std::vector<uint32_t>& src, int32_t c, int32_t d, std::vector<uint32_t>& dst, int32_t v,
                int32_t u, std::array<int32_t, 2> p0, std::array<int32_t, 2> p1, std::array<int32_t, 2> p2) {
  AffineMap(c, d, 0, u, 0, v, p0, p1, p2, [&](int32_t i, int32_t j, int32_t a, int32_t b) {
    dst[static_cast<size_t>(i) * v + j] = src[static_cast<size_t>(b) * c + static_cast<size_t>(a)];
  });
}

void DrawKnife(BgrImage& canvas, const Candidate& candidate, int32_t scale, const OldBrush& tip, int32_t clearness) {
  // The tip stretched to c x d pixels and turned: each canvas pixel the
  // turned tip covers is mapped back to its tip pixel and mixed at once,
  // without making the stretched and turned pictures.
  const int32_t c = scale * candidate.Length, d = scale * candidate.Width;
  const double fx = static_cast<double>(tip.Width) / c, fy = static_cast<double>(tip.Height) / d;
  std::vector<int32_t> columns(static_cast<size_t>(c)), rows(static_cast<size_t>(d));
  for (int32_t i = 0; i < c; ++i) columns[static_cast<size_t>(i)] = std::min(ToInt32(std::floor(fx * i)), tip.Width - 1);
  for (int32_t l = 0; l < d; ++l) rows[static_cast<size_t>(l)] = std::min(ToInt32(std::floor(fy * l)), tip.Height - 1);
  std::array<uint8_t, 256> cover{};
  for (int32_t k = 0; k < 256; ++k) cover[static_cast<size_t>(k)] = static_cast<uint8_t>(k * (255 - clearness) / 255);
  const float a = static_cast<float>(candidate.Angle * 0.017453292519943295);
  const float cs = static_cast<float>(StableMath::Cos(a)), sn = static_cast<float>(StableMath::Sin(a));
  const float fc = static_cast<float>(c), fd = static_cast<float>(d);
  const int32_t v = RoundToInt32(std::fabs(cs) * fc + std::fabs(sn) * fd);
  const int32_t u = RoundToInt32(std::fabs(sn) * fc + std::fabs(cs) * fd);
  const float ox = static_cast<float>((static_cast<float>(v) - fc * cs + fd * sn) * 0.5);
  const float oy = static_cast<float>((static_cast<float>(u) - sn * fc - cs * fd) * 0.5);
  const std::array<int32_t, 2> p0{RoundToInt32(ox), RoundToInt32(oy)};
  const std::array<int32_t, 2> p1{RoundToInt32(fc * cs + ox), RoundToInt32(sn * fc + oy)};
  const std::array<int32_t, 2> p2{RoundToInt32(ox - fd * sn), RoundToInt32(cs * fd + oy)};
  if (v <= 0 || u <= 0) return;

  const int32_t left = scale * candidate.X - v / 2, top = scale * candidate.Y - u / 2;
  const uint32_t colour[3] = {candidate.Blue, candidate.Green, candidate.Red};
  const int32_t w = canvas.Width, h = canvas.Height;
  const int32_t i0 = std::max(0, -top), i1 = std::min(u, h - top), j0 = std::max(0, -left), j1 = std::min(v, w - left);
  if (i0 >= i1 || j0 >= j1) return;
  AffineMap(c, d, i0, i1, j0, j1, p0, p1, p2, [&](int32_t i, int32_t j, int32_t ta, int32_t tb) {
    const uint8_t* p =
        &tip.Data[(static_cast<size_t>(rows[static_cast<size_t>(tb)]) * tip.Width + columns[static_cast<size_t>(ta)]) * 4];
    const uint32_t O = cover[p[3]];
    if (O == 0) return;
    uint8_t* q = &canvas.Data[static_cast<size_t>(top + i) * static_cast<size_t>(canvas.Stride) + 3 * static_cast<size_t>(left + j)];
    for (int ch = 0; ch < 3; ++ch) {
      // Unsigned: every term is at least 0, and the divisions cheaper.
      const uint32_t value = (q[ch] * (255 - O) + O * ((255 - p[ch]) * colour[ch] / 255)) / 255;
      std::atomic_ref<uint8_t>(q[ch]).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
    }
  });
}

VectorShape Parallelogram(const Candidate& candidate, int32_t scale) {
  const double e = static_cast<double>(scale) * candidate.Width, f = static_cast<double>(scale) * candidate.Length;
  const double cx = static_cast<double>(scale) * candidate.X, cy = static_cast<double>(scale) * candidate.Y;
  const double g = std::atan(e / f);
  const double h = candidate.Angle * kPi / 180;
  const double k = std::sqrt(0.5 * e * (0.5 * e) + 0.5 * f * (0.5 * f));
  const double l = StableMath::Cos(g + h) * k, m = StableMath::Sin(g + h) * k;
  const double o = StableMath::Cos(g - h) * k, r = StableMath::Sin(g - h) * k;
  auto point = [](double x, double y) { return Point(static_cast<float>(x), static_cast<float>(y)); };
  std::vector<VectorSegment> segments{VectorSegment::Line(point(cx + o, cy - r)), VectorSegment::Line(point(cx + l, cy + m)),
                                      VectorSegment::Line(point(cx - o, cy + r))};
  VectorShape shape;
  shape.Color = 0xFF000000u | uint32_t{candidate.Red} << 16 | uint32_t{candidate.Green} << 8 | candidate.Blue;
  shape.Area = RoundToInt32(f * e);
  shape.Loops = MakeArray<LoopRef>({std::make_shared<const VectorLoop>(std::move(segments), point(cx - l, cy - m))});
  return shape;
}

BgrImage Paint(const BgrImage& source, int32_t minSize, int32_t maxSize, int32_t iterations,
               int32_t clearness, int32_t precision, EffectContext& context, std::vector<VectorShape>* shapes) {
  const int32_t W = source.Width, H = source.Height;
  const int32_t W7 = W / 7, H7 = H / 7;
  if (W7 < 4 || H7 < 4) return source.Clone();
  // The strokes are drawn on a thread of their own when there are several
  // workers; with three or more the crew leaves it a processor, since a
  // round waits for its slowest band.
  const int workers = Parallelism::WorkerCount();
  Crew crew(workers >= 3 ? workers - 2 : workers - 1);
  // Whitens a picture, its rows shared out on the crew.
  auto whiten = [&crew](BgrImage& picture) {
    ByRows(crew, picture.Height, [&](int32_t first, int32_t end) {
      std::memset(&picture.Data[static_cast<size_t>(first) * static_cast<size_t>(picture.Stride)], 255,
                  static_cast<size_t>(end - first) * static_cast<size_t>(picture.Stride));
    });
  };
  Painter p(source, context, minSize, maxSize);
  p.Reference = LargePicture(W7, H7);
  ResizeBilinear(crew, source, p.Reference);
  p.Work = LargePicture(W7, H7);
  whiten(p.Work);
  p.Random = context.NewRandom(1969);
  int32_t counter = 1;
  p.Sizes();
  p.T = ToInt32(std::floor(std::sqrt(static_cast<double>(int64_t{W7} * 49 * H7) / 275217.0) * 100 *
                           (8 * iterations + 1))) /
            100 +
        1;
  const int32_t T = p.T;

  auto canvas = std::make_shared<BgrImage>(LargePicture(W7 * 7 + 7, H7 * 7 + 7));
  whiten(*canvas);
  BgrImage scratch = LargePicture(canvas->Width, canvas->Height);
  whiten(scratch);
  context.LiveView = [canvas, W, H] {
    PixelBuffer view(W, H);
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* row = &canvas->Data[static_cast<size_t>(y) * static_cast<size_t>(canvas->Stride)];
      for (int32_t x = 0; x < W; ++x) {
        uint32_t bgr[3];
        for (int ch = 0; ch < 3; ++ch) {
          bgr[ch] = std::atomic_ref<uint8_t>(row[3 * x + ch]).load(std::memory_order_relaxed);
        }
        view.Pixels[static_cast<size_t>(y) * W + x] = 0xFF000000u | bgr[2] << 16 | bgr[1] << 8 | bgr[0];
      }
    }
    return view;
  };

  std::vector<OldBrush> tips;
  if (context.CustomBrushes && !context.CustomBrushes->KnifeTips().empty()) {
    tips = context.CustomBrushes->KnifeTips();
  } else {
    tips.assign(OldBrush::Tips().begin() + 1, OldBrush::Tips().end());
  }
  // The strokes being drawn at full size, one after the other on a thread
  // of their own: a reader of the canvas waits for them. With one worker
  // the strokes are drawn on the painter's thread.
  constexpr size_t kMostDrawings = 16;
  // The canvas is copied into the scratch under each stroke on the drawer's
  // thread too, after the strokes queued before it, so that this thread
  // need not wait for them: the bands wait instead for the copies not yet
  // made under what they score (rarely any). Each copy has its number and
  // its rectangle of the scratch (inclusive); copiesMade is the last made.
  struct Copy {
    int64_t Number;
    int32_t Left, Top, Right, Bottom;
  };
  std::vector<Copy> copies;  // those queued and maybe not yet made
  int64_t copiesQueued = 0;
  std::atomic<int64_t> copiesMade{0};
  auto waitForCopies = [&] {
    AwaitAtLeast(copiesMade, copiesQueued);
    copies.clear();
  };
  std::optional<TaskThreads> drawer;
  if (Parallelism::WorkerCount() > 1) drawer.emplace(1);
  std::deque<std::future<void>> drawings;
  auto waitForDrawings = [&](size_t count) {
    for (; count > 0; --count) {
      std::future<void> drawing = std::move(drawings.front());
      drawings.pop_front();
      drawing.get();
    }
  };
  auto waitForAllDrawings = [&] { waitForDrawings(drawings.size()); };

  std::vector<Candidate> candidates;
  // Per candidate, the sums of its parts over the bands that reach it:
  // whole numbers, so the order in which the bands add them does not matter.
  struct Tally {
    std::atomic<int64_t> Before{0}, After{0};
    std::atomic<int32_t> Count{0};
  };
  const auto tallies = std::make_unique<Tally[]>(static_cast<size_t>(std::max(precision * 7, precision) + 2));
  // Per chunk of candidates, the last trial whose boxes it has worked out.
  std::vector<std::atomic<int64_t>> boxed(static_cast<size_t>(2 * workers + 1));
  // Per chunk, where its draws took the generator up and left it.
  std::vector<DelphiRandom> begins(boxed.size(), DelphiRandom(0)), ends(boxed.size(), DelphiRandom(0));
  // Per chunk, the last trial whose candidates it has drawn.
  std::vector<std::atomic<int64_t>> drawnBy(boxed.size());
  // Per scan of the samples, the last trial it has read.
  std::vector<std::atomic<int64_t>> scannedBy(static_cast<size_t>(2 * workers));
  // Per draw of a trial, whether the sample it begins would end a search.
  std::vector<uint8_t> stops;
  int64_t trials = 0;
  for (int32_t j = 0; j <= T; ++j) {
    const int32_t target = (100 - j * 100 / T) / 20;
    if (p.Scale > 1 && p.Scale != target) {
      p.Scale = target < 2 ? 1 : target;
      waitForCopies();
      ResizeBilinear(crew, p.Work, scratch);
      p.Reference = LargePicture(W / p.Scale, H / p.Scale);
      p.Work = LargePicture(W / p.Scale, H / p.Scale);
      ResizeNearest(crew, scratch, p.Work);
      ResizeBilinear(crew, source, p.Reference);
      p.Sizes();
    }
    const int32_t w = p.Work.Width, h = p.Work.Height;
    const size_t count = static_cast<size_t>((j > T / 4 ? precision * 7 : precision) + 2);
    if (candidates.size() < count) candidates.resize(count);
    for (int32_t i = 0; i <= j * 15 / T + 1; ++i) {
      context.Checkpoint();
      // One round of the crew a trial: the candidates are drawn and boxed a
      // chunk at a time as the chunks come, and the bands are scored, each
      // band taking the candidates in order as their chunks are boxed. Where
      // the generator stands at the start of a chunk depends on where the
      // searches before it stopped early, which depends on the samples read.
      // With many workers, the samples every search may draw are read first,
      // side by side (a part of them a scan: about three times the samples
      // the searches read), then each chunk works out from those before it
      // where its draws begin, and the chunks are drawn side by side; with
      // fewer, each chunk is drawn from where the one before it ended. The
      // bands do not change what is chosen, only how the work is shared: the
      // boxes are small and lie anywhere, so there are several bands a
      // worker, taken as they come, whatever the boxes' area (one band with
      // one worker), but each of at least 16 rows, since a box crossing
      // several bands is partly worked out in each.
      const int64_t bands = workers > 1 ? std::clamp<int64_t>(h / 16, 1, 4 * workers) : 1;
      const size_t chunk = workers > 1 ? (count + 2 * workers - 1) / (2 * workers) : count;
      const int64_t chunks = static_cast<int64_t>((count + chunk - 1) / chunk);
      const int64_t trial = ++trials;
      const uint64_t draws = static_cast<uint64_t>(p.PickDraws(j));
      // The draws that may be samples of the searches before the last chunk.
      const uint64_t scanned = static_cast<uint64_t>(chunks - 1) * chunk * draws;
      const int64_t scans = chunks > 1 && workers >= kScanningWorkers ? 2 * workers : 0;
      if (stops.size() < scanned) stops.resize(scanned);
      const DelphiRandom start = p.Random;
      std::erase_if(copies, [&](const Copy& copy) { return copy.Number <= copiesMade.load(std::memory_order_acquire); });
      struct Boxed {
        const std::vector<std::atomic<int64_t>>& Chunks;
        size_t Size;
        int64_t Trial;
        const std::vector<Copy>& Copies;
        const std::atomic<int64_t>& Made;
        bool Ready(size_t k) const { return Chunks[k / Size].load(std::memory_order_acquire) >= Trial; }
        void Await(size_t k) const { AwaitAtLeast(Chunks[k / Size], Trial); }
        // The last copy queued over the rectangle, or 0.
        int64_t LastOver(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
          int64_t last = 0;
          for (const Copy& c : Copies) {
            if (c.Left <= right && left <= c.Right && c.Top <= bottom && top <= c.Bottom) last = c.Number;
          }
          return last;
        }
        bool Settled(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
          return Copies.empty() || Made.load(std::memory_order_acquire) >= LastOver(left, top, right, bottom);
        }
        void Settle(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
          if (!Copies.empty()) AwaitAtLeast(Made, LastOver(left, top, right, bottom));
        }
      };
      const Boxed gate{boxed, chunk, trial, copies, copiesMade};
      crew.For(scans + chunks + bands, [&](int64_t t) {
        if (t < scans) {
          p.Stops(start, scanned * static_cast<uint64_t>(t) / scans, scanned * static_cast<uint64_t>(t + 1) / scans,
                  stops.data());
          scannedBy[static_cast<size_t>(t)].store(trial, std::memory_order_release);
          return;
        }
        t -= scans;
        if (t < chunks) {
          const size_t from = chunk * static_cast<size_t>(t), to = std::min(count, from + chunk);
          // Should drawing fail, the others must not wait for this chunk.
          struct Publish {
            std::atomic<int64_t>& Drawn;
            std::atomic<int64_t>& Boxed;
            int64_t Trial;
            ~Publish() {
              Drawn.store(Trial, std::memory_order_release);
              Boxed.store(Trial, std::memory_order_release);
            }
          } publish{drawnBy[static_cast<size_t>(t)], boxed[static_cast<size_t>(t)], trial};
          DelphiRandom random = start;
          if (t > 0 && scans > 0) {
            // The scans of the draws before this chunk's.
            const uint64_t before = from * draws;
            for (int64_t u = 0; u < scans && scanned * static_cast<uint64_t>(u) / scans < before; ++u)
              AwaitAtLeast(scannedBy[static_cast<size_t>(u)], trial);
            random.Skip(p.DrawsBefore(from, j, stops.data()));
          } else if (t > 0) {
            AwaitAtLeast(drawnBy[static_cast<size_t>(t - 1)], trial);
            random = ends[static_cast<size_t>(t - 1)];
          }
          begins[static_cast<size_t>(t)] = random;
          // The samples of the next candidate are asked for while this one
          // is drawn (supposing its search does not stop early).
          p.Prefetch(random, j);
          for (size_t k = from; k < to; ++k) {
            DelphiRandom ahead = random;
            ahead.Skip(draws);
            p.Prefetch(ahead, j);
            p.Pick(candidates[k], j, random);
          }
          ends[static_cast<size_t>(t)] = random;
          drawnBy[static_cast<size_t>(t)].store(trial, std::memory_order_release);
          for (size_t k = from; k < to; ++k) Bounds(candidates[k], w, h);
          return;
        }
        const int64_t b = t - chunks;
        EvaluateAsReady(candidates, count, static_cast<int32_t>(b * h / bands),
                        static_cast<int32_t>((b + 1) * h / bands), p.Reference, p.Work, scratch, gate,
                        [&tallies](size_t k, const Part& part) {
                          Tally& tally = tallies[k];
                          tally.Before.fetch_add(part.Before, std::memory_order_relaxed);
                          tally.After.fetch_add(part.After, std::memory_order_relaxed);
                          tally.Count.fetch_add(part.Count, std::memory_order_relaxed);
                        });
      });
      for (int64_t t = 1; t < chunks; ++t) {
        if (begins[static_cast<size_t>(t)].Seed != ends[static_cast<size_t>(t - 1)].Seed)
          throw std::logic_error("a chunk of candidates did not begin where the one before it ended");
      }
      p.Random = ends[static_cast<size_t>(chunks - 1)];
      context.Cancel.ThrowIfCancellationRequested();
      int64_t bestGain = 0;
      std::optional<size_t> best;
      for (size_t k = 0; k < count; ++k) {
        // Read and cleared for the next trial (the round's end orders the
        // bands' additions before, its start the clearing after).
        Tally& tally = tallies[k];
        const int64_t gain = tally.Before.exchange(0, std::memory_order_relaxed) -
                             tally.After.exchange(0, std::memory_order_relaxed);
        const int64_t pixels = 1 + int64_t{tally.Count.exchange(0, std::memory_order_relaxed)};
        if (gain / pixels > 96 && gain > 0 && (!best || gain > bestGain)) best = k, bestGain = gain;
      }
      if (!best) continue;
      Candidate stroke = candidates[*best];
      const OldBrush* tip = &tips[static_cast<size_t>(p.Random.Next(static_cast<int32_t>(tips.size())))];
      Corners(stroke);
      ScanFill(p.Work.Data.data(), p.Work.Stride, stroke, w, 0, h);
      const int32_t s = p.Scale;
      if (shapes != nullptr) shapes->push_back(Parallelogram(stroke, s));
      if (drawer) {
        const Copy copy{++copiesQueued, s * stroke.Left, s * stroke.Top, s * stroke.Right, s * stroke.Bottom};
        copies.push_back(copy);
        drawer->Submit([&canvas = *canvas, &scratch, &copiesMade, copy] {
          OldPaintings::CopyRect(canvas, scratch, copy.Left, copy.Top, copy.Right + 1, copy.Bottom + 1);
          copiesMade.store(copy.Number, std::memory_order_release);
        });
        if (drawings.size() >= kMostDrawings) waitForDrawings(1);
        auto task = std::make_shared<std::packaged_task<void()>>(
            [&canvas = *canvas, stroke, s, tip, clearness] { DrawKnife(canvas, stroke, s, *tip, clearness); });
        drawings.push_back(task->get_future());
        drawer->Submit([task] { (*task)(); });
      } else {
        OldPaintings::CopyRect(*canvas, scratch, s * stroke.Left, s * stroke.Top, s * stroke.Right + 1,
                               s * stroke.Bottom + 1);
        DrawKnife(*canvas, stroke, s, *tip, clearness);
      }
    }
    if (counter < j * 16 / T) {
      ++counter;
      waitForAllDrawings();
      ResizeBilinear(crew, *canvas, p.Work);
    }
    PauseGate::Wait();
    if (context.Progress) context.Progress(std::min(99, j * 100 / T));
  }
  waitForAllDrawings();
  BgrImage result(W, H);
  ByRows(crew, H, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      std::memcpy(&result.Data[static_cast<size_t>(y) * result.Stride],
                  &canvas->Data[static_cast<size_t>(y) * static_cast<size_t>(canvas->Stride)], static_cast<size_t>(W) * 3);
    }
  });
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations,
                  int32_t opacity, int32_t precision, EffectContext& context) {
  const int32_t lo = OldPaintings::Contrast(minSize, 20, 8);
  const int32_t hi = OldPaintings::Contrast(maxSize, 80, 31);
  const int32_t it = Clamp(iterations, 0, 100);
  const int32_t clearness = OldPaintings::Contrast(100 - Clamp(opacity, 0, 100), 0, 0);
  const int32_t pr = OldPaintings::Contrast(precision, 30, 12);
  std::optional<std::vector<VectorShape>> shapes;
  if (context.WantsVector()) shapes.emplace();
  PixelBuffer result = OldPaintings::RunOnBgr(source, [&](BgrImage& picture) {
    return Paint(picture, lo, hi, it, clearness, pr, context, shapes ? &*shapes : nullptr);
  });
  if (!shapes) return result;
  // The maker may run after this run has ended: it owns its shapes.
  const SharedArray<VectorShape> owned = MakeArray(std::move(*shapes));
  const int32_t width = source.Width, height = source.Height;
  return context.SetVectorResult(std::move(result), [owned, width, height](const CancelToken&) {
    auto picture = std::make_shared<VectorPicture>();
    picture->Width = width;
    picture->Height = height;
    picture->Backdrop = 0xFFFFFFFFu;
    picture->Shapes = owned;
    picture->Stroke = 1.0f;
    return picture;
  });
}

namespace {
const EffectRegistration registration{309, &Apply};
}  // namespace

}  // namespace gr::PaletteKnife
