/*
 * Turns paths, strokes, shapes and triangle meshes into canvas calls. StrokedAsItIs decides for
 * both StrokePaint and StrokePath whether a stroke is drawn with its own paint or with an outline
 * paint, so the two agree. DrawShape decides by the width after its matrix instead. On the outline
 * way the caller's fill paint is written as well as read, because its colour is replaced.
 * DrawWarped fits an affine map to each triangle with TriangleRemap and chains it behind the
 * inverse of the canvas matrix.
 */
#include "core/image/SkiaDraw.h"

#include <algorithm>
#include <cmath>

#include "core/Errors.h"

namespace gr::SkiaDraw {

void AddGuardPoint(Path& path) {
  Rect b = path.Bounds();
  float limit = static_cast<float>(2 * path.CountPoints() + 23);
  if (std::max(b.Right - b.Left, b.Bottom - b.Top) < limit && !path.IsRect()) {
    float x = b.Left + (b.Right - b.Left) * 0.5f;
    // With 4 points the limit is 31: bounds from 10 to 20 get y = 41, bounds from 40 to 50 get y =
    // 19, and both end up 31 high. The upward case needs Top >= limit, which keeps y from falling
    // below 0.
    float y = b.Top >= limit ? b.Bottom - limit : b.Top + limit;
    path.MoveTo(x, y);
  }
}

void FillPath(Canvas& canvas, Path& path, const Paint& paint) {
  AddGuardPoint(path);
  canvas.DrawPath(path, paint);
}

namespace {

// The stroke geometry of one paint drawn with the blend mode and the
// antialiasing of another, in the first one's colour. Filling a stroke's
// outline covers exactly the area Cairo's stroke covers.
Paint OutlinePaint(const Paint& geometry, Paint& fill) {
  fill.Colour = geometry.Colour;
  Paint outline = geometry;
  outline.Blend = fill.Blend;
  outline.AntiAlias = fill.AntiAlias;
  return outline;
}

// Width 1, or below 1 with source-over, is stroked as it is.
bool StrokedAsItIs(const Paint& stroke) {
  float width = stroke.StrokeWidth;
  return width == 1.0f || (width < 1.0f && stroke.Blend == BlendMode::SrcOver);
}

}  // namespace

Paint StrokePaint(const Paint& stroke, Paint& fill) {
  return StrokedAsItIs(stroke) ? stroke : OutlinePaint(stroke, fill);
}

void StrokePath(Canvas& canvas, const Path& path, const Paint& stroke, Paint& fill, Path& scratch) {
  if (StrokedAsItIs(stroke)) {
    canvas.DrawPath(path, stroke);
    return;
  }
  scratch.Rewind();
  canvas.DrawPath(path, OutlinePaint(stroke, fill));
}

float ScaledWidth(float a, float b, const Paint& paint) {
  float s = paint.StrokeWidth;
  float p = std::fabs(a * s), q = std::fabs(b * s);
  // std::max and std::min can lose a NaN depending on the argument order. The sum passes it on,
  // and the <= 1 tests in DrawShape then fail, so the stroke does not count as thin.
  if (std::isnan(p) || std::isnan(q)) return p + q;
  return std::max(p, q) + std::min(p, q) * 0.5f;
}

void DrawShape(Canvas& canvas, const Path& path, const Matrix& matrix, const Paint& paint, Paint& fill,
               Path& scratch) {
  // Both columns must stay within 1. Width 1 under scales of 0.5 and 3 gives 0.5 and 3, which is
  // not thin.
  bool thin = ScaledWidth(matrix.ScaleX, matrix.SkewY, paint) <= 1.0f &&
              ScaledWidth(matrix.SkewX, matrix.ScaleY, paint) <= 1.0f;
  Rect bounds;
  bool axisRect = path.IsRect(&bounds) && matrix.SkewX == 0.0f && matrix.SkewY == 0.0f;
  canvas.Save();
  canvas.Concat(matrix);
  if (thin || axisRect) {
    if (axisRect) {
      canvas.DrawRect(bounds, paint);
    } else {
      canvas.DrawPath(path, paint);
    }
  } else {
    // Cairo strokes in the coordinates in force, so the outline is computed
    // in the shape's own coordinates and transformed with them.
    scratch.Rewind();
    canvas.DrawPath(path, OutlinePaint(paint, fill));
  }
  canvas.Restore();
}

std::optional<Remap> TriangleRemap(Point p0, Point p1, Point p2, Point t0, Point t1, Point t2) {
  float a = p1.X - p0.X, b = p2.X - p0.X, c = p1.Y - p0.Y, d = p2.Y - p0.Y;
  // This is b * c - a * d, the negative of the usual order, and the signs of m0 to m5 depend on
  // it. P0 (0, 0), P1 (4, 0), P2 (0, 2) give -8.
  double det = static_cast<double>(b) * c - static_cast<double>(a) * d;
  // The negated comparison also turns away a NaN determinant.
  if (!(std::fabs(det) > 1.4551915228366852e-11)) return std::nullopt;
  double rx = 1.0 / det;
  float m0 = static_cast<float>(c * rx), m1 = static_cast<float>(-d * rx), m2 = static_cast<float>(-a * rx),
        m3 = static_cast<float>(b * rx);
  float m4 = static_cast<float>((static_cast<double>(a) * p0.Y - static_cast<double>(c) * p0.X) * rx);
  float m5 = static_cast<float>((static_cast<double>(p0.X) * d - static_cast<double>(b) * p0.Y) * rx);
  Remap r;
  // (m0, m2, m4) describes a function of x and y that is 1 at P2 and 0 at the other two corners,
  // and (m1, m3, m5) does the same for P1. A row is therefore s0 plus the two texture differences
  // weighted by them. The triangle above with s = 10, 18, 14 gives (2, 2, 10), and at P1 that is 2
  // * 4 + 10 = 18.
  auto row = [&](float* out, float s0, float s1, float s2) {
    float u2 = s2 - s0, u1 = s1 - s0;
    out[0] = static_cast<float>(static_cast<double>(m0) * u2 + static_cast<double>(m1) * u1);
    out[1] = static_cast<float>(static_cast<double>(m2) * u2 + static_cast<double>(m3) * u1);
    out[2] = static_cast<float>(static_cast<double>(m4) * u2 + static_cast<double>(m5) * u1) + s0;
  };
  row(r.Mx, t0.X, t1.X, t2.X);
  row(r.My, t0.Y, t1.Y, t2.Y);
  return r;
}

void DrawWarped(Canvas& canvas, const PixelBuffer& image, const std::vector<Point>& positions,
                const std::vector<Point>& texture, const std::vector<uint16_t>& indices,
                const SamplingOptions& sampling, const Paint& paint) {
  if (positions.size() != texture.size()) throw ArgumentError("mesh positions and texture points differ in number");
  if (image.Width <= 0 || image.Height <= 0) return;
  Matrix ctm = canvas.TotalMatrix();
  AffineMap userToDevice{ctm.ScaleX, ctm.SkewY, ctm.SkewX, ctm.ScaleY, ctm.TransX, ctm.TransY}, deviceToUser;
  if (!userToDevice.Invert(deviceToUser)) return;
  // Testing i + 2 avoids the unsigned wrap that size() - 2 would have on an empty list. One or two
  // indices left over at the end are ignored.
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    size_t i0 = indices[i], i1 = indices[i + 1], i2 = indices[i + 2];
    // The check is made triangle by triangle, so those before a bad index have already been
    // handled when this throws.
    if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size()) {
      throw ArgumentError("mesh index beyond the vertex list");
    }
    Point p0 = positions[i0], p1 = positions[i1], p2 = positions[i2];
    Rect box{std::min({p0.X, p1.X, p2.X}), std::min({p0.Y, p1.Y, p2.Y}), std::max({p0.X, p1.X, p2.X}),
             std::max({p0.Y, p1.Y, p2.Y})};
    if (canvas.QuickReject(box)) continue;
    std::optional<Remap> remap = TriangleRemap(p0, p1, p2, texture[i0], texture[i1], texture[i2]);
    if (!remap) continue;
    // The numbers go in column by column, as for userToDevice above, hence the alternation of Mx
    // and My.
    AffineMap userToTexture{remap->Mx[0], remap->My[0], remap->Mx[1], remap->My[1], remap->Mx[2], remap->My[2]};
    Path triangle;
    triangle.AddPolygon({p0, p1, p2}, true);
    canvas.DrawMapped(image, deviceToUser.Then(userToTexture), sampling, triangle, paint, false);
  }
}

}  // namespace gr::SkiaDraw
