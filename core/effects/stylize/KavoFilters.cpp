// The float filters of the Kavo pipeline. They mirror borders without
// repeating the edge sample, which the core's plane kernels (edge-repeating,
// planar, double precision) do not, so they are written here on the
// pixel-interleaved working picture.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/effects/EffectContext.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/KavoEffect.h"
#include "core/effects/stylize/KavoLanes.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::KavoEffect {
namespace {

// Writes of the working picture: the live view reads it from another thread.
inline void Put(float& target, float value) { std::atomic_ref<float>(target).store(value, std::memory_order_relaxed); }

// Process-wide switch that Lanes::Wide combines with the processor check. The filters read it once
// before handing out their rows, so a change made meanwhile does not mix the two paths within one
// pass.
std::atomic<bool> useWide{true};

// Channel k of eight pixels into a C-channel row, one Put per value.
template <int C>
KAVO_WIDE [[gnu::always_inline]] inline void PutLanes(float* pixels, int k, __m256 v) {
  // Put stores one float at a time and the target values lie C floats apart, so the register goes
  // through an array first. The aligned store needs the 32-byte alignment.
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v);
  for (int lane = 0; lane < 8; ++lane) Put(pixels[lane * C + k], lanes[lane]);
}

// Bilinear sample with clamping of a c-channel picture at (x, y).
template <int C>
[[gnu::always_inline]] inline void Sample(const float* p, int32_t w, int32_t h, float x, float y, float* out) {
  // Clamping comes before the conversion to int: with no negative coordinates left, truncation
  // equals floor. At x = w - 1 both columns are the last one and fx is 0, so nothing beyond the
  // row is read. w and h must be at least 1.
  x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
  const int32_t x0 = static_cast<int32_t>(x);
  const int32_t y0 = static_cast<int32_t>(y);
  const int32_t x1 = std::min(x0 + 1, w - 1);
  const int32_t y1 = std::min(y0 + 1, h - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  // The row offset is widened to size_t before the multiplication, so a large picture does not
  // overflow 32 bits.
  const float* a = p + (static_cast<size_t>(y0) * w + x0) * C;
  const float* b = p + (static_cast<size_t>(y0) * w + x1) * C;
  const float* c = p + (static_cast<size_t>(y1) * w + x0) * C;
  const float* d = p + (static_cast<size_t>(y1) * w + x1) * C;
  for (int k = 0; k < C; ++k) {
    // Blends along x in both rows, then along y. With fx = 0.25 and fy = 0 the result is 0.75 a +
    // 0.25 b.
    out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
  }
}

[[gnu::always_inline]] inline float Sample1(const float* p, int32_t w, int32_t h, float x, float y) {
  float v;
  Sample<1>(p, w, h, x, y, &v);
  return v;
}

// Smoothing along the tangents for the pixels [0, end) of row y, eight at a
// time (end a multiple of 8): the one-pixel loop below, lane by lane.
template <int C>
KAVO_WIDE void FlowSmoothWide(const float* src, float* picture, int32_t w, int32_t h, const float* tx,
                              const float* ty, int32_t step, const std::vector<float>& v, float total, int32_t y,
                              int32_t end) {
  const Lanes::Bounds bounds = Lanes::MakeBounds(w, h);
  const __m256 stepLanes = _mm256_set1_ps(static_cast<float>(step));
  const __m256 row = _mm256_set1_ps(static_cast<float>(y));
  // v[0] is never used: the centre sample has the implied weight 1, and v[1] to v[n] serve both
  // sides of it.
  const int32_t n = static_cast<int32_t>(v.size()) - 1;
  for (int32_t x = 0; x < end; x += 8) {
    const size_t i = static_cast<size_t>(y) * w + x;
    // The tangent has unit length, so multiplying by the step gives the offset in pixels between
    // two neighbouring taps.
    const __m256 dx = _mm256_mul_ps(_mm256_loadu_ps(tx + i), stepLanes);
    const __m256 dy = _mm256_mul_ps(_mm256_loadu_ps(ty + i), stepLanes);
    const __m256 column = Lanes::Columns(x);
    __m256 sum[C];
    __m256 s[C];
    // Starts from the unweighted centre pixel, which is the 1 that the caller's total begins with.
    for (int k = 0; k < C; ++k) sum[k] = Lanes::Channel<C>(src + i * C, k);
    for (int32_t k = 1; k <= n; ++k) {
      const __m256 fk = _mm256_set1_ps(static_cast<float>(k));
      const __m256 weight = _mm256_set1_ps(v[k]);
      // The offset is multiplied out afresh for every k, as in the one-pixel loop. Adding dx
      // repeatedly would round differently from the loop that finishes the row.
      const __m256 ox = _mm256_mul_ps(fk, dx), oy = _mm256_mul_ps(fk, dy);
      Lanes::Sample<C>(src, bounds, _mm256_add_ps(column, ox), _mm256_add_ps(row, oy), s);
      for (int c = 0; c < C; ++c) sum[c] = _mm256_add_ps(sum[c], _mm256_mul_ps(weight, s[c]));
      Lanes::Sample<C>(src, bounds, _mm256_sub_ps(column, ox), _mm256_sub_ps(row, oy), s);
      for (int c = 0; c < C; ++c) sum[c] = _mm256_add_ps(sum[c], _mm256_mul_ps(weight, s[c]));
    }
    const __m256 divisor = _mm256_set1_ps(total);
    // Writing to picture while other rows are in progress is harmless to them, because the samples
    // come from src, a separate copy.
    for (int c = 0; c < C; ++c) PutLanes<C>(picture + i * C, c, _mm256_div_ps(sum[c], divisor));
  }
}

// What the smear of one row reads.
struct SmearJob {
  // Copy of the picture taken before the smear, three floats per pixel. Colours must come from
  // here, since the picture itself is being overwritten.
  const float* Source;
  const float* Noise;
  const float* Tx;
  const float* Ty;
  // Deduction for the k-th sample on either side, for k = 1 to N. Entry 0 is a placeholder that
  // the search does not read.
  const float* Falloff;
  // Step is the distance in pixels between samples and N the number of samples in each direction.
  int32_t W, H, Step, N;
  // Factor on the squared colour distance. Zero switches the colour test off.
  float Penalty;
};

// The smear of the pixels [0, end) of row y, eight at a time (end a multiple
// of 8): the one-pixel search of Run::Smear, lane by lane.
KAVO_WIDE void SmearWide(const SmearJob& job, float* picture, int32_t y, int32_t end) {
  const Lanes::Bounds bounds = Lanes::MakeBounds(job.W, job.H);
  const __m256 row = _mm256_set1_ps(static_cast<float>(y));
  const __m256 penalty = _mm256_set1_ps(job.Penalty);
  for (int32_t x = 0; x < end; x += 8) {
    const size_t i = static_cast<size_t>(y) * job.W + x;
    // The pixel's own noise is the score to beat, so a pixel with no better sample along its line
    // keeps its own colour.
    __m256 best = _mm256_loadu_ps(job.Noise + i);
    __m256 c0[3], colour[3];
    for (int k = 0; k < 3; ++k) colour[k] = c0[k] = Lanes::Channel<3>(job.Source + i * 3, k);
    const __m256 tx = _mm256_loadu_ps(job.Tx + i), ty = _mm256_loadu_ps(job.Ty + i);
    const __m256 column = Lanes::Columns(x);
    // Forward first, then backward, with best carried over between the two. As the comparison is
    // strict, the earlier sample wins a tie, so reversing the order could change the result.
    for (int32_t direction = 1; direction >= -1; direction -= 2) {
      const __m256 stride = _mm256_set1_ps(static_cast<float>(direction * job.Step));
      const __m256 dx = _mm256_mul_ps(stride, tx);
      const __m256 dy = _mm256_mul_ps(stride, ty);
      for (int32_t k = 1; k <= job.N; ++k) {
        const __m256 fk = _mm256_set1_ps(static_cast<float>(k));
        const __m256 qx = _mm256_add_ps(column, _mm256_mul_ps(fk, dx));
        const __m256 qy = _mm256_add_ps(row, _mm256_mul_ps(fk, dy));
        __m256 noise;
        Lanes::Sample<1>(job.Noise, bounds, qx, qy, &noise);
        const __m256 gain = _mm256_sub_ps(noise, _mm256_set1_ps(job.Falloff[k]));
        // An ordered comparison is false for NaN, which matches the !(gain > best) test of the
        // one-pixel search.
        __m256 take = _mm256_cmp_ps(gain, best, _CMP_GT_OQ);
        // The penalty can only lower a score, so a sample whose gain does not beat best is already
        // lost. When that holds for all eight lanes, the costlier three-channel sample is skipped.
        if (_mm256_movemask_ps(take) == 0) continue;
        __m256 c[3];
        Lanes::Sample<3>(job.Source, bounds, qx, qy, c);
        __m256 score = gain;
        if (job.Penalty > 0) {
          // The distance is measured from the starting pixel's colour c0, not from the best colour
          // so far, so the search cannot drift away in small colour steps.
          const __m256 d0 = _mm256_sub_ps(c[0], c0[0]), d1 = _mm256_sub_ps(c[1], c0[1]),
                       d2 = _mm256_sub_ps(c[2], c0[2]);
          const __m256 distance = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d0, d0), _mm256_mul_ps(d1, d1)),
                                                _mm256_mul_ps(d2, d2));
          score = _mm256_sub_ps(gain, _mm256_mul_ps(penalty, distance));
          // Lanes that failed the gain test stay excluded. Those that passed must now also win
          // with the penalty deducted.
          take = _mm256_and_ps(take, _mm256_cmp_ps(score, best, _CMP_GT_OQ));
        }
        // Score and colour change under the same mask, which keeps best matched to the colour held
        // in each lane.
        best = _mm256_blendv_ps(best, score, take);
        for (int ch = 0; ch < 3; ++ch) colour[ch] = _mm256_blendv_ps(colour[ch], c[ch], take);
      }
    }
    for (int ch = 0; ch < 3; ++ch) PutLanes<3>(picture + i * 3, ch, colour[ch]);
  }
}

// The horizontal blur of the values [from, end) of a row of c-channel
// pixels whose taps all fall inside it, eight values at a time (end - from a
// multiple of 8): each value sums weights[k] * in[value + k c] for k = -r ... r
// in that order, as the one-pixel loop of Run::Blur does.
KAVO_WIDE void BlurAlongRow(const float* in, float* out, const float* weights, int32_t r, int32_t c, size_t from,
                            size_t end) {
  // i counts floats, not pixels. One register therefore mixes channels, which is fine because
  // every tap lies a whole number of pixels away and so hits the same channel.
  for (size_t i = from; i < end; i += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int32_t k = -r; k <= r; ++k) {
      // The offset is formed in signed arithmetic because k * c is negative for the left taps.
      // With c = 3 and k = -1 the load starts three floats before i.
      const __m256 v = _mm256_loadu_ps(in + static_cast<ptrdiff_t>(i) + static_cast<ptrdiff_t>(k) * c);
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[k]), v));
    }
    // A plain store suffices here: Blur passes its temporary plane as out, not the working
    // picture.
    _mm256_storeu_ps(out + i, sum);
  }
}

// The vertical blur of the values [0, end) of a row (end a multiple of 8)
// from the rows of its 2r + 1 taps, in tap order.
KAVO_WIDE void BlurAcrossRows(const float* const* rows, const float* weights, int32_t r, size_t end, float* out) {
  for (size_t i = 0; i < end; i += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int32_t k = -r; k <= r; ++k) {
      // weights points at the middle of the kernel and accepts negative k, whereas rows starts at
      // its first tap, hence k + r.
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[k]), _mm256_loadu_ps(rows[k + r] + i)));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, sum);
    for (int lane = 0; lane < 8; ++lane) Put(out[i + lane], lanes[lane]);
  }
}

// The line response (centre minus rho times surround, across the tangent)
// of the pixels [0, end) of row y, eight at a time (end a multiple of 8): the
// one-pixel loop of Run::Lines, lane by lane.
KAVO_WIDE void LineResponseWide(const float* lum, const float* tx, const float* ty, int32_t w, int32_t h,
                                const std::vector<float>& centre, const std::vector<float>& surround, float rho,
                                int32_t y, int32_t end, float* dog) {
  const Lanes::Bounds bounds = Lanes::MakeBounds(w, h);
  const __m256 row = _mm256_set1_ps(static_cast<float>(y));
  const int32_t n = static_cast<int32_t>(centre.size()) - 1;
  for (int32_t x = 0; x < end; x += 8) {
    const size_t i = static_cast<size_t>(y) * w + x;
    const __m256 column = Lanes::Columns(x);
    const __m256 cx = _mm256_loadu_ps(tx + i), cy = _mm256_loadu_ps(ty + i);
    // Both sums start with the centre pixel at weight 1, and the weight totals wa and wb start at
    // 1 to match.
    __m256 a = _mm256_loadu_ps(lum + i), b = a;
    __m256 wa = _mm256_set1_ps(1.0f), wb = wa;
    for (int32_t j = 1; j <= n; ++j) {
      const __m256 fj = _mm256_set1_ps(static_cast<float>(j));
      // For the tangent (cx, cy) the perpendicular is (-cy, cx). These two products are the x and
      // y parts of a step of j pixels along that perpendicular, and the two samples lie on
      // opposite sides of the pixel.
      const __m256 across = _mm256_mul_ps(fj, cy), along = _mm256_mul_ps(fj, cx);
      __m256 first, second;
      Lanes::Sample<1>(lum, bounds, _mm256_sub_ps(column, across), _mm256_add_ps(row, along), &first);
      Lanes::Sample<1>(lum, bounds, _mm256_add_ps(column, across), _mm256_sub_ps(row, along), &second);
      const __m256 e = _mm256_add_ps(first, second);
      const __m256 wc = _mm256_set1_ps(centre[j]), ws = _mm256_set1_ps(surround[j]);
      const __m256 two = _mm256_set1_ps(2.0f);
      // One pair of samples feeds both Gaussians, which differ only in their weights. Since e
      // holds two samples, each weight enters its total twice.
      a = _mm256_add_ps(a, _mm256_mul_ps(wc, e));
      wa = _mm256_add_ps(wa, _mm256_mul_ps(two, wc));
      b = _mm256_add_ps(b, _mm256_mul_ps(ws, e));
      wb = _mm256_add_ps(wb, _mm256_mul_ps(two, ws));
    }
    // Dividing by the weight totals first makes both averages comparable. In a flat area of
    // brightness L the response is L * (1 - rho); with L = 0.8 and rho = 0.5 that is 0.4.
    const __m256 response =
        _mm256_sub_ps(_mm256_div_ps(a, wa), _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(rho), b), wb));
    _mm256_storeu_ps(dog + i, response);
  }
}

// One neighbour of the bilateral window. Weight holds the spatial Gaussian alone; the colour part
// depends on the pixels and is multiplied in during filtering.
struct BilateralOffset {
  int32_t Dy, Dx;
  float Weight;
};

// Entries of the colour-distance table: distances 0 ... 3 in steps of 1 / 4096
// and one more for the interpolation at the last step.
constexpr int32_t kBilateralTable = 12290;

// The bilateral filter for the pixels [from, end) of a row (first: the row's
// first pixel index) with every offset inside the row, eight at a time (end
// - from a multiple of 8): the one-pixel sums of Run::Bilateral, lane by lane.
KAVO_WIDE void BilateralWide(const float* const* planes, const std::vector<BilateralOffset>& offsets,
                             const size_t* rows, const float* table, size_t first, int32_t from, int32_t end,
                             float* out) {
  const __m256 scale = _mm256_set1_ps(4096.0f);
  // Minus zero has just the sign bit set, so andnot with it clears the sign and yields the
  // absolute value.
  const __m256 sign = _mm256_set1_ps(-0.0f);
  // The highest index that still has a successor: 12288, which is 3 * 4096. The interpolation then
  // reads entry 12289, the last of the table.
  const __m256i last = _mm256_set1_epi32(kBilateralTable - 2);
  for (int32_t x = from; x < end; x += 8) {
    const __m256 cb = _mm256_loadu_ps(planes[0] + first + x);
    const __m256 cg = _mm256_loadu_ps(planes[1] + first + x);
    const __m256 cr = _mm256_loadu_ps(planes[2] + first + x);
    __m256 sb = _mm256_setzero_ps(), sg = sb, sr = sb, sw = sb;
    for (size_t o = 0; o < offsets.size(); ++o) {
      // rows[o] already contains the start of the mirrored row. The caller's range [from, end)
      // keeps x + Dx inside the row for all eight lanes, so no column needs mirroring.
      const size_t at = rows[o] + static_cast<size_t>(x + offsets[o].Dx);
      const __m256 p0 = _mm256_loadu_ps(planes[0] + at);
      const __m256 p1 = _mm256_loadu_ps(planes[1] + at);
      const __m256 p2 = _mm256_loadu_ps(planes[2] + at);
      const __m256 a0 = _mm256_andnot_ps(sign, _mm256_sub_ps(p0, cb));
      const __m256 a1 = _mm256_andnot_ps(sign, _mm256_sub_ps(p1, cg));
      const __m256 a2 = _mm256_andnot_ps(sign, _mm256_sub_ps(p2, cr));
      const __m256 diff = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), a2), scale);
      // The limit has to be applied before the gathers, which would otherwise read past the table
      // for large differences.
      const __m256i k = _mm256_min_epi32(_mm256_cvttps_epi32(diff), last);
      const __m256 t0 = _mm256_i32gather_ps(table, k, 4);
      const __m256 t1 = _mm256_i32gather_ps(table + 1, k, 4);
      // Linear interpolation between two entries: a scaled difference of 10.25 gives entry 10 plus
      // a quarter of the way to entry 11.
      const __m256 cw = _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(diff, Lanes::Float(k)), _mm256_sub_ps(t1, t0)));
      const __m256 weight = _mm256_mul_ps(cw, _mm256_set1_ps(offsets[o].Weight));
      sb = _mm256_add_ps(sb, _mm256_mul_ps(weight, p0));
      sg = _mm256_add_ps(sg, _mm256_mul_ps(weight, p1));
      sr = _mm256_add_ps(sr, _mm256_mul_ps(weight, p2));
      // The offset (0, 0) is part of the list and compares the pixel with itself, so with nonzero
      // sigmas it contributes a weight of 1 to the divisor.
      sw = _mm256_add_ps(sw, weight);
    }
    float* pixels = out + static_cast<size_t>(x) * 3;
    PutLanes<3>(pixels, 0, _mm256_div_ps(sb, sw));
    PutLanes<3>(pixels, 1, _mm256_div_ps(sg, sw));
    PutLanes<3>(pixels, 2, _mm256_div_ps(sr, sw));
  }
}

// Gaussian average along a straight line through each pixel, in the direction of that pixel's own
// tangent. The line does not bend with the tangents of the pixels it crosses.
template <int C>
void FlowSmoothC(Run& run, std::vector<float>& picture, int32_t w, int32_t h, const std::vector<float>& tx,
                 const std::vector<float>& ty, float sigma) {
  // Larger sigmas take wider steps to limit the number of samples. Sigma 10 gives step 3 and n =
  // ceil(25 / 3) = 9, a reach of 27 pixels each way; sigma 2 gives step 1 and n = 5.
  const int32_t step = std::max(1, static_cast<int32_t>(sigma / 3));
  const int32_t n = static_cast<int32_t>(std::ceil(2.5f * sigma / static_cast<float>(step)));
  std::vector<float> v(static_cast<size_t>(n) + 1);
  float total = 1;
  for (int32_t k = 1; k <= n; ++k) {
    // The weight depends on the distance in pixels, k * step, and not on the tap number.
    const double d = static_cast<double>(k) * step;
    v[k] = static_cast<float>(StableMath::Exp(-d * d / (2.0 * sigma * sigma)));
  }
  float sumV = 0;
  for (int32_t k = 1; k <= n; ++k) sumV += v[k];
  // Every weight is used on both sides of the centre, so the total is 1 + 2 * sumV. Dividing by it
  // leaves flat areas unchanged up to rounding.
  total += 2 * sumV;
  // The rows run in parallel and sample across one another, so they need a source that stays fixed
  // while picture is overwritten.
  std::vector<float> source = run.Copy(picture);
  const float* src = source.data();
  const bool wide = Lanes::Wide() && Lanes::Indexable(w, h, C);
  run.ParallelRows(h, [&](int32_t y) {
    // For w = 19 the wide part covers columns 0 to 15 and the loop below does 16 to 18. With end =
    // 0 that loop handles the whole row.
    const int32_t end = wide ? w / 8 * 8 : 0;
    if (end > 0) FlowSmoothWide<C>(src, picture.data(), w, h, tx.data(), ty.data(), step, v, total, y, end);
    for (int32_t x = end; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float dx = tx[i] * static_cast<float>(step);
      const float dy = ty[i] * static_cast<float>(step);
      float sum[C];
      float s[C];
      for (int k = 0; k < C; ++k) sum[k] = src[i * C + k];
      for (int32_t k = 1; k <= n; ++k) {
        const float fk = static_cast<float>(k);
        Sample<C>(src, w, h, x + fk * dx, y + fk * dy, s);
        for (int c = 0; c < C; ++c) sum[c] += v[k] * s[c];
        Sample<C>(src, w, h, x - fk * dx, y - fk * dy, s);
        for (int c = 0; c < C; ++c) sum[c] += v[k] * s[c];
      }
      for (int c = 0; c < C; ++c) Put(picture[i * C + c], sum[c] / total);
    }
  });
  run.Recycle(std::move(source));
}

}  // namespace

// The processor is queried once, on the first call, while the switch is read on every call. The
// wide functions use AVX2 instructions, so callers must get true here before entering them.
bool Lanes::Wide() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available && useWide.load(std::memory_order_relaxed);
}

// Takes effect the next time a filter asks Lanes::Wide; passes already running keep their choice.
void UseWideLanes(bool use) { useWide = use; }

// Maps a setting of 0 to 100 onto a factor that doubles every 50 points: 0 gives 0.5, 50 gives 1
// and 100 gives 2. Values outside the range are clamped first.
float ParamScale(int32_t p) {
  const int32_t q = std::clamp(p, 0, 100);
  return static_cast<float>(StableMath::Pow(2.0, (q - 50) / 50.0));
}

// Reflect of an index outside 0 ... n - 1 (or any index when n < 2).
int32_t ReflectBeyond(int32_t i, int32_t n) {
  // Must come before the modulo below, because n = 1 would make the period 0.
  if (n <= 1) return 0;
  if (i >= 0 && i < n) return i;
  // The mirror repeats with period 2n - 2 and is symmetric about 0.
  const int64_t period = 2 * static_cast<int64_t>(n) - 2;
  // The 64-bit type keeps abs defined for the smallest int32_t. With n = 5 the period is 8: index
  // -2 becomes 2, 5 becomes 3 and 9 becomes 1.
  int64_t j = std::abs(static_cast<int64_t>(i)) % period;
  if (j >= n) j = period - j;
  return static_cast<int32_t>(j);
}

// Builds a normalised Gaussian with 2 * Radius + 1 weights, the centre at index Radius. Sigma must
// be above zero, since the exponent divides by its square.
Kernel GaussKernel(float sigma) {
  Kernel kernel;
  const float taps = 8.0f * sigma + 1.0f;
  // Setting the lowest bit makes the tap count odd, so the kernel has a centre. Sigma 1 gives 9
  // taps and radius 4; sigma 1.1 gives 9.8, rounded to 10, then 11 taps and radius 5.
  kernel.Radius = (RoundToInt32(RoundEven(taps)) | 1) / 2;
  const int32_t r = kernel.Radius;
  kernel.Weights.resize(static_cast<size_t>(2 * r + 1));
  float sum = 0;
  for (int32_t i = -r; i <= r; ++i) {
    const double x = static_cast<double>(i);
    const float weight = static_cast<float>(StableMath::Exp(-x * x / (2.0 * sigma * sigma)));
    kernel.Weights[i + r] = weight;
    sum += weight;
  }
  // With the weights summing to 1, blurring preserves the brightness of flat areas up to rounding.
  for (float& weight : kernel.Weights) weight /= sum;
  return kernel;
}

// Repeatable pseudo-random value in [0, 1) from three integers. It keeps no state, so threads may
// call it in any order and the same coordinates give the same value. The arithmetic is unsigned
// because it is meant to wrap.
double Hash(int32_t a, int32_t b, int32_t c) {
  uint32_t h = static_cast<uint32_t>(a) * 374761393u + static_cast<uint32_t>(b) * 668265263u +
               static_cast<uint32_t>(c) * 2246822519u;
  h ^= h >> 16;
  h *= 2246822507u;
  h ^= h >> 13;
  h *= 3266489909u;
  h ^= h >> 16;
  return h / 4294967296.0;
}

// Box-Muller transform: two uniform values become one normally distributed value with mean 0 and
// deviation 1.
float GaussNoise(int32_t a, int32_t b, int32_t c) {
  const float u1 = static_cast<float>(Hash(a, b, c));
  // The second value must differ from the first, so it is hashed with a shifted c. The addition is
  // done unsigned because c may be near the top of its range.
  const float u2 = static_cast<float>(Hash(a, b, static_cast<int32_t>(static_cast<uint32_t>(c) + 7919u)));
  // The lower limit keeps the logarithm finite when the hash is 0. It also caps the radius at
  // about 6.44.
  const double radius = std::sqrt(-2.0 * StableMath::Log(std::max(static_cast<double>(u1), 1e-9)));
  return static_cast<float>(radius * StableMath::Cos(2.0 * 3.14159265358979323846 * u2));
}

// Hands out a spare plane of exactly this size, or a new zeroed one. A spare still holds its old
// values, so callers must write every value before reading it, or use ZeroedVector when they rely
// on zeros. No lock guards Spares, and the filters here call this outside their parallel rows.
std::vector<float> Run::Scratch(size_t count) {
  for (size_t k = Spares.size(); k-- > 0;) {
    if (Spares[k].size() == count) {
      std::vector<float> plane = std::move(Spares[k]);
      Spares.erase(Spares.begin() + static_cast<ptrdiff_t>(k));
      return plane;
    }
  }
  return ZeroedVector<float>(count);
}

// Takes the plane from the caller for later reuse by Scratch. The caller's vector is empty
// afterwards, whether the plane was kept or not.
void Run::Recycle(std::vector<float>&& plane) {
  // One spare of each size is all the next stage can use: more would only
  // raise the peak memory.
  const bool kept = std::any_of(Spares.begin(), Spares.end(),
                                [&](const std::vector<float>& spare) { return spare.size() == plane.size(); });
  if (!plane.empty() && !kept) Spares.push_back(std::move(plane));
  // Frees the memory of a plane that was not kept; for a kept one it merely resets the moved-from
  // vector.
  plane = std::vector<float>();
}

std::vector<float> Run::Copy(const std::vector<float>& values) {
  // The plane may hold old values, but the ranges below overwrite all of them.
  std::vector<float> copy = Scratch(values.size());
  WorkTeam(Context.Cancel).ForRanges(static_cast<int64_t>(values.size()), [&](int64_t start, int64_t end) {
    std::copy(values.begin() + start, values.begin() + end, copy.begin() + start);
  });
  return copy;
}

// Factor by which Blur shrinks the picture first: sigma 6 gives 1, 6.5 gives 2 and 10 gives 3. The
// shrunken sigma, sigma / factor, is at most 4.5 and therefore below the limit of 6, so Blur calls
// itself no more than once.
int32_t Run::BlurReduction(float sigma) { return sigma > 6 ? static_cast<int32_t>(sigma / 3) : 1; }

// Gaussian blur in place, for c interleaved channels. A large sigma goes through a shrunken copy
// that is blurred and enlarged again; a small one runs a horizontal pass into a temporary plane
// and a vertical pass back into the picture.
void Run::Blur(std::vector<float>& picture, int32_t w, int32_t h, int32_t c, float sigma) {
  // Written as a negation so that NaN also leaves the picture untouched.
  if (!(sigma > 0)) return;
  const int32_t f = BlurReduction(sigma);
  if (f > 1) {
    // Rounds up so that leftover pixels get a cell of their own: w = 10 and f = 3 make 4 cells,
    // the last one pixel wide.
    const int32_t rw = (w + f - 1) / f;
    const int32_t rh = (h + f - 1) / f;
    // This plane has to start at zero because the cells are summed up in place. Scratch could
    // return old values.
    std::vector<float> reduced = ZeroedVector<float>(static_cast<size_t>(rw) * rh * c);
    ParallelRows(rh, [&](int32_t ry) {
      const int32_t y1 = std::min(f * ry + f, h);
      for (int32_t rx = 0; rx < rw; ++rx) {
        const int32_t x1 = std::min(f * rx + f, w);
        float* out = &reduced[(static_cast<size_t>(ry) * rw + rx) * c];
        for (int32_t y = f * ry; y < y1; ++y) {
          for (int32_t x = f * rx; x < x1; ++x) {
            const float* in = &picture[(static_cast<size_t>(y) * w + x) * c];
            for (int32_t k = 0; k < c; ++k) out[k] += in[k];
          }
        }
        // Cells at the right and bottom edges may cover fewer than f * f pixels, so the divisor is
        // the number actually summed. A fixed divisor would darken those edges.
        const float count = static_cast<float>((y1 - f * ry) * (x1 - f * rx));
        for (int32_t k = 0; k < c; ++k) out[k] /= count;
      }
    });
    Blur(reduced, rw, rh, c, sigma / static_cast<float>(f));
    const float ff = static_cast<float>(f);
    ParallelRows(h, [&](int32_t y) {
      // Converts between pixel centres, hence the halves. With f = 3, row 4 maps to 4.5 / 3 - 0.5
      // = 1, the middle of the cell covering rows 3 to 5. The clamp holds the outermost rows at
      // the first or last cell.
      const float sy = std::clamp((y + 0.5f) / ff - 0.5f, 0.0f, static_cast<float>(rh - 1));
      const int32_t y0 = static_cast<int32_t>(sy);
      const int32_t y1 = std::min(y0 + 1, rh - 1);
      const float fy = sy - static_cast<float>(y0);
      for (int32_t x = 0; x < w; ++x) {
        const float sx = std::clamp((x + 0.5f) / ff - 0.5f, 0.0f, static_cast<float>(rw - 1));
        const int32_t x0 = static_cast<int32_t>(sx);
        const int32_t x1 = std::min(x0 + 1, rw - 1);
        const float fx = sx - static_cast<float>(x0);
        const float* a = &reduced[(static_cast<size_t>(y0) * rw + x0) * c];
        const float* b = &reduced[(static_cast<size_t>(y0) * rw + x1) * c];
        const float* d = &reduced[(static_cast<size_t>(y1) * rw + x0) * c];
        const float* e = &reduced[(static_cast<size_t>(y1) * rw + x1) * c];
        float* out = &picture[(static_cast<size_t>(y) * w + x) * c];
        for (int32_t k = 0; k < c; ++k) {
          Put(out[k], (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (d[k] * (1 - fx) + e[k] * fx) * fy);
        }
      }
    });
    return;
  }
  const Kernel kernel = GaussKernel(sigma);
  const int32_t r = kernel.Radius;
  // Moved to the centre weight so that the taps can be indexed from -r to r.
  const float* weights = kernel.Weights.data() + r;
  const size_t rowValues = static_cast<size_t>(w) * c;
  std::vector<float> tmp = Scratch(rowValues * h);
  const bool wide = Lanes::Wide();
  // Whole pixels whose taps all fall inside the row, in groups of eight.
  const int32_t wideFrom = std::min(r, w);
  // With w = 30 and r = 4 the range starts at 4, and 22 pixels have all their taps inside;
  // rounding down to 16 ends it at 20. The one-pixel loop does 0 to 3 and 20 to 29. Without wide
  // lanes the range is empty.
  const int32_t wideEnd = wide ? wideFrom + std::max(0, w - r - wideFrom) / 8 * 8 : wideFrom;
  ParallelRows(h, [&](int32_t y) {
    const float* in = &picture[rowValues * y];
    float* out = &tmp[rowValues * y];
    // The one-pixel loop adds to out, and the plane from Scratch may hold old values.
    std::fill(out, out + rowValues, 0.0f);
    if (wideEnd > wideFrom) {
      BlurAlongRow(in, out, weights, r, c, static_cast<size_t>(wideFrom) * c, static_cast<size_t>(wideEnd) * c);
    }
    for (int32_t x = 0; x < w; ++x) {
      // Jumps over the pixels the wide call has done; for an empty range it changes nothing.
      if (x == wideFrom) x = wideEnd;
      // With radius 0 the wide range can reach the end of the row, so the jump may land on w.
      if (x >= w) break;
      float* o = out + static_cast<size_t>(x) * c;
      // The mirror is computed just for pixels near an edge. Inner pixels index their taps
      // directly.
      const bool inside = x - r >= 0 && x + r < w;
      for (int32_t k = -r; k <= r; ++k) {
        const int32_t xi = inside ? x + k : Reflect(x + k, w);
        const float* p = in + static_cast<size_t>(xi) * c;
        for (int32_t ch = 0; ch < c; ++ch) o[ch] += weights[k] * p[ch];
      }
    }
  });
  // Starts after the horizontal pass over all rows, since each output row needs up to 2r + 1 rows
  // of tmp.
  ParallelRows(h, [&](int32_t y) {
    std::vector<const float*> rows(static_cast<size_t>(2 * r + 1));
    // Mirroring is settled once per row by choosing row pointers, which leaves the inner loops
    // free of edge cases.
    for (int32_t k = -r; k <= r; ++k) rows[k + r] = &tmp[rowValues * Reflect(y + k, h)];
    float* out = &picture[rowValues * y];
    // Vertical taps stay in the same column and channel, so the row can be treated as plain
    // floats: 10 pixels of 3 channels are 30 values, 24 of them wide.
    const size_t wideValues = wide ? rowValues / 8 * 8 : 0;
    if (wideValues > 0) BlurAcrossRows(rows.data(), weights, r, wideValues, out);
    for (size_t i = wideValues; i < rowValues; ++i) {
      float sum = 0;
      for (int32_t k = -r; k <= r; ++k) sum += weights[k] * rows[k + r][i];
      Put(out[i], sum);
    }
  });
  Recycle(std::move(tmp));
}

// Counts the offsets Bilateral would use without building them. The formulas for d, e and n and
// the circle test must stay identical to those in Bilateral, or the count no longer fits the work.
int32_t Run::BilateralOffsetCount(float spatialSigma) {
  const int32_t d = std::max(1, RoundToInt32(1.5f * spatialSigma));
  const int32_t e = std::max(1, (d + 5) / 6);
  const int32_t n = d / e;
  int32_t count = 0;
  for (int32_t i = -n; i <= n; ++i) {
    for (int32_t j = -n; j <= n; ++j) {
      if (std::sqrt(static_cast<double>(e) * e * (i * i + j * j)) <= d) ++count;
    }
  }
  return count;
}

// Edge-preserving blur in place on three channels. Each neighbour in a circular window is weighted
// by its distance and by how much its colour differs, so strong edges mix little.
void Run::Bilateral(std::vector<float>& picture, int32_t w, int32_t h, float colourSigma, float spatialSigma) {
  const int32_t d = std::max(1, RoundToInt32(1.5f * spatialSigma));
  // Spacing of the window samples, d / 6 rounded up, so that n never exceeds 6 however large the
  // window. Sigma 10 gives d = 15, e = 3 and n = 5; sigma 4 gives d = 6, e = 1 and n = 6.
  const int32_t e = std::max(1, (d + 5) / 6);
  const int32_t n = d / e;
  std::vector<BilateralOffset> offsets;
  for (int32_t i = -n; i <= n; ++i) {
    for (int32_t j = -n; j <= n; ++j) {
      const double q = static_cast<double>(e) * e * (i * i + j * j);
      // Corners of the square outside radius d are dropped, leaving a disc.
      if (std::sqrt(q) <= d) {
        offsets.push_back({e * i, e * j,
                           static_cast<float>(StableMath::Exp(-q / (2.0 * spatialSigma * spatialSigma)))});
      }
    }
  }
  std::vector<float> table(kBilateralTable);
  for (size_t k = 0; k < table.size(); ++k) {
    const double u = static_cast<double>(k) / 4096.0;
    // Tabulated once so that the inner loops need no exponential per neighbour. Entry k belongs to
    // a summed absolute colour difference of k / 4096.
    table[k] = static_cast<float>(StableMath::Exp(-u * u / (2.0 * colourSigma * colourSigma)));
  }
  // The source as three planes, so that eight neighbours of a channel are
  // one load.
  const size_t count = static_cast<size_t>(w) * h;
  // Besides regrouping the channels, this gives the filter a fixed source while it overwrites
  // picture.
  std::vector<float> source = Scratch(count * 3);
  ParallelRows(h, [&](int32_t y) {
    const size_t first = static_cast<size_t>(y) * w;
    for (size_t i = first; i < first + w; ++i) {
      for (size_t c = 0; c < 3; ++c) source[c * count + i] = picture[i * 3 + c];
    }
  });
  const float* planes[3] = {source.data(), source.data() + count, source.data() + 2 * count};
  const int32_t reach = n * e;
  const bool wide = Lanes::Wide() && Lanes::Indexable(static_cast<int32_t>(table.size()), 1, 1);
  ParallelRows(h, [&](int32_t y) {
    std::vector<size_t> rows(offsets.size());
    for (size_t o = 0; o < offsets.size(); ++o) {
      rows[o] = static_cast<size_t>(Reflect(y + offsets[o].Dy, h)) * w;
    }
    float* out = &picture[static_cast<size_t>(y) * w * 3];
    // Eight pixels at once where every offset stays inside the row.
    const int32_t wideFrom = wide ? std::min(reach, w) : w;
    const int32_t wideEnd = wide ? wideFrom + std::max(0, w - reach - wideFrom) / 8 * 8 : w;
    if (wideEnd > wideFrom) {
      BilateralWide(planes, offsets, rows.data(), table.data(), static_cast<size_t>(y) * w, wideFrom, wideEnd, out);
    }
    for (int32_t x = 0; x < w; ++x) {
      if (x == wideFrom) x = wideEnd;
      if (x >= w) break;
      const size_t centre = static_cast<size_t>(y) * w + x;
      const bool inside = x - reach >= 0 && x + reach < w;
      float sb = 0, sg = 0, sr = 0, sw = 0;
      for (size_t o = 0; o < offsets.size(); ++o) {
        const int32_t xi = inside ? x + offsets[o].Dx : Reflect(x + offsets[o].Dx, w);
        const size_t at = rows[o] + static_cast<size_t>(xi);
        const float p0 = planes[0][at], p1 = planes[1][at], p2 = planes[2][at];
        const float diff = (std::abs(p0 - planes[0][centre]) + std::abs(p1 - planes[1][centre]) +
                            std::abs(p2 - planes[2][centre])) *
                           4096.0f;
        // Same limit, truncation and interpolation as in BilateralWide; the two must change
        // together, or the columns at the ends of a row would be filtered differently from the
        // middle.
        const int32_t k = std::min(static_cast<int32_t>(diff), kBilateralTable - 2);
        const float cw = table[k] + (diff - static_cast<float>(k)) * (table[k + 1] - table[k]);
        const float weight = cw * offsets[o].Weight;
        sb += weight * p0;
        sg += weight * p1;
        sr += weight * p2;
        sw += weight;
      }
      Put(out[3 * x], sb / sw);
      Put(out[3 * x + 1], sg / sw);
      Put(out[3 * x + 2], sr / sw);
    }
  });
  Recycle(std::move(source));
}

// Returns the x and y parts of a unit vector per pixel that points along the local edge. It sums
// products of gradients, smooths them with Blur and takes the direction of least change.
std::pair<std::vector<float>, std::vector<float>> Run::Tangents(const std::vector<float>& picture, int32_t w,
                                                                int32_t h, float sigma) {
  // Jxx, Jxy, Jyy interleaved: one three-channel blur smooths each plane
  // exactly as three one-channel blurs would.
  const size_t count = static_cast<size_t>(w) * h;
  std::vector<float> tensor = Scratch(count * 3);
  const float* p = picture.data();
  ParallelRows(h, [&](int32_t y) {
    // Mirrored neighbours make the first and last rows flat across the border: at y = 0 both up
    // and down are row 1, so gy is 0 there.
    const size_t up = static_cast<size_t>(Reflect(y - 1, h)) * w;
    const size_t mid = static_cast<size_t>(y) * w;
    const size_t down = static_cast<size_t>(Reflect(y + 1, h)) * w;
    for (int32_t x = 0; x < w; ++x) {
      const size_t l = static_cast<size_t>(Reflect(x - 1, w));
      const size_t r = static_cast<size_t>(Reflect(x + 1, w));
      float jxx = 0, jxy = 0, jyy = 0;
      for (int32_t c = 0; c < 3; ++c) {
        auto at = [&](size_t row, size_t col) { return p[(row + col) * 3 + c]; };
        // Sobel differences, with the middle row or column counted twice.
        const float gx = (at(up, r) - at(up, l)) + 2 * (at(mid, r) - at(mid, l)) + (at(down, r) - at(down, l));
        const float gy = (at(down, l) - at(up, l)) + 2 * (at(down, x) - at(up, x)) + (at(down, r) - at(up, r));
        // Products are accumulated instead of the gradients themselves, so the opposite gradients
        // on the two sides of a thin line reinforce each other and do not cancel.
        jxx += gx * gx;
        jxy += gx * gy;
        jyy += gy * gy;
      }
      float* t = &tensor[(mid + x) * 3];
      t[0] = jxx;
      t[1] = jxy;
      t[2] = jyy;
    }
  });
  Blur(tensor, w, h, 3, sigma);
  std::vector<float> tx = Scratch(count);
  std::vector<float> ty = Scratch(count);
  ParallelRows(h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float jxx = tensor[i * 3], jxy = tensor[i * 3 + 1], jyy = tensor[i * 3 + 2];
      // The larger eigenvalue of the matrix (jxx, jxy; jxy, jyy), which is the strength of change
      // across the edge.
      const float lambda = (jxx + jyy + std::sqrt((jxx - jyy) * (jxx - jyy) + 4 * jxy * jxy)) / 2;
      // (lambda - jxx, -jxy) is perpendicular to the direction of strongest change. For a
      // horizontal edge with jyy = 1 and the rest 0, lambda is 1 and the tangent is (1, 0).
      const float u = lambda - jxx;
      const float m = std::sqrt(u * u + jxy * jxy);
      if (m > 1e-12f) {
        tx[i] = u / m;
        ty[i] = -jxy / m;
      } else {
        // The vector vanishes for flat areas and also for exactly vertical edges, where lambda
        // equals jxx. Pointing down is right for the latter and gives the former a defined unit
        // vector.
        tx[i] = 0;
        ty[i] = 1;
      }
    }
  });
  Recycle(std::move(tensor));
  return {std::move(tx), std::move(ty)};
}

// Blurs in place along the tangents. Any c other than 3 is handled as one channel, so callers must
// pass 1 or 3.
void Run::FlowSmooth(std::vector<float>& picture, int32_t w, int32_t h, int32_t c, const std::vector<float>& tx,
                     const std::vector<float>& ty, float sigma) {
  if (!(sigma > 0)) return;
  if (c == 3) {
    FlowSmoothC<3>(*this, picture, w, h, tx, ty, sigma);
  } else {
    FlowSmoothC<1>(*this, picture, w, h, tx, ty, sigma);
  }
}

// Raises local contrast by pushing each value away from its blurred neighbourhood. With sigma 0
// the blurred copy equals the picture and nothing changes.
void Run::Unsharp(std::vector<float>& picture, int32_t w, int32_t h, float sigma, float amount) {
  std::vector<float> blurred = Copy(picture);
  Blur(blurred, w, h, 3, sigma);
  const size_t rowValues = static_cast<size_t>(w) * 3;
  ParallelRows(h, [&](int32_t y) {
    float* row = &picture[rowValues * y];
    const float* b = &blurred[rowValues * y];
    // A value of 0.6 over a blurred 0.5 with amount 0.5 becomes 0.65. The result is not clamped,
    // so it can leave the range of the input.
    for (size_t i = 0; i < rowValues; ++i) Put(row[i], row[i] + (row[i] - b[i]) * amount);
  });
  Recycle(std::move(blurred));
}

// Smooth noise on a grid with cells of s pixels, sampled for each pixel of the crop. Grid cells
// and pixels are hashed by their position in the uncropped picture, so the pattern stays in place
// when the crop moves.
std::vector<float> Run::NoiseField(int32_t w, int32_t h, int32_t cropX, int32_t cropY, const Settings& settings,
                                   float s) {
  const Kernel g = GaussKernel(settings.NoiseBlur);
  float sumSquares = 0;
  for (float weight : g.Weights) sumSquares += weight * weight;
  // The deviation of a uniform value in 0 to 1 is 1 / sqrt(12), about 0.2887. Each blur pass
  // scales it by the root of sumSquares, so both passes together scale it by sumSquares. Dividing
  // by norm later brings the noise to a deviation of about 1.
  const float norm = sumSquares * 0.28867513459481287f;
  // Keeps the samples at least Radius + 2 cells from the grid's left and top edges, so a direct
  // blur's mirrored border does not reach them. With radius 4, cropX = 0, w = 100 and s = 2, the
  // grid starts at cell -6 and is 63 cells wide.
  const int32_t margin = g.Radius + 2;
  const int32_t gx0 = static_cast<int32_t>(std::floor(cropX / s)) - margin;
  const int32_t gy0 = static_cast<int32_t>(std::floor(cropY / s)) - margin;
  const int32_t gw = static_cast<int32_t>(std::ceil((cropX + w) / s)) + margin - gx0 + 1;
  const int32_t gh = static_cast<int32_t>(std::ceil((cropY + h) / s)) + margin - gy0 + 1;
  std::vector<float> grid = ZeroedVector<float>(static_cast<size_t>(gw) * gh);
  ParallelRows(gh, [&](int32_t j) {
    for (int32_t i = 0; i < gw; ++i) {
      grid[static_cast<size_t>(j) * gw + i] = static_cast<float>(Hash(i + gx0, j + gy0, settings.Seed));
    }
  });
  Blur(grid, gw, gh, 1, settings.NoiseBlur);
  std::vector<float> noise = Scratch(static_cast<size_t>(w) * h);
  // A neighbouring seed separates the fine noise from the grid noise. The unsigned addition wraps
  // for the largest seed.
  const int32_t fineSeed = static_cast<int32_t>(static_cast<uint32_t>(settings.Seed) + 1u);
  ParallelRows(h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const float v = Sample1(grid.data(), gw, gh, (x + cropX) / s - gx0, (y + cropY) / s - gy0);
      // Centres the noise on 0 before scaling. The fine noise is added afterwards, so its setting
      // is in units of the same deviation.
      float value = (v - 0.5f) / norm;
      if (settings.FineNoise > 0) value += settings.FineNoise * GaussNoise(x + cropX, y + cropY, fineSeed);
      noise[static_cast<size_t>(y) * w + x] = value;
    }
  });
  return noise;
}

// Gives each pixel the colour found where the noise, less a deduction for distance and colour
// difference, is highest along its tangent line. Neighbours on the same line tend to pick the same
// peak, which draws the colour out into strokes.
void Run::Smear(std::vector<float>& picture, int32_t w, int32_t h, int32_t cropX, int32_t cropY,
                const std::vector<float>& tx, const std::vector<float>& ty, const Settings& settings, float s) {
  std::vector<float> noise = NoiseField(w, h, cropX, cropY, settings, s);
  const float length = s * settings.StrokeLength;
  const int32_t step = std::max(1, static_cast<int32_t>(s));
  // Samples reach about twice the stroke length each way: a length of 20 with step 2 gives n = 20.
  // A length of 0 gives n = 0, so the division by length below is not reached and pixels keep
  // their colour.
  const int32_t n = static_cast<int32_t>(std::ceil(2 * length / static_cast<float>(step)));
  const float tolerance = settings.ColourTolerance;
  const float penalty = tolerance > 0 ? 1 / (tolerance * tolerance) : 0;
  std::vector<float> falloff(static_cast<size_t>(std::max(n, 0)) + 1);
  for (int32_t k = 1; k <= n; ++k) {
    const float along = static_cast<float>(k * step) / length;
    // Grows with the square of the distance: the full Falloff setting at one stroke length, four
    // times that at two.
    falloff[k] = settings.Falloff * along * along;
  }
  std::vector<float> source = Copy(picture);
  const float* src = source.data();
  const float* nz = noise.data();
  const SmearJob job{src, nz, tx.data(), ty.data(), falloff.data(), w, h, step, n, penalty};
  const bool wide = Lanes::Wide() && Lanes::Indexable(w, h, 3);
  ParallelRows(h, [&](int32_t y) {
    const int32_t end = wide ? w / 8 * 8 : 0;
    if (end > 0) SmearWide(job, picture.data(), y, end);
    for (int32_t x = end; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      float best = nz[i];
      const float* c0 = src + i * 3;
      float colour[3] = {c0[0], c0[1], c0[2]};
      for (int32_t direction = 1; direction >= -1; direction -= 2) {
        const float dx = static_cast<float>(direction * step) * tx[i];
        const float dy = static_cast<float>(direction * step) * ty[i];
        for (int32_t k = 1; k <= n; ++k) {
          const float qx = x + static_cast<float>(k) * dx;
          const float qy = y + static_cast<float>(k) * dy;
          const float gain = Sample1(nz, w, h, qx, qy) - falloff[k];
          // Tested before the colour is sampled, since the penalty can only reduce the score
          // further. Written as a negation so that a NaN gain is skipped.
          if (!(gain > best)) continue;
          float c[3];
          Sample<3>(src, w, h, qx, qy, c);
          if (penalty <= 0) {
            best = gain;
          } else {
            const float d0 = c[0] - c0[0], d1 = c[1] - c0[1], d2 = c[2] - c0[2];
            const float score = gain - penalty * (d0 * d0 + d1 * d1 + d2 * d2);
            if (!(score > best)) continue;
            best = score;
          }
          colour[0] = c[0];
          colour[1] = c[1];
          colour[2] = c[2];
        }
      }
      float* out = &picture[i * 3];
      Put(out[0], colour[0]);
      Put(out[1], colour[1]);
      Put(out[2], colour[2]);
    }
  });
  Recycle(std::move(source));
  Recycle(std::move(noise));
}

// Returns a plane of line strengths, 1 where nothing is drawn and falling towards 0 on dark lines.
// It compares a narrow and a wide average across each tangent, smooths the result along the
// tangents and applies a soft threshold. The caller owns the plane.
std::vector<float> Run::Lines(const std::vector<float>& picture, int32_t w, int32_t h, const Settings& settings,
                              float s) {
  auto [tx, ty] = Tangents(picture, w, h, s * settings.LineTensorSigma);
  const size_t count = static_cast<size_t>(w) * h;
  // No later stage needs a three-channel plane.
  std::erase_if(Spares, [&](const std::vector<float>& spare) { return spare.size() == count * 3; });
  std::vector<float> lum = Scratch(count);
  ParallelRows(h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float* p = &picture[i * 3];
      // The weights apply to blue, green and red in that order and add up to 1.
      lum[i] = 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
    }
  });
  const float sc = s * settings.LineWidth;
  const float ss = 1.6f * sc;
  // Covers 2.5 sigmas of the wider Gaussian: sc = 2.2 gives ss = 3.52 and n = 8.
  const int32_t n = static_cast<int32_t>(2.5f * ss);
  std::vector<float> centre(static_cast<size_t>(std::max(n, 0)) + 1), surround(centre.size());
  for (int32_t j = 1; j <= n; ++j) {
    const double jj = static_cast<double>(j) * j;
    centre[j] = static_cast<float>(StableMath::Exp(-jj / (2.0 * sc * sc)));
    surround[j] = static_cast<float>(StableMath::Exp(-jj / (2.0 * ss * ss)));
  }
  std::vector<float> dog = Scratch(count);
  const bool wide = Lanes::Wide() && Lanes::Indexable(w, h, 1);
  ParallelRows(h, [&](int32_t y) {
    const int32_t end = wide ? w / 8 * 8 : 0;
    if (end > 0) {
      LineResponseWide(lum.data(), tx.data(), ty.data(), w, h, centre, surround, settings.LineRho, y, end, dog.data());
    }
    for (int32_t x = end; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      float a = lum[i], b = lum[i], wa = 1, wb = 1;
      for (int32_t j = 1; j <= n; ++j) {
        const float fj = static_cast<float>(j);
        const float e = Sample1(lum.data(), w, h, x - fj * ty[i], y + fj * tx[i]) +
                        Sample1(lum.data(), w, h, x + fj * ty[i], y - fj * tx[i]);
        a += centre[j] * e;
        wa += 2 * centre[j];
        b += surround[j] * e;
        wb += 2 * surround[j];
      }
      dog[i] = a / wa - settings.LineRho * b / wb;
    }
  });
  // Smoothing has to precede the threshold, so that weak gaps within a line are lifted by the
  // responses along it before the cut is made.
  FlowSmooth(dog, w, h, 1, tx, ty, s * settings.LineSmooth);
  ParallelRows(h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      float& d = dog[static_cast<size_t>(y) * w + x];
      const float v = d + settings.LineThreshold;
      // For v = -0.1 and sharpness 10 this is 1 + tanh(-1), about 0.24. At v = 0 both branches
      // give 1, so the transition has no jump.
      d = v < 0 ? static_cast<float>(1 + StableMath::Tanh(v * settings.LineSharpness)) : 1.0f;
    }
  });
  Recycle(std::move(lum));
  Recycle(std::move(tx));
  Recycle(std::move(ty));
  return dog;
}

}  // namespace gr::KavoEffect
