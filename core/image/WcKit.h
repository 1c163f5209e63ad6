// The toolkit of the effects that compute on float planes: a plane is a
// row-major array of width x height values without padding. Every parallel
// routine writes disjoint rows, columns, strips or chunks, and sums are
// formed in a fixed split, so results never depend on the worker count.
//
// Routines that take a plane by value work on that copy: pass the plane with
// std::move to filter it in place without a copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/effects/WorkTeam.h"

namespace gr {

class WcRandom;

class WcKit {
 public:
  // Several planes of one picture, for example R, G, B or L*, a*, b*.
  using Planes = std::vector<std::vector<float>>;
  // A flag mask: one byte per cell, set when not zero.
  using Mask = std::vector<uint8_t>;

  explicit WcKit(CancelToken cancel = {}) : Team(std::move(cancel)) {}
  explicit WcKit(WorkTeam team, bool parallel = true) : Team(std::move(team)), Parallel(parallel) {}

  WorkTeam Team;
  // Enables the parallel sums, the box approximation of large blurs and the
  // table-driven single-plane bilateral filter.
  bool Parallel = true;
  // Set by a caller for a phase whose sums must be sequential and whose
  // blurs must be exact Gaussian convolutions.
  bool Exact = false;

  bool UseParallel() const { return Parallel && !Exact; }
  bool UseParallelFor(int64_t n) const { return UseParallel() && n > 262143; }

  // ---- Statistics -------------------------------------------------------

  // Pairwise sum in the element type, in a fixed order.
  static float Sum(std::span<const float> values);
  static double Sum(std::span<const double> values);
  // Sum of the values, or of (value - mean)^2 when squared, over 64 fixed
  // chunks summed in double and added in chunk order.
  template <typename T>
  double ParallelSum(std::span<const T> values, double mean, bool squared) const;
  double ParallelSum(std::span<const float> values, double mean, bool squared) const {
    return ParallelSum<float>(values, mean, squared);
  }
  double ParallelSum(std::span<const double> values, double mean, bool squared) const {
    return ParallelSum<double>(values, mean, squared);
  }
  float Mean(std::span<const float> values) const;
  double MeanDouble(std::span<const double> values) const;
  // Population standard deviations.
  float StdDev(std::span<const float> values) const;
  double StdDevDouble(std::span<const double> values) const;
  // Mirrors an index into [0, n) repeating the edge sample (-1 -> 0, n -> n - 1).
  static int64_t Reflect(int64_t i, int64_t n);

  // ---- Line passes, blurs and rank filters ------------------------------

  // A kernel turns a strip of 16 interleaved padded lines (sample p of lane j
  // at Line[p * 16 + j]) into 16 output lines (Out[k * 16 + j]); output k
  // lies at padded position k + before. Scratch holds 32 lanes per position.
  struct LineStrip {
    double* Line;
    double* Scratch;
    double* Out;
    int64_t Length;  // samples per line
    int64_t Padded;  // before + Length + after
  };
  using LineKernel = std::function<void(const LineStrip&)>;

  // Runs a kernel over every row (horizontal) or column (vertical) in strips
  // of 16 lines, with borders mirrored by Reflect.
  template <typename T>
  std::vector<T> LinePass(std::vector<T> plane, int32_t width, int32_t height, bool vertical, int32_t before,
                          int32_t after, const LineKernel& kernel) const;

  // 2R + 1 normalised weights, R = (int)(4 sigma + 0.5).
  static std::vector<double> GaussianKernel(double sigma);
  // Radii of three boxes approximating a Gaussian (3 -> 2, 2, 3).
  static std::array<int32_t, 3> BoxWidths(double sigma);

  template <typename T>
  std::vector<T> GaussianPass(std::vector<T> plane, int32_t width, int32_t height, bool vertical,
                              double sigma) const;
  template <typename T>
  std::vector<T> BoxPass(std::vector<T> plane, int32_t width, int32_t height, bool vertical, double sigma) const;
  // Vertical pass with sigma1, then horizontal with sigma2; a sigma at or
  // below 1e-15 skips its pass. Three boxes when UseParallel and sigma >= 3.
  template <typename T>
  std::vector<T> Blur(std::vector<T> plane, int32_t width, int32_t height, double sigma1, double sigma2) const;

  // Running maximum or minimum over before + after + 1 samples of a line.
  template <typename T>
  std::vector<T> RankPass(std::vector<T> plane, int32_t width, int32_t height, bool vertical, int32_t before,
                          int32_t after, bool maximum) const;
  // Square maximum (minimum) over size / 2 samples back and
  // size - size / 2 - 1 forward, vertical then horizontal.
  template <typename T>
  std::vector<T> MaxFilter(std::vector<T> plane, int32_t width, int32_t height, int32_t size) const;
  std::vector<float> MinFilter(std::vector<float> plane, int32_t width, int32_t height, int32_t size) const;
  // Grey-level closing with a size x size square (for even sizes the
  // dilation reaches one further forward, the erosion one further back).
  template <typename T>
  std::vector<T> Closing(std::span<const T> plane, int32_t width, int32_t height, int32_t size) const;
  std::vector<float> Closing(std::span<const float> plane, int32_t width, int32_t height, int32_t size) const {
    return Closing<float>(plane, width, height, size);
  }
  std::vector<double> Closing(std::span<const double> plane, int32_t width, int32_t height, int32_t size) const {
    return Closing<double>(plane, width, height, size);
  }

  // ---- Selection and gradients ------------------------------------------

  // The k-th smallest value (0-based) by quickselect; reorders the values.
  template <typename T>
  static T Select(std::span<T> values, int64_t k);
  static float Select(std::span<float> values, int64_t k) { return Select<float>(values, k); }
  static double Select(std::span<double> values, int64_t k) { return Select<double>(values, k); }
  // Linear interpolation between ranked values; q in [0, 1]. The values are
  // not changed.
  template <typename T>
  static double Percentile(std::span<const T> values, double q);
  static double Percentile(std::span<const float> values, double q) { return Percentile<float>(values, q); }
  static double Percentile(std::span<const double> values, double q) { return Percentile<double>(values, q); }
  // (vertical, horizontal) differences: central halved inside, one-sided on
  // the first and last row or column. Needs at least 2 x 2.
  std::array<std::vector<float>, 2> Gradients(std::span<const float> plane, int32_t width, int32_t height) const;

  // ---- Colour -------------------------------------------------------------

  // sRGB (0 .. 1, encoded) to CIE L*a*b* with the D65 white.
  static std::array<double, 3> ToLab(double r, double g, double b);
  // The L*a*b* companding function.
  static double LabF(double t);

  // ---- Masks and distances ------------------------------------------------

  // Grows (or shrinks) a mask by the 4-neighbour cross, passes times; cells
  // outside the plane count as clear.
  Mask MorphMask(const Mask& mask, int32_t width, int32_t height, int32_t passes, bool shrink) const;
  // Euclidean distance of every cell to the nearest clear cell (0 there);
  // about 1e10 everywhere when no cell is clear.
  std::vector<double> DistanceTransform(const Mask& mask, int32_t width, int32_t height) const;
  // 4-connected regions of set cells numbered 1 .. count in row-major order
  // of their first cell; clear cells 0.
  static std::vector<int32_t> LabelMask(const Mask& mask, int32_t width, int32_t height, int32_t& count);
  // Piecewise-linear lookup in ascending knots, flat beyond both ends.
  static double Interpolate(double x, std::span<const double> knots, std::span<const double> values);

  // ---- Bilateral filters --------------------------------------------------

  struct Offset {
    int32_t Dy;
    int32_t Dx;
    int32_t Distance2;  // Dy^2 + Dx^2
  };
  // The disc of offsets within radius, rows outer, columns inner.
  static std::vector<Offset> DiscOffsets(int32_t radius);
  // Joint bilateral filter over a disc of radius max(1, round(1.5 spatial
  // sigma)); the colour distance is the sum over the planes of the absolute
  // differences. One plane with Parallel set takes BilateralPlane. Borders
  // mirror without repeating the edge sample, folded again on planes not
  // larger than the radius.
  Planes Bilateral(const Planes& planes, int32_t width, int32_t height, double rangeSigma,
                   double spatialSigma) const;
  // The single-plane filter with the range weight read from a table.
  std::vector<float> BilateralPlane(std::span<const float> plane, int32_t width, int32_t height, double rangeSigma,
                                    std::span<const Offset> offsets, int32_t radius,
                                    double spatialCoefficient) const;

  // ---- Noise and resampling -----------------------------------------------

  // Sum of blurred normal-noise layers (sigma1 vertical, sigma2 horizontal),
  // each scaled to unit deviation and weighted, normalised to mean 0 and
  // deviation 1. Each layer draws one sub-stream; coarse layers are drawn on a
  // grid reduced by floor(min sigma / 3) and enlarged bilinearly.
  std::vector<float> NoiseField(WcRandom& stream, int32_t width, int32_t height, std::span<const double> sigma1,
                                std::span<const double> sigma2, std::span<const double> weights,
                                bool coarse) const;

  // Lanczos-3 weights of one output sample and the source index of the first.
  struct Tap {
    int32_t First;
    std::vector<double> Weights;
  };
  // Output i samples the source at ((i + 0.5) scale - 0.5) + offset; the
  // kernel widens by max(1, scale).
  static std::vector<Tap> ResampleTaps(int32_t count, double scale, double offset);
  // Separable Lanczos-3 resampling, rows first; edges clamp.
  std::vector<float> Resample(std::span<const float> plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                              double scaleX, double offsetX, double scaleY, double offsetY) const;
  std::vector<float> Resize(std::span<const float> plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2) const;
  // Bilinear enlargement of a plane that is factor times smaller.
  std::vector<float> Upsample(std::span<const float> plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                              double factor) const;
};

}  // namespace gr
