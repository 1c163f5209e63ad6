// Banded loops, box and Gaussian blurs and the domain transform.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/ClassicPainting/CpMath.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::CpMath {
namespace {

// Small planes are not worth the scheduling.
constexpr int64_t kParallelPixels = 20000;

size_t Index(int x, int y, int width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// The factor of a box: 1 / (2r + 1) rounded to float, used in double.
double BoxFactor(int radius) { return static_cast<double>(static_cast<float>(1.0 / (2.0 * radius + 1.0))); }

int Workers(const WorkTeam* team) { return team == nullptr ? 1 : Parallelism::WorkerCount(); }

// Runs body(chunk) for chunks equal-ish parts of [0, length).
void ForChunks(const WorkTeam& team, int length, int chunks, const std::function<void(int, int)>& body) {
  team.For(chunks, [&](int64_t i) {
    int from = static_cast<int>(i * length / chunks);
    int to = static_cast<int>((i + 1) * length / chunks) - 1;
    body(from, to);
  });
}

}  // namespace

void ParallelBands(const WorkTeam* team, int n, const std::function<void(int, int)>& body) {
  if (n <= 0) return;
  int workers = Workers(team);
  if (team == nullptr || workers < 2 || n < 2) {
    body(0, n - 1);
    return;
  }
  int bands = std::min(n, 3 * workers);
  team->For(bands, [&](int64_t i) {
    int band = static_cast<int>(i);
    body(band * n / bands, (band + 1) * n / bands - 1);
  });
}

void BoxRows(const float* source, float* destination, int width, int radius, int firstRow, int lastRow) {
  const double factor = BoxFactor(radius);
  const int last = width - 1;
  for (int y = firstRow; y <= lastRow; ++y) {
    const float* src = source + Index(0, y, width);
    float* out = destination + Index(0, y, width);
    double sum = 0;
    for (int x = -radius - 1; x <= radius - 1; ++x) sum += src[std::clamp(x, 0, last)];
    for (int x = 0; x < width; ++x) {
      sum += static_cast<double>(src[std::min(x + radius, last)]) - src[std::max(x - radius - 1, 0)];
      out[x] = static_cast<float>(sum * factor);
    }
  }
}

void BoxColumns(const float* source, float* destination, int width, int height, int radius, int firstColumn,
                int lastColumn) {
  if (lastColumn < firstColumn || height <= 0) return;
  const double factor = BoxFactor(radius);
  const int count = lastColumn - firstColumn + 1;
  std::vector<double> sums(static_cast<size_t>(count), 0.0);
  for (int y = -radius - 1; y <= radius - 1; ++y) {
    const float* row = source + Index(firstColumn, std::clamp(y, 0, height - 1), width);
    for (int i = 0; i < count; ++i) sums[static_cast<size_t>(i)] += row[i];
  }
  for (int y = 0; y < height; ++y) {
    const float* add = source + Index(firstColumn, std::min(height - 1, y + radius), width);
    const float* sub = source + Index(firstColumn, std::max(0, y - radius - 1), width);
    float* out = destination + Index(firstColumn, y, width);
    for (int i = 0; i < count; ++i) {
      double& sum = sums[static_cast<size_t>(i)];
      sum += static_cast<double>(add[i]) - sub[i];
      out[i] = static_cast<float>(sum * factor);
    }
  }
}

void BoxH(const float* source, float* destination, int width, int height, int radius, const WorkTeam* team) {
  if (width <= 0 || height <= 0) return;
  int workers = Workers(team);
  if (team == nullptr || workers < 2 || int64_t{width} * height < kParallelPixels) {
    BoxRows(source, destination, width, radius, 0, height - 1);
    return;
  }
  ForChunks(*team, height, std::min(height, 2 * workers),
            [&](int from, int to) { BoxRows(source, destination, width, radius, from, to); });
}

void BoxV(const float* source, float* destination, int width, int height, int radius, const WorkTeam* team) {
  if (width <= 0 || height <= 0) return;
  int workers = Workers(team);
  if (team == nullptr || workers < 2 || int64_t{width} * height < kParallelPixels || width < 64) {
    BoxColumns(source, destination, width, height, radius, 0, width - 1);
    return;
  }
  ForChunks(*team, width, std::min(width / 32, 2 * workers),
            [&](int from, int to) { BoxColumns(source, destination, width, height, radius, from, to); });
}

void BoxRowsInSpans(const float* source, float* destination, int width, int height, int radius,
                    const int* first, const int* last) {
  const double factor = BoxFactor(radius);
  const int lastColumn = width - 1;
  for (int y = 0; y < height; ++y) {
    const float* src = source + Index(0, y, width);
    float* out = destination + Index(0, y, width);
    std::fill(out, out + width, 0.0f);
    int from = std::max(first[y], 0), to = std::min(last[y], lastColumn);
    if (to < from) continue;
    // The running sum of the whole row's box, entered at the span's start.
    double sum = 0;
    for (int x = from - radius - 1; x <= from + radius - 1; ++x) sum += src[std::clamp(x, 0, lastColumn)];
    for (int x = from; x <= to; ++x) {
      sum += static_cast<double>(src[std::min(x + radius, lastColumn)]) - src[std::clamp(x - radius - 1, 0, lastColumn)];
      out[x] = static_cast<float>(sum * factor);
    }
  }
}

void BoxColumnsInSpans(const float* source, float* destination, int width, int height, int radius,
                       const int* first, const int* last, std::vector<double>& scratch) {
  if (width <= 0 || height <= 0) return;
  if (scratch.size() < static_cast<size_t>(width)) scratch = std::vector<double>(static_cast<size_t>(width + width / 4));
  std::fill(scratch.begin(), scratch.begin() + width, 0.0);
  const double factor = BoxFactor(radius);
  const int lastColumn = width - 1;
  auto spanOf = [&](int y, int& from, int& to) {
    from = std::max(first[y], 0);
    to = std::min(last[y], lastColumn);
  };
  int from = 0, to = -1;
  spanOf(0, from, to);
  for (int y = -radius - 1; y <= radius - 1; ++y) {
    const float* row = source + Index(0, std::clamp(y, 0, height - 1), width);
    for (int x = from; x <= to; ++x) scratch[static_cast<size_t>(x)] += row[x];
  }
  int previousFrom = from, previousTo = to;
  for (int y = 0; y < height; ++y) {
    spanOf(y, from, to);
    if (y > 0) {
      for (int x = previousFrom; x <= previousTo; ++x) {
        if (x < from || x > to) scratch[static_cast<size_t>(x)] = 0;
      }
    }
    float* out = destination + Index(0, y, width);
    std::fill(out, out + width, 0.0f);
    const float* add = source + Index(0, std::min(height - 1, y + radius), width);
    const float* sub = source + Index(0, std::max(0, y - radius - 1), width);
    for (int x = from; x <= to; ++x) {
      double& sum = scratch[static_cast<size_t>(x)];
      sum += static_cast<double>(add[x]) - sub[x];
      out[x] = static_cast<float>(sum * factor);
    }
    previousFrom = from;
    previousTo = to;
  }
}

std::array<int, 3> GaussBoxRadii(float sigma) {
  float s12 = 12.0f * sigma * sigma;
  int wl = static_cast<int>(std::floor(std::sqrt(static_cast<double>(s12 / 3.0f + 1.0f))));
  if (wl % 2 == 0) wl -= 1;
  float wlf = static_cast<float>(wl);
  float mf = (s12 - 3.0f * wlf * wlf - 12.0f * wlf - 9.0f) / (-4.0f * wlf - 4.0f);
  int m = RoundToInt32(mf);
  std::array<int, 3> radii{};
  for (int k = 0; k < 3; ++k) radii[static_cast<size_t>(k)] = k < m ? (wl - 1) / 2 : (wl + 1) / 2;
  return radii;
}

void GaussBlur(std::vector<float>& plane, int width, int height, float sigma, const WorkTeam* team) {
  std::vector<float> temporary;
  GaussBlur(plane, width, height, sigma, team, temporary);
}

void GaussBlur(std::vector<float>& plane, int width, int height, float sigma, const WorkTeam* team,
               std::vector<float>& scratch) {
  if (!(sigma >= 0.4f) || width <= 0 || height <= 0) return;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (scratch.size() < size) scratch = ZeroedVector<float>(size);
  for (int radius : GaussBoxRadii(sigma)) {
    if (radius <= 0) continue;
    BoxH(plane.data(), scratch.data(), width, height, radius, team);
    BoxV(scratch.data(), plane.data(), width, height, radius, team);
  }
}

std::vector<float> GaussBlurCopy(const std::vector<float>& plane, int width, int height, float sigma,
                                 const WorkTeam* team) {
  std::vector<float> copy = CopiedVector(plane);
  GaussBlur(copy, width, height, sigma, team);
  return copy;
}

void DomainTransform(std::vector<std::vector<float>>& planes, int width, int height, float sigmaS, float sigmaR,
                     const WorkTeam* team) {
  if (width <= 0 || height <= 0) return;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<float> dH = ZeroedVector<float>(size), dV = ZeroedVector<float>(size), weights = ZeroedVector<float>(size);
  const float ratio = sigmaS / sigmaR;

  ParallelBands(team, height, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      for (int x = 0; x < width; ++x) {
        float sumH = 0, sumV = 0;
        size_t i = Index(x, y, width);
        for (const auto& p : planes) {
          if (x > 0) sumH += std::fabs(p[i] - p[i - 1]);
          if (y > 0) sumV += std::fabs(p[i] - p[i - static_cast<size_t>(width)]);
        }
        dH[i] = 1.0f + ratio * sumH;
        dV[i] = 1.0f + ratio * sumV;
      }
    }
  });

  const int blocks = (width + 31) / 32;
  for (int iteration = 0; iteration < 3; ++iteration) {
    const float sigma = static_cast<float>(static_cast<double>(sigmaS) * std::sqrt(3.0) *
                                           static_cast<double>(Curve(2.0f, static_cast<float>(2 - iteration))) /
                                           std::sqrt(63.0));
    const double k = -std::sqrt(2.0) / static_cast<double>(sigma);

    ParallelBands(team, height, [&](int from, int to) {
      for (int y = from; y <= to; ++y) {
        const size_t row = Index(0, y, width);
        for (int x = 0; x < width; ++x) {
          weights[row + static_cast<size_t>(x)] =
              static_cast<float>(StableMath::Exp(k * static_cast<double>(dH[row + static_cast<size_t>(x)])));
        }
        const float* w = weights.data() + row;
        for (auto& plane : planes) {
          float* p = plane.data() + row;
          for (int x = 1; x < width; ++x) p[x] += w[x] * (p[x - 1] - p[x]);
          for (int x = width - 2; x >= 0; --x) p[x] += w[x + 1] * (p[x + 1] - p[x]);
        }
      }
    });

    ParallelBands(team, height, [&](int from, int to) {
      for (size_t i = Index(0, from, width), end = Index(0, to + 1, width); i < end; ++i) {
        weights[i] = static_cast<float>(StableMath::Exp(k * static_cast<double>(dV[i])));
      }
    });

    ParallelBands(team, blocks, [&](int fromBlock, int toBlock) {
      const int x0 = fromBlock * 32, x1 = std::min(width, (toBlock + 1) * 32);
      for (auto& plane : planes) {
        for (int y = 1; y < height; ++y) {
          float* p = plane.data() + Index(0, y, width);
          const float* above = p - width;
          const float* w = weights.data() + Index(0, y, width);
          for (int x = x0; x < x1; ++x) p[x] += w[x] * (above[x] - p[x]);
        }
        for (int y = height - 2; y >= 0; --y) {
          float* p = plane.data() + Index(0, y, width);
          const float* below = p + width;
          const float* w = weights.data() + Index(0, y + 1, width);
          for (int x = x0; x < x1; ++x) p[x] += w[x] * (below[x] - p[x]);
        }
      }
    });
  }
}

}  // namespace gr::CpMath
