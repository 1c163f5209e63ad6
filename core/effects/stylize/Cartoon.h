// Cartoon (effect 501): colours flattened by an edge-preserving similarity
// smoothing and made more saturated, with dark contour lines of the shared
// contour detector laid over them. With colour intensity 0 only the lines
// are drawn, on white; with a background canvas the cartoon is drawn onto it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace Cartoon {

// What the five sliders (smoothing, edge detail, edge darkness, colour
// intensity, edge thickness) become; each slider is first held to 0 ... 100.
struct Settings {
  int32_t Radius = 0;  // smoothing window half size
  int32_t Passes = 0;
  float BlurSigma = 0;
  float ColourSigma = 0;
  float SaturationGain = 0;
  float BrightnessGain = 0;
  int32_t Detail = 0;
  int32_t Darkness = 0;
  int32_t Intensity = 0;
  int32_t Thickness = 0;
  bool operator==(const Settings&) const = default;
};
// A crop of a larger picture smooths with at most 2 passes of radius 6.
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, bool crop);

// The edge-darkness map: one byte per pixel, 0 no edge, 255 full darkness.
// Empty (all 0) for pictures narrower or lower than 3 pixels.
std::vector<uint8_t> Edges(const PixelBuffer& picture, int32_t detail, int32_t darkness, int32_t thickness,
                           const EffectContext& context);

// The pixel's saturation and brightness raised around its grey mean; alpha
// and premultiplication kept.
uint32_t Enhance(uint32_t pixel, float saturation, float brightness);

// The squared colour distance of two premultiplied pixels, compared
// unpremultiplied (a transparent pixel counts as black).
int32_t ColourDistance(uint32_t a, uint32_t b);

// The effect: a new picture of the source's size.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace Cartoon
}  // namespace gr
