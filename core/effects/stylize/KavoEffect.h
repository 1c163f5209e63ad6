// Kavo Watercolor (612) and Kavo Illustration (613): one staged float filter
// over the picture (pre-blur, bilateral smoothing, a tangent field, a colour
// smear along the tangents that draws brush streaks, smoothing along the
// tangents, unsharp masks, for 613 a flow-guided line drawing, and a colour
// adjustment in L*a*b*). The two effects differ only in their settings and
// in the line and shadow steps that only 613 runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/effects/EffectRegistry.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace KavoEffect {

// The 28 values of one run; defaults of variant 0 except Saturation, which
// MakeSettings sets per variant.
struct Settings {
  int32_t Seed = 1;
  int32_t BilateralPasses = 1;
  float BrushScale = 1.0f;
  float PreBlur = 0.75f;
  float RangeSigma = 0.2f;
  float SpatialSigma = 3.65f;
  float TensorSigma = 2.6f;
  float StrokeLength = 10.8f;
  float Falloff = 0.72f;
  float NoiseBlur = 1.87f;
  float FineNoise = 0.08f;
  float ColourTolerance = 0.42f;
  float FlowSigma = 1.5f;
  float SharpSigma = 0.53f;
  float SharpAmount = 1.58f;
  float EdgeSigma = 2.5f;
  float EdgeAmount = 0.0f;
  float AShift = -4.0f;
  float Saturation = 1.0f;
  float LineStrength = 1.0f;
  float LineTensorSigma = 2.8f;
  float LineWidth = 1.1f;
  float LineRho = 0.9988f;
  float LineThreshold = 0.006f;
  float LineSharpness = 160.0f;
  float LineSmooth = 5.0f;
  float ShadowLift = 14.8f;
  float ShadowLimit = 40.0f;
  bool operator==(const Settings&) const = default;
};

// 2^((p - 50) / 50) with p held to 0 ... 100: 0.5 ... 2.
float ParamScale(int32_t p);
// The settings of variant 0 (612) or 1 (613) for the five sliders.
Settings MakeSettings(int32_t variant, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);

// Mirror index into 0 ... n - 1 without repeating the border sample
// (for n = 5: -2 -> 2, -1 -> 1, 5 -> 3, 6 -> 2). n < 1 gives 0. Inline, as
// the filters ask for it per sample and nearly every index lies inside.
int32_t ReflectBeyond(int32_t i, int32_t n);
inline int32_t Reflect(int32_t i, int32_t n) { return i >= 0 && i < n ? i : ReflectBeyond(i, n); }

struct Kernel {
  std::vector<float> Weights;  // 2 * Radius + 1 weights summing to 1
  int32_t Radius = 0;
};
Kernel GaussKernel(float sigma);

// A hash of three integers as a double in [0, 1).
double Hash(int32_t a, int32_t b, int32_t c);
// A standard normal value from the hashes of (a, b, c) and (a, b, c + 7919).
float GaussNoise(int32_t a, int32_t b, int32_t c);

// Whether the filters run eight pixels at once where the processor can (the
// default); the bytes are the same either way, which tests check.
void UseWideLanes(bool use);

// The effect function of variant 0 or 1.
EffectFunc Create(int32_t variant);

// One run: the context, the current stage's progress range and the highest
// progress reported. Pictures are float arrays of width x height x c values,
// pixel-interleaved (blue, green, red for c = 3), row-major.
class Run {
 public:
  Run(EffectContext& context, int32_t width);

  // The whole pipeline on the straight colour of a picture, its alpha kept;
  // size is the long side the scale is taken from, (cropX, cropY) where the
  // picture sits in the whole one.
  PixelBuffer Apply(const PixelBuffer& picture, int32_t variant, const Settings& settings, int32_t size,
                    int32_t cropX, int32_t cropY);

  // Progress range of the stage that runs next.
  void SetStage(int32_t from, int32_t to);
  // body(row) for every row, in chunks of max(8, 400000 / width) rows with a
  // checkpoint and progress after each chunk.
  void ParallelRows(int32_t rows, const std::function<void(int32_t)>& body);

  void Blur(std::vector<float>& picture, int32_t w, int32_t h, int32_t c, float sigma);
  void Bilateral(std::vector<float>& picture, int32_t w, int32_t h, float colourSigma, float spatialSigma);
  std::pair<std::vector<float>, std::vector<float>> Tangents(const std::vector<float>& picture, int32_t w,
                                                             int32_t h, float sigma);
  void FlowSmooth(std::vector<float>& picture, int32_t w, int32_t h, int32_t c, const std::vector<float>& tx,
                  const std::vector<float>& ty, float sigma);
  void Unsharp(std::vector<float>& picture, int32_t w, int32_t h, float sigma, float amount);
  std::vector<float> NoiseField(int32_t w, int32_t h, int32_t cropX, int32_t cropY, const Settings& settings,
                                float s);
  void Smear(std::vector<float>& picture, int32_t w, int32_t h, int32_t cropX, int32_t cropY,
             const std::vector<float>& tx, const std::vector<float>& ty, const Settings& settings, float s);
  std::vector<float> Lines(const std::vector<float>& picture, int32_t w, int32_t h, const Settings& settings,
                           float s);
  void Colour(std::vector<float>& picture, int32_t w, int32_t h, const Settings& settings, int32_t variant);

  // One pixel (blue, green, red) to (L*, a*, b*) and back.
  static std::array<double, 3> ToLab(double blue, double green, double red);
  static std::array<double, 3> FromLab(double l, double a, double b);

  // A copy of a picture, made by the workers (large fresh arrays are slow
  // to fault in from one thread) into a Scratch plane.
  std::vector<float> Copy(const std::vector<float>& values);
  // A plane of count values that the caller fills completely: one that a
  // finished stage gave back, when one has that size (its pages are in
  // place already: a first touch costs more than the filter on this
  // pipeline's planes), else fresh storage.
  std::vector<float> Scratch(size_t count);
  // Gives a plane back for a later Scratch of its size.
  void Recycle(std::vector<float>&& plane);

  // Offsets the bilateral filter visits for a spatial sigma.
  static int32_t BilateralOffsetCount(float spatialSigma);
  // The reduction factor Blur uses for a sigma (1: direct convolution).
  static int32_t BlurReduction(float sigma);

 private:
  void PublishLive(std::shared_ptr<std::vector<float>> picture, int32_t w, int32_t h);

  EffectContext& Context;
  int32_t Width;
  int32_t From = 0;
  int32_t To = 0;
  int32_t Highest = 0;
  std::vector<std::vector<float>> Spares;
};

}  // namespace KavoEffect
}  // namespace gr
