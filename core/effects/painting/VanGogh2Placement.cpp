// Where the collage's pieces go: every round random poses of every piece are
// scored on the grid, the best one is refined by small random moves and drawn
// when it helps; early rounds place only bands and swirls, pieces shrink as
// the grid fills, and a last pass covers what is left with short strokes.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>

#include "core/effects/painting/VanGogh2Collage.h"
#include "core/image/ByteLanes.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::VanGogh2 {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kLevelRadii[6] = {2, 4, 8, 16, 32, 64};
constexpr int32_t kRefineRadii[4] = {26, 13, 6, 2};
// The single-precision 0.28 and 1.4, widened.
constexpr double kSmallest = 0.2800000011920929;
constexpr double kBandScale = 1.399999976158142;
constexpr int32_t kBatch = 1024;

inline int32_t Fraction(int32_t t) { return (t + 1 + (t >> 8)) >> 8; }

// The blurred level a pose takes its colour from: the first whose radius
// exceeds a quarter of the pose's size, the widest beyond that.
int LevelFor(const Piece& piece, float scale) {
  const float r = F(std::max(piece.Width, piece.Height) * static_cast<double>(scale) * 0.25);
  int i = 0;
  while (i < 5 && r >= kLevelRadii[i + 1]) ++i;
  return i;
}

// Asks for the cache line of a value that will be read soon.
template <typename T>
inline void Prefetch(const T* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

uint32_t TaskSeed(int32_t seed, int32_t iteration, uint32_t task) {
  return Mix(static_cast<uint32_t>(seed) * 0x9E3779B1u + static_cast<uint32_t>(iteration) * 0x85EBCA6Bu +
             task * 0xC2B2AE35u + 0x27D4EB2Fu);
}

// The sample buffers of one evaluation: the piece pixel and the cell of
// each place whose pixel counts, then the pixels' values. The walk tells
// the places that count from the piece's small plane of counted pixels; the
// pixels themselves lie far apart in a large pack, so their values are read
// only once a batch of places is known, each asked for a few places ahead.
struct Samples {
  // Room for a few places beyond a full batch, which the lane walks write
  // before they know whether they count.
  int32_t Pixels[kBatch + 8];
  int32_t Cells[kBatch + 8];
  uint32_t Values[kBatch];
  int32_t Count = 0;

  // Reads the values of the places; returns how many there are.
  int32_t Gather(const uint32_t* values) {
    constexpr int32_t kAhead = 16;
    const int32_t n = Count;
    for (int32_t j = 0; j < n; ++j) {
      if (j + kAhead < n) Prefetch(&values[Pixels[j + kAhead]]);
      Values[j] = values[Pixels[j]];
    }
    Count = 0;
    return n;
  }
};

// 1 where the piece pixel counts, else 0.
inline int32_t CountedAt(const uint8_t* counted, int32_t pixel) {
  const uint32_t k = static_cast<uint32_t>(pixel);
  return (counted[k >> 3] >> (k & 7u)) & 1;
}

// Whether the processor has eight-lane registers.
const bool kEightLanes = __builtin_cpu_supports("avx2") != 0;

// What the eight-row walk of a pose needs: the steps of u and v from one
// place to the next, the box of the counted pixels, the directions in
// which a walk outside it moves away from it, the piece's width and plane
// of counted pixels, and the lattice's first column, column count and step.
struct LaneWalk {
  float Du, Dv;
  float Left, Top, Right, Bottom;
  bool Rightward, Leftward, Downward, Upward;
  int32_t Width;
  const uint8_t* Counted;
  int32_t X0, Columns, Step;
};

// For each set of lanes (a bit each), the lanes in order, three bits each,
// and above them how many there are.
constexpr std::array<uint32_t, 256> kLaneOrders = [] {
  std::array<uint32_t, 256> orders{};
  for (uint32_t set = 0; set < 256; ++set) {
    uint32_t order = 0, n = 0;
    for (uint32_t l = 0; l < 8; ++l) {
      if ((set >> l & 1) != 0) order |= l << (3 * n++);
    }
    orders[set] = order | n << 24;
  }
  return orders;
}();

// Eight rows at once, one in each lane, from their first places (us, vs)
// with their first cells (rows); a lane in done takes no part. Each lane
// steps its u and v with the same single-precision additions as the
// four-row walk. Appends the places whose pixels count after count and
// returns the new count; writes up to seven entries beyond it.
[[gnu::target("avx2")]] int32_t WalkEightRows(const LaneWalk& walk, const float* us, const float* vs, const int32_t* rows,
                                              int done, int32_t* pixels, int32_t* cells, int32_t count) {
  const __m256 lowU = _mm256_set1_ps(walk.Left), lowV = _mm256_set1_ps(walk.Top);
  const __m256 highU = _mm256_set1_ps(walk.Right), highV = _mm256_set1_ps(walk.Bottom);
  const __m256 stepU = _mm256_set1_ps(walk.Du), stepV = _mm256_set1_ps(walk.Dv);
  const __m256 awayRight = _mm256_castsi256_ps(_mm256_set1_epi32(walk.Rightward ? -1 : 0));
  const __m256 awayLeft = _mm256_castsi256_ps(_mm256_set1_epi32(walk.Leftward ? -1 : 0));
  const __m256 awayDown = _mm256_castsi256_ps(_mm256_set1_epi32(walk.Downward ? -1 : 0));
  const __m256 awayUp = _mm256_castsi256_ps(_mm256_set1_epi32(walk.Upward ? -1 : 0));
  const __m256i width = _mm256_set1_epi32(walk.Width), rowsV = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows));
  const __m256i seven = _mm256_set1_epi32(7), one = _mm256_set1_epi32(1);
  const __m256i orderShifts = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
  const uint8_t* counted = walk.Counted;
  __m256 u = _mm256_loadu_ps(us), v = _mm256_loadu_ps(vs);
  int entered = 0;
  for (int32_t c = 0, x = walk.X0; c < walk.Columns && done != 255;
       ++c, x += walk.Step, u = _mm256_add_ps(u, stepU), v = _mm256_add_ps(v, stepV)) {
    const __m256 belowU = _mm256_cmp_ps(u, lowU, _CMP_LT_OS), belowV = _mm256_cmp_ps(v, lowV, _CMP_LT_OS);
    const __m256 beyondU = _mm256_cmp_ps(u, highU, _CMP_GE_OS), beyondV = _mm256_cmp_ps(v, highV, _CMP_GE_OS);
    const __m256 off = _mm256_or_ps(_mm256_or_ps(belowU, belowV), _mm256_or_ps(beyondU, beyondV));
    const int outside = _mm256_movemask_ps(off);
    const int away =
        _mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(_mm256_and_ps(awayRight, beyondU), _mm256_and_ps(awayLeft, belowU)),
                                        _mm256_or_ps(_mm256_and_ps(awayDown, beyondV), _mm256_and_ps(awayUp, belowV))));
    const int inside = ~outside & ~done & 255;
    // Outside the box a row ends once it was entered, or when it moves away.
    done |= outside & (entered | away);
    entered |= inside;
    if (inside == 0) continue;
    // A lane off the box looks up pixel 0 instead of its own.
    const __m256i pixel = _mm256_andnot_si256(
        _mm256_castps_si256(off),
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(v), width), _mm256_cvttps_epi32(u)));
    // The counted bytes one by one: a gather waits longer on some processors.
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_srli_epi32(pixel, 3));
    const __m128i low = _mm_setr_epi32(counted[at[0]], counted[at[1]], counted[at[2]], counted[at[3]]);
    const __m128i high = _mm_setr_epi32(counted[at[4]], counted[at[5]], counted[at[6]], counted[at[7]]);
    const __m256i word = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i bit = _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(pixel, seven)), one);
    const int keep = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(bit, one))) & inside;
    if (keep == 0) continue;
    const uint32_t order = kLaneOrders[static_cast<size_t>(keep)];
    const __m256i lanes = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(order)), orderShifts), seven);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + count), _mm256_permutevar8x32_epi32(pixel, lanes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + count),
                        _mm256_permutevar8x32_epi32(_mm256_add_epi32(rowsV, _mm256_set1_epi32(x)), lanes));
    count += static_cast<int32_t>(order >> 24);
  }
  return count;
}

}  // namespace

void Collage::SetProgress(float t) {
  T = t;
  SizeCap = F(1.0 / (t * 1.3492062751322962 + 2.2222222810910086));
}

Pose Collage::RandomPose(Rng& generator, int32_t i, int32_t radius, float cx, float cy, bool screen) const {
  const Piece& piece = Pieces[static_cast<size_t>(i)];
  // A copy that stays in a register: the pose written below might otherwise
  // be the generator, as far as the compiler knows.
  Rng rng = generator;
  Pose pose;
  pose.Index = i;
  pose.Score = 0;
  if (radius >= 0) {
    const uint32_t span = static_cast<uint32_t>(2 * radius + 1);
    pose.X = F(static_cast<double>(rng.Below(span)) + cx - radius);
    pose.Y = F(static_cast<double>(rng.Below(span)) + cy - radius);
  } else {
    // All six places first, so that their errors are read side by side
    // rather than each after the comparison with the one before.
    uint32_t xs[6], ys[6];
    for (int trial = 0; trial < 6; ++trial) {
      xs[trial] = rng.Below(static_cast<uint32_t>(GridWidth));
      ys[trial] = rng.Below(static_cast<uint32_t>(GridHeight));
    }
    int32_t errors[6];
    for (int trial = 0; trial < 6; ++trial) {
      errors[trial] = SpotErrors[static_cast<size_t>(ys[trial]) * static_cast<size_t>(GridWidth) + xs[trial]];
    }
    int best = 0;
    for (int trial = 1; trial < 6; ++trial) best = errors[trial] > errors[best] ? trial : best;
    pose.X = static_cast<float>(xs[best]);
    pose.Y = static_cast<float>(ys[best]);
  }
  // The per-cell values read below lie far apart in memory: ask for all of
  // them at once rather than waiting for each in turn.
  const size_t cell = static_cast<size_t>(CellAt(pose.X, pose.Y));
  Prefetch(&FlowStrength[cell]);
  Prefetch(&Flow[cell]);
  Prefetch(&Calm[cell]);
  Prefetch(&SwirlWeight[cell]);
  Prefetch(&Cells[cell]);
  pose.Scale = F((rng.NextFloat() * std::max(0.0, SizeCap - kSmallest) + kSmallest) * SizeUnit * Run.SizeScale);
  if (piece.Band) pose.Scale = F(pose.Scale * kBandScale);
  const bool elongated = piece.Elongation >= 1.4f;
  if (screen && Rejected(pose)) {
    // Only the draws the whole pose would make, so that the next pose
    // starts where it would: about half the poses are refused, and their
    // turn, bend and colour are never looked at.
    pose.Score = kNoScore;
    pose.Flip = (rng.NextUInt() & 0x100u) != 0;
    const bool alongFlow = elongated && FlowStrength[cell] > rng.NextFloat();
    rng.NextFloat();
    if (alongFlow) rng.NextUInt();
    if (elongated && !piece.Band && Calm[cell] && SwirlWeight[cell] >= 0.15f) rng.NextFloat();
    generator = rng;
    return pose;
  }
  Prefetch(&Levels[static_cast<size_t>(LevelFor(piece, pose.Scale))][cell]);
  pose.Flip = (rng.NextUInt() & 0x100u) != 0;
  const float base = pose.Flip ? F(kPi - piece.Orientation) : piece.Orientation;
  if (elongated) {
    const float u = rng.NextFloat();
    if (FlowStrength[cell] > u) {
      pose.Angle = F(Flow[cell] - base + (rng.NextFloat() * 2.0 - 1.0) * 0.35);
      if ((rng.NextUInt() & 0x200u) != 0) pose.Angle = F(pose.Angle + kPi);
    } else {
      pose.Angle = F(rng.NextFloat() * kTwoPi);
    }
  } else {
    pose.Angle = F(rng.NextFloat() * kTwoPi);
  }
  // Away from edges, near a placed band, an elongated piece follows the
  // circle around the band and bends by the curvature it lacks.
  if (elongated && !piece.Band && Calm[cell] && SwirlWeight[cell] >= 0.15f) {
    const float dx = pose.X - SwirlX[cell], dy = pose.Y - SwirlY[cell];
    const float size = F(std::max(piece.Width, piece.Height) * static_cast<double>(pose.Scale));
    const float a = F((rng.NextFloat() * 2.0 - 1.0) * 0.12 + StableMath::Atan2(dy, dx) + kPi / 2);
    pose.Angle = F(a - base);
    const float k = F(1.0 / std::max(Hypot(dx, dy), size * 0.5));
    float bend = F(piece.Bend * 2.0 / pose.Scale);
    if (pose.Flip) bend = -bend;
    if (bend < 0) {
      pose.Angle = F(pose.Angle + kPi);
      bend = -bend;
    }
    double tangentSin, tangentCos;
    StableMath::SinCos(a, tangentSin, tangentCos);
    pose.TangentCos = F(tangentCos);
    pose.TangentSin = F(tangentSin);
    if (k - bend > 0.002f) pose.Warp = F(k - bend);
  }
  ShiftColour(pose);
  generator = rng;
  return pose;
}

void Collage::ShiftColour(Pose& pose) const {
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const size_t which = static_cast<size_t>(LevelFor(piece, pose.Scale));
  const uint32_t c = Levels[which][static_cast<size_t>(CellAt(pose.X, pose.Y))];
  auto shift = [](uint32_t level, int32_t mean) {
    return RoundToInt32((static_cast<int32_t>(level & 255u) - mean) * 0.8500000238418579);
  };
  pose.ShiftB = shift(c, piece.MeanB);
  pose.ShiftG = shift(c >> 8, piece.MeanG);
  pose.ShiftR = shift(c >> 16, piece.MeanR);
}

int64_t Collage::ScoreSamples(const Pose& pose, const int32_t* pixels, const int32_t* cells, int32_t count) const {
  const std::vector<uint32_t>& values = Pieces[static_cast<size_t>(pose.Index)].Pixels;
  uint32_t batch[kBatch];
  int64_t total = 0;
  for (int32_t first = 0; first < count; first += kBatch) {
    const int32_t n = std::min(kBatch, count - first);
    for (int32_t j = 0; j < n; ++j) batch[j] = values[static_cast<size_t>(pixels[first + j])];
    total += ScoreValues(pose, batch, cells + first, n);
  }
  return total;
}

namespace {

// floor(x / 65025) for 0 <= x < 2^27 as (x * kHitsMagic) >> 47.
constexpr uint64_t kHitsMagic = 2164359683u;

// Eight samples at once in 16-bit lanes: every intermediate of the gain
// fits (products of two bytes as unsigned 16-bit values, the weighted error
// and the hits term through their 32-bit products). Returns the sum of the
// eight gains in 32-bit lanes.
inline __m128i EightGains(const uint32_t* values, const int32_t* cells, const uint32_t* canvas, const Cell* cellsOf,
                          const int16_t* errors, __m128i shiftB, __m128i shiftG, __m128i shiftR, __m128i errorWeight,
                          __m128i accuracy) {
  const __m128i zero = _mm_setzero_si128(), m255 = _mm_set1_epi32(255), v255 = _mm_set1_epi16(255);
  const __m128i one = _mm_set1_epi16(1);
  // The cells' values go straight into the lanes: written to memory one by
  // one and read back four at a time they waited for the writes. A cell's
  // eight bytes are its target and then its hits, cover and flags as one
  // little-endian word.
  static_assert(sizeof(Cell) == 8 && offsetof(Cell, Hits) == 4 && offsetof(Cell, Cover) == 6 &&
                offsetof(Cell, Flags) == 7);
  const size_t g[8] = {static_cast<size_t>(cells[0]), static_cast<size_t>(cells[1]), static_cast<size_t>(cells[2]),
                       static_cast<size_t>(cells[3]), static_cast<size_t>(cells[4]), static_cast<size_t>(cells[5]),
                       static_cast<size_t>(cells[6]), static_cast<size_t>(cells[7])};
  auto four = [&](int k, auto at) { return _mm_set_epi32(at(g[k + 3]), at(g[k + 2]), at(g[k + 1]), at(g[k])); };
  auto colour = [&](size_t i) { return static_cast<int>(canvas[i]); };
  auto error = [&](size_t i) { return static_cast<int>(errors[i]); };
  auto pair = [&](int k) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cellsOf + g[k])),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cellsOf + g[k + 1])));
  };
  auto targets = [](__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  };
  auto words = [](__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  };
  auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  const __m128i e0v = _mm_add_epi32(four(0, error), four(4, error));
  const __m128i E0 = load(values), E1 = load(values + 4);
  const __m128i C0 = four(0, colour), C1 = four(4, colour);
  const __m128i P0 = pair(0), P1 = pair(2), P2 = pair(4), P3 = pair(6);
  const __m128i T0 = targets(P0, P1), T1 = targets(P2, P3);
  const __m128i H0 = words(P0, P1), H1 = words(P2, P3);
  auto byteAt = [&](__m128i lo, __m128i hi, int shift) {
    return _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(lo, _mm_cvtsi32_si128(shift)), m255),
                           _mm_and_si128(_mm_srl_epi32(hi, _mm_cvtsi32_si128(shift)), m255));
  };
  auto absolute = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
  const __m128i a = _mm_packs_epi32(_mm_srli_epi32(E0, 24), _mm_srli_epi32(E1, 24));
  auto channel = [&](int shift, __m128i s) {
    const __m128i p = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(byteAt(E0, E1, shift), s), zero), v255);
    const __m128i cc = byteAt(C0, C1, shift);
    const __m128i d = _mm_sub_epi16(p, cc);
    const __m128i step = ByteLanes::DivideBy255(_mm_mullo_epi16(absolute(d), a));
    const __m128i negative = _mm_cmpgt_epi16(zero, d);
    const __m128i now = _mm_add_epi16(cc, _mm_sub_epi16(_mm_xor_si128(step, negative), negative));
    return absolute(_mm_sub_epi16(now, byteAt(T0, T1, shift)));
  };
  const __m128i err = _mm_add_epi16(_mm_add_epi16(channel(0, shiftB), channel(8, shiftG)), channel(16, shiftR));
  const __m128i cover = byteAt(H0, H1, 16), flags = byteAt(H0, H1, 24);
  const __m128i newCover = _mm_add_epi16(cover, ByteLanes::DivideBy255(_mm_mullo_epi16(_mm_sub_epi16(v255, cover), a)));
  const __m128i pen = ByteLanes::DivideBy255(_mm_mullo_epi16(_mm_sub_epi16(v255, newCover), _mm_set1_epi16(90)));
  const __m128i flat = _mm_cmpeq_epi16(flags, _mm_set1_epi16(3));
  const __m128i covered = _mm_cmpgt_epi16(cover, _mm_set1_epi16(127));
  const __m128i w = _mm_or_si128(_mm_and_si128(flat, _mm_set1_epi16(60)), _mm_andnot_si128(flat, _mm_and_si128(covered, accuracy)));
  const __m128i aw = ByteLanes::DivideBy255(_mm_mullo_epi16(a, w));
  const __m128i weighted = _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(err, errorWeight), 8),
                                        _mm_slli_epi16(_mm_mulhi_epu16(err, errorWeight), 8));
  // (8 a hits) div 65025 from the 32-bit products a x hits.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i hits = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(_mm_and_si128(H0, _mm_set1_epi32(0xFFFF)), bias),
                                                     _mm_sub_epi32(_mm_and_si128(H1, _mm_set1_epi32(0xFFFF)), bias)),
                                     _mm_set1_epi16(static_cast<short>(0x8000)));
  const __m128i lowProduct = _mm_mullo_epi16(a, hits), highProduct = _mm_mulhi_epu16(a, hits);
  auto quotient = [&](__m128i x) {
    x = _mm_slli_epi32(x, 3);
    const __m128i magic = _mm_set1_epi32(static_cast<int32_t>(kHitsMagic));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, magic), 47);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), magic), 47);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  };
  const __m128i hitsTerm = _mm_packs_epi32(quotient(_mm_unpacklo_epi16(lowProduct, highProduct)),
                                           quotient(_mm_unpackhi_epi16(lowProduct, highProduct)));
  const __m128i lost =
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(err, pen), _mm_add_epi16(weighted, hitsTerm)), aw);
  return _mm_sub_epi32(e0v, _mm_madd_epi16(lost, one));
}

}  // namespace

int64_t Collage::ScoreValues(const Pose& pose, const uint32_t* values, const int32_t* cells, int32_t count) const {
  const int32_t shiftB = pose.ShiftB, shiftG = pose.ShiftG, shiftR = pose.ShiftR;
  const int32_t errorWeight = ErrorWeight, accuracy = Run.AccuracyLevel;
  const uint32_t* canvas = Canvas.data();
  const Cell* cellsOf = Cells.data();
  const int16_t* errors = Errors.data();
  int32_t total = 0;
  int32_t j = 0;
  // Eight at a time while every intermediate fits 16 bits: shifts and
  // weights as the effect makes them always do.
  auto small = [](int32_t v) { return v >= -4096 && v <= 4096; };
  if (small(shiftB) && small(shiftG) && small(shiftR) && errorWeight >= 0 && errorWeight <= 1024 && accuracy >= 0 &&
      accuracy <= 255) {
    const __m128i sB = _mm_set1_epi16(static_cast<short>(shiftB)), sG = _mm_set1_epi16(static_cast<short>(shiftG));
    const __m128i sR = _mm_set1_epi16(static_cast<short>(shiftR)), ew = _mm_set1_epi16(static_cast<short>(errorWeight));
    const __m128i al = _mm_set1_epi16(static_cast<short>(accuracy));
    __m128i sums = _mm_setzero_si128();
    for (; j + 8 <= count; j += 8) {
      sums = _mm_add_epi32(sums, EightGains(values + j, cells + j, canvas, cellsOf, errors, sB, sG, sR, ew, al));
    }
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
    total = static_cast<int32_t>(static_cast<uint32_t>(lanes[0]) + static_cast<uint32_t>(lanes[1]) +
                                 static_cast<uint32_t>(lanes[2]) + static_cast<uint32_t>(lanes[3]));
  }
  // The new distance of one channel after painting p over c with alpha a.
  auto channel = [](int32_t p, int32_t c, int32_t t, int32_t a) {
    const int32_t d = p - c;
    const int32_t step = Fraction(std::abs(d) * a);
    return std::abs(c + (d > 0 ? step : (d < 0 ? -step : 0)) - t);
  };
  for (; j < count; ++j) {
    const uint32_t e = values[j];
    const size_t g = static_cast<size_t>(cells[j]);
    const int32_t a = static_cast<int32_t>(e >> 24);
    const uint32_t c = canvas[g];
    const Cell cell = cellsOf[g];
    const uint32_t t = cell.Target;
    const int32_t err =
        channel(std::clamp(static_cast<int32_t>(e & 255u) + shiftB, 0, 255), static_cast<int32_t>(c & 255u),
                static_cast<int32_t>(t & 255u), a) +
        channel(std::clamp(static_cast<int32_t>((e >> 8) & 255u) + shiftG, 0, 255),
                static_cast<int32_t>((c >> 8) & 255u), static_cast<int32_t>((t >> 8) & 255u), a) +
        channel(std::clamp(static_cast<int32_t>((e >> 16) & 255u) + shiftR, 0, 255),
                static_cast<int32_t>((c >> 16) & 255u), static_cast<int32_t>((t >> 16) & 255u), a);
    const int32_t cover = cell.Cover;
    const int32_t newCover = cover + Fraction((255 - cover) * a);
    const int32_t pen = Fraction((255 - newCover) * 90);
    const int32_t w = cell.Flags == 3 ? 60 : (cover >= 128 ? accuracy : 0);
    total += errors[g] - err - pen - ((err * errorWeight) >> 8) - (8 * a * cell.Hits) / 65025 - Fraction(a * w);
  }
  return total;
}

int64_t Collage::Evaluate(const Pose& pose, int32_t b) const {
  if (pose.Warp != 0.0f) return EvaluateWarped(pose, b);
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const int32_t W = piece.Width, H = piece.Height;
  double cosine, sine;
  StableMath::SinCos(pose.Angle, sine, cosine);
  const float cA = F(cosine), sA = F(sine);
  const float hx = F((std::fabs(cA) * static_cast<double>(W) + std::fabs(sA) * static_cast<double>(H)) * pose.Scale * 0.5);
  const float hy = F((std::fabs(sA) * static_cast<double>(W) + std::fabs(cA) * static_cast<double>(H)) * pose.Scale * 0.5);
  auto up = [b](int32_t v) { return (v + b - 1) / b * b; };
  const int32_t x0 = up(std::max(0, ToInt32(std::ceil(static_cast<double>(pose.X) - hx))));
  const int32_t y0 = up(std::max(0, ToInt32(std::ceil(static_cast<double>(pose.Y) - hy))));
  const int32_t x1 = std::min(GridWidth - 1, ToInt32(std::floor(static_cast<double>(hx) + pose.X)));
  const int32_t y1 = std::min(GridHeight - 1, ToInt32(std::floor(static_cast<double>(hy) + pose.Y)));
  const float inv = F(1.0 / pose.Scale);
  float du = F(cA * static_cast<double>(inv) * b);
  if (pose.Flip) du = -du;
  const float dv = F(-sA * static_cast<double>(inv) * b);
  Samples samples;
  int64_t total = 0;
  const uint32_t* values = piece.Pixels.data();
  const uint8_t* counted = piece.Counted.data();
  // The box of the piece's counted pixels as the comparisons with u and v
  // see it, and the directions in which a walk outside it moves away from
  // it. u and v only grow (or only shrink) along a row, so a row meets the
  // box in one run of places, and no place outside the box counts.
  const float left = static_cast<float>(piece.CountedLeft), top = static_cast<float>(piece.CountedTop);
  const float right = static_cast<float>(piece.CountedRight), bottom = static_cast<float>(piece.CountedBottom);
  const bool rightward = du > 0, leftward = du < 0, downward = dv > 0, upward = dv < 0;
  // Where the walk of row y starts in the piece.
  auto start = [&](int32_t y, float& u, float& v) {
    const float ox = F(x0 - static_cast<double>(pose.X)), oy = F(y - static_cast<double>(pose.Y));
    u = F((static_cast<double>(ox) * cA + static_cast<double>(oy) * sA) * inv);
    if (pose.Flip) u = -u;
    u = F(W * 0.5 + u);
    v = F((-static_cast<double>(ox) * sA + static_cast<double>(oy) * cA) * inv + H * 0.5);
  };
  const int32_t m = x1 >= x0 ? (x1 - x0) / b + 1 : 0;
  int32_t y = y0;
  // Where the walks of the rows y, y + b, ... start, one row a lane, and
  // their first cells; returns the lanes past the last row.
  auto starts = [&](int32_t y, int lanes, float* us, float* vs, int32_t* rows) {
    int done = 0;
    for (int l = 0; l < lanes; ++l) {
      const int32_t row = y + l * b;
      if (row <= y1) {
        start(row, us[l], vs[l]);
        rows[l] = row * GridWidth;
      } else {
        done |= 1 << l;
      }
    }
    return done;
  };
  // Eight or four rows at once, one in each lane: every lane steps its own
  // u and v with the same single-precision additions as a row walked
  // alone, and the samples' order does not change their sum.
  if (kEightLanes && EightLanes && 8 * m <= kBatch) {
    const LaneWalk walk{du, dv, left, top, right, bottom, rightward, leftward, downward, upward, W, counted, x0, m, b};
    for (; y <= y1; y += 8 * b) {
      alignas(32) float us[8] = {}, vs[8] = {};
      int32_t rows[8] = {};
      const int done = starts(y, 8, us, vs, rows);
      if (samples.Count + 8 * m > kBatch) total += ScoreValues(pose, samples.Values, samples.Cells, samples.Gather(values));
      samples.Count = WalkEightRows(walk, us, vs, rows, done, samples.Pixels, samples.Cells, samples.Count);
    }
  }
  if (4 * m <= kBatch) {
    const __m128 lowU = _mm_set1_ps(left), lowV = _mm_set1_ps(top), highU = _mm_set1_ps(right), highV = _mm_set1_ps(bottom);
    const __m128 stepU = _mm_set1_ps(du), stepV = _mm_set1_ps(dv);
    const __m128i width = _mm_set1_epi32(W);
    auto all = [](bool on) { return _mm_castsi128_ps(_mm_set1_epi32(on ? -1 : 0)); };
    const __m128 awayRight = all(rightward), awayLeft = all(leftward), awayDown = all(downward), awayUp = all(upward);
    for (; y <= y1; y += 4 * b) {
      alignas(16) float us[4] = {}, vs[4] = {};
      int32_t rows[4] = {};
      int done = starts(y, 4, us, vs, rows);
      if (samples.Count + 4 * m > kBatch) total += ScoreValues(pose, samples.Values, samples.Cells, samples.Gather(values));
      __m128 u = _mm_load_ps(us), v = _mm_load_ps(vs);
      const __m128i rowsV = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows));
      int entered = 0;
      int32_t count = samples.Count;
      for (int32_t c = 0, x = x0; c < m && done != 15; ++c, x += b, u = _mm_add_ps(u, stepU), v = _mm_add_ps(v, stepV)) {
        const __m128 belowU = _mm_cmplt_ps(u, lowU), belowV = _mm_cmplt_ps(v, lowV);
        const __m128 beyondU = _mm_cmpge_ps(u, highU), beyondV = _mm_cmpge_ps(v, highV);
        const __m128 off = _mm_or_ps(_mm_or_ps(belowU, belowV), _mm_or_ps(beyondU, beyondV));
        const int outside = _mm_movemask_ps(off);
        const int away = _mm_movemask_ps(_mm_or_ps(_mm_or_ps(_mm_and_ps(awayRight, beyondU), _mm_and_ps(awayLeft, belowU)),
                                                   _mm_or_ps(_mm_and_ps(awayDown, beyondV), _mm_and_ps(awayUp, belowV))));
        int inside = ~outside & ~done & 15;
        // Outside the piece a row ends once it was entered, or when it moves away.
        done |= outside & (entered | away);
        entered |= inside;
        if (inside == 0) continue;
        // Every lane's pixel and cell are written at the next free place,
        // which moves on only where the lane is on the piece and its pixel
        // counts; a lane off the box looks up pixel 0 instead of its own.
        const __m128i iu = _mm_cvttps_epi32(u), iv = _mm_cvttps_epi32(v);
        const __m128i even = _mm_mul_epu32(iv, width), odd = _mm_mul_epu32(_mm_srli_epi64(iv, 32), width);
        const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                   _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        alignas(16) int32_t pixels[4], cells[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels), _mm_andnot_si128(_mm_castps_si128(off), _mm_add_epi32(product, iu)));
        _mm_store_si128(reinterpret_cast<__m128i*>(cells), _mm_add_epi32(rowsV, _mm_set1_epi32(x)));
        for (int l = 0; l < 4; ++l) {
          samples.Pixels[count] = pixels[l];
          samples.Cells[count] = cells[l];
          count += CountedAt(counted, pixels[l]) & (inside >> l);
        }
      }
      samples.Count = count;
    }
  }
  for (; y <= y1; y += b) {
    float u, v;
    start(y, u, v);
    if (samples.Count + m > kBatch) total += ScoreValues(pose, samples.Values, samples.Cells, samples.Gather(values));
    // Up to the piece (the row ends when the walk moves away from it),
    // then across it to the first column outside.
    int32_t c = 0, x = x0;
    for (; c < m; ++c, x += b, u += du, v += dv) {
      if (!(u < left || v < top || u >= right || v >= bottom)) break;
      if ((rightward && u >= right) || (leftward && u < left) || (downward && v >= bottom) || (upward && v < top)) {
        c = m;
        break;
      }
    }
    int32_t count = samples.Count;
    const int32_t row = y * GridWidth;
    for (; c < m; ++c, x += b, u += du, v += dv) {
      if (u < left || v < top || u >= right || v >= bottom) break;
      const int32_t pixel = static_cast<int32_t>(v) * W + static_cast<int32_t>(u);
      samples.Pixels[count] = pixel;
      samples.Cells[count] = row + x;
      count += CountedAt(counted, pixel);
    }
    samples.Count = count;
  }
  total += ScoreValues(pose, samples.Values, samples.Cells, samples.Gather(values));
  return total * b * b;
}

int64_t Collage::EvaluateWarped(const Pose& pose, int32_t b) const {
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const int32_t W = piece.Width, H = piece.Height;
  const double tc = pose.TangentCos, ts = pose.TangentSin;
  double cosine, sine;
  StableMath::SinCos(pose.Angle, sine, cosine);
  const float cA = F(cosine), sA = F(sine);
  const float inv = F(1.0 / pose.Scale);
  const float rho = F(1.0 / std::fabs(pose.Warp));
  const double sg = pose.Warp > 0 ? 1.0 : -1.0;
  const float rc = F(cA * tc + sA * ts), rs = F(sA * tc - cA * ts);
  const int32_t hu =
      ToInt32(F((std::fabs(rc) * static_cast<double>(W) + std::fabs(rs) * static_cast<double>(H)) * pose.Scale * 0.5) /
              static_cast<float>(b));
  const int32_t hv =
      ToInt32(F((std::fabs(rs) * static_cast<double>(W) + std::fabs(rc) * static_cast<double>(H)) * pose.Scale * 0.5) /
              static_cast<float>(b));
  const float cx = F(pose.X - sg * rho * ts), cy = F(pose.Y + sg * rho * tc);
  const float nx = F(sg * ts), ny = F(-sg * tc);
  float du = F((cA * tc + sA * ts) * inv * b);
  if (pose.Flip) du = -du;
  const float dv = F((cA * ts - tc * sA) * inv * b);
  const float s0 = F(-static_cast<double>(hu) * b);
  const size_t columns = static_cast<size_t>(2 * hu + 1);
  thread_local std::vector<double> A, B;
  A.resize(columns);
  B.resize(columns);
  {
    float ck = F(StableMath::Cos(s0 / static_cast<double>(rho))), sk = F(StableMath::Sin(s0 / static_cast<double>(rho)));
    const float cd = F(StableMath::Cos(b / static_cast<double>(rho))), sd = F(StableMath::Sin(b / static_cast<double>(rho)));
    for (size_t i = 0; i < columns; ++i) {
      A[i] = static_cast<double>(nx) * ck + tc * sk;
      B[i] = static_cast<double>(ck) * ny + ts * sk;
      const float nextC = F(static_cast<double>(ck) * cd - static_cast<double>(sk) * sd);
      const float nextS = F(static_cast<double>(sk) * cd + static_cast<double>(ck) * sd);
      ck = nextC, sk = nextS;
    }
  }
  Samples samples;
  int64_t total = 0;
  const uint32_t* values = piece.Pixels.data();
  const uint8_t* counted = piece.Counted.data();
  // Along a row u and v only grow or only shrink: the row meets the box of
  // the counted pixels in one run of places, and nothing outside it counts.
  const float left = static_cast<float>(piece.CountedLeft), top = static_cast<float>(piece.CountedTop);
  const float right = static_cast<float>(piece.CountedRight), bottom = static_cast<float>(piece.CountedBottom);
  for (int32_t J = -hv; J <= hv; ++J) {
    const float L = F(static_cast<double>(J) * b);
    const float r = F(rho - sg * L);
    if (r <= 0) continue;
    const double P = s0 * tc - L * ts, Q = s0 * ts + L * tc;
    float us = F((P * cA + Q * sA) * inv);
    if (pose.Flip) us = -us;
    us = F(W * 0.5 + us);
    const float vs = F((-P * sA + Q * cA) * inv + H * 0.5);
    bool entered = false;
    for (size_t i = 0; i < columns; ++i) {
      const float u = F(us + static_cast<double>(du) * static_cast<double>(i));
      const float v = F(static_cast<double>(i) * dv + vs);
      if (u < left || v < top || u >= right || v >= bottom) {
        if (entered) break;
        continue;
      }
      entered = true;
      if (samples.Count == kBatch) total += ScoreValues(pose, samples.Values, samples.Cells, samples.Gather(values));
      const int32_t gx = RoundToInt32(r * A[i] + cx), gy = RoundToInt32(r * B[i] + cy);
      const int32_t pixel = static_cast<int32_t>(v) * W + static_cast<int32_t>(u);
      samples.Pixels[samples.Count] = pixel;
      samples.Cells[samples.Count] = gy * GridWidth + gx;
      const bool inside = gx >= 0 && gx < GridWidth && gy >= 0 && gy < GridHeight;
      samples.Count += (inside ? 1 : 0) & CountedAt(counted, pixel);
    }
  }
  total += ScoreValues(pose, samples.Values, samples.Cells, samples.Gather(values));
  return total * b * b;
}

bool Collage::Rejected(const Pose& pose) const {
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const bool big = piece.Big();
  if (!big) {
    const Cell& cell = Cells[static_cast<size_t>(CellAt(pose.X, pose.Y))];
    if ((cell.Flags & 1) != 0 && cell.Cover >= 128) return true;
  }
  const float size = F(std::max(piece.Width, piece.Height) * static_cast<double>(pose.Scale));
  auto tooClose = [&](const Placement& other, double lim) {
    const double dx = static_cast<double>(pose.X) - other.X, dy = static_cast<double>(pose.Y) - other.Y;
    const double d2 = dx * dx + dy * dy, lim2 = lim * lim;
    if (lim2 * 0.999999 > d2) return true;
    return lim2 * 1.000001 > d2 && lim > Hypot(dx, dy);
  };
  for (const Placement& other : PlacedByPiece[static_cast<size_t>(pose.Index)]) {
    if (tooClose(other, static_cast<double>(Spacing) * std::max(size, other.Size))) return true;
  }
  if (piece.Band) {
    for (const Placement& other : Bands) {
      if (tooClose(other, std::max(size, other.Size) * 0.6)) return true;
    }
  }
  if (big) {
    const int32_t r = RoundToInt32(size * (piece.Band ? 0.45 : 0.3));
    // The disc holds no more edge cells than the square around it, which
    // four sums give: a square with too few spares the count of the disc.
    if (EdgeCellsInSquare(pose.X, pose.Y, r) >= 38 && CountEdgeCells(pose.X, pose.Y, r, 38) * 4 > 150) return true;
  }
  return false;
}

int32_t Collage::CountEdgeCells(double cx, double cy, int32_t r, int32_t enough) const {
  const int32_t gx = RoundToInt32(cx), gy = RoundToInt32(cy);
  const int32_t r2 = r * r;
  int32_t sum = 0;
  // Rows without an edge cell add nothing; most rows of most pictures have none.
  const bool rowTotals = EdgeRows.size() == static_cast<size_t>(GridHeight) + 1;
  if (rowTotals) {
    const int32_t top = std::clamp(gy - r, 0, GridHeight), bottom = std::clamp(gy + r + 1, 0, GridHeight);
    if (top >= bottom || EdgeRows[static_cast<size_t>(bottom)] == EdgeRows[static_cast<size_t>(top)]) return 0;
  }
  for (int32_t i = gy - r; i <= gy + r && sum < enough; i += 2) {
    if (i < 0 || i >= GridHeight) continue;
    if (rowTotals && EdgeRows[static_cast<size_t>(i) + 1] == EdgeRows[static_cast<size_t>(i)]) continue;
    const double dy2 = (i - cy) * (i - cy);
    if (dy2 > r2) continue;
    const int32_t h = static_cast<int32_t>(std::sqrt(r2 - dy2));
    const int32_t p = (gx - r) & 1;
    int32_t lo = std::max(gx - r, ToInt32(cx) - h - 2), hi = std::min(gx + r, ToInt32(cx) + h + 3);
    lo += (lo + p) & 1;
    hi -= (hi + p) & 1;
    while (lo <= hi && (lo - cx) * (lo - cx) + dy2 > r2) lo += 2;
    while (lo <= hi && (hi - cx) * (hi - cx) + dy2 > r2) hi -= 2;
    if (lo < 0) lo &= 1;
    if (hi >= GridWidth) hi -= (hi - GridWidth + 2) & ~1;
    if (lo <= hi) {
      const size_t row = static_cast<size_t>(GridWidth + 2) * i;
      sum += EdgeSums[row + hi + 2] - EdgeSums[row + lo];
    }
  }
  return sum;
}

int32_t Collage::EdgeCellsInSquare(double cx, double cy, int32_t r) const {
  const size_t stride = static_cast<size_t>(GridWidth) + 2;
  if (EdgeSquares.size() != stride * (static_cast<size_t>(GridHeight) + 2)) return std::numeric_limits<int32_t>::max();
  // [from, from + 2r] cut to [0, n - 1], keeping from's parity.
  auto cut = [r](int32_t from, int32_t n, int32_t& first, int32_t& last) {
    first = from < 0 ? (from & 1) : from;
    last = from + 2 * r;
    if (last > n - 1) last = n - 1 - ((n - 1 - from) & 1);
    return first <= last;
  };
  int32_t x0, x1, y0, y1;
  if (!cut(RoundToInt32(cx) - r, GridWidth, x0, x1) || !cut(RoundToInt32(cy) - r, GridHeight, y0, y1)) return 0;
  auto at = [&](int32_t x, int32_t y) {
    return EdgeSquares[static_cast<size_t>(y + 2) * stride + static_cast<size_t>(x + 2)];
  };
  return at(x1, y1) - at(x0 - 2, y1) - at(x1, y0 - 2) + at(x0 - 2, y0 - 2);
}

void Collage::ScoreTrial(Pose& trial, int32_t step) const {
  if (trial.Score == kNoScore) return;
  trial.Score = trial.Score == kUnchecked && Rejected(trial) ? kNoScore : Evaluate(trial, step);
}

void Collage::ScoreTrials(std::span<Pose> trials, int32_t step, bool parallel) const {
  auto score = [&](int64_t j) { ScoreTrial(trials[static_cast<size_t>(j)], step); };
  if (parallel) {
    Team.For(static_cast<int64_t>(trials.size()), score);
  } else {
    for (size_t j = 0; j < trials.size(); ++j) score(static_cast<int64_t>(j));
  }
}

void Collage::ProposeAndScore(std::span<Pose> trials, size_t per, int32_t step,
                              const std::function<void(int32_t, std::span<Pose>)>& propose) const {
  const int32_t groups = static_cast<int32_t>(trials.size() / per);
  // Every thread that enters the loop first draws groups, in order, until
  // every group is taken, so the drawing is spread over the workers like
  // the scoring, and the scoring of the first groups starts without a wait
  // for the drawing of all of them.
  std::atomic<int32_t> next{0};
  std::vector<std::atomic<uint8_t>> drawn(static_cast<size_t>(groups));
  auto ready = [&](int32_t g) {
    while (next.load(std::memory_order_relaxed) < groups) {
      const int32_t h = next.fetch_add(1, std::memory_order_relaxed);
      if (h >= groups) break;
      // Marked done even when the drawing throws: the loop then fails, and
      // no thread may go on waiting for the group.
      struct Done {
        std::atomic<uint8_t>& Flag;
        ~Done() { Flag.store(1, std::memory_order_release); }
      } done{drawn[static_cast<size_t>(h)]};
      propose(h, trials.subspan(static_cast<size_t>(h) * per, per));
    }
    // Taken by a thread that is drawing it now.
    for (int spins = 0; drawn[static_cast<size_t>(g)].load(std::memory_order_acquire) == 0;) {
      if (++spins < 64) {
        _mm_pause();
      } else {
        std::this_thread::yield();
      }
    }
  };
  Team.For(static_cast<int64_t>(trials.size()), [&](int64_t j) {
    ready(static_cast<int32_t>(static_cast<size_t>(j) / per));
    ScoreTrial(trials[static_cast<size_t>(j)], step);
  });
}

std::span<Pose> Collage::TrialSpan(size_t count) {
  // Never shrunk: the pieces' rounds and the refinements take turns, and
  // growing back to the pieces' count made every pose anew on the painting
  // thread, between two parallel loops, in every round.
  if (Trials.size() < count) Trials.resize(count);
  return std::span<Pose>(Trials).first(count);
}

size_t Collage::TrialsPerPiece() const { return static_cast<size_t>(CandidatesPerPiece) + 1; }

void Collage::ProposeCandidates(int32_t i, std::span<Pose> trials) {
  const Piece& piece = Pieces[static_cast<size_t>(i)];
  Rng rng{TaskSeed(Run.Seed, Iteration, static_cast<uint32_t>(i))};
  Pose cand = RandomPose(rng, i, -1, 0.0f, 0.0f);
  cand.Score = kNoScore;
  const size_t slot = static_cast<size_t>(i);
  Candidates[slot] = cand;
  for (Pose& trial : trials) trial.Score = kNoScore;
  if (Early && !piece.Big()) {
    HasLastPose[slot] = 0;
    return;
  }
  if (HasLastPose[slot]) {
    float lim = F(static_cast<double>(SizeCap) * SizeUnit * Run.SizeScale * 1.05);
    if (piece.Band) lim = F(lim * kBandScale);
    if (lim >= LastPose[slot].Scale && !Rejected(LastPose[slot])) {
      trials[0] = LastPose[slot];
      trials[0].Score = 0;
    }
  }
  for (int32_t t = 0; t < CandidatesPerPiece; ++t) {
    Pose& c = trials[static_cast<size_t>(t) + 1];
    c = RandomPose(rng, i, -1, 0.0f, 0.0f, true);
  }
}

void Collage::ChooseCandidate(int32_t i, std::span<const Pose> trials) {
  const size_t slot = static_cast<size_t>(i);
  if (Early && !Pieces[slot].Big()) return;
  Pose cand = Candidates[slot];
  for (const Pose& c : trials) {
    if (c.Score > cand.Score) cand = c;
  }
  LastPose[slot] = cand;
  Candidates[slot] = cand;
  HasLastPose[slot] = cand.Score > kNoScore;
}

void Collage::ScoreCandidate(int32_t i) {
  std::vector<Pose> trials(TrialsPerPiece());
  ProposeCandidates(i, trials);
  ScoreTrials(trials, 4, false);
  ChooseCandidate(i, trials);
}

void Collage::ScoreAllCandidates() {
  const int32_t n = static_cast<int32_t>(Pieces.size());
  const size_t per = TrialsPerPiece();
  const std::span<Pose> all = TrialSpan(static_cast<size_t>(n) * per);
  ProposeAndScore(all, per, 4, [this](int32_t i, std::span<Pose> trials) { ProposeCandidates(i, trials); });
  Team.For(n, [&](int64_t i) { ChooseCandidate(static_cast<int32_t>(i), all.subspan(static_cast<size_t>(i) * per, per)); });
}

int32_t Collage::RefinementsPerVariant() const { return std::max(1, Tries * 200 / 16); }

void Collage::ProposeRefinements(int32_t k, std::span<Pose> trials) const {
  Rng rng{TaskSeed(Run.Seed, Iteration, static_cast<uint32_t>((Round + 1) * 1000 + k))};
  for (Pose& trial : trials) {
    trial = RandomPose(rng, Current.Index, kRefineRadii[Round], Current.X, Current.Y, true);
  }
}

void Collage::ChooseRefinement(int32_t k, std::span<const Pose> trials) {
  Pose best = Current;
  for (const Pose& c : trials) {
    if (c.Score > best.Score) best = c;
  }
  Candidates[static_cast<size_t>(k)] = best;
}

void Collage::RefineCandidate(int32_t k) {
  std::vector<Pose> trials(static_cast<size_t>(RefinementsPerVariant()));
  ProposeRefinements(k, trials);
  ScoreTrials(trials, Step, false);
  ChooseRefinement(k, trials);
}

void Collage::RefineAllCandidates() {
  const size_t per = static_cast<size_t>(RefinementsPerVariant());
  const std::span<Pose> all = TrialSpan(kVariants * per);
  ProposeAndScore(all, per, Step, [this](int32_t k, std::span<Pose> trials) { ProposeRefinements(k, trials); });
  for (int32_t k = 0; k < kVariants; ++k) ChooseRefinement(k, all.subspan(static_cast<size_t>(k) * per, per));
}

Pose Collage::BestPose(const Pose& start) const {
  Pose best = start;
  for (const Pose& c : Candidates) {
    if (c.Score > best.Score) best = c;
  }
  return best;
}

void Collage::PlaceObjects(const Drawer& drawer) {
  const bool background = Context.Background != nullptr;
  const int32_t n = static_cast<int32_t>(Pieces.size());
  if (n == 0) return;
  int32_t placed = 0, failures = 0;
  const int32_t limit = background ? 150 : 20;
  while (placed < Run.Count && failures < limit) {
    Context.Checkpoint();
    Iteration += 1;
    SetProgress(F(std::min(1.0, static_cast<double>(placed) / std::max(1, Run.Count))));
    ErrorWeight = RoundToInt32(Run.AccuracyFactor * 256.0 * ((1.0 - T) * (1.0 - T)));
    if (T >= 0.4f) Early = false;

    Candidates.assign(static_cast<size_t>(n), Pose{});
    ScoreAllCandidates();
    Pose best = BestPose(Candidates[0]);

    Candidates.assign(kVariants, Pose{});
    Step = 4;
    for (Round = 0; Round < 4; ++Round) {
      if (Round == 2) {
        Step = 2;
        best.Score = Evaluate(best, 2);
      }
      Current = best;
      RefineAllCandidates();
      best = BestPose(best);
    }

    const Piece& piece = Pieces[static_cast<size_t>(best.Index)];
    if (best.Score > 0) {
      drawer(best);
      const float size = F(std::max(piece.Width, piece.Height) * static_cast<double>(best.Scale));
      PlacedByPiece[static_cast<size_t>(best.Index)].push_back({best.X, best.Y, size});
      HasLastPose[static_cast<size_t>(best.Index)] = 0;
      if (piece.Band) {
        ForgetNear(best);
        BendFlow(best);
        Bands.push_back({best.X, best.Y, size});
      }
      placed += 1;
      if (!background) failures = 0;
    } else {
      HasLastPose[static_cast<size_t>(best.Index)] = 0;
      if (Early) {
        Early = false;
      } else {
        failures += 1;
        Spacing = F(Spacing * 0.7);
      }
    }
    if (Context.Progress) {
      Context.ReportProgress(std::clamp(placed * 100 / std::max(1, Run.Count), 1, 99));
    }
  }
}

void Collage::ForgetNear(const Pose& band) {
  const Piece& piece = Pieces[static_cast<size_t>(band.Index)];
  const double reach = std::max(piece.Width, piece.Height) * 1.25 * band.Scale;
  for (size_t k = 0; k < LastPose.size(); ++k) {
    const Pose& last = LastPose[k];
    if (HasLastPose[k] && reach > Hypot(static_cast<double>(last.X) - band.X, static_cast<double>(last.Y) - band.Y)) {
      HasLastPose[k] = 0;
    }
  }
}

void Collage::BendFlow(const Pose& pose) {
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const float rho = F(F(std::max(piece.Width, piece.Height) * static_cast<double>(pose.Scale) * 0.5) * 2.5);
  const double cx = pose.X, cy = pose.Y;
  const int32_t y0 = std::max(0, ToInt32(std::floor(cy - rho)));
  const int32_t y1 = std::min(GridHeight - 1, ToInt32(std::ceil(rho + cy)));
  const int32_t x0 = std::max(0, ToInt32(std::floor(cx - rho)));
  const int32_t x1 = std::min(GridWidth - 1, ToInt32(std::ceil(rho + cx)));
  if (y1 < y0 || x1 < x0) return;
  Team.ForRanges(y1 - y0 + 1, [&](int64_t from, int64_t to) {
    for (int32_t a = y0 + static_cast<int32_t>(from); a < y0 + static_cast<int32_t>(to); ++a) {
      for (int32_t i = x0; i <= x1; ++i) {
        const double ratio = Hypot(i - cx, a - cy) / rho;
        const float q = F(ratio * ratio);
        if (q >= 1.0f) continue;
        const double w = 1.0 - q;
        const size_t k = static_cast<size_t>(a) * GridWidth + i;
        if (w > SwirlWeight[k]) {
          SwirlWeight[k] = F(w);
          SwirlX[k] = static_cast<float>(cx);
          SwirlY[k] = static_cast<float>(cy);
        }
        const float c = F((1.0 - Coherence[k]) * w);
        double flowSin, flowCos;
        StableMath::SinCos(2.0 * Flow[k], flowSin, flowCos);
        const float ox = F(flowCos * FlowStrength[k]);
        const float oy = F(flowSin * FlowStrength[k]);
        const float tau = F(StableMath::Atan2(a - cy, i - cx) + kPi / 2);
        double tangentSin, tangentCos;
        StableMath::SinCos(2.0 * tau, tangentSin, tangentCos);
        const float tc = F(tangentCos), ts = F(tangentSin);
        const float nx = F(static_cast<double>(ox) * (1.0 - c) + static_cast<double>(tc) * c);
        const float ny = F(static_cast<double>(ts) * c + static_cast<double>(oy) * (1.0 - c));
        Flow[k] = F(FloatMath::Atan2(ny, nx) * 0.5);
        FlowStrength[k] = std::min(1.0f, F(Hypot(nx, ny)));
      }
    }
  });
}

void Collage::FillGaps(const Drawer& drawer) {
  SetProgress(1.0f);
  ErrorWeight = 0;
  std::vector<uint8_t> done(Cells.size(), 0);
  std::vector<Pose> trials;
  for (int32_t y = 0; y < GridHeight; ++y) {
    for (int32_t x = 0; x < GridWidth; ++x) {
      const size_t k = static_cast<size_t>(y) * GridWidth + x;
      if (Cells[k].Cover >= 128 || done[k]) continue;
      Context.Checkpoint();
      // The trials of one gap are drawn in order and scored side by side.
      ProposeGap(x, y, trials);
      ScoreTrials(trials, 2, true);
      const Pose pose = FirstBest(trials);
      for (int32_t j = std::max(0, y - 3); j <= std::min(GridHeight - 1, y + 3); ++j) {
        for (int32_t i = std::max(0, x - 3); i <= std::min(GridWidth - 1, x + 3); ++i) {
          done[static_cast<size_t>(j) * GridWidth + i] = 1;
        }
      }
      if (pose.Score != kNoScore) drawer(pose);
    }
  }
}

void Collage::ProposeGap(int32_t x, int32_t y, std::vector<Pose>& trials) const {
  trials.clear();
  const int32_t n = static_cast<int32_t>(Pieces.size());
  if (n == 0) return;
  Rng rng{Mix(static_cast<uint32_t>(Run.Seed) * 0x9E3779B1u + static_cast<uint32_t>(x) * 0x85EBCA6Bu +
              static_cast<uint32_t>(y + 1000000) * 0xC2B2AE35u + 0x27D4EB2Fu)};
  for (int32_t t = 0; t < Tries * 20; ++t) {
    const int32_t i = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(n)));
    if (Pieces[static_cast<size_t>(i)].Big()) continue;
    trials.push_back(RandomPose(rng, i, 3, static_cast<float>(x), static_cast<float>(y)));
  }
}

Pose Collage::FirstBest(std::span<const Pose> trials) {
  Pose best;
  best.Score = kNoScore;
  for (const Pose& c : trials) {
    if (c.Score > best.Score) best = c;
  }
  return best;
}

Pose Collage::GapPose(int32_t x, int32_t y) const {
  std::vector<Pose> trials;
  ProposeGap(x, y, trials);
  ScoreTrials(trials, 2, false);
  return FirstBest(trials);
}

}  // namespace gr::VanGogh2
