#include "core/image/SimilaritySmooth.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/RunScope.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::SimilaritySmooth {
namespace {

struct Weights {
  int Radius;
  int ThresholdSquared;
  std::vector<float> Spatial;  // (2r + 1)^2, by row offset then column offset
  float Range[256];
};

uint32_t Channel(uint32_t p, int shift) { return (p >> shift) & 255u; }

// One output row of one pass. Rows of the output may be read by a live-view
// snapshot of an earlier pass, so they are written as relaxed atomics.
void RowPass(const std::vector<uint32_t>& in, std::vector<uint32_t>& out, int width, int height, int y,
             const Weights& k) {
  const int r = k.Radius, side = 2 * r + 1;
  for (int x = 0; x < width; ++x) {
    size_t n = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    uint32_t p = in[n];
    uint32_t value = p;
    if ((p >> 24) != 0) {
      int pr = static_cast<int>(Channel(p, 16)), pg = static_cast<int>(Channel(p, 8)), pb = static_cast<int>(Channel(p, 0));
      float sumR = 0.0f, sumG = 0.0f, sumB = 0.0f, total = 0.0f;
      for (int qy = std::max(0, y - r); qy <= std::min(y + r, height - 1); ++qy) {
        const uint32_t* row = &in[static_cast<size_t>(qy) * static_cast<size_t>(width)];
        const float* spatial = &k.Spatial[static_cast<size_t>((qy - y + r) * side + r)];
        for (int qx = std::max(0, x - r); qx <= std::min(x + r, width - 1); ++qx) {
          uint32_t q = row[qx];
          int qr = static_cast<int>(Channel(q, 16)), qg = static_cast<int>(Channel(q, 8)), qb = static_cast<int>(Channel(q, 0));
          int dr = std::abs(pr - qr), dg = std::abs(pg - qg), db = std::abs(pb - qb);
          if (dr * dr + dg * dg + db * db > k.ThresholdSquared || (q >> 24) == 0) continue;
          float w = F(static_cast<double>(spatial[qx - x]) * k.Range[std::max({dr, dg, db})]);
          sumR = F(sumR + static_cast<double>(qr) * w);
          total = F(static_cast<double>(total) + w);
          sumG = F(sumG + static_cast<double>(qg) * w);
          sumB = F(sumB + static_cast<double>(qb) * w);
        }
      }
      float inv = F(1.0 / total);
      auto mean = [&](float sum) { return static_cast<uint32_t>(RoundToInt32(static_cast<double>(sum) * inv)); };
      value = (p & 0xFF000000u) | mean(sumR) << 16 | mean(sumG) << 8 | mean(sumB);
    }
    std::atomic_ref<uint32_t>(out[n]).store(value, std::memory_order_relaxed);
  }
}

// Runs body over the rows, in parallel unless the options ask for one worker.
// A pass takes seconds on a large picture, so every row is a checkpoint of
// the run this thread works for, with one worker as with many.
void ForRows(int height, const ParallelOptions& options, const std::function<void(int64_t)>& body) {
  if (options.MaxDegreeOfParallelism == 1) {
    for (int y = 0; y < height; ++y) {
      RunScope::Checkpoint();
      body(y);
    }
    return;
  }
  WorkTeam().For(height, [&](int64_t y) {
    RunScope::Checkpoint();
    body(y);
  });
}

}  // namespace

PixelBuffer Pass(const PixelBuffer& source, int radius, int threshold, int passes, float spatialSigma,
                 float rangeSigma, std::optional<ParallelOptions> options, const std::function<void(int)>& perPass,
                 EffectContext* context) {
  if (passes <= 0 || source.Width <= 0 || source.Height <= 0) return source.Clone();
  ParallelOptions parallel = Parallelism::Options(options.value_or(ParallelOptions{}));
  Weights k;
  k.Radius = std::max(0, radius);
  const int r = k.Radius;
  float s = spatialSigma;
  if (r / 2.5 > s) s = F(std::max(0.5, r / 2.5));
  double v = static_cast<double>(s) * s;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) k.Spatial.push_back(F(StableMath::Exp(static_cast<double>(dy * dy + dx * dx) / v * -0.5)));
  }
  k.ThresholdSquared = threshold * threshold;

  // The source is only ever read; after the first pass two arrays of our own
  // take turns as input and output. The live view holds the current input
  // (for the first pass a copy of the source).
  std::shared_ptr<PixelBuffer> current = context ? std::make_shared<PixelBuffer>(source.Clone()) : nullptr;
  const std::vector<uint32_t>* in = &source.Pixels;
  auto output = std::make_shared<PixelBuffer>(source.Width, source.Height);
  for (int l = 1; l <= passes; ++l) {
    float sigma = F(((l - 1) * 0.2 + 1.0) * rangeSigma);
    double variance = static_cast<double>(sigma) * (static_cast<double>(sigma) * 2.0);
    for (int o = 0; o < 256; ++o) {
      k.Range[o] = rangeSigma == 0.0f ? 1.0f : F(StableMath::Exp(-static_cast<double>(o * o) / variance));
    }
    if (context) context->SetLiveView(current);
    ForRows(source.Height, parallel, [&](int64_t y) {
      RowPass(*in, output->Pixels, source.Width, source.Height, static_cast<int>(y), k);
    });
    std::shared_ptr<PixelBuffer> next = l == 1 ? std::make_shared<PixelBuffer>(source.Width, source.Height) : current;
    current = output;
    in = &current->Pixels;
    output = next;
    if (perPass) perPass(l);
  }
  // A snapshot of an earlier pass may still hold the array: hand out a copy then.
  if (context) return current->Clone();
  return std::move(*current);
}

PixelBuffer Apply(const PixelBuffer& source, int radius, int threshold, int passes, float spatialSigma,
                  float rangeSigma, std::optional<ParallelOptions> options, const std::function<void(int)>& perPass,
                  bool halfResolution, EffectContext* context) {
  int halfWidth = source.Width / 2, halfHeight = source.Height / 2;
  int least = 4 * std::max(0, radius) + 2;
  if (!halfResolution || halfWidth < least || halfHeight < least) {
    return Pass(source, radius, threshold, passes, spatialSigma, rangeSigma, options, perPass, context);
  }
  const SamplingOptions sampling = SamplingOptions::LinearMipmapNearest();
  PixelBuffer reduced = Resample::Resize(source, halfWidth, halfHeight, sampling, false);
  PixelBuffer smoothed = Pass(reduced, radius, threshold, passes, spatialSigma, rangeSigma, options, perPass, context);
  return Resample::CompositeUp(smoothed, source, sampling);
}

}  // namespace gr::SimilaritySmooth
