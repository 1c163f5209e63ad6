// Drawing routines the effects share: filling a path with a guard for small
// paths, strokes drawn as filled outlines unless they are thin, shapes drawn
// under a transformation, and a picture warped through a triangle mesh.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/image/Canvas.h"

namespace gr::SkiaDraw {

// Draws the path with the paint. A path smaller than 2n + 23 (n its point
// count) that is not a rectangle gets one extra move-to point that enlarges
// its bounds to that height; it draws nothing.
void FillPath(Canvas& canvas, Path& path, const Paint& paint);
// The guard point of FillPath, added to the path where it applies.
void AddGuardPoint(Path& path);

// The paint StrokePath draws the path with (fill's colour is set).
Paint StrokePaint(const Paint& stroke, Paint& fill);

// Strokes the path. Width 1, or below 1 with source-over, is drawn as it is;
// otherwise the stroke's area is filled with the fill paint (its blend mode
// and antialiasing) in the stroke's colour. The fill paint's colour is
// overwritten and the scratch path rewound.
void StrokePath(Canvas& canvas, const Path& path, const Paint& stroke, Paint& fill, Path& scratch);

// Draws a shape given in its own coordinates under the matrix: thin strokes
// and axis-aligned rectangles through the transformed canvas, everything
// else as the outline computed in shape coordinates, then transformed and
// filled with the fill paint in the paint's colour.
void DrawShape(Canvas& canvas, const Path& path, const Matrix& matrix, const Paint& paint, Paint& fill,
               Path& scratch);

// Estimate of the stroke width after the linear map column (a, b):
// max(p, q) + min(p, q) / 2 with p = |a w| and q = |b w|.
float ScaledWidth(float a, float b, const Paint& paint);

// The affine remap of one triangle: texture = (dot((x, y, 1), Mx), dot((x, y, 1), My))
// takes P0, P1, P2 to T0, T1, T2. Nothing when the triangle is degenerate
// (|determinant| <= 2^-36).
struct Remap {
  float Mx[3];
  float My[3];
};
std::optional<Remap> TriangleRemap(Point p0, Point p1, Point p2, Point t0, Point t1, Point t2);

// Draws the triangle list (indices taken in threes) with every triangle
// showing the image mapped affinely from its texture triangle, clamped at
// the image's edges. Triangles outside the clip or degenerate are skipped;
// the paint gives the blend mode and the alpha. Triangles are not
// antialiased, so a mesh shows no seams.
void DrawWarped(Canvas& canvas, const PixelBuffer& image, const std::vector<Point>& positions,
                const std::vector<Point>& texture, const std::vector<uint16_t>& indices,
                const SamplingOptions& sampling, const Paint& paint);

}  // namespace gr::SkiaDraw
