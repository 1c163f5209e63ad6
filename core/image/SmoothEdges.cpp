/*
 * Smooths jagged edges by averaging pixels along the direction in which an edge runs, leaving flat
 * areas as they are. A pass goes from lightness to products of its gradients, blurs these at two
 * scales, derives an edge direction and strength per pixel, and then walks both ways from each
 * pixel on an edge to collect samples. The stages share seven planes that are reused under new
 * names, so their order is fixed. Apply runs two passes on one set of planes, Pass runs a single
 * one, and BlurPlane gives access to the blur alone.
 */
#include "core/image/SmoothEdges.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::SmoothEdges {
namespace {

// Blend weights below this leave the pixel unchanged.
constexpr float kMinimumWeight = 0.001953125f;

// Every loop starts with the cancellation test, so a cancelled run stops at
// the same place whatever the worker count.
void RowLoop(const WorkTeam& team, int height, const std::function<void(int64_t, int64_t)>& body) {
  team.Token().ThrowIfCancellationRequested();
  team.ForRanges(height, body);
}

float Byte(uint32_t pixel, int channel) { return static_cast<float>((pixel >> (8 * channel)) & 255u); }

// Both blur passes repeat one step per tap: acc = float(acc + weight x
// value), in double. Output x sums taps[t][x] for t in order, starting from
// zero; a row reads a padded line at x + t, a column the rows above and
// below.
void SumTapsPlain(const float* const* taps, const double* weights, int count, size_t from, size_t n, float* out) {
  for (size_t x = from; x < n; ++x) {
    float acc = 0.0f;
    // The sum is rounded to float after each tap, so the order of the taps is part of the result.
    // The vector versions must keep it.
    for (int t = 0; t < count; ++t) acc = F(acc + weights[t] * taps[t][x]);
    out[x] = acc;
  }
}

// The same sums from output from on, 32 outputs at a time in vectors of
// four doubles, each lane the plain IEEE operations in the same order.
// Returns the first output not summed.
__attribute__((target("avx"))) size_t SumTapsWide(const float* const* taps, const double* weights, int count,
                                                  size_t from, size_t n, float* out) {
  size_t x = from;
  // Eight accumulators of four floats make up the 32 outputs. The bound x + 32 <= n keeps loads
  // and stores inside the rows, and what is left over goes to SumTapsPlain.
  for (; x + 32 <= n; x += 32) {
    __m128 acc[8];
    for (int j = 0; j < 8; ++j) acc[j] = _mm_setzero_ps();
    for (int t = 0; t < count; ++t) {
      const float* row = taps[t] + x;
      const __m256d weight = _mm256_set1_pd(weights[t]);
      for (int j = 0; j < 8; ++j) {
        const __m256d product = _mm256_mul_pd(weight, _mm256_cvtps_pd(_mm_loadu_ps(row + 4 * j)));
        acc[j] = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(acc[j]), product));
      }
    }
    for (int j = 0; j < 8; ++j) _mm_storeu_ps(out + x + 4 * j, acc[j]);
  }
  return x;
}

// The same with vectors of eight doubles, 64 outputs at a time.
typedef float Floats8 __attribute__((vector_size(32), aligned(4)));
typedef double Doubles8 __attribute__((vector_size(64)));

__attribute__((target("avx512f"))) size_t SumTapsWider(const float* const* taps, const double* weights, int count,
                                                        size_t n, float* out) {
  size_t x = 0;
  for (; x + 64 <= n; x += 64) {
    Floats8 acc[8] = {};
    for (int t = 0; t < count; ++t) {
      const Floats8* row = reinterpret_cast<const Floats8*>(taps[t] + x);
      const double weight = weights[t];
      for (int j = 0; j < 8; ++j) {
        const Doubles8 product = weight * __builtin_convertvector(row[j], Doubles8);
        acc[j] = __builtin_convertvector(__builtin_convertvector(acc[j], Doubles8) + product, Floats8);
      }
    }
    Floats8* target = reinterpret_cast<Floats8*>(out + x);
    for (int j = 0; j < 8; ++j) target[j] = acc[j];
  }
  return x;
}

// The check guards SumTapsWide, whose AVX instructions would stop the program on a processor
// without them. __builtin_cpu_init comes first because this runs during static initialisation.
const bool kWideDoubles = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

const bool kWiderDoubles = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}();

void SumTaps(const float* const* taps, const double* weights, int count, size_t n, float* out) {
  size_t from = 0;
  // Each stage carries on where the one before stopped. With n = 100 and both instruction sets,
  // the first sums outputs 0 to 63, the second 64 to 95 and the plain loop 96 to 99. Without
  // either, from stays 0 and the plain loop does everything.
  if (kWiderDoubles) from = SumTapsWider(taps, weights, count, n, out);
  if (kWideDoubles) from = SumTapsWide(taps, weights, count, from, n, out);
  SumTapsPlain(taps, weights, count, from, n, out);
}

// The Gaussian weights of radius ceil(3 sigma), normalised by their sum.
std::vector<double> BlurWeights(float sigma) {
  const int q = ToInt32(std::ceil(static_cast<double>(3.0f * sigma)));
  // The bound keeps the kernel's size within reason, at about two million weights. Sigma 1 gives q
  // = 3 and 7 weights.
  if (q < 0 || q > 1 << 20) throw ArgumentError("blur sigma out of range");
  std::vector<float> weights(2 * static_cast<size_t>(q) + 1);
  float sum = 0.0f;
  for (int i = -q; i <= q; ++i) {
    double u = i / static_cast<double>(sigma);
    float w = F(StableMath::Exp(u * u * -0.5));
    weights[static_cast<size_t>(i + q)] = w;
    sum += w;
  }
  std::vector<double> result(weights.size());
  // The division is done in float and only then widened. A weight thus has 24 significant bits,
  // and its product with a float sample is exact in double, so the sums come out the same whether
  // or not a multiply and add are fused.
  for (size_t i = 0; i < weights.size(); ++i) result[i] = weights[i] / sum;
  return result;
}

// Blurs in into out (which may be in) through scratch, all width x height.
void Blur(const float* in, float* out, float* scratch, int width, int height, float sigma, const WorkTeam& team) {
  // The first loop writes all of scratch from in, and only the second writes out, which is why out
  // may be in. scratch must be separate from both. The second loop must not begin before the first
  // is complete, as it reads rows from other workers' ranges.
  const std::vector<double> weights = BlurWeights(sigma);
  const int taps = static_cast<int>(weights.size()), q = taps / 2;
  const size_t w = static_cast<size_t>(width);
  RowLoop(team, height, [&](int64_t first, int64_t end) {
    std::vector<float> padded(w + 2 * static_cast<size_t>(q));
    std::vector<const float*> rows(static_cast<size_t>(taps));
    // Tap t of output x reads padded[x + t], which is picture column x + t - q. The pointers are
    // set once per range, since padded keeps its size and only its contents change.
    for (int t = 0; t < taps; ++t) rows[static_cast<size_t>(t)] = padded.data() + t;
    for (int64_t y = first; y < end; ++y) {
      const float* row = in + static_cast<size_t>(y) * w;
      std::fill(padded.begin(), padded.begin() + q, row[0]);
      std::copy(row, row + w, padded.begin() + q);
      std::fill(padded.begin() + q + static_cast<ptrdiff_t>(w), padded.end(), row[w - 1]);
      SumTaps(rows.data(), weights.data(), taps, w, scratch + static_cast<size_t>(y) * w);
    }
  });
  RowLoop(team, height, [&](int64_t first, int64_t end) {
    std::vector<const float*> rows(static_cast<size_t>(taps));
    for (int64_t y = first; y < end; ++y) {
      for (int t = 0; t < taps; ++t) {
        // Rows beyond the picture repeat the edge row. With q = 3 and y = 1 the seven taps read
        // rows 0, 0, 0, 1, 2, 3 and 4.
        const int source = std::clamp(static_cast<int>(y) + t - q, 0, height - 1);
        rows[static_cast<size_t>(t)] = scratch + static_cast<size_t>(source) * w;
      }
      SumTaps(rows.data(), weights.data(), taps, w, out + static_cast<size_t>(y) * w);
    }
  });
}

// The planes of one pass, kept for the next pass of the same size.
struct Workspace {
  explicit Workspace(size_t n) {
    for (std::vector<float>& plane : Planes) plane = ZeroedVector<float>(n);
  }
  std::vector<float> Planes[7];
};

// One pass into result (every pixel written), on the planes of space.
void PassInto(const PixelBuffer& source, float a, float b, bool followFlow, const WorkTeam& team, Workspace& space,
              std::vector<uint32_t>& resultPixels) {
  const int W = source.Width, H = source.Height;
  const size_t N = static_cast<size_t>(W) * static_cast<size_t>(H), w = static_cast<size_t>(W);
  const std::vector<uint32_t>& px = source.Pixels;
  // The lightness lives in the blur scratch until the tensor is made; the
  // tensor's three planes are blurred at a in place, and at 1 into the
  // next three. Once the edge measures are made they take the places of
  // the tensor they were made from.
  float* scratch = space.Planes[0].data();
  float* L = scratch;
  float *Jxx = space.Planes[1].data(), *Jyy = space.Planes[2].data(), *Jxy = space.Planes[3].data();
  float *Jxx1 = space.Planes[4].data(), *Jyy1 = space.Planes[5].data(), *Jxy1 = space.Planes[6].data();

  team.Token().ThrowIfCancellationRequested();
  team.ForRanges(static_cast<int64_t>(N), [&](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) {
      uint32_t p = px[static_cast<size_t>(i)];
      // Channel 2 is red, 1 green and 0 blue, with the usual luma weights, scaled to 0..1. Alpha
      // plays no part in finding edges.
      L[static_cast<size_t>(i)] = F((Byte(p, 2) * 0.299 + Byte(p, 1) * 0.587 + Byte(p, 0) * 0.114) / 255.0);
    }
  });

  RowLoop(team, H, [&](int64_t first, int64_t end) {
    for (int64_t yy = first; yy < end; ++yy) {
      int y = static_cast<int>(yy);
      size_t yu = static_cast<size_t>(std::max(y - 1, 0)) * w, yc = static_cast<size_t>(y) * w,
             yd = static_cast<size_t>(std::min(y + 1, H - 1)) * w;
      for (int x = 0; x < W; ++x) {
        size_t xl = static_cast<size_t>(std::max(x - 1, 0)), xc = static_cast<size_t>(x),
               xr = static_cast<size_t>(std::min(x + 1, W - 1));
        // A Sobel difference: the weights 1, 2, 1 add up to 4 over a distance of two pixels, so
        // 0.125 makes it a slope per pixel. A ramp of 0.1 per pixel gives 4 * 0.2 * 0.125 = 0.1.
        double gx = (static_cast<double>(L[yu + xr]) + 2.0 * L[yc + xr] + L[yd + xr] - L[yu + xl] - 2.0 * L[yc + xl] -
                     L[yd + xl]) *
                    0.125;
        double gy = (static_cast<double>(L[yd + xr]) + (L[yd + xl] + 2.0 * L[yd + xc]) - L[yu + xl] -
                     2.0 * L[yu + xc] - L[yu + xr]) *
                    0.125;
        float fx = F(gx), fy = F(gy);
        Jxx[yc + xc] = fx * fx;
        Jyy[yc + xc] = fy * fy;
        Jxy[yc + xc] = fy * fx;
      }
    }
  });

  // The blurs at 1 must come before those at a, which overwrite the planes both start from. From
  // here on L is gone, because the blurs use its plane as scratch.
  Blur(Jxx, Jxx1, scratch, W, H, 1.0f, team);
  Blur(Jyy, Jyy1, scratch, W, H, 1.0f, team);
  Blur(Jxy, Jxy1, scratch, W, H, 1.0f, team);
  Blur(Jxx, Jxx, scratch, W, H, a, team);
  Blur(Jyy, Jyy, scratch, W, H, a, team);
  Blur(Jxy, Jxy, scratch, W, H, a, team);

  // The new names lie on top of the tensor planes. This works because each pixel reads its six
  // tensor values into locals before it writes, and looks at no other pixel.
  float *lambda = Jxx, *tx = Jyy, *ty = Jxy, *E = Jxx1, *blend = Jyy1;
  team.Token().ThrowIfCancellationRequested();
  team.ForRanges(static_cast<int64_t>(N), [&](int64_t first, int64_t end) {
    for (int64_t ii = first; ii < end; ++ii) {
      size_t i = static_cast<size_t>(ii);
      const float xx = Jxx[i], yy = Jyy[i], xy = Jxy[i], xx1 = Jxx1[i], yy1 = Jyy1[i], xy1 = Jxy1[i];
      double d = static_cast<double>(xx + yy);
      // With hardly any gradient there is no direction to speak of, and the divisions by d and l1
      // below would be meaningless. The zero blend makes the last loop leave the pixel alone, so
      // it never divides by a zero lambda[n].
      if (d <= 1e-9) {
        lambda[i] = tx[i] = ty[i] = E[i] = blend[i] = 0.0f;
        continue;
      }
      double diff = static_cast<double>(xx) - yy;
      // h is the difference of the tensor's two eigenvalues and d their sum, so l1 is the larger
      // eigenvalue.
      float h = F(std::sqrt(static_cast<double>(xy) * xy * 4.0 + diff * diff));
      float l1 = F((d + h) * 0.5);
      // Half this angle is the direction of the strongest gradient, (c, s), and the edge runs at
      // right angles to it, along (-s, c). For a vertical edge xy and yy are 0, theta is 0 and the
      // direction is (0, 1), straight down.
      float theta = F(StableMath::Atan2(static_cast<double>(xy) * 2.0, diff) * 0.5);
      float c = F(StableMath::Cos(theta)), s = F(StableMath::Sin(theta));
      lambda[i] = l1;
      tx[i] = -s;
      ty[i] = c;
      // The gradient energy along (c, s) in the tensor blurred at 1. Measured against l1 it shows
      // how much of the broadly blurred edge is really present at this pixel.
      float e = F(static_cast<double>(s) * (static_cast<double>(yy1) * s) +
                  (static_cast<double>(xx1) * c * c + static_cast<double>(c) * (xy1 * 2.0) * s));
      E[i] = e;
      // k runs from 0, where gradients point every way, to 1, where they all share one line. f
      // rises from 0 to 1 as the square root of l1 goes from 0.04 to 0.12. At 0.08 with k = 0.5
      // the weight is at most 0.5 * 0.25 = 0.125.
      double k = h / d;
      double f = std::clamp((std::sqrt(static_cast<double>(l1)) - 0.04) / 0.08, 0.0, 1.0);
      blend[i] = F(std::min(1.0, e / static_cast<double>(l1)) * (f * (k * k)));
    }
  });

  // The walk takes half-pixel steps out to 2.5 times b. For b = 2 that is 10 steps or 5 pixels,
  // and the last weight is exp(-3.125), about 0.044.
  const int m = ToInt32(std::ceil(static_cast<double>(b) * 2.5 * 2.0));
  if (m < 0 || m > 1 << 20) throw ArgumentError("edge smoothing line sigma out of range");
  std::vector<float> profile(static_cast<size_t>(m) + 1);
  for (int i = 0; i <= m; ++i) {
    double u = i * 0.5 / static_cast<double>(b);
    profile[static_cast<size_t>(i)] = F(StableMath::Exp(u * u * -0.5));
  }

  uint32_t* result = resultPixels.data();
  auto nearest = [&](float px_, float py_) {
    int ix = std::clamp(RoundToInt32(px_), 0, W - 1), iy = std::clamp(RoundToInt32(py_), 0, H - 1);
    return static_cast<size_t>(iy) * w + static_cast<size_t>(ix);
  };
  RowLoop(team, H, [&](int64_t first, int64_t end) {
    for (int64_t yy = first; yy < end; ++yy) {
      int y = static_cast<int>(yy);
      for (int x = 0; x < W; ++x) {
        size_t n = static_cast<size_t>(y) * w + static_cast<size_t>(x);
        uint32_t pixel = px[n];
        result[n] = pixel;
        if (blend[n] < kMinimumWeight) continue;
        // The pixel itself enters with weight 1, so g starts at 1 and the division by it is
        // defined even if no step adds anything.
        float acc[4];
        for (int c = 0; c < 4; ++c) acc[c] = Byte(pixel, c);
        float g = 1.0f;
        for (int j = -1; j <= 1; j += 2) {
          float sx = static_cast<float>(x), sy = static_cast<float>(y);
          float ux = static_cast<float>(j) * tx[n], uy = static_cast<float>(j) * ty[n];
          for (int k = 1; k <= m; ++k) {
            if (followFlow) {
              size_t at = nearest(sx, sy);
              float tx2 = tx[at], ty2 = ty[at];
              // An edge direction and its opposite are equally valid, so the stored sign can flip
              // between neighbours. Turning it to agree with the previous step keeps the walk from
              // doubling back. On a flat pixel both the direction and E are 0, so the walk halts
              // there and adds nothing more.
              bool reversed = static_cast<double>(tx2) * ux + static_cast<double>(ty2) * uy < 0.0;
              ux = reversed ? -tx2 : tx2;
              uy = reversed ? -ty2 : ty2;
            }
            sx = F(std::clamp(sx + ux * 0.5, 0.0, static_cast<double>(W - 1)));
            sy = F(std::clamp(sy + uy * 0.5, 0.0, static_cast<double>(H - 1)));
            // A sample counts less with distance, and less where the edge under it is weak
            // compared with the starting pixel's.
            float G = F(std::min(1.0, static_cast<double>(E[nearest(sx, sy)]) / lambda[n]) * profile[static_cast<size_t>(k)]);
            // Stopping at W - 2 and H - 2 keeps all four neighbours inside the picture. With W =
            // 10 and sx = 9, ix is 8 and fx is 1, so the last column gets the full weight.
            int ix = std::min(static_cast<int>(sx), W - 2), iy = std::min(static_cast<int>(sy), H - 2);
            float fx = sx - static_cast<float>(ix), fy = sy - static_cast<float>(iy);
            size_t i00 = static_cast<size_t>(iy) * w + static_cast<size_t>(ix);
            uint32_t p00 = px[i00], p01 = px[i00 + 1], p10 = px[i00 + w], p11 = px[i00 + w + 1];
            double ofx = 1.0 - fx, ofy = 1.0 - fy;
            for (int c = 0; c < 4; ++c) {
              double v = (Byte(p11, c) * static_cast<double>(fx) + Byte(p10, c) * ofx) * fy +
                         (Byte(p00, c) * ofx + Byte(p01, c) * static_cast<double>(fx)) * ofy;
              acc[c] = F(v * G + acc[c]);
            }
            g = g + G;
          }
        }
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
          double own = Byte(pixel, c);
          // Moves each channel, alpha included, from its own value towards the average by blend.
          // Own 100, average 140 and blend 0.25 give 110.
          int v = std::clamp(RoundToInt32(own + blend[n] * (acc[c] / static_cast<double>(g) - own)), 0, 255);
          out |= static_cast<uint32_t>(v) << (8 * c);
        }
        result[n] = out;
      }
    }
  });
}

void CheckSize(const PixelBuffer& source) {
  if (source.Width < 3 || source.Height < 3) throw ArgumentError("edge smoothing needs a picture of at least 3 x 3 pixels");
}

}  // namespace

void BlurPlane(std::vector<float>& plane, int width, int height, float sigma, const WorkTeam& team) {
  // Blur cannot use the plane itself as scratch, so a second one of the same size is made for the
  // call. The plane must hold width x height values.
  std::vector<float> scratch = ZeroedVector<float>(plane.size());
  Blur(plane.data(), plane.data(), scratch.data(), width, height, sigma, team);
}

PixelBuffer Pass(const PixelBuffer& source, float a, float b, bool followFlow, const CancelToken& cancel) {
  // Pass refuses a picture that is too small, whereas Apply hands it back unchanged.
  CheckSize(source);
  WorkTeam team(cancel);
  Workspace space(source.Pixels.size());
  PixelBuffer result = NewPicture(source.Width, source.Height);
  PassInto(source, a, b, followFlow, team, space, result.Pixels);
  return result;
}

PixelBuffer Apply(PixelBuffer source, const CancelToken& cancel) {
  if (source.Width < 3 || source.Height < 3) return source;
  WorkTeam team(cancel);
  Workspace space(source.Pixels.size());
  PixelBuffer first = NewPicture(source.Width, source.Height);
  // The first pass walks straight along each pixel's own direction; the second has wider blurs and
  // longer walks that follow the curve of the edge. They can share the planes without clearing,
  // because a pass fills each plane before reading it. Input and output pictures must differ,
  // since samples are read from neighbours while results are written.
  PassInto(source, 3.0f, 2.0f, false, team, space, first.Pixels);
  // The second pass writes every pixel of the source, which is no longer read.
  PassInto(first, 5.0f, 3.0f, true, team, space, source.Pixels);
  return source;
}

}  // namespace gr::SmoothEdges
