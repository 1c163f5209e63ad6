#include "core/effects/stylize/SpaceFillingFiller.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::SpaceFilling {
namespace {

double Slider(int32_t p) { return static_cast<double>(std::clamp(p, 0, 100)); }

// A generator state from a seed sum, wrapping, never 0.
uint32_t State(uint64_t sum) {
  const uint32_t s = static_cast<uint32_t>(sum);
  return s == 0 ? 1u : s;
}

// One xorshift step's raw state.
uint32_t Step(uint32_t& state) {
  NextDouble(state);
  return state;
}

constexpr int32_t kCell = 16;
constexpr int32_t kPartitions = 16;

// A shape's row, or every pixel of it when the shape is too small for its
// inside test to apply.
template <typename Row>
struct SizedRow {
  Row Inside;
  bool Sized;
  bool Contains(int32_t i) const { return !Sized || Inside.Contains(i); }
  bool Span(int32_t x0, int32_t x1, int32_t& lo, int32_t& hi) const {
    if (Sized) return Inside.Span(x0, x1, lo, hi);
    lo = x0;
    hi = x1;
    return true;
  }
};
template <typename T>
SizedRow<decltype(std::declval<const T&>().RowAt(0))> RowOf(const T& shape, int32_t j, bool sized) {
  return {shape.RowAt(j), sized};
}

// The pixel of a clamped coordinate: ToInt32(RoundEven(v)). Coordinates lie
// in [0, 2^23), where adding 2^23 leaves no fraction bits, so the sum is
// rounded to nearest with ties to even as nearbyint rounds, and subtracting
// it again is exact: no library call in the draws' loop.
int32_t PixelOf(float v) {
  constexpr float kNoFraction = 8388608.0f;
  if (!(v >= 0.0f && v < kNoFraction)) return ToInt32(RoundEven(v));
  return static_cast<int32_t>((v + kNoFraction) - kNoFraction);
}

// Sines and cosines of 65 steps around the circle.
constexpr int kSteps = 64;
const struct StepTable {
  double Sin[kSteps + 1], Cos[kSteps + 1];
  StepTable() {
    for (int k = 0; k <= kSteps; ++k) {
      Sin[k] = std::sin(k * (2 * 3.141592653589793 / kSteps));
      Cos[k] = std::cos(k * (2 * 3.141592653589793 / kSteps));
    }
  }
} kStepTable;

// Sine and cosine of an angle in [0, 2 pi] within 1e-10, from the nearest
// step and short series around it; false outside.
[[gnu::always_inline]] inline bool CloseSinCos(double a, double& sin, double& cos) {
  if (!(a >= 0 && a <= 6.3)) return false;
  const int k = static_cast<int>(a * (kSteps / (2 * 3.141592653589793)) + 0.5);
  if (k > kSteps) return false;
  const double h = a - k * (2 * 3.141592653589793 / kSteps), h2 = h * h;
  const double sinH = h * (1 - h2 / 6 * (1 - h2 / 20)), cosH = 1 - h2 / 2 * (1 - h2 / 12 * (1 - h2 / 30));
  sin = kStepTable.Sin[k] * cosH + kStepTable.Cos[k] * sinH;
  cos = kStepTable.Cos[k] * cosH - kStepTable.Sin[k] * sinH;
  return true;
}

// The pixel that a coordinate close to v (within far less than 1e-3) gets
// once rounded to float, held within the margin and rounded to a pixel,
// when v keeps 1e-3 away from the borders where that could go either way
// (above half a float step on canvases of up to 8192 pixels); false
// otherwise.
template <typename Axis>
[[gnu::always_inline]] inline bool ClosePixel(double v, const Axis& axis, int32_t& pixel) {
  constexpr double kClear = 1e-3;
  if (v < axis.Low - kClear) {
    pixel = axis.LowPixel;
    return true;
  }
  if (v < axis.Low + kClear) return false;
  if (v > axis.High + kClear) {
    pixel = axis.HighPixel;
    return true;
  }
  if (v > axis.High - kClear) return false;
  const double up = v + 0.5;
  const int32_t k = static_cast<int32_t>(up);  // v > 0 here
  if (up - k < kClear || up - k > 1 - kClear) return false;
  pixel = std::min(k, axis.Last);
  return true;
}

// The step of the grid a shape of size s is judged on: every pixel below
// size 6, every second or third above.
int32_t GridStep(float s) { return s >= 6 ? std::min(3, ToInt32(s * 0.125) + 1) : 1; }

// Whether an offset of at least 0 is a multiple of a step of 1, 2 or 3,
// without a division.
bool IsMultiple(int32_t offset, int32_t step) {
  return step == 1 ? true : step == 2 ? (offset & 1) == 0 : static_cast<uint32_t>(offset) % 3u == 0;
}

// The first of x0, x0 + step, ... at or after i.
int32_t OnGrid(int32_t i, int32_t x0, int32_t step) {
  return i <= x0 ? x0 : x0 + (i - x0 + step - 1) / step * step;
}

// Whether rowOf(j).Contains(i) holds for a pixel (i, j) of the box whose bit
// is set, looking only at the pixels X0, X0 + step, ... of the rows Y0,
// Y0 + step, .... The rows are taken from the middle outwards, where a shape
// is widest and a hit most likely; the words of the first rows taken are
// fetched together first. Where a row's inside pixels are known as one run,
// its words are masked to the run instead of testing each set bit.
template <typename RowOf>
bool AnySet(const std::vector<uint64_t>& bits, size_t words, const Box& b, int32_t step, RowOf rowOf,
            Hit* found = nullptr) {
  const uint64_t grid = step == 1 ? ~0ull : step == 2 ? 0x5555555555555555ull : 0x9249249249249249ull;
  const int32_t rows = (b.Y1 - b.Y0) / step + 1;
  const uint64_t* first = bits.data() + static_cast<size_t>(b.X0 >> 6);
  for (int32_t k = 0; k < std::min(rows, 6); ++k) {
    const int32_t middle = rows / 2, half = (k + 1) / 2;
    __builtin_prefetch(first + static_cast<size_t>(b.Y0 + step * (k % 2 == 1 ? middle - half : middle + half)) * words);
  }
  // The set bits of word w among columns x0 ... x1 of the grid.
  const auto masked = [&](const uint64_t* row, int32_t w, int32_t x0, int32_t x1) {
    uint64_t set = row[w];
    const int32_t base = w * 64;
    if (base < x0) set &= ~0ull << (x0 - base);
    if (x1 - base < 63) set &= ~0ull >> (63 - (x1 - base));
    if (step > 1) set &= grid << ((b.X0 - base) % step + step) % step;
    return set;
  };
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t middle = rows / 2, half = (k + 1) / 2;
    const int32_t j = b.Y0 + step * (k % 2 == 1 ? middle - half : middle + half);
    const uint64_t* row = bits.data() + static_cast<size_t>(j) * words;
    for (int32_t w = b.X0 >> 6; w <= b.X1 >> 6; ++w) {
      uint64_t set = row[w] == 0 ? 0 : masked(row, w, b.X0, b.X1);
      if (set == 0) continue;
      const auto test = rowOf(j);
      int32_t lo = 0, hi = -1;
      if (test.Span(b.X0, b.X1, lo, hi)) {
        lo = std::max(lo, w * 64);
        hi = std::min(hi, b.X1);
        for (int32_t v = lo >> 6; lo <= hi && v <= hi >> 6; ++v) {
          const uint64_t hit = masked(row, v, lo, hi);
          if (hit != 0) {
            if (found) *found = {v * 64 + std::countr_zero(hit), j};
            return true;
          }
        }
        break;
      }
      for (;; set = w <= b.X1 >> 6 ? masked(row, w, b.X0, b.X1) : 0) {
        const int32_t base = w * 64;
        while (set != 0) {
          const int32_t i = base + std::countr_zero(set);
          set &= set - 1;
          if (test.Contains(i)) {
            if (found) *found = {i, j};
            return true;
          }
        }
        if (++w > b.X1 >> 6) break;
      }
      break;
    }
  }
  return false;
}

// The rows of a mask within a disc of radius r around (x, y): whether the
// set pixels whose centres lie in the disc hold a block of step x step. The
// rows are taken from the centre outwards, where a block is most likely;
// discs wider or higher than a word are not looked at.
struct DiscRows {
  const uint64_t* Bits;
  size_t Words;
  int32_t W, H;
  float X, Y;
  double R;

  // The set bits of the disc's pixels in row j, from column left on.
  [[gnu::always_inline]] uint64_t Row(int32_t j, int32_t left) const {
    const double dy = j + 0.5 - Y;
    if (dy * dy > R * R) return 0;
    const double half = std::sqrt(R * R - dy * dy);
    const int32_t lo = std::max(0, detail::Ceil(X - half - 0.5)), hi = std::min(W - 1, detail::Floor(X + half - 0.5));
    if (lo > hi) return 0;
    const uint64_t* row = Bits + static_cast<size_t>(j) * Words;
    const size_t word = static_cast<size_t>(left >> 6);
    const int32_t shift = left & 63;
    uint64_t set = row[word] >> shift;
    if (shift != 0 && word + 1 < Words) set |= row[word + 1] << (64 - shift);
    set &= ~0ull << (lo - left);
    if (hi - left < 63) set &= ~0ull >> (63 - (hi - left));
    return set;
  }

  template <int Step>
  bool HoldsBlock() const {
    constexpr int32_t kRows = 64;
    const int32_t left = std::max(0, detail::Ceil(X - R - 0.5));
    const int32_t top = std::max(0, detail::Ceil(Y - R - 0.5)), bottom = std::min(H - 1, detail::Floor(Y + R - 0.5));
    if (detail::Floor(X + R - 0.5) - left >= 64 || top > bottom || bottom - top >= kRows) return false;
    uint64_t bits[kRows];
    // Whether rows j ... j + Step - 1 hold a block.
    const auto block = [&](int32_t j) [[gnu::always_inline]] {
      uint64_t columns = bits[j - top];
      for (int32_t k = 1; k < Step; ++k) columns &= bits[j + k - top];
      uint64_t found = columns;
      for (int32_t k = 1; k < Step; ++k) found &= columns >> k;
      return found != 0;
    };
    // The rows low ... high are looked at; each new one closes a block at
    // the side it was added.
    int32_t low = std::clamp(detail::Floor(Y), top, bottom), high = low - 1;
    for (;;) {
      bool grew = false;
      if (high < bottom) {
        ++high;
        bits[high - top] = Row(high, left);
        if (high - low + 1 >= Step && block(high - Step + 1)) return true;
        grew = true;
      }
      if (low > top) {
        --low;
        bits[low - top] = Row(low, left);
        if (high - low + 1 >= Step && block(low)) return true;
        grew = true;
      }
      if (!grew) return false;
    }
  }
};

}  // namespace

Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height,
                     bool wholePicture, const Style& style) {
  Settings s;
  s.BaseTries = static_cast<int32_t>(Slider(p1) * 180 + 500);
  float maxSize = F(Slider(p3) / 100 * 58 + 2);
  maxSize = F(std::min(static_cast<double>(maxSize), std::min(width, height) * 0.45));
  float minSize = F(Slider(p2) / 100 * 6.5 + 1.5);
  if (minSize > maxSize * 0.7) minSize = F(std::max(1.5, maxSize * 0.5));
  if (wholePicture) {
    maxSize = F(maxSize / 1.5);
    minSize = F(minSize / 1.5);
  }
  s.MaxSize = maxSize;
  s.MinSize = minSize;
  const double tolerance = Slider(p4) / 100 * 115 + 5;
  s.Tolerance2 = F(tolerance * tolerance);
  s.Angles = style.RotationPeriod != 0 ? RoundToInt32(Slider(p5) / 80 * 8) + 4 : 1;
  s.Partitions = kPartitions;
  s.FullCount = static_cast<int64_t>(RoundEven(static_cast<double>(width) * height * static_cast<double>(0.9998f)));
  return s;
}

std::vector<float> LevelSizes(const Settings& settings) {
  std::vector<float> sizes;
  for (float d = settings.MaxSize; d >= settings.MinSize; d = F(0.93 * d)) sizes.push_back(d);
  return sizes;
}

template <typename T>
Filler<T>::Filler(const PixelBuffer& canvas, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context, const Style& style)
    : Canvas(canvas), Context(context), St(style), SortRandom(0), W(canvas.Width), H(canvas.Height) {
  S = SettingsFor(p1, p2, p3, p4, p5, W, H, context.FullWidth <= 0, style);
  // One seed for the placement streams and the sorts, so that a run repeats
  // and the recorded seed gives the same picture again.
  S.Seed = context.RecordSeed(1969);
  SortRandom = DelphiRandom(S.Seed);
  const WorkTeam team(context.Cancel);
  BuildGradient(team);
  context.Checkpoint();

  CellsX = (W + kCell - 1) / kCell;
  const int32_t cellsY = (H + kCell - 1) / kCell;
  CellCount = CellsX * cellsY;
  CellUsed.assign(static_cast<size_t>(CellCount), 0);
  CellPixels.assign(static_cast<size_t>(CellCount), 0);
  CellOrder.resize(static_cast<size_t>(CellCount));
  CellPlace.resize(static_cast<size_t>(CellCount));
  for (int32_t c = 0; c < CellCount; ++c) {
    CellPlace[static_cast<size_t>(c)] = c;
    CellOrder[static_cast<size_t>(c)] = static_cast<uint32_t>(c % CellsX) | static_cast<uint32_t>(c / CellsX) << 16;
    const int32_t x0 = kCell * (c % CellsX), y0 = kCell * (c / CellsX);
    CellPixels[static_cast<size_t>(c)] = (std::min(x0 + kCell, W) - x0) * (std::min(y0 + kCell, H) - y0);
  }
  ActiveCells = CellCount;
  Words = (static_cast<size_t>(W) + 63) / 64;
  UsedBits = ZeroedVector<uint64_t>(Words * H);
  Stop = ZeroedVector<uint64_t>(Words * H);
  // The rows holding pixels too transparent to take are found on the
  // workers; only those rows are gone through here.
  std::vector<uint8_t> clear(static_cast<size_t>(H), 0);
  team.For(H, [&](int64_t y) {
    const uint32_t* row = Canvas.Pixels.data() + static_cast<size_t>(y) * W;
    clear[static_cast<size_t>(y)] = std::any_of(row, row + W, [](uint32_t p) { return (p >> 24) < 128; });
  });
  bool occupied = false;
  for (int32_t y = 0; y < H; ++y) {
    if (!clear[static_cast<size_t>(y)]) continue;
    for (size_t i = static_cast<size_t>(y) * W; i < static_cast<size_t>(y + 1) * W; ++i) {
      if ((Canvas.Pixels[i] >> 24) < 128) Occupy(i);
    }
    occupied = true;
  }
  if (occupied) RefreshCells();
  BuildSums(team);
  context.Checkpoint();
  OrderCandidates(team);
  Published.store(std::make_shared<const std::vector<Placed>>());
}

template <typename T>
std::pair<float, float> Filler<T>::Rotate(float angle) const {
  return {F(StableMath::Cos(angle)), F(StableMath::Sin(angle))};
}

template <typename T>
void Filler<T>::Publish() {
  Published.store(std::make_shared<const std::vector<Placed>>(PlacedList));
}

template <typename T>
std::vector<Placed> Filler<T>::Fill() {
  const double area = static_cast<double>(W) * H;
  const double span = static_cast<double>(S.MaxSize) - S.MinSize;
  float d = S.MaxSize;
  int32_t fruitless = 0;
  while (d >= S.MinSize) {
    Context.Checkpoint();
    if (UsedCount >= S.FullCount) break;
    const float t = S.MaxSize > S.MinSize ? F((d - static_cast<double>(S.MinSize)) / span) : 0.5f;
    const float v = F(t * 0.4 + 0.1);
    const float cov = F(UsedCount / area);
    const float u = cov <= 0.78f ? F(1 + 0.5 * cov) : F(std::max(0.45, 1.39 - (cov - 0.78) * 2.2));
    const float a = cov > 0.85f ? F(std::min(1.0, (cov - 0.85) / 0.15000000000000002)) : 0.0f;
    const float c = t < 0.7f ? F((0.7 - t) / 0.7) : 0.0f;
    float g = F(t * 0.25 + 0.15 + c * St.EdgeLimitFine + a * 0.45);
    if (g > St.EdgeLimitMax) g = F(St.EdgeLimitMax);
    const float h = F(S.Tolerance2 * (1 + c * St.ToleranceFine + a * St.ToleranceFull));
    const float ratio = F(S.MaxSize / std::max(1.0, static_cast<double>(d)));
    float tryFactor = d < S.MaxSize * 0.5 ? F(std::min(8.0, static_cast<double>(ratio) * ratio))
                                          : F(std::min(5.0, static_cast<double>(ratio)));
    if (tryFactor < 1) tryFactor = 1;
    const float small = d > 15 ? F(std::max(0.5, 15.0 / d)) : 1.0f;
    const int32_t tries = RoundToInt32(S.BaseTries * St.TriesFactor * u * tryFactor * small);

    PlaceRanked(d);
    const int32_t k = PlaceLevel(d, v, g, h, tries);
    if (Context.LiveViewWanted) Publish();
    if (k > 0) {
      fruitless = 0;
    } else if (!PlacedList.empty()) {
      ++fruitless;
    }
    if (!PlacedList.empty() && fruitless >= 12) break;
    PauseGate::Wait();
    if (Context.Progress) {
      const float done = F((S.MaxSize - d) * 94.0f);
      Context.Progress(ToInt32(done / std::max(0.1, span)));
    }
    d = F(0.93 * d);
  }
  FillGaps();
  if (Context.LiveViewWanted) Publish();
  return PlacedList;
}

template <typename T>
void Filler<T>::PlaceRanked(float d) {
  uint32_t state = State(static_cast<uint64_t>(static_cast<uint32_t>(S.Seed)) + 104729u);
  const size_t before = PlacedList.size();
  const double reach = std::max(static_cast<double>(S.MinSize), 0.9 * d);
  for (; Cursor < Ranked.size(); ++Cursor) {
    const Candidate& c = Ranked[Cursor];
    if (reach > c.Size) break;
    if (Used(c.X, c.Y)) continue;
    float cos = 1, sin = 0;
    if (St.RotationPeriod > 0) std::tie(cos, sin) = Rotate(F(NextDouble(state) * St.RotationPeriod));
    const float x = F(c.X + 0.5), y = F(c.Y + 0.5);
    if (!Fits(x, y, c.Size, cos, sin)) continue;
    const Judged j = Evaluate(x, y, c.Size, cos, sin, 0.9f, S.Tolerance2);
    if (j.Ok) Commit({x, y, c.Size, cos, sin, 0.0f, j.Colour});
  }
  if (PlacedList.size() > before) RefreshCells();
}

// One round's proposals. Each partition's samples follow one generator
// stream, so their positions are drawn in order by one worker; judging a
// drawn sample reads nothing that the drawing changes, so it is done in
// chunks by whichever worker is free, and a level no longer waits for the
// slowest partition. Each sample's verdict has its own slot, and the
// proposals are gathered in partition and sample order as if every
// partition had been judged in turn.
template <typename T>
struct Filler<T>::Round {
  static constexpr int32_t kChunk = 64;
  struct Sample {
    float X = 0, Y = 0, Cos = 1, Sin = 0;
  };
  struct Partition {
    int32_t Count = 0;
    uint32_t State = 1;
    std::vector<Sample> Samples;
    std::vector<Placed> Kept;
    std::vector<uint8_t> Ok;
    alignas(64) std::atomic<int32_t> Drawn{0};
    alignas(64) std::atomic<int32_t> NextChunk{0};
  };
  float D = 0, G = 0, H = 0;
  // The step of the grid the shapes are judged on.
  int32_t Step = 1;
  bool RandomAngle = false;
  const std::vector<std::pair<float, float>>* Trial = nullptr;
  DrawSetup Setup;
  std::unique_ptr<Partition[]> Parts{new Partition[kPartitions]};
  alignas(64) std::atomic<int32_t> NextPartition{0};
  alignas(64) std::atomic<int64_t> Judged{0};
  // Workers with no partition left to draw, judging others' chunks.
  alignas(64) std::atomic<int32_t> Idle{0};
  std::atomic<bool> Abandoned{false};
  int64_t Total = 0;
};

template <typename T>
int32_t Filler<T>::PlaceLevel(float d, float v, float g, float h, int32_t tries) {
  int32_t angles = S.Angles;
  if (d <= 2 || d > 25) {
    angles = 1;
  } else if (d > 12) {
    angles = std::min(angles, 3);
  } else if (d > 5) {
    angles = std::min(angles, 5);
  }
  const bool randomAngle = angles == 1 && d > 2 && St.RotationPeriod > 0;
  std::vector<std::pair<float, float>> trial;
  for (int32_t i = 0; i < angles; ++i) trial.push_back(Rotate(F(static_cast<double>(i) / angles * St.RotationPeriod)));

  const WorkTeam team(Context.Cancel);
  SetEdgeLimit(g, team);
  Round work;
  work.D = d;
  work.Step = GridStep(d);
  work.G = g;
  work.H = h;
  work.RandomAngle = randomAngle;
  work.Trial = &trial;
  for (int32_t k = 0; k < kPartitions; ++k) {
    typename Round::Partition& part = work.Parts[static_cast<size_t>(k)];
    part.Count = tries / kPartitions + (k == kPartitions - 1 ? tries % kPartitions : 0);
    part.Samples.resize(static_cast<size_t>(std::max(0, part.Count)));
    part.Kept.resize(part.Samples.size());
    part.Ok.resize(part.Samples.size());
    work.Total += part.Samples.size();
  }
  int32_t placed = 0, fruitlessRounds = 0;
  for (int32_t round = 1; round <= 25; ++round) {
    Context.Checkpoint();
    if (UsedCount >= S.FullCount) return placed;
    // The cells and edge points a draw picks from change with every commit.
    work.Setup = SetupDraws(d, v);
    for (int32_t k = 0; k < kPartitions; ++k) {
      typename Round::Partition& part = work.Parts[static_cast<size_t>(k)];
      part.State = State(static_cast<uint64_t>(k + 1) * 7919u + static_cast<uint32_t>(S.Seed) +
                         static_cast<uint64_t>(round) * 31337u);
      part.Drawn.store(0, std::memory_order_relaxed);
      part.NextChunk.store(0, std::memory_order_relaxed);
    }
    work.NextPartition.store(0, std::memory_order_relaxed);
    work.Judged.store(0, std::memory_order_relaxed);
    work.Idle.store(0, std::memory_order_relaxed);
    team.For(team.Degree(), [&](int64_t) {
      // Once every partition has a worker, the others judge the chunks
      // drawn; they wait a little for the next one, and leave when none
      // comes (the drawing workers judge their own then).
      auto idleSince = std::chrono::steady_clock::time_point::max();
      const auto leave = [&] {
        if (idleSince != std::chrono::steady_clock::time_point::max()) work.Idle.fetch_sub(1, std::memory_order_relaxed);
      };
      for (;;) {
        if (work.Abandoned.load(std::memory_order_relaxed)) return leave();
        if (work.NextPartition.load(std::memory_order_relaxed) < kPartitions) {
          const int32_t k = work.NextPartition.fetch_add(1, std::memory_order_relaxed);
          if (k < kPartitions) {
            DrawPartition(work, k);
            continue;
          }
        }
        if (idleSince == std::chrono::steady_clock::time_point::max()) {
          idleSince = std::chrono::steady_clock::time_point::min();
          work.Idle.fetch_add(1, std::memory_order_relaxed);
        }
        bool judged = false;
        for (int32_t q = 0; q < kPartitions; ++q) {
          while (JudgeChunk(work, q)) judged = true;
        }
        if (work.Judged.load(std::memory_order_acquire) == work.Total) return leave();
        if (judged) {
          idleSince = std::chrono::steady_clock::time_point::min();
          continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (idleSince == std::chrono::steady_clock::time_point::min()) {
          idleSince = now;
        } else if (now - idleSince > std::chrono::microseconds(200)) {
          return leave();
        }
        for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
      }
    });
    Context.Checkpoint();
    std::vector<Placed> proposals;
    for (int32_t k = 0; k < kPartitions; ++k) {
      const typename Round::Partition& part = work.Parts[static_cast<size_t>(k)];
      // Few samples are kept: the verdicts are read eight at a time.
      const size_t count = part.Ok.size();
      size_t n = 0;
      for (; n + 8 <= count; n += 8) {
        uint64_t ok;
        std::memcpy(&ok, part.Ok.data() + n, sizeof ok);
        for (; ok != 0; ok &= ok - 1) proposals.push_back(part.Kept[n + static_cast<size_t>(std::countr_zero(ok)) / 8]);
      }
      for (; n < count; ++n) {
        if (part.Ok[n]) proposals.push_back(part.Kept[n]);
      }
    }
    SortDescending(std::span<Placed>(proposals), [](const Placed& p) { return p.Score; }, SortRandom);
    int32_t k = 0;
    for (const Placed& p : proposals) {
      if (!Fits(p.X, p.Y, p.Size, p.Cos, p.Sin)) continue;
      Commit(p);
      ++k;
    }
    if (k > 0) {
      RefreshCells();
      placed += k;
      fruitlessRounds = 0;
    } else if (++fruitlessRounds >= 3) {
      return placed;
    }
  }
  return placed;
}

template <typename T>
void Filler<T>::DrawPartition(Round& work, int32_t partition) const {
  typename Round::Partition& part = work.Parts[static_cast<size_t>(partition)];
  uint32_t state = part.State;
  Ahead ahead;
  for (int32_t n = 0; n < part.Count; ++n) {
    if (n % 512 == 0 && Context.Cancel.IsCancellationRequested()) {
      work.Abandoned.store(true, std::memory_order_relaxed);
      return;
    }
    // With no worker free, a chunk is taken before it is drawn and each
    // sample judged at once, while what it read is still in the cache.
    int32_t chunk = n / Round::kChunk;
    const bool own = n % Round::kChunk == 0 && work.Idle.load(std::memory_order_relaxed) == 0 &&
                     part.NextChunk.compare_exchange_strong(chunk, chunk + 1, std::memory_order_relaxed);
    const int32_t end = own ? std::min(part.Count, n + Round::kChunk) : n + 1;
    for (; n < end; ++n) {
      // A random angle draws from the state between two samples.
      if (work.RandomAngle) ahead.Count = 0;
      typename Round::Sample& sample = part.Samples[static_cast<size_t>(n)];
      std::tie(sample.X, sample.Y) = SamplePosition(work.Setup, state, ahead);
      if (work.RandomAngle) std::tie(sample.Cos, sample.Sin) = Rotate(F(NextDouble(state) * St.RotationPeriod));
      if (own) JudgeSample(work, partition, n);
    }
    --n;
    if (own) {
      part.Drawn.store(n + 1, std::memory_order_release);
      work.Judged.fetch_add(end - n / Round::kChunk * Round::kChunk, std::memory_order_release);
    } else if ((n + 1) % Round::kChunk == 0 || n + 1 == part.Count) {
      part.Drawn.store(n + 1, std::memory_order_release);
      // One drawn chunk is left for a free worker to take.
      if ((n + 1 + Round::kChunk - 1) / Round::kChunk - part.NextChunk.load(std::memory_order_relaxed) >= 2)
        JudgeChunk(work, partition);
    }
  }
  while (JudgeChunk(work, partition)) {
  }
}

template <typename T>
bool Filler<T>::JudgeChunk(Round& work, int32_t partition) const {
  typename Round::Partition& part = work.Parts[static_cast<size_t>(partition)];
  int32_t chunk = part.NextChunk.load(std::memory_order_relaxed);
  for (;;) {
    if (static_cast<int64_t>(chunk) * Round::kChunk >= part.Drawn.load(std::memory_order_acquire)) return false;
    if (part.NextChunk.compare_exchange_weak(chunk, chunk + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
      break;
  }
  const int32_t from = chunk * Round::kChunk, to = std::min(part.Count, from + Round::kChunk);
  for (int32_t n = from; n < to; ++n) JudgeSample(work, partition, n);
  work.Judged.fetch_add(to - from, std::memory_order_release);
  return true;
}

template <typename T>
void Filler<T>::JudgeSample(Round& work, int32_t partition, int32_t n) const {
  typename Round::Partition& part = work.Parts[static_cast<size_t>(partition)];
  const typename Round::Sample& sample = part.Samples[static_cast<size_t>(n)];
  float best = -1;
  Placed kept;
  Hits hits;
  // Most samples late in the placement land in gaps too narrow for the
  // shape in any turn; one look around the centre answers for every turn.
  if (!work.RandomAngle && work.G == EdgeLimit && StopsEveryTurn(sample.X, sample.Y, work.D, work.Step)) {
    part.Ok[static_cast<size_t>(n)] = false;
    return;
  }
  for (const auto& rotation : *work.Trial) {
    auto [cos, sin] = rotation;
    if (work.RandomAngle) cos = sample.Cos, sin = sample.Sin;
    const Judged j = Evaluate(sample.X, sample.Y, work.D, cos, sin, work.G, work.H, &hits);
    if (j.Ok && j.Score > best) {
      best = j.Score;
      kept = {sample.X, sample.Y, work.D, cos, sin, j.Score, j.Colour};
    }
  }
  // A refused sample's slot is never read.
  part.Ok[static_cast<size_t>(n)] = best > -1;
  if (best > -1) part.Kept[static_cast<size_t>(n)] = kept;
}

template <typename T>
typename Filler<T>::DrawSetup Filler<T>::SetupDraws(float s, float v) const {
  DrawSetup setup;
  setup.S = s;
  setup.V = v;
  float m = F(s * 1.42);
  if (m > W * 0.5 - 1) m = F(std::max(1.0, W * 0.5 - 1));
  if (m > H * 0.5 - 1) m = F(std::max(1.0, H * 0.5 - 1));
  setup.M = m;
  // NextDouble grows with the state, so "NextDouble < v" is "state below the
  // first state whose value reaches v".
  uint64_t lo = 0, hi = 1ull << 32;
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (static_cast<double>(static_cast<float>(static_cast<uint32_t>(mid) / 4294967295.0)) < v) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  setup.EdgeBelow = lo;
  if (!Edges.empty()) setup.EdgeCount = Remainder32(static_cast<uint32_t>(Edges.size()));
  if (ActiveCells > 0) setup.CellCount = Remainder32(static_cast<uint32_t>(ActiveCells));
  setup.AxisX = AxisFor(m, W);
  setup.AxisY = AxisFor(m, H);
  setup.CloseAngles = std::max(W, H) <= 8192;
  return setup;
}

// A coordinate v is held as the draws hold it: v = m when m > v, then
// (float)(extent - 1 - m) when v exceeds that in double.
template <typename T>
typename Filler<T>::Axis Filler<T>::AxisFor(float m, int32_t extent) const {
  Axis a;
  a.Low = m;
  a.High = extent - 1 - static_cast<double>(m);
  a.HighValue = F(a.High);
  a.LowValue = static_cast<double>(m) > a.High ? a.HighValue : m;
  a.Last = extent - 1;
  a.LowPixel = std::clamp(PixelOf(a.LowValue), 0, a.Last);
  a.HighPixel = std::clamp(PixelOf(a.HighValue), 0, a.Last);
  // k + 0.5 < m for k below the smallest k with k + 0.5 >= m; k + 0.5 >
  // High for k above the largest k with k + 0.5 <= High.
  a.LowCell = detail::Ceil(static_cast<double>(m) - 0.5);
  a.HighCell = detail::Floor(a.High - 0.5);
  return a;
}

// The exact place of a draw on the circle of radius s around an edge point,
// held within the margin.
template <typename T>
std::pair<float, float> Filler<T>::EdgePlace(const DrawSetup& setup, float angle, int32_t ex, int32_t ey) const {
  double sin = 0, cos = 0;
  StableMath::SinCos(angle, sin, cos);
  float x = F(cos * setup.S + ex), y = F(sin * setup.S + ey);
  if (setup.AxisX.Low > x) x = setup.M;
  if (x > setup.AxisX.High) x = setup.AxisX.HighValue;
  if (setup.AxisY.Low > y) y = setup.M;
  if (y > setup.AxisY.High) y = setup.AxisY.HighValue;
  return {x, y};
}

// Up to 151 draws until one lands on a free pixel (else the last). Each
// draw depends only on the generator state, so a few draws are made ahead
// and their mask words fetched together; the state returned is the one
// after the draw taken, and the draws made beyond it are kept for the next
// sample, which would make them again from that state.
template <typename T>
std::pair<float, float> Filler<T>::SamplePosition(const DrawSetup& setup, uint32_t& state, Ahead& ahead) const {
  constexpr int kDraws = 151;
  constexpr unsigned kSize = Ahead::kSize;
  uint32_t next = ahead.Count > 0 ? ahead.Made[(ahead.First + ahead.Count - 1) % kSize].State : state;
  const auto make = [&] {
    Draw& d = ahead.Made[(ahead.First + ahead.Count) % kSize];
    DrawOnce(setup, next, d);
    next = d.State;
    __builtin_prefetch(&UsedBits[d.Word]);
    ++ahead.Count;
  };
  while (ahead.Count < kSize) make();
  for (int draw = 0;; ++draw) {
    // Read in place: the slot is made again only once this draw is dropped.
    const Draw& d = ahead.Made[ahead.First];
    ahead.First = (ahead.First + 1) % kSize;
    --ahead.Count;
    if (draw == kDraws - 1 || ((UsedBits[d.Word] >> d.Bit) & 1u) == 0) {
      state = d.State;
      if (d.Placeless) return EdgePlace(setup, d.Angle, d.EdgeX, d.EdgeY);
      return {d.X, d.Y};
    }
    // Never more than the sample's last draw ahead: the draws made stay
    // those a sample would make.
    if (draw + static_cast<int>(ahead.Count) + 1 < kDraws) make();
  }
}

template <typename T>
void Filler<T>::DrawOnce(const DrawSetup& setup, uint32_t state, Draw& d) const {
  const float s = setup.S, m = setup.M;
  d.Placeless = false;
  int32_t px = 0, py = 0;
  if (!Edges.empty() && Step(state) < setup.EdgeBelow) {
    const uint32_t at = Edges.size() >= 2 ? setup.EdgeCount.Of(Step(state)) : 0;
    int32_t ex = 0, ey = 0;
    if (!EdgeCodes.empty()) {
      ex = static_cast<int32_t>(EdgeCodes[at] & 0xFFFFu);
      ey = static_cast<int32_t>(EdgeCodes[at] >> 16);
    } else {
      std::tie(ex, ey) = Edges[at];
    }
    const float a = F(NextDouble(state) * 2 * 3.141592653589793);
    // Most draws land on a taken pixel and are dropped: their pixel is found
    // from a close sine and cosine when the place is clear of every border
    // where the exact values could round otherwise.
    double sin = 0, cos = 0;
    if (setup.CloseAngles && CloseSinCos(a, sin, cos) && ClosePixel(cos * s + ex, setup.AxisX, px) &&
        ClosePixel(sin * s + ey, setup.AxisY, py)) {
      d.Placeless = true;
      d.Angle = a;
      d.EdgeX = ex;
      d.EdgeY = ey;
    } else {
      std::tie(d.X, d.Y) = EdgePlace(setup, a, ex, ey);
      px = std::clamp(PixelOf(d.X), 0, W - 1);
      py = std::clamp(PixelOf(d.Y), 0, H - 1);
    }
  } else if (ActiveCells > 0) {
    const uint32_t cell = CellOrder[ActiveCells >= 2 ? setup.CellCount.Of(Step(state)) : 0];
    const int32_t x0 = kCell * static_cast<int32_t>(cell & 0xFFFFu), y0 = kCell * static_cast<int32_t>(cell >> 16);
    const int32_t cw = std::min(x0 + kCell, W) - x0, ch = std::min(y0 + kCell, H) - y0;
    // A whole cell's side is a power of two.
    const auto within = [&](int32_t side) {
      const uint32_t r = Step(state);
      return static_cast<int32_t>(side == kCell ? r & (kCell - 1) : r % static_cast<uint32_t>(side));
    };
    const int32_t ox = cw >= 2 ? within(cw) : 0;
    const int32_t oy = ch >= 2 ? within(ch) : 0;
    // The centre of pixel k, k + 0.5, is a float; held or not, its pixel
    // follows from k alone.
    const auto centre = [](int32_t k, const Axis& axis, float& v, int32_t& pixel) {
      if (k < axis.LowCell) {
        v = axis.LowValue;
        pixel = axis.LowPixel;
      } else if (k > axis.HighCell) {
        v = axis.HighValue;
        pixel = axis.HighPixel;
      } else {
        v = static_cast<float>(k) + 0.5f;
        pixel = std::min(k + (k & 1), axis.Last);
      }
    };
    centre(x0 + ox, setup.AxisX, d.X, px);
    centre(y0 + oy, setup.AxisY, d.Y, py);
  } else {
    float x = F(NextDouble(state) * (W - 1 - 2.0 * m) + m);
    float y = F(NextDouble(state) * (H - 1 - 2.0 * m) + m);
    if (m > x) x = m;
    if (x > setup.AxisX.High) x = setup.AxisX.HighValue;
    if (m > y) y = m;
    if (y > setup.AxisY.High) y = setup.AxisY.HighValue;
    d.X = x;
    d.Y = y;
    px = std::clamp(PixelOf(x), 0, W - 1);
    py = std::clamp(PixelOf(y), 0, H - 1);
  }
  // The next draw's edge point or cell follows from the next two states:
  // fetched now, it is in the cache when that draw reads it. Chosen without
  // a branch, which would guess as badly as the draw's own choice.
  uint32_t ahead = state;
  const uint32_t choice = Step(ahead), pick = Step(ahead);
  const bool edge = !EdgeCodes.empty() && choice < setup.EdgeBelow;
  const uint32_t* table = edge ? EdgeCodes.data() : CellOrder.data();
  __builtin_prefetch(table + (edge ? setup.EdgeCount.Of(pick) : setup.CellCount.Of(pick)));
  d.State = state;
  d.Word = static_cast<uint32_t>(static_cast<size_t>(py) * Words + static_cast<size_t>(px >> 6));
  d.Bit = static_cast<uint8_t>(px & 63);
}

template <typename T>
Box Filler<T>::PixelBox(const T& shape, float x, float y, float s, bool exact) const {
  Box b;
  if (s <= 2) {
    b = {ToInt32(std::ceil(static_cast<double>(x) - s - 1)), ToInt32(std::ceil(static_cast<double>(y) - s - 1)),
         ToInt32(std::floor(static_cast<double>(x) + s)), ToInt32(std::floor(static_cast<double>(y) + s))};
  } else {
    b = shape.Bounds(exact);
  }
  b.X0 = std::max(0, b.X0);
  b.Y0 = std::max(0, b.Y0);
  b.X1 = std::min(b.X1, W - 1);
  b.Y1 = std::min(b.Y1, H - 1);
  return b;
}

template <typename T>
typename Filler<T>::Judged Filler<T>::Evaluate(float x, float y, float s, float cos, float sin, float g,
                                                float h, Hits* hits) const {
  const T shape(x, y, s, cos, sin);
  const int32_t step = GridStep(s);
  // The pixels that stopped the previous turns of this shape usually stop
  // this one too. On the whole grid of a shape with an inside test, a pixel
  // whose centre is inside lies well within the shape's box, so the pixels
  // are tried before the box is made.
  if (hits && step == 1 && s > 2 && g == EdgeLimit) {
    for (int k = 0; k < hits->Count; ++k) {
      const Hit& hit = hits->Kept[k];
      if (Bit(Stop, hit.X, hit.Y) && shape.RowAt(hit.Y).Contains(hit.X)) return {};
    }
  }
  const Box b = PixelBox(shape, x, y, s, true);
  if (b.X1 < b.X0 || b.Y1 < b.Y0) return {};
  const int64_t boxPixels = static_cast<int64_t>(b.X1 - b.X0 + 1) * (b.Y1 - b.Y0 + 1);
  // Every rejection gives the same empty answer and the sums are of whole
  // numbers, so the cheapest checks go first and the pixels are summed only
  // when none of them rejects.
  if (Stopped(shape, b, step, s > 2, g, hits)) return {};
  if (s >= 6 && boxPixels >= 4 && WindowVariance(b.X0, b.Y0, b.X1, b.Y1) > h * 1.5) return {};
  uint64_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  int64_t n = 0;
  for (int32_t j = b.Y0; j <= b.Y1; j += step) {
    const size_t row = static_cast<size_t>(j) * W;
    const auto inside = RowOf(shape, j, s > 2);
    int32_t lo = b.X0, hi = b.X1;
    const bool run = inside.Span(b.X0, b.X1, lo, hi);
    if (!run) lo = b.X0, hi = b.X1;
    for (int32_t i = OnGrid(lo, b.X0, step); i <= std::min(hi, b.X1); i += step) {
      if (!run && !inside.Contains(i)) continue;
      const uint32_t p = Canvas.Pixels[row + i];
      for (int c = 0; c < 3; ++c) {
        const uint64_t value = (p >> (16 - 8 * c)) & 255u;
        sum[c] += value;
        squares[c] += value * value;
      }
      ++n;
    }
  }
  if (n < 2) return {};
  const double count = static_cast<double>(n);
  float mean[3];
  double variance = 0;
  for (int c = 0; c < 3; ++c) {
    mean[c] = F(sum[c] / count);
    variance += squares[c] / count - static_cast<double>(mean[c]) * mean[c];
  }
  const float var = F(variance);
  if (var > h) return {};
  Judged j;
  j.Ok = true;
  j.Colour = 0xFF000000u;
  for (int c = 0; c < 3; ++c) j.Colour |= static_cast<uint32_t>(RoundToInt32(mean[c])) << (16 - 8 * c);
  j.Score = F(static_cast<double>(s) * s * (1 - var / std::max(1.0, static_cast<double>(h))));
  return j;
}

// Whether a pixel of the shape's sampled grid is taken or lies on an edge
// stronger than g.
template <typename T>
bool Filler<T>::Stopped(const T& shape, const Box& b, int32_t step, bool sized, float g, Hits* hits) const {
  if (g == EdgeLimit) {
    // The pixels that stopped the previous turns of this shape usually stop
    // this one too: they are tried before the scan (on the whole grid the
    // shape's evaluation has tried them already).
    if (hits && step > 1) {
      for (int k = 0; k < hits->Count; ++k) {
        const Hit& hit = hits->Kept[k];
        if (hit.Y >= b.Y0 && hit.Y <= b.Y1 && hit.X >= b.X0 && hit.X <= b.X1 && IsMultiple(hit.X - b.X0, step) &&
            IsMultiple(hit.Y - b.Y0, step) && Bit(Stop, hit.X, hit.Y) && RowOf(shape, hit.Y, sized).Contains(hit.X))
          return true;
      }
    }
    Hit found;
    if (!AnySet(Stop, Words, b, step, [&](int32_t j) { return RowOf(shape, j, sized); }, &found)) return false;
    if (hits) hits->Add(found);
    return true;
  }
  for (int32_t j = b.Y0; j <= b.Y1; j += step) {
    const size_t row = static_cast<size_t>(j) * W;
    const auto inside = shape.RowAt(j);
    for (int32_t i = b.X0; i <= b.X1; i += step) {
      if (sized && !inside.Contains(i)) continue;
      if (GradientMap[row + i] > g || Used(i, j)) return true;
    }
  }
  return false;
}

// Whether the shapes of size s at (x, y) judged on the grid of the given
// step (1, 2 or 3) with the stop bits of the current edge limit are
// stopped in every turn: a pixel whose centre lies within the disc that
// every turn covers, less a margin for the rounding of the inside tests, is
// inside each turn and within its box, and a block of step x step such
// pixels holds one pixel of any grid of that step. No turn then needs to be
// made.
template <typename T>
bool Filler<T>::StopsEveryTurn(float x, float y, float s, int32_t step) const {
  const double r = s * T::Inscribed - 0.01;
  if (!(r > 0)) return false;
  const DiscRows disc{Stop.data(), Words, W, H, x, y, r};
  return step == 1 ? disc.HoldsBlock<1>() : step == 2 ? disc.HoldsBlock<2>() : disc.HoldsBlock<3>();
}

// The stop bits for edge limit g: the taken pixels and those of a larger
// gradient.
template <typename T>
void Filler<T>::SetEdgeLimit(float g, const WorkTeam& team) {
  if (g == EdgeLimit) return;
  EdgeLimit = g;
  team.For(H, [&](int64_t y) {
    const float* grad = GradientMap.data() + y * W;
    const uint64_t* used = UsedBits.data() + static_cast<size_t>(y) * Words;
    uint64_t* out = Stop.data() + static_cast<size_t>(y) * Words;
    const __m128i limit = _mm_castps_si128(_mm_set1_ps(g));
    for (size_t w = 0; w < Words; ++w) {
      uint64_t bits = used[w];
      const int32_t base = static_cast<int32_t>(w * 64);
      const int32_t end = std::min(64, W - base);
      int32_t p = 0;
      // Four gradients to a comparison, their signs gathered as bits.
      for (; p + 4 <= end; p += 4) {
        const __m128 above = _mm_cmpgt_ps(_mm_loadu_ps(grad + base + p), _mm_castsi128_ps(limit));
        bits |= static_cast<uint64_t>(_mm_movemask_ps(above)) << p;
      }
      for (; p < end; ++p) {
        if (grad[base + p] > g) bits |= 1ull << p;
      }
      out[w] = bits;
    }
  });
}

template <typename T>
bool Filler<T>::Fits(float x, float y, float s, float cos, float sin) const {
  const T shape(x, y, s, cos, sin);
  const Box b = PixelBox(shape, x, y, s, false);
  if (CellsFree(b)) return true;
  return !AnySet(UsedBits, Words, b, 1, [&](int32_t j) { return RowOf(shape, j, s > 2); });
}

// Takes the shape's pixels not yet taken, a mask word at a time.
template <typename T>
void Filler<T>::Commit(const Placed& p) {
  PlacedList.push_back(p);
  const T shape(p.X, p.Y, p.Size, p.Cos, p.Sin);
  const Box b = PixelBox(shape, p.X, p.Y, p.Size, false);
  for (int32_t j = b.Y0; j <= b.Y1; ++j) {
    const auto inside = RowOf(shape, j, p.Size > 2);
    int32_t lo = b.X0, hi = b.X1;
    const bool run = inside.Span(b.X0, b.X1, lo, hi);
    if (!run) lo = b.X0, hi = b.X1;
    lo = std::max(lo, b.X0);
    hi = std::min(hi, b.X1);
    uint64_t* used = UsedBits.data() + static_cast<size_t>(j) * Words;
    uint64_t* stop = Stop.data() + static_cast<size_t>(j) * Words;
    const size_t cells = static_cast<size_t>(j / kCell * CellsX);
    for (int32_t w = lo >> 6; lo <= hi && w <= hi >> 6; ++w) {
      const int32_t base = w * 64;
      uint64_t fresh = ~used[w];
      if (base < lo) fresh &= ~0ull << (lo - base);
      if (hi - base < 63) fresh &= ~0ull >> (63 - (hi - base));
      if (!run) {
        uint64_t in = 0;
        for (uint64_t t = fresh; t != 0; t &= t - 1) {
          const int32_t bit = std::countr_zero(t);
          if (inside.Contains(base + bit)) in |= 1ull << bit;
        }
        fresh = in;
      }
      if (fresh == 0) continue;
      used[w] |= fresh;
      stop[w] |= fresh;
      UsedCount += std::popcount(fresh);
      // A word holds four cells' columns.
      for (int32_t q = 0; q < 4; ++q) {
        const int32_t n = std::popcount((fresh >> (16 * q)) & 0xFFFFu);
        if (n != 0) Take(cells + static_cast<size_t>(4 * w + q), n);
      }
    }
  }
}

template <typename T>
void Filler<T>::Occupy(size_t i) {
  const int32_t x = static_cast<int32_t>(i % W), y = static_cast<int32_t>(i / W);
  const size_t word = static_cast<size_t>(y) * Words + static_cast<size_t>(x >> 6);
  UsedBits[word] |= 1ull << (x & 63);
  Stop[word] |= 1ull << (x & 63);
  ++UsedCount;
  Take(static_cast<size_t>(y / kCell * CellsX + x / kCell), 1);
}

template <typename T>
void Filler<T>::Take(size_t cell, int32_t pixels) {
  const bool full = CellUsed[cell] >= CellPixels[cell];
  CellUsed[cell] += pixels;
  if (!full && CellUsed[cell] >= CellPixels[cell]) Filled.push_back(static_cast<int32_t>(cell));
}

template <typename T>
bool Filler<T>::CellsFree(const Box& b) const {
  for (int32_t cy = b.Y0 / kCell; cy <= b.Y1 / kCell; ++cy) {
    for (int32_t cx = b.X0 / kCell; cx <= b.X1 / kCell; ++cx) {
      if (CellUsed[static_cast<size_t>(cy * CellsX + cx)] != 0) return false;
    }
  }
  return true;
}

// Takes the full cells out of the order: scanning the order, each full
// cell gives its place to the last cell (looked at again there) and the
// order shrinks by one. Only the places of the cells filled since the last
// refresh are visited, in the scan's order, with the same moves.
template <typename T>
void Filler<T>::RefreshCells() {
  if (Filled.empty()) return;
  std::vector<int32_t> places;
  places.reserve(Filled.size());
  for (const int32_t cell : Filled) places.push_back(CellPlace[static_cast<size_t>(cell)]);
  Filled.clear();
  std::sort(places.begin(), places.end());
  const auto cellOf = [&](int32_t place) {
    const uint32_t code = CellOrder[static_cast<size_t>(place)];
    return static_cast<size_t>(static_cast<int32_t>(code >> 16) * CellsX + static_cast<int32_t>(code & 0xFFFFu));
  };
  const auto full = [&](size_t cell) { return CellUsed[cell] >= CellPixels[cell]; };
  for (const int32_t k : places) {
    if (k >= ActiveCells) break;
    for (;;) {
      const int32_t last = --ActiveCells;
      CellPlace[cellOf(k)] = -1;
      if (last == k) break;
      const size_t moved = cellOf(last);
      if (full(moved)) {
        CellPlace[moved] = -1;
        continue;
      }
      CellOrder[static_cast<size_t>(k)] = CellOrder[static_cast<size_t>(last)];
      CellPlace[moved] = k;
      break;
    }
  }
}

template <typename T>
void Filler<T>::FillGaps() {
  const double area = static_cast<double>(W) * H;
  if (UsedCount >= static_cast<int64_t>(RoundEven(area * 0.999))) return;
  const int32_t step = std::max(1, RoundToInt32(S.MinSize * 2.0));
  uint32_t state = State(static_cast<uint64_t>(static_cast<uint32_t>(S.Seed)) + 57781u);
  SetEdgeLimit(100.0f, WorkTeam(Context.Cancel));
  for (int32_t y = 0; y < H; y += step) {
    Context.Checkpoint();
    for (int32_t x = 0; x < W; x += step) {
      if (Used(x, y)) continue;
      const float cx = F(x + 0.5), cy = F(y + 0.5);
      float size = 0;
      for (int attempt = 0; attempt < 7; ++attempt) {
        if (attempt == 0 || St.GapResize) size = F((NextDouble(state) * St.GapSizeSpread + St.GapSizeBase) * S.MinSize);
        float cos = 1, sin = 0;
        if (St.RotationPeriod > 0) std::tie(cos, sin) = Rotate(F(NextDouble(state) * St.RotationPeriod));
        if (!Fits(cx, cy, size, cos, sin)) continue;
        const Judged j = Evaluate(cx, cy, size, cos, sin, 100.0f, 1e10f);
        if (!j.Ok) continue;
        Commit({cx, cy, size, cos, sin, 0.0f, j.Colour});
        break;
      }
    }
  }
}

template class Filler<Square>;
template class Filler<Disc>;
template class Filler<Triangle>;

}  // namespace gr::SpaceFilling
