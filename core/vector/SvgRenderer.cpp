/*
 * Loads an SVG document with librsvg and paints it through cairo straight into the pixels of a
 * caller's PixelBuffer. Each renderer owns one reference to its handle, which moves along with the
 * object and leaves null behind. Draw lays the document out at the size Bounds reports and
 * DrawFitted at the size of the picture; both end in Render, which does the checks and the
 * drawing.
 */
#include "core/vector/SvgRenderer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <utility>

#include "core/image/SurfaceLimit.h"

namespace gr {

std::optional<SvgRenderer> SvgRenderer::Load(std::string_view text) {
  GError* error = nullptr;
  // No base file: relative and file references cannot resolve, only data:
  // URLs; the parser keeps its safety limits.
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (error != nullptr) g_error_free(error);
  if (handle == nullptr) return std::nullopt;
  // Sets how physical units become pixels, so it comes before any measuring: 1in is 96 pixels.
  rsvg_handle_set_dpi(handle, 96.0);
  return SvgRenderer(handle);
}

SvgRenderer::~SvgRenderer() {
  if (Handle != nullptr) g_object_unref(Handle);
}

SvgRenderer::SvgRenderer(SvgRenderer&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

SvgRenderer& SvgRenderer::operator=(SvgRenderer&& other) noexcept {
  // Without this check a self-move would release the handle and then keep the pointer to it.
  if (this != &other) {
    if (Handle != nullptr) g_object_unref(Handle);
    Handle = std::exchange(other.Handle, nullptr);
  }
  return *this;
}

Rect SvgRenderer::Bounds() const {
  double width = 0, height = 0;
  // This fails when the size cannot be resolved to pixels, as with percentages; the viewBox then
  // supplies width and height, but not its offset.
  if (rsvg_handle_get_intrinsic_size_in_pixels(Handle, &width, &height)) return {0, 0, float(width), float(height)};
  gboolean hasViewBox = FALSE;
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(Handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
  if (hasViewBox) return {0, 0, float(viewBox.width), float(viewBox.height)};
  return {};
}

bool SvgRenderer::Render(PixelBuffer& picture, const Matrix& matrix, double width, double height) const {
  // Written as a negated comparison so that NaN is refused as well.
  if (picture.Width <= 0 || picture.Height <= 0 || !(width > 0) || !(height > 0)) return false;
  if (!FitsDrawingSurface(picture.Width, picture.Height)) return false;
  // The surface borrows the picture's memory, with rows of Width * 4 bytes and no padding, so the
  // pixels must stay in place until it is destroyed.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.Pixels.data()), CAIRO_FORMAT_ARGB32,
                                          picture.Width, picture.Height, picture.Width * 4);
  cairo_t* cairo = cairo_create(surface);
  cairo_matrix_t m;
  // Cairo takes the matrix column by column, which is why SkewY comes before SkewX.
  cairo_matrix_init(&m, matrix.ScaleX, matrix.SkewY, matrix.SkewX, matrix.ScaleY, matrix.TransX, matrix.TransY);
  cairo_transform(cairo, &m);
  RsvgRectangle viewport{0, 0, width, height};
  GError* error = nullptr;
  // Cairo keeps errors in its context instead of returning them, so its status is asked for too.
  bool drawn = rsvg_handle_render_document(Handle, cairo, &viewport, &error) && cairo_status(cairo) == CAIRO_STATUS_SUCCESS;
  if (error != nullptr) g_error_free(error);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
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
