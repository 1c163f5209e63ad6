// Masks, distances, labelling, table lookup and the bilateral filters of the
// float-plane toolkit.
#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/PairMath.h"
#include "core/image/StableMath.h"
#include "core/image/WcKit.h"

namespace gr {
namespace {

// Throws unless the size is exactly width x height. Negative dimensions are refused before the
// casts to size_t, where they would wrap to huge values. A zero width or height passes with an
// empty mask.
void CheckMask(size_t size, int32_t width, int32_t height) {
  if (width < 0 || height < 0 || size != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw ArgumentError("the mask does not match its width and height");
  }
}

// Felzenszwalb and Huttenlocher's lower envelope of parabolas over f[0 .. n).
struct DistanceLine {
  // F is filled by the caller with one sample per position, and Run leaves the result in D. Z[k]
  // is the position from which parabola k is the lowest, up to Z[k + 1].
  std::vector<double> F, D, Z;
  // Positions of the parabolas on the envelope, in ascending order; entries above the current k
  // are leftovers.
  std::vector<int64_t> V;

  // Z gets one entry more than the line has cells, because n parabolas have n + 1 bounds and the
  // last bound is infinity.
  explicit DistanceLine(int64_t n) : F(n), D(n), Z(n + 1), V(n) {}

  // Sets D[q] to the minimum over p of (q - p)^2 + F[p] in linear time. The first loop builds the
  // envelope from left to right and the second reads it. Needs n of at least 1, since entry 0 is
  // written unconditionally. Scratch left by an earlier line does no harm, because entries are
  // rewritten before they are read.
  void Run(int64_t n) {
    int64_t k = 0;
    V[0] = 0;
    Z[0] = -std::numeric_limits<double>::infinity();
    Z[1] = std::numeric_limits<double>::infinity();
    for (int64_t q = 1; q < n; ++q) {
      double s;
      for (;;) {
        const double vk = static_cast<double>(V[k]);
        // The position where the parabola rooted at q crosses the one rooted at V[k]. V[k] is
        // always below q, so the divisor is positive. With F = 0 at 0 and 4, the crossing is (16 -
        // 0) / 8 = 2.
        s = ((static_cast<double>(q) * q + F[q]) - (vk * vk + F[V[k]])) / (static_cast<double>(2 * q) - 2 * vk);
        // A crossing at or before Z[k] means parabola k is nowhere the lowest, so it is dropped
        // and q is tried against the one before it. Z[0] is minus infinity, so a finite crossing
        // ends the loop at k = 0 at the latest.
        if (!(s <= Z[k])) break;
        --k;
      }
      ++k;
      V[k] = q;
      Z[k] = s;
      // The bound behind the newest parabola must be infinite, because it stops the scan in the
      // second loop from running past the last entry.
      Z[k + 1] = std::numeric_limits<double>::infinity();
    }
    // Both q and the bounds ascend, so k only moves forward and the whole read-out is linear. With
    // zeros at 0 and 4 and a bound at 2, q = 3 uses the parabola at 4 and gives (3 - 4)^2 = 1.
    k = 0;
    for (int64_t q = 0; q < n; ++q) {
      while (Z[k + 1] < static_cast<double>(q)) ++k;
      const int64_t t = q - V[k];
      D[q] = static_cast<double>(t * t) + F[V[k]];
    }
  }
};

}  // namespace

WcKit::Mask WcKit::MorphMask(const Mask& mask, int32_t width, int32_t height, int32_t passes, bool shrink) const {
  CheckMask(mask.size(), width, height);
  Mask current = ZeroedVector<uint8_t>(mask.size());
  Team.ForRanges(static_cast<int64_t>(mask.size()), [&](int64_t first, int64_t end) {
    // Any non-zero byte becomes 1, so the result holds only 0 and 1, even when passes is zero and
    // the loop below does not run.
    for (int64_t i = first; i < end; ++i) current[i] = mask[i] != 0 ? 1 : 0;
  });
  for (int32_t pass = 0; pass < passes; ++pass) {
    // Each pass reads current and writes a separate plane. Working in place would let cells
    // changed in this pass affect their neighbours, and would let parallel rows read cells that
    // others are writing.
    Mask next = ZeroedVector<uint8_t>(mask.size());
    Team.For(height, [&](int64_t y) {
      const int64_t row = y * width;
      for (int64_t x = 0; x < width; ++x) {
        const int64_t i = row + x;
        const bool left = x > 0 && current[i - 1];
        const bool right = x + 1 < width && current[i + 1];
        const bool up = y > 0 && current[i - width];
        const bool down = y + 1 < height && current[i + width];
        const bool self = current[i] != 0;
        // Neighbours beyond the border are false, so shrinking also eats inward from the plane's
        // edge: a fully set 3 x 3 mask keeps only its centre after one pass. Growing a lone cell
        // by two passes gives a diamond of 13 cells, if it fits.
        next[i] = shrink ? (self && left && right && up && down) : (self || left || right || up || down);
      }
    });
    current = std::move(next);
  }
  return current;
}

// Separable: the column pass yields squared vertical distances, and the row pass adds the squared
// horizontal part and takes the minimum. For a single clear cell 3 rows and 4 columns away, the
// first pass leaves 9 in its column, the second makes 16 + 9 = 25, and the root is 5.
std::vector<double> WcKit::DistanceTransform(const Mask& mask, int32_t width, int32_t height) const {
  CheckMask(mask.size(), width, height);
  // Leaves before a DistanceLine of length 0 could be run, as Run writes its first entries without
  // a test.
  if (mask.empty()) return {};
  std::vector<double> squared = ZeroedVector<double>(mask.size());
  Team.ForRanges(static_cast<int64_t>(mask.size()), [&](int64_t first, int64_t end) {
    // The large value is finite on purpose: with infinity, the crossing of two set cells would be
    // infinity minus infinity, which is not a number.
    for (int64_t i = first; i < end; ++i) squared[i] = mask[i] != 0 ? 1e20 : 0;
  });
  Team.ForRanges(width, [&](int64_t first, int64_t end) {
    // Scratch belongs to one range, so concurrent ranges never share it, and it is reused for the
    // columns of that range.
    DistanceLine line(height);
    for (int64_t x = first; x < end; ++x) {
      for (int64_t y = 0; y < height; ++y) line.F[y] = squared[y * width + x];
      line.Run(height);
      for (int64_t y = 0; y < height; ++y) squared[y * width + x] = line.D[y];
    }
  });
  // Must follow the complete column pass, since each row reads results from all columns. The root
  // is taken only here, because the envelope works on squared distances.
  Team.ForRanges(height, [&](int64_t first, int64_t end) {
    DistanceLine line(width);
    for (int64_t y = first; y < end; ++y) {
      double* row = squared.data() + y * width;
      std::copy(row, row + width, line.F.begin());
      line.Run(width);
      for (int64_t x = 0; x < width; ++x) row[x] = std::sqrt(line.D[x]);
    }
  });
  return squared;
}

// Flood fill with an explicit stack, so large regions cannot exhaust the call stack. The row-major
// scan starts a new label at the first unlabelled set cell and finishes that region before moving
// on, which fixes the numbering.
std::vector<int32_t> WcKit::LabelMask(const Mask& mask, int32_t width, int32_t height, int32_t& count) {
  CheckMask(mask.size(), width, height);
  std::vector<int32_t> labels(mask.size(), 0);
  // One slot per cell is enough, because a cell is labelled before it is pushed and a labelled
  // cell is never pushed again.
  std::vector<int64_t> stack(mask.size());
  count = 0;
  for (int64_t start = 0; start < static_cast<int64_t>(mask.size()); ++start) {
    if (!mask[start] || labels[start] != 0) continue;
    const int32_t label = ++count;
    int64_t top = 0;
    labels[start] = label;
    stack[top++] = start;
    while (top > 0) {
      const int64_t i = stack[--top];
      const int64_t x = i % width;
      const int64_t y = i / width;
      auto push = [&](int64_t j) {
        if (mask[j] && labels[j] == 0) {
          labels[j] = label;
          stack[top++] = j;
        }
      };
      // The column tests keep the fill from wrapping into the adjacent row, where i - 1 and i + 1
      // are still valid indices.
      if (x > 0) push(i - 1);
      if (x + 1 < width) push(i + 1);
      if (y > 0) push(i - width);
      if (y + 1 < height) push(i + width);
    }
  }
  return labels;
}

double WcKit::Interpolate(double x, std::span<const double> knots, std::span<const double> values) {
  const int64_t n = static_cast<int64_t>(knots.size());
  if (n == 0) throw ArgumentError("an interpolation table needs at least one knot");
  if (values.size() < knots.size()) throw ArgumentError("an interpolation table needs a value per knot");
  // Values beyond the ends return the end values unchanged, without extrapolation.
  if (x < knots[0] || (n == 1 && x == knots[0])) return values[0];
  if (x >= knots[n - 1]) return values[n - 1];
  int64_t lo = 0;
  int64_t hi = n - 1;
  // For an ordinary x, knots[lo] <= x < knots[hi] holds throughout. Among equal knots the search
  // settles on the last one, so the divisor of the slope below is not zero.
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    if (x >= knots[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // An exact hit returns the stored value without arithmetic, so no rounding or infinite slope can
  // alter it.
  if (x == knots[lo]) return values[lo];
  const double slope = (values[lo + 1] - values[lo]) / (knots[lo + 1] - knots[lo]);
  double result = (x - knots[lo]) * slope + values[lo];
  // Infinite table values can make the first form not a number. Between minus infinity and 5 the
  // slope is infinite and the sum is infinity minus infinity; starting from the right knot gives
  // minus infinity instead. Two equal infinities defeat both forms, and the next line returns
  // their common value.
  if (std::isnan(result)) result = (x - knots[lo + 1]) * slope + values[lo + 1];
  if (std::isnan(result) && values[lo] == values[lo + 1]) result = values[lo];
  return result;
}

// Radius 0 gives just the centre, and radius 1 gives the centre with its four direct neighbours.
// The order matters to callers, because the filters add their taps in this sequence.
std::vector<WcKit::Offset> WcKit::DiscOffsets(int32_t radius) {
  std::vector<Offset> offsets;
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      const int32_t d2 = dy * dy + dx * dx;
      if (std::sqrt(static_cast<double>(d2)) <= radius) offsets.push_back({dy, dx, d2});
    }
  }
  return offsets;
}

namespace {

// The bilateral filters mirror once, so the plane must be larger than the radius.
void CheckBilateral(int32_t width, int32_t height) {
  // The radius plays no part in this test: MirrorFold brings any coordinate back inside a plane of
  // at least one row and one column.
  if (width < 1 || height < 1) throw ArgumentError("the bilateral filter needs a picture of at least one pixel");
}

// Mirrors a coordinate without repeating the edge sample, folded as often as
// it takes, so that a neighbourhood wider than a small patch or a thin strip
// still reads inside it (a plane larger than the radius needs one fold).
inline int64_t MirrorFold(int64_t t, int64_t n) {
  // A single sample has a period of 0, and the remainder below would divide by it.
  if (n == 1) return 0;
  // For n = 4 the period is 6 and the samples run 0 1 2 3 2 1. So -1 becomes 5 and then 1, and 4
  // becomes 6 - 4 = 2.
  const int64_t period = 2 * n - 2;
  t %= period;
  // The C++ remainder keeps the sign of t, so negative coordinates need one more period.
  if (t < 0) t += period;
  return t < n ? t : period - t;
}

// The range weights of the single-plane filter, 4096 entries over the
// plane's value range.
struct RangeTable {
  // Borrowed, not owned: the table must outlive the filter calls. Scale converts an absolute value
  // difference into a fractional table position.
  const double* Weights;
  double Scale;
};

// Filters group adjacent pixels from index i; neighbour(offset, pixel) gives
// the index of a neighbour. Each pixel's sums run over the offsets in order.
template <int Group, typename Neighbour>
inline void FilterPixels(const float* plane, int64_t i, size_t count, const double* spatial, const RangeTable& range,
                         float* out, Neighbour neighbour) {
  double c[Group], s[Group], a[Group];
  for (int p = 0; p < Group; ++p) {
    c[p] = plane[i + p];
    s[p] = 0;
    a[p] = 0;
  }
  for (size_t o = 0; o < count; ++o) {
    for (int p = 0; p < Group; ++p) {
      const double v = plane[neighbour(o, p)];
      const double t = std::fabs(v - c[p]) * range.Scale;
      // The integer part of t, which stays within the table (the bound only
      // guards against rounding); not-a-number gives 0.
      const int32_t j = t < 4094.0 ? static_cast<int32_t>(t) : (t >= 4094.0 ? 4094 : 0);
      // The index is at most 4094, so w[1] reads at most entry 4095, the last one. The fraction t
      // - j blends the two entries.
      const double* w = range.Weights + j;
      const double wr = ((t - j) * (w[1] - w[0]) + w[0]) * spatial[o];
      s[p] = s[p] + wr;
      a[p] = a[p] + v * wr;
    }
  }
  for (int p = 0; p < Group; ++p) out[i + p] = F(a[p] / s[p]);
}

#if defined(__SSE2__)
// Four interior pixels from i as two pairs of lanes, each lane the same
// operations as FilterPixels for its pixel; linear[o] is offset o's step.
inline void FilterFour(const float* plane, int64_t i, size_t count, const double* spatial, const int64_t* linear,
                       const RangeTable& range, float* out) {
  const __m128d scale = _mm_set1_pd(range.Scale), top = _mm_set1_pd(4094.0);
  // _mm_set_pd takes its high lane first, so pixel i lands in lane 0. The stores at the end rely
  // on this order.
  const __m128d c0 = _mm_set_pd(plane[i + 1], plane[i]), c1 = _mm_set_pd(plane[i + 3], plane[i + 2]);
  const __m128d sign = _mm_set1_pd(-0.0);
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
  // The range weight of one pair: the table read at the integer part of t
  // (not-a-number reads entry 0) and interpolated linearly.
  auto weight = [&](__m128d v, __m128d c, __m128d wspatial) {
    // Clearing the sign bit gives the absolute difference, as fabs does in FilterPixels.
    const __m128d t = _mm_mul_pd(_mm_andnot_pd(sign, _mm_sub_pd(v, c)), scale);
    const __m128i j = _mm_and_si128(_mm_cvttpd_epi32(_mm_min_pd(t, top)), _mm_castpd_si128(_mm_cmpord_pd(t, t)));
    const int j0 = _mm_cvtsi128_si32(j), j1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(j, 0x55));
    // Each load fetches an entry and its successor. The unpacks then regroup them into the lower
    // entries of both pixels and the upper entries of both, ready for interpolation.
    const __m128d e0 = _mm_loadu_pd(range.Weights + j0), e1 = _mm_loadu_pd(range.Weights + j1);
    const __m128d w0 = _mm_unpacklo_pd(e0, e1), w1 = _mm_unpackhi_pd(e0, e1);
    const __m128d f = _mm_sub_pd(t, _mm_cvtepi32_pd(j));
    return _mm_mul_pd(_mm_add_pd(_mm_mul_pd(f, _mm_sub_pd(w1, w0)), w0), wspatial);
  };
  for (size_t o = 0; o < count; ++o) {
    const float* n = plane + i + linear[o];
    const __m128d v0 = _mm_set_pd(n[1], n[0]), v1 = _mm_set_pd(n[3], n[2]);
    const __m128d ws = _mm_set1_pd(spatial[o]);
    const __m128d r0 = weight(v0, c0, ws), r1 = weight(v1, c1, ws);
    s0 = _mm_add_pd(s0, r0);
    s1 = _mm_add_pd(s1, r1);
    a0 = _mm_add_pd(a0, _mm_mul_pd(v0, r0));
    a1 = _mm_add_pd(a1, _mm_mul_pd(v1, r1));
  }
  double mean[4];
  _mm_storeu_pd(mean, _mm_div_pd(a0, s0));
  _mm_storeu_pd(mean + 2, _mm_div_pd(a1, s1));
  for (int p = 0; p < 4; ++p) out[i + p] = F(mean[p]);
}
#endif

#if defined(__SSE2__)
// Eight interior pixels of the joint filter at a time from x, as two vectors
// of four lanes, while they lie at least radius from the right edge; each
// lane sums its own pixel's taps in the same order and with the same
// operations as the scalar path. A plane count known when compiled (Count
// above 0) keeps the sums in registers; otherwise they go through sums, 8
// doubles per plane. Returns the first pixel not filtered.
template <size_t Count>
__attribute__((target("avx2"))) int64_t WideJointRow(const PairMath::Exponential& exp, const float* const* in,
                                                     float* const* to, size_t count, int64_t y, int64_t x,
                                                     int64_t end, int32_t width, const int64_t* linear,
                                                     const double* spatial, size_t taps, double cr, double* sums) {
  // Replacing the argument with the constant lets the compiler unroll the loops over planes.
  if constexpr (Count > 0) count = Count;
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256d range = _mm256_set1_pd(cr);
  // Aligned as one double, so that sums may lie anywhere.
  typedef double Sum __attribute__((vector_size(32), aligned(8)));
  Sum held[2 * (Count > 0 ? Count : 1)];
  auto sum = [&](size_t l, size_t half) -> Sum& {
    if constexpr (Count > 0) return held[2 * l + half];
    return *reinterpret_cast<Sum*>(sums + 8 * l + 4 * half);
  };
  // The end passed in is width - radius, so all eight neighbours of each tap lie in the same row
  // span. With width 100, radius 5 and x = 5, the last block starts at 85 and 93 is returned.
  for (; x + 8 <= end; x += 8) {
    const int64_t i = y * width + x;
    for (size_t l = 0; l < count; ++l) sum(l, 0) = _mm256_setzero_pd(), sum(l, 1) = _mm256_setzero_pd();
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (size_t o = 0; o < taps; ++o) {
      const int64_t nb = i + linear[o];
      __m256d d0 = _mm256_setzero_pd(), d1 = _mm256_setzero_pd();
      for (size_t l = 0; l < count; ++l) {
        // |neighbour - centre| in single precision, then added in double.
        const __m256 gap = _mm256_andnot_ps(sign, _mm256_sub_ps(_mm256_loadu_ps(in[l] + nb), _mm256_loadu_ps(in[l] + i)));
        d0 = _mm256_add_pd(d0, _mm256_cvtps_pd(_mm256_castps256_ps128(gap)));
        d1 = _mm256_add_pd(d1, _mm256_cvtps_pd(_mm256_extractf128_ps(gap, 1)));
      }
      const __m256d ws = _mm256_set1_pd(spatial[o]);
      const __m256d w0 = exp.Four(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(d0, d0), range), ws));
      const __m256d w1 = exp.Four(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(d1, d1), range), ws));
      for (size_t l = 0; l < count; ++l) {
        const __m256 values = _mm256_loadu_ps(in[l] + nb);
        const __m256d v0 = _mm256_cvtps_pd(_mm256_castps256_ps128(values));
        const __m256d v1 = _mm256_cvtps_pd(_mm256_extractf128_ps(values, 1));
        sum(l, 0) = _mm256_add_pd(sum(l, 0), _mm256_mul_pd(v0, w0));
        sum(l, 1) = _mm256_add_pd(sum(l, 1), _mm256_mul_pd(v1, w1));
      }
      s0 = _mm256_add_pd(s0, w0);
      s1 = _mm256_add_pd(s1, w1);
    }
    for (size_t l = 0; l < count; ++l) {
      double mean[8];
      _mm256_storeu_pd(mean, _mm256_div_pd(sum(l, 0), s0));
      _mm256_storeu_pd(mean + 4, _mm256_div_pd(sum(l, 1), s1));
      for (int p = 0; p < 8; ++p) to[l][i + p] = F(mean[p]);
    }
  }
  return x;
}
#endif

}  // namespace

WcKit::Planes WcKit::Bilateral(const Planes& planes, int32_t width, int32_t height, double rangeSigma,
                               double spatialSigma) const {
  // A spatial sigma of 2 gives radius 3; very small sigmas still get radius 1, so direct
  // neighbours take part.
  const int32_t radius = std::max(1, RoundToInt32(spatialSigma * 1.5));
  // Both sigmas must be non-zero: the centre tap multiplies 0 by these coefficients, and 0 times
  // infinity is not a number.
  const double cr = -0.5 / (rangeSigma * rangeSigma);
  const double cs = -0.5 / (spatialSigma * spatialSigma);
  const std::vector<Offset> offsets = DiscOffsets(radius);
  // Tests Parallel alone, so setting Exact does not turn the table-driven filter off.
  // BilateralPlane makes its own size checks.
  if (Parallel && planes.size() == 1) {
    return {BilateralPlane(planes[0], width, height, rangeSigma, offsets, radius, cs)};
  }
  for (const auto& p : planes) CheckMask(p.size(), width, height);
  CheckBilateral(width, height);
  const size_t count = planes.size();
  Planes out;
  for (size_t l = 0; l < count; ++l) out.push_back(ZeroedVector<float>(static_cast<size_t>(width) * height));
  const PairMath::Exponential exp;
  std::vector<const float*> in(count);
  std::vector<float*> to(count);
  for (size_t l = 0; l < count; ++l) in[l] = planes[l].data(), to[l] = out[l].data();
  const size_t taps = offsets.size();
  std::vector<int64_t> linear(taps);
  std::vector<double> spatial(taps);
  for (size_t o = 0; o < taps; ++o) {
    // A flat index step, valid only where the whole disc lies inside the plane; border pixels use
    // MirrorFold instead.
    linear[o] = static_cast<int64_t>(offsets[o].Dy) * width + offsets[o].Dx;
    // This is the exponent, not the weight: it is added to the range exponent so that each tap
    // needs one exponential. BilateralPlane stores finished weights under the same name.
    spatial[o] = offsets[o].Distance2 * cs;
  }
#if defined(__SSE2__)
  const bool wide = PairMath::HasFourLanes();
#endif
  Team.For(height, [&](int64_t y) {
    // The scratch sums are created per row, so rows running in parallel do not share them.
    std::vector<double> sums(count);
    std::vector<PairMath::Pair> pairSums(2 * count);
    std::vector<double> wideSums(8 * count);
    // With radius 3 and height 10, rows 3 to 6 qualify; in the others some tap falls outside the
    // plane.
    const bool innerRow = y >= radius && y < height - radius;
    int64_t x = 0;
    while (x < width) {
      const int64_t i = y * width + x;
#if defined(__SSE2__)
      // Repeats the loop condition of WideJointRow, so the call filters at least one block and x
      // always advances before the continue.
      if (wide && innerRow && x >= radius && x + 8 <= width - radius) {
        // Up to three planes get a version with a fixed count; larger counts use the general one,
        // which keeps its sums in wideSums.
        auto row = count == 1 ? WideJointRow<1> : count == 2 ? WideJointRow<2> : count == 3 ? WideJointRow<3> : WideJointRow<0>;
        x = row(exp, in.data(), to.data(), count, y, x, width - radius, width, linear.data(), spatial.data(), taps, cr,
                wideSums.data());
        continue;
      }
      // Takes up what the eight-pixel blocks leave, or the whole interior when wide is false.
      // Fewer than four remaining pixels go to the scalar path.
      if (innerRow && x >= radius && x + 4 <= width - radius) {
        // Four neighbouring pixels as two pairs, each lane summing its own
        // pixel's taps in the same order as below.
        std::fill(pairSums.begin(), pairSums.end(), PairMath::Pair{0.0, 0.0});
        PairMath::Pair s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
        for (size_t o = 0; o < taps; ++o) {
          const int64_t nb = i + linear[o];
          PairMath::Pair d0 = {0.0, 0.0}, d1 = {0.0, 0.0};
          for (size_t l = 0; l < count; ++l) {
            // |neighbour - centre| of four pixels in single precision, then
            // added in double, as the scalar path does pixel by pixel.
            const __m128 gap = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(_mm_loadu_ps(in[l] + nb), _mm_loadu_ps(in[l] + i)));
            d0 = d0 + reinterpret_cast<PairMath::Pair>(_mm_cvtps_pd(gap));
            d1 = d1 + reinterpret_cast<PairMath::Pair>(_mm_cvtps_pd(_mm_movehl_ps(gap, gap)));
          }
          const PairMath::Pair w0 = exp(d0 * d0 * cr + spatial[o]);
          const PairMath::Pair w1 = exp(d1 * d1 * cr + spatial[o]);
          for (size_t l = 0; l < count; ++l) {
            const __m128 values = _mm_loadu_ps(in[l] + nb);
            const PairMath::Pair v0 = reinterpret_cast<PairMath::Pair>(_mm_cvtps_pd(values));
            const PairMath::Pair v1 = reinterpret_cast<PairMath::Pair>(_mm_cvtps_pd(_mm_movehl_ps(values, values)));
            pairSums[2 * l] = pairSums[2 * l] + v0 * w0;
            pairSums[2 * l + 1] = pairSums[2 * l + 1] + v1 * w1;
          }
          s0 = s0 + w0;
          s1 = s1 + w1;
        }
        for (size_t l = 0; l < count; ++l) {
          const PairMath::Pair mean0 = pairSums[2 * l] / s0, mean1 = pairSums[2 * l + 1] / s1;
          to[l][i] = F(mean0[0]);
          to[l][i + 1] = F(mean0[1]);
          to[l][i + 2] = F(mean1[0]);
          to[l][i + 3] = F(mean1[1]);
        }
        x += 4;
        continue;
      }
#endif
      std::fill(sums.begin(), sums.end(), 0.0);
      double s = 0;
      for (size_t o = 0; o < taps; ++o) {
        const int64_t nb = MirrorFold(y + offsets[o].Dy, height) * width + MirrorFold(x + offsets[o].Dx, width);
        double d = 0;
        for (size_t l = 0; l < count; ++l) d += std::fabs(in[l][nb] - in[l][i]);
        // The plane differences are summed first and then squared. With a range sigma of 0.1, cr
        // is -50, so a total difference of 0.1 adds -0.5 to the exponent and scales the weight by
        // about 0.61.
        const double weight = StableMath::Exp(d * d * cr + spatial[o]);
        for (size_t l = 0; l < count; ++l) sums[l] = sums[l] + in[l][nb] * weight;
        s = s + weight;
      }
      // For finite samples and non-zero sigmas the centre tap has exponent 0 and so weight 1,
      // which keeps the divisor away from zero.
      for (size_t l = 0; l < count; ++l) to[l][i] = F(sums[l] / s);
      x += 1;
    }
  });
  return out;
}

std::vector<float> WcKit::BilateralPlane(std::span<const float> plane, int32_t width, int32_t height,
                                         double rangeSigma, std::span<const Offset> offsets, int32_t radius,
                                         double spatialCoefficient) const {
  CheckMask(plane.size(), width, height);
  CheckBilateral(width, height);
  const size_t count = offsets.size();
  std::vector<double> spatial(count);
  std::vector<int64_t> linear(count);
  for (size_t o = 0; o < count; ++o) {
    spatial[o] = StableMath::Exp(offsets[o].Distance2 * spatialCoefficient);
    linear[o] = static_cast<int64_t>(offsets[o].Dy) * width + offsets[o].Dx;
  }
  float lo = plane.empty() ? 0.0f : plane[0];
  float hi = lo;
  for (float v : plane) {
    // A not-a-number sample after the first fails both comparisons and leaves the range unchanged.
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Scaling to 4094 rather than 4095 puts the largest difference on an entry that still has a
  // successor to interpolate with. The floor of 1e-6 avoids a division by zero on a flat plane.
  const double scale = 4094 / std::max(1e-6, static_cast<double>(hi) - lo);
  std::vector<double> table(4096);
  for (int32_t j = 0; j < 4096; ++j) {
    // The value difference that entry j stands for. For a value range of 2 the scale is 2047, so
    // entry 2047 holds the weight of a difference of 1.
    const double t = j / scale;
    table[j] = StableMath::Exp((t * t * -0.5) / (rangeSigma * rangeSigma));
  }
  std::vector<float> out = ZeroedVector<float>(plane.size());
  const RangeTable range{table.data(), scale};
  Team.For(height, [&](int64_t y) {
    const bool innerRow = y >= radius && y < height - radius;
    int64_t x = 0;
    while (x < width) {
      const int64_t i = y * width + x;
      // Single pixels are filtered until x reaches radius, then groups of four while their discs
      // fit, then single pixels again to the right edge.
      if (innerRow && x >= radius && x + 4 <= width - radius) {
        // Four interior pixels at once: their sums are independent, so their
        // additions overlap instead of waiting on one another.
#if defined(__SSE2__)
        FilterFour(plane.data(), i, count, spatial.data(), linear.data(), range, out.data());
#else
        FilterPixels<4>(plane.data(), i, count, spatial.data(), range, out.data(),
                        [&](size_t o, int64_t p) { return i + p + linear[o]; });
#endif
        x += 4;
      } else {
        FilterPixels<1>(plane.data(), i, count, spatial.data(), range, out.data(), [&](size_t o, int64_t) {
          return MirrorFold(y + offsets[o].Dy, height) * width + MirrorFold(x + offsets[o].Dx, width);
        });
        x += 1;
      }
    }
  });
  return out;
}

}  // namespace gr
