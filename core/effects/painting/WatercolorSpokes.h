// The watercolour effect of soft polygonal blots: each step finds a place
// where the canvas still differs most from the source and lays a blot of the
// source colour there, its outline found by walking out along a ring of
// spokes until the colour changes too much. Blots start large and grow
// smaller and more numerous; a smoothing, a colour pass, the source's edges
// and a sharpening finish the picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/image/Point.h"

namespace gr {

class EffectContext;

namespace WatercolorSpokes {

// What the five parameters (each clamped to 0..100) and the picture give.
struct Settings {
  int32_t Spokes = 3;
  // Complexity as 0..1; compared widened to double.
  float Complexity = 0.0f;
  float Sigma = 0.0f;
  int32_t Threshold = 0;
  int32_t Iterations = 0;
  float BrushBase = 0.0f;
  double Reach = 0.0;
  float AlphaScale = 0.0f;
  bool operator==(const Settings&) const = default;
};
// preview: the run works on a crop of a larger picture.
Settings SettingsFor(int32_t width, int32_t height, int32_t iterations, int32_t complexity, int32_t size,
                     int32_t opacity, bool preview, bool background);

// Parameters: iterations, brush complexity, brush size, opacity, edge
// intensity (defaults 30, 40, 40, 100, 20).
PixelBuffer Apply(const PixelBuffer& source, int32_t iterations, int32_t complexity, int32_t size, int32_t opacity,
                  int32_t edges, EffectContext& context);

// A 7-tap Gaussian of sigma over the ring of values (n >= 3, indices wrap),
// rounded back in place; scratch holds at least n floats.
void SmoothCircular(std::span<int32_t> values, std::span<float> scratch, float sigma);

// How far apart two pixels look: a weighted colour distance, 255 between a
// nearly transparent pixel and a visible one, 0 between two nearly
// transparent ones.
int32_t ColourDistance(uint32_t a, uint32_t b);

// One channel (at shift) of layer pixel a composited over canvas pixel b.
inline int32_t Over(uint32_t a, uint32_t b, int shift) {
  return static_cast<int32_t>((a >> shift) & 255u) +
         static_cast<int32_t>(((b >> shift) & 255u) * (255u - (a >> 24)) / 255u);
}

// Merges the blot drawn on the layer within bounds into the canvas when it
// brings the canvas closer to the source; clears the layer there.
void Merge(std::span<uint32_t> layer, PixelBuffer& canvas, std::span<const uint32_t> source, const Rect& bounds,
           std::span<const int32_t> radii);

}  // namespace WatercolorSpokes
}  // namespace gr
