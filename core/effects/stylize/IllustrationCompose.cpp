// The illustration's finished picture: every picture pixel takes the colour
// that wins a Gaussian-weighted vote of the working pixels around it, with a
// soft one-pixel transition to the runner-up at index edges, and the contour
// ink on top in its region's ink colour. Enlarging a flat-colour map this
// way keeps its edges crisp.
#include <algorithm>
#include <cmath>

#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::Illustration {

namespace {

// The first working cell and the 2R weights of every picture column (or row).
struct Kernels {
  std::vector<int32_t> Base;
  std::vector<double> Weights;  // 2R per position
};

Kernels MakeKernels(int32_t count, int32_t offset, int32_t fullWork, int32_t full, int32_t crop, int32_t radius,
                    double sigma) {
  Kernels k;
  const size_t taps = 2 * static_cast<size_t>(radius);
  k.Base.resize(static_cast<size_t>(count));
  k.Weights.resize(static_cast<size_t>(count) * taps);
  for (int32_t x = 0; x < count; ++x) {
    const float f = F((x + static_cast<double>(offset) + 0.5) * fullWork / full - 0.5 - crop);
    const double base = std::floor(static_cast<double>(f));
    k.Base[x] = ToInt32(base);
    for (size_t i = 0; i < taps; ++i) {
      const double m = base + static_cast<double>(i) - radius + 1 - f;
      k.Weights[x * taps + i] = StableMath::Exp(-m * m / (2 * sigma * sigma));
    }
  }
  return k;
}

}  // namespace

Painting::ComposeWindow Painting::ComposeKernel() const {
  const double sx = static_cast<double>(FullW) / FullWorkW, sy = static_cast<double>(FullH) / FullWorkH;
  const double z = std::max(sx, sy);
  ComposeWindow kernel;
  kernel.Sigma = 1.05 * Clamp((z - 1.5) / 1.5, 0.0, 1.0) + 0.75;
  kernel.Radius = kernel.Sigma > 0.75 ? ToInt32(std::ceil(2.5 * kernel.Sigma)) : 2;
  return kernel;
}

WcKit::Planes Painting::Compose(std::span<const int32_t> index, const Palette& palette,
                                const std::optional<std::vector<float>>& ink) const {
  CheckPlane(index.size());
  const double sx = static_cast<double>(FullW) / FullWorkW;
  const ComposeWindow kernel = ComposeKernel();
  const double sigma = kernel.Sigma;
  const int32_t radius = kernel.Radius;
  const float gain = F(sigma / 0.75);
  std::vector<int32_t> dist;
  if (sigma > 0.75) dist = BoundaryDistance(index);
  const Kernels columns = MakeKernels(SrcW, OffX, FullWorkW, FullW, CropX, radius, sigma);
  const Kernels rows = MakeKernels(SrcH, OffY, FullWorkH, FullH, CropY, radius, sigma);
  const size_t taps = 2 * static_cast<size_t>(radius);
  const size_t n = static_cast<size_t>(SrcW) * SrcH;
  // The clamped working column of every tap of every picture column.
  std::vector<int32_t> tapColumns(static_cast<size_t>(SrcW) * taps);
  for (int32_t x = 0; x < SrcW; ++x) {
    for (size_t c = 0; c < taps; ++c) {
      tapColumns[x * taps + c] = Clamp(columns.Base[x] - (radius - 1) + static_cast<int32_t>(c), 0, WorkW - 1);
    }
  }
  WcKit::Planes out{ZeroedVector<float>(n), ZeroedVector<float>(n), ZeroedVector<float>(n)};
  Kit.Team.For(SrcH, [&](int64_t y) {
    std::vector<int32_t> candidates(taps * taps);
    std::vector<double> weights(taps * taps);
    const int32_t by = rows.Base[y];
    const double* rowWeights = rows.Weights.data() + y * taps;
    std::vector<size_t> rowStarts(taps);
    for (size_t r = 0; r < taps; ++r) {
      rowStarts[r] = static_cast<size_t>(Clamp(by - (radius - 1) + static_cast<int32_t>(r), 0, WorkH - 1)) * WorkW;
    }
    // The index a working column holds in all of this row's window rows, or
    // -1 where they differ: a window of such columns of one index has that
    // index alone, whose tone it takes exactly.
    std::vector<int32_t> columnIndex(static_cast<size_t>(WorkW));
    for (int32_t c = 0; c < WorkW; ++c) {
      const int32_t v = index[rowStarts[0] + c];
      size_t r = 1;
      while (r < taps && index[rowStarts[r] + c] == v) ++r;
      columnIndex[c] = r == taps ? v : -1;
    }
    for (int32_t x = 0; x < SrcW; ++x) {
      const int32_t bx = columns.Base[x];
      const double* columnWeights = columns.Weights.data() + x * taps;
      const int32_t* tapColumn = tapColumns.data() + x * taps;
      const size_t cell = static_cast<size_t>(Clamp(by, 0, WorkH - 1)) * WorkW + Clamp(bx, 0, WorkW - 1);
      size_t found = 0;
      const int32_t uniform = columnIndex[tapColumn[0]];
      size_t same = 1;
      while (uniform >= 0 && same < taps && columnIndex[tapColumn[same]] == uniform) ++same;
      if (!dist.empty() && dist[cell] > radius) {
        candidates[0] = index[cell];
        weights[0] = 1;
        found = 1;
      } else if (uniform >= 0 && same == taps) {
        candidates[0] = uniform;
        weights[0] = 1;
        found = 1;
      } else {
        // The running weight of the last candidate stays in a register
        // until another index comes; each candidate's sum keeps its order.
        size_t last = 0;
        int32_t lastIndex = index[rowStarts[0] + tapColumn[0]];
        candidates[0] = lastIndex;
        found = 1;
        double running = 0;
        for (size_t r = 0; r < taps; ++r) {
          const int32_t* row = index.data() + rowStarts[r];
          const double rw = rowWeights[r];
          for (size_t c = 0; c < taps; ++c) {
            const int32_t v = row[tapColumn[c]];
            if (v != lastIndex) {
              weights[last] = running;
              size_t j = 0;
              while (j < found && candidates[j] != v) ++j;
              if (j == found) {
                candidates[found] = v;
                weights[found++] = 0;
              }
              last = j;
              lastIndex = v;
              running = weights[j];
            }
            running += columnWeights[c] * rw;
          }
        }
        weights[last] = running;
      }
      size_t best = 0;
      for (size_t j = 1; j < found; ++j) {
        if (weights[j] > weights[best]) best = j;
      }
      size_t second = found;
      for (size_t j = 0; j < found; ++j) {
        if (j != best && (second == found || weights[j] > weights[second])) second = j;
      }
      const double wb = weights[best], ws = second < found ? weights[second] : 0.0;
      const double t = Clamp(gain * ((wb - ws) * 0.5 / (wb + ws)) * sx + 0.5, 0.5, 1.0);
      const size_t at = static_cast<size_t>(y) * SrcW + x;
      const double cover = ink ? 0.92 * (*ink)[at] : 0.0;
      const int32_t winner = candidates[best];
      for (size_t ch = 0; ch < 3; ++ch) {
        double c = palette.Tones[ch][winner];
        if (second < found && t < 1) c = c * t + palette.Tones[ch][candidates[second]] * (1 - t);
        out[ch][at] = F(c * (1 - cover) + palette.Ink[ch][winner / 3] * cover);
      }
    }
  });
  return out;
}

}  // namespace gr::Illustration
