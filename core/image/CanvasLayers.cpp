// Layers of the canvas: Cairo groups, laid back at their restore through the
// layer paint's colour filter, image filter, blend mode and alpha.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "core/Errors.h"
#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/ImageFilter.h"
#include "core/image/SurfaceLimit.h"

namespace gr {

// Opens, discards and lays down layers. Each open save has an entry in Degenerate, Clipped and
// Layers beside its cairo_save, and a layer adds a Cairo group on top, so these must be pushed and
// popped together. Undoing runs in reverse: the group is popped first, then the Cairo state is
// restored. CompositeLayer pops the group itself, then either paints it directly or copies its
// pixels out to run the filters before painting.
cairo_operator_t CanvasOperator(BlendMode mode);

void Canvas::SaveLayer(const Rect* bounds, const Paint* paint) {
  cairo_save(Cairo);
  Degenerate.push_back(Degenerate.back());
  Clipped.push_back(Clipped.back() || bounds);
  Layers.emplace_back(paint ? *paint : Paint{});
  if (bounds) {
    // The bounds rounded out to whole device pixels, as a hard clip.
    int left = 0, top = 0, right = 0, bottom = 0;
    // Empty bounds become a 0 x 0 clip, so nothing drawn in the layer shows, yet the save is still
    // opened and its Restore stays matched.
    if (!DeviceBounds(*bounds, left, top, right, bottom)) left = top = right = bottom = 0;
    cairo_matrix_t ctm;
    cairo_get_matrix(Cairo, &ctm);
    cairo_identity_matrix(Cairo);
    cairo_new_path(Cairo);
    cairo_rectangle(Cairo, left, top, right - left, bottom - top);
    cairo_clip(Cairo);
    cairo_set_matrix(Cairo, &ctm);
  }
  // Pushed after the clip, because Cairo sizes the group's surface by the clip in force.
  cairo_push_group_with_content(Cairo, CAIRO_CONTENT_COLOR_ALPHA);
}

void Canvas::SaveLayerAlpha(const Rect* bounds, uint8_t alpha) {
  Paint paint;
  paint.Colour = static_cast<uint32_t>(alpha) << 24;
  SaveLayer(bounds, &paint);
}

void Canvas::Abandon(int count) {
  // The floor of 1 keeps the canvas's base state even for a count of 0.
  while (SaveCount() > std::max(count, 1)) {
    if (Layers.back()) cairo_pattern_destroy(cairo_pop_group(Cairo));
    cairo_restore(Cairo);
    Degenerate.pop_back();
    Clipped.pop_back();
    Layers.pop_back();
  }
}

void Canvas::CompositeLayer(const Paint& paint) {
  cairo_pattern_t* group = cairo_pop_group(Cairo);
  const double alpha = paint.Alpha() / 255.0;
  cairo_save(Cairo);
  cairo_set_operator(Cairo, CanvasOperator(paint.Blend));
  if (!paint.ImageFilter && !paint.ColourFilter) {
    cairo_set_source(Cairo, group);
    cairo_paint_with_alpha(Cairo, alpha);
  } else {
    cairo_surface_t* groupSurface = nullptr;
    cairo_pattern_get_surface(group, &groupSurface);
    cairo_surface_flush(groupSurface);
    if (cairo_surface_get_type(groupSurface) != CAIRO_SURFACE_TYPE_IMAGE) {
      cairo_restore(Cairo);
      cairo_pattern_destroy(group);
      throw ArgumentError("cannot filter a layer that is not held in memory");
    }
    const int w = cairo_image_surface_get_width(groupSurface), h = cairo_image_surface_get_height(groupSurface);
    const int stride = cairo_image_surface_get_stride(groupSurface);
    const unsigned char* data = cairo_image_surface_get_data(groupSurface);
    double ox = 0.0, oy = 0.0;
    cairo_surface_get_device_offset(groupSurface, &ox, &oy);
    PixelBuffer layer(w, h);
    for (int y = 0; y < h; ++y) {
      // Cairo's stride may be wider than w pixels, while the buffer's rows are packed, so rows are
      // copied one by one.
      std::memcpy(&layer.Pixels[static_cast<size_t>(y) * static_cast<size_t>(w)], data + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(w) * 4);
    }
    if (paint.ColourFilter) {
      for (int y = 0; y < h; ++y) paint.ColourFilter->FilterRow(&layer.Pixels[static_cast<size_t>(y) * w], w);
    }
    if (paint.ImageFilter) layer = paint.ImageFilter->Apply(layer);
    CheckDrawingSurface(layer.Width, layer.Height);
    cairo_surface_t* filtered = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(layer.Pixels.data()), CAIRO_FORMAT_ARGB32, layer.Width, layer.Height,
        layer.Width * 4);
    // The layer's pixel (0, 0) lies at device (-ox, -oy).
    cairo_identity_matrix(Cairo);
    // For a group that starts at device (10, 20) the offset is (-10, -20), so the picture lands at
    // (10, 20).
    cairo_set_source_surface(Cairo, filtered, -ox, -oy);
    cairo_paint_with_alpha(Cairo, alpha);
    // Replacing the source makes the context let go of the surface before the pixels in layer are
    // freed.
    cairo_set_source_rgba(Cairo, 0, 0, 0, 0);
    cairo_surface_finish(filtered);
    cairo_surface_destroy(filtered);
  }
  cairo_restore(Cairo);
  cairo_pattern_destroy(group);
}

}  // namespace gr
