/*
 * Derives the tuning values from one strength number and the reference size, builds the label
 * maps, and hands them to the redraw. Pass shrinks the source and unpacks it to bytes; Simplify
 * converts that to Lab, smooths and sharpens it, quantises it into regions, merges the small ones
 * and traces their outlines; Render then works on the full-size source. Nothing is kept between
 * calls: the state given to the quantiser is a local made from the seed.
 */
#include "core/effects/angularity/AngularityPass.h"

#include <algorithm>
#include <cmath>

#include "core/ClassicPainting/CpMath.h"
#include "core/effects/EffectContext.h"
#include "core/effects/angularity/AngularitySegmentation.h"
#include "core/effects/angularity/L0Smoothing.h"
#include "core/effects/angularity/LabTable.h"
#include "core/effects/angularity/PassCheckpoint.h"
#include "core/image/BgrImage.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::Angularity {
namespace {

// Linear up to 50, then exponential, and the two halves meet at 2: 25 gives 1, 50 gives 2, 75
// gives 2 * 4^0.5 = 4 and 100 gives 8.
float StrengthOf(int32_t d) {
  if (d <= 50) return F(d / 25.0);
  const float base = 2.0f;
  return F(StableMath::Pow(8.0 / static_cast<double>(base), (d - 50) / 50.0) * static_cast<double>(base));
}

// Lightness is smoothed on a logarithmic scale (about 0..1), a and b scaled
// to the same range, so one lambda suits all three.
void SmoothPlanes(LabPlanes& planes, float s, const CancelToken& cancel) {
  // L = 100 becomes log(11) / log(11) = 1 and L = 10 about 0.29, so dark steps weigh more than
  // light ones. The loops after the smoothing must stay the inverse of those before it.
  const double f = StableMath::Log(11.0);
  for (float& l : planes.L) l = F(StableMath::Log(static_cast<double>(l / 10.0f + 1.0f)) / f);
  for (float& a : planes.A) a = a / 100.0f;
  for (float& b : planes.B) b = b / 100.0f;
  // The factor keeps its floor of 1 up to s = 2, so lambda is about 0.02 there and rises to about
  // 0.08 at s = 8.
  float lambda = F(std::max(1.0, static_cast<double>(s * 0.5f)) * 0.019999999552965164);
  L0Smoothing::Smooth(planes.L, planes.A, planes.B, planes.Width, planes.Height, lambda, 1.5, 1.0, 1.0, cancel);
  for (float& l : planes.L) l = F((StableMath::Exp(static_cast<double>(l) * f) - 1.0) * 10.0);
  for (float& a : planes.A) a = 100.0f * a;
  for (float& b : planes.B) b = 100.0f * b;
}

// Mean L, a, b of every region, summed in single precision in pixel order.
std::vector<float> RegionMeans(const LabPlanes& planes, const std::vector<int32_t>& labels, int32_t regions) {
  std::vector<float> means(static_cast<size_t>(regions) * 3);
  std::vector<int32_t> counts(regions);
  for (size_t i = 0; i < labels.size(); ++i) {
    float* m = means.data() + static_cast<size_t>(labels[i]) * 3;
    m[0] += planes.L[i], m[1] += planes.A[i], m[2] += planes.B[i];
    ++counts[labels[i]];
  }
  for (int32_t r = 0; r < regions; ++r) {
    // A label without pixels would give 0 / 0, a NaN mean, so the labels must fill 0..regions - 1
    // without gaps.
    for (int c = 0; c < 3; ++c) means[static_cast<size_t>(r) * 3 + c] /= static_cast<float>(counts[r]);
  }
  return means;
}

}  // namespace

PassSettings SettingsFor(int32_t d, int32_t referenceWidth, int32_t referenceHeight, int32_t width,
                         int32_t height) {
  PassSettings p;
  p.Strength = StrengthOf(Clamp(d, 0, 100));
  const float s = p.Strength;
  // Taken from the reference, so a patch is worked at the scale of its whole picture: a 4000 x
  // 3000 reference gives 0.25, and an 800 x 600 patch becomes 200 x 150.
  double scale = 1000.0 / std::max(referenceWidth, referenceHeight);
  p.WorkWidth = std::max(2, RoundToInt32(scale * width));
  p.WorkHeight = std::max(2, RoundToInt32(height * scale));
  p.Seed = static_cast<int32_t>((static_cast<uint32_t>(referenceWidth) << 16) ^ static_cast<uint32_t>(referenceHeight) ^
                                0x9E3779B9u);
  float w = CpMath::Curve(s, s > 1 ? 1.5f : 0.8f);
  p.ChordFactor = F(static_cast<double>(w) * 0.05000000074505806);
  p.CornerBase = F(static_cast<double>(s) * 3.0);
  p.Radius = ReplacementRadius(s);
  return p;
}

// The floor holds up to s = 1, giving 16; s = 2 gives 26 and s = 8 gives 86. Render calls this
// itself instead of receiving the Radius setting.
int32_t ReplacementRadius(float s) { return std::max(10, ToInt32(std::ceil(static_cast<double>(s) * 10.0))) + 6; }

Outlines::Settings OutlineSettings(float s, float chordFactor, float cornerBase) {
  Outlines::Settings o;
  o.Tolerance = s > 1 ? static_cast<double>(CpMath::Curve(s, 1.5f)) * 10.2 : std::sqrt(static_cast<double>(s)) * 10.2;
  o.AreaFactor = static_cast<double>(s) * 0.2;
  // Needs s above 0. Both area limits shrink as s grows: 60 and 500 at s = 2, 15 and 125 at s = 8.
  o.SmallArea = static_cast<double>(120.0f / s);
  o.FullArea = static_cast<double>(1000.0f / s);
  o.ChordFactor = chordFactor;
  o.MaxDeviation = static_cast<double>(cornerBase * 4.0f);
  // Stays at 66 up to s = 2, then falls to 16.5 at s = 8.
  o.MaxBend = std::min(1.0, static_cast<double>(2.0f / s)) * 66.0;
  o.CornerLength = static_cast<double>(s * 3.0f);
  return o;
}

Simplified Simplify(const BgrImage& picture, float s, float chordFactor, float cornerBase, int32_t seed,
                    const CancelToken& cancel) {
  const int32_t w = picture.Width, h = picture.Height;
  // The seed is sign-extended and multiplied unsigned, so a negative one wraps in a defined way.
  uint64_t state = 0x01635F5558FF5C2Eull + static_cast<uint64_t>(static_cast<int64_t>(seed)) * 0x9E3779B97F4A7C15ull;
  LabTable::Planes lab = LabTable::Convert(picture);
  LabPlanes planes{std::move(lab.L), std::move(lab.A), std::move(lab.B), w, h};
  SmoothPlanes(planes, s, cancel);
  SharpenEdges(planes, 2, 8.0f);
  PassCheckpoint(cancel);

  auto [labels, components] = SplitComponents(Quantise(planes, 48, state), w, h);
  int32_t regions = MergeSmallRegions(planes, labels, components, 12, 6000.0, 8.0, 22.0);
  // Must follow the merge, whose count sizes the arrays that the labels index. These means serve
  // the tracing only; the redraw averages the resized pixels itself.
  std::vector<float> means = RegionMeans(planes, labels, regions);
  PassCheckpoint(cancel);

  std::vector<int32_t> fine = Outlines::Trace(labels, w, h, OutlineSettings(s, chordFactor, cornerBase), means, cancel);
  return {std::move(fine), std::move(labels)};
}

PixelBuffer Pass(int32_t d, const PixelBuffer& source, const EffectContext& context) {
  // The whole picture if known, else the patch source, else the source itself; it sets both scale
  // and seed.
  const PixelBuffer& reference = context.FullSource   ? *context.FullSource
                                 : context.PatchSource ? *context.PatchSource
                                                       : source;
  PassSettings p = SettingsFor(d, reference.Width, reference.Height, source.Width, source.Height);
  PixelBuffer resized =
      Resample::Resize(source, p.WorkWidth, p.WorkHeight, SamplingOptions::LinearMipmapNearest(), true);
  BgrImage picture(p.WorkWidth, p.WorkHeight);
  for (size_t i = 0; i < resized.Pixels.size(); ++i) {
    // Blue is the lowest byte, so 0xFF102030 is stored as 0x30, 0x20, 0x10 and alpha is dropped.
    uint32_t pixel = resized.Pixels[i];
    picture.Data[3 * i] = static_cast<uint8_t>(pixel);
    picture.Data[3 * i + 1] = static_cast<uint8_t>(pixel >> 8);
    picture.Data[3 * i + 2] = static_cast<uint8_t>(pixel >> 16);
  }
  Simplified maps = Simplify(picture, p.Strength, p.ChordFactor, p.CornerBase, p.Seed, context.Cancel);
  context.Checkpoint();
  return Render(source, resized, maps, p.WorkWidth, p.WorkHeight, p.Strength, context.Cancel);
}

}  // namespace gr::Angularity
