// Line halftone (effect 506): the picture as parallel lines whose width
// follows the darkness, like an engraving. The lines run at an angle, may be
// bent by a sine wave and by a flow field taken from the picture's own
// darkness, are drawn in dark grey or in the picture's blurred colours, and
// are antialiased by the exact share of each pixel they cover. A run that
// wants a vector result also hands over its line data, from which
// HalftoneShapes builds the shapes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace LineHalftone {

// What the five sliders (line spacing, angle, flow, waves, colour) become.
// The spacing is held to 0 ... 100 like the others: below -8 it would make
// the line pitch zero or negative.
struct Settings {
  float Pitch = 0;  // line spacing in pixels
  float Cos = 1;    // direction along the lines
  float Sin = 0;
  float Flow = 0;
  float WaveAmplitude = 0;
  float WaveFrequency = 0;
  float Colour = 0;
  int32_t SmallRadius = 1;
  int32_t FlowRadius = 0;
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);

// The pixels as straight-alpha 0xAARRGGBB, and back to a premultiplied picture.
std::vector<uint32_t> ReadUnpremul(const PixelBuffer& buffer);
PixelBuffer FromUnpremul(const std::vector<uint32_t>& pixels, int32_t width, int32_t height);

// Three rounds of a (2 radius + 1)-wide box mean across and then down, with
// indices clamped to the plane; a radius below 1 leaves the plane alone.
void BoxBlur3(std::vector<float>& plane, int32_t width, int32_t height, int32_t radius, const WorkTeam& team);
// The same with the caller's scratch plane, grown when it is too small.
void BoxBlur3(std::vector<float>& plane, int32_t width, int32_t height, int32_t radius, const WorkTeam& team,
              std::vector<float>& scratch);

// The share below offset t of a pixel footprint that is the sum of two
// uniform spreads of widths a <= b centred on 0.
float Footprint(float t, float a, float b);

// sRGB byte to linear light, and linear light in 4096 steps to an sRGB value.
const std::vector<float>& DecodeTable();
const std::vector<float>& EncodeTable();

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace LineHalftone
}  // namespace gr
