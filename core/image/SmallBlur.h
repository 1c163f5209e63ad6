// The Gaussian blur for small sigmas (between 0 and 2): kernels up to 5 x 5
// are applied in one two-dimensional pass over whole pixels; larger ones as a
// horizontal and a vertical pass whose taps are merged in pairs, so that one
// bilinear sample between two pixels does the work of two taps.
#pragma once

#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

namespace gr::SmallBlur {

// R = ceil(3 sigma), the product formed in single precision.
int Radius(float sigma);

// A new blurred picture of the same size. Beyond the edges the edge pixels
// repeat, or with transparentEdges everything is transparent. A sigma of 0
// or below (or not a number) gives a copy.
PixelBuffer Blur(const PixelBuffer& source, float sigma, bool transparentEdges);

// The normalised one-dimensional kernel, 2R + 1 weights for offsets -R..R.
std::vector<float> Kernel(float sigma, int radius);

// Pairs of neighbouring kernel weights merged into R + 1 taps between
// pixels, symmetric about 0, from the most negative offset up.
struct LineTaps {
  std::vector<float> Offsets;
  std::vector<float> Weights;
};
LineTaps LinearTaps(const std::vector<float>& kernel, int radius);

// One line pass along the axis direction (directionX, directionY): each
// pixel becomes the weighted sum of bilinear samples at its centre plus
// offset x direction. The direction must lie along an axis.
PixelBuffer ShaderBlur(const PixelBuffer& source, const std::vector<float>& offsets, const std::vector<float>& weights,
                       float directionX, float directionY, TileMode edge);

// The two-dimensional pass over the (2R + 1)^2 whole-pixel neighbourhood.
PixelBuffer ShaderBlurTaps(const PixelBuffer& source, float sigma, int radius, TileMode edge);

// The horizontal bands a pass is split into for the given worker count: one
// band below 128 rows, else min(height / 64, workers).
int BandCount(int height, int workers);

}  // namespace gr::SmallBlur
