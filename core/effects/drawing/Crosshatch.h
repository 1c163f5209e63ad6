// Pen hatching (effect 103): up to six layers of short, slightly bent strokes
// on a jittered grid, each layer at its own angle to the local edge direction
// and only where the picture is darker than the layer's threshold; strokes
// stop where the tone changes, contour ink may go on top, and a canvas, when
// set, shows through in its own colours.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace Crosshatch {

// What the five sliders (density, contours, contrast, stroke length, line
// weight) become; used unclamped.
struct Settings {
  float Contrast = 0;     // k, -1 .. 1 for contrast 0 .. 100
  float Spacing = 0;      // grid step of the first layers, at least 1.6
  float LengthScale = 0;  // longest stroke
  float WeightScale = 0;  // stroke width
  int32_t Radius = 0;     // window of the orientation's smoothing, 2 .. 24
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t p1, int32_t p3, int32_t p4, int32_t p5);

// One hatching layer: drawn where the tone is below the threshold.
struct Layer {
  float Threshold;
  float SpacingFactor;
  int32_t AngleDegrees;
};
inline constexpr std::array<Layer, 6> Layers{{{0.84f, 1.0f, 0},
                                              {0.60f, 1.0f, 90},
                                              {0.43f, 1.05f, 45},
                                              {0.28f, 0.92f, 135},
                                              {0.15f, 0.80f, 20},
                                              {0.06f, 0.72f, 110}}};

// The effect's own generator: a 32-bit LCG whose draws are floats in [0, 1).
struct HatchRandom {
  uint32_t State;
  float Next() {
    State = State * 1664525u + 1013904223u;
    return static_cast<float>(State >> 8) * 0x1p-24f;
  }
};

// Tone 0 (black) .. 1 (white) of the source blurred with sigma 1, pushed
// toward a smoothstep and stretched by the contrast.
std::vector<float> Tone(const PixelBuffer& source, float contrast);

// The local edge direction in radians from the smoothed structure tensor of
// the tone; flat areas get 3 pi / 4.
std::vector<float> Orientation(const std::vector<float>& tone, int32_t w, int32_t h, int32_t radius);

// Running mean over 2 radius + 1 samples along the rows, then the columns;
// the window is cut at the ends.
void BoxBlur(std::vector<float>& plane, int32_t w, int32_t h, int32_t radius);

// How far a stroke from (x, y) may run along (dx, dy), at most length: it
// stops before the tone differs from tone0 by more than 0.16 or it leaves
// the picture.
float Extent(const std::vector<float>& tone, int32_t w, int32_t h, float x, float y, float dx, float dy,
             float length, float tone0);

// A colour channel (byte at bit shift of the word) darkened by contour ink.
uint32_t InkChannel(int32_t shift, uint32_t word, uint32_t ink);

// The effect: a new picture of the source's size.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace Crosshatch
}  // namespace gr
