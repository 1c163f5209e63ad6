// Drawing a vector picture: into a new buffer of any size, onto a caller's
// canvas, and at its own size as an effect result.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"
#include "core/image/Numerics.h"
#include "core/image/Sampling.h"
#include "core/image/SurfaceLimit.h"
#include "core/vector/VectorPens.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

// Cairo's image surfaces end at 32767 pixels a side.
// Rows per band of the full-size rendering.
constexpr int32_t kBandRows = 256;

void Checkpoint(const CancelToken& token) {
  PauseGate::Wait();
  token.ThrowIfCancellationRequested();
}

// A Cairo context over a picture's own pixels (no copy); released on every
// path out.
class BufferCanvas {
 public:
  explicit BufferCanvas(PixelBuffer& buffer) : BufferCanvas(buffer, 0, buffer.Height) {}
  // Over the rows first .. first + rows - 1 only, in the picture's coordinates.
  BufferCanvas(PixelBuffer& buffer, int32_t first, int32_t rows) {
    CheckDrawingSurface(buffer.Width, rows);
    Surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(buffer.Pixels.data() + static_cast<size_t>(first) * buffer.Width),
        CAIRO_FORMAT_ARGB32, buffer.Width, rows, buffer.Width * 4);
    Context = cairo_create(Surface);
    cairo_translate(Context, 0, -first);
    if (cairo_status(Context) != CAIRO_STATUS_SUCCESS) {
      std::string message = cairo_status_to_string(cairo_status(Context));
      Release();
      throw std::runtime_error("cannot draw: " + message);
    }
  }
  ~BufferCanvas() { Release(); }
  BufferCanvas(const BufferCanvas&) = delete;
  BufferCanvas& operator=(const BufferCanvas&) = delete;

  // Writes everything drawn into the pixels.
  void Finish() { cairo_surface_flush(Surface); }
  cairo_t* Context = nullptr;

 private:
  void Release() {
    if (Context) cairo_destroy(Context);
    if (Surface) cairo_surface_destroy(Surface);
    Context = nullptr;
    Surface = nullptr;
  }
  cairo_surface_t* Surface = nullptr;
};

// Layers pushed on a canvas; whatever is still pushed when an exception
// passes is dropped, so the caller's canvas comes back as it was.
class Layers {
 public:
  explicit Layers(cairo_t* canvas) : Canvas(canvas) {}
  ~Layers() {
    for (; Depth > 0; --Depth) cairo_pattern_destroy(cairo_pop_group(Canvas));
  }
  void Push() {
    cairo_push_group_with_content(Canvas, CAIRO_CONTENT_COLOR_ALPHA);
    ++Depth;
  }
  // Composites the top layer onto the one below with the opacity and blend.
  void Pop(bool multiply, double opacity) {
    cairo_pop_group_to_source(Canvas);
    --Depth;
    cairo_set_operator(Canvas, multiply ? CAIRO_OPERATOR_MULTIPLY : CAIRO_OPERATOR_OVER);
    cairo_paint_with_alpha(Canvas, opacity);
    cairo_set_operator(Canvas, CAIRO_OPERATOR_OVER);
  }

 private:
  cairo_t* Canvas;
  int Depth = 0;
};

// Premultiplies a straight 0xAARRGGBB colour, each channel rounded to nearest.
uint32_t Premultiplied(uint32_t colour) {
  uint32_t a = colour >> 24;
  if (a == 255) return colour;
  auto channel = [&](int shift) { return ((((colour >> shift) & 0xFF) * a + 127) / 255) << shift; };
  return a << 24 | channel(16) | channel(8) | channel(0);
}

}  // namespace

// The settings of a full-size context: antialiased, the seam or outline width.
static void PrepareFullCanvas(cairo_t* canvas, float strokeWidth) {
  cairo_set_antialias(canvas, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_line_cap(canvas, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(canvas, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(canvas, 4.0);
  // A width of 0 or less is a hairline of one pixel (the scale is 1).
  cairo_set_line_width(canvas, strokeWidth > 0.0f ? strokeWidth : 1.0f);
}

// The rows a shape can touch: its points' extent widened by reach; all rows
// when a coordinate is not a number.
static std::pair<float, float> RowsReached(const VectorShape& shape, float reach) {
  float low = INFINITY, high = -INFINITY;
  for (const LoopRef& loop : Items(shape.Loops)) {
    if (!loop) continue;
    auto add = [&](const Point& p) {
      if (std::isnan(p.Y)) low = -INFINITY, high = INFINITY;
      low = std::min(low, p.Y), high = std::max(high, p.Y);
    };
    add(loop->Start);
    for (const VectorSegment& segment : loop->Segments) {
      add(segment.End);
      if (segment.Curve) add(segment.C1), add(segment.C2);
    }
  }
  return {low - reach, high + reach};
}

// One shape at scale 1 without layers: the effect result's fast path.
static void DrawFullShape(const VectorPicture& picture, cairo_t* canvas, const VectorShape& shape) {
  shape.BuildPath(canvas);
  if (picture.Outline) {
    SetSourceColour(canvas, picture.OutlineColor != 0 ? picture.OutlineColor : shape.Color);
    cairo_stroke(canvas);
    return;
  }
  if (shape.Color2 != 0) {
    SetSourceGradient(canvas, shape);
  } else {
    SetSourceColour(canvas, shape.Color);
  }
  if (picture.Stroke > 0.0f) {
    cairo_fill_preserve(canvas);
    // The seam stroke is solid, in the shape's own colour.
    SetSourceColour(canvas, shape.Color);
    cairo_stroke(canvas);
  } else {
    cairo_fill(canvas);
  }
}

// One shape of the picture: its outline in a contours-only picture, else its
// fill and, when smooth, the seam stroke in its own colour that closes the
// hairline gaps antialiasing leaves between neighbours.
static void DrawShape(const VectorPicture& picture, VectorPicture::Pens& pens, const VectorShape& shape,
                      float stroke, bool gradients) {
  if (picture.Outline) {
    pens.Stroke(shape, picture.OutlineColor != 0 ? picture.OutlineColor : shape.Color, *picture.Outline);
    return;
  }
  pens.Fill(shape, gradients);
  if (pens.Smooth && stroke > 0.0f) pens.Stroke(shape, shape.Color, stroke);
}

static void DrawOverlay(const VectorPicture& picture, VectorPicture::Pens& pens, const VectorOverlay& layer) {
  for (const VectorShape& shape : Items(layer.Shapes ? layer.Shapes : picture.Shapes)) {
    pens.Stroke(shape, layer.Color != 0 ? layer.Color : shape.Color, layer.Width);
  }
}

// The picture read through the map into the device rectangle, row by row.
static PixelBuffer Sample(const PixelBuffer& image, const SamplingOptions& sampling, const AffineMap& deviceToImage,
                          int32_t left, int32_t top, int32_t width, int32_t height) {
  PixelBuffer tile(width, height);
  ImageSampler sampler(image, sampling, TileMode::Clamp, deviceToImage, left, top, width, height);
  for (int32_t row = 0; row < height; ++row)
    sampler.RenderRow(top + row, tile.Pixels.data() + static_cast<size_t>(row) * width);
  return tile;
}

// The patch's shapes at its rendered size, multiplied by its stretched mask.
static PixelBuffer PatchPixels(const VectorPicture& picture, const VectorPatch& patch,
                               const std::vector<uint8_t>& mask, int32_t pw, int32_t ph, bool smooth) {
  PixelBuffer pixels(pw, ph);
  {
    BufferCanvas surface(pixels);
    cairo_matrix_t toPatch;
    cairo_matrix_init_scale(&toPatch, F(static_cast<float>(pw) / static_cast<float>(patch.Width)),
                            F(static_cast<float>(ph) / static_cast<float>(patch.Height)));
    {
      VectorPicture::Pens pens(surface.Context, toPatch, smooth);
      if (patch.Backdrop != 0 && !picture.Outline) pens.FillRect(patch.Width, patch.Height, patch.Backdrop);
      // Patch shapes are always drawn in their solid colour.
      for (const VectorShape& shape : Items(patch.Shapes)) DrawShape(picture, pens, shape, patch.Stroke, false);
    }
    surface.Finish();
  }
  // The coverage as black with alpha m, stretched over the patch; each patch
  // pixel is multiplied by it (destination-in).
  PixelBuffer coverage(patch.Width, patch.Height);
  for (size_t i = 0; i < coverage.Pixels.size(); ++i) coverage.Pixels[i] = static_cast<uint32_t>(mask[i]) << 24;
  AffineMap toMask = AffineMap::RectToRect(0, 0, pw, ph, 0, 0, patch.Width, patch.Height);
  PixelBuffer stretched = Sample(coverage, smooth ? SamplingOptions::LinearMipmapNearest() : SamplingOptions::Nearest(),
                                 toMask, 0, 0, pw, ph);
  for (size_t i = 0; i < pixels.Pixels.size(); ++i) {
    uint32_t a = stretched.Pixels[i] >> 24, p = pixels.Pixels[i], v = 0;
    for (int shift = 0; shift < 32; shift += 8) v |= ((((p >> shift) & 0xFF) * a + 127) / 255) << shift;
    pixels.Pixels[i] = v;
  }
  return pixels;
}

// A patch drawn at its rendered size only, then placed on the canvas with
// the caller's matrix (without the scale) and its opacity.
static void DrawPatch(const VectorPicture& picture, cairo_t* canvas, const VectorPatch& patch, float scale,
                      const cairo_matrix_t& matrix, bool smooth) {
  std::optional<std::vector<uint8_t>> mask = patch.DecodeMask();
  if (!mask) return;
  int32_t pw = std::max(1, RoundToInt32(F(static_cast<float>(patch.Width) * scale)));
  int32_t ph = std::max(1, RoundToInt32(F(static_cast<float>(patch.Height) * scale)));
  double x0 = F(static_cast<float>(patch.X) * scale), y0 = F(static_cast<float>(patch.Y) * scale);
  double x1 = F(static_cast<float>(patch.X + patch.Width) * scale);
  double y1 = F(static_cast<float>(patch.Y + patch.Height) * scale);
  if (!(x1 > x0 && y1 > y0)) return;

  cairo_matrix_t base, toDevice;
  cairo_get_matrix(canvas, &base);
  cairo_matrix_multiply(&toDevice, &matrix, &base);
  AffineMap userToDevice{toDevice.xx, toDevice.yx, toDevice.xy, toDevice.yy, toDevice.x0, toDevice.y0}, deviceToUser;
  if (!userToDevice.Invert(deviceToUser)) return;
  // The device pixels the placed patch can touch, cut to the clip.
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (auto [cx, cy] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
    double u = userToDevice.U(cx, cy), v = userToDevice.V(cx, cy);
    left = std::min(left, u), right = std::max(right, u), top = std::min(top, v), bottom = std::max(bottom, v);
  }
  cairo_save(canvas);
  cairo_identity_matrix(canvas);
  double clipLeft, clipTop, clipRight, clipBottom;
  cairo_clip_extents(canvas, &clipLeft, &clipTop, &clipRight, &clipBottom);
  int32_t l = static_cast<int32_t>(std::max(std::floor(left), std::floor(clipLeft)));
  int32_t t = static_cast<int32_t>(std::max(std::floor(top), std::floor(clipTop)));
  int32_t r = static_cast<int32_t>(std::min(std::ceil(right), std::ceil(clipRight)));
  int32_t b = static_cast<int32_t>(std::min(std::ceil(bottom), std::ceil(clipBottom)));
  if (r <= l || b <= t) {
    cairo_restore(canvas);
    return;
  }

  PixelBuffer pixels = PatchPixels(picture, patch, *mask, pw, ph, smooth);
  AffineMap deviceToImage = deviceToUser.Then(AffineMap::RectToRect(x0, y0, x1 - x0, y1 - y0, 0, 0, pw, ph));
  PixelBuffer tile = Sample(pixels, smooth ? SamplingOptions::Mitchell() : SamplingOptions::Nearest(), deviceToImage,
                            l, t, r - l, b - t);
  CheckDrawingSurface(tile.Width, tile.Height);
  cairo_surface_t* image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(tile.Pixels.data()),
                                                               CAIRO_FORMAT_ARGB32, tile.Width, tile.Height,
                                                               tile.Width * 4);
  cairo_set_source_surface(canvas, image, l, t);
  cairo_set_matrix(canvas, &toDevice);
  cairo_set_antialias(canvas, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(canvas, CAIRO_OPERATOR_OVER);
  cairo_new_path(canvas);
  cairo_rectangle(canvas, x0, y0, x1 - x0, y1 - y0);
  cairo_clip(canvas);
  cairo_paint_with_alpha(canvas, patch.Opacity);
  cairo_restore(canvas);
  cairo_surface_destroy(image);
}

void VectorPicture::Rasterize(cairo_t* canvas, float scale, const cairo_matrix_t& matrix, bool smooth,
                              const CancelToken& token) const {
  // Contours-only pictures never draw their overlay.
  const VectorOverlay* layer = Outline || !Overlay ? nullptr : &*Overlay;
  cairo_matrix_t toCanvas;  // scale first, then the caller's matrix
  cairo_matrix_t scaling;
  cairo_matrix_init_scale(&scaling, scale, scale);
  cairo_matrix_multiply(&toCanvas, &scaling, &matrix);
  {
    Pens pens(canvas, toCanvas, smooth);
    Layers layers(canvas);
    if (layer && layer->Under) {
      Checkpoint(token);
      layers.Push();
      DrawOverlay(*this, pens, *layer);
      layers.Push();
    }
    if (Backdrop != 0 && !Outline) pens.FillRect(Width, Height, Backdrop);
    for (const VectorShape& shape : Items(Shapes)) {
      Checkpoint(token);
      DrawShape(*this, pens, shape, Stroke, true);
    }
    if (layer && layer->Under) {
      // The fills are composited onto the outlines, the result onto the canvas.
      layers.Pop(layer->Multiply, layer->Opacity);
      layers.Pop(false, 1.0);
    } else if (layer) {
      // Each pass composites the outlines again, so multiply passes darken further.
      for (int32_t pass = 0; pass < std::max(layer->Passes, 1); ++pass) {
        Checkpoint(token);
        layers.Push();
        DrawOverlay(*this, pens, *layer);
        layers.Pop(layer->Multiply, layer->Opacity);
      }
    }
  }
  for (const VectorPatch& patch : Items(Patches)) {
    Checkpoint(token);
    DrawPatch(*this, canvas, patch, scale, matrix, smooth);
  }
}

void VectorPicture::Rasterize(Canvas& canvas, float scale, const gr::Matrix& matrix, bool smooth,
                              const CancelToken& token) const {
  cairo_matrix_t m;
  cairo_matrix_init(&m, matrix.ScaleX, matrix.SkewY, matrix.SkewX, matrix.ScaleY, matrix.TransX, matrix.TransY);
  Rasterize(canvas.Context(), scale, m, smooth, token);
}

PixelBuffer VectorPicture::Render(int32_t width, int32_t height, bool smooth) const {
  if (width <= 0 || height <= 0)
    throw ArgumentError("a picture cannot be rendered at " + std::to_string(width) + " x " + std::to_string(height));
  CheckDrawingSurface(width, height);
  PixelBuffer buffer(width, height);
  if (Width <= 0 || Height <= 0) return buffer;
  BufferCanvas surface(buffer);
  float s = F(width / static_cast<double>(Width));
  float aspectHeight = F(width / static_cast<double>(Width) * Height);
  // Stretched vertically only when the height misses the aspect height by a
  // pixel or more.
  float sy = std::fabs(height - aspectHeight) >= 1.0f ? F(height / static_cast<double>(aspectHeight)) : 1.0f;
  cairo_matrix_t stretch;
  cairo_matrix_init_scale(&stretch, 1.0, sy);
  Rasterize(surface.Context, s, stretch, smooth);
  surface.Finish();
  return buffer;
}

PixelBuffer VectorPicture::RenderFull(const CancelToken& token, const std::function<void(int32_t)>& progress,
                                      const StartCallback& start) const {
  if (Width <= 0 || Height <= 0)
    throw ArgumentError("a picture of " + std::to_string(Width) + " x " + std::to_string(Height) +
                        " cannot be rendered");
  if (Width > MaxSurfaceSide || Height > MaxSurfaceSide) throw PictureTooLargeException(Width, Height);
  auto buffer = std::make_shared<PixelBuffer>(Width, Height);
  if (Overlay || !Items(Patches).empty()) {
    BufferCanvas surface(*buffer);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    Rasterize(surface.Context, 1.0f, identity, true, token);
    surface.Finish();
    return std::move(*buffer);
  }

  std::fill(buffer->Pixels.begin(), buffer->Pixels.end(), Outline ? 0u : Premultiplied(Backdrop));
  if (start) start(buffer);
  // Fixed bands of rows, each with its own context, drawn in parallel: every
  // band draws the shapes in order, so the pixels do not depend on the worker
  // count. Each band passes a checkpoint every 64 shapes; the first band to
  // reach shape i reports its progress.
  const int32_t bandCount = (Height + kBandRows - 1) / kBandRows;
  std::vector<std::unique_ptr<BufferCanvas>> bands;
  for (int32_t b = 0; b < bandCount; ++b) {
    int32_t first = b * kBandRows;
    bands.push_back(std::make_unique<BufferCanvas>(*buffer, first, std::min(kBandRows, Height - first)));
    PrepareFullCanvas(bands.back()->Context, Outline ? *Outline : Stroke);
  }
  const std::vector<VectorShape>& shapes = Items(Shapes);
  const int64_t count = static_cast<int64_t>(shapes.size());
  const float reach = std::max(Outline ? *Outline : Stroke, 1.0f) * 0.5f + 2.0f;
  std::vector<std::pair<float, float>> rows(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) rows[i] = RowsReached(shapes[i], reach);
  std::mutex reporting;
  int64_t reported = -1;
  WorkTeam(token).For(bandCount, [&](int64_t b) {
    const float top = static_cast<float>(b * kBandRows), bottom = top + kBandRows;
    cairo_t* canvas = bands[static_cast<size_t>(b)]->Context;
    for (int64_t i = 0; i < count; ++i) {
      if (i % 64 == 0) {
        Checkpoint(token);
        std::lock_guard lock(reporting);
        if (i > reported) {
          reported = i;
          if (progress) progress(static_cast<int32_t>(88 + i * 12 / count));
        }
      }
      auto [from, to] = rows[static_cast<size_t>(i)];
      if (to < top || from > bottom) continue;
      DrawFullShape(*this, canvas, shapes[static_cast<size_t>(i)]);
    }
  });
  for (auto& band : bands) band->Finish();
  bands.clear();
  if (progress) progress(100);
  // Whoever received the buffer at the start may still hold it: hand back a
  // copy then, so a live view never reads pixels that move away.
  if (start) return buffer->Clone();
  return std::move(*buffer);
}

namespace {

// The effect framework renders vector results through this, so it links
// without knowing the vector code.
struct RendererInstaller {
  RendererInstaller() {
    EffectContext::InstallVectorRenderer(
        [](const VectorPicture& picture, const CancelToken& token) { return picture.RenderFull(token); });
  }
} installRenderer;

}  // namespace
}  // namespace gr
