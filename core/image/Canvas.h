// The drawing canvas: a Cairo image surface over a picture's own pixels
// (premultiplied 0xAARRGGBB, rows of 4 x width bytes, no copy), or over an
// 8-bit coverage mask. It keeps a transformation and a clip, fills and
// strokes paths with a paint, and draws pictures through the samplers.
// One thread per canvas; the pixels must stay in place while it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/image/Matrix.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace gr {

// How a clip shape changes the clip: keep only what lies inside it, or only
// what lies outside it.
enum class ClipOp { Intersect, Difference };

class Canvas {
 public:
  Canvas(uint32_t* pixels, int width, int height);
  explicit Canvas(PixelBuffer& picture) : Canvas(picture.Pixels.data(), picture.Width, picture.Height) {}
  // A canvas whose surface is an 8-bit alpha mask with rows of stride bytes;
  // paths drawn on it leave their coverage.
  static Canvas OverMask(uint8_t* mask, int width, int height, int stride);
  ~Canvas();
  Canvas(Canvas&& other) noexcept;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  Canvas& operator=(Canvas&&) = delete;

  int Width() const { return SurfaceWidth; }
  int Height() const { return SurfaceHeight; }

  void Save();
  // Restores the last save; a layer's save composites the layer first.
  void Restore();
  // Opens a transparent layer (cut to the bounds, user coordinates, when
  // given) that takes the drawing until its Restore; then the layer goes
  // through the paint's colour filter and image filter and is laid on what
  // was below with the paint's blend mode and alpha. A null paint lays it
  // source-over.
  void SaveLayer(const Rect* bounds, const Paint* paint);
  void SaveLayerAlpha(const Rect* bounds, uint8_t alpha);
  // How many saves are open.
  int SaveCount() const { return static_cast<int>(Degenerate.size()); }
  // Restores down to count saves, throwing away what the layers among them
  // hold instead of compositing it (to unwind after a failure).
  void Abandon(int count);
  void Translate(float dx, float dy);
  void Scale(float sx, float sy);
  void RotateDegrees(float degrees);
  // The matrix applied before the current one (affine part only).
  void Concat(const Matrix& matrix);
  Matrix TotalMatrix() const;
  // The same transformation in full precision, as a map from user to device
  // coordinates.
  AffineMap UserToDevice() const;

  // Intersects the clip with the rectangle (user coordinates).
  void ClipRect(const Rect& rect, bool antiAlias = false);
  void ClipRect(const Rect& rect, ClipOp op, bool antiAlias);
  // A rectangle with elliptic corners of radii (rx, ry).
  void ClipRoundRect(const Rect& rect, float rx, float ry, ClipOp op, bool antiAlias);
  // The path with its own fill rule.
  void ClipPath(const Path& path, ClipOp op, bool antiAlias);
  // True when the rectangle, mapped to the device, misses the clip's bounds
  // (an empty or not finite one always does).
  bool QuickReject(const Rect& rect) const;

  // Fills the clip with the colour, replacing what is there.
  void Clear(uint32_t colour);
  void DrawPath(const Path& path, const Paint& paint);
  // DrawPath for one of many marks drawn one after another on this canvas
  // (the same pixels): plain colours with modes that reach no further than
  // the shape are drawn without saving and restoring the drawing state
  // around each mark, which spares Cairo a copy of its clip per mark, so
  // the canvas keeps the last mark's settings. Other paints go to DrawPath.
  void DrawMarkPath(const Path& path, const Paint& paint);
  void DrawRect(const Rect& rect, const Paint& paint);
  // The picture at (x, y) at its own size; a null paint draws source-over
  // without antialiasing.
  void DrawImage(const PixelBuffer& image, float x, float y, const SamplingOptions& sampling,
                 const Paint* paint = nullptr);
  // The src part of the picture stretched over dst.
  void DrawImageRect(const PixelBuffer& image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                     const Paint* paint = nullptr);
  // The device pixels of a grid: columns X0, X0 + Step, ... up to X1 and
  // rows Y0, Y0 + Step, ... up to Y1 (Step of at least 1). Ink: the drawn
  // picture's ink box, when the caller keeps it.
  struct PixelGrid {
    int X0 = 0, Y0 = 0, X1 = -1, Y1 = -1, Step = 1;
    const ImageSampler::InkBox* Ink = nullptr;
  };
  // DrawImageRect for the grid's pixels alone, each given the value the
  // whole drawing would give it; the other pixels stay as they are. Where
  // the drawing would not go straight onto the canvas's pixels (another
  // blend mode than source-over, an image filter, an open layer, a clip
  // other than whole pixels) the whole picture is drawn instead.
  void DrawImageRectOnGrid(const PixelBuffer& image, const Rect& src, const Rect& dst,
                           const SamplingOptions& sampling, const Paint* paint, const PixelGrid& grid);
  // A picture read through a device-to-picture map (clamped at its edges),
  // shown inside the outline (user coordinates) with the paint's blend mode
  // and alpha.
  void DrawMapped(const PixelBuffer& image, const AffineMap& deviceToImage, const SamplingOptions& sampling,
                  const Path& outline, const Paint& paint, bool antiAlias);

  // Makes drawing visible in the pixels; call before reading them.
  void Flush();
  // Tells the canvas its pixels were written directly.
  void MarkDirty();

  // Whatever the caller does with the context may clip it.
  cairo_t* Context() {
    Clipped.back() = true;
    return Cairo;
  }

  // The outline a stroke with the paint's width, caps, joins, miter limit
  // and dashes covers, as a closed path (winding) in the path's own
  // coordinates; curves are flattened to within 1/20 of a unit first. A
  // hairline counts as one unit wide; with StrokeAndFill the filled path
  // is part of the outline.
  static Path StrokeOutline(const Path& path, const Paint& paint);
  // True when the paint's dashes are an even count of finite lengths of 0
  // or more, not all 0, with a finite phase; otherwise strokes are solid.
  static bool DashesUsable(const Paint& paint);
  // The dashes of the path as open flattened contours (the path itself when
  // the paint has no usable dashes).
  static Path DashPath(const Path& path, const Paint& paint);
  // A rectangle with elliptic corners as a closed path.
  static Path RoundRect(const Rect& rect, float rx, float ry);

 private:
  Canvas(cairo_surface_t* surface, int width, int height);
  void DrawImageRectOn(const PixelBuffer& image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                       const Paint* paint, const PixelGrid* grid);
  // DrawMapped, on the grid's pixels alone when there is one.
  void DrawMapped(const PixelBuffer& image, const AffineMap& deviceToImage, const SamplingOptions& sampling,
                  const Path& outline, const Paint& paint, bool antiAlias, const PixelGrid* grid);
  void SetPath(const Path& path);
  // Fills and (or) strokes the path as the paint says, with the operator
  // and source already set.
  void Shape(const Path& path, const Paint& paint);
  // Device-space bounds of the user rectangle, cut to the clip; false when empty.
  bool DeviceBounds(const Rect& rect, int& left, int& top, int& right, int& bottom) const;
  // Draws shape() with the paint's blend mode over source(); blend modes
  // that Cairo would let reach beyond the shape go through a coverage mask.
  void Compose(const Paint& paint, bool antiAlias, const std::function<void(cairo_t*)>& source,
               const std::function<void()>& shape);
  // Sets a device-space tile (left, top) as the source of cr.
  void SourceTile(cairo_t* cr, cairo_surface_t* tile, int left, int top) const;
  // The paint's shader or colour filtered colour over the device bounds,
  // premultiplied with the paint's alpha; false when nothing is to be laid.
  bool ShadeTile(const Paint& paint, int left, int top, int right, int bottom, PixelBuffer& tile) const;
  void ClipShape(const Path& path, ClipOp op, bool antiAlias);
  // True when a tile over the device pixels may be laid source-over by
  // LayStraight: the paint's mode is source-over, the drawing goes straight
  // onto this canvas's colour pixels (no layer open) and the clip is whole
  // pixels that hold the tile.
  bool DrawsStraight(const Paint& paint, int left, int top, int right, int bottom) const;
  // Lays the tile (right - left pixels a row) through the outline's coverage,
  // as Cairo's own compositing would: the coverage from Cairo, the blend ours.
  void LayStraight(const uint32_t* tile, int left, int top, int right, int bottom, const Path& outline,
                   bool antiAlias);
  // The outline's coverage of the device pixels, from Cairo, into a mask of
  // rows of stride bytes (cleared first).
  void Coverage(const Path& outline, bool antiAlias, int left, int top, int width, int height, uint8_t* mask,
                int stride);
  void CompositeLayer(const Paint& paint);

  cairo_surface_t* Surface = nullptr;
  cairo_t* Cairo = nullptr;
  int SurfaceWidth = 0, SurfaceHeight = 0;
  // Per saved state: a singular transformation was set, so nothing is drawn.
  std::vector<bool> Degenerate;
  // Per saved state: a clip may have been set, here or in an outer state.
  std::vector<bool> Clipped;
  // Per saved state: the paint a layer is laid with at its restore.
  std::vector<std::optional<Paint>> Layers;
};

}  // namespace gr
