/*
 * Draws something onto a layer of its own, blurs that layer and paints it back through the
 * canvas's clip. Draw ties the steps together: Reach picks the device rectangle, Blurred renders
 * and blurs into it, and Lay paints the result. The same Area must go to Blurred and Lay, since
 * its corner is taken off before drawing and put back when painting.
 */
#include "core/image/MaskBlur.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "core/image/BlurImageFilter.h"
#include "core/image/SurfaceLimit.h"

namespace gr {
cairo_operator_t CanvasOperator(BlendMode mode);
}

namespace gr::MaskBlur {
namespace {

// The length that a unit step along x has after the matrix, so a rotation alone leaves it at 1 and
// Scale(2, 2) gives 2.
float DeviceScale(const Canvas& canvas) {
  const Matrix m = canvas.TotalMatrix();
  return std::hypot(m.ScaleX, m.SkewY);
}

}  // namespace

Area Reach(Canvas& canvas, float sigma) {
  cairo_t* cr = canvas.Context();
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  // Clip extents come back in user space, so the identity matrix makes them device pixels; the
  // caller's matrix is put back straight after.
  cairo_identity_matrix(cr);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_set_matrix(cr, &saved);
  x1 = std::max(x1, 0.0);
  y1 = std::max(y1, 0.0);
  x2 = std::min(x2, static_cast<double>(canvas.Width()));
  y2 = std::min(y2, static_cast<double>(canvas.Height()));
  if (!(x2 > x1) || !(y2 > y1)) return {};
  const float deviceSigma = std::isfinite(sigma) && sigma > 0 ? sigma * DeviceScale(canvas) : 0.0f;
  // The cap comes before the cast and bounds the layer's size. A device sigma of 2 gives ceil(6) +
  // 1 = 7, so a clip from x 10 to 50 yields Left 3 and Width 54.
  const int margin = deviceSigma > 0 ? static_cast<int>(std::ceil(3 * std::min(deviceSigma, BlurImageFilter::MaxSigma))) + 1 : 0;
  Area area;
  area.Left = static_cast<int>(std::floor(x1)) - margin;
  area.Top = static_cast<int>(std::floor(y1)) - margin;
  area.Width = static_cast<int>(std::ceil(x2)) + margin - area.Left;
  area.Height = static_cast<int>(std::ceil(y2)) + margin - area.Top;
  return area;
}

PixelBuffer Blurred(Canvas& canvas, float sigma, const Area& area, const std::function<void(Canvas&)>& draw) {
  if (area.Width <= 0 || area.Height <= 0) return {};
  CheckDrawingSurface(area.Width, area.Height);
  PixelBuffer layer(area.Width, area.Height);
  std::fill(layer.Pixels.begin(), layer.Pixels.end(), 0u);
  {
    Canvas inner(layer);
    // Translating before Concat makes the shift act last, in device pixels: the area's corner
    // lands on the layer's pixel (0, 0) whatever the canvas's matrix is.
    inner.Translate(static_cast<float>(-area.Left), static_cast<float>(-area.Top));
    inner.Concat(canvas.TotalMatrix());
    draw(inner);
    inner.Flush();
  }
  const float deviceSigma = std::isfinite(sigma) && sigma > 0 ? sigma * DeviceScale(canvas) : 0.0f;
  if (deviceSigma <= 0) return layer;
  return BlurImageFilter::Blur(layer, deviceSigma, deviceSigma, TileMode::Decal);
}

void Lay(Canvas& canvas, const PixelBuffer& picture, const Area& area, uint8_t alpha, BlendMode blend) {
  if (picture.Width <= 0 || picture.Height <= 0 || alpha == 0) return;
  cairo_t* cr = canvas.Context();
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(picture.Pixels.data())), CAIRO_FORMAT_ARGB32,
      picture.Width, picture.Height, picture.Width * 4);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_operator(cr, CanvasOperator(blend));
  // With the identity matrix and a whole-pixel corner, each picture pixel falls on exactly one
  // device pixel.
  cairo_set_source_surface(cr, surface, area.Left, area.Top);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint_with_alpha(cr, alpha / 255.0);
  cairo_restore(cr);
  // The surface borrows the picture's pixels, so it is finished before the caller can free them.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

void Draw(Canvas& canvas, float sigma, const std::function<void(Canvas&)>& draw) {
  if (!(std::isfinite(sigma) && sigma > 0)) {
    draw(canvas);
    return;
  }
  const Area area = Reach(canvas, sigma);
  Lay(canvas, Blurred(canvas, sigma, area, draw), area);
}

}  // namespace gr::MaskBlur
