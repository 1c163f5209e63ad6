// The one drawing object of vector rendering: fills, seam strokes, outlines
// and backdrops all go through it, so that they are drawn alike at every
// size. One per drawing pass; never shared between threads.
#pragma once

#include <cstdint>

#include "core/image/Canvas.h"
#include "core/image/Matrix.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"
#include "core/vector/VectorPicture.h"

namespace gr {

class VectorPicture::Pens {
 public:
  // Draws on the canvas, a picture point p landing at matrix x (scale p) in
  // the canvas's user coordinates (then under the canvas's own transform).
  // Leaves the canvas's state as it found it.
  Pens(gr::Canvas& canvas, float scale, const gr::Matrix& matrix, bool smooth);
  Pens(const Pens&) = delete;
  Pens& operator=(const Pens&) = delete;

  // The rectangle (0, 0, width, height), mapped to the canvas's user
  // coordinates, filled over its bounding box with the colour.
  void FillRect(float width, float height, uint32_t colour);
  // The shape filled in its colour, or with its gradient when it has one and
  // gradients are allowed (the gradient follows the transformed shape).
  void Fill(const VectorShape& shape, bool gradients);
  // The shape's contours stroked in the colour, width in picture pixels (the
  // pen follows the mapping); a width of 0 or less is a one-pixel hairline.
  void Stroke(const VectorShape& shape, uint32_t colour, float width);

  gr::Canvas& Canvas;
  const float ScaleFactor;
  const gr::Matrix Mapping;
  const bool Smooth;

 private:
  // Draws the path in picture coordinates.
  void Draw(const Paint& paint);
  // The outline of the shape drawn last, so that its seam stroke does not
  // build it again.
  Path Outline;
  const VectorShape* Built = nullptr;
};

// The paint of a shape's fill: its colour, or its linear gradient from Color
// at From to Color2 at To (clamped beyond the ends) when it has one and
// gradients are allowed.
Paint ShapeFillPaint(const VectorShape& shape, bool gradients, bool smooth);

}  // namespace gr
