/*
 * Draws paths, images and plain fills through Cairo on pixels that the caller provides. DrawPath
 * settles where the paint comes from, a plain colour or a shaded tile; Compose then picks the way
 * to blend and calls back for the source and the shape, and Shape turns the path into fills and
 * strokes on the current context. Save and Restore move Cairo's own state and three parallel
 * stacks together; one of these marks a singular matrix, under which path and image drawings do
 * nothing. DrawMarkPath is a shorter way for simple paints that leaves Cairo's settings changed.
 */
#include "core/image/Canvas.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/image/ColourFilter.h"
#include "core/image/ImageFilter.h"
#include "core/image/Shader.h"
#include "core/image/SurfaceLimit.h"

namespace gr {

// A new mode needs a case here and, where Cairo lets its operator act outside the shape, an entry
// in ReachesBeyondShape too, since Compose chooses its way of blending by that test.
cairo_operator_t CanvasOperator(BlendMode mode) {
  switch (mode) {
    case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Src: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::Dst: return CAIRO_OPERATOR_DEST;
    case BlendMode::SrcOver: return CAIRO_OPERATOR_OVER;
    case BlendMode::DstOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::SrcIn: return CAIRO_OPERATOR_IN;
    case BlendMode::DstIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::SrcOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::DstOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::SrcATop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::DstATop: return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::Xor: return CAIRO_OPERATOR_XOR;
    case BlendMode::Plus: return CAIRO_OPERATOR_ADD;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  // Reached for a value that matches no case above, which then draws as SrcOver.
  return CAIRO_OPERATOR_OVER;
}

namespace {

cairo_operator_t ToCairo(BlendMode mode) { return CanvasOperator(mode); }

// Cairo lets these operators change the destination outside the shape; a
// drawing must only touch what it covers, so they go through a coverage mask.
bool ReachesBeyondShape(BlendMode mode) {
  // Src and Clear replace pixels too, but Cairo keeps those two within the shape, so they can be
  // drawn directly.
  return mode == BlendMode::SrcIn || mode == BlendMode::DstIn || mode == BlendMode::SrcOut ||
         mode == BlendMode::DstATop;
}

// A straight 0xAARRGGBB colour as Cairo's red, green, blue and alpha.
std::array<double, 4> CairoRgba(uint32_t colour) {
  // 0x80FF0000 gives 1, 0, 0 and about 0.502. The channels stay straight because Cairo multiplies
  // them by alpha itself.
  return {((colour >> 16) & 255u) / 255.0, ((colour >> 8) & 255u) / 255.0, (colour & 255u) / 255.0,
          (colour >> 24) / 255.0};
}

void SetColour(cairo_t* cr, uint32_t colour) {
  const std::array<double, 4> c = CairoRgba(colour);
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
}

// Whether cr's source is already the plain colour SetColour would set.
bool SourceIsColour(cairo_t* cr, uint32_t colour) {
  cairo_pattern_t* source = cairo_get_source(cr);
  std::array<double, 4> now{};
  // Comparing doubles exactly works because both sides come from the same division by 255; a
  // mismatch would merely cost setting the source again.
  return cairo_pattern_get_type(source) == CAIRO_PATTERN_TYPE_SOLID &&
         cairo_pattern_get_rgba(source, &now[0], &now[1], &now[2], &now[3]) == CAIRO_STATUS_SUCCESS &&
         now == CairoRgba(colour);
}

cairo_matrix_t ToCairo(const Matrix& m) {
  cairo_matrix_t c;
  // Cairo takes the matrix column by column, so SkewY comes before SkewX; swapped, a rotation
  // would turn the other way.
  cairo_matrix_init(&c, m.ScaleX, m.SkewY, m.SkewX, m.ScaleY, m.TransX, m.TransY);
  return c;
}

bool Invertible(const cairo_matrix_t& m) {
  // A NaN determinant is unequal to zero, so the finite test is what catches it. The translation
  // plays no part in the determinant and is tested by itself.
  double det = m.xx * m.yy - m.xy * m.yx;
  return det != 0.0 && std::isfinite(det) && std::isfinite(m.x0) && std::isfinite(m.y0);
}

}  // namespace

void CheckSurface(cairo_surface_t* surface) {
  // Takes over the caller's reference on failure: the surface is destroyed before the throw, so
  // the caller must not touch or destroy it again. On success ownership is unchanged.
  cairo_status_t status = cairo_surface_status(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::string message = cairo_status_to_string(status);
    cairo_surface_destroy(surface);
    throw ArgumentError("cannot draw on the picture: " + message);
  }
}

// A surface for a stand-alone premultiplied tile owned by the caller.
cairo_surface_t* TileSurface(uint32_t* pixels, int width, int height) {
  // The surface points at the caller's pixels without copying them. They must outlive it, and the
  // caller has to finish and destroy it, as DrawPath does.
  CheckDrawingSurface(width, height);
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                           CAIRO_FORMAT_ARGB32, width, height, width * 4);
  CheckSurface(s);
  return s;
}

Canvas::Canvas(cairo_surface_t* surface, int width, int height)
    : Surface(surface), SurfaceWidth(width), SurfaceHeight(height) {
  // When this throws, the destructor does not run for the half-built canvas, so the release inside
  // CheckSurface is what frees the surface.
  CheckSurface(Surface);
  Cairo = cairo_create(Surface);
  // Each stack starts with one entry for the unsaved state, so back() is valid from here on and a
  // size of 1 means that no save is open.
  Degenerate.push_back(false);
  Clipped.push_back(false);
  Layers.emplace_back();
}

// The size is checked before Cairo sees the pixels: past its limit it would
// write out of bounds instead of failing.
Canvas::Canvas(uint32_t* pixels, int width, int height)
    : Canvas((CheckDrawingSurface(width, height), cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32,
                                                 std::max(0, width), std::max(0, height), std::max(0, width) * 4)),
             std::max(0, width), std::max(0, height)) {}

Canvas Canvas::OverMask(uint8_t* mask, int width, int height, int stride) {
  // Cairo rounds A8 rows up to a multiple of 4 bytes, so a width of 10 needs a stride of 12; a
  // tightly packed 10 is refused, and so is a longer row.
  if (stride != cairo_format_stride_for_width(CAIRO_FORMAT_A8, width)) {
    throw ArgumentError("mask rows of " + std::to_string(stride) + " bytes do not suit a width of " +
                        std::to_string(width));
  }
  CheckDrawingSurface(width, height, 1);
  return Canvas(cairo_image_surface_create_for_data(mask, CAIRO_FORMAT_A8, width, height, stride), width, height);
}

Canvas::Canvas(Canvas&& other) noexcept
    : Surface(other.Surface),
      Cairo(other.Cairo),
      SurfaceWidth(other.SurfaceWidth),
      SurfaceHeight(other.SurfaceHeight),
      Degenerate(std::move(other.Degenerate)),
      Clipped(std::move(other.Clipped)),
      Layers(std::move(other.Layers)) {
  // With both pointers null the other canvas's destructor releases nothing. Its stacks have been
  // moved away as well, so it must not be drawn on afterwards.
  other.Surface = nullptr;
  other.Cairo = nullptr;
}

Canvas::~Canvas() {
  if (Cairo) cairo_destroy(Cairo);
  if (Surface) {
    // Finishing ends Cairo's use of the caller's pixels even if something else still holds a
    // reference to the surface. The context goes first because it draws on that surface.
    cairo_surface_finish(Surface);
    cairo_surface_destroy(Surface);
  }
}

void Canvas::Save() {
  cairo_save(Cairo);
  // The copy lets a singular matrix outside the save keep drawing switched off inside it, while
  // one set inside is forgotten on Restore.
  Degenerate.push_back(Degenerate.back());
  Clipped.push_back(Clipped.back());
  Layers.emplace_back();
}

void Canvas::Restore() {
  if (Degenerate.size() < 2) return;  // more restores than saves: nothing to undo
  // The layer is composited while its Cairo state and its stack entry still exist; both are
  // dropped just below.
  if (Layers.back()) CompositeLayer(*Layers.back());
  cairo_restore(Cairo);
  Degenerate.pop_back();
  Clipped.pop_back();
  Layers.pop_back();
}

void Canvas::Translate(float dx, float dy) { Concat(Matrix::Translate(dx, dy)); }
void Canvas::Scale(float sx, float sy) { Concat(Matrix::Scale(sx, sy)); }
void Canvas::RotateDegrees(float degrees) { Concat(Matrix::RotateDegrees(degrees)); }

void Canvas::Concat(const Matrix& matrix) {
  if (Degenerate.back()) return;
  cairo_matrix_t m = ToCairo(matrix), current, combined;
  cairo_get_matrix(Cairo, &current);
  // The new matrix acts on coordinates first and the current one after it, so Translate followed
  // by Scale scales about the translated origin.
  cairo_matrix_multiply(&combined, &m, &current);
  // A singular transformation squeezes everything to nothing: draw nothing
  // until it is restored (Cairo itself would stop working).
  if (!Invertible(combined)) {
    // Cairo keeps its last invertible matrix, and Restore brings drawing back by popping this
    // flag. Scale(0, 1), for example, has determinant 0 and ends here.
    Degenerate.back() = true;
    return;
  }
  cairo_set_matrix(Cairo, &combined);
}

Matrix Canvas::TotalMatrix() const {
  cairo_matrix_t m;
  cairo_get_matrix(Cairo, &m);
  // Here the values go row by row and are narrowed to float; UserToDevice below hands out the same
  // matrix in Cairo's column order and in full double precision.
  return Matrix::Affine(static_cast<float>(m.xx), static_cast<float>(m.xy), static_cast<float>(m.x0),
                        static_cast<float>(m.yx), static_cast<float>(m.yy), static_cast<float>(m.y0));
}

AffineMap Canvas::UserToDevice() const {
  cairo_matrix_t m;
  cairo_get_matrix(Cairo, &m);
  return AffineMap{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void Canvas::ClipRect(const Rect& rect, bool antiAlias) {
  if (Degenerate.back()) return;
  cairo_new_path(Cairo);
  cairo_rectangle(Cairo, rect.Left, rect.Top, static_cast<double>(rect.Right) - rect.Left,
                  static_cast<double>(rect.Bottom) - rect.Top);
  // The clip takes the antialias setting in force when it is made, so the setting is changed just
  // around it and then put back for later drawings.
  cairo_antialias_t saved = cairo_get_antialias(Cairo);
  cairo_set_antialias(Cairo, antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_clip(Cairo);
  Clipped.back() = true;
  cairo_set_antialias(Cairo, saved);
}

bool Canvas::DeviceBounds(const Rect& rect, int& left, int& top, int& right, int& bottom) const {
  if (Degenerate.back()) return false;
  double xs[4] = {rect.Left, rect.Right, rect.Right, rect.Left};
  double ys[4] = {rect.Top, rect.Top, rect.Bottom, rect.Bottom};
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  // All four corners are mapped because a rotation can make any of them the outermost: a 10 by 10
  // square turned by 45 degrees spans about 14.1 pixels.
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(Cairo, &xs[i], &ys[i]);
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
    l = std::min(l, xs[i]), r = std::max(r, xs[i]);
    t = std::min(t, ys[i]), b = std::max(b, ys[i]);
  }
  double cl, ct, cr, cb;
  cairo_save(Cairo);
  // Under the identity matrix the clip extents come back in device pixels, the units of the mapped
  // corners.
  cairo_identity_matrix(Cairo);
  cairo_clip_extents(Cairo, &cl, &ct, &cr, &cb);
  cairo_restore(Cairo);
  // Limiting to the clip and the surface comes before the conversion to int, since corners such as
  // Compose's 1e9 under a scale of 100 would not fit one.
  l = std::max({l, cl, 0.0}), t = std::max({t, ct, 0.0});
  r = std::min({r, cr, static_cast<double>(SurfaceWidth)}), b = std::min({b, cb, static_cast<double>(SurfaceHeight)});
  if (!(l < r && t < b)) return false;
  // Rounding outward keeps partly covered pixels: 2.3 to 5.1 becomes 2 to 6. The four outputs are
  // written just when the result is true.
  left = static_cast<int>(std::floor(l)), top = static_cast<int>(std::floor(t));
  right = static_cast<int>(std::ceil(r)), bottom = static_cast<int>(std::ceil(b));
  return true;
}

bool Canvas::QuickReject(const Rect& rect) const {
  // True means the drawing can be skipped. The rectangle is taken as it is, so the reach of a
  // stroke has to be included by the caller.
  if (!std::isfinite(rect.Left) || !std::isfinite(rect.Top) || !std::isfinite(rect.Right) ||
      !std::isfinite(rect.Bottom)) {
    return true;
  }
  int l, t, r, b;
  return !DeviceBounds(rect, l, t, r, b);
}

void Canvas::SetPath(const Path& path) {
  cairo_new_path(Cairo);
  // k walks through Points as the verbs ask: one for Move and Line, two for Quad, three for Cubic,
  // none for Close. Points must hold at least that many.
  size_t k = 0;
  double cx = 0.0, cy = 0.0;
  for (PathVerb verb : path.Verbs) {
    switch (verb) {
      case PathVerb::Move:
        cx = path.Points[k].X, cy = path.Points[k].Y;
        cairo_move_to(Cairo, cx, cy);
        k += 1;
        break;
      case PathVerb::Line:
        cx = path.Points[k].X, cy = path.Points[k].Y;
        cairo_line_to(Cairo, cx, cy);
        k += 1;
        break;
      case PathVerb::Quad: {
        // The same curve as a cubic: controls two thirds of the way to the quad's control.
        double qx = path.Points[k].X, qy = path.Points[k].Y;
        double ex = path.Points[k + 1].X, ey = path.Points[k + 1].Y;
        // From (0, 0) with control (3, 6) to (6, 0), the cubic's controls become (2, 4) and (4,
        // 4).
        cairo_curve_to(Cairo, cx + 2.0 / 3.0 * (qx - cx), cy + 2.0 / 3.0 * (qy - cy), ex + 2.0 / 3.0 * (qx - ex),
                       ey + 2.0 / 3.0 * (qy - ey), ex, ey);
        cx = ex, cy = ey;
        k += 2;
        break;
      }
      case PathVerb::Cubic:
        cairo_curve_to(Cairo, path.Points[k].X, path.Points[k].Y, path.Points[k + 1].X, path.Points[k + 1].Y,
                       path.Points[k + 2].X, path.Points[k + 2].Y);
        cx = path.Points[k + 2].X, cy = path.Points[k + 2].Y;
        k += 3;
        break;
      case PathVerb::Close:
        cairo_close_path(Cairo);
        break;
    }
  }
  // The fill rule belongs to the context and not to the path, so it is set each time the path is.
  cairo_set_fill_rule(Cairo, path.Rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

void Canvas::Compose(const Paint& paint, bool antiAlias, const std::function<void(cairo_t*)>& source,
                     const std::function<void()>& shape) {
  if (Degenerate.back()) return;
  cairo_antialias_t aa = antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE;
  // The save and restore keep the operator, source, antialiasing and line settings of this drawing
  // from reaching the next one.
  if (!ReachesBeyondShape(paint.Blend)) {
    cairo_save(Cairo);
    cairo_set_antialias(Cairo, aa);
    cairo_set_operator(Cairo, ToCairo(paint.Blend));
    source(Cairo);
    shape();
    cairo_restore(Cairo);
    return;
  }
  // Blend the whole clip area into a copy, record the shape's coverage, and
  // let the coverage choose between the copy and the old pixels.
  int left, top, right, bottom;
  // The huge rectangle leaves the clip and the surface as the real limits, so the temporary
  // surfaces are no larger than the area that can change.
  if (!DeviceBounds(Rect{-1e9f, -1e9f, 1e9f, 1e9f}, left, top, right, bottom)) return;
  int w = right - left, h = bottom - top;
  cairo_matrix_t ctm, shifted;
  cairo_get_matrix(Cairo, &ctm);
  cairo_matrix_t offset;
  cairo_matrix_init_translate(&offset, -left, -top);
  // Both temporary surfaces start at device pixel (left, top), so the canvas matrix is followed by
  // a shift that brings this pixel to their origin.
  cairo_matrix_multiply(&shifted, &ctm, &offset);

  cairo_surface_t* coverage = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  CheckSurface(coverage);
  cairo_t* coverageContext = cairo_create(coverage);
  cairo_set_matrix(coverageContext, &shifted);
  cairo_set_antialias(coverageContext, aa);
  cairo_set_source_rgba(coverageContext, 0, 0, 0, 1);
  // The shape callback draws on the member context, so the coverage context stands in for it while
  // it runs. It must be swapped back before source is called, because SourceTile compares against
  // the canvas's own matrix.
  std::swap(Cairo, coverageContext);
  shape();
  std::swap(Cairo, coverageContext);
  cairo_destroy(coverageContext);

  // Inside a layer the pixels below are the layer's (its surface keeps the
  // device offset, so device coordinates still hold).
  cairo_surface_t* target = cairo_get_group_target(Cairo);
  cairo_surface_flush(target);
  cairo_surface_t* blended = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  CheckSurface(blended);
  cairo_t* blendContext = cairo_create(blended);
  cairo_set_source_surface(blendContext, target, -left, -top);
  cairo_set_operator(blendContext, CAIRO_OPERATOR_SOURCE);
  cairo_paint(blendContext);
  // The copy above needed the identity matrix; the source needs the shifted one, so that it lands
  // where it would on the canvas.
  cairo_set_matrix(blendContext, &shifted);
  cairo_set_operator(blendContext, ToCairo(paint.Blend));
  source(blendContext);
  cairo_paint(blendContext);
  cairo_destroy(blendContext);

  cairo_save(Cairo);
  cairo_identity_matrix(Cairo);
  // With a mask, Cairo's source operator mixes by coverage: 0 keeps the old pixel, 255 takes the
  // blended one, and 128 gives about half of each. The canvas's clip still applies here.
  cairo_set_operator(Cairo, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(Cairo, blended, left, top);
  cairo_mask_surface(Cairo, coverage, left, top);
  cairo_restore(Cairo);
  cairo_surface_destroy(blended);
  cairo_surface_destroy(coverage);
}

void Canvas::Clear(uint32_t colour) {
  cairo_save(Cairo);
  // Replaces colour and alpha instead of blending, within the current clip. The matrix does not
  // matter to a paint, so this also works while the matrix is marked singular.
  cairo_set_operator(Cairo, CAIRO_OPERATOR_SOURCE);
  SetColour(Cairo, colour);
  cairo_paint(Cairo);
  cairo_restore(Cairo);
}

namespace {

// Before drawing fill and stroke as one shape: clips to the device pixels
// the stroked path can reach (so the group below stays small) and opens an
// alpha group in which both only gather coverage.
void BeginUnion(cairo_t* cr, const Paint& paint) {
  double x1, y1, x2, y2;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  double xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    left = std::min(left, xs[i]), right = std::max(right, xs[i]);
    top = std::min(top, ys[i]), bottom = std::max(bottom, ys[i]);
  }
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // The root of the summed squares is at least the greatest stretch in any direction, so the reach
  // is not too small under rotation or uneven scaling.
  const double stretch = std::sqrt(m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy);
  // The 1.5 covers the corners of square caps, which lie about 1.414 half-widths out. A width of
  // 4, a miter limit of 4 and a scale of 2 give 8 × 2.83 + 2, about 24.6 pixels.
  const double reach = 0.5 * paint.StrokeWidth * std::max(1.5, static_cast<double>(paint.MiterLimit)) * stretch + 2.0;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, std::floor(left - reach), std::floor(top - reach),
                  std::ceil(right + reach) - std::floor(left - reach), std::ceil(bottom + reach) - std::floor(top - reach));
  cairo_clip(cr);
  cairo_set_matrix(cr, &m);
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
}

// Lays the paint once through the gathered coverage.
void EndUnion(cairo_t* cr) {
  // Popping the group brings back the operator and source that were set before it, so the mask is
  // laid with the paint's own. The restore at the end matches the save in BeginUnion and removes
  // its clip.
  cairo_pattern_t* coverage = cairo_pop_group(cr);
  cairo_mask(cr, coverage);
  cairo_pattern_destroy(coverage);
  cairo_restore(cr);
}

// Dashes as Cairo takes them, when the paint has a usable pattern.
bool SetDashes(cairo_t* cr, const Paint& paint) {
  // The check comes first because negative or all-zero lengths would put the Cairo context into a
  // lasting error state.
  if (!Canvas::DashesUsable(paint)) return false;
  std::vector<double> lengths(paint.DashIntervals.begin(), paint.DashIntervals.end());
  cairo_set_dash(cr, lengths.data(), static_cast<int>(lengths.size()), paint.DashPhase);
  return true;
}

// Device bounds a drawing of the path with the paint can reach.
Rect ReachBounds(const Path& path, const Paint& paint) {
  Rect b = path.Bounds();
  if (paint.Style != PaintStyle::Fill) {
    // Measured in the path's own units, before the matrix: a width of 4 with a miter limit of 4
    // adds 9 on each side. DeviceBounds maps the result to pixels.
    const float reach = 0.5f * paint.StrokeWidth * std::max(1.5f, paint.MiterLimit) + 1.0f;
    b = Rect{b.Left - reach, b.Top - reach, b.Right + reach, b.Bottom + reach};
  }
  return b;
}

}  // namespace

void Canvas::SourceTile(cairo_t* cr, cairo_surface_t* tile, int left, int top) const {
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // Where the device origin lies in this context (a blend copy is shifted).
  double ox = 0.0, oy = 0.0;
  if (cr != Cairo) {
    cairo_matrix_t mine;
    cairo_get_matrix(Cairo, &mine);
    // For a blend copy starting at device pixel 100, ox is -100, so a tile at 120 is placed at 20
    // in the copy.
    ox = ctm.x0 - mine.x0, oy = ctm.y0 - mine.y0;
  }
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, tile, left + ox, top + oy);
  // Cairo fixes a source's position when it is set, so putting the matrix back does not move the
  // tile.
  cairo_set_matrix(cr, &ctm);
}

void Canvas::DrawPath(const Path& path, const Paint& paint) {
  if (paint.ImageFilter) {
    // Drawn into a layer that the filter changes, laid with the paint's mode.
    Paint layer;
    layer.Blend = paint.Blend;
    layer.ImageFilter = paint.ImageFilter;
    Paint inner = paint;
    // Clearing the filter ends the recursion, and SrcOver inside the layer keeps the paint's mode
    // from being applied twice.
    inner.ImageFilter = nullptr;
    inner.Blend = BlendMode::SrcOver;
    SaveLayer(nullptr, &layer);
    DrawPath(path, inner);
    Restore();
    return;
  }
  if (paint.Style == PaintStyle::Stroke && !(paint.StrokeWidth > 0.0f) && DashesUsable(paint)) {
    // A hairline is stroked in device pixels, but its dashes are measured
    // along the path: cut them first.
    Paint solid = paint;
    // Without its intervals the paint does not come back to this branch, and the cut pieces are
    // stroked as solid hairlines.
    solid.DashIntervals.clear();
    DrawPath(DashPath(path, paint), solid);
    return;
  }
  uint32_t shaderColour = 0;
  const bool plainColour = !paint.Shader || paint.Shader->IsColour(&shaderColour);
  uint32_t colour = paint.Colour;
  if (paint.Shader && plainColour) {
    // A colour shader's colour with the paint's alpha.
    uint32_t sa = shaderColour >> 24;
    // Alphas multiply with rounding: 128 and 128 give 16511 / 255, so 64. The channels below are
    // divided by the shader's own alpha, as its colour is premultiplied: 64 under alpha 128
    // becomes 128. An alpha of 0 skips that division.
    colour = sa == 0 ? 0u : ((sa * paint.Alpha() + 127u) / 255u) << 24;
    for (int shift = 0; shift < 24 && sa != 0; shift += 8) {
      colour |= std::min(255u, (((shaderColour >> shift) & 255u) * 255u + sa / 2) / sa) << shift;
    }
  }
  if (plainColour && paint.ColourFilter) {
    // The filter works on premultiplied colours while SetColour takes straight ones, so the colour
    // is converted both ways: 0x80FF0000 goes in as 0x80800000 and, if unchanged, comes back as it
    // was.
    uint32_t a = colour >> 24, premul = a << 24;
    for (int shift = 0; shift < 24; shift += 8) premul |= ((((colour >> shift) & 255u) * a + 127u) / 255u) << shift;
    premul = paint.ColourFilter->Filter(premul);
    a = premul >> 24;
    colour = a << 24;
    for (int shift = 0; shift < 24 && a != 0; shift += 8) {
      colour |= std::min(255u, (((premul >> shift) & 255u) * 255u + a / 2) / a) << shift;
    }
  }
  // Owns the pixels that tileSurface points at, so it has to stay in place until the surface is
  // finished at the end.
  PixelBuffer tile;
  cairo_surface_t* tileSurface = nullptr;
  int left = 0, top = 0;
  if (!plainColour) {
    int right, bottom;
    if (!DeviceBounds(ReachBounds(path, paint), left, top, right, bottom)) return;
    // One spare pixel on each side keeps soft edges inside the tile, beyond which the source would
    // be transparent.
    left = std::max(0, left - 1), top = std::max(0, top - 1);
    right = std::min(SurfaceWidth, right + 1), bottom = std::min(SurfaceHeight, bottom + 1);
    if (!ShadeTile(paint, left, top, right, bottom, tile)) return;
    tileSurface = TileSurface(tile.Pixels.data(), tile.Width, tile.Height);
  }
  // Compose may pass a blend copy instead of the canvas's context, so the source has to be set on
  // the cr it is given.
  auto source = [&](cairo_t* cr) {
    if (tileSurface) {
      SourceTile(cr, tileSurface, left, top);
    } else {
      SetColour(cr, colour);
    }
  };
  auto shape = [&] { Shape(path, paint); };
  Compose(paint, paint.AntiAlias, source, shape);
  if (tileSurface) {
    cairo_surface_finish(tileSurface);
    cairo_surface_destroy(tileSurface);
  }
}

void Canvas::Shape(const Path& path, const Paint& paint) {
  // Fill and stroke overlap along half the stroke's width. Laid one after the other at half
  // opacity, that band would come out at 75 percent, so both are gathered as coverage and painted
  // once.
  const bool both = paint.Style == PaintStyle::StrokeAndFill;
  if (both) {
    // BeginUnion measures the current path and then discards it, so the path is set here and again
    // for the fill; filling uses it up too, hence the third time for the stroke.
    SetPath(path);
    BeginUnion(Cairo, paint);
  }
  if (paint.Style != PaintStyle::Stroke) {
    SetPath(path);
    cairo_fill(Cairo);
  }
  if (paint.Style != PaintStyle::Fill) {
    SetPath(path);
    cairo_set_line_cap(Cairo, paint.Cap == StrokeCap::Round    ? CAIRO_LINE_CAP_ROUND
                              : paint.Cap == StrokeCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                               : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cairo, paint.Join == StrokeJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                               : paint.Join == StrokeJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                 : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(Cairo, paint.MiterLimit);
    // Nothing here clears dashes for a paint that has none. Compose's save and restore, and
    // DrawMarkPath passing dashed paints on to DrawPath, keep one drawing's dashes out of the
    // next.
    SetDashes(Cairo, paint);
    if (paint.StrokeWidth > 0.0f) {
      cairo_set_line_width(Cairo, paint.StrokeWidth);
      cairo_stroke(Cairo);
    } else {
      // A hairline: one device pixel wide whatever the transformation.
      cairo_matrix_t ctm;
      cairo_get_matrix(Cairo, &ctm);
      // The path's points were turned into device coordinates when they were added, so the
      // identity matrix changes the pen and not the outline.
      cairo_identity_matrix(Cairo);
      cairo_set_line_width(Cairo, 1.0);
      cairo_stroke(Cairo);
      cairo_set_matrix(Cairo, &ctm);
    }
  }
  if (both) EndUnion(Cairo);
}

void Canvas::DrawMarkPath(const Path& path, const Paint& paint) {
  // Plain colours, modes that reach no further than the shape, fills and
  // strokes of a width without dashes: what the mark leaves set is then
  // set anew by the next one.
  const bool filledOrStroked =
      paint.Style == PaintStyle::Fill || (paint.Style == PaintStyle::Stroke && paint.StrokeWidth > 0.0f);
  const bool plain = !paint.ImageFilter && !paint.Shader && !paint.ColourFilter && !ReachesBeyondShape(paint.Blend) &&
                     filledOrStroked && !DashesUsable(paint);
  if (!plain) {
    DrawPath(path, paint);
    return;
  }
  // Compose, which makes this test for the other drawings, is bypassed here, as are its save and
  // restore.
  if (Degenerate.back()) return;
  cairo_set_antialias(Cairo, paint.AntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(Cairo, ToCairo(paint.Blend));
  // The source stays from the mark before when its colour is the same.
  if (!SourceIsColour(Cairo, paint.Colour)) SetColour(Cairo, paint.Colour);
  Shape(path, paint);
}

void Canvas::DrawRect(const Rect& rect, const Paint& paint) {
  Path path;
  path.AddRect(rect);
  DrawPath(path, paint);
}

void Canvas::DrawImage(const PixelBuffer& image, float x, float y, const SamplingOptions& sampling,
                       const Paint* paint) {
  DrawImageRect(image, Rect{0.0f, 0.0f, static_cast<float>(image.Width), static_cast<float>(image.Height)},
                Rect::FromXYWH(x, y, static_cast<float>(image.Width), static_cast<float>(image.Height)), sampling,
                paint);
}

void Canvas::DrawImageRect(const PixelBuffer& image, const Rect& src, const Rect& dst,
                           const SamplingOptions& sampling, const Paint* paint) {
  DrawImageRectOn(image, src, dst, sampling, paint, nullptr);
}

void Canvas::DrawImageRectOnGrid(const PixelBuffer& image, const Rect& src, const Rect& dst,
                                 const SamplingOptions& sampling, const Paint* paint, const PixelGrid& grid) {
  DrawImageRectOn(image, src, dst, sampling, paint, &grid);
}

void Canvas::DrawImageRectOn(const PixelBuffer& image, const Rect& src, const Rect& dst,
                             const SamplingOptions& sampling, const Paint* paint, const PixelGrid* grid) {
  if (Degenerate.back() || src.IsEmpty() || dst.IsEmpty() || image.Width <= 0 || image.Height <= 0) return;
  if (paint && paint->ImageFilter) {
    Paint layer;
    layer.Blend = paint->Blend;
    layer.ImageFilter = paint->ImageFilter;
    Paint inner = *paint;
    inner.ImageFilter = nullptr;
    inner.Blend = BlendMode::SrcOver;
    SaveLayer(nullptr, &layer);
    DrawImageRect(image, src, dst, sampling, &inner);
    Restore();
    return;
  }
  cairo_matrix_t ctm;
  cairo_get_matrix(Cairo, &ctm);
  AffineMap userToDevice{ctm.xx, ctm.yx, ctm.xy, ctm.yy, ctm.x0, ctm.y0}, deviceToUser;
  if (!userToDevice.Invert(deviceToUser)) return;
  // An empty src or dst has been turned away above, so the scale between them is defined.
  AffineMap userToImage = AffineMap::RectToRect(dst.Left, dst.Top, dst.Width(), dst.Height(), src.Left, src.Top,
                                                src.Width(), src.Height());
  Path outline;
  outline.AddRect(dst);
  Paint plain;
  const Paint& used = paint ? *paint : plain;
  // The combined map leads from a device pixel to an image position. With a canvas scale of 2, a
  // dst of 0 to 50 and a src of 0 to 200, device 40 is user 20 and image 80.
  DrawMapped(image, deviceToUser.Then(userToImage), sampling, outline, used, used.AntiAlias, grid);
}

// Call before reading the pixels directly, so that drawing Cairo still holds back reaches them.
void Canvas::Flush() { cairo_surface_flush(Surface); }

// Call after changing the pixels directly and before drawing again, so that Cairo drops anything
// it has cached of them.
void Canvas::MarkDirty() { cairo_surface_mark_dirty(Surface); }

}  // namespace gr
