#include "core/image/BlurImageFilter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <immintrin.h>

#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/ScratchSpace.h"
#include "core/image/StableMath.h"
#include "core/image/Vec4.h"

namespace gr {
namespace {

// Output rows per task, and columns per strip of the vertical pass: a strip's
// window of source rows stays in the processor's cache while the band's rows
// are summed.
constexpr int kBandRows = 32;
constexpr int kStripColumns = 256;
// The window's rows lie a little more than a strip apart: rows exactly 4 KiB
// apart would all fall into the same few sets of the first-level cache.
constexpr int kWindowStride = kStripColumns + 4;

// Where the processor has AVX2 the sums take two pixels to a vector of eight
// floats, eight pixels at a time; each lane repeats the same operations in
// the same order as the four-float code, so the bits are the same.
typedef float Vec8 __attribute__((vector_size(32), aligned(4)));

const bool kWideFloats = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

__attribute__((target("avx2"))) inline Vec8 Load8(const Vec4* p) { return *reinterpret_cast<const Vec8*>(p); }

__attribute__((target("avx2"))) inline Vec8 Splat8(float v) { return Vec8{v, v, v, v, v, v, v, v}; }

// Two packed pixels to floats, and back as Pack does it.
__attribute__((target("avx2"))) void UnpackRow(const uint32_t* from, int count, Vec4* to) {
  int x = 0;
  for (; x + 2 <= count; x += 2) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + x));
    _mm256_storeu_ps(reinterpret_cast<float*>(to + x), _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
  }
  for (; x < count; ++x) to[x] = Unpack(from[x]);
}

__attribute__((target("avx2"))) inline void Pack2(Vec8 v, uint32_t* out) {
  __m256 x = reinterpret_cast<__m256>(v);
  x = _mm256_max_ps(x, _mm256_setzero_ps());  // NaN lanes take the second operand
  x = _mm256_min_ps(x, _mm256_set1_ps(255.0f));
  x = _mm256_min_ps(x, _mm256_shuffle_ps(x, x, 0xFF));
  __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(x, _mm256_set1_ps(0.5f)));
  i = _mm256_packs_epi32(i, i);
  i = _mm256_packus_epi16(i, i);
  out[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(i)));
  out[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(i, 1)));
}

// The vertical sums of columns 0 .. count - 1 eight at a time; returns the
// first column not summed.
__attribute__((target("avx2"))) int WideVertical(const Vec4* centre, ptrdiff_t stride, const float* k, int ry,
                                                 int count, Vec4* acc) {
  const Vec8 w0 = Splat8(k[0]);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const Vec4* c = centre + x;
    Vec8 s0 = w0 * Load8(c), s1 = w0 * Load8(c + 2), s2 = w0 * Load8(c + 4), s3 = w0 * Load8(c + 6);
    for (int t = 1; t <= ry; ++t) {
      const Vec4* above = c - static_cast<ptrdiff_t>(t) * stride;
      const Vec4* below = c + static_cast<ptrdiff_t>(t) * stride;
      const Vec8 wt = Splat8(k[t]);
      s0 += wt * (Load8(above) + Load8(below));
      s1 += wt * (Load8(above + 2) + Load8(below + 2));
      s2 += wt * (Load8(above + 4) + Load8(below + 4));
      s3 += wt * (Load8(above + 6) + Load8(below + 6));
    }
    float* to = reinterpret_cast<float*>(acc + x);
    *reinterpret_cast<Vec8*>(to) = s0, *reinterpret_cast<Vec8*>(to + 8) = s1;
    *reinterpret_cast<Vec8*>(to + 16) = s2, *reinterpret_cast<Vec8*>(to + 24) = s3;
  }
  return x;
}

// Two neighbouring rows, i and i + 1, of the vertical sums, four columns at a
// time: each window row is loaded once for both (row i's tap t pairs rows
// i - t and i + t, row i + 1's pairs rows i + 1 - t and i + 1 + t, so each
// step loads one new row above and one below and reuses the last step's).
// Covers columns 0 .. count - count % 4.
__attribute__((target("avx2"))) void WideVerticalPair(const Vec4* centre, ptrdiff_t stride, const float* k, int ry,
                                                      int count, Vec4* acc, Vec4* next) {
  const Vec8 w0 = Splat8(k[0]);
  for (int x = 0; x + 4 <= count; x += 4) {
    const Vec4* c = centre + x;
    // lo and hi hold rows i - (t - 1) and i + 1 + (t - 1).
    Vec8 lo0 = Load8(c), lo1 = Load8(c + 2), hi0 = Load8(c + stride), hi1 = Load8(c + stride + 2);
    Vec8 a0 = w0 * lo0, a1 = w0 * lo1, b0 = w0 * hi0, b1 = w0 * hi1;
    for (int t = 1; t <= ry; ++t) {
      const Vec4* above = c - static_cast<ptrdiff_t>(t) * stride;
      const Vec4* below = c + static_cast<ptrdiff_t>(t + 1) * stride;
      const Vec8 wt = Splat8(k[t]);
      const Vec8 up0 = Load8(above), up1 = Load8(above + 2), down0 = Load8(below), down1 = Load8(below + 2);
      a0 += wt * (up0 + hi0);
      a1 += wt * (up1 + hi1);
      b0 += wt * (lo0 + down0);
      b1 += wt * (lo1 + down1);
      lo0 = up0, lo1 = up1, hi0 = down0, hi1 = down1;
    }
    float* to = reinterpret_cast<float*>(acc + x);
    float* then = reinterpret_cast<float*>(next + x);
    *reinterpret_cast<Vec8*>(to) = a0, *reinterpret_cast<Vec8*>(to + 8) = a1;
    *reinterpret_cast<Vec8*>(then) = b0, *reinterpret_cast<Vec8*>(then + 8) = b1;
  }
}

// The horizontal sums of a padded row into pixels 0 .. width - 1, eight at
// a time; returns the first pixel not summed.
__attribute__((target("avx2"))) int WideHorizontal(const Vec4* padded, const float* k, int rx, int width,
                                                   uint32_t* out) {
  const Vec8 w0 = Splat8(k[0]);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const Vec4* p = padded + x + rx;
    Vec8 s0 = w0 * Load8(p), s1 = w0 * Load8(p + 2), s2 = w0 * Load8(p + 4), s3 = w0 * Load8(p + 6);
    for (int t = 1; t <= rx; ++t) {
      const Vec8 wt = Splat8(k[t]);
      s0 += wt * (Load8(p - t) + Load8(p + t));
      s1 += wt * (Load8(p + 2 - t) + Load8(p + 2 + t));
      s2 += wt * (Load8(p + 4 - t) + Load8(p + 4 + t));
      s3 += wt * (Load8(p + 6 - t) + Load8(p + 6 + t));
    }
    Pack2(s0, out + x), Pack2(s1, out + x + 2), Pack2(s2, out + x + 4), Pack2(s3, out + x + 6);
  }
  return x;
}

}  // namespace

BlurImageFilter::BlurImageFilter(float sigmaX, float sigmaY, TileMode tile, std::shared_ptr<const ImageFilter> input)
    : SigmaX(sigmaX), SigmaY(sigmaY), Tile(tile), Input(std::move(input)) {}

PixelBuffer BlurImageFilter::Apply(const PixelBuffer& source) const {
  if (Input) return Blur(Input->Apply(source), SigmaX, SigmaY, Tile);
  return Blur(source, SigmaX, SigmaY, Tile);
}

std::vector<float> BlurImageFilter::HalfKernel(float sigma) {
  if (!(sigma > 0.0f)) return {};
  float s = std::min(sigma, MaxSigma);
  int radius = std::max(1, ToInt32(std::ceil(static_cast<double>(3.0f * s))));
  double twoVariance = 2.0 * s * s;
  std::vector<float> weights(static_cast<size_t>(radius) + 1);
  double sum = 0.0;
  for (int t = 0; t <= radius; ++t) {
    weights[static_cast<size_t>(t)] = F(StableMath::Exp(-static_cast<double>(t) * t / twoVariance));
    sum += (t == 0 ? 1.0 : 2.0) * weights[static_cast<size_t>(t)];
  }
  for (float& w : weights) w = static_cast<float>(w / sum);
  return weights;
}

namespace {

// One blur of one picture: the kernels and the band-by-band work.
struct BlurJob {
  const PixelBuffer& Source;
  PixelBuffer& Result;
  const std::vector<float>& Kx;
  const std::vector<float>& Ky;
  bool Decal;
  std::vector<uint32_t> ZeroRow = std::vector<uint32_t>(static_cast<size_t>(Source.Width), 0u);

  int Rx() const { return static_cast<int>(Kx.size()) - 1; }
  int Ry() const { return static_cast<int>(Ky.size()) - 1; }

  const uint32_t* SourceRow(int y) const {
    if (y < 0 || y >= Source.Height) {
      if (Decal) return ZeroRow.data();
      y = std::clamp(y, 0, Source.Height - 1);
    }
    return &Source.Pixels[static_cast<size_t>(y) * static_cast<size_t>(Source.Width)];
  }

  // The float rows of the vertical pass leave room on either side for the
  // horizontal pass's edge values, so that each row is summed where it lies.
  size_t Pad() const { return static_cast<size_t>(std::max(Rx(), 0)); }
  size_t RowStride() const { return static_cast<size_t>(Source.Width) + 2 * Pad(); }

  // Vertical pass of rows y0 .. y0 + rows - 1 into float rows, strip by
  // strip. The strip's source rows (with the kernel's reach above and below)
  // are converted to floats once into window, (rows + 2 ry) x kWindowStride.
  void Vertical(int y0, int rows, Vec4* vertical, Vec4* window) const {
    const int width = Source.Width;
    for (int x0 = 0; x0 < width; x0 += kStripColumns) {
      const int count = std::min(width, x0 + kStripColumns) - x0;
      VerticalColumns(y0, rows, x0, count, window, kWindowStride, vertical + Pad() + x0, RowStride());
    }
  }

  // The vertical sums of columns x0 .. x0 + count - 1 for rows y0 .. y0 +
  // rows - 1 into out (row i at out + i * outStride), through window rows
  // windowStride apart.
  void VerticalColumns(int y0, int rows, int x0, int count, Vec4* window, size_t windowStride, Vec4* out,
                       size_t outStride) const {
    const int ry = std::max(Ry(), 0);
    const size_t stride = windowStride;
    for (int j = 0; j < rows + 2 * ry; ++j) {
      const uint32_t* from = SourceRow(y0 - ry + j) + x0;
      Vec4* to = window + static_cast<size_t>(j) * stride;
      if (kWideFloats) {
        UnpackRow(from, count, to);
      } else {
        for (int x = 0; x < count; ++x) to[x] = Unpack(from[x]);
      }
    }
    for (int i = 0; i < rows; ++i) {
      Vec4* acc = out + static_cast<size_t>(i) * outStride;
      const Vec4* centre = window + static_cast<size_t>(i + ry) * stride;
      if (Ry() < 0) {
        std::copy(centre, centre + count, acc);
        continue;
      }
      // Four columns at a time stay in registers through all the taps.
      const Vec4 w0 = Splat(Ky[0]);
      int x = 0;
      if (kWideFloats) {
        // Rows in pairs; the second of a pair starts where the pair stopped.
        if (i % 2 == 1) {
          x = count - count % 4;
        } else if (i + 1 < rows) {
          WideVerticalPair(centre, static_cast<ptrdiff_t>(stride), Ky.data(), ry, count, acc, acc + outStride);
          x = count - count % 4;
        } else {
          x = WideVertical(centre, static_cast<ptrdiff_t>(stride), Ky.data(), ry, count, acc);
        }
      }
      for (; x + 4 <= count; x += 4) {
        Vec4 s0 = w0 * centre[x], s1 = w0 * centre[x + 1], s2 = w0 * centre[x + 2], s3 = w0 * centre[x + 3];
        for (int t = 1; t <= ry; ++t) {
          const Vec4* above = centre - static_cast<ptrdiff_t>(t) * static_cast<ptrdiff_t>(stride) + x;
          const Vec4* below = centre + static_cast<ptrdiff_t>(t) * static_cast<ptrdiff_t>(stride) + x;
          const Vec4 wt = Splat(Ky[static_cast<size_t>(t)]);
          s0 += wt * (above[0] + below[0]);
          s1 += wt * (above[1] + below[1]);
          s2 += wt * (above[2] + below[2]);
          s3 += wt * (above[3] + below[3]);
        }
        acc[x] = s0, acc[x + 1] = s1, acc[x + 2] = s2, acc[x + 3] = s3;
      }
      for (; x < count; ++x) {
        Vec4 sum = w0 * centre[x];
        for (int t = 1; t <= ry; ++t) {
          const ptrdiff_t offset = static_cast<ptrdiff_t>(t) * static_cast<ptrdiff_t>(stride);
          sum += Splat(Ky[static_cast<size_t>(t)]) * (centre[x - offset] + centre[x + offset]);
        }
        acc[x] = sum;
      }
    }
  }

  // Horizontal pass of one float row (its edge room filled here) into result
  // row y.
  void Horizontal(Vec4* acc, int y) const {
    const int width = Source.Width, rx = Rx();
    const size_t w = static_cast<size_t>(width);
    uint32_t* out = &Result.Pixels[static_cast<size_t>(y) * w];
    if (rx < 0) {
      for (int x = 0; x < width; ++x) out[x] = Pack(acc[x]);
      return;
    }
    Vec4 left = Decal ? Splat(0.0f) : acc[0], right = Decal ? Splat(0.0f) : acc[w - 1];
    std::fill(acc - rx, acc, left);
    std::fill(acc + w, acc + w + rx, right);
    HorizontalSpan(acc - rx, width, out);
  }

  // The horizontal sums of count pixels from a row whose first rx values
  // lie before the first pixel's.
  void HorizontalSpan(const Vec4* padded, int count, uint32_t* out) const {
    const int rx = Rx();
    // Four pixels at a time, so that their sums advance side by side.
    const Vec4 w0 = Splat(Kx[0]);
    int x = kWideFloats ? WideHorizontal(padded, Kx.data(), rx, count, out) : 0;
    for (; x + 4 <= count; x += 4) {
      const Vec4* p = padded + x + rx;
      Vec4 s0 = w0 * p[0], s1 = w0 * p[1], s2 = w0 * p[2], s3 = w0 * p[3];
      for (int t = 1; t <= rx; ++t) {
        const Vec4 wt = Splat(Kx[static_cast<size_t>(t)]);
        s0 += wt * (p[-t] + p[t]);
        s1 += wt * (p[1 - t] + p[1 + t]);
        s2 += wt * (p[2 - t] + p[2 + t]);
        s3 += wt * (p[3 - t] + p[3 + t]);
      }
      out[x] = Pack(s0), out[x + 1] = Pack(s1), out[x + 2] = Pack(s2), out[x + 3] = Pack(s3);
    }
    for (; x < count; ++x) {
      const Vec4* p = padded + x + rx;
      Vec4 sum = w0 * p[0];
      for (int t = 1; t <= rx; ++t) sum += Splat(Kx[static_cast<size_t>(t)]) * (p[-t] + p[t]);
      out[x] = Pack(sum);
    }
  }

  // Both passes of a band strip by strip: each strip's vertical sums, with
  // the horizontal kernel's reach on either side, stay in a small buffer
  // that the horizontal pass reads at once, so no full-width float rows go
  // out to memory and back. The reach is summed twice, once for each strip
  // beside it; the sums are the same either way.
  void Band(int y0, int rows, Vec4* strip, Vec4* window) const {
    const int width = Source.Width, rx = Rx();
    const size_t stripStride = StripStride();
    for (int x0 = 0; x0 < width; x0 += kStripColumns) {
      const int count = std::min(width, x0 + kStripColumns) - x0;
      const int first = std::max(0, x0 - rx), end = std::min(width, x0 + count + rx);
      // Strip position k holds column x0 - rx + k.
      const int lead = first - (x0 - rx), trail = (x0 + count + rx) - end;
      VerticalColumns(y0, rows, first, end - first, window, stripStride, strip + lead, stripStride);
      for (int i = 0; i < rows; ++i) {
        Vec4* row = strip + static_cast<size_t>(i) * stripStride;
        if (lead > 0) std::fill(row, row + lead, Decal ? Splat(0.0f) : row[lead]);
        const int last = lead + (end - first);
        if (trail > 0) std::fill(row + last, row + last + trail, Decal ? Splat(0.0f) : row[last - 1]);
        HorizontalSpan(row, count, &Result.Pixels[static_cast<size_t>(y0 + i) * static_cast<size_t>(width) + x0]);
      }
    }
  }

  // Strips in bands suit kernels of short reach, whose repeated edge sums
  // are few; longer ones take whole rows.
  bool InStrips() const { return Rx() >= 0 && Rx() <= 16; }
  // A strip row and its reach, padded a little so that rows do not fall
  // 4 KiB apart.
  size_t StripStride() const { return static_cast<size_t>(kStripColumns + 2 * std::max(Rx(), 0) + 4); }
};

}  // namespace

PixelBuffer BlurImageFilter::Blur(const PixelBuffer& source, float sigmaX, float sigmaY, TileMode tile) {
  std::vector<float> kx = HalfKernel(sigmaX), ky = HalfKernel(sigmaY);
  if ((kx.empty() && ky.empty()) || source.Width <= 0 || source.Height <= 0) return source.Clone();
  PixelBuffer result = NewPicture(source.Width, source.Height);
  const BlurJob job{source, result, kx, ky, tile == TileMode::Decal};
  const int bands = (source.Height + kBandRows - 1) / kBandRows;
  WorkTeam team;
  // Each range of bands reuses one scratch area, left uninitialised: every
  // element is written before it is read.
  team.ForRanges(bands, [&](int64_t firstBand, int64_t endBand) {
    const bool strips = job.InStrips();
    const size_t verticalSize = static_cast<size_t>(kBandRows) * (strips ? job.StripStride() : job.RowStride());
    const size_t windowSize = static_cast<size_t>(kBandRows + 2 * std::max(job.Ry(), 0)) *
                              (strips ? job.StripStride() : static_cast<size_t>(kWindowStride));
    ScratchSpace scratch(ScratchSpace::Bytes<Vec4>(verticalSize) + ScratchSpace::Bytes<Vec4>(windowSize));
    Vec4* const vertical = scratch.Take<Vec4>(verticalSize);
    Vec4* const window = scratch.Take<Vec4>(windowSize);
    for (int64_t band = firstBand; band < endBand; ++band) {
      int y0 = static_cast<int>(band) * kBandRows;
      int rows = std::min(source.Height, y0 + kBandRows) - y0;
      if (strips) {
        job.Band(y0, rows, vertical, window);
        continue;
      }
      job.Vertical(y0, rows, vertical, window);
      for (int i = 0; i < rows; ++i) {
        job.Horizontal(vertical + static_cast<size_t>(i) * job.RowStride() + job.Pad(), y0 + i);
      }
    }
  });
  return result;
}

}  // namespace gr
