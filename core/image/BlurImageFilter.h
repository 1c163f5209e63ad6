// The Gaussian blur for larger sigmas: a separable convolution on the
// premultiplied channels with a kernel of radius ceil(3 sigma), the picture's
// edge pixels repeated outward (clamp) or transparency beyond it (decal).
// The kernel comes from the program's own exponential, so the result is the
// same on every machine.
#pragma once

#include <memory>
#include <vector>

#include "core/image/ImageFilter.h"
#include "core/image/Sampling.h"

namespace gr {

class BlurImageFilter : public ImageFilter {
 public:
  // A sigma of 0 or below, or one that is not a number, leaves that axis
  // unblurred; sigmas above MaxSigma count as MaxSigma. The input filter,
  // when given, is applied first.
  BlurImageFilter(float sigmaX, float sigmaY, TileMode tile, std::shared_ptr<const ImageFilter> input = nullptr);

  PixelBuffer Apply(const PixelBuffer& source) const override;

  // The blur itself, parallel over bands of rows; the result does not
  // depend on the worker count.
  static PixelBuffer Blur(const PixelBuffer& source, float sigmaX, float sigmaY, TileMode tile);

  // Weights for the offsets 0..R (the kernel is symmetric), normalised so
  // that the full kernel sums to 1; empty for no blur.
  static std::vector<float> HalfKernel(float sigma);

  static constexpr float MaxSigma = 1000.0f;

 private:
  float SigmaX, SigmaY;
  TileMode Tile;
  std::shared_ptr<const ImageFilter> Input;
};

}  // namespace gr
