// Felt-tip pen (effect 202): short, broad, semi-transparent marks in the
// picture's own slightly boosted colours on a regular grid, denser in dark
// areas, running along the edges or diagonally where there is none; then thin
// grey strokes retrace the strong edges.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace FeltTip {

// What the five sliders (stroke density, stroke opacity, stroke length,
// stroke width, edge intensity) become.
struct Settings {
  int32_t Step = 0;           // grid step m of the marks
  uint32_t MarkAlpha = 0;     // alpha byte of every mark
  int32_t Length = 0;         // nominal mark length L
  float WidthFactor = 0;      // mark thickness before jitter
  int32_t EdgeThreshold = 0;  // T: edges stronger than this are retraced
  int32_t CountFactor = 0;    // q: strokes per strong edge point
  int32_t EdgeAlphaBase = 0;  // Z
  bool EdgePass = false;      // edge intensity above 2
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);

// Grey (R 30 + G 59 + B 11) / 100 of each pixel's stored bytes.
std::vector<int32_t> Grey(const PixelBuffer& source);

// Sobel strength |gx| + |gy| and the direction along the edge (radians);
// zero on the border rows and columns.
struct EdgeField {
  std::vector<int32_t> Strength;
  std::vector<float> Angle;
};
EdgeField MakeEdgeField(const std::vector<int32_t>& grey, int32_t w, int32_t h);

struct Rgb {
  int32_t R = 0, G = 0, B = 0;
  bool operator==(const Rgb&) const = default;
};
// The pixel's colour with its strongest channel raised and its weakest
// lowered, when it has colour enough to boost.
Rgb Saturate(uint32_t pixel);

// One mark of the first pass at a grid point.
struct Mark {
  double Cos = 0, Sin = 0;
  float Length = 0;
  Rgb Colour;  // the boosted colour, plus 20 per channel
  bool Loose = false;  // starts where there is no edge
};

// The one-pixel steps a mark may extend from (x, y) in direction sign (+1 or
// -1): it stops at the border, loose marks at strong edges, and past a fifth
// of its length where the colour changes.
int32_t Reach(int32_t sign, int32_t x, int32_t y, const Mark& mark, const PixelBuffer& source,
              const EdgeField& edges, const Settings& settings);

// The effect: a new picture of the source's size.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace FeltTip
}  // namespace gr
