// Statistics, line passes, blurs, rank filters, selection, gradients and the
// forward colour conversion of the float-plane toolkit.
#include "core/image/WcKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include <immintrin.h>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/ScratchSpace.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

// Lines are handled 16 at a time, interleaved, so each kernel step works on
// neighbouring lines together.
constexpr int64_t Lanes = 16;

template <typename T>
T PairwiseSum(const T* e, int64_t n) {
  if (n > 128) {
    int64_t a = (n / 16) * 8;
    return PairwiseSum(e + a, n - a) + PairwiseSum(e, a);
  }
  if (n >= 8) {
    T s[8];
    for (int j = 0; j < 8; ++j) s[j] = e[j];
    int64_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (int j = 0; j < 8; ++j) s[j] += e[i + j];
    }
    T t = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (; i < n; ++i) t += e[i];
    return t;
  }
  T t = 0;
  for (int64_t i = 0; i < n; ++i) t += e[i];
  return t;
}

// Copies n lanes between a plane and a strip buffer, converting the element
// type; a full strip of adjacent lanes takes the loop the compiler vectorises.
template <typename From, typename To>
inline void CopyLanes(const From* src, int64_t srcStride, To* dst, int64_t dstStride, int64_t n) {
  if (n == Lanes && srcStride == 1 && dstStride == 1) {
    for (int64_t j = 0; j < Lanes; ++j) dst[j] = static_cast<To>(src[j]);
    return;
  }
  for (int64_t j = 0; j < n; ++j) dst[j * dstStride] = static_cast<To>(src[j * srcStride]);
}

void CheckPlane(size_t size, int32_t width, int32_t height) {
  if (width < 0 || height < 0 || size != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw ArgumentError("the plane does not match its width and height");
  }
}

// Replaces the current extreme only by a strictly greater (smaller) value.
inline double Extreme(double current, double candidate, bool maximum) {
  return (maximum ? candidate > current : candidate < current) ? candidate : current;
}

void RankKernel(const WcKit::LineStrip& s, int64_t window, bool maximum) {
  const double* in = s.Line;
  if (window < 7) {
    for (int64_t k = 0; k < s.Length; ++k) {
      double* o = s.Out + k * Lanes;
      const double* first = in + k * Lanes;
      for (int64_t j = 0; j < Lanes; ++j) o[j] = first[j];
      for (int64_t t = 1; t < window; ++t) {
        const double* v = in + (k + t) * Lanes;
        for (int64_t j = 0; j < Lanes; ++j) o[j] = Extreme(o[j], v[j], maximum);
      }
    }
    return;
  }
  // van Herk / Gil-Werman: prefix extremes g and suffix extremes h per block
  // of the window length, then one comparison per output.
  int64_t q = s.Length + window - 2;
  double* g = s.Scratch;
  double* h = s.Scratch + s.Padded * Lanes;
  for (int64_t p = 0; p <= q; ++p) {
    const double* v = in + p * Lanes;
    double* gp = g + p * Lanes;
    if (p % window == 0) {
      for (int64_t j = 0; j < Lanes; ++j) gp[j] = v[j];
    } else {
      for (int64_t j = 0; j < Lanes; ++j) gp[j] = Extreme(gp[j - Lanes], v[j], maximum);
    }
  }
  for (int64_t p = q; p >= 0; --p) {
    const double* v = in + p * Lanes;
    double* hp = h + p * Lanes;
    if (p == q || (p + 1) % window == 0) {
      for (int64_t j = 0; j < Lanes; ++j) hp[j] = v[j];
    } else {
      for (int64_t j = 0; j < Lanes; ++j) hp[j] = Extreme(hp[j + Lanes], v[j], maximum);
    }
  }
  for (int64_t k = 0; k < s.Length; ++k) {
    double* o = s.Out + k * Lanes;
    const double* hk = h + k * Lanes;
    const double* gk = g + (k + window - 1) * Lanes;
    for (int64_t j = 0; j < Lanes; ++j) o[j] = Extreme(hk[j], gk[j], maximum);
  }
}

// Sums in vectors of two doubles (four where the processor has AVX): each
// lane is the plain IEEE operation, so a vector gives the bits of as many
// scalar evaluations. They are aligned as one double, so any address will do.
template <int64_t L>
struct DoubleLanes;
template <>
struct DoubleLanes<2> {
  typedef double V __attribute__((vector_size(16), aligned(8)));
};
template <>
struct DoubleLanes<4> {
  typedef double V __attribute__((vector_size(32), aligned(8)));
};
// The Gaussian sums of outputs from k on, while four vectors of them are
// left: taps[i][k] holds output k's input at offset i - radius (for a row,
// a padded line read at k + i; down a block of columns, row i of the block's
// window), and out[k] = taps[radius][k] g[radius], then + (taps[radius -
// m][k] + taps[radius + m][k]) g[radius - m] for m = radius down to 1.
// Returns the first output not summed.
template <int64_t L, typename T>
[[gnu::always_inline]] inline int64_t GaussianBlocks(const double* const* taps, int64_t k, int64_t n,
                                                      const double* g, int32_t radius, T* out) {
  typedef typename DoubleLanes<L>::V V;
  auto load = [](const double* p) -> const V& { return *reinterpret_cast<const V*>(p); };
  const double w0 = g[radius];
  const double* centre = taps[radius];
  for (; k + 4 * L <= n; k += 4 * L) {
    V a0 = load(centre + k) * w0, a1 = load(centre + k + L) * w0;
    V a2 = load(centre + k + 2 * L) * w0, a3 = load(centre + k + 3 * L) * w0;
    for (int32_t m = radius; m >= 1; --m) {
      const double* a = taps[radius - m] + k;
      const double* b = taps[radius + m] + k;
      const double w = g[radius - m];
      a0 = a0 + (load(a) + load(b)) * w;
      a1 = a1 + (load(a + L) + load(b + L)) * w;
      a2 = a2 + (load(a + 2 * L) + load(b + 2 * L)) * w;
      a3 = a3 + (load(a + 3 * L) + load(b + 3 * L)) * w;
    }
    for (int64_t j = 0; j < L; ++j) {
      out[k + j] = static_cast<T>(a0[j]);
      out[k + L + j] = static_cast<T>(a1[j]);
      out[k + 2 * L + j] = static_cast<T>(a2[j]);
      out[k + 3 * L + j] = static_cast<T>(a3[j]);
    }
  }
  return k;
}

template <typename T>
__attribute__((target("avx"))) int64_t WideGaussianBlocks(const double* const* taps, int64_t k, int64_t n,
                                                          const double* g, int32_t radius, T* out) {
  return GaussianBlocks<4>(taps, k, n, g, radius, out);
}

const bool kWideDoubles = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

// Outputs from k to n: sixteen (or eight) side by side, then the rest one by
// one.
template <typename T>
void GaussianAcross(const double* const* taps, int64_t k, int64_t n, const double* g, int32_t radius, T* out) {
  if (kWideDoubles) k = WideGaussianBlocks(taps, k, n, g, radius, out);
  k = GaussianBlocks<2>(taps, k, n, g, radius, out);
  const double w0 = g[radius];
  const double* centre = taps[radius];
  for (; k < n; ++k) {
    double acc = centre[k] * w0;
    for (int32_t m = radius; m >= 1; --m) acc = acc + (taps[radius - m][k] + taps[radius + m][k]) * g[radius - m];
    out[k] = static_cast<T>(acc);
  }
}

// Plane values to doubles, eight at a time where the processor has AVX.
__attribute__((target("avx"))) void WideToDoubles(const float* from, int64_t n, double* to) {
  int64_t x = 0;
  for (; x + 8 <= n; x += 8) {
    _mm256_storeu_pd(to + x, _mm256_cvtps_pd(_mm_loadu_ps(from + x)));
    _mm256_storeu_pd(to + x + 4, _mm256_cvtps_pd(_mm_loadu_ps(from + x + 4)));
  }
  for (; x < n; ++x) to[x] = static_cast<double>(from[x]);
}

inline void ToDoubles(const float* from, int64_t n, double* to) {
  if (kWideDoubles) {
    WideToDoubles(from, n, to);
    return;
  }
  for (int64_t x = 0; x < n; ++x) to[x] = static_cast<double>(from[x]);
}

inline void ToDoubles(const double* from, int64_t n, double* to) { std::copy(from, from + n, to); }

// Two neighbouring output rows of a column sum at once, where the processor
// has AVX: centre points at the first one's centre row in a window of rows
// stride apart. Step m (radius down to 1) pairs rows i - m and i + m for row
// i and rows i + 1 - m and i + 1 + m for row i + 1; the next step's pairs
// share two of those rows, so each step loads only two new ones. The sums
// are GaussianBlocks' own. Returns the first column not summed.
template <typename T>
__attribute__((target("avx"))) int64_t WideGaussianPair(const double* centre, int64_t stride, int64_t n,
                                                        const double* g, int32_t radius, T* out, T* next) {
  // The sums and rows are held as __m256d, whose stack slots have the
  // alignment the step's references to them require; V only reads them from
  // rows that may lie anywhere.
  typedef typename DoubleLanes<4>::V V;
  typedef __m256d R;
  auto load = [](const double* p) -> const V& { return *reinterpret_cast<const V*>(p); };
  const double w0 = g[radius];
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const double* c = centre + k;
    R a0 = load(c) * w0, a1 = load(c + 4) * w0, b0 = load(c + stride) * w0, b1 = load(c + stride + 4) * w0;
    // Rows i - m, i + m, i + 1 - m and i + 1 + m.
    const double* pa = c - radius * stride;
    const double* pb = c + radius * stride;
    R up0 = load(pa), up1 = load(pa + 4), down0 = load(pb), down1 = load(pb + 4);
    R upNext0 = load(pa + stride), upNext1 = load(pa + stride + 4);
    R downNext0 = load(pb + stride), downNext1 = load(pb + stride + 4);
    // Step m, then the rows of step m - 1: the next row above goes where
    // row i - m was, the next below where row i + 1 + m was, and the next
    // step takes the four in their new roles, so two steps in turn bring
    // every row back to its first place without a move. The last step's
    // loads (rows i + 1 and i) are not used.
    auto step = [&](int32_t m, R& u0, R& u1, R& un0, R& un1, R& d0, R& d1, R& dn0, R& dn1)
        __attribute__((always_inline)) {
      const double w = g[radius - m];
      a0 = a0 + (u0 + d0) * w;
      a1 = a1 + (u1 + d1) * w;
      b0 = b0 + (un0 + dn0) * w;
      b1 = b1 + (un1 + dn1) * w;
      const double* above = c + (2 - m) * stride;
      const double* below = c + (m - 1) * stride;
      u0 = load(above), u1 = load(above + 4), dn0 = load(below), dn1 = load(below + 4);
    };
    int32_t m = radius;
    if (m % 2 == 1) {
      step(m--, up0, up1, upNext0, upNext1, down0, down1, downNext0, downNext1);
      std::swap(up0, upNext0), std::swap(up1, upNext1), std::swap(down0, downNext0), std::swap(down1, downNext1);
    }
    for (; m >= 2; m -= 2) {
      step(m, up0, up1, upNext0, upNext1, down0, down1, downNext0, downNext1);
      step(m - 1, upNext0, upNext1, up0, up1, downNext0, downNext1, down0, down1);
    }
    if constexpr (std::is_same_v<T, float>) {
      _mm_storeu_ps(out + k, _mm256_cvtpd_ps(a0)), _mm_storeu_ps(out + k + 4, _mm256_cvtpd_ps(a1));
      _mm_storeu_ps(next + k, _mm256_cvtpd_ps(b0)), _mm_storeu_ps(next + k + 4, _mm256_cvtpd_ps(b1));
    } else {
      _mm256_storeu_pd(out + k, a0), _mm256_storeu_pd(out + k + 4, a1);
      _mm256_storeu_pd(next + k, b0), _mm256_storeu_pd(next + k + 4, b1);
    }
  }
  return k;
}

// Four rows summed across at once, where the processor has AVX: the rows
// are turned into one padded line of four-double vectors (position p holds
// the four rows' samples at p - radius, edges mirrored through index), so
// each vector's lanes are the four rows and every load is aligned. Outputs
// go four at a time, each tap's pairs read straight from the line (keeping
// the neighbouring outputs' shared positions in registers instead costs
// more moves than the loads it saves). Each lane is GaussianBlocks' sum for
// its row, so the bits are the same. The lanes scratch holds (width + 2
// radius) * 4 doubles.
template <typename T>
__attribute__((target("avx"))) void WideAcrossFour(const T* const* rows, T* const* outs, int64_t w,
                                                   const int64_t* index, const double* g, int32_t radius,
                                                   double* lanes) {
  typedef typename DoubleLanes<4>::V V;
  auto at = [lanes](int64_t p) -> V& { return *reinterpret_cast<V*>(lanes + 4 * p); };
  auto fill = [&](int64_t p) {
    const int64_t x = index[p];
    at(p) = V{static_cast<double>(rows[0][x]), static_cast<double>(rows[1][x]), static_cast<double>(rows[2][x]),
              static_cast<double>(rows[3][x])};
  };
  for (int64_t p = 0; p < radius; ++p) fill(p);
  int64_t x = 0;
  for (; x + 4 <= w; x += 4) {
    __m256d r[4];
    for (int j = 0; j < 4; ++j) {
      if constexpr (std::is_same_v<T, float>) {
        r[j] = _mm256_cvtps_pd(_mm_loadu_ps(rows[j] + x));
      } else {
        r[j] = _mm256_loadu_pd(rows[j] + x);
      }
    }
    const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
    double* to = lanes + 4 * (x + radius);
    _mm256_store_pd(to, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_store_pd(to + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_store_pd(to + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_store_pd(to + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
  }
  for (; x < w; ++x) fill(x + radius);
  for (int64_t p = w + radius; p < w + 2 * static_cast<int64_t>(radius); ++p) fill(p);

  const double w0 = g[radius];
  x = 0;
  for (; x + 4 <= w; x += 4) {
    const int64_t c = x + radius;
    V a0 = at(c) * w0, a1 = at(c + 1) * w0, a2 = at(c + 2) * w0, a3 = at(c + 3) * w0;
    // Positions c - m + i on the left and c + m + i on the right, i = 0..3.
    // Positions c - m + i on the left and c + m + i on the right, i = 0..3,
    // read straight from the lanes, which stay in the first-level cache.
    for (int32_t m = radius; m >= 1; --m) {
      const double wt = g[radius - m];
      a0 = a0 + (at(c - m) + at(c + m)) * wt;
      a1 = a1 + (at(c - m + 1) + at(c + m + 1)) * wt;
      a2 = a2 + (at(c - m + 2) + at(c + m + 2)) * wt;
      a3 = a3 + (at(c - m + 3) + at(c + m + 3)) * wt;
    }
    const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
    const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
    const __m256d o[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                          _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    for (int j = 0; j < 4; ++j) {
      if constexpr (std::is_same_v<T, float>) {
        _mm_storeu_ps(outs[j] + x, _mm256_cvtpd_ps(o[j]));
      } else {
        _mm256_storeu_pd(outs[j] + x, o[j]);
      }
    }
  }
  for (; x < w; ++x) {
    const int64_t c = x + radius;
    for (int j = 0; j < 4; ++j) {
      double acc = lanes[4 * c + j] * w0;
      for (int32_t m = radius; m >= 1; --m) {
        acc = acc + (lanes[4 * (c - m) + j] + lanes[4 * (c + m) + j]) * g[radius - m];
      }
      outs[j][x] = static_cast<T>(acc);
    }
  }
}

// Both passes of a Gaussian blur in one sweep over the plane: the vertical
// sums of a band of rows go into a band buffer (rounded to T, as the
// separate pass stores them), then each band row is summed across straight
// into the plane. The plane is cut into chunks of rows, one task each; a
// chunk's mirrored or neighbouring context rows above and below are copied
// aside before any task writes, and within a chunk each band keeps the
// input rows the next band reads above itself before overwriting them. The
// sums are the separate passes' own, so the bits are the same. Returns false
// (doing nothing) for planes too small for the chunking; the caller then
// runs the passes one after the other.
template <typename T>
bool GaussianBoth(const WorkTeam& team, std::vector<T>& plane, int32_t width, int32_t height, double sigmaV,
                  double sigmaH) {
  const std::vector<double> gv = WcKit::GaussianKernel(sigmaV), gh = WcKit::GaussianKernel(sigmaH);
  const int32_t rv = static_cast<int32_t>((gv.size() - 1) / 2), rh = static_cast<int32_t>((gh.size() - 1) / 2);
  const int64_t w = width, h = height, span = 2 * static_cast<int64_t>(rv) + 1;
  constexpr int64_t kBlock = 256, kStride = kBlock + 8;
  // Each band converts its rows and the kernel's reach around them to
  // doubles, so taller bands convert fewer rows twice; a long kernel takes
  // bands of 128 rows where the plane still gives every worker two chunks.
  const int64_t tasks = 2 * std::max(team.Degree(), 1);
  const int64_t bandRows = span > 48 && h >= tasks * 256 ? 128 : 64;
  if (rv < 1 || w < 1 || h < 4 * span || h < 2 * bandRows) return false;
  // Chunks of at least two bands and of the kernel's reach.
  const int64_t minimum = std::max<int64_t>(2 * bandRows, span);
  const int64_t chunks = std::max<int64_t>(1, std::min<int64_t>(tasks, h / minimum));
  auto chunkStart = [&](int64_t c) { return c * h / chunks; };
  T* data = plane.data();
  // Context rows of chunk c: padded positions [c0 - rv, c0) then [c1, c1 + rv).
  std::vector<T> context(static_cast<size_t>(chunks * 2 * rv * w));
  auto contextRow = [&](int64_t c, int64_t k) { return context.data() + (c * 2 * rv + k) * w; };
  team.For(chunks, [&](int64_t c) {
    const int64_t c0 = chunkStart(c), c1 = chunkStart(c + 1);
    for (int64_t k = 0; k < rv; ++k) {
      const T* above = data + WcKit::Reflect(c0 - rv + k, h) * w;
      const T* below = data + WcKit::Reflect(c1 + k, h) * w;
      std::copy(above, above + w, contextRow(c, k));
      std::copy(below, below + w, contextRow(c, rv + k));
    }
  });
  const int64_t padded = w + 2 * static_cast<int64_t>(rh);
  std::vector<int64_t> index(static_cast<size_t>(padded));
  for (int64_t i = 0; i < padded; ++i) index[static_cast<size_t>(i)] = WcKit::Reflect(i - rh, w);
  team.For(chunks, [&](int64_t c) {
    const int64_t c0 = chunkStart(c), c1 = chunkStart(c + 1);
    const size_t windowSize = static_cast<size_t>((bandRows + span - 1) * kStride);
    const size_t bandSize = static_cast<size_t>(bandRows * w), carrySize = static_cast<size_t>(rv * w);
    const size_t laneSize = 4 * static_cast<size_t>(padded);
    ScratchSpace scratch(ScratchSpace::Bytes<double>(windowSize) + ScratchSpace::Bytes<T>(bandSize) +
                         ScratchSpace::Bytes<T>(carrySize) + ScratchSpace::Bytes<double>(laneSize));
    double* const window = scratch.Take<double>(windowSize);
    T* const band = scratch.Take<T>(bandSize);
    // The input rows of this chunk already overwritten, row r in slot r % rv.
    T* const carry = scratch.Take<T>(carrySize);
    // One padded line, or four rows side by side.
    double* const line = scratch.Take<double>(laneSize);
    std::vector<const double*> taps(static_cast<size_t>(std::max(span, 2 * static_cast<int64_t>(rh) + 1)));
    // The input row at padded position q, for a band from y0.
    auto input = [&](int64_t q, int64_t y0) -> const T* {
      if (q < c0) return contextRow(c, q - (c0 - rv));
      if (q >= c1) return contextRow(c, rv + (q - c1));
      if (q < y0) return carry + (q % rv) * w;
      return data + q * w;
    };
    for (int64_t y0 = c0; y0 < c1; y0 += bandRows) {
      const int64_t rows = std::min(bandRows, c1 - y0);
      for (int64_t x0 = 0; x0 < w; x0 += kBlock) {
        const int64_t n = std::min(kBlock, w - x0);
        for (int64_t j = 0; j < rows + span - 1; ++j) {
          const T* from = input(y0 - rv + j, y0) + x0;
          double* to = window + j * kStride;
          ToDoubles(from, n, to);
        }
        for (int64_t i = 0; i < rows; ++i) {
          for (int64_t t = 0; t < span; ++t) taps[static_cast<size_t>(t)] = window + (i + t) * kStride;
          T* out = band + i * w + x0;
          if (kWideDoubles && i + 1 < rows) {
            // Rows in pairs, each finished one by one past the paired columns.
            T* next = out + w;
            const int64_t k = WideGaussianPair(taps[static_cast<size_t>(rv)], kStride, n, gv.data(), rv, out, next);
            GaussianAcross(taps.data(), k, n, gv.data(), rv, out);
            for (int64_t t = 0; t < span; ++t) taps[static_cast<size_t>(t)] += kStride;
            GaussianAcross(taps.data(), k, n, gv.data(), rv, next);
            ++i;
            continue;
          }
          GaussianAcross(taps.data(), 0, n, gv.data(), rv, out);
        }
      }
      for (int64_t r = std::max(y0, y0 + rows - rv); r < y0 + rows; ++r) {
        std::copy(data + r * w, data + (r + 1) * w, carry + (r % rv) * w);
      }
      for (size_t t = 0; t < 2 * static_cast<size_t>(rh) + 1; ++t) taps[t] = line + t;
      for (int64_t i = 0; i < rows; ++i) {
        const T* row = band + i * w;
        if (kWideDoubles && i + 4 <= rows) {
          const T* const four[4] = {row, row + w, row + 2 * w, row + 3 * w};
          T* const outs[4] = {data + (y0 + i) * w, data + (y0 + i + 1) * w, data + (y0 + i + 2) * w,
                              data + (y0 + i + 3) * w};
          WideAcrossFour(four, outs, w, index.data(), gh.data(), rh, line);
          i += 3;
          continue;
        }
        for (int64_t k = 0; k < rh; ++k) line[k] = static_cast<double>(row[index[static_cast<size_t>(k)]]);
        ToDoubles(row, w, line + rh);
        for (int64_t k = rh + w; k < padded; ++k) line[k] = static_cast<double>(row[index[static_cast<size_t>(k)]]);
        GaussianAcross(taps.data(), 0, w, gh.data(), rh, data + (y0 + i) * w);
      }
    }
  });
  return true;
}

}  // namespace

// ---- Statistics -------------------------------------------------------

float WcKit::Sum(std::span<const float> values) {
  return PairwiseSum(values.data(), static_cast<int64_t>(values.size()));
}

double WcKit::Sum(std::span<const double> values) {
  return PairwiseSum(values.data(), static_cast<int64_t>(values.size()));
}

template <typename T>
double WcKit::ParallelSum(std::span<const T> values, double mean, bool squared) const {
  constexpr int64_t chunks = 64;
  int64_t n = static_cast<int64_t>(values.size());
  int64_t size = (n + chunks - 1) / chunks;
  std::array<double, chunks> partial{};
  Team.For(chunks, [&](int64_t c) {
    int64_t start = std::min(n, c * size);
    int64_t end = std::min(n, start + size);
    double sum = 0.0;
    if (squared) {
      for (int64_t i = start; i < end; ++i) {
        double d = static_cast<double>(values[i]) - mean;
        sum = d * d + sum;
      }
    } else {
      for (int64_t i = start; i < end; ++i) sum = sum + static_cast<double>(values[i]);
    }
    partial[c] = sum;
  });
  double total = 0.0;
  for (double p : partial) total = total + p;
  return total;
}

template double WcKit::ParallelSum<float>(std::span<const float>, double, bool) const;
template double WcKit::ParallelSum<double>(std::span<const double>, double, bool) const;

float WcKit::Mean(std::span<const float> values) const {
  int64_t n = static_cast<int64_t>(values.size());
  if (UseParallelFor(n)) return F(ParallelSum(values, 0, false) / static_cast<double>(n));
  return Sum(values) / static_cast<float>(n);
}

double WcKit::MeanDouble(std::span<const double> values) const {
  int64_t n = static_cast<int64_t>(values.size());
  if (UseParallelFor(n)) return ParallelSum(values, 0, false) / static_cast<double>(n);
  return Sum(values) / static_cast<double>(n);
}

float WcKit::StdDev(std::span<const float> values) const {
  int64_t n = static_cast<int64_t>(values.size());
  float m = Mean(values);
  if (UseParallelFor(n)) return F(std::sqrt(ParallelSum(values, m, true) / static_cast<double>(n)));
  std::vector<float> squares(values.size());
  for (size_t i = 0; i < values.size(); ++i) squares[i] = (values[i] - m) * (values[i] - m);
  float variance = Sum(squares) / static_cast<float>(n);
  return F(std::sqrt(static_cast<double>(variance)));
}

double WcKit::StdDevDouble(std::span<const double> values) const {
  int64_t n = static_cast<int64_t>(values.size());
  double m = MeanDouble(values);
  if (UseParallelFor(n)) return std::sqrt(ParallelSum(values, m, true) / static_cast<double>(n));
  std::vector<double> squares(values.size());
  for (size_t i = 0; i < values.size(); ++i) squares[i] = (values[i] - m) * (values[i] - m);
  return std::sqrt(Sum(squares) / static_cast<double>(n));
}

int64_t WcKit::Reflect(int64_t i, int64_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
  return i;
}

// ---- Line passes --------------------------------------------------------

template <typename T>
std::vector<T> WcKit::LinePass(std::vector<T> plane, int32_t width, int32_t height, bool vertical, int32_t before,
                               int32_t after, const LineKernel& kernel) const {
  CheckPlane(plane.size(), width, height);
  if (before < 0 || after < 0) throw ArgumentError("a line pass cannot reach a negative distance");
  if (plane.empty()) return plane;
  const int64_t length = vertical ? height : width;
  const int64_t step = vertical ? width : 1;
  const int64_t lines = vertical ? width : height;
  const int64_t lineStride = vertical ? 1 : width;
  const int64_t padded = before + length + after;
  std::vector<int64_t> index(padded);
  for (int64_t i = 0; i < padded; ++i) index[i] = Reflect(i - before, length) * step;

  T* data = plane.data();
  const int64_t strips = (lines + Lanes - 1) / Lanes;
  Team.ForRanges(strips, [&](int64_t firstStrip, int64_t endStrip) {
    // Every position of these buffers is written before it is read, except
    // the lanes past the last line of a short strip, which are cleared.
    std::unique_ptr<double[]> line(new double[padded * Lanes]);
    std::unique_ptr<double[]> scratch(new double[padded * 2 * Lanes]);
    std::unique_ptr<double[]> out(new double[length * Lanes]);
    LineStrip strip{line.get(), scratch.get(), out.get(), length, padded};
    for (int64_t s = firstStrip; s < endStrip; ++s) {
      const int64_t firstLine = s * Lanes;
      const int64_t n = std::min(Lanes, lines - firstLine);
      const int64_t lineBase = firstLine * lineStride;
      if (n < Lanes) std::fill(line.get(), line.get() + padded * Lanes, 0.0);
      for (int64_t i = 0; i < padded; ++i) {
        CopyLanes(data + index[i] + lineBase, lineStride, line.get() + i * Lanes, 1, n);
      }
      kernel(strip);
      for (int64_t p = 0; p < length; ++p) {
        CopyLanes(out.get() + p * Lanes, 1, data + p * step + lineBase, lineStride, n);
      }
    }
  });
  return plane;
}

std::vector<double> WcKit::GaussianKernel(double sigma) {
  int32_t radius = ToInt32(sigma * 4 + 0.5);
  if (radius < 0) throw ArgumentError("a Gaussian kernel needs a sigma of at least 0");
  double c = -0.5 / (sigma * sigma);
  std::vector<double> g(2 * static_cast<size_t>(radius) + 1);
  for (int64_t j = -radius; j <= radius; ++j) g[radius + j] = StableMath::Exp(static_cast<double>(j * j) * c);
  double s = Sum(g);
  for (double& w : g) w = w / s;
  return g;
}

std::array<int32_t, 3> WcKit::BoxWidths(double sigma) {
  double t = (sigma * 12) * sigma;
  int32_t w = ToInt32(std::floor(std::sqrt(t / 3 + 1)));
  if (w % 2 == 0) w -= 1;
  double wd = w;
  int32_t m = RoundToInt32(((t - 3 * wd * wd) - 12 * wd - 9) / (-4 * wd - 4));
  std::array<int32_t, 3> radii{};
  for (int i = 0; i < 3; ++i) radii[i] = i < m ? (w - 1) / 2 : (w + 1) / 2;
  return radii;
}

template <typename T>
std::vector<T> WcKit::GaussianPass(std::vector<T> plane, int32_t width, int32_t height, bool vertical,
                                   double sigma) const {
  const std::vector<double> g = GaussianKernel(sigma);
  const int32_t radius = static_cast<int32_t>((g.size() - 1) / 2);
  CheckPlane(plane.size(), width, height);
  if (plane.empty()) return plane;
  if (vertical) {
    // Down columns the plane is taken in blocks of columns, top to bottom,
    // summed in place: a ring holds the block's last 2 radius + 1 padded rows
    // as doubles, so each input row is read before its output replaces it.
    // The rows the bottom edge mirrors are kept aside first; a plane not
    // taller than the kernel is read whole.
    // Ring rows lie a little more than a block apart, so that they do not
    // all fall into the same few sets of the first-level cache.
    constexpr int64_t kBlock = 256, kStride = kBlock + 8;
    const int64_t span = 2 * static_cast<int64_t>(radius) + 1;
    const bool whole = height <= span;
    const int64_t kept = whole ? 0 : radius;
    const int64_t slots = whole ? height + span - 1 : span;
    T* data = plane.data();
    const int64_t blocks = (width + kBlock - 1) / kBlock;
    Team.ForRanges(blocks, [&](int64_t firstBlock, int64_t endBlock) {
      const size_t ringSize = static_cast<size_t>((slots + kept) * kStride);
      ScratchSpace scratch(ScratchSpace::Bytes<double>(ringSize));
      double* const ring = scratch.Take<double>(ringSize);
      double* bottom = ring + slots * kStride;
      std::vector<const double*> taps(static_cast<size_t>(span));
      for (int64_t b = firstBlock; b < endBlock; ++b) {
        const int64_t x0 = b * kBlock, n = std::min<int64_t>(kBlock, width - x0);
        auto read = [&](const T* from, double* to) { ToDoubles(from, n, to); };
        for (int64_t i = 0; i < kept; ++i) read(data + (height - kept + i) * width + x0, bottom + i * kStride);
        // Padded position p holds row Reflect(p - radius).
        auto slot = [&](int64_t p) { return ring + (whole ? p : p % span) * kStride; };
        auto load = [&](int64_t p) {
          const int64_t row = Reflect(p - radius, height);
          if (p - radius >= height && !whole) {
            const double* from = bottom + (row - (height - kept)) * kStride;
            std::copy(from, from + n, slot(p));
          } else {
            read(data + row * width + x0, slot(p));
          }
        };
        for (int64_t p = 0; p < (whole ? slots : span - 1); ++p) load(p);
        for (int64_t y = 0; y < height; ++y) {
          if (!whole) load(y + span - 1);
          for (int64_t i = 0; i < span; ++i) taps[static_cast<size_t>(i)] = slot(y + i);
          GaussianAcross(taps.data(), 0, n, g.data(), radius, data + y * width + x0);
        }
      }
    });
    return plane;
  }
  // Along rows each row is its own line: it is read into a padded line of
  // doubles and summed straight back, with no gathering of rows into strips.
  const int64_t padded = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(radius);
  std::vector<int64_t> index(static_cast<size_t>(padded));
  for (int64_t i = 0; i < padded; ++i) index[static_cast<size_t>(i)] = Reflect(i - radius, width);
  T* data = plane.data();
  Team.ForRanges(height, [&](int64_t firstRow, int64_t endRow) {
    // One padded line, or four rows side by side.
    ScratchSpace scratch(ScratchSpace::Bytes<double>(4 * static_cast<size_t>(padded)));
    double* const line = scratch.Take<double>(4 * static_cast<size_t>(padded));
    std::vector<const double*> taps(2 * static_cast<size_t>(radius) + 1);
    for (size_t i = 0; i < taps.size(); ++i) taps[i] = line + i;
    for (int64_t y = firstRow; y < endRow; ++y) {
      T* row = data + y * width;
      if (kWideDoubles && y + 4 <= endRow) {
        T* const four[4] = {row, row + width, row + 2 * width, row + 3 * width};
        WideAcrossFour(four, four, width, index.data(), g.data(), radius, line);
        y += 3;
        continue;
      }
      // The mirrored ends through the index, the row itself straight across.
      for (int64_t i = 0; i < radius; ++i) line[i] = static_cast<double>(row[index[static_cast<size_t>(i)]]);
      ToDoubles(row, width, line + radius);
      for (int64_t i = radius + static_cast<int64_t>(width); i < padded; ++i) {
        line[i] = static_cast<double>(row[index[static_cast<size_t>(i)]]);
      }
      GaussianAcross(taps.data(), 0, width, g.data(), radius, row);
    }
  });
  return plane;
}

template <typename T>
std::vector<T> WcKit::BoxPass(std::vector<T> plane, int32_t width, int32_t height, bool vertical,
                              double sigma) const {
  const std::array<int32_t, 3> radii = BoxWidths(sigma);
  if (radii[0] < 0) throw ArgumentError("a box blur needs a sigma of at least 0");
  const int32_t total = radii[0] + radii[1] + radii[2];
  auto kernel = [&radii, total](const LineStrip& s) {
    double* __restrict src = s.Line;
    double* __restrict dst = s.Scratch;
    int64_t b = 0;
    int64_t c = s.Padded - 1;
    for (int32_t d : radii) {
      const double scale = 1 / static_cast<double>(2 * d + 1);
      double sum[Lanes] = {};
      for (int64_t p = b; p <= b + 2 * d; ++p) {
        for (int64_t j = 0; j < Lanes; ++j) sum[j] = sum[j] + src[p * Lanes + j];
      }
      for (int64_t l = b + d; l <= c - d; ++l) {
        for (int64_t j = 0; j < Lanes; ++j) dst[l * Lanes + j] = sum[j] * scale;
        if (l + d + 1 <= c) {
          for (int64_t j = 0; j < Lanes; ++j) sum[j] = (src[(l + d + 1) * Lanes + j] + sum[j]) - src[(l - d) * Lanes + j];
        }
      }
      b += d;
      c -= d;
      double* __restrict next = dst;
      dst = src;
      src = next;
    }
    std::copy(src + total * Lanes, src + (total + s.Length) * Lanes, s.Out);
  };
  return LinePass(std::move(plane), width, height, vertical, total, total, kernel);
}

template <typename T>
std::vector<T> WcKit::Blur(std::vector<T> plane, int32_t width, int32_t height, double sigma1,
                           double sigma2) const {
  auto pass = [&](std::vector<T> p, bool vertical, double sigma) {
    if (UseParallel() && sigma >= 3) return BoxPass(std::move(p), width, height, vertical, sigma);
    return GaussianPass(std::move(p), width, height, vertical, sigma);
  };
  const bool boxes = UseParallel() && (sigma1 >= 3 || sigma2 >= 3);
  if (!boxes && sigma1 > 1e-15 && sigma2 > 1e-15) {
    CheckPlane(plane.size(), width, height);
    if (GaussianBoth(Team, plane, width, height, sigma1, sigma2)) return plane;
  }
  if (sigma1 > 1e-15) plane = pass(std::move(plane), true, sigma1);
  if (sigma2 > 1e-15) plane = pass(std::move(plane), false, sigma2);
  return plane;
}

// ---- Rank filters ---------------------------------------------------------

template <typename T>
std::vector<T> WcKit::RankPass(std::vector<T> plane, int32_t width, int32_t height, bool vertical, int32_t before,
                               int32_t after, bool maximum) const {
  const int64_t window = static_cast<int64_t>(before) + after + 1;
  auto kernel = [window, maximum](const LineStrip& s) { RankKernel(s, window, maximum); };
  return LinePass(std::move(plane), width, height, vertical, before, after, kernel);
}

namespace {

void CheckWindow(int32_t size) {
  if (size < 1) throw ArgumentError("a rank filter needs a window of at least 1");
}

// A size x size running extreme: a vertical, then a horizontal pass.
template <typename T>
std::vector<T> SquareRank(const WcKit& kit, std::vector<T> plane, int32_t width, int32_t height, int32_t size,
                          bool maximum) {
  CheckWindow(size);
  const int32_t before = size / 2;
  const int32_t after = size - size / 2 - 1;
  plane = kit.RankPass(std::move(plane), width, height, true, before, after, maximum);
  return kit.RankPass(std::move(plane), width, height, false, before, after, maximum);
}

}  // namespace

template <typename T>
std::vector<T> WcKit::MaxFilter(std::vector<T> plane, int32_t width, int32_t height, int32_t size) const {
  return SquareRank(*this, std::move(plane), width, height, size, true);
}

std::vector<float> WcKit::MinFilter(std::vector<float> plane, int32_t width, int32_t height, int32_t size) const {
  return SquareRank(*this, std::move(plane), width, height, size, false);
}

template <typename T>
std::vector<T> WcKit::Closing(std::span<const T> plane, int32_t width, int32_t height, int32_t size) const {
  CheckWindow(size);
  const int32_t d = size / 2;
  const int32_t e = size % 2 == 0 ? 1 : 0;
  std::vector<T> p(plane.begin(), plane.end());
  p = RankPass(std::move(p), width, height, true, d - e, size - d - 1 + e, true);
  p = RankPass(std::move(p), width, height, false, d - e, size - d - 1 + e, true);
  p = RankPass(std::move(p), width, height, true, d, size - d - 1, false);
  return RankPass(std::move(p), width, height, false, d, size - d - 1, false);
}

// ---- Selection and gradients ----------------------------------------------

template <typename T>
T WcKit::Select(std::span<T> a, int64_t k) {
  const int64_t n = static_cast<int64_t>(a.size());
  if (k < 0 || k >= n) throw ArgumentError("the rank lies outside the values");
  int64_t lo = 0;
  int64_t hi = n - 1;
  while (lo < hi) {
    const T pivot = a[(lo + hi) / 2];
    int64_t i = lo;
    int64_t j = hi;
    do {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j < k) {
      if (i > k) break;
      lo = i;
    } else {
      hi = j;
    }
  }
  return a[k];
}

template <typename T>
double WcKit::Percentile(std::span<const T> values, double q) {
  const int64_t n = static_cast<int64_t>(values.size());
  if (n == 0) throw ArgumentError("a percentile needs at least one value");
  std::vector<T> copy;
  copy.reserve(values.size());
  PrepareLargeStorage(copy.data(), values.size() * sizeof(T));
  copy.assign(values.begin(), values.end());
  const double x = static_cast<double>(n - 1) * q;
  const int32_t i = ToInt32(std::floor(x));
  if (i >= n - 1) return static_cast<double>(Select(std::span<T>(copy), n - 1));
  if (i < 0) throw ArgumentError("a percentile needs q in [0, 1]");
  const T a = Select(std::span<T>(copy), i);
  T b = copy[i + 1];
  for (int64_t t = i + 2; t < n; ++t) b = std::min(b, copy[t]);
  const double f = x - i;
  const T d = b - a;
  const double result = f >= 0.5 ? static_cast<double>(b) - static_cast<double>(d) * (1 - f)
                                  : static_cast<double>(a) + f * static_cast<double>(d);
  return static_cast<double>(static_cast<T>(result));
}

std::array<std::vector<float>, 2> WcKit::Gradients(std::span<const float> v, int32_t width, int32_t height) const {
  CheckPlane(v.size(), width, height);
  if (width < 2 || height < 2) throw ArgumentError("gradients need at least two rows and two columns");
  std::vector<float> dy = ZeroedVector<float>(v.size()), dx = ZeroedVector<float>(v.size());
  Team.For(height, [&](int64_t y) {
    const int64_t row = y * width;
    for (int64_t x = 0; x < width; ++x) {
      const int64_t i = row + x;
      if (y == 0) {
        dy[i] = v[i + width] - v[i];
      } else if (y == height - 1) {
        dy[i] = v[i] - v[i - width];
      } else {
        dy[i] = (v[i + width] - v[i - width]) / 2;
      }
      if (x == 0) {
        dx[i] = v[i + 1] - v[i];
      } else if (x == width - 1) {
        dx[i] = v[i] - v[i - 1];
      } else {
        dx[i] = (v[i + 1] - v[i - 1]) / 2;
      }
    }
  });
  return {std::move(dy), std::move(dx)};
}

// ---- Colour -----------------------------------------------------------------

double WcKit::LabF(double t) {
  if (t > 0.008856) return StableMath::Exp(StableMath::Log(t) / 3);
  return t * 7.787 + 0.13793103448275862;
}

std::array<double, 3> WcKit::ToLab(double r, double g, double b) {
  r = PaletteTransfer::SrgbToLinear(r);
  g = PaletteTransfer::SrgbToLinear(g);
  b = PaletteTransfer::SrgbToLinear(b);
  const double x = (r * 0.4124 + g * 0.3576 + b * 0.1805) / 0.95047;
  const double y = (r * 0.2126 + g * 0.7152) + b * 0.0722;
  const double z = (r * 0.0193 + g * 0.1192 + b * 0.9505) / 1.08883;
  const double fx = LabF(x);
  const double fy = LabF(y);
  const double fz = LabF(z);
  return {fy * 116 - 16, (fx - fy) * 500, (fy - fz) * 200};
}

// ---- Instantiations ---------------------------------------------------------

#define GR_WCKIT_PLANE_TEMPLATES(T)                                                                       \
  template std::vector<T> WcKit::LinePass<T>(std::vector<T>, int32_t, int32_t, bool, int32_t, int32_t,    \
                                             const LineKernel&) const;                                    \
  template std::vector<T> WcKit::GaussianPass<T>(std::vector<T>, int32_t, int32_t, bool, double) const; \
  template std::vector<T> WcKit::BoxPass<T>(std::vector<T>, int32_t, int32_t, bool, double) const;      \
  template std::vector<T> WcKit::Blur<T>(std::vector<T>, int32_t, int32_t, double, double) const;       \
  template std::vector<T> WcKit::RankPass<T>(std::vector<T>, int32_t, int32_t, bool, int32_t, int32_t,  \
                                             bool) const;                                                 \
  template std::vector<T> WcKit::MaxFilter<T>(std::vector<T>, int32_t, int32_t, int32_t) const;         \
  template std::vector<T> WcKit::Closing<T>(std::span<const T>, int32_t, int32_t, int32_t) const;       \
  template T WcKit::Select<T>(std::span<T>, int64_t);                                                     \
  template double WcKit::Percentile<T>(std::span<const T>, double);

GR_WCKIT_PLANE_TEMPLATES(float)
GR_WCKIT_PLANE_TEMPLATES(double)
#undef GR_WCKIT_PLANE_TEMPLATES

}  // namespace gr
