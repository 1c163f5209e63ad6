// Pencil Sketch 2 (id 101): a grey pencil drawing laid stroke by stroke.
// Candidate strokes along the local edge direction are scored by how much
// closer they bring the drawing to the grey photo; the best of each search
// is laid as a soft line. Strong edges are darkened at the end and the
// photo's colours may be laid over the drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {
class EffectContext;
}

namespace gr::PencilSketch2 {

struct Settings {
  int32_t MinLength = 0;  // min(p1, p2 + 5)
  int32_t MaxLength = 0;  // p2 + 5
  int32_t Quality = 0;    // round(p5 * 2.5)
  // Strokes 0 ... Strokes are laid: 20 p3 + 100 on a preview crop, scaled
  // by the area (n / 40000) for a whole picture. Below 1 none are laid.
  int64_t Strokes = 0;
  bool Colours = false;     // p4 >= 1: the photo's colours are blended in
  uint8_t ColourAlpha = 0;  // the low byte of round(p4 / 100 * 255)

  static Settings From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int64_t pixels,
                       bool wholePicture);
  bool operator==(const Settings&) const = default;
};

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// The pixel indices x + width * y of the line from (x0, y0) to (x1, y1),
// both ends included, written into table (which holds 2001 entries); their
// count, or 0 without writing when the line spans more than 2000 columns or rows.
int32_t Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, std::vector<int32_t>& table);

// Lays the source's hue and saturation over the drawing with the alpha.
PixelBuffer& Colourize(PixelBuffer& result, const PixelBuffer& source, uint8_t alpha);

// How many candidate strokes a search scores at a percentage of the run for
// the quality, and how many searches a step runs.
int32_t Tries(int64_t percent, int32_t quality);
int64_t Searches(int64_t stroke, int64_t strokes);

}  // namespace gr::PencilSketch2
