/*
 * Loads SVG text through librsvg and draws it with Cairo onto pixel buffers. Load yields an object
 * that owns one document handle; a move hands that handle on, and the destructor gives it back.
 * Both ways of drawing end in Render, which checks sizes and placement before it touches the
 * buffer: Draw takes its viewport from Bounds, DrawFitted from the buffer itself.
 */
#include "core/vector/SvgRenderer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <utility>

#include "core/image/Canvas.h"
#include "core/image/SurfaceLimit.h"

namespace gr {

std::optional<SvgRenderer> SvgRenderer::Load(std::string_view text) {
  GError* error = nullptr;
  // No base file: relative and file references cannot resolve, only data:
  // URLs; the parser keeps its safety limits.
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  // The error is dropped unread, as the null handle alone decides the outcome.
  if (error != nullptr) g_error_free(error);
  if (handle == nullptr) return std::nullopt;
  rsvg_handle_set_dpi(handle, 96.0);
  return SvgRenderer(handle);
}

SvgRenderer::~SvgRenderer() {
  if (Handle != nullptr) g_object_unref(Handle);
}

// The source keeps a null handle, so that just one of the two objects gives the reference back.
SvgRenderer::SvgRenderer(SvgRenderer&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

SvgRenderer& SvgRenderer::operator=(SvgRenderer&& other) noexcept {
  if (this != &other) {
    if (Handle != nullptr) g_object_unref(Handle);
    Handle = std::exchange(other.Handle, nullptr);
  }
  return *this;
}

Rect SvgRenderer::Bounds() const {
  double width = 0, height = 0;
  // Physical units need the DPI set in Load: at 96, a width of 1in comes out as 96 pixels. Without
  // such a size the viewBox stands in, and with neither the empty Rect makes Draw return false.
  if (rsvg_handle_get_intrinsic_size_in_pixels(Handle, &width, &height)) return {0, 0, float(width), float(height)};
  gboolean hasViewBox = FALSE;
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(Handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
  if (hasViewBox) return {0, 0, float(viewBox.width), float(viewBox.height)};
  return {};
}

bool SvgRenderer::Render(PixelBuffer& picture, const Matrix& matrix, double width, double height) const {
  // The form !(x > 0) refuses NaN as well as zero and negative sizes.
  if (picture.Width <= 0 || picture.Height <= 0 || !(width > 0) || !(height > 0)) return false;
  if (!FitsDrawingSurface(picture.Width, picture.Height)) return false;
  // A singular placement draws nothing (the canvas would ignore it).
  const double det = static_cast<double>(matrix.ScaleX) * matrix.ScaleY - static_cast<double>(matrix.SkewX) * matrix.SkewY;
  if (!(det != 0.0 && std::isfinite(det) && std::isfinite(matrix.TransX) && std::isfinite(matrix.TransY))) return false;
  Canvas canvas(picture);
  canvas.Concat(matrix);
  RsvgRectangle viewport{0, 0, width, height};
  GError* error = nullptr;
  // librsvg draws with Cairo itself: it gets the canvas's context, and the
  // context's status tells whether Cairo failed on the way.
  bool drawn = rsvg_handle_render_document(Handle, canvas.Context(), &viewport, &error) &&
               cairo_status(canvas.Context()) == CAIRO_STATUS_SUCCESS;
  if (error != nullptr) g_error_free(error);
  canvas.Flush();
  return drawn;
}

bool SvgRenderer::Draw(PixelBuffer& picture, const Matrix& matrix) const {
  const Rect bounds = Bounds();
  return Render(picture, matrix * Matrix::Translate(bounds.Left, bounds.Top), bounds.Width(), bounds.Height());
}

bool SvgRenderer::DrawFitted(PixelBuffer& picture) const {
  return Render(picture, Matrix{}, picture.Width, picture.Height);
}

}  // namespace gr
