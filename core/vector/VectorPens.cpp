/*
 * Turns shapes and backdrops into canvas path calls under one scale and mapping. Fill and Stroke
 * share one path object: Fill builds it and notes the shape's address, and a Stroke of that same
 * shape right after reuses it. Both go through Draw, which sets the transform, whereas FillRect
 * maps its corners itself.
 */
#include "core/vector/VectorPens.h"

#include <algorithm>

#include "core/image/Shader.h"

namespace gr {

Paint ShapeFillPaint(const VectorShape& shape, bool gradients, bool smooth) {
  Paint paint;
  paint.AntiAlias = smooth;
  if (shape.Color2 != 0 && gradients) {
    paint.Colour = 0xFF000000u;
    paint.Shader =
        Shader::LinearGradient(shape.From, shape.To, {shape.Color, shape.Color2}, {0.0f, 1.0f}, TileMode::Clamp);
  } else {
    paint.Colour = shape.Color;
  }
  return paint;
}

VectorPicture::Pens::Pens(gr::Canvas& canvas, float scale, const gr::Matrix& matrix, bool smooth)
    : Canvas(canvas), ScaleFactor(scale), Mapping(matrix), Smooth(smooth) {}

void VectorPicture::Pens::Draw(const Paint& paint) {
  Canvas.Save();
  Canvas.Concat(Mapping);
  // Concatenated after the mapping, the scale acts on points first: with scale 2 and a mapping
  // that only shifts by 10, x = 3 lands at 16. The pen width is scaled along with the path.
  Canvas.Scale(ScaleFactor, ScaleFactor);
  Canvas.DrawPath(Outline, paint);
  Canvas.Restore();
}

void VectorPicture::Pens::FillRect(float width, float height, uint32_t colour) {
  Built = nullptr;
  // The corners through scale, then the mapping, in double precision.
  const double s = ScaleFactor;
  const Matrix& m = Mapping;
  double xs[4] = {0, width, 0, width};
  double ys[4] = {0, 0, height, height};
  for (int i = 0; i < 4; ++i) {
    const double x = xs[i], y = ys[i];
    xs[i] = s * m.ScaleX * x + s * m.SkewX * y + m.TransX;
    ys[i] = s * m.SkewY * x + s * m.ScaleY * y + m.TransY;
  }
  // A rotated or mirrored mapping can put any corner outermost, so all four are compared.
  const double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
  const double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
  Path rect;
  rect.AddRect(Rect{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                    static_cast<float>(bottom)});
  Paint paint;
  paint.Colour = colour;
  paint.AntiAlias = Smooth;
  Canvas.DrawPath(rect, paint);
}

void VectorPicture::Pens::Fill(const VectorShape& shape, bool gradients) {
  shape.BuildPath(Outline);
  Built = &shape;
  Draw(ShapeFillPaint(shape, gradients, Smooth));
}

void VectorPicture::Pens::Stroke(const VectorShape& shape, uint32_t colour, float width) {
  if (Built != &shape) shape.BuildPath(Outline);
  // The reuse serves one stroke; a second stroke of the same shape builds the path again.
  Built = nullptr;
  Paint paint;
  paint.Colour = colour;
  paint.AntiAlias = Smooth;
  paint.Style = PaintStyle::Stroke;
  // 0 is the canvas's hairline of one device pixel.
  paint.StrokeWidth = width > 0.0f ? width : 0.0f;
  Draw(paint);
}

}  // namespace gr
