// An edge-preserving smoothing with a hard colour gate: each pixel becomes
// the mean of the window's pixels whose colour lies within the threshold of
// its own, weighted by a spatial Gaussian and a Gaussian of the largest
// channel difference that widens by a fifth with every pass.
#pragma once

#include <functional>
#include <optional>

#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace SimilaritySmooth {

// passes rounds over a (2 radius + 1)^2 window. options default to
// Parallelism::Options(); perPass (when given) hears the pass number after
// each pass; with halfResolution a picture whose half sides are at least
// 4 radius + 2 is smoothed at half size and drawn back over the source;
// context (when given) shows each pass's input as its live view.
PixelBuffer Apply(const PixelBuffer& source, int radius, int threshold, int passes, float spatialSigma,
                  float rangeSigma, std::optional<ParallelOptions> options = std::nullopt,
                  const std::function<void(int)>& perPass = {}, bool halfResolution = false,
                  EffectContext* context = nullptr);

// The passes at the source's own size.
PixelBuffer Pass(const PixelBuffer& source, int radius, int threshold, int passes, float spatialSigma,
                 float rangeSigma, std::optional<ParallelOptions> options = std::nullopt,
                 const std::function<void(int)>& perPass = {}, EffectContext* context = nullptr);

}  // namespace SimilaritySmooth
}  // namespace gr
