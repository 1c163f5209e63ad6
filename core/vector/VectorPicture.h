// The resolution-independent form of a result picture: flat-coloured or
// gradient shapes of closed loops filled even-odd, an optional outline layer
// and optional masked patches. An immutable record: a change is a copy with
// fields replaced, and a copy shares its arrays, loops and mask bytes.
// Equality is field by field with arrays compared by identity; geometric
// comparison is SameShapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/PixelBuffer.h"
#include "core/vector/SharedArray.h"
#include "core/vector/VectorOverlay.h"
#include "core/vector/VectorPatch.h"
#include "core/vector/VectorShape.h"

namespace gr {

class Canvas;
struct Matrix;

class VectorPicture {
 public:
  // Size in pixels at scale 1.
  int32_t Width = 0;
  int32_t Height = 0;
  // Colour filled under all shapes; 0: transparent.
  uint32_t Backdrop = 0;
  // Drawn in order, later over earlier.
  SharedArray<VectorShape> Shapes = EmptyArray<VectorShape>();
  // Width of the seam stroke drawn around each filled shape in its own colour
  // (antialiased drawing only).
  float Stroke = 1.25f;
  // Set for a contours-only picture: every shape is drawn as its outline of
  // this width, without fill, backdrop or overlay.
  std::optional<float> Outline;
  // Colour of those outlines; 0: each shape's own colour.
  uint32_t OutlineColor = 0;
  std::optional<VectorOverlay> Overlay;
  // Drawn last, in order.
  SharedArray<VectorPatch> Patches = EmptyArray<VectorPatch>();

  bool operator==(const VectorPicture& other) const;
  size_t Hash() const;
  std::string ToString() const;

  // --- Model -------------------------------------------------------------------

  // Geometric equality of two shape lists: the same loops, starts, segment
  // kinds and end points, and for curves the same control points; colours,
  // areas and gradients are ignored.
  static bool SameShapes(const std::vector<VectorShape>& a, const std::vector<VectorShape>& b);
  static bool SameShapes(const SharedArray<VectorShape>& a, const SharedArray<VectorShape>& b);

  // Merges two pictures of the same size, one of them contours-only, into
  // one picture with an outline layer, or adds a pass to the layer when the
  // same merge (same key, mode and opacity) is repeated. Nothing when the
  // combination has no vector form. The opacity is clamped to 0..1.
  std::optional<VectorPicture> AddOverlay(const VectorPicture* other, std::shared_ptr<const void> key,
                                          float opacity, bool multiply) const;

  // --- Rendering -----------------------------------------------------------------

  // The picture scaled by width / Width into a new width x height buffer,
  // stretched vertically only when height differs from the aspect height by
  // a pixel or more. Smooth off: no antialiasing and no seam strokes. Stops
  // with OperationCanceled at a shape, overlay pass or patch once the token
  // is cancelled.
  PixelBuffer Render(int32_t width, int32_t height, bool smooth, const CancelToken& token = CancelToken::None()) const;

  // Draws the picture on a caller's canvas: a picture point p lands at
  // matrix x (scale p) (its affine part), under the canvas's own
  // transformation. Waits at the pause gate at every shape, overlay pass and
  // patch, and throws OperationCanceled there when the token is cancelled;
  // the canvas's saves and layers are then as they were.
  void Rasterize(Canvas& canvas, float scale, const gr::Matrix& matrix, bool smooth,
                 const CancelToken& token = CancelToken::None()) const;

  // The picture at its own size, antialiased, as an effect result, drawn in
  // fixed bands of rows on the workers (the same pixels for any worker
  // count): waits at the pause gate, checks the token and reports progress
  // 88..99 every 64 shapes, then 100. start receives the buffer before drawing begins (for a
  // live view). A picture with an overlay or patches is drawn through
  // Rasterize, with the checks but without progress.
  using StartCallback = std::function<void(std::shared_ptr<PixelBuffer>)>;
  PixelBuffer RenderFull(const CancelToken& token = CancelToken::None(),
                         const std::function<void(int32_t)>& progress = {}, const StartCallback& start = {}) const;

  class Pens;

  // --- SVG -----------------------------------------------------------------------

  // The program's own SVG dialect. smooth only decides the two rendering hints.
  std::string ToSvg(bool smooth) const;

  // Rounded to 7 significant digits, then to at most two decimals (halves
  // away from zero), without trailing zeros; "-0" becomes "0".
  static std::string FormatNumber(float value);
  // "x y".
  static std::string FormatPoint(const Point& point);
  // The attribute d=".." of a shape (M, L, C, Z commands).
  static void WritePathData(std::string& text, const VectorShape& shape);
  // The opaque colour an outline layer gives over a fill of the base colour.
  static uint32_t OverlayColour(const VectorOverlay& overlay, uint32_t base);

  // Which shapes a writer keeps: flags for the picture's shapes, and per patch
  // its shape flags, or nothing when the patch is left out.
  struct Visibility {
    std::vector<bool> Shapes;
    std::vector<std::optional<std::vector<bool>>> Patches;
  };
  Visibility VisibleParts() const;
  // Whether every pixel the shape paints (with its seam stroke of width
  // stroke), placed at (dx, dy), lies on a covered byte of 255.
  bool IsCovered(const std::vector<uint8_t>& covered, const VectorShape& shape, int32_t dx, int32_t dy,
                 float stroke) const;
  // Whether the rectangle lies inside the picture with every byte 255.
  bool AllCovered(const std::vector<uint8_t>& covered, int32_t x, int32_t y, int32_t width, int32_t height) const;
};

}  // namespace gr

template <>
struct std::hash<gr::VectorPicture> {
  size_t operator()(const gr::VectorPicture& picture) const { return picture.Hash(); }
};
