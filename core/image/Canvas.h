// The drawing canvas: a Cairo image surface over a picture's own pixels
// (premultiplied 0xAARRGGBB, rows of 4 x width bytes, no copy), or over an
// 8-bit coverage mask. It keeps a transformation and a clip, fills and
// strokes paths with a paint, and draws pictures through the samplers.
// One thread per canvas; the pixels must stay in place while it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/image/Matrix.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace gr {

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
  void Restore();
  void Translate(float dx, float dy);
  void Scale(float sx, float sy);
  void RotateDegrees(float degrees);
  // The matrix applied before the current one (affine part only).
  void Concat(const Matrix& matrix);
  Matrix TotalMatrix() const;

  // Intersects the clip with the rectangle (user coordinates).
  void ClipRect(const Rect& rect, bool antiAlias = false);
  // True when the rectangle, mapped to the device, misses the clip's bounds
  // (an empty or not finite one always does).
  bool QuickReject(const Rect& rect) const;

  // Fills the clip with the colour, replacing what is there.
  void Clear(uint32_t colour);
  void DrawPath(const Path& path, const Paint& paint);
  void DrawRect(const Rect& rect, const Paint& paint);
  // The picture at (x, y) at its own size; a null paint draws source-over
  // without antialiasing.
  void DrawImage(const PixelBuffer& image, float x, float y, const SamplingOptions& sampling,
                 const Paint* paint = nullptr);
  // The src part of the picture stretched over dst.
  void DrawImageRect(const PixelBuffer& image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                     const Paint* paint = nullptr);
  // A picture read through a device-to-picture map (clamped at its edges),
  // shown inside the outline (user coordinates) with the paint's blend mode
  // and alpha.
  void DrawMapped(const PixelBuffer& image, const AffineMap& deviceToImage, const SamplingOptions& sampling,
                  const Path& outline, const Paint& paint, bool antiAlias);

  // Makes drawing visible in the pixels; call before reading them.
  void Flush();
  // Tells the canvas its pixels were written directly.
  void MarkDirty();

  cairo_t* Context() { return Cairo; }

 private:
  Canvas(cairo_surface_t* surface, int width, int height);
  void SetPath(const Path& path);
  // Device-space bounds of the user rectangle, cut to the clip; false when empty.
  bool DeviceBounds(const Rect& rect, int& left, int& top, int& right, int& bottom) const;
  // Draws shape() with the paint's blend mode over source(); blend modes
  // that Cairo would let reach beyond the shape go through a coverage mask.
  void Compose(const Paint& paint, bool antiAlias, const std::function<void(cairo_t*)>& source,
               const std::function<void()>& shape);

  cairo_surface_t* Surface = nullptr;
  cairo_t* Cairo = nullptr;
  int SurfaceWidth = 0, SurfaceHeight = 0;
  // Per saved state: a singular transformation was set, so nothing is drawn.
  std::vector<bool> Degenerate;
};

}  // namespace gr
