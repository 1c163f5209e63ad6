/*
 * Repaints a picture on a white canvas with brush strokes that shrink as a level counts down, then
 * sharpens the result three times. Each stroke takes its colour and direction from a spot in the
 * source, and is cut short where the source strays too far from its colours. Stop points are found
 * before a stroke joins the waiting list. Flush then paints the list in bands of rows, with every
 * band going through the strokes in list order. All random draws happen on the calling thread, so
 * adding, dropping or moving one changes the strokes that follow.
 */
#include "core/effects/painting/Impressionist.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::Impressionist {

namespace {

// Doubles as "never stops" in StopStep and "the whole row is painted" in StopColumn. Being the
// largest value, it drops out of the std::min calls that it enters.
constexpr int32_t kNoStop = std::numeric_limits<int32_t>::max();

// Byte offset of a pixel in rows of three bytes per pixel with no padding. The product is taken in
// size_t so that large pictures do not overflow 32 bits.
size_t At(int32_t w, int32_t x, int32_t y) { return (static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 3; }

// Keeps only the low eight bits, so callers must bring the value into 0 to 255 first. Relaxed
// order is enough because no other data is published through these bytes.
void Store(uint8_t& byte, int32_t value) {
  std::atomic_ref<uint8_t>(byte).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
}

// The largest d with d * d <= v, for v >= 0.
int32_t IntegerSqrt(int64_t v) {
  // The double root may be off by one after rounding for large v, so the two loops settle it with
  // exact integer squares.
  int64_t d = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (d * d > v) --d;
  while ((d + 1) * (d + 1) <= v) ++d;
  return static_cast<int32_t>(d);
}

// Rounds towards minus infinity, unlike a cast: -0.5 gives -1, not 0. Offsets to the two sides of
// a spot can therefore differ by one pixel.
int32_t Floor(double v) { return ToInt32(std::floor(v)); }

// A stroke's strength at each brush coverage: I * 10 / 15 for a heavy
// stroke (row 0), I / thin for the others (rows 1 to 5), looked up instead
// of divided for every pixel.
const int32_t* StrengthTable(int32_t thin) {
  // Built once, on first use, and kept for the life of the program, so the returned pointer stays
  // valid. The index must lie in 0 to 5; full coverage of 255 gives 170 in row 0 and 51 in row 5.
  static const std::array<std::array<int32_t, 256>, 6> table = [] {
    std::array<std::array<int32_t, 256>, 6> made{};
    for (int32_t I = 0; I < 256; ++I) {
      made[0][I] = I * 10 / 15;
      for (int32_t t = 1; t <= 5; ++t) made[t][I] = I / t;
    }
    return made;
  }();
  return table[static_cast<size_t>(thin)].data();
}

// A stroke's painting of two neighbouring pixels at once: each pixel's three
// colour bytes and an unused fourth in 16-bit lanes, the two pixels side by
// side in one register, with the same integer steps as one pixel alone. The
// divisions by constants are multiplications by their rounded-up inverses
// and a shift, exact for every value they meet here (coverages below 256,
// ten times a colour distance below 7,680).
class PairPainter {
 public:
  // Softness is stored less one because the register comparison is a strict "greater than": s >
  // softness - 1 is the same as s >= softness.
  PairPainter(const Stroke& stroke, int32_t softness)
      : Colour(_mm_setr_epi16(Lane(stroke.Blue), Lane(stroke.Green), Lane(stroke.Red), 0, Lane(stroke.Blue),
                              Lane(stroke.Green), Lane(stroke.Red), 0)),
        Colour2(_mm_setr_epi16(Lane(stroke.Blue2), Lane(stroke.Green2), Lane(stroke.Red2), 0, Lane(stroke.Blue2),
                               Lane(stroke.Green2), Lane(stroke.Red2), 0)),
        Softness(_mm_set1_epi16(Lane(softness - 1))),
        Soft(stroke.Soft),
        Firm(stroke.Firm),
        Heavy(stroke.Heavy),
        Thin(stroke.Thin) {}

  // coverage and light: the tip's lanes at the first pixel; source and
  // canvas: the first pixel's bytes, the second's following.
  void Paint(const uint16_t* coverage, const uint16_t* light, const uint8_t* source, uint8_t* canvas) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i I = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage));
    // The two weights add up to 256, so the sum is at most 256 * 255 = 65,280. That fits an
    // unsigned 16-bit lane, which is why the shift must be the logical one.
    const __m128i blend = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(I, Colour), _mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(256), I), Colour2)), 8);
    const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(Pair(source))), zero);
    // Absolute difference: of the two opposite subtractions the larger is the one that is not
    // negative.
    const __m128i d = _mm_max_epi16(_mm_sub_epi16(p, blend), _mm_sub_epi16(blend, p));
    // The sum of each pixel's three distances (its fourth lane holds 0) in
    // all four of its lanes.
    const __m128i d2 = _mm_add_epi16(d, _mm_shufflehi_epi16(_mm_shufflelo_epi16(d, 0xB1), 0xB1));
    // The first shuffle added neighbouring lanes and this one adds the two halves. The extra 1
    // matches the scalar code in Stroke::Check and paintOne, and s is at most 766.
    const __m128i s = _mm_add_epi16(_mm_add_epi16(d2, _mm_shufflehi_epi16(_mm_shufflelo_epi16(d2, 0x4E), 0x4E)),
                                    _mm_set1_epi16(1));
    const __m128i s10 = _mm_mullo_epi16(s, _mm_set1_epi16(10));
    __m128i fade;
    if (Soft) {
      // The high half of the product is a division by 65,536, and 65,536 / 22 rounded up is 2,979.
      // With s10 = 220 the product is 655,380, whose high half is 10.
      fade = _mm_mulhi_epu16(s10, _mm_set1_epi16(2979));  // / 22
    } else {
      const __m128i slow = _mm_mulhi_epu16(s10, _mm_set1_epi16(3641));  // / 18
      if (Firm) {
        const __m128i quick = _mm_mulhi_epu16(s10, _mm_set1_epi16(5462));  // / 12
        const __m128i soft = _mm_cmpgt_epi16(s, Softness);  // s >= softness
        // A lane-by-lane choice without a branch: lanes where soft is all ones take the quick
        // fade, the others the slow one.
        fade = _mm_or_si128(_mm_and_si128(soft, quick), _mm_andnot_si128(soft, slow));
      } else {
        fade = slow;
      }
    }
    __m128i amount = Strength(I);
    // The difference may be negative where the fade outweighs the strength. The signed comparison
    // that follows then rejects it.
    amount = _mm_min_epi16(_mm_sub_epi16(amount, fade), _mm_set1_epi16(255));
    // The same limits as in paintOne: amount at least 5 and coverage at least 15. Coverage and s
    // are repeated over a pixel's four lanes, so a pixel passes or fails as a whole.
    const __m128i painted = _mm_and_si128(_mm_cmpgt_epi16(amount, _mm_set1_epi16(4)),
                                          _mm_cmpgt_epi16(I, _mm_set1_epi16(14)));
    const int mask = _mm_movemask_epi8(painted);
    if (mask == 0) return;
    amount = _mm_and_si128(amount, painted);
    // Light and amount are each at most 255, so P is at most 65,025 and still fits an unsigned
    // lane. Its product with blend does not, hence the two halves.
    const __m128i P = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(light)), amount);
    // blend × P >> 8 from the high and low halves of the 32-bit product.
    const __m128i paint = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(blend, P), 8),
                                       _mm_srli_epi16(_mm_mullo_epi16(blend, P), 8));
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(Pair(canvas))), zero);
    const __m128i out = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(v, _mm_sub_epi16(_mm_set1_epi16(256), amount)), paint), 8);
    const auto bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(out, out)));
    // Each pixel owns eight mask bits and four of the packed bytes. Only the three colour bytes of
    // a painted pixel are written, so the unused fourth never reaches the neighbouring pixel.
    for (int pixel = 0; pixel < 2; ++pixel) {
      if ((mask >> (8 * pixel) & 1) == 0) continue;
      for (int ch = 0; ch < 3; ++ch) Store(canvas[3 * pixel + ch], static_cast<int32_t>(bytes >> (32 * pixel + 8 * ch) & 255u));
    }
  }

 private:
  static int16_t Lane(int32_t v) { return static_cast<int16_t>(v); }
  // The two pixels' bytes at p (B, G, R each) as B G R 0 B G R 0.
  static uint64_t Pair(const uint8_t* p) {
    // Both copies take four bytes, so seven bytes from p must be readable: the last one belongs to
    // a third pixel and is masked off. Callers must not use this for the last two pixels of a row.
    uint32_t first = 0, second = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&second, p + 3, 4);
    return (first & 0xFFFFFFu) | static_cast<uint64_t>(second & 0xFFFFFFu) << 32;
  }
  // I * 10 / 15 for a heavy stroke, I / thin for the others.
  __m128i Strength(__m128i I) const {
    // 2I / 3 equals I * 10 / 15, and 21,846 is 65,536 / 3 rounded up. For I = 200 both ways give
    // 133.
    if (Heavy) return _mm_mulhi_epu16(_mm_add_epi16(I, I), _mm_set1_epi16(21846));  // 2I / 3
    switch (Thin) {
      case 1: return I;
      case 2: return _mm_srli_epi16(I, 1);
      case 3: return _mm_mulhi_epu16(I, _mm_set1_epi16(21846));
      case 4: return _mm_srli_epi16(I, 2);
      default: return _mm_mulhi_epu16(I, _mm_set1_epi16(13108));
    }
  }

  __m128i Colour, Colour2, Softness;
  bool Soft, Firm, Heavy;
  int32_t Thin;
};

// Paints and empties the waiting strokes. Each band paints the whole list clipped to its own rows,
// so overlapping strokes keep their order in every row and the result does not depend on the
// number of bands. Below 50,000 units of work one band does it all. The total comes by value, so
// callers must reset their own to 0.
void Flush(std::vector<Stroke>& list, int64_t total, const Scene& scene, const WorkTeam& team) {
  if (list.empty()) return;
  const int32_t h = scene.Canvas->Height;
  const int64_t n = total > 49999 ? std::min<int64_t>(h, 4 * Parallelism::WorkerCount()) : 1;
  team.For(n, [&](int64_t b) {
    // The same formula gives one band's end and the next one's start, so the rows are split
    // without gaps or overlaps. With h = 100 and n = 8, band 1 covers rows 12 to 24.
    const int32_t r0 = static_cast<int32_t>(b * h / n), r1 = static_cast<int32_t>((b + 1) * h / n);
    for (const Stroke& stroke : list) stroke.Paint(scene, r0, r1);
  });
  list.clear();
}

}  // namespace

// Prepares the brush tip for one run. The scene keeps a plain pointer to the source, which must
// outlive it, but shares ownership of the canvas.
Scene Scene::Make(const BgrImage& source, std::shared_ptr<BgrImage> canvas, int32_t strength) {
  const OldBrush& tip = OldBrush::Tips()[0];
  Scene scene;
  scene.Source = &source;
  scene.Canvas = std::move(canvas);
  scene.TipWidth = tip.Width, scene.TipHeight = tip.Height;
  scene.HalfWidth = tip.Width / 2, scene.HalfHeight = tip.Height / 2;
  // Strength scales the tip's coverage: 130 gives k = 193, so a full tip value of 255 becomes
  // coverage 193 and Softness becomes 65.
  const int32_t k = strength / 2 + 128;
  const size_t n = static_cast<size_t>(tip.Width) * static_cast<size_t>(tip.Height);
  scene.Coverage.resize(n);
  scene.Shade.resize(n);
  scene.CoverageLanes.resize(4 * n);
  scene.LightLanes.resize(4 * n);
  for (size_t i = 0; i < n; ++i) {
    scene.Coverage[i] = static_cast<uint8_t>(std::min(255, tip.Data[4 * i + 3] * k / 255));
    scene.Shade[i] = tip.Data[4 * i + 2];
    // Each value is repeated for the four lanes of a pixel, so PairPainter can load two
    // neighbouring tip pixels directly from offset 4 * i.
    std::fill_n(scene.CoverageLanes.begin() + static_cast<std::ptrdiff_t>(4 * i), 4, scene.Coverage[i]);
    std::fill_n(scene.LightLanes.begin() + static_cast<std::ptrdiff_t>(4 * i), 4, 255 - scene.Shade[i]);
  }
  scene.Softness = k / 3 + 1;
  return scene;
}

// Lowest and highest value of each channel in cells of 16 by 16 pixels. Sizes are rounded up, so a
// width of 17 makes two columns and the last one holds a single pixel column.
Blocks::Blocks(const BgrImage& source)
    : Columns((source.Width + 15) / 16),
      Rows((source.Height + 15) / 16),
      Min(static_cast<size_t>(Columns) * static_cast<size_t>(Rows), {255, 255, 255}),
      Max(static_cast<size_t>(Columns) * static_cast<size_t>(Rows), {0, 0, 0}) {
  for (int32_t y = 0; y < source.Height; ++y) {
    for (int32_t x = 0; x < source.Width; ++x) {
      const uint8_t* p = &source.Data[At(source.Width, x, y)];
      const size_t cell = static_cast<size_t>(y / 16) * Columns + x / 16;
      for (int ch = 0; ch < 3; ++ch) {
        Min[cell][ch] = std::min(Min[cell][ch], p[ch]);
        Max[cell][ch] = std::max(Max[cell][ch], p[ch]);
      }
    }
  }
}

// A quick bound that spares most of the work of Search: false means no pixel under the stroke can
// fail Check. Right and bottom are inclusive, and whole cells are examined, so true only means
// that a failure is possible.
bool Contrast(const Blocks& blocks, const Stroke& stroke, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const int32_t c0 = Clamp(left >> 4, 0, blocks.Columns - 1), c1 = Clamp(right >> 4, 0, blocks.Columns - 1);
  const int32_t r0 = Clamp(top >> 4, 0, blocks.Rows - 1), r1 = Clamp(bottom >> 4, 0, blocks.Rows - 1);
  const int32_t colour[3] = {stroke.Blue, stroke.Green, stroke.Red};
  const int32_t colour2[3] = {stroke.Blue2, stroke.Green2, stroke.Red2};
  // Starts at 1 as Check's sum does. A blend lies between the two stroke colours, so its greatest
  // distance from a cell's values is reached at one of the ends. Colours 200 and 255 against a
  // range of 30 to 210 give 225 per channel, 676 in all.
  int32_t e = 1;
  for (int ch = 0; ch < 3; ++ch) {
    int32_t mn = 255, mx = 0;
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) {
        const size_t cell = static_cast<size_t>(r) * blocks.Columns + c;
        mn = std::min<int32_t>(mn, blocks.Min[cell][ch]);
        mx = std::max<int32_t>(mx, blocks.Max[cell][ch]);
      }
    }
    e += std::max({std::abs(mx - colour[ch]), std::abs(mn - colour[ch]), std::abs(mx - colour2[ch]),
                   std::abs(mn - colour2[ch])});
  }
  return e > 499;
}

// Half the width of the round brush at each row offset from -HalfHeight to HalfHeight - 1. With
// Radius 5, offset 3 gives 4. Rows beyond the radius get -1, which makes the column range cx + 1
// to cx - 1, an empty one.
std::vector<int32_t> Stroke::Disc() const {
  std::vector<int32_t> disc(static_cast<size_t>(2 * HalfHeight));
  for (int32_t i = -HalfHeight; i < HalfHeight; ++i) {
    const int64_t v = int64_t{Radius} * Radius - int64_t{i} * i;
    disc[static_cast<size_t>(i + HalfHeight)] = v < 0 ? -1 : IntegerSqrt(v);
  }
  return disc;
}

// True where the source differs too much from the paint this coverage would lay. Coverage below 15
// is never painted, so it never counts against the stroke.
bool Stroke::Check(int32_t coverage, const uint8_t* pixel) const {
  if (coverage < 15) return false;
  const int32_t bB = (coverage * Blue + (256 - coverage) * Blue2) >> 8;
  const int32_t bG = (coverage * Green + (256 - coverage) * Green2) >> 8;
  const int32_t bR = (coverage * Red + (256 - coverage) * Red2) >> 8;
  return std::abs(pixel[2] - bR) + std::abs(pixel[1] - bG) + std::abs(pixel[0] - bB) + 1 >= 500;
}

// Replays the stroke in painting order, step, row, column, and records where the count of failing
// pixels first exceeds the budget. The order must match Stroke::Paint, or the stop point would cut
// off the wrong pixels.
void Stroke::Scan(const Scene& scene, int64_t budget, const std::vector<int32_t>& disc) {
  const BgrImage& source = *scene.Source;
  const int32_t w = source.Width, h = source.Height;
  int64_t count = 0;
  for (int32_t i = 1; i <= Steps; ++i) {
    const int32_t cx = CentreX(i), cy = CentreY(i);
    for (int32_t r = std::max(0, cy - HalfHeight); r <= std::min(h - 1, cy + HalfHeight - 1); ++r) {
      const int32_t d = disc[static_cast<size_t>(r - cy + HalfHeight)];
      const int32_t first = std::max({cx - d, cx - HalfWidth, 0}), last = std::min({cx + d, cx + HalfWidth - 1, w - 1});
      const uint8_t* coverage = &scene.Coverage[static_cast<size_t>(r - cy + scene.HalfHeight) * scene.TipWidth];
      for (int32_t c = first; c <= last; ++c) {
        if (!Check(coverage[c - cx + scene.HalfWidth], &source.Data[At(w, c, r)])) continue;
        // An ordinary stroke stops at this very pixel, which stays unpainted. A Large one finishes
        // counting the row and stops after it, with the row painted in full.
        if (++count > budget && !Large) {
          StopStep = i, StopRow = r, StopColumn = c;
          return;
        }
      }
      if (count > budget) {
        StopStep = i, StopRow = r, StopColumn = kNoStop;
        return;
      }
    }
  }
}

// Finds the same stop point as Scan, but first tries to avoid the replay. It bounds the number of
// failures by row; with none the stroke runs to its end, with many it calls Scan, and with few it
// lists just the failing pixels.
void Stroke::Search(const Scene& scene, int64_t budget) {
  const BgrImage& source = *scene.Source;
  const int32_t w = source.Width, h = source.Height;
  const std::vector<int32_t> disc = Disc();
  struct RowRange {
    int32_t First = kNoStop, Last = -1, FirstStep = 0, LastStep = 0;
  };
  // Indexed by r - Top, so Top and Bottom must already be set and cover every row that a step
  // reaches.
  std::vector<RowRange> rows(static_cast<size_t>(Bottom - Top + 1));
  int64_t total = 0;
  for (int32_t i = 1; i <= Steps; ++i) {
    const int32_t cx = CentreX(i), cy = CentreY(i);
    for (int32_t r = std::max(0, cy - HalfHeight); r <= std::min(h - 1, cy + HalfHeight - 1); ++r) {
      const int32_t d = disc[static_cast<size_t>(r - cy + HalfHeight)];
      const int32_t first = std::max({cx - d, cx - HalfWidth, 0}), last = std::min({cx + d, cx + HalfWidth - 1, w - 1});
      if (first > last) continue;
      total += last - first + 1;
      RowRange& range = rows[static_cast<size_t>(r - Top)];
      // Last is still -1 only before the first visit, since a non-empty range ends at column 0 or
      // beyond.
      if (range.Last < 0) range.FirstStep = i;
      range.LastStep = i;
      range.First = std::min(range.First, first);
      range.Last = std::max(range.Last, last);
    }
  }
  // The worst distance over both stroke colours, so a pixel that passes here passes Check at any
  // coverage. It needs no step or tip position, so one test serves all steps.
  auto bad = [&](const uint8_t* p) {
    return std::max(std::abs(p[2] - Red), std::abs(p[2] - Red2)) +
               std::max(std::abs(p[1] - Green), std::abs(p[1] - Green2)) +
               std::max(std::abs(p[0] - Blue), std::abs(p[0] - Blue2)) + 1 >
           499;
  };
  int64_t count = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const RowRange& range = rows[k];
    for (int32_t c = range.First; c <= range.Last; ++c) {
      // Counts the pixel once for each step between the row's first and last, which can be too
      // many but never too few.
      if (bad(&source.Data[At(w, c, Top + static_cast<int32_t>(k))])) count += range.LastStep - range.FirstStep + 1;
    }
  }
  if (count == 0) return;
  // When at least about half of the covered pixels might fail, listing them would save little over
  // going through them all.
  if (total < 2 * count) {
    Scan(scene, budget, disc);
    return;
  }
  // The (step, row, column) of every covered pixel that is too far from the
  // stroke's colours; the stroke stops at the one after budget of them.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> keys;
  for (size_t k = 0; k < rows.size(); ++k) {
    const RowRange& range = rows[k];
    const int32_t r = Top + static_cast<int32_t>(k);
    for (int32_t c = range.First; c <= range.Last; ++c) {
      const uint8_t* p = &source.Data[At(w, c, r)];
      if (!bad(p)) continue;
      for (int32_t i = range.FirstStep; i <= range.LastStep; ++i) {
        const int32_t cx = CentreX(i), cy = CentreY(i);
        // The row and column ranges were widened over all steps, so each step has to be tested
        // again for whether its own disc covers the pixel.
        if (r < cy - HalfHeight || r > cy + HalfHeight - 1) continue;
        const int32_t d = disc[static_cast<size_t>(r - cy + HalfHeight)];
        if (c < std::max(cx - HalfWidth, cx - d) || c > cx + std::min(d, HalfWidth - 1)) continue;
        const int32_t coverage =
            scene.Coverage[static_cast<size_t>(r - cy + scene.HalfHeight) * scene.TipWidth + (c - cx + scene.HalfWidth)];
        if (Check(coverage, p)) keys.emplace_back(i, r, c);
      }
    }
  }
  // Within the budget the stop fields stay as they were, so StopStep must have been set to kNoStop
  // beforehand.
  if (static_cast<int64_t>(keys.size()) <= budget) return;
  auto nth = keys.begin() + static_cast<std::ptrdiff_t>(budget);
  // Tuples compare by step, then row, then column, which is the painting order. Index budget is
  // thus the first failure over the budget: with a budget of 30, the 31st. A full sort is not
  // needed.
  std::nth_element(keys.begin(), nth, keys.end());
  StopStep = std::get<0>(*nth);
  StopRow = std::get<1>(*nth);
  StopColumn = Large ? kNoStop : std::get<2>(*nth);
}

// Stamps the round tip once per step along the stroke, touching only rows r0 to r1 - 1.
// Overlapping stamps blend into the same pixel again, so the steps must stay in order. Bands with
// separate rows can run at the same time, since each reads and writes the canvas only in its own
// rows.
void Stroke::Paint(const Scene& scene, int32_t r0, int32_t r1) const {
  if (Bottom < r0 || Top >= r1 || Steps < 1) return;
  const BgrImage& source = *scene.Source;
  BgrImage& canvas = *scene.Canvas;
  const int32_t w = source.Width, h = source.Height;
  const std::vector<int32_t> disc = Disc();
  const int32_t colour[3] = {Blue, Green, Red};
  const int32_t colour2[3] = {Blue2, Green2, Red2};
  const int32_t last = std::min(Steps, StopStep);
  const int32_t* strength = StrengthTable(Heavy ? 0 : Thin);
  const PairPainter pair(*this, scene.Softness);
  // One pixel alone, as the pairs paint each of theirs.
  auto paintOne = [&](int32_t c, int32_t r, int32_t cx, size_t tipRow) {
    const size_t tip = tipRow + static_cast<size_t>(c - cx + scene.HalfWidth);
    const int32_t I = scene.Coverage[tip];
    if (I < 15) return;
    int32_t amount = strength[I];
    const uint8_t* p = &source.Data[At(w, c, r)];
    int32_t blend[3];
    // Coverage mixes the two colours: full bristles show the stroke's own, thin ones the brighter
    // second. Red 100 with Red2 200 at coverage 64 gives (6,400 + 38,400) >> 8 = 175.
    for (int ch = 0; ch < 3; ++ch) blend[ch] = (I * colour[ch] + (256 - I) * colour2[ch]) >> 8;
    const int32_t s = std::abs(p[2] - blend[2]) + 1 + std::abs(p[1] - blend[1]) + std::abs(p[0] - blend[0]);
    // Division by each of the three divisors as a constant, which the
    // compiler turns into a multiplication.
    const int32_t fade = Soft ? s * 10 / 22 : (s >= scene.Softness && Firm ? s * 10 / 12 : s * 10 / 18);
    // The paint weakens as the source moves away from the blend. With s = 90 the fade is 40 for a
    // Soft stroke, 75 for a Firm one at or past Softness and 50 otherwise.
    amount = std::min(amount - fade, 255);
    if (amount < 5) return;
    const int32_t P = (255 - scene.Shade[tip]) * amount;
    uint8_t* v = &canvas.Data[At(w, c, r)];
    // Blends over the canvas with the light of the tip as a factor. With amount 190, light 200,
    // blend 100 and canvas 255: P = 38,000, the paint is 14,843, the canvas keeps 16,830, and the
    // sum >> 8 is 123.
    for (int ch = 0; ch < 3; ++ch) Store(v[ch], (v[ch] * (256 - amount) + ((blend[ch] * P) >> 8)) >> 8);
  };
  for (int32_t i = 1; i <= last; ++i) {
    const int32_t cx = CentreX(i), cy = CentreY(i);
    int32_t rowEnd = std::min({h - 1, cy + HalfHeight - 1, r1 - 1});
    // In the stopping step no row after StopRow is painted, and earlier steps are unaffected.
    if (i == StopStep) rowEnd = std::min(rowEnd, StopRow);
    for (int32_t r = std::max({0, cy - HalfHeight, r0}); r <= rowEnd; ++r) {
      const int32_t d = disc[static_cast<size_t>(r - cy + HalfHeight)];
      const int32_t first = std::max({cx - d, cx - HalfWidth, 0});
      int32_t end = std::min({cx + d, cx + HalfWidth - 1, w - 1});
      if (i == StopStep && r == StopRow && StopColumn != kNoStop) end = std::min(end, StopColumn - 1);
      const size_t tipRow = static_cast<size_t>(r - cy + scene.HalfHeight) * scene.TipWidth;
      int32_t c = first;
      // Two pixels at a time, except at the right edge, where the bytes
      // read past the pair would belong to the next row, which another band
      // may be painting.
      for (; c < end && c + 2 < w; c += 2) {
        const size_t tip = tipRow + static_cast<size_t>(c - cx + scene.HalfWidth);
        pair.Paint(&scene.CoverageLanes[4 * tip], &scene.LightLanes[4 * tip], &source.Data[At(w, c, r)],
                   &canvas.Data[At(w, c, r)]);
      }
      // Takes the odd last pixel and whatever the pair loop left at the right edge.
      for (; c <= end; ++c) paintOne(c, r, cx, tipRow);
    }
  }
}

// Moves each channel away from the pixel's mean for a positive amount and towards it for a
// negative one; 0 changes nothing and -100 gives grey. With amount 50, the values 100, 150, 200
// become 75, 150, 225. The last row and column keep their colours.
void Saturate(BgrImage& picture, int32_t amount) {
  const int32_t w = picture.Width, h = picture.Height;
  if (w < 1 || h < 2) return;
  WorkTeam().ForRanges(h - 1, [&](int64_t first, int64_t end) {
    for (int64_t y = first; y < end; ++y) {
      uint8_t* p = &picture.Data[At(w, 0, static_cast<int32_t>(y))];
      for (int32_t x = 0; x < w - 1; ++x, p += 3) {
        // Taken before the channels are rewritten, since all three must be measured against the
        // same mean.
        const int32_t f = (p[0] + p[1] + p[2]) / 3;
        for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(Clamp(p[ch] + (p[ch] - f) * amount / 100, 0, 255));
      }
    }
  });
}

// Sharpens the inner pixels against the mean of their eight neighbours; the border stays as it is.
// Reading from a copy keeps rows already sharpened from feeding into their neighbours, whichever
// range is done first.
void Sharpen(BgrImage& picture) {
  const int32_t w = picture.Width, h = picture.Height;
  if (w < 3 || h < 3) return;
  const std::vector<uint8_t> copy = picture.Data;
  const size_t stride = static_cast<size_t>(w) * 3;
  WorkTeam().ForRanges(h - 2, [&](int64_t first, int64_t end) {
    for (int64_t y = first + 1; y < end + 1; ++y) {
      const uint8_t* row = &copy[static_cast<size_t>(y) * stride];
      uint8_t* out = &picture.Data[static_cast<size_t>(y) * stride];
      for (size_t i = 3; i < stride - 3; ++i) {
        const int32_t m = (row[i - stride - 3] + row[i - stride] + row[i - stride + 3] + row[i - 3] + row[i + 3] +
                           row[i + stride - 3] + row[i + stride] + row[i + stride + 3]) >>
                          3;
        // Five parts of the pixel less one of the mean, over four, leaves flat areas unchanged. A
        // value of 100 among a mean of 80 gives 420 >> 2 = 105.
        const int32_t e = 5 * row[i] - m;
        Store(out[i], e <= 0 ? 0 : std::min(255, e >> 2));
      }
    }
  });
}

// Scharr edge weights for each channel, left minus right and top minus bottom. It takes the
// largest signed value, not the largest magnitude, and gx and gy may come from different channels.
// The spot must not lie on the border, as all eight neighbours are read.
std::array<int32_t, 2> Gradient(const BgrImage& source, int32_t x, int32_t y) {
  const int32_t w = source.Width;
  const uint8_t* up = &source.Data[At(w, x, y - 1)];
  const uint8_t* mid = &source.Data[At(w, x, y)];
  const uint8_t* down = &source.Data[At(w, x, y + 1)];
  int32_t gx = std::numeric_limits<int32_t>::min(), gy = gx;
  for (int ch = 0; ch < 3; ++ch) {
    const int32_t TL = up[ch - 3], T = up[ch], TR = up[ch + 3], L = mid[ch - 3], R = mid[ch + 3];
    const int32_t BL = down[ch - 3], B = down[ch], BR = down[ch + 3];
    gx = std::max(gx, 3 * TL + 10 * L + 3 * BL - 3 * TR - 10 * R - 3 * BR);
    gy = std::max(gy, 3 * TL + 10 * T + 3 * TR - 3 * BL - 10 * B - 3 * BR);
  }
  return {gx, gy};
}

// Compares the two pictures around a spot by nine samples two pixels apart, clamped at the
// borders. The differences are summed with their signs, so fine detail cancels out and a shift in
// colour remains. An error of 20 in all three channels gives 60.
int32_t Difference(const BgrImage& canvas, const BgrImage& source, int32_t x, int32_t y) {
  const int32_t w = source.Width, h = source.Height;
  int32_t sums[3] = {0, 0, 0};
  for (int32_t j = -2; j <= 2; j += 2) {
    for (int32_t i = -2; i <= 2; i += 2) {
      const size_t at = At(w, Clamp(x + i, 0, w - 1), Clamp(y + j, 0, h - 1));
      for (int ch = 0; ch < 3; ++ch) sums[ch] += canvas.Data[at + ch] - source.Data[at + ch];
    }
  }
  return (std::abs(sums[0]) + std::abs(sums[1]) + std::abs(sums[2])) / 9;
}

// Runs the whole painting. The source is changed as well: Saturate recolours it first, and every
// later comparison is made with the recoloured picture. A picture under three pixels either way is
// returned as a copy, with counts left untouched.
BgrImage Paint(BgrImage& source, int32_t minSize, int32_t iterations, int32_t abstraction, int32_t strength,
               int32_t saturation, EffectContext& context, Counts* counts) {
  Counts counted;
  const int32_t w = source.Width, h = source.Height;
  if (w < 3 || h < 3) return source.Clone();
  auto canvas = std::make_shared<BgrImage>(w, h);
  std::fill(canvas->Data.begin(), canvas->Data.end(), uint8_t{255});
  // The canvas is shared with the live view from here on, so it can be seen while strokes are
  // still being laid.
  context.SetLiveViewBgr(canvas);
  DelphiRandom random = context.NewRandom(69006);
  Saturate(source, (saturation - 128) * 100 / 128);

  const Scene scene = Scene::Make(source, canvas, strength);
  const int32_t k = strength / 2 + 128;
  const Blocks blocks(source);
  const WorkTeam team(context.Cancel);
  std::vector<Stroke> list;
  int64_t total = 0;
  // Attempts per level grow with the area: 1000 by 800 pixels give 50 * 40 / 100 = 20, and small
  // pictures still get one.
  const int32_t density = std::max(1, ((h / 20) * (w / 20)) / 100);
  int32_t prevLength = 0, prevWidth = 0, factor = 0;
  const int32_t lowest = 4 * minSize;

  for (int32_t level = std::min(iterations / 2, 50) + 1800; level >= lowest; --level) {
    if (level <= 1570) {
      // Recomputed from the level each time, so the tripling near the end does not pile up. Level
      // 1000 gives 15; with 50 iterations and no tripling more is 18, hence 19 times density
      // attempts.
      factor = (1600 - level) / 40;
      if (level <= lowest + 500) factor *= 3;
    }
    if (level % 2 != 0) continue;
    context.Checkpoint();
    counted.LastLevel = level;
    const bool big = level > 1699, fine = level < 1500;
    const int32_t more = factor * iterations / 40;
    const int64_t tries = (int64_t{more >= 1 ? more : 0} + 1) * density;
    for (int64_t attempt = 0; attempt < tries; ++attempt) {
      int32_t x = random.Next(w - 2) + 1;
      int32_t y = random.Next(h - 2) + 1;
      if (!fine) {
        // The coarse strokes wait in the list to be painted together in
        // bands; a spot that one of them may reach sees them painted first.
        auto painted = [&](int32_t px, int32_t py) {
          const bool reached = std::any_of(list.begin(), list.end(), [&](const Stroke& held) {
            return py >= held.Top && py <= held.Bottom &&
                   px >= std::min(held.X0, held.X1) - held.HalfWidth && px < std::max(held.X0, held.X1) + held.HalfWidth;
          });
          if (reached) {
            Flush(list, total, scene, team);
            total = 0;
          }
          // White red bytes mark bare canvas, so a spot painted with a red of 255 also counts as
          // bare.
          return canvas->Data[At(w, px, py) + 2] != 255;
        };
        // At most 249 new spots are drawn. If none of them is bare, the last one is used anyway.
        for (int spots = 1; spots < 250 && painted(x, y); ++spots) {
          x = random.Next(w - 2) + 1;
          y = random.Next(h - 2) + 1;
        }
      }
      const auto [gx, gy] = Gradient(source, x, y);
      const int32_t A = std::abs(gx) + std::abs(gy);
      // Drawn even when the gate does not need it, which keeps the random sequence independent of
      // the level's kind. With abstraction 50 the edge strength needed varies from 451 to 500.
      const int32_t draw = random.Next(abstraction);
      ++counted.Tries;
      // Large strokes always pass, the others need a strong enough edge. Fine levels also repair
      // spots where the canvas is still off. They do not flush midway, so Difference sees the
      // canvas as the level before left it.
      if (!(A >= 10 * abstraction - draw || big || (fine && Difference(*canvas, source, x, y) > 59))) continue;
      ++counted.Strokes;

      Stroke stroke;
      const int32_t E = (A >> 7) + 1;
      // The range depends on the size of the stroke kept before this one: sizes 12 and 18 on a
      // weak edge give 1 to 5. Larger values lay weaker paint, and a strong edge narrows the range
      // towards 1.
      stroke.Thin = std::min(5, random.Next(std::max(0, (prevWidth + prevLength) / 6 - E / 4)) + 1);
      const uint8_t* colour = &source.Data[At(w, x, y)];
      stroke.Blue = colour[0], stroke.Green = colour[1], stroke.Red = colour[2];
      // The gradient points across an edge, so a quarter turn makes the stroke follow it. Below
      // 128 the direction means little and a random one is drawn.
      const double angle = A >= 128 ? static_cast<double>(FloatMath::Atan2(static_cast<float>(gy), static_cast<float>(gx))) + 1.5707
                                    : random.Next(628) / 100.0;
      int32_t length = random.Next(level / 80 + E / 2) + 2;
      int32_t width = random.Next(level / 65) + 1;
      if (big) {
        length = std::max(20, std::min(length * 180 / 100, scene.TipWidth));
        width = std::max(20, std::min(width * 220 / 100, scene.TipHeight));
      }
      const double cs = StableMath::Cos(angle), sn = StableMath::Sin(angle);
      const int32_t dx = Floor(cs * length), dy = Floor(sn * length);
      // The start is kept inside the picture, but the far end may lie outside it; the painting
      // loops clip those pixels.
      stroke.X0 = Clamp(x - dx, 0, w - 1), stroke.Y0 = Clamp(y - dy, 0, h - 1);
      stroke.X1 = x + dx, stroke.Y1 = y + dy;
      stroke.Radius = std::min(width, scene.TipHeight - 1);
      prevLength = length, prevWidth = stroke.Radius;
      // Capped at half the tip, so that tip offsets computed from a stroke's pixels stay inside
      // the tip's arrays.
      stroke.HalfWidth = std::min(stroke.Radius * 143 / 100, scene.HalfWidth);
      stroke.HalfHeight = std::min(stroke.Radius * 143 / 100, scene.HalfHeight);
      stroke.Red2 = std::min(255, 2 * stroke.Red);
      stroke.Green2 = std::min(255, 2 * stroke.Green);
      stroke.Blue2 = std::min(255, 2 * stroke.Blue);
      // Level 1700 itself is Large but not Heavy, so its strokes use Thin and keep the single
      // budget.
      stroke.Heavy = level > 1700;
      stroke.Large = big;
      // Soft is for late, small strokes on strong edges and takes precedence over Firm when the
      // fade is chosen.
      stroke.Soft = !(lowest + k / 3 + 50 < level || stroke.Radius > 25 || length > 25) && A >= 1152;
      stroke.Firm = stroke.Radius > 4 || length > 4 || A < 2048;
      int64_t budget = int64_t{stroke.Radius} * length;
      if (level > 1700) budget *= 3;

      if (!big) {
        // How far the stroke may reach each way before the colour changes.
        int32_t reach[2];
        // Walks from the spot both ways and shortens the stroke where the colour jumps by 180 or
        // more. Half the radius is held back so the round end does not spill far over the edge: a
        // jump at i = 12 with Radius 6 leaves a reach of 8.
        for (int side = 0; side < 2; ++side) {
          const int32_t s = side == 0 ? -1 : 1;
          reach[side] = length;
          for (int32_t i = 1; i <= length; ++i) {
            const int32_t px = x + s * Floor(i * cs), py = y + s * Floor(i * sn);
            if (px < 0 || py < 0 || px >= w || py >= h) {
              reach[side] = i - 1;
              break;
            }
            const uint8_t* p = &source.Data[At(w, px, py)];
            if (std::abs(p[2] - stroke.Red) + std::abs(p[1] - stroke.Green) + std::abs(p[0] - stroke.Blue) >= 180) {
              reach[side] = std::max(0, i - 1 - stroke.Radius / 2);
              break;
            }
          }
        }
        stroke.X0 = Clamp(x - Floor(reach[0] * cs), 0, w - 1);
        stroke.Y0 = Clamp(y - Floor(reach[0] * sn), 0, h - 1);
        stroke.X1 = x + Floor(reach[1] * cs);
        stroke.Y1 = y + Floor(reach[1] * sn);
      }
      const int64_t ex = int64_t{stroke.X1} - stroke.X0, ey = int64_t{stroke.Y1} - stroke.Y0;
      // One step for each whole pixel of length. A length below one gives 0 steps, and such a
      // stroke paints nothing.
      stroke.Steps = ToInt32(std::floor(std::sqrt(static_cast<double>(ey * ey + ex * ex))));
      stroke.Top = std::max(0, std::min(stroke.Y0, stroke.Y1) - stroke.HalfHeight);
      // The extra -1 matches the disc, whose last row is HalfHeight - 1 below its centre.
      stroke.Bottom = std::min(h - 1, std::max(stroke.Y0, stroke.Y1) - 1 + stroke.HalfHeight);
      // Must be set before Search, which writes the stop fields only when the budget is exceeded.
      stroke.StopStep = kNoStop;
      if (stroke.Steps > 0 &&
          Contrast(blocks, stroke, std::max(0, std::min(stroke.X0, stroke.X1) - stroke.HalfWidth), stroke.Top,
                   std::min(w - 1, std::max(stroke.X0, stroke.X1) - 1 + stroke.HalfWidth), stroke.Bottom)) {
        stroke.Search(scene, budget);
        ++counted.Searches;
      }
      // An estimate of the pixels visited, which Flush uses to decide whether bands are
      // worthwhile.
      total += int64_t{stroke.Steps} * (2 * stroke.HalfHeight) * (2 * stroke.HalfWidth);
      list.push_back(stroke);
    }
    // Nothing may stay waiting past a level, because the next one reads the canvas.
    Flush(list, total, scene, team);
    total = 0;
    PauseGate::Wait();
    if (context.Progress) context.Progress(std::min(99, (1850 - level) * 100 / std::max(1, 1850 - lowest)));
  }
  for (int pass = 0; pass < 3; ++pass) Sharpen(*canvas);
  if (counts != nullptr) *counts = counted;
  // The live view may still hold the shared canvas, so the caller gets a picture of its own.
  return canvas->Clone();
}

// Brings the five parameters into the painter's ranges and runs it on a BGR picture. Abstraction
// is only clamped, so the edge strength a stroke needs is at most 1,000.
PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t iterations, int32_t abstraction,
                  int32_t strength, int32_t saturation, EffectContext& context) {
  const int32_t m = OldPaintings::Contrast(minSize, 50, 20);
  const int32_t n = OldPaintings::Contrast(iterations, 50, 20);
  const int32_t a = Clamp(abstraction, 0, 100);
  const int32_t s = OldPaintings::Contrast(strength, 130, 51);
  const int32_t t = OldPaintings::Contrast(saturation, 130, 51);
  return OldPaintings::RunOnBgr(source, [&](BgrImage& picture) { return Paint(picture, m, n, a, s, t, context); });
}

namespace {
// Registers by being constructed during static initialization; nothing here calls it.
const EffectRegistration registration{310, &Apply};
}  // namespace

}  // namespace gr::Impressionist
