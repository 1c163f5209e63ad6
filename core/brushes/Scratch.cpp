/*
 * Draws a turned and scaled tip into a square of premultiplied pixels, scores it on a grid against
 * a target, shades it and blends it onto a canvas. Pixels is the shared state: the drawing canvas
 * writes it, while Compare, Commit and Emboss read or change it directly, so a stamp has to be
 * drawn and flushed before they run, and relief belongs before Commit if it is to show. Tips pass
 * through TipForSize first, which picks a reduced level from caches. The SSE2 loops and the plain
 * loops after them compute the same values and must be changed together.
 */
#include "core/brushes/Scratch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/effects/WorkTeam.h"

namespace gr {
namespace {

// The mipmap levels of the tips stamped with mipmap sampling, made once per
// tip instead of once per stamp. The cache holds the tip itself, so its
// address stays its own; the oldest tips leave when it grows past a limit.
struct TipLevels {
  std::shared_ptr<const PixelBuffer> Tip;
  std::vector<std::shared_ptr<const PixelBuffer>> Chain;  // level 1, 2, ...
};

// Finds or adds the tip's entry, matched by address, and halves its last level until the wanted
// one exists. The lock is held while halving, so two threads never build the same level twice, at
// the price of making the others wait.
std::shared_ptr<const PixelBuffer> SharedMipmapLevel(const std::shared_ptr<const PixelBuffer>& tip, int level) {
  static std::mutex lock;
  static std::deque<TipLevels> cache;
  std::lock_guard guard(lock);
  auto entry = std::find_if(cache.begin(), cache.end(), [&](const TipLevels& t) { return t.Tip == tip; });
  if (entry == cache.end()) {
    // Drops the entry added first, however recently it was used. Levels already handed out live on
    // through their shared pointers.
    if (cache.size() >= 512) cache.pop_front();
    cache.push_back({tip, {}});
    entry = cache.end() - 1;
  }
  std::vector<std::shared_ptr<const PixelBuffer>>& chain = entry->Chain;
  while (static_cast<int>(chain.size()) < level) {
    // Refers to the picture and not to the vector's element, so the push_back below may move the
    // chain without harm.
    const PixelBuffer& last = chain.empty() ? *tip : *chain.back();
    if (last.Width <= 1 && last.Height <= 1) break;
    chain.push_back(std::make_shared<const PixelBuffer>(ImageSampler::HalveForMipmap(last)));
  }
  // The chain ends at 1 x 1, so a deeper level is clamped to its last picture: level 5 with two
  // levels gives index min(5, 2) - 1 = 1. Level 0, or a tip that is already 1 x 1, gives the tip
  // itself.
  return level <= 0 || chain.empty() ? tip : chain[static_cast<size_t>(std::min<int>(level, static_cast<int>(chain.size())) - 1)];
}

// The same through the levels each thread has asked for, without the
// shared cache's lock and search. A kept level holds its tip, so no other
// picture takes the tip's address while it is kept.
std::shared_ptr<const PixelBuffer> MipmapLevel(const std::shared_ptr<const PixelBuffer>& tip, int level) {
  struct Kept {
    std::shared_ptr<const PixelBuffer> Tip, Level;
  };
  struct Key {
    const PixelBuffer* Tip;
    int Level;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<const void*>()(k.Tip) * 31 + static_cast<size_t>(k.Level); }
  };
  thread_local std::unordered_map<Key, Kept, KeyHash> kept;
  const Key key{tip.get(), level};
  if (auto found = kept.find(key); found != kept.end()) return found->second.Level;
  // Emptying the whole map bounds what one thread keeps alive; a level dropped here is fetched
  // again from the shared cache.
  if (kept.size() >= 1024) kept.clear();
  std::shared_ptr<const PixelBuffer> found = SharedMipmapLevel(tip, level);
  kept.emplace(key, Kept{tip, found});
  return found;
}

// The ink box of a tip picture, searched once per thread and tip. A kept
// box holds its picture, so no other picture takes that address meanwhile.
ImageSampler::InkBox InkOf(const std::shared_ptr<const PixelBuffer>& picture) {
  struct Kept {
    std::shared_ptr<const PixelBuffer> Picture;
    ImageSampler::InkBox Box;
  };
  thread_local std::unordered_map<const PixelBuffer*, Kept> kept;
  if (auto found = kept.find(picture.get()); found != kept.end()) return found->second.Box;
  if (kept.size() >= 1024) kept.clear();
  // The box is returned by value, so a later clear of the map cannot pull it from under the
  // caller.
  return kept.emplace(picture.get(), Kept{picture, ImageSampler::FindInkBox(*picture)}).first->second.Box;
}

}  // namespace

// Both the result and sampling matter to the caller, who must draw with the pair. Cubic sampling,
// another mipmap mode, or a side that is zero, negative or NaN returns the tip and leaves sampling
// as it was.
std::shared_ptr<const PixelBuffer> TipForSize(const std::shared_ptr<const PixelBuffer>& tip, double side,
                                              SamplingOptions& sampling) {
  // Nearest mipmaps: the level the sampler would choose for this reduction
  // (round(log2 of the linear scale)), taken from the tip's cached chain.
  if (sampling.UseCubic || sampling.Mipmap != MipmapMode::Nearest || !(side > 0)) return tip;
  const double sx = static_cast<double>(tip->Width) / side, sy = static_cast<double>(tip->Height) / side;
  const double area = sx * sy;
  // Works on the area to avoid a logarithm: level n + 1 is reached once the area is at least 2^(2n
  // + 1), that is, a linear scale of 2^(n + 0.5). A 256 x 256 tip at side 60 has area 18.2, past 2
  // and 8 but not 32, so it takes level 2.
  int level = 0;
  while (level < 62 && area > 1.0 && area >= std::ldexp(1.0, 2 * level + 1)) ++level;
  // The picture is already reduced, so leaving mipmaps on would let the sampler reduce it a second
  // time.
  sampling.Mipmap = MipmapMode::None;
  return MipmapLevel(tip, level);
}

// Drawing is built on the buffer of Pixels, which is initialised first because it is declared
// first. Resizing Pixels later would leave the canvas on freed memory.
Scratch::Scratch(int32_t size)
    : Pixels(static_cast<size_t>(size) * static_cast<size_t>(size)),
      Size(size),
      Half(size / 2),
      Drawing(std::make_unique<Canvas>(Pixels.data(), size, size)) {}

// Pixels beyond the radius keep earlier stamps, and a source-over tip would blend with them, so
// the radius has to cover the turned tip, whose corners reach about 0.71 * size from the centre.
void Scratch::Stamp(const Brush& brush, float angle, int32_t size, int32_t radius, const SamplingOptions& sampling,
                    const Paint& paint) {
  const int32_t lo = std::max(0, Half - radius), hi = std::min(Half + radius + 1, Size);
  // The square is cleared behind the canvas's back, so pending drawing is finished first and the
  // canvas is told afterwards that its pixels changed.
  Drawing->Flush();
  for (int32_t r = lo; r < hi; ++r) {
    std::fill_n(Pixels.begin() + static_cast<ptrdiff_t>(r) * Size + lo, std::max(0, hi - lo), 0u);
  }
  Drawing->MarkDirty();
  DrawTip(*Drawing, brush, angle, size, sampling, paint, nullptr);
}

// With source-over a pixel depends on its own old value and the tip at that place, so it can be
// drawn alone. An image filter may bring in neighbouring pixels, which a grid would miss.
bool Scratch::StampsOnGrid(const Paint& paint) { return paint.Blend == BlendMode::SrcOver && !paint.ImageFilter; }

// Does not test the paint; the caller has to ask StampsOnGrid first. Threads working at once need
// parts that do not overlap, as each clears its part before drawing.
void Scratch::StampPart(const Brush& brush, float angle, int32_t size, const SamplingOptions& sampling,
                        const Paint& paint, const ScratchWindow& part) {
  if (part.Empty()) return;
  for (int32_t r = part.y0; r <= part.y1; ++r) {
    std::fill_n(Pixels.begin() + static_cast<ptrdiff_t>(r) * Size + part.x0, part.x1 - part.x0 + 1, 0u);
  }
  // A canvas of its own keeps threads off the shared state of Drawing, which is therefore neither
  // flushed nor marked here.
  Canvas own(Pixels.data(), Size, Size);
  const Canvas::PixelGrid grid{part.x0, part.y0, part.x1, part.y1, 1};
  DrawTip(own, brush, angle, size, sampling, paint, &grid);
}

void Scratch::StampGrid(const Brush& brush, float angle, int32_t size, int32_t radius,
                        const SamplingOptions& sampling, const Paint& paint, const ScratchWindow& window, int32_t step,
                        int32_t origin) {
  // A step below 1 also takes the whole stamp, because AlignUp divides by the step.
  if (!StampsOnGrid(paint) || step < 1) {
    Stamp(brush, angle, size, radius, sampling, paint);
    return;
  }
  // Takes the window's first grid pixel as Compare does, so both must get the same window, step
  // and origin. With step 4 and origin 3, a bound of 10 becomes 3 + 4 * 2 = 11.
  Canvas::PixelGrid grid{AlignUp(window.x0, step, origin), AlignUp(window.y0, step, origin), window.x1, window.y1, step};
  Drawing->Flush();
  for (int32_t r = grid.Y0; r <= grid.Y1; r += step) {
    // Old values must go from the grid pixels, or source-over would blend the new tip with the
    // last one.
    for (int32_t c = grid.X0; c <= grid.X1; c += step) Pixels[static_cast<size_t>(r) * Size + c] = 0;
  }
  Drawing->MarkDirty();
  DrawTip(*Drawing, brush, angle, size, sampling, paint, &grid);
}

void Scratch::DrawTip(Canvas& on, const Brush& brush, float angle, int32_t size, const SamplingOptions& sampling,
                      const Paint& paint, const Canvas::PixelGrid* grid) const {
  // Without an image or a size nothing is drawn, and the caller's cleared pixels stay clear, so
  // Compare counts nothing there.
  if (!brush.Image || size <= 0) return;
  const float half = 0.5f * static_cast<float>(size);
  SamplingOptions drawn = sampling;
  // TipForSize changes its sampling argument, hence the copy. Holding the shared pointer keeps the
  // picture alive to the end of the call, even if another thread pushes it out of the cache.
  const std::shared_ptr<const PixelBuffer> image = TipForSize(brush.Image, 2.0 * half, drawn);
  on.Save();
  // The origin moves to the centre before the turn, so the tip, laid symmetrically about 0, turns
  // in place.
  on.Translate(static_cast<float>(Half), static_cast<float>(Half));
  on.RotateDegrees(static_cast<float>(angle * 57.29577951308232));
  // The source spans the chosen level, which may be smaller than the brush image, while the
  // destination keeps the asked size; the level thus changes the sampling and not the stamp's
  // extent.
  const Rect src{0.0f, 0.0f, static_cast<float>(image->Width), static_cast<float>(image->Height)};
  const Rect dst{-half, -half, half, half};
  if (grid) {
    const ImageSampler::InkBox ink = InkOf(image);
    Canvas::PixelGrid inked = *grid;
    inked.Ink = &ink;
    on.DrawImageRectOnGrid(*image, src, dst, drawn, &paint, inked);
  } else {
    on.DrawImageRect(*image, src, dst, drawn, &paint);
  }
  on.Restore();
  // Other methods read Pixels directly, so the drawing must have landed before this returns.
  on.Flush();
}

// Scratch column x covers picture column x + ox, which must lie in 0 .. width - 1. For lo 10, hi
// 60, ox -20 and width 30 the columns are 20 to 49. A scratch wholly off the picture gives crossed
// bounds, which Empty reports.
ScratchWindow Scratch::Window(int32_t lo, int32_t hi, int32_t ox, int32_t oy, int32_t width, int32_t height) {
  return {std::max(lo, -ox), std::max(lo, -oy), std::min(width - ox - 1, hi), std::min(height - oy - 1, hi)};
}

namespace {

#if defined(__SSE2__)
// BrushKit::BlendOver of four pixels: each byte s + ((t + t / 128) >> 8)
// mod 256 with t = d (255 - alpha(s)), in 16-bit lanes (t + t / 128 stays
// below 65536); an opaque s gives t = 0, so s itself.
inline __m128i BlendOverFour(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128(), bytes = _mm_set1_epi16(0xFF);
  const __m128i k = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(s, 24));
  // Copies 255 - alpha into both halves of each lane; the unpacking below then spreads it over the
  // four channels of its pixel.
  const __m128i pairs = _mm_or_si128(k, _mm_slli_epi32(k, 16));
  auto half = [&](__m128i sh, __m128i dh, __m128i kh) {
    __m128i t = _mm_mullo_epi16(dh, kh);
    // The largest product, 255 * 255 = 65025, becomes 65025 + 508 = 65533 and still fits; shifted,
    // it gives 255, so a clear source leaves a full channel unchanged.
    t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 7)), 8);
    // The mask does the mod 256, and it leaves the pack below no value to saturate.
    return _mm_and_si128(_mm_add_epi16(sh, t), bytes);
  };
  const __m128i low = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(pairs, pairs));
  const __m128i high = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(pairs, pairs));
  return _mm_packus_epi16(low, high);
}

// BrushKit::ColourDistance of four pixel pairs, in 32-bit lanes:
// 2 |dA| + |dR| + |dG| + |dB| from the bytes' absolute differences.
inline __m128i DistanceFour(__m128i a, __m128i b) {
  // Of the two saturating differences one is 0, so their OR is the absolute difference.
  const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  const __m128i bytes = _mm_set1_epi32(0x00FF00FF);
  // Each lane now holds |dB| + |dG| in its low half and |dR| + |dA| in its high half. The
  // multiply-add by 1 joins the halves, and d >> 24 adds alpha its second time.
  const __m128i pairs = _mm_add_epi16(_mm_and_si128(d, bytes), _mm_and_si128(_mm_srli_epi32(d, 8), bytes));
  return _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi16(1)), _mm_srli_epi32(d, 24));
}
#endif

}  // namespace

// A positive Gain means the stamp brings the canvas closer to the target. One index serves both
// pictures, so they must have the same width, and the window must already be clipped by Window for
// this offset.
TrialScore Scratch::Compare(const PixelBuffer& target, const PixelBuffer& canvas, int32_t ox, int32_t oy,
                            const ScratchWindow& window, int32_t step, int32_t origin, int32_t penalty) const {
  TrialScore score;
  if (window.Empty()) return score;
  const int64_t W = target.Width;
  for (int32_t r = AlignUp(window.y0, step, origin); r <= window.y1; r += step) {
    int32_t c = AlignUp(window.x0, step, origin);
#if defined(__SSE2__)
    // Four grid pixels at a time; the sums are of whole numbers, so their
    // order does not matter. Clear stamp pixels count for nothing.
    const uint32_t* stamp = &Pixels[static_cast<size_t>(r) * Size];
    // With a negative ox this may wrap as unsigned; adding a column of the clipped window wraps it
    // back into range.
    const size_t row = static_cast<size_t>((oy + r) * W + ox);
    const __m128i zero = _mm_setzero_si128(), penalised = _mm_set1_epi32(-penalty);
    __m128i gains = zero, befores = zero, afters = zero;
    for (; c + 3 * step <= window.x1; c += 4 * step) {
      const __m128i s = _mm_setr_epi32(static_cast<int>(stamp[c]), static_cast<int>(stamp[c + step]),
                                       static_cast<int>(stamp[c + 2 * step]), static_cast<int>(stamp[c + 3 * step]));
      const __m128i clear = _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), zero);
      // One bit per pixel whose stamp alpha is not 0.
      const int inked = ~_mm_movemask_ps(_mm_castsi128_ps(clear)) & 15;
      if (inked == 0) continue;
      uint32_t t[4], m[4];
      for (int k = 0; k < 4; ++k) {
        const size_t at = row + static_cast<size_t>(c + k * step);
        t[k] = target.Pixels[at];
        m[k] = CanvasPixel(canvas, at);
      }
      const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
      const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
      // Clear lanes are zeroed here and in after, so they add nothing to the sums.
      const __m128i before = _mm_andnot_si128(clear, DistanceFour(tv, mv));
      const __m128i after = _mm_andnot_si128(clear, DistanceFour(tv, BlendOverFour(s, mv)));
      __m128i gain = _mm_sub_epi32(before, after);
      if (penalty > 0) {
        // A clear lane has a zero before as well, so it is taken out, or it would be charged the
        // penalty.
        const __m128i matched = _mm_andnot_si128(clear, _mm_cmpeq_epi32(before, zero));
        gain = _mm_or_si128(_mm_andnot_si128(matched, gain), _mm_and_si128(matched, penalised));
      }
      gains = _mm_add_epi32(gains, gain);
      befores = _mm_add_epi32(befores, before);
      afters = _mm_add_epi32(afters, after);
      score.Count += __builtin_popcount(static_cast<unsigned>(inked));
    }
    // Lanes are emptied once per row. One distance is at most 5 * 255 = 1275, so a 32-bit lane has
    // room for over a million pixels.
    alignas(16) int32_t sums[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums[0]), gains);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums[1]), befores);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums[2]), afters);
    for (int k = 0; k < 4; ++k) score.Gain += sums[0][k], score.Before += sums[1][k], score.After += sums[2][k];
#endif
    // Finishes the up to three grid pixels left in the row, or does the whole row where SSE2 is
    // missing.
    for (; c <= window.x1; c += step) {
      const uint32_t s = Pixels[static_cast<size_t>(r) * Size + c];
      if ((s >> 24) == 0) continue;
      const size_t k = static_cast<size_t>((oy + r) * W + ox + c);
      const uint32_t t = target.Pixels[k], m = CanvasPixel(canvas, k);
      const int32_t before = BrushKit::ColourDistance(t, m);
      const int32_t after = BrushKit::ColourDistance(t, BrushKit::BlendOver(s, m));
      // With penalty 30, a pixel that matched and would be 12 off after the stamp scores -30, not
      // -12. Before and After keep the plain distances, so their difference need not equal Gain.
      score.Gain += before == 0 && penalty > 0 ? -penalty : before - after;
      score.Before += before;
      score.After += after;
      ++score.Count;
    }
  }
  return score;
}


void Scratch::Commit(PixelBuffer& canvas, int32_t ox, int32_t oy, const ScratchWindow& window, bool parallel) const {
  if (window.Empty()) return;
  const int64_t W = canvas.Width;
  // Each call handles one row and writes canvas pixels of that row alone, so rows may run in any
  // order or at once.
  auto row = [&](int64_t i) {
    const int32_t r = window.y0 + static_cast<int32_t>(i);
    const uint32_t* from = &Pixels[static_cast<size_t>(r) * Size];
    uint32_t* to = &canvas.Pixels[static_cast<size_t>((r + oy) * W + ox)];
    int32_t c = window.x0;
#if defined(__SSE2__)
    // Four at a time: clear stamp pixels are left alone, the others blended
    // and stored one by one (each canvas pixel still one atomic access).
    const __m128i clear = _mm_setzero_si128();
    for (; c + 3 <= window.x1; c += 4) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + c));
      const int inked = ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), clear))) & 15;
      if (inked == 0) continue;
      uint32_t d[4];
      for (int k = 0; k < 4; ++k) d[k] = std::atomic_ref<uint32_t>(to[c + k]).load(std::memory_order_relaxed);
      alignas(16) uint32_t out[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), BlendOverFour(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d))));
      for (int k = 0; k < 4; ++k) {
        // Storing a clear lane would put back the value loaded above, undoing what another thread
        // may have written there since.
        if (inked & (1 << k)) std::atomic_ref<uint32_t>(to[c + k]).store(out[k], std::memory_order_relaxed);
      }
    }
#endif
    for (; c <= window.x1; ++c) {
      const uint32_t s = from[c];
      if ((s >> 24) == 0) continue;
      std::atomic_ref<uint32_t> d(to[c]);
      d.store(BrushKit::BlendOver(s, d.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    }
  };
  const int64_t rows = window.y1 - window.y0 + 1;
  if (parallel) {
    WorkTeam().For(rows, row);
  } else {
    for (int64_t i = 0; i < rows; ++i) row(i);
  }
}

void Scratch::Relief(int32_t size, int32_t strength, int32_t first, int32_t last, bool parallel) {
  if (last < first) return;
  Drawing->Flush();
  Emboss(size, strength, first, last, first, last, parallel);
  Drawing->MarkDirty();
}

// Rows are clipped, but first and last still bound the columns, so bands done separately give the
// same pixels as one Relief over all the rows.
void Scratch::ReliefRows(int32_t size, int32_t strength, int32_t first, int32_t last, int32_t r0, int32_t r1) {
  Emboss(size, strength, first, last, std::max(r0, first), std::min(r1, last), false);
}

void Scratch::Emboss(int32_t size, int32_t strength, int32_t first, int32_t last, int64_t r0, int64_t r1,
                     bool parallel) {
  // R is the diamond's reach, three quarters of the size: 75 for size 100. The minimum of 1 keeps
  // the division by R below valid for tiny sizes.
  const int32_t R = std::max(1, size / 2 + size / 4);
  const int64_t rows = r1 - r0 + 1;
  if (rows <= 0) return;
  // The falloff (D * D / 255 of D = 255 - distance * 255 / R) by distance
  // from the centre, and the slope term by alpha difference, made once.
  std::vector<int32_t> falloff(static_cast<size_t>(R));
  // With R = 75 and d = 25, D is 255 - 85 = 170 and the falloff 170 * 170 / 255 = 113; at the
  // centre it is 255.
  for (int32_t d = 0; d < R; ++d) {
    const int32_t D = 255 - d * 255 / R;
    falloff[static_cast<size_t>(d)] = D * D / 255;
  }
  int32_t slope[161];
  // Two differences clamped to -40 .. 40 are at most 80 apart, so 161 entries cover them; the
  // pointer slopes is moved by 80 to take negative indices.
  for (int32_t w = -80; w <= 80; ++w) slope[w + 80] = w * strength / 10;
  // Byte access: rows write colour bytes while neighbouring rows read only
  // alpha bytes, distinct memory for every thread.
  uint8_t* const bytes = reinterpret_cast<uint8_t*>(Pixels.data());
  const int32_t side = Size, half = Half;
  // Below this strength every product of the four-at-a-time relief stays
  // under 2^24.
  const bool vectors = std::abs(strength) <= 1000;
  auto row = [&, bytes, side, half, R](int64_t index) {
    const auto r = static_cast<int32_t>(r0 + index);
    const int32_t dy = std::abs(r - half);
    // Half the diamond's width in this row. It keeps |c - half| + dy at R - 1 or less, inside the
    // falloff table; a row beyond the diamond makes it negative, and from then passes to.
    const int32_t e = R - 1 - dy;
    const int32_t from = std::max(first, half - e), to = std::min(last, half + e);
    const int32_t* const ramp = falloff.data();
    const int32_t* const slopes = slope + 80;
    // p[3] is the pixel's alpha, and p[-1], p[7] and the same byte one row up or down are its
    // neighbours' alphas. They exist because first is at least 1 and last at most Size - 2.
    uint8_t* p = bytes + 4 * (static_cast<size_t>(r) * side + from);
    const ptrdiff_t down = 4 * static_cast<ptrdiff_t>(side);
    int32_t c = from;
#if defined(__SSE2__)
    // Four pixels at a time. The products and quotients are of whole
    // numbers below 2^24 in floats, so the truncated quotients are those of
    // the integer division; the pixels left alone are found by masks, and
    // only the changed colour bytes are written.
    if (vectors) {
      const __m128i faint = _mm_set1_epi32(5), low = _mm_set1_epi32(-40), high = _mm_set1_epi32(40);
      const __m128i lowE = _mm_set1_epi32(-50), highE = _mm_set1_epi32(50), byte = _mm_set1_epi32(255);
      const __m128 b255 = _mm_set1_ps(255.0f), b512 = _mm_set1_ps(1.0f / 512.0f);
      // Clamps of 32-bit lanes whose values fit in 16 bits.
      auto clamp = [](__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); };
      auto quotient = [&](__m128 product) { return _mm_cvttps_epi32(_mm_div_ps(product, b255)); };
      for (; c + 3 <= to; c += 4, p += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i A = _mm_srli_epi32(pixels, 24);
        __m128i active = _mm_cmpgt_epi32(A, faint);
        if (_mm_movemask_epi8(active) == 0) continue;
        const __m128i left = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4)), 24);
        const __m128i right = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), 24);
        // The rows above and below are read byte by byte, as another thread may be writing their
        // colour bytes; whole pixels are loaded from this row alone.
        const __m128i up = _mm_setr_epi32(p[3 - down], p[7 - down], p[11 - down], p[15 - down]);
        const __m128i below = _mm_setr_epi32(p[down + 3], p[down + 7], p[down + 11], p[down + 15]);
        const __m128i wx = clamp(_mm_sub_epi32(right, left), low, high);
        const __m128i wy = clamp(_mm_sub_epi32(below, up), low, high);
        active = _mm_andnot_si128(_mm_cmpeq_epi32(wx, wy), active);
        if (_mm_movemask_epi8(active) == 0) continue;
        alignas(16) int32_t d[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_sub_epi32(wx, wy));
        const __m128i slopeOf = _mm_setr_epi32(slopes[d[0]], slopes[d[1]], slopes[d[2]], slopes[d[3]]);
        const int32_t k0 = std::abs(c - half) + dy, k1 = std::abs(c + 1 - half) + dy;
        const int32_t k2 = std::abs(c + 2 - half) + dy, k3 = std::abs(c + 3 - half) + dy;
        const __m128 rampOf = _mm_cvtepi32_ps(_mm_setr_epi32(ramp[k0], ramp[k1], ramp[k2], ramp[k3]));
        const __m128 a = _mm_cvtepi32_ps(A);
        const __m128i squares = quotient(_mm_mul_ps(a, a));
        // With strength at most 1000 a slope is at most 8000, so the products stay near 2 million,
        // and the quotients fit the 16 bits the clamp needs.
        const __m128i B = quotient(_mm_mul_ps(_mm_cvtepi32_ps(squares), _mm_cvtepi32_ps(slopeOf)));
        const __m128i E = clamp(quotient(_mm_mul_ps(rampOf, _mm_cvtepi32_ps(B))), lowE, highE);
        active = _mm_andnot_si128(_mm_cmpeq_epi32(E, _mm_setzero_si128()), active);
        const int lanes = _mm_movemask_ps(_mm_castsi128_ps(active));
        if (lanes == 0) continue;
        const __m128i darker = _mm_cmplt_epi32(E, _mm_setzero_si128());
        const __m128i dim = _mm_sub_epi32(byte, _mm_srli_epi32(_mm_max_epi16(E, _mm_sub_epi32(_mm_setzero_si128(), E)), 1));
        const __m128 e = _mm_cvtepi32_ps(E);
        alignas(16) uint32_t out[3][4];
        for (int b = 0; b < 3; ++b) {
          const __m128i v = _mm_and_si128(_mm_srli_epi32(pixels, 8 * b), byte);
          const __m128i dark = _mm_srli_epi32(_mm_mullo_epi16(dim, v), 8);
          // 1/512 is an exact power of two, so multiplying by it and truncating matches the
          // integer division by 512.
          const __m128i step = _mm_cvttps_epi32(_mm_mul_ps(_mm_mul_ps(e, _mm_cvtepi32_ps(_mm_sub_epi32(A, v))), b512));
          const __m128i light = clamp(_mm_add_epi32(v, step), _mm_setzero_si128(), byte);
          _mm_store_si128(reinterpret_cast<__m128i*>(out[b]),
                          _mm_or_si128(_mm_and_si128(darker, dark), _mm_andnot_si128(darker, light)));
        }
        for (int k = 0; k < 4; ++k) {
          if ((lanes >> k & 1) == 0) continue;
          for (int b = 0; b < 3; ++b) p[4 * k + b] = static_cast<uint8_t>(out[b][k]);
        }
      }
    }
#endif
    for (; c <= to; ++c, p += 4) {
      const int32_t A = p[3];
      if (A <= 5) continue;
      const int32_t wx = std::clamp(p[7] - p[-1], -40, 40);
      const int32_t wy = std::clamp(p[down + 3] - p[3 - down], -40, 40);
      // Equal differences across and down cancel out, so an even slope along that diagonal stays
      // unshaded.
      if (wx == wy) continue;
      const int32_t B = (A * A / 255) * slopes[wx - wy] / 255;
      // For A = 255, wx = 40, wy = 0 and strength 50 the slope is 200 and B is 200; at falloff 113
      // that makes 88, clamped to 50.
      const int32_t E = std::clamp(ramp[std::abs(c - half) + dy] * B / 255, -50, 50);
      if (E == 0) continue;
      for (size_t b = 0; b < 3; ++b) {
        const int32_t v = p[b];
        // E = -50 darkens 200 to (230 * 200) >> 8 = 179. A positive E moves the colour towards
        // alpha, since a premultiplied colour may not exceed it: with E = 50 and A = 255, 100
        // becomes 100 + 7750 / 512 = 115.
        const int32_t out = E < 0 ? ((255 - std::abs(E) / 2) * v) >> 8 : std::clamp(v + E * (A - v) / 512, 0, 255);
        p[b] = static_cast<uint8_t>(out);
      }
    }
  };
  if (parallel) {
    WorkTeam().For(rows, row);
  } else {
    for (int64_t i = 0; i < rows; ++i) row(i);
  }
}

// Takes two pixels beyond the unturned tip on each side, clamped so that each pixel has
// neighbours: Half 50 and size 20 give 38 to 62.
void Scratch::ReliefCentre(int32_t size, int32_t strength) {
  Relief(size, strength, std::max(Half - size / 2 - 2, 1), std::min(Half + size / 2 + 2, Size - 2), false);
}

std::shared_ptr<const ColourFilter> StampTint(uint32_t pixel) {
  const uint32_t a = pixel >> 24;
  uint32_t straight = 0;
  if (a == 255) {
    straight = pixel;
  } else if (a != 0) {
    // Undoes the premultiplication with rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    // The cap holds a colour above its alpha at 255, and alpha 0 never reaches this division.
    auto channel = [a](uint32_t c) { return std::min<uint32_t>((c * 255 + a / 2) / a, 255); };
    straight = channel(pixel & 0xFF) | channel((pixel >> 8) & 0xFF) << 8 | channel((pixel >> 16) & 0xFF) << 16 | a << 24;
  }
  return ColourFilter::Tint(straight, BlendMode::SrcIn);
}

Trial& Trials::Get(int32_t i) {
  while (static_cast<int32_t>(Slots.size()) <= i) Slots.push_back(std::make_unique<Trial>(Size, Opacity));
  // Slots are held by pointer, so this reference stays valid when the pool grows. Growing takes no
  // lock, so slots shared between threads have to be made beforehand.
  return *Slots[static_cast<size_t>(i)];
}

}  // namespace gr
