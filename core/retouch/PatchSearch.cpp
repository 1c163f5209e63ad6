// The patch fill's nearest-neighbour search: candidate scoring, the
// tile-parallel search pass seeded by jump-ahead, the onion-peel start and
// the robust vote that rebuilds the hole pixels.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/retouch/EraserPlanes.h"
#include "core/retouch/PatchFill.h"

namespace gr::SmartEraser {
namespace {

// Targets per work item in VoteWeights.
constexpr int64_t kChunk = 4096;

// State 0 would stay 0 for good, so seeds must be non-zero. The step uses only shifts and XOR,
// which is what lets PrepareSearch tabulate many steps at once.
uint32_t XorShift(uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

int32_t Round(float v) { return static_cast<int32_t>(RoundEven(v)); }

}  // namespace

// Plain reference form of RowDifference; both must give the same sum.
int32_t PatchFill::RowDifferenceScalar(const uint32_t* a, const uint32_t* b) {
  int32_t sum = 0;
  for (int i = 0; i < 7; ++i) sum += ColourDistance(a[i], b[i]);
  return sum;
}

// The same sum by byte-wise sums of absolute differences over 4 + 2 + 1
// pixels: integer arithmetic, so exactly the scalar result.
int32_t PatchFill::RowDifference(const uint32_t* a, const uint32_t* b) {
  const auto* a4 = reinterpret_cast<const __m128i*>(a);
  const auto* b4 = reinterpret_cast<const __m128i*>(b);
  // The loads accept any alignment, and the three of them read exactly 16, 8 and 4 bytes, so
  // nothing past the seventh pixel is touched.
  const __m128i four = _mm_sad_epu8(_mm_loadu_si128(a4), _mm_loadu_si128(b4));
  const __m128i two = _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 4)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 4)));
  const __m128i one = _mm_sad_epu8(_mm_cvtsi32_si128(static_cast<int>(a[6])), _mm_cvtsi32_si128(static_cast<int>(b[6])));
  const __m128i sum = _mm_add_epi64(four, _mm_add_epi64(two, one));
  // Each byte-difference instruction leaves one sum in the low and one in the high half, so both
  // halves are added. The total is at most 7 * 4 * 255 = 7140.
  return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

// Advances the state by exactly one step whatever n is, even 1; the count in Draws relies on that.
// n must not be 0.
uint32_t PatchFill::Cursor::NextRandom(uint32_t n) {
  State = XorShift(State);
  return State % n;
}

// Loads position, line number and direction of a target, leaving the best candidate and the random
// state alone; callers reset the best values themselves.
void PatchFill::Cursor::SetTarget(int32_t t) {
  T = t;
  X = t % Owner->W;
  Y = t / Owner->W;
  Line = Owner->LineMap.empty() ? 0 : Owner->LineMap[static_cast<size_t>(t)];
  const Direction& d = Owner->Orientation[static_cast<size_t>(t)];
  TX = d.TX, TY = d.TY, A = d.A;
}

// Prices the offset between target and source. Distance along the stroke is stretched by A, so
// material beside the stroke is cheaper than material further along it. With direction (0, 1) and
// A = 3, a source 5 rows away counts as 15, one 5 columns away as 5.
int32_t PatchFill::Cursor::SpatialCost(int32_t p) const {
  const PatchFill& o = *Owner;
  const int32_t dx = p % o.W - X, dy = p / o.W - Y;
  const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
  const float across = TX * fdy - TY * fdx;
  const float along = (TX * fdx + TY * fdy) * A;
  const float q = across * across + along * along;
  // Outside the stretched radius a source is far, unless the target lies on a line and the plain
  // distance is within the line's reach. kFar is below INT32_MAX, so a far source can still win
  // when nothing else has been found.
  if (q > static_cast<float>(o.Radius * o.Radius)) {
    if (Line == 0) return kFar;
    if (dx * dx + dy * dy > o.LineReach * o.LineReach) return kFar;
  }
  int32_t cost = Round(std::sqrt(q) * o.DistanceFactor);
  if (Line != 0) {
    const Seg& seg = o.Segs[static_cast<size_t>(Line - 1)];
    // Sources off the target's line pay 600 per pixel beyond a free 0.75: an offset of 1.75 pixels
    // costs 600.
    cost += Round(std::max(0.0f, std::fabs(seg.DY * fdx - seg.DX * fdy) - 0.75f) * 600.0f);
  }
  return cost;
}

// Draws a point around the target, with the reach along the stroke divided by A to match
// SpatialCost. Clamping keeps the window inside the picture, but the point may still be no valid
// source, so callers have to check it.
int32_t PatchFill::Cursor::RandomNear() {
  const PatchFill& o = *Owner;
  const int32_t r = o.Radius;
  const uint32_t b = NextRandom(static_cast<uint32_t>(2 * r + 1));
  const uint32_t d = NextRandom(static_cast<uint32_t>(2 * r + 1));
  const float u = static_cast<float>(static_cast<int32_t>(b) - r) / A;
  const float v = static_cast<float>(static_cast<int32_t>(d) - r);
  const int32_t y = Clamp(Y + Round(v * TX + u * TY), 3, o.H - 4);
  const int32_t x = Clamp(X + Round(TX * u - TY * v), 3, o.W - 4);
  return x + y * o.W;
}

// Returns p if it is a valid source, otherwise the first valid of 8 random points nearby,
// otherwise any source. Sources must not be empty, which SetUpLevel guarantees when it returns
// true. The number of draws varies, so this cannot be used where draws are counted.
int32_t PatchFill::Cursor::EnsureSource(int32_t p) {
  const PatchFill& o = *Owner;
  const auto valid = [&](int32_t c) { return c >= 0 && c < o.N && o.ValidSource[static_cast<size_t>(c)] != 0; };
  if (valid(p)) return p;
  for (int i = 0; i < 8; ++i) {
    const int32_t c = RandomNear();
    if (valid(c)) return c;
  }
  return o.Sources[NextRandom(static_cast<uint32_t>(o.Sources.size()))];
}

// Takes exactly two draws, as SearchPass expects, and picks from a square of side 2 * s + 1 around
// the centre.
int32_t PatchFill::Cursor::RandomAround(int32_t centre, int32_t s) {
  const PatchFill& o = *Owner;
  const int32_t i = static_cast<int32_t>(NextRandom(static_cast<uint32_t>(2 * s + 1)));
  const int32_t j = static_cast<int32_t>(NextRandom(static_cast<uint32_t>(2 * s + 1)));
  const int32_t x = Clamp(centre % o.W + i - s, 3, o.W - 4);
  const int32_t y = Clamp(centre / o.W + j - s, 3, o.H - 4);
  return x + y * o.W;
}

// Valid only when Line is not 0. Returns -1 when the window around the point would leave the
// picture.
int32_t PatchFill::Cursor::AlongLine(int32_t j) const {
  const PatchFill& o = *Owner;
  const Seg& seg = o.Segs[static_cast<size_t>(Line - 1)];
  const float f = static_cast<float>(j) * o.LineStep;
  const int32_t x = X + Round(seg.DX * f), y = Y + Round(seg.DY * f);
  if (x <= 2 || x >= o.W - 3 || y <= 2 || y >= o.H - 3) return -1;
  return x + y * o.W;
}

// Scores p as source for the whole 7 x 7 window and keeps it if it beats BestCost. The target's
// four neighbours are read directly, which works because targets stay 3 pixels away from the
// border.
void PatchFill::Cursor::Evaluate(int32_t p) {
  const PatchFill& o = *Owner;
  if (p < 0 || p >= o.N || o.ValidSource[static_cast<size_t>(p)] == 0) return;
  const int32_t w = o.W;
  const int32_t* field = o.Field.data();
  // Counts neighbours whose source continues into p; each one earns 400. If the left neighbour
  // copies from 500, then p = 501 gets the bonus, which favours copying connected pieces.
  const int32_t coherent = (field[T - 1] + 1 == p) + (field[T + 1] == p + 1) + (field[T - w] == p - w) +
                           (field[T + w] == p + w);
  const int32_t c = SpatialCost(p) - 400 * coherent;
  // This exit and the one after each row assume that the terms still to come are not negative; a
  // new cost term must keep to that.
  if (c >= BestCost) return;
  int64_t e = c;
  const uint32_t* pixels = o.Cur->Pixels.data();
  const uint8_t* hole = o.Cur->Hole.data();
  const bool region = o.RegionOn();
  const bool guess = o.GuessWeight > 0;
  for (int32_t r = -3; r <= 3; ++r) {
    const int32_t tRow = T + r * w - 3, sRow = p + r * w - 3;
    e += PatchFill::RowDifference(pixels + tRow, pixels + sRow);
    for (int32_t i = 0; i < 7; ++i) {
      const int32_t q = tRow + i;
      if (hole[q] == 0) continue;
      const int32_t src = sRow + i;
      // The weight is in sixteenths, so 16 charges the full rarity and the shift by 4 divides it
      // out. Only hole pixels of the target pay the guidance costs.
      e += (o.RarityCost[static_cast<size_t>(src)] * o.DepthWeight[static_cast<size_t>(q)]) >> 4;
      if (region) e += o.RegionCost(src, q);
      if (guess) e += (o.GuessWeight * ColourDistance(o.Cur->Guess[static_cast<size_t>(q)], pixels[src])) >> 4;
    }
    if (e >= BestCost) return;
  }
  BestCost = static_cast<int32_t>(e);
  BestSource = p;
  // Leaves out distance and coherence, so VoteWeights judges a match by its patch alone.
  BestPatchCost = static_cast<int32_t>(e - c);
}

void PatchFill::PrepareSearch() {
  TargetTiles = Tiles(Targets, W);
  int32_t steps = 0;
  // Counts the rounds of the random search: radius 14 gives 14, 7, 3, 1, so 4 rounds and, at two
  // draws each, 8 draws. The count must match the halving loop in SearchPass.
  for (int32_t s = Radius; s > 0; s /= 2) ++steps;
  Draws = 2 * steps;
  // The generator is linear over bits: k steps from any state are the XOR
  // of k steps from each of its set bits.
  std::array<uint32_t, 32> single{};
  for (int32_t j = 0; j < 32; ++j) {
    uint32_t s = 1u << j;
    for (int32_t k = 0; k < Draws; ++k) s = XorShift(s);
    single[static_cast<size_t>(j)] = s;
  }
  // Combines the 32 single-bit results into one table per state byte, so that a jump costs four
  // lookups instead of Draws steps.
  for (size_t b = 0; b < 4; ++b) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t x = 0;
      for (uint32_t l = 0; l < 8; ++l) {
        if ((v >> l) & 1u) x ^= single[8 * b + l];
      }
      Jump[b][v] = x;
    }
  }
  Seeds.assign(Targets.size(), 0);
}

// Gives the same state as Draws calls of XorShift.
uint32_t PatchFill::JumpAhead(uint32_t s) const {
  return Jump[0][s & 255u] ^ Jump[1][(s >> 8) & 255u] ^ Jump[2][(s >> 16) & 255u] ^ Jump[3][s >> 24];
}

// Improves the source of every target once. Odd passes scan backwards and even ones forwards, so
// good sources spread in both directions over successive passes.
int32_t PatchFill::SearchPass(int32_t i) {
  const int32_t d = (i % 2 != 0) ? -1 : 1;
  const int32_t count = static_cast<int32_t>(Targets.size());
  uint32_t s = Own.State;
  // Every target gets its own starting state in scan order, Draws steps apart. Its random numbers
  // thus do not depend on which worker handles it or when.
  for (int32_t k = 0; k < count; ++k) {
    Seeds[static_cast<size_t>(d == 1 ? k : count - 1 - k)] = s;
    s = JumpAhead(s);
  }
  Own.State = s;
  std::atomic<int32_t> changed{0};
  const int32_t step = d * W;
  const auto tile = [&](int32_t t) {
    const int32_t begin = TargetTiles.Start[static_cast<size_t>(t)], end = TargetTiles.Start[static_cast<size_t>(t) + 1];
    int32_t moved = 0;
    for (int32_t n = 0; n < end - begin; ++n) {
      const int32_t position = TargetTiles.Order[static_cast<size_t>(d == 1 ? begin + n : end - 1 - n)];
      const int32_t target = Targets[static_cast<size_t>(position)];
      Cursor c;
      c.Owner = this;
      c.State = Seeds[static_cast<size_t>(position)];
      c.SetTarget(target);
      c.BestCost = INT32_MAX;
      const int32_t current = Field[static_cast<size_t>(target)];
      c.BestSource = current;
      c.BestPatchCost = 0;
      // The present source is scored again because the last vote changed the hole's colours; its
      // cost is the mark the other candidates must beat.
      c.Evaluate(current);
      // Tries to continue the neighbour already visited in this direction: going forwards, if the
      // left neighbour copies from 500, this target tries 501. The next block does the same for
      // the row.
      const int32_t before = Field[static_cast<size_t>(target - d)];
      if (before >= 0) c.Evaluate(before + d);
      const int32_t above = Field[static_cast<size_t>(target - step)];
      if (above >= 0) c.Evaluate(above + step);
      if (c.Line != 0) {
        for (int32_t j = -LineSteps; j <= LineSteps; ++j) {
          const int32_t p = c.AlongLine(j);
          if (p != -1) c.Evaluate(p);
        }
      }
      // Searches around the best source so far in shrinking squares, so a better find in one round
      // moves the centre of the next.
      for (int32_t r = Radius; r > 0; r /= 2) {
        if (c.BestSource >= 0) {
          c.Evaluate(c.RandomAround(c.BestSource, r));
        } else {
          // Spends the two draws that RandomAround would have taken, keeping every round at two.
          c.NextRandom(1), c.NextRandom(1);
        }
      }
      // Written at once, so targets visited later in this pass can continue this choice.
      Field[static_cast<size_t>(target)] = c.BestSource;
      Cost[static_cast<size_t>(target)] = c.BestPatchCost;
      if (c.BestSource != current) ++moved;
    }
    changed.fetch_add(moved, std::memory_order_relaxed);
  };
  DistancePass(TargetTiles.Across, TargetTiles.Down, d == -1, count > 2047, tile);
  return changed.load();
}

// Scores p for the onion start, where only part of the window is known: colours are compared at
// the known offsets only. Returns p if it became the best and -1 otherwise.
int32_t PatchFill::EvaluateKnown(Cursor& cursor, int32_t p, const std::vector<int32_t>& knownOffsets) const {
  if (p < 0 || p >= N || ValidSource[static_cast<size_t>(p)] == 0) return -1;
  const int32_t t = cursor.T;
  int64_t a = cursor.SpatialCost(p) +
              ((int64_t{RarityCost[static_cast<size_t>(p)]} * 7 * DepthWeight[static_cast<size_t>(t)]) >> 4);
  if (RegionOn()) a += 7 * RegionCost(p, t);
  const uint32_t* pixels = Cur->Pixels.data();
  for (int32_t o : knownOffsets) {
    if (a >= cursor.BestCost) return -1;
    a += ColourDistance(pixels[t + o], pixels[p + o]);
  }
  if (a >= cursor.BestCost) return -1;
  cursor.BestCost = static_cast<int32_t>(a);
  cursor.BestSource = p;
  return p;
}

// Gives the hole its first colours without a coarser result, ring by ring from the edge inwards,
// and then a source for every target. It runs serially on Own, so its draws have a fixed order.
void PatchFill::OnionInit() {
  std::vector<uint8_t> known(static_cast<size_t>(N));
  for (size_t i = 0; i < known.size(); ++i) known[i] = Cur->Hole[i] == 0 ? 1 : 0;
  std::vector<int32_t> sourceOf(static_cast<size_t>(N), -1);
  std::vector<uint32_t>& pixels = Cur->Pixels;
  Cursor& c = Own;
  std::vector<int32_t> ring, offsets;
  for (;;) {
    ring.clear();
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const int32_t t = x + y * W;
        if (known[static_cast<size_t>(t)] != 0) continue;
        if ((x > 0 && known[static_cast<size_t>(t - 1)] != 0) || (x < W - 1 && known[static_cast<size_t>(t + 1)] != 0) ||
            (y > 0 && known[static_cast<size_t>(t - W)] != 0) || (y < H - 1 && known[static_cast<size_t>(t + W)] != 0)) {
          ring.push_back(t);
        }
      }
    }
    if (ring.empty()) break;
    // The ring is collected first and marked known only after it is complete, so its pixels are
    // matched against earlier rings and not against each other.
    for (int32_t t : ring) {
      c.SetTarget(t);
      const int32_t x = c.X, y = c.Y;
      offsets.clear();
      for (int32_t dy = std::max(-3, -y); dy <= std::min(3, H - 1 - y); ++dy) {
        for (int32_t dx = std::max(-3, -x); dx <= std::min(3, W - 1 - x); ++dx) {
          if (known[static_cast<size_t>(t + dy * W + dx)] != 0) offsets.push_back(dy * W + dx);
        }
      }
      c.BestCost = INT32_MAX;
      c.BestSource = -1;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          if (x + dx < 0 || x + dx >= W || y + dy < 0 || y + dy >= H) continue;
          const int32_t from = sourceOf[static_cast<size_t>(t + dy * W + dx)];
          // Continues the source of a neighbour: if the pixel on the left (dx = -1) came from 500,
          // the candidate is 501.
          if (from >= 0) EvaluateKnown(c, from - (dy * W + dx), offsets);
        }
      }
      for (int i = 0; i < 96; ++i) EvaluateKnown(c, c.RandomNear(), offsets);
      if (c.Line != 0) {
        for (int32_t j = -LineSteps; j <= LineSteps; ++j) EvaluateKnown(c, c.AlongLine(j), offsets);
      }
      for (int32_t s = Radius; s > 0 && c.BestSource >= 0; s /= 2) EvaluateKnown(c, c.RandomAround(c.BestSource, s), offsets);
      if (c.BestSource >= 0) {
        pixels[static_cast<size_t>(t)] = pixels[static_cast<size_t>(c.BestSource)];
        sourceOf[static_cast<size_t>(t)] = c.BestSource;
        continue;
      }
      // No candidate was valid, so the pixel takes the rounded mean of the known pixels around it,
      // leaving out prior ones. Its sourceOf stays -1, and neighbours do not continue it.
      std::array<int32_t, 4> sum{0, 0, 0, 0};
      int32_t n = 0;
      for (int32_t o : offsets) {
        if (Cur->Prior[static_cast<size_t>(t + o)] != 0) continue;
        const uint32_t p = pixels[static_cast<size_t>(t + o)];
        for (size_t k = 0; k < 4; ++k) sum[k] += static_cast<int32_t>((p >> (8 * k)) & 255u);
        ++n;
      }
      if (n > 0) {
        uint32_t mean = 0;
        for (size_t k = 0; k < 4; ++k) mean |= static_cast<uint32_t>((sum[k] + n / 2) / n) << (8 * k);
        pixels[static_cast<size_t>(t)] = mean;
      } else {
        const int32_t from = Sources[c.NextRandom(static_cast<uint32_t>(Sources.size()))];
        sourceOf[static_cast<size_t>(t)] = from;
        pixels[static_cast<size_t>(t)] = pixels[static_cast<size_t>(from)];
      }
    }
    for (int32_t t : ring) known[static_cast<size_t>(t)] = 1;
  }
  // Targets also include known pixels within 3 of the hole. These were never filled and have no
  // source yet, so they start with a random one.
  for (int32_t t : Targets) {
    const int32_t from = sourceOf[static_cast<size_t>(t)];
    if (from >= 0) {
      Field[static_cast<size_t>(t)] = from;
    } else {
      c.SetTarget(t);
      Field[static_cast<size_t>(t)] = c.EnsureSource(c.RandomNear());
    }
  }
}

// Turns patch cost and depth into the weight of each target's votes; it must run after a search
// and before Vote.
void PatchFill::VoteWeights() {
  const int64_t count = static_cast<int64_t>(Targets.size());
  if (count == 0) return;
  const int64_t m = std::min<int64_t>(count, 4096);
  std::vector<int32_t> samples(static_cast<size_t>(m));
  // Takes at most 4096 evenly spaced costs, so sorting stays cheap: of 10000 targets, sample 1 is
  // target 2 and sample 2 is target 4.
  for (int64_t i = 0; i < m; ++i) samples[static_cast<size_t>(i)] = Cost[static_cast<size_t>(Targets[static_cast<size_t>(count * i / m)])];
  std::sort(samples.begin(), samples.end());
  // Three quarters of the samples cost no more than about this value. The minimum of 1 prevents a
  // division by 0 when all costs are 0.
  const int32_t sigma = std::max(1, samples[static_cast<size_t>(3 * m / 4)]);
  // 1.3f widened to double is not the same number as 1.3, so writing it as a double literal would
  // change the weights.
  const double base = static_cast<double>(1.3f);
  WorkTeam().For((count + kChunk - 1) / kChunk, [&](int64_t chunk) {
    for (int64_t k = chunk * kChunk; k < std::min(count, (chunk + 1) * kChunk); ++k) {
      const size_t t = static_cast<size_t>(Targets[static_cast<size_t>(k)]);
      // Both quotients are integer divisions, as the weights were tuned.
      const int32_t badness = std::min(Cost[t] / sigma, 30);
      const int32_t depth = std::min(Distance[t] / 3, 60);
      VoteWeight[t] = F(StableMath::Exp(-static_cast<double>(badness)) * StableMath::Pow(base, -static_cast<double>(depth)));
    }
  });
}

// Returns one of the given colours rather than a mean, which would blur texture. Only the three
// low bytes count, and colours must not be empty.
size_t PatchFill::PickVote(const std::vector<uint32_t>& colours, const std::vector<double>& weights) {
  const size_t n = colours.size();
  const auto channel = [&](size_t i, int c) { return static_cast<double>((colours[i] >> (8 * c)) & 255u); };
  const auto meanOf = [&](const std::vector<double>& wt, std::array<double, 3>& mean) {
    double total = 0;
    std::array<double, 3> sum{0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
      total += wt[i];
      for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(c)] += wt[i] * channel(i, c);
    }
    if (total <= 0) return false;
    for (size_t c = 0; c < 3; ++c) mean[c] = sum[c] / total;
    return true;
  };
  const auto distance = [&](size_t i, const std::array<double, 3>& mean) {
    double d = 0;
    for (int c = 0; c < 3; ++c) {
      const double v = channel(i, c) - mean[static_cast<size_t>(c)];
      d += v * v;
    }
    return d;
  };
  std::array<double, 3> mean{0, 0, 0};
  meanOf(weights, mean);
  std::vector<double> reweighted(n);
  for (int round = 0; round < 2; ++round) {
    // Candidates far from the mean lose influence: 20 off in one channel is 400 squared and keeps
    // two thirds of the weight, while 1200 or more keeps none. The original weights are used each
    // round, so a candidate can regain influence.
    for (size_t i = 0; i < n; ++i) reweighted[i] = weights[i] * std::max(0.0, 1.0 - distance(i, mean) / 1200.0);
    std::array<double, 3> next{};
    // When every candidate is too far away the previous mean stands.
    if (!meanOf(reweighted, next)) break;
    mean = next;
  }
  size_t winner = 0;
  double best = distance(0, mean);
  for (size_t i = 1; i < n; ++i) {
    const double d = distance(i, mean);
    if (d < best) best = d, winner = i;
  }
  return winner;
}

// Recolours each hole pixel from the up to 49 target windows that cover it and returns the source
// pixel of each winner, -1 elsewhere; Run hands the last map to the seam correction.
std::vector<int32_t> PatchFill::Vote() {
  std::vector<int32_t> sourceMap(static_cast<size_t>(N));
  std::vector<uint32_t>& pixels = Cur->Pixels;
  WorkTeam().For(H, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    std::fill(sourceMap.begin() + static_cast<ptrdiff_t>(y) * W, sourceMap.begin() + static_cast<ptrdiff_t>(y + 1) * W, -1);
    std::vector<uint32_t> colours;
    std::vector<double> weights;
    std::vector<int32_t> from;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t m = x + y * W;
      if (Cur->Hole[static_cast<size_t>(m)] == 0) continue;
      colours.clear(), weights.clear(), from.clear();
      // Limits the window centres to rows 3 to H - 4, where targets can lie; the column loop does
      // the same.
      for (int32_t j = std::max(-3, 3 - y); j <= std::min(3, H - 4 - y); ++j) {
        for (int32_t k = std::max(-3, 3 - x); k <= std::min(3, W - 4 - x); ++k) {
          const int32_t v = m + j * W + k;
          const int32_t f = Field[static_cast<size_t>(v)];
          if (f < 0) continue;
          // Undoes the offset from centre to pixel: a centre one column to the right that copies
          // from 500 proposes pixel 499 here. Source windows hold no hole pixels, so the colours
          // read are not changed by rows running in parallel.
          const int32_t o = f - j * W - k;
          colours.push_back(pixels[static_cast<size_t>(o)]);
          // The tiny addend keeps the total weight above 0, so PickVote has a mean even if all
          // weights are 0.
          weights.push_back(static_cast<double>(VoteWeight[static_cast<size_t>(v)]) + 1e-30);
          from.push_back(o);
        }
      }
      // Without a covering window the pixel keeps its colour and its -1 in the map.
      if (colours.empty()) continue;
      const size_t winner = PickVote(colours, weights);
      pixels[static_cast<size_t>(m)] = colours[winner];
      sourceMap[static_cast<size_t>(m)] = from[winner];
    }
  });
  return sourceMap;
}

}  // namespace gr::SmartEraser
