// Noise fields and the resampling of float planes.
#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcKit.h"
#include "core/image/WcRandom.h"

namespace gr {
namespace {

// The signs are tested first because a negative size cast to size_t turns into a huge number. Both
// factors are widened before they are multiplied, so the product is not worked out in 32 bits.
void CheckSize(size_t size, int32_t width, int32_t height) {
  if (width < 0 || height < 0 || size != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw ArgumentError("the plane does not match its width and height");
  }
}

void CheckTarget(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw ArgumentError("a plane cannot have a negative size");
}

// Upsample's enlargement written into out, which holds w2 x h2 values; every
// one of them is written.
void UpsampleInto(const WorkTeam& team, std::span<const float> plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                  double factor, float* out) {
  // Every row takes the same columns and column weights: they are worked
  // out once instead of once per row.
  struct Column {
    int32_t C0, C1;
    double Fx, Rest;  // the weights of C1 and C0
  };
  // (An empty plane comes here only when nothing is asked of it.)
  std::vector<Column> columns(h2 > 0 ? static_cast<size_t>(w2) : 0);
  for (int32_t x = 0; x < static_cast<int32_t>(columns.size()); ++x) {
    // Pixels are compared by their centres. At factor 2, target column 0 lies at 0.25 - 0.5 =
    // -0.25 in the source, so x0 is -1 and fx 0.75. Both indices then clamp to column 0, whose
    // weights still add up to 1, and the border value is repeated.
    const double sx = (x + 0.5) / factor - 0.5;
    const int32_t x0 = ToInt32(std::floor(sx));
    const double fx = sx - x0;
    columns[x] = {std::clamp(x0, 0, w1 - 1), std::clamp(x0 + 1, 0, w1 - 1), fx, 1 - fx};
  }
  // Each row is written by its own call alone, and the shared columns are only read, so the rows
  // may run in any order.
  team.For(h2, [&](int64_t y) {
    const double sy = (y + 0.5) / factor - 0.5;
    const int32_t y0 = ToInt32(std::floor(sy));
    const double fy = sy - y0;
    const float* row0 = plane.data() + static_cast<int64_t>(std::clamp(y0, 0, h1 - 1)) * w1;
    const float* row1 = plane.data() + static_cast<int64_t>(std::clamp(y0 + 1, 0, h1 - 1)) * w1;
    float* target = out + y * w2;
    for (int32_t x = 0; x < w2; ++x) {
      const Column& k = columns[x];
      const double top = row0[k.C0] * k.Rest + row0[k.C1] * k.Fx;
      const double bottom = k.Rest * row1[k.C0] + row1[k.C1] * k.Fx;
      target[x] = F((1 - fy) * top + bottom * fy);
    }
  });
}

}  // namespace

// Adds up one blurred layer of normal noise per pair of sigmas, then shifts and scales the sum to
// mean 0 and deviation 1. The layers are drawn from the stream one after another, so the order of
// the sigmas is part of the result.
std::vector<float> WcKit::NoiseField(WcRandom& stream, int32_t width, int32_t height,
                                     std::span<const double> sigma1, std::span<const double> sigma2,
                                     std::span<const double> weights, bool coarse) const {
  CheckTarget(width, height);
  // Only the first sigma1.size() entries of the other lists are used; an empty list of weights
  // counts every layer as 1.
  if (sigma2.size() < sigma1.size() || (!weights.empty() && weights.size() < sigma1.size())) {
    throw ArgumentError("a noise field needs two sigmas and a weight per layer");
  }
  const int64_t n = static_cast<int64_t>(width) * height;
  std::vector<float> out = ZeroedVector<float>(static_cast<size_t>(n));
  // The enlargement of every layer drawn on a coarser grid goes into the same
  // plane, so that only the first is cleared on the calling thread.
  std::vector<float> enlarged;
  for (size_t i = 0; i < sigma1.size(); ++i) {
    int32_t f = 1;
    // The smaller sigma decides how coarse the grid may be: sigmas 12 and 7 give floor(7 / 3) = 2,
    // and a width of 100 becomes 52 cells. The two extra cells keep the right and lower neighbours
    // read by UpsampleInto inside the grid. Below a sigma of 6 the layer stays at full size.
    if (coarse) f = std::max(1, ToInt32(std::floor(std::min(sigma1[i], sigma2[i]) / 3)));
    const int32_t gridWidth = f < 2 ? width : width / f + 2;
    const int32_t gridHeight = f < 2 ? height : height / f + 2;
    std::vector<float> layer = stream.FloatNormals(gridWidth * gridHeight);
    // One grid cell spans f pixels, so the sigmas shrink by f as well: 12 becomes 6 on a grid of
    // factor 2.
    layer = Blur(std::move(layer), gridWidth, gridHeight, sigma1[i] / f, sigma2[i] / f);
    if (f > 1) {
      if (enlarged.empty()) enlarged = ZeroedVector<float>(static_cast<size_t>(n));
      UpsampleInto(Team, layer, gridWidth, gridHeight, width, height, f, enlarged.data());
      ReleaseStorage(layer);
    }
    const std::vector<float>& values = f > 1 ? enlarged : layer;
    // The deviation is taken after the enlargement, since interpolation changes the spread. The
    // small addend keeps the division finite for a constant layer.
    const float dev = StdDev(values) + 1e-8f;
    const float w = F(weights.empty() ? 1.0 : weights[i]);
    Team.ForRanges(n, [&](int64_t start, int64_t end) {
      for (int64_t k = start; k < end; ++k) out[k] = out[k] + (w * values[k]) / dev;
    });
  }
  // Both figures must be known before the loop below starts to overwrite out.
  const float m = Mean(out);
  const float dev = StdDev(out) + 1e-8f;
  Team.ForRanges(n, [&](int64_t start, int64_t end) {
    for (int64_t k = start; k < end; ++k) out[k] = (out[k] - m) / dev;
  });
  return out;
}

// Works out, for each target index, the first source index and the weights of a three-lobed
// Lanczos window. The indices may lie outside the source; Resample clamps them as it reads.
std::vector<WcKit::Tap> WcKit::ResampleTaps(int32_t count, double scale, double offset) {
  if (count < 0) throw ArgumentError("a plane cannot have a negative size");
  std::vector<Tap> taps(count);
  // Shrinking widens the window so that no source value is skipped. At scale 2, target 0 has its
  // centre at 0.5 and reaches 6 to each side, which gives the 12 taps -5 to 6.
  const double d = std::max(1.0, scale);
  for (int32_t i = 0; i < count; ++i) {
    const double c = ((i + 0.5) * scale - 0.5) + offset;
    const int32_t first = ToInt32(std::floor(c - d * 3)) + 1;
    const int32_t last = ToInt32(std::floor(c + d * 3));
    if (last < first) throw ArgumentError("the resampling scale gives no taps");
    std::vector<double> weights(static_cast<size_t>(last) - first + 1);
    double sum = 0.0;
    // The 64-bit counter lets the loop end even when last is the largest int32_t.
    for (int64_t k = first; k <= last; ++k) {
      const double g = std::fabs((static_cast<double>(k) - c) / d);
      double w;
      // At the centre the formula would divide zero by zero; its limit there is 1.
      if (g < 1e-9) {
        w = 1;
      } else if (g >= 3) {
        w = 0;
      } else {
        const double gPi = g * 3.141592653589793;
        w = (StableMath::Sin(gPi / 3) * (StableMath::Sin(gPi) * 3)) / ((g * 9.869604401089358) * g);
      }
      weights[k - first] = w;
      sum = sum + w;
    }
    // Weights that add up to 1 leave a constant plane constant.
    for (double& w : weights) w = w / sum;
    taps[i] = {first, std::move(weights)};
  }
  return taps;
}

// Works in two passes: the rows are first resampled to the new width, then the columns of that w2
// x h1 plane to the new height.
std::vector<float> WcKit::Resample(std::span<const float> plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                                   double scaleX, double offsetX, double scaleY, double offsetY) const {
  CheckSize(plane.size(), w1, h1);
  CheckTarget(w2, h2);
  if ((w1 == 0 || h1 == 0) && static_cast<int64_t>(w2) * h2 > 0) {
    throw ArgumentError("an empty plane cannot be resampled");
  }
  const std::vector<Tap> tapsX = ResampleTaps(w2, scaleX, offsetX);
  const std::vector<Tap> tapsY = ResampleTaps(h2, scaleY, offsetY);
  std::vector<float> middle = ZeroedVector<float>(static_cast<size_t>(w2) * h1);
  Team.For(h1, [&](int64_t y) {
    const float* row = plane.data() + y * w1;
    float* dst = middle.data() + y * w2;
    for (int32_t i = 0; i < w2; ++i) {
      const Tap& tap = tapsX[i];
      double sum = 0.0;
      for (size_t j = 0; j < tap.Weights.size(); ++j) {
        // Taps beyond an edge repeat the border value instead of being dropped, so the weights
        // keep their sum of 1.
        const int64_t x = std::clamp<int64_t>(tap.First + static_cast<int64_t>(j), 0, w1 - 1);
        sum = sum + tap.Weights[j] * row[x];
      }
      dst[i] = F(sum);
    }
  });
  std::vector<float> out = ZeroedVector<float>(static_cast<size_t>(w2) * h2);
  Team.For(h2, [&](int64_t y) {
    const Tap& tap = tapsY[y];
    float* dst = out.data() + y * w2;
    for (int32_t x = 0; x < w2; ++x) {
      double sum = 0.0;
      for (size_t j = 0; j < tap.Weights.size(); ++j) {
        const int64_t sy = std::clamp<int64_t>(tap.First + static_cast<int64_t>(j), 0, h1 - 1);
        sum = sum + tap.Weights[j] * middle[sy * w2 + x];
      }
      dst[x] = F(sum);
    }
  });
  return out;
}

// The scale is source pixels per target pixel: 400 to 100 gives 4. A target size of 0 makes the
// quotient infinite or not-a-number, but ResampleTaps then has no index to use it on.
std::vector<float> WcKit::Resize(std::span<const float> plane, int32_t w1, int32_t h1, int32_t w2,
                                 int32_t h2) const {
  return Resample(plane, w1, h1, w2, h2, static_cast<double>(w1) / w2, 0, static_cast<double>(h1) / h2, 0);
}

// The factor is independent of the two sizes. Where the target reaches past the enlarged source,
// the last column or row is repeated.
std::vector<float> WcKit::Upsample(std::span<const float> plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                                   double factor) const {
  CheckSize(plane.size(), w1, h1);
  CheckTarget(w2, h2);
  if ((w1 == 0 || h1 == 0) && static_cast<int64_t>(w2) * h2 > 0) {
    throw ArgumentError("an empty plane cannot be enlarged");
  }
  std::vector<float> out = ZeroedVector<float>(static_cast<size_t>(w2) * h2);
  UpsampleInto(Team, plane, w1, h1, w2, h2, factor, out.data());
  return out;
}

}  // namespace gr
