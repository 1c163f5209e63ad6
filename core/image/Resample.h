// Shared filters on pictures: the separable tent rescale, the Gaussian blur
// every effect calls (small sigmas through SmallBlur, larger ones through
// BlurImageFilter), its striped variant, applying an image filter, resizing
// with chosen sampling and drawing a reduced picture back over a full one.
// Every operation leaves its source unchanged and returns a new picture.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/ImageFilter.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

namespace gr::Resample {

// Tent-filter taps for one axis: Taps entries per output position, ordered
// by position and then by tap; indices clamped to the source.
struct TapTable {
  int32_t Taps = 0;
  std::vector<int32_t> Index;
  std::vector<float> Weight;
};

// Taps for a source length and a target length (both at least 1).
TapTable TentTaps(int32_t sourceLength, int32_t targetLength);

// The source rescaled with the tent filter (radius max(1, scale)), the
// premultiplied channels averaged directly; also correct for enlargement.
PixelBuffer Downscale(const PixelBuffer& source, int32_t width, int32_t height);

// Gaussian blur with clamped edges: a copy for sigma <= 0, the small blur
// below 2, BlurImageFilter from 2 on (a sigma that is not a number gives a copy).
PixelBuffer Blur(const PixelBuffer& source, float sigma);

// Blur applied to stripes of 128 rows, each seeing at most 32 rows of context
// above and below.
PixelBuffer Bands(const PixelBuffer& source, float sigma);

// The rows of one stripe of Bands and the rows its crop covers.
struct Stripe {
  int32_t First, Rows, CropTop, CropEnd;
  bool operator==(const Stripe&) const = default;
};
std::vector<Stripe> Stripes(int32_t height);

// The source drawn through the filter onto a transparent picture of its size.
PixelBuffer ApplyFilter(const PixelBuffer& source, const ImageFilter& filter);

// The whole source drawn into a width x height picture with the sampling
// (edges clamped). With unpremultiply set the result holds straight colour.
PixelBuffer Resize(const PixelBuffer& source, int32_t width, int32_t height, const SamplingOptions& sampling,
                   bool unpremultiply);

// A copy of full with reduced stretched over it (source-over).
PixelBuffer CompositeUp(const PixelBuffer& reduced, const PixelBuffer& full, const SamplingOptions& sampling);

}  // namespace gr::Resample
