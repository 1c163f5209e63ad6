// Text on the canvas: runs of one line laid out by Pango (HarfBuzz shaping,
// fontconfig fonts) without hinting and with unrounded glyph positions, so
// widths scale with the size. Family names the program asks for are mapped to
// the installed fonts that stand in for them.
#pragma once

#include <string>

#include "core/image/Canvas.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"

namespace gr {

struct Font {
  std::string Family = "Inter";
  float Size = 12.0f;  // the em size in pixels
  bool Bold = false;   // the family's own bold and italic faces
  bool Italic = false;
  // Made from the regular outlines: thickened by a stroke of a size-dependent
  // width, slanted by a skew of -1/4.
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
  bool operator==(const Font&) const = default;
};

// The font's ascent and descent in pixels, both measured away from the
// baseline (positive).
struct FontMetrics {
  float Ascent = 0.0f;
  float Descent = 0.0f;
};

namespace Text {

// The installed family that stands in for the asked one (itself when no
// entry matches).
std::string StandIn(const std::string& family);
// The run's advance width in pixels.
float Measure(const std::string& text, const Font& font);
// The font's own ascent and descent at its size.
FontMetrics Metrics(const Font& font);
// The glyph outlines of the run with its left end at x on the baseline.
Path Outline(const std::string& text, const Font& font, float x, float baseline);
// Draws the run with the paint (fill style; the paint's shader, filters and
// blend mode apply as for any path).
void Draw(Canvas& canvas, const std::string& text, const Font& font, float x, float baseline, const Paint& paint);
// The stroke width a synthetic bold adds around the outlines.
float SyntheticBoldWidth(float size);

}  // namespace Text
}  // namespace gr
