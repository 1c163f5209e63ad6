// The one drawing object of vector rendering: fills, seam strokes, outlines
// and backdrops all go through it, so that they are drawn alike at every
// size. One per drawing pass; never shared between threads.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "core/vector/VectorPicture.h"

namespace gr {

class VectorPicture::Pens {
 public:
  // Draws on the canvas, with matrix taking picture coordinates to the
  // canvas's user coordinates (applied before the canvas's own transform).
  // Sets the canvas's antialiasing and stroke style until destroyed.
  Pens(cairo_t* canvas, const cairo_matrix_t& matrix, bool smooth);
  ~Pens();
  Pens(const Pens&) = delete;
  Pens& operator=(const Pens&) = delete;

  // The rectangle (0, 0, width, height), mapped through Matrix to its
  // bounding box, filled with the colour.
  void FillRect(float width, float height, uint32_t colour);
  // The shape filled in its colour, or with its gradient when it has one and
  // gradients are allowed (the gradient follows the transformed shape).
  void Fill(const VectorShape& shape, bool gradients);
  // The shape's contours stroked in the colour, width in picture pixels (the
  // pen follows Matrix); a width of 0 or less is a one-pixel hairline.
  void Stroke(const VectorShape& shape, uint32_t colour, float width);

  cairo_t* const Canvas;
  const cairo_matrix_t Matrix;
  const int Smooth;

 private:
  cairo_matrix_t Base;   // the canvas's own transform when the pens were made
  cairo_matrix_t Total;  // Matrix, then Base
  // The shape whose path the canvas still holds after a fill, so that its
  // seam stroke does not build it again.
  const VectorShape* FilledPath = nullptr;
};

// Cairo's source colour from a straight 0xAARRGGBB colour.
void SetSourceColour(cairo_t* canvas, uint32_t colour);
// The shape's linear gradient as the source, in the current user space:
// Color at From to Color2 at To, clamped beyond the ends.
void SetSourceGradient(cairo_t* canvas, const VectorShape& shape);

}  // namespace gr
