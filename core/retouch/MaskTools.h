// Small picture-mask operations of the brush and magic-wand panels: the round
// dab that paints strokes into a mask, the bounding box of a painted mask,
// and re-rendering a piece of the picture from its source and laying it
// through the mask. Masks are pictures of the picture's size in which only
// the alpha byte counts.
#pragma once

#include <cstdint>
#include <functional>

#include "core/image/PixelBuffer.h"

namespace gr::MaskTools {

// An integer rectangle, X1 and Y1 exclusive; all four 0 is the empty one.
struct Rectangle {
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  bool IsEmpty() const { return X0 >= X1 || Y0 >= Y1; }
  bool operator==(const Rectangle&) const = default;
};

// The piece to recompute: Area in picture coordinates, its top-left corner
// at (SourceX, SourceY) in the source picture. Nothing when not Ok.
struct Context {
  bool Ok = false;
  int32_t SourceX = 0, SourceY = 0;
  Rectangle Area;
  bool operator==(const Context&) const = default;
};

// The outcome of ApplyInMask: a new picture whose Area changed, or not Ok
// (the caller keeps its picture).
struct Applied {
  bool Ok = false;
  PixelBuffer Picture;
  Rectangle Area;
};

// (source piece, picture piece, source offset x, source offset y) -> a
// picture of the pieces' size; the brush runs the current effect here.
using Recompute = std::function<PixelBuffer(const PixelBuffer&, const PixelBuffer&, int32_t, int32_t)>;

// An n x n transparent stamp, n = max(2, round(diameter) + 2), holding one
// antialiased opaque white dab of that diameter at its centre; softness
// above 0.01 fades its outer part (softness 1 fades from the centre).
// PictureTooLargeException for a diameter beyond the pixel limit.
PixelBuffer BrushStamp(float diameter, float softness);

// The bounding box of the mask pixels with alpha >= 1 inside the
// rectangle (cut to the mask); empty when there is none.
Rectangle Bounds(const PixelBuffer& mask, const Rectangle& rectangle);

// The area around the rectangle to recompute from the source, which is
// centred on the picture: cut to what the source covers, grown by 1 % of
// the source's size plus 4 pixels and widened to at least 128 pixels
// inwards, within what the source covers.
Context ContextRect(const PixelBuffer& picture, const PixelBuffer& source, const Rectangle& rectangle);

// Recomputes the ContextRect piece and lays it, scaled by the mask's alpha
// and by the opacity (0..1), over a copy of the picture. ArgumentError when
// the mask is not of the picture's size; errors of the callback propagate.
Applied ApplyInMask(const PixelBuffer& picture, const PixelBuffer& source, const PixelBuffer& mask,
                    const Rectangle& rectangle, float opacity, const Recompute& recompute);

}  // namespace gr::MaskTools
