// Drawing through a blurred mask, as a paint with a normal blur mask filter
// draws: what the drawing lays down (a filled shape, a stroke, a run of text)
// is first made on its own over the device pixels of the clip widened by
// three sigmas, blurred there with the Gaussian of BlurImageFilter
// (transparency beyond), and then laid source-over inside the clip. Parts of
// the shape outside the clip still blur into it.
#pragma once

#include <functional>

#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

namespace gr::MaskBlur {

// The device pixels the blurred drawing can reach: the clip's device bounds
// (cut to the canvas) widened by ceil(3 x device sigma) + 1 on every side.
struct Area {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};
Area Reach(Canvas& canvas, float sigma);

// Runs draw on a transparent canvas over the area with the canvas's matrix
// and returns what it laid down, blurred with sigma in user units (scaled
// by the matrix).
PixelBuffer Blurred(Canvas& canvas, float sigma, const Area& area, const std::function<void(Canvas&)>& draw);

// Lays a picture of device pixels at the area's corner with the alpha and
// the blend mode, inside the clip.
void Lay(Canvas& canvas, const PixelBuffer& picture, const Area& area, uint8_t alpha = 255,
         BlendMode blend = BlendMode::SrcOver);

// Blurred, then Lay. A sigma of 0 or below (or not a number) draws as it is.
void Draw(Canvas& canvas, float sigma, const std::function<void(Canvas&)>& draw);

}  // namespace gr::MaskBlur
