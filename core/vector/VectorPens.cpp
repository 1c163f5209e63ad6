#include "core/vector/VectorPens.h"

#include <algorithm>

namespace gr {
namespace {

double Channel(uint32_t colour, int shift) { return ((colour >> shift) & 0xFF) / 255.0; }

void AddStop(cairo_pattern_t* pattern, double offset, uint32_t colour) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, Channel(colour, 16), Channel(colour, 8), Channel(colour, 0),
                                    Channel(colour, 24));
}

}  // namespace

void SetSourceGradient(cairo_t* canvas, const VectorShape& shape) {
  cairo_pattern_t* gradient = cairo_pattern_create_linear(shape.From.X, shape.From.Y, shape.To.X, shape.To.Y);
  cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
  AddStop(gradient, 0.0, shape.Color);
  AddStop(gradient, 1.0, shape.Color2);
  cairo_set_source(canvas, gradient);
  cairo_pattern_destroy(gradient);
}

void SetSourceColour(cairo_t* canvas, uint32_t colour) {
  cairo_set_source_rgba(canvas, Channel(colour, 16), Channel(colour, 8), Channel(colour, 0), Channel(colour, 24));
}

VectorPicture::Pens::Pens(cairo_t* canvas, const cairo_matrix_t& matrix, bool smooth)
    : Canvas(canvas), Matrix(matrix), Smooth(smooth ? 1 : 0) {
  cairo_save(Canvas);
  cairo_get_matrix(Canvas, &Base);
  cairo_matrix_multiply(&Total, &Matrix, &Base);
  cairo_set_antialias(Canvas, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(Canvas, CAIRO_OPERATOR_OVER);
  // The usual stroke of a drawing canvas: butt ends, mitred corners up to 4.
  cairo_set_line_cap(Canvas, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(Canvas, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(Canvas, 4.0);
}

VectorPicture::Pens::~Pens() {
  cairo_new_path(Canvas);
  cairo_restore(Canvas);
}

void VectorPicture::Pens::FillRect(float width, float height, uint32_t colour) {
  FilledPath = nullptr;
  double xs[4] = {0, width, 0, width};
  double ys[4] = {0, 0, height, height};
  for (int i = 0; i < 4; ++i) cairo_matrix_transform_point(&Matrix, &xs[i], &ys[i]);
  double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
  double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
  cairo_set_matrix(Canvas, &Base);
  cairo_new_path(Canvas);
  cairo_rectangle(Canvas, left, top, right - left, bottom - top);
  SetSourceColour(Canvas, colour);
  cairo_set_fill_rule(Canvas, CAIRO_FILL_RULE_WINDING);
  cairo_fill(Canvas);
}

void VectorPicture::Pens::Fill(const VectorShape& shape, bool gradients) {
  cairo_set_matrix(Canvas, &Total);
  shape.BuildPath(Canvas);
  if (shape.Color2 != 0 && gradients) {
    // Made under the picture-to-canvas transform, the gradient follows it.
    SetSourceGradient(Canvas, shape);
  } else {
    SetSourceColour(Canvas, shape.Color);
  }
  cairo_fill_preserve(Canvas);
  FilledPath = &shape;
}

void VectorPicture::Pens::Stroke(const VectorShape& shape, uint32_t colour, float width) {
  cairo_set_matrix(Canvas, &Total);
  if (FilledPath != &shape) shape.BuildPath(Canvas);
  FilledPath = nullptr;
  SetSourceColour(Canvas, colour);
  if (width > 0.0f) {
    cairo_set_line_width(Canvas, width);
  } else {
    // The path is already in device space; a pen of one device pixel.
    cairo_identity_matrix(Canvas);
    cairo_set_line_width(Canvas, 1.0);
  }
  cairo_stroke(Canvas);
}

}  // namespace gr
