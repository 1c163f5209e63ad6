// The last step of the comic painting: colours and ink brought from the
// painting size to the output size and the ink laid over the colours on a
// faintly grained paper. Enlargements stay crisp: colours and ink are
// smoothed along the local edge direction and the enlarged ink is sharpened.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcRandom.h"

namespace gr::ComicBook {

namespace {

constexpr int32_t kTaps = 8;  // taps on each side of the pixel along the edge

// One output row of the flow smoothing: what both ways of summing it read.
template <size_t C>
struct FlowRow {
  // Source and Out point at the start of whole planes and are indexed by Y * W + x, while StepX
  // and StepY already point at one painting row and are indexed by Column[x].
  std::array<const float*, C> Source;
  std::array<float*, C> Out;
  const float* StepX;  // the painting row's steps
  const float* StepY;
  const int64_t* Column;
  const double* Weight;  // 2 kTaps + 1 taps
  int64_t W, Y;
  // The largest tap position, just short of the last column and row, so that the corner plus one
  // is still inside: for W = 100 the limit 98.999 gives corner 98 and neighbour 99.
  double MaxX, MaxY;
};

// Four outputs side by side in vectors of four doubles (each lane the
// plain sum's operations in its order; a tap off the picture adds nothing),
// up to the last whole four; the caller sums the rest one by one. Corners
// are indexed in 32 bits, so the plane must have fewer than 2^31 - W - 1
// values. Returns the first column not summed.
template <size_t C>
__attribute__((target("avx2"))) int64_t WideFlowRow(const FlowRow<C>& r) {
  const int64_t W = r.W;
  const __m256d zero = _mm256_setzero_pd(), maxX = _mm256_set1_pd(r.MaxX), maxY = _mm256_set1_pd(r.MaxY);
  const __m256d y = _mm256_set1_pd(static_cast<double>(r.Y));
  // -0.0 has only its sign bit set, so andnot with it yields the absolute value.
  const __m256d sign = _mm256_set1_pd(-0.0), least = _mm256_set1_pd(0.05);
  const __m128i width = _mm_set1_epi32(static_cast<int32_t>(W));
  // Moves the even floats to the lower half and the odd ones to the upper half. This separates the
  // left and right neighbours of four gathered pairs, and also narrows a mask of four doubles to
  // four floats.
  const __m256i pairs = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const int64_t row = r.Y * W;
  int64_t x = 0;
  for (; x + 4 <= W; x += 4) {
    const int64_t i = row + x;
    const __m128i columns = _mm_setr_epi32(static_cast<int32_t>(r.Column[x]), static_cast<int32_t>(r.Column[x + 1]),
                                           static_cast<int32_t>(r.Column[x + 2]), static_cast<int32_t>(r.Column[x + 3]));
    const __m256d vx = _mm256_cvtps_pd(_mm_i32gather_ps(r.StepX, columns, 4));
    const __m256d vy = _mm256_cvtps_pd(_mm_i32gather_ps(r.StepY, columns, 4));
    const __m256d reach = _mm256_add_pd(_mm256_andnot_pd(sign, vx), _mm256_andnot_pd(sign, vy));
    // "Not less than" rather than "greater or equal", so that a NaN takes the same branch as in
    // the plain loop.
    const __m256d moving = _mm256_cmp_pd(reach, least, _CMP_NLT_UQ);
    if (_mm256_movemask_pd(moving) == 0) {
      for (size_t k = 0; k < C; ++k) _mm_storeu_ps(r.Out[k] + i, _mm_loadu_ps(r.Source[k] + i));
      continue;
    }
    const __m256d xs = _mm256_setr_pd(static_cast<double>(x), static_cast<double>(x + 1), static_cast<double>(x + 2),
                                      static_cast<double>(x + 3));
    __m256d sum[C];
    for (size_t k = 0; k < C; ++k) sum[k] = zero;
    __m256d total = zero;
    for (int32_t t = -kTaps; t <= kTaps; ++t) {
      const __m256d step = _mm256_set1_pd(static_cast<double>(t));
      const __m256d fx = _mm256_add_pd(xs, _mm256_mul_pd(step, vx));
      const __m256d fy = _mm256_add_pd(y, _mm256_mul_pd(step, vy));
      const __m256d off = _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(fx, zero, _CMP_LT_OQ), _mm256_cmp_pd(fy, zero, _CMP_LT_OQ)),
                                       _mm256_or_pd(_mm256_cmp_pd(fx, maxX, _CMP_GT_OQ), _mm256_cmp_pd(fy, maxY, _CMP_GT_OQ)));
      const __m256d on = _mm256_andnot_pd(off, moving);
      if (_mm256_movemask_pd(on) == 0) continue;
      // Lanes without a valid tap are zeroed before the conversion, since their positions may be
      // negative or too large for an index.
      const __m128i x0 = _mm256_cvttpd_epi32(_mm256_and_pd(fx, on));
      const __m128i y0 = _mm256_cvttpd_epi32(_mm256_and_pd(fy, on));
      const __m256d ax = _mm256_sub_pd(fx, _mm256_cvtepi32_pd(x0));
      const __m256d ay = _mm256_sub_pd(fy, _mm256_cvtepi32_pd(y0));
      const __m128i corner = _mm_add_epi32(_mm_mullo_epi32(y0, width), x0);
      const __m128i below = _mm_add_epi32(corner, width);
      const __m256d w = _mm256_set1_pd(r.Weight[t + kTaps]);
      for (size_t k = 0; k < C; ++k) {
        // Each gathered double holds two neighbouring floats of a row.
        const double* base = reinterpret_cast<const double*>(r.Source[k]);
        // The index counts floats (scale 4) but eight bytes are read, so one gather fetches the
        // values at corner and corner + 1. Masked lanes read no memory.
        const __m256 upper = _mm256_permutevar8x32_ps(
            _mm256_castpd_ps(_mm256_mask_i32gather_pd(zero, base, corner, on, 4)), pairs);
        const __m256 lower = _mm256_permutevar8x32_ps(
            _mm256_castpd_ps(_mm256_mask_i32gather_pd(zero, base, below, on, 4)), pairs);
        const __m128 p0 = _mm256_castps256_ps128(upper), p1 = _mm256_extractf128_ps(upper, 1);
        const __m128 pw = _mm256_castps256_ps128(lower), pw1 = _mm256_extractf128_ps(lower, 1);
        // The difference is taken in float and only then widened, as in the plain loop; widening
        // first could round differently.
        const __m256d top = _mm256_add_pd(_mm256_cvtps_pd(p0), _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(p1, p0)), ax));
        const __m256d bottom =
            _mm256_add_pd(_mm256_cvtps_pd(pw), _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(pw1, pw)), ax));
        const __m256d value = _mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), ay));
        // Lanes that are off hold a meaningless value here, so the blend leaves their sum, and
        // below their total weight, as they were.
        sum[k] = _mm256_blendv_pd(sum[k], _mm256_add_pd(sum[k], _mm256_mul_pd(w, value)), on);
      }
      total = _mm256_blendv_pd(total, _mm256_add_pd(total, w), on);
    }
    // Outputs that do not move, or whose taps all fell off the picture, keep their value.
    const __m256d kept = _mm256_or_pd(_mm256_cmp_pd(total, zero, _CMP_LE_OQ), _mm256_cmp_pd(reach, least, _CMP_LT_OQ));
    const __m128 keep = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(_mm256_castpd_ps(kept), pairs));
    for (size_t k = 0; k < C; ++k) {
      const __m128 smoothed = _mm256_cvtpd_ps(_mm256_div_pd(sum[k], total));
      _mm_storeu_ps(r.Out[k] + i, _mm_blendv_ps(smoothed, _mm_loadu_ps(r.Source[k] + i), keep));
    }
  }
  return x;
}

// Tested once during static initialisation. The init call comes first because the query reads the
// processor data it sets up.
const bool kWideFlow = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

// Brings colours and ink to the output size separately and mixes them only at the end, so the
// grain touches the colours but not the ink. The parameter g caps how strongly the ink covers.
WcKit::Planes Painting::Compose(WcKit::Planes colours, const std::vector<float>& ink,
                                const std::optional<std::vector<float>>& rawInk, double g) const {
  const double s = static_cast<double>(W) / Pw;
  // Rises from 0 at equal size or a reduction to 1 at a doubling and beyond; it fades in the ink's
  // blur, contrast and threshold shift. Going from 1000 to 1500 pixels gives s = 1.5 and e = 0.5.
  const double e = std::clamp(s - 1, 0.0, 1.0);
  const size_t outputs = static_cast<size_t>(W) * H;
  WcKit::Planes out(3);
  for (size_t k = 0; k < 3; ++k) out[k] = Resize(colours[k], Pw, Ph, W, H, Kit);
  // The painting-size colours supply the edge directions, so they may be released only after this
  // call.
  if (Pw < W) out = FlowSmooth(out, colours);
  ReleaseStorage(colours);
  std::vector<float> laid = InkToOutput(ink, rawInk);

  // The grain hangs on whole-picture positions, so a preview crop shows the
  // grain of the same place of the whole result.
  const auto [fullWidth, fullHeight] = Context->FullSize();
  const auto [originX, originY] = Context->CropOffset();
  const int64_t stride = fullWidth > 0 ? fullWidth : W;
  const uint64_t seed = static_cast<uint64_t>(static_cast<int64_t>(Context->RecordSeed(1)) * 1000003 + 77);
  std::vector<float> noise = ZeroedVector<float>(outputs);
  Kit.Team.ForRanges(H, [&](int64_t start, int64_t end) {
    for (int64_t y = start; y < end; ++y) {
      // The index of this row's first pixel in the whole picture, offset by the seed; unsigned
      // arithmetic lets it wrap.
      const uint64_t row = seed + static_cast<uint64_t>((originY + y) * stride + originX);
      float* target = noise.data() + y * W;
      for (int64_t x = 0; x < W; ++x) {
        // The shift leaves 24 bits, which a float holds exactly, and the scaling brings them to
        // -0.5 up to but not including 0.5.
        target[x] = gr::F(static_cast<double>(WcRandom::Mix(row + static_cast<uint64_t>(x)) >> 40) * 0x1p-24 - 0.5);
      }
    }
  });
  // The grain size follows the painting, 0.8 of its pixels, but is at least 0.8 output pixels: a
  // doubling gives 1.6.
  const double grainSigma = std::max(0.8, W * 0.8 / Pw);
  noise = Kit.Blur<float>(std::move(noise), W, H, grainSigma, grainSigma);
  // Measured after the blur, which shrinks the noise, so that dividing by it gives the grain the
  // same strength at any blur width. Noise without variation would divide by zero, hence the
  // fallback to 1.
  double sigma = Kit.StdDev(noise);
  if (sigma < 1e-9) sigma = 1;

  if (e > 0) laid = Kit.Blur<float>(std::move(laid), W, H, s * 0.6 * e, s * 0.6 * e);
  const double contrast = 5 * e + 1;
  const double b = std::clamp(g, 0.05, 1.0);
  const double middle = 0.5 - 0.05 * e;
  Kit.Team.ForRanges(static_cast<int64_t>(outputs), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      // With e = 0 this is just the ink limited to b. With e = 1 and b = 0.8, ink of 0.4 gives
      // (0.5 - 0.45) * 6 + 0.5 = 0.8 and so a cover of 0.64. The lower bound of 0.05 on b keeps
      // the division finite.
      const double c = b * std::clamp((laid[i] / b - middle) * contrast + 0.5, 0.0, 1.0);
      // One standard deviation of grain changes the colour by one percent.
      const double q = 1 + 0.01 * noise[i] / sigma;
      for (size_t k = 0; k < 3; ++k) {
        const double v = std::clamp(out[k][i] * q, 0.0, 1.0);
        out[k][i] = gr::F(c * InkColour[k] + v * (1 - c));
      }
    }
  });
  return out;
}

// With raw ink at hand, the strokes are resized from it and the finished ink only decides where
// they may show; without it the finished ink is resized as it is.
std::vector<float> Painting::InkToOutput(const std::vector<float>& ink,
                                         const std::optional<std::vector<float>>& rawInk) const {
  if (Pw == W && Ph == H) return ink;
  if (!rawInk) return Kit.Resize(ink, Pw, Ph, W, H);
  const std::vector<float>& raw = *rawInk;
  WcKit::Mask kept = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    // Ink survives where it is at least 0.15 and at least half the raw ink: with raw 0.6, ink of
    // 0.3 is kept and 0.25 is not.
    for (int64_t i = start; i < end; ++i) kept[i] = ink[i] >= 0.15f && ink[i] >= 0.5f * raw[i] ? 1 : 0;
  });
  kept = Kit.MorphMask(kept, Pw, Ph, 2, false);
  std::vector<float> mask = ZeroedVector<float>(static_cast<size_t>(N));
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) mask[i] = kept[i] != 0 ? 1.0f : 0.0f;
  });
  ReleaseStorage(kept);
  // Softened while still at painting size, so strokes fade out at the border of the mask instead
  // of being cut off.
  mask = Resize(Kit.Blur<float>(std::move(mask), Pw, Ph, 0.7, 0.7), Pw, Ph, W, H, Kit);
  std::vector<float> out = Kit.Resize(raw, Pw, Ph, W, H);
  Kit.Team.ForRanges(static_cast<int64_t>(out.size()), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      out[i] = gr::F(std::clamp(static_cast<double>(out[i]), 0.0, 1.0) * std::clamp(static_cast<double>(mask[i]), 0.0, 1.0));
    }
  });
  ReleaseStorage(mask);
  // Only an enlargement is smoothed along the edges.
  if (Pw >= W) return out;
  WcKit::Planes smoothed = FlowSmooth(OnePlane(std::move(out)), OnePlane(CopiedVector(raw)));
  return std::move(smoothed[0]);
}

// The planes have the output size, the orientation the painting size. Each output pixel becomes a
// weighted mean of taps along a straight line through it, in the direction found at its painting
// pixel.
WcKit::Planes Painting::FlowSmooth(const WcKit::Planes& planes, const WcKit::Planes& orientation) const {
  const double s = static_cast<double>(W) / Pw;
  const Tensor j = StructureTensor(orientation, Pw, Ph, 1.0, 2.5, Kit);
  // The step along the edge per painting pixel, at most s / 2 output pixels a tap.
  std::vector<float> stepX = ZeroedVector<float>(static_cast<size_t>(N));
  std::vector<float> stepY = ZeroedVector<float>(static_cast<size_t>(N));
  Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      // No smoothing up to an anisotropy of 0.4 and full length from 0.8; 0.6 gives half.
      const double a = std::clamp((Anisotropy(j.Jxx[i], j.Jyy[i], j.Jxy[i], 1e-9) - 0.4) / 0.4, 0.0, 1.0);
      // Theta is twice the angle of the strongest change, so half of it, turned by a right angle,
      // runs along the edge. For a vertical edge only Jxx is large, theta is 0 and the step is (0,
      // length).
      const double theta = StableMath::Atan2(2.0 * j.Jxy[i], static_cast<double>(j.Jxx[i]) - j.Jyy[i]);
      const double length = a * 4 * s * 0.125;
      stepX[i] = gr::F(-StableMath::Sin(theta / 2) * length);
      stepY[i] = gr::F(StableMath::Cos(theta / 2) * length);
    }
  });
  std::array<double, 2 * kTaps + 1> weight{};
  for (int32_t t = -kTaps; t <= kTaps; ++t) {
    const double u = t / static_cast<double>(kTaps);
    // Falls from 1 at the pixel to about 0.14 at the outermost taps. The weights need not sum to
    // 1, as the result is divided by the total used.
    weight[t + kTaps] = StableMath::Exp(-2 * u * u);
  }
  // Every pixel is written below: pixels without a step keep their value.
  WcKit::Planes out(planes.size());
  for (size_t k = 0; k < planes.size(); ++k) out[k] = ZeroedVector<float>(planes[k].size());
  // The painting column of every output column, once.
  std::vector<int64_t> column(W);
  for (int64_t x = 0; x < W; ++x) column[x] = std::min<int64_t>(Pw - 1, static_cast<int64_t>(std::floor(x / s)));
  // The plane count is a compile-time constant, so that the planes share each tap's position and
  // weights and the inner loops have a fixed length.
  auto smooth = [&]<size_t C>(std::integral_constant<size_t, C>) {
    const double maxX = W - 1.001, maxY = H - 1.001;
    const bool wide = kWideFlow && static_cast<int64_t>(W) * H < (int64_t{1} << 31) - W - 1;
    Kit.Team.For(H, [&](int64_t y) {
      // The scale comes from the widths, so a height rounded differently can carry y / s past the
      // last painting row: s = 2, Ph = 50 and y = 100 give 50, which is limited to 49.
      const int64_t py = std::min<int64_t>(Ph - 1, static_cast<int64_t>(std::floor(y / s)));
      FlowRow<C> r{{}, {}, stepX.data() + py * Pw, stepY.data() + py * Pw, column.data(), weight.data(), W, y, maxX,
                   maxY};
      for (size_t k = 0; k < C; ++k) {
        r.Source[k] = planes[k].data();
        r.Out[k] = out[k].data();
      }
      const std::array<const float*, C>& source = r.Source;
      auto keep = [&](int64_t i) {
        for (size_t k = 0; k < C; ++k) out[k][i] = source[k][i];
      };
      // The wide version does whole groups of four and this loop takes the rest; for W = 10 it
      // starts at 8.
      for (int64_t x = wide ? WideFlowRow<C>(r) : 0; x < W; ++x) {
        const double vx = r.StepX[column[x]], vy = r.StepY[column[x]];
        if (std::abs(vx) + std::abs(vy) < 0.05) {
          keep(y * W + x);
          continue;
        }
        std::array<double, C> sum{};
        double total = 0;
        for (int32_t t = -kTaps; t <= kTaps; ++t) {
          const double fx = x + t * vx, fy = y + t * vy;
          // A tap outside adds neither value nor weight, so borders are averaged over fewer taps
          // and do not darken.
          if (fx < 0 || fy < 0 || fx > maxX || fy > maxY) continue;
          const int64_t x0 = static_cast<int64_t>(fx), y0 = static_cast<int64_t>(fy);
          const double ax = fx - x0, ay = fy - y0;
          const double w = weight[t + kTaps];
          const int64_t corner = y0 * W + x0;
          for (size_t k = 0; k < C; ++k) {
            const float* p = source[k] + corner;
            const double top = p[0] + (p[1] - p[0]) * ax;
            const double bottom = p[W] + (p[W + 1] - p[W]) * ax;
            sum[k] += w * (top + (bottom - top) * ay);
          }
          total += w;
        }
        const int64_t i = y * W + x;
        // Happens for example in the last column with a vertical step, where every tap lies beyond
        // maxX.
        if (total <= 0) {
          keep(i);
          continue;
        }
        for (size_t k = 0; k < C; ++k) out[k][i] = gr::F(sum[k] / total);
      }
    });
  };
  switch (planes.size()) {
    case 1: smooth(std::integral_constant<size_t, 1>{}); break;
    case 3: smooth(std::integral_constant<size_t, 3>{}); break;
    default:
      // Other plane counts go through the single-plane case one by one, computing the directions
      // anew each time.
      for (size_t k = 0; k < planes.size(); ++k) {
        WcKit::Planes one = FlowSmooth({planes[k]}, orientation);
        out[k] = std::move(one[0]);
      }
  }
  return out;
}

}  // namespace gr::ComicBook
