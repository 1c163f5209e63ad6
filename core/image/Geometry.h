// Geometric transforms of result pictures and of their vector form, so that
// a vector result stays in step with its pixels: resizing, quarter turns,
// free rotation (with or without cropping to the largest inner rectangle),
// cropping, and the automatic straightening's tilt measurement. Positive
// angles turn clockwise on the screen (y grows downwards). Every operation
// returns a new object and leaves its argument unchanged, except a rotation
// by less than 0.001 degree, which returns the very picture it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/image/Point.h"
#include "core/vector/VectorPicture.h"

namespace gr::Geometry {

struct Size {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const Size&) const = default;
  std::string ToString() const;
};

using PointMap = std::function<Point(Point)>;

// --- Pictures -------------------------------------------------------------------

// The whole picture drawn into width x height with the Mitchell cubic
// (B = C = 1/3), edges clamped. Empty sizes are argument errors.
PixelBuffer Resize(const PixelBuffer& picture, int32_t width, int32_t height);

// A quarter turn: the result is Height x Width; clockwise sends (x, y) to
// (Height - 1 - y, x), otherwise to (y, Width - 1 - x). Parallel by rows.
PixelBuffer Rotate90(const PixelBuffer& picture, bool clockwise);

// The size of a width x height picture turned by degrees: its bounding box,
// or with crop the largest axis-aligned rectangle inside it; each side at
// least 1.
Size RotatedSize(int32_t width, int32_t height, float degrees, bool crop);

// The picture turned by degrees about its centre into a picture of
// RotatedSize, sampled with the Mitchell cubic and antialiased at its
// edges; corners it does not cover stay transparent. The argument itself
// when |degrees| < 0.001.
std::shared_ptr<const PixelBuffer> Rotate(std::shared_ptr<const PixelBuffer> picture, float degrees, bool crop);

// --- Vector pictures ------------------------------------------------------------

// New shapes with every point (loop starts, control and end points, gradient
// ends) mapped; colours, areas, segment kinds and order kept. Loops shared
// between shapes stay shared. An absent array is an argument error.
SharedArray<VectorShape> MapShapes(const SharedArray<VectorShape>& shapes, const PointMap& map);

// The picture with a new size and its shapes (and the overlay's own shapes,
// when it has them) mapped; backdrop, strokes and patches unchanged.
VectorPicture TransformVector(const VectorPicture& picture, int32_t width, int32_t height, const PointMap& map);

// The picture scaled to width x height: points scaled per axis, the seam
// stroke by the mean factor, patches moved and sized with ties-to-even
// rounding (their masks are stretched when drawn). The outline width and the
// overlay's stroke stay. Sizes must be positive.
VectorPicture ResizeVector(const VectorPicture& picture, int32_t width, int32_t height);

// The picture's frame moved to (x, y) with the new size; shapes are shifted,
// not clipped. The size must be positive.
VectorPicture CropVector(const VectorPicture& picture, int32_t x, int32_t y, int32_t width, int32_t height);

// The picture turned by degrees into the frame of RotatedSize, patches and
// their masks turned with it. When corners of the frame are left uncovered,
// a backdrop (of a picture without outline) becomes the first shape, a
// rectangle over the old frame, so those corners stay transparent.
VectorPicture RotateVector(const VectorPicture& picture, float degrees, bool crop);

// p + (ix, iy) turned by (cos, sin) about the old centre (cx, cy) onto the
// new centre (nx, ny), less (ox, oy).
Point RotatePoint(Point p, float cos, float sin, double cx, double cy, double nx, double ny, double ix, double iy,
                  double ox, double oy);

// The patch turned like its picture: a new bounding rectangle, the mask
// redrawn turned into it (opaque black outside), its shapes in the new
// patch coordinates.
VectorPatch RotatePatch(const VectorPatch& patch, float degrees, float cos, float sin, double cx, double cy,
                        double nx, double ny);

// --- Tilt -----------------------------------------------------------------------

// How far a photograph is turned from level, in degrees: positive when its
// lines run clockwise from the axes, so turning by the negated value
// straightens it; 0 when no reliable tilt is found. Straight edges within
// 15 degrees of vertical or horizontal are fitted per family.
float DetectTilt(const PixelBuffer& picture);

// A straight edge found by the tilt detector: its deviation from the axis
// in degrees, the offset of its centre from the picture's centre across the
// axis (x for near-vertical edges, y for near-horizontal ones), its length.
struct Segment {
  float Angle = 0.0f;
  float Offset = 0.0f;
  float Length = 0.0f;
  bool operator==(const Segment&) const = default;
};

// A family's robust fit: the deviation at the picture's centre, the total
// length behind it and the spread of the angles about the fitted model.
struct TiltFit {
  bool Ok = false;
  float Angle = 0.0f;
  float Weight = 0.0f;
  float Spread = 5.0f;
  bool operator==(const TiltFit&) const = default;
};

// Fits angle = alpha + beta x offset to the segments with twelve rounds of
// Cauchy-weighted least squares (|beta| <= 0.035); one segment keeps the
// default spread 5, no segment gives not ok.
TiltFit FitTilt(const std::vector<Segment>& segments);

// The reduction the tilt detector uses for large pictures: the canvas
// scaled by the size ratios, the picture drawn with the Mitchell cubic.
PixelBuffer ResizeFast(const PixelBuffer& picture, int32_t width, int32_t height);

}  // namespace gr::Geometry
