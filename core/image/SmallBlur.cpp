/*
 * Blurs a picture with a normalised Gaussian, in one square pass or in two line passes. Blur makes
 * the choice: it derives the radius from sigma, sends small kernels to ShaderBlurTaps, and
 * otherwise merges the kernel with LinearTaps and runs ShaderBlur across and then down. Both kinds
 * of pass split their rows with ForBands. A band reads the source and the shared weights and
 * writes only its own rows of the result, so bands need no locking among themselves.
 */
#include "core/image/SmallBlur.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/BlurImageFilter.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Vec4.h"

namespace gr::SmallBlur {
namespace {

// Runs body(firstRow, endRow) for each band of the picture on the workers.
void ForBands(int height, const std::function<void(int, int)>& body) {
  int bands = BandCount(height, Parallelism::WorkerCount());
  WorkTeam team;
  team.For(bands, [&](int64_t a) {
    // Each band ends where the next begins, so the rows are covered once without gaps. 200 rows in
    // 3 bands give 0-66, 66-133 and 133-200, end excluded. The product is formed in 64 bits
    // because a is an int64_t.
    int first = static_cast<int>(a * height / bands);
    int end = static_cast<int>((a + 1) * height / bands);
    body(first, end);
  });
}

// One source row as floats with `pad` extra pixels on each side: the edge
// pixels repeated, or transparency.
void PaddedRow(const PixelBuffer& source, int y, int pad, TileMode edge, std::vector<Vec4>& out) {
  // The width must be above 0, since the edge pixels row[0] and row[w - 1] are read; the callers
  // return early for empty pictures. Source pixel x lands at out[pad + x].
  const size_t w = static_cast<size_t>(source.Width);
  out.resize(w + 2 * static_cast<size_t>(pad));
  if (y < 0 || y >= source.Height) {
    if (edge == TileMode::Decal) {
      std::fill(out.begin(), out.end(), Splat(0.0f));
      return;
    }
    // Rows above or below the picture repeat the first or last row, so corners take the corner
    // pixel.
    y = std::clamp(y, 0, source.Height - 1);
  }
  const uint32_t* row = &source.Pixels[static_cast<size_t>(y) * w];
  Vec4 left = edge == TileMode::Decal ? Splat(0.0f) : Unpack(row[0]);
  Vec4 right = edge == TileMode::Decal ? Splat(0.0f) : Unpack(row[w - 1]);
  for (int k = 0; k < pad; ++k) out[static_cast<size_t>(k)] = left;
  for (size_t x = 0; x < w; ++x) out[static_cast<size_t>(pad) + x] = Unpack(row[x]);
  for (int k = 0; k < pad; ++k) out[static_cast<size_t>(pad) + w + static_cast<size_t>(k)] = right;
}

// A tap between two pixels along the pass's axis: the nearer pixel at `Near`
// with weight 1 - f and the farther at `Far` with weight f. Negative offsets
// mirror positive ones exactly, so the pass stays symmetric.
struct SplitTap {
  int Near, Far;
  float NearWeight, FarWeight, Weight;
};

std::vector<SplitTap> SplitTaps(const std::vector<float>& offsets, const std::vector<float>& weights, float step) {
  std::vector<SplitTap> taps;
  for (size_t i = 0; i < offsets.size(); ++i) {
    float c = offsets[i] * step;
    float a = std::fabs(c);
    // The limit also keeps the conversion to int below in range, and the finiteness test catches
    // NaN.
    if (!std::isfinite(a) || a > 1.0e6f) throw ArgumentError("blur offset out of range");
    float n = std::floor(a);
    float f = a - n;
    // Splitting the absolute value and putting the sign back gives the mirroring: 1.3 becomes
    // pixels 1 and 2 with weights 0.7 and 0.3, and -1.3 becomes -1 and -2 with the same weights.
    // Using floor on -1.3 directly would make -2 the near pixel.
    int sign = c < 0.0f ? -1 : 1;
    int near = static_cast<int>(n);
    taps.push_back({sign * near, sign * (near + 1), 1.0f - f, f, weights[i]});
  }
  return taps;
}

}  // namespace

int Radius(float sigma) { return ToInt32(std::ceil(static_cast<double>(3.0f * sigma))); }

int BandCount(int height, int workers) {
  int bands = std::min(height / 64, workers);
  // No workers or a picture of few rows still gives 1, so ForBands does not divide by zero.
  return bands < 2 ? 1 : bands;
}

std::vector<float> Kernel(float sigma, int radius) {
  float inv = 1.0f / ((sigma + sigma) * sigma);
  std::vector<float> kernel(2 * static_cast<size_t>(radius) + 1);
  float sum = 0.0f;
  for (int j = 0; j <= 2 * radius; ++j) {
    float d = static_cast<float>(j - radius);
    // inv is 1 / (2 sigma^2), so this is exp(-d^2 / (2 sigma^2)). For sigma 1 and radius 3 the raw
    // values sum to about 2.506, and the centre weight becomes about 0.399.
    kernel[static_cast<size_t>(j)] = expf((d * -d) * inv);
    sum += kernel[static_cast<size_t>(j)];
  }
  for (float& w : kernel) w = (1.0f / sum) * w;
  return kernel;
}

LineTaps LinearTaps(const std::vector<float>& q, int radius) {
  const int count = radius + 1;
  const int h = (radius + 1) / 2;
  LineTaps taps;
  taps.Offsets.assign(static_cast<size_t>(count), 0.0f);
  taps.Weights.assign(static_cast<size_t>(count), 0.0f);
  // A bilinear sample at fraction f between pixels A and B is (1 - f)A + fB. With f = b / (a + b)
  // and weight a + b it yields aA + bB, the two original taps in one.
  auto pair = [&](int index, float a, float b) {
    taps.Weights[static_cast<size_t>(index)] = a + b;
    taps.Offsets[static_cast<size_t>(index)] = b / (a + b);
  };
  auto mirror = [&](int from, int to) {
    taps.Weights[static_cast<size_t>(to)] = taps.Weights[static_cast<size_t>(from)];
    taps.Offsets[static_cast<size_t>(to)] = -taps.Offsets[static_cast<size_t>(from)];
  };
  auto at = [&](int k) { return q[static_cast<size_t>(k)]; };
  int k;
  if (radius % 2 == 1) {
    // An odd radius leaves the centre without a partner, so its weight is halved between the two
    // innermost taps. For sigma 1 and radius 3 these have weight 0.1995 + 0.2420 = 0.4416 and
    // offsets of about +0.548 and -0.548.
    pair(h, at(radius) / 2.0f, at(radius + 1));
    mirror(h, h - 1);
    k = radius + 2;
    for (int i = h + 1; i <= radius; ++i, k += 2) {
      pair(i, at(k), at(k + 1));
      // pair leaves only the fraction, so the distance of the nearer pixel from the centre is
      // added here. This must come before mirror, which copies the finished offset.
      taps.Offsets[static_cast<size_t>(i)] = static_cast<float>(k - radius) + taps.Offsets[static_cast<size_t>(i)];
      mirror(i, (h - 1) - (i - h));
    }
  } else {
    // With an even radius the weights on each side pair up evenly and the centre stays a tap of
    // its own. Radius 4 gives taps 0 to 4 with the centre at 2.
    taps.Weights[static_cast<size_t>(h)] = at(radius);
    taps.Offsets[static_cast<size_t>(h)] = 0.0f;
    k = radius + 1;
    for (int i = h + 1; i <= radius; ++i, k += 2) {
      pair(i, at(k), at(k + 1));
      taps.Offsets[static_cast<size_t>(i)] = static_cast<float>(k - radius) + taps.Offsets[static_cast<size_t>(i)];
      mirror(i, h - (i - h));
    }
  }
  return taps;
}

PixelBuffer ShaderBlur(const PixelBuffer& source, const std::vector<float>& offsets, const std::vector<float>& weights,
                       float directionX, float directionY, TileMode edge) {
  if (offsets.size() != weights.size()) throw ArgumentError("blur offsets and weights differ in length");
  // Two zero directions count as horizontal with a step of 0, so each tap then falls on the pixel
  // itself.
  bool horizontal = directionY == 0.0f;
  if (!horizontal && directionX != 0.0f) throw ArgumentError("blur direction must lie along an axis");
  std::vector<SplitTap> taps = SplitTaps(offsets, weights, horizontal ? directionX : directionY);
  const int width = source.Width, height = source.Height;
  PixelBuffer result = NewPicture(width, height);
  if (width <= 0 || height <= 0) return result;
  const size_t w = static_cast<size_t>(width);
  int reach = 0;
  // Far counts even when its weight is 0, because it is still read. Padding by this reach keeps
  // p[t.Near] and p[t.Far] inside the row for every x.
  for (const SplitTap& t : taps) reach = std::max({reach, std::abs(t.Near), std::abs(t.Far)});

  if (horizontal) {
    ForBands(height, [&](int first, int end) {
      std::vector<Vec4> row;
      for (int y = first; y < end; ++y) {
        PaddedRow(source, y, reach, edge, row);
        uint32_t* out = &result.Pixels[static_cast<size_t>(y) * w];
        for (int x = 0; x < width; ++x) {
          const Vec4* p = &row[static_cast<size_t>(x + reach)];
          Vec4 sum = Splat(0.0f);
          for (const SplitTap& t : taps) {
            Vec4 sample = Splat(t.NearWeight) * p[t.Near] + Splat(t.FarWeight) * p[t.Far];
            sum += Splat(t.Weight) * sample;
          }
          out[x] = Pack(sum);
        }
      }
    });
    return result;
  }

  const std::vector<uint32_t> zeroRow(w, 0u);
  // Gives a row for any y, so the loop below needs no edge cases. zeroRow stands for transparent
  // pixels and is shared by the bands, which only read it.
  auto rowAt = [&](int y) -> const uint32_t* {
    if (y < 0 || y >= height) {
      if (edge == TileMode::Decal) return zeroRow.data();
      y = std::clamp(y, 0, height - 1);
    }
    return &source.Pixels[static_cast<size_t>(y) * w];
  };
  ForBands(height, [&](int first, int end) {
    std::vector<Vec4> sum(w);
    for (int y = first; y < end; ++y) {
      std::fill(sum.begin(), sum.end(), Splat(0.0f));
      // The taps form the outer loop, so whole rows are added one after another and a column is
      // never walked pixel by pixel.
      for (const SplitTap& t : taps) {
        const uint32_t* nearRow = rowAt(y + t.Near);
        const uint32_t* farRow = rowAt(y + t.Far);
        Vec4 nw = Splat(t.NearWeight), fw = Splat(t.FarWeight), tw = Splat(t.Weight);
        for (size_t x = 0; x < w; ++x) sum[x] += tw * (nw * Unpack(nearRow[x]) + fw * Unpack(farRow[x]));
      }
      uint32_t* out = &result.Pixels[static_cast<size_t>(y) * w];
      for (size_t x = 0; x < w; ++x) out[x] = Pack(sum[x]);
    }
  });
  return result;
}

PixelBuffer ShaderBlurTaps(const PixelBuffer& source, float sigma, int radius, TileMode edge) {
  const int side = 2 * radius + 1;
  float inv = 1.0f / ((sigma + sigma) * sigma);
  std::vector<float> weights(static_cast<size_t>(side) * static_cast<size_t>(side));
  float sum = 0.0f;
  for (int j = 0; j < side; ++j) {
    float dy = static_cast<float>(j - radius);
    for (int k = 0; k < side; ++k) {
      float dx = static_cast<float>(k - radius);
      // The weights are laid out row by row, in the order the innermost loop consumes them through
      // wt++. With radius 1 the centre is weights[1 * 3 + 1] = weights[4].
      float wt = expf(-((dx * dx) * inv + (dy * dy) * inv));
      weights[static_cast<size_t>(j * side + k)] = wt;
      sum += wt;
    }
  }
  for (float& wt : weights) wt = wt * (1.0f / sum);

  const int width = source.Width, height = source.Height;
  PixelBuffer result = NewPicture(width, height);
  if (width <= 0 || height <= 0) return result;
  const size_t w = static_cast<size_t>(width);
  ForBands(height, [&](int first, int end) {
    std::vector<std::vector<Vec4>> rows(static_cast<size_t>(side));
    for (int y = first; y < end; ++y) {
      for (int j = 0; j < side; ++j) PaddedRow(source, y + j - radius, radius, edge, rows[static_cast<size_t>(j)]);
      uint32_t* out = &result.Pixels[static_cast<size_t>(y) * w];
      for (int x = 0; x < width; ++x) {
        Vec4 acc = Splat(0.0f);
        const float* wt = weights.data();
        for (int j = 0; j < side; ++j) {
          // The rows are padded by radius, so index x is picture column x - radius, and p[0] to
          // p[side - 1] span the neighbourhood centred on x.
          const Vec4* p = &rows[static_cast<size_t>(j)][static_cast<size_t>(x)];
          for (int k = 0; k < side; ++k) acc += Splat(*wt++) * p[k];
        }
        out[x] = Pack(acc);
      }
    }
  });
  return result;
}

PixelBuffer Blur(const PixelBuffer& source, float sigma, bool transparentEdges) {
  // Written as a negation so that NaN takes the copy as well.
  if (!(sigma > 0.0f)) return source.Clone();
  // Capping sigma before Radius bounds the kernel size and the padding too.
  sigma = std::min(sigma, BlurImageFilter::MaxSigma);
  int radius = Radius(sigma);
  std::vector<float> kernel = Kernel(sigma, radius);
  TileMode edge = transparentEdges ? TileMode::Decal : TileMode::Clamp;
  // Radius 2 gives 25 and radius 3 gives 49, so the square pass serves radii up to 2. Sigma 0.5
  // has radius 2 and goes here, while sigma 1 has radius 3 and takes two passes of 4 taps each.
  if ((2 * radius + 1) * (2 * radius + 1) <= 28) return ShaderBlurTaps(source, sigma, radius, edge);
  LineTaps taps = LinearTaps(kernel, radius);
  PixelBuffer across = ShaderBlur(source, taps.Offsets, taps.Weights, 1.0f, 0.0f, edge);
  return ShaderBlur(across, taps.Offsets, taps.Weights, 0.0f, 1.0f, edge);
}

}  // namespace gr::SmallBlur
