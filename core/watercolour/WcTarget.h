// What the finished watercolour should look like before any pigment is
// simulated: the palette and paper colour chosen from the picture, target
// L*a*b* colours balanced against that paper and given a painter's treatment
// (tinted neutral shadows, lifted warm mid-tones, a lighter smoothed lightness
// scale that keeps detail where the picture matters, optional extra white
// paper), the target optical density and an importance map of the picture's
// focus and its small dark accents.
#pragma once

#include <cstdint>
#include <array>
#include <functional>
#include <span>
#include <vector>

#include "core/image/WcKit.h"
#include "core/watercolour/WcState.h"

namespace gr {

class WcTarget {
 public:
  std::vector<int32_t> Palette;  // pigment indices in the order chosen
  WcKit::Planes Planes;          // target L* (0 .. 100), a*, b*
  std::vector<float> Density;    // -log10 of the target luminance, lowered in bright important areas
  std::vector<float> Importance;  // 0 .. 1: focus or dark accent

  // source: gamma-encoded R, G, B of width x height (0 .. 1); guide, when
  // given, is the picture the palette is chosen from; whiteBoost 0 leaves
  // the paper as it is. The caller sets kit.Exact for exact blurs.
  static WcTarget Build(const WcKit::Planes& source, int32_t width, int32_t height, double scale, int32_t seed,
                        const WcPicture* guide, double whiteBoost, const WcKit& kit);

  // Target L*a*b* of every pixel: the source divided by the paper colour
  // (each channel at least 0.001), saturating at 1.
  static WcKit::Planes TargetColours(const WcKit::Planes& source, int64_t n, const std::array<double, 3>& paper,
                                     const WcKit& kit);
  // A Gaussian bump around the most salient point (fine against coarse
  // detail and chroma, weighted towards the centre); the first maximum wins.
  static std::vector<float> FocusMap(const WcKit::Planes& lab, int32_t width, int32_t height, const WcKit& kit);
  // Soft mask of at most six small dark spots found by a black top-hat.
  static std::vector<float> DarkSpots(std::span<const float> lightness, int32_t width, int32_t height, double scale,
                                      const WcKit& kit);
  // The hue of (a, b) in degrees.
  static float Hue(float a, float b);
  // How much a colour of chroma c and hue h lies in the warm band 28 .. 78 degrees.
  static float WarmBand(float c, float h);
  // body(i) for i in [0, n), spread over the worker team.
  static void ForPixels(int64_t n, const std::function<void(int64_t)>& body, const WcKit& kit);
};

}  // namespace gr
