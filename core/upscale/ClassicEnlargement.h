// The upscaler's own enlargement, without a network. Interpolation doubles a
// plane with directional cubic convolution (which follows diagonal edges)
// and reaches the exact size with a Keys cubic; luminance is enlarged in
// steps of about 1.26 that put back fine detail copied from the best
// matching nearby patches of the picture itself, then pinned to the source
// by back-projection; chrominance is only interpolated. Every pass is a
// parallel row loop whose rows write only their own outputs, so the result
// does not depend on the worker count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/upscale/Plane.h"

namespace gr::Upscaler {

// The Keys cubic kernel with a = -0.75 at x.
float Cubic(double x);

// i reflected into 0 .. m - 1 repeating the edge sample (-1 -> 0, m -> m - 1).
int32_t Mirror(int32_t i, int32_t m);

// Four cubic taps per output i at input position x = i × b + c (inputs
// floor(x) - 1 .. floor(x) + 2, mirrored into 0 .. m - 1).
Taps KeysTaps(int32_t n, int32_t m, double b, double c);
// Area taps of n < m outputs: each output averages the inputs it covers.
Taps BoxTaps(int32_t n, int32_t m);
// n outputs from m inputs, pixel centres aligned: cubic taps when n >= m,
// else area taps. The weights of every output sum to 1.
Taps TapsFor(int32_t n, int32_t m);

// The plane resampled to width × height, rows then columns, with TapsFor.
Plane Resize(const Plane& plane, int32_t width, int32_t height);

// The value between the middle four samples of a 4 × 4 window (window[r][c],
// r the row), interpolated along the diagonal the window is smoother along,
// or a blend of both diagonals when neither clearly is.
float Dcci(const float (&window)[4][4]);

// The plane at twice its width and height: source samples at even
// positions, the rest interpolated by Dcci (edges reflected).
Plane Double(const Plane& plane);

// Doubled until it covers width × height (at least once), then brought to
// that size with cubic taps. The second form frees the plane as soon as it
// has been doubled, which lowers the peak memory.
Plane Enlarge(const Plane& plane, int32_t width, int32_t height);
Plane Enlarge(Plane&& plane, int32_t width, int32_t height);

// The plane corrected three times so that, reduced to the source's size,
// it gives the source back.
Plane BackProject(Plane plane, const Plane& source);

// One self-example step from the plane to width × height: the interpolated
// plane plus the detail layer of the best matching patch near each pixel,
// kept inside the local range of the interpolated plane. Cancellation is
// checked after the matching.
Plane SelfExampleStep(const Plane& plane, int32_t width, int32_t height, const CancelToken& token);

// The sizes of the self-example steps of a width × height luminance plane
// enlarged to targetWidth × targetHeight (they reach at most twice the
// size), and whether an interpolated enlargement follows them.
struct SharpSteps {
  struct Step {
    int32_t W = 0, H = 0;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> Steps;
  bool FinalEnlarge = false;
  bool operator==(const SharpSteps&) const = default;
};
SharpSteps PlanSharpSteps(int32_t width, int32_t height, int32_t targetWidth, int32_t targetHeight);

using Progress = std::function<void(int32_t)>;

// The luminance plane enlarged to width × height by self-example steps and
// back-projection; reports 10 + 80 × step / steps after each step.
Plane SharpUpscale(const Plane& luminance, int32_t width, int32_t height, const Progress& progress,
                   const CancelToken& token);

// Straight 0xAARRGGBB pixels of W × H enlarged to targetWidth ×
// targetHeight: luminance by SharpUpscale, chrominance by Enlarge; the
// planes are not clamped. Reports 5, the steps' progress and 100.
RgbPlanes ClassicUpscale(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t targetWidth,
                         int32_t targetHeight, const Progress& progress, const CancelToken& token);

}  // namespace gr::Upscaler
