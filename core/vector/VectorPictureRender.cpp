// Drawing a vector picture: into a new buffer of any size, onto a caller's
// canvas, and at its own size as an effect result.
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

// Rows per band of the full-size rendering.
constexpr int32_t kBandRows = 256;

void Checkpoint(const CancelToken& token) {
  PauseGate::Wait();
  token.ThrowIfCancellationRequested();
}

// The byte Cairo lays an opacity with: rounded to 16 bits, then cut to 8.
uint8_t OpacityByte(double opacity) {
  if (!(opacity > 0.0)) return 0;
  if (opacity >= 1.0) return 255;
  return static_cast<uint8_t>(static_cast<uint32_t>(opacity * 65535.0 + 0.5) >> 8);
}

// Saves and layers opened on a canvas; whatever is still open when this
// goes (an exception passes) is thrown away, so the caller's canvas comes
// back as it was.
class Layers {
 public:
  explicit Layers(Canvas& canvas) : Target(canvas), Base(canvas.SaveCount()) {}
  ~Layers() { Target.Abandon(Base); }
  Layers(const Layers&) = delete;
  Layers& operator=(const Layers&) = delete;
  void Save() { Target.Save(); }
  // A layer composited at its Pop onto the one below with the opacity and blend.
  void Push(bool multiply, double opacity) {
    Paint paint;
    paint.Blend = multiply ? BlendMode::Multiply : BlendMode::SrcOver;
    paint.Colour = static_cast<uint32_t>(OpacityByte(opacity)) << 24;
    Target.SaveLayer(nullptr, &paint);
  }
  void Pop() { Target.Restore(); }

 private:
  Canvas& Target;
  int Base;
};

// Premultiplies a straight 0xAARRGGBB colour, each channel rounded to nearest.
uint32_t Premultiplied(uint32_t colour) {
  uint32_t a = colour >> 24;
  if (a == 255) return colour;
  auto channel = [&](int shift) { return ((((colour >> shift) & 0xFF) * a + 127) / 255) << shift; };
  return a << 24 | channel(16) | channel(8) | channel(0);
}

}  // namespace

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

// One shape at scale 1 without layers: the effect result's fast path. The
// stroke is the seam or outline width in device pixels, 1 for 0 or less.
static void DrawFullShape(const VectorPicture& picture, Canvas& canvas, Path& outline, const VectorShape& shape,
                          const Paint& strokePaint) {
  shape.BuildPath(outline);
  Paint stroke = strokePaint;
  if (picture.Outline) {
    stroke.Colour = picture.OutlineColor != 0 ? picture.OutlineColor : shape.Color;
    canvas.DrawPath(outline, stroke);
    return;
  }
  canvas.DrawPath(outline, ShapeFillPaint(shape, true, true));
  if (picture.Stroke > 0.0f) {
    // The seam stroke is solid, in the shape's own colour.
    stroke.Colour = shape.Color;
    canvas.DrawPath(outline, stroke);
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
    Canvas surface(pixels);
    Matrix toPatch = Matrix::Scale(F(static_cast<float>(pw) / static_cast<float>(patch.Width)),
                                   F(static_cast<float>(ph) / static_cast<float>(patch.Height)));
    VectorPicture::Pens pens(surface, 1.0f, toPatch, smooth);
    if (patch.Backdrop != 0 && !picture.Outline) pens.FillRect(patch.Width, patch.Height, patch.Backdrop);
    // Patch shapes are always drawn in their solid colour.
    for (const VectorShape& shape : Items(patch.Shapes)) DrawShape(picture, pens, shape, patch.Stroke, false);
    surface.Flush();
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
static void DrawPatch(const VectorPicture& picture, Canvas& canvas, const VectorPatch& patch, float scale,
                      const Matrix& matrix, bool smooth) {
  std::optional<std::vector<uint8_t>> mask = patch.DecodeMask();
  if (!mask) return;
  int32_t pw = std::max(1, RoundToInt32(F(static_cast<float>(patch.Width) * scale)));
  int32_t ph = std::max(1, RoundToInt32(F(static_cast<float>(patch.Height) * scale)));
  double x0 = F(static_cast<float>(patch.X) * scale), y0 = F(static_cast<float>(patch.Y) * scale);
  double x1 = F(static_cast<float>(patch.X + patch.Width) * scale);
  double y1 = F(static_cast<float>(patch.Y + patch.Height) * scale);
  if (!(x1 > x0 && y1 > y0)) return;

  Path outline;
  outline.AddRect(Rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)});
  Layers state(canvas);
  state.Save();
  // The caller's matrix, then the canvas's own.
  canvas.Concat(matrix);
  AffineMap deviceToUser;
  if (!canvas.UserToDevice().Invert(deviceToUser) || canvas.QuickReject(outline.Bounds())) return;
  PixelBuffer pixels = PatchPixels(picture, patch, *mask, pw, ph, smooth);
  AffineMap deviceToImage = deviceToUser.Then(AffineMap::RectToRect(x0, y0, x1 - x0, y1 - y0, 0, 0, pw, ph));
  Paint paint;
  paint.Colour = static_cast<uint32_t>(OpacityByte(patch.Opacity)) << 24;
  canvas.DrawMapped(pixels, deviceToImage, smooth ? SamplingOptions::Mitchell() : SamplingOptions::Nearest(), outline,
                    paint, smooth);
}

void VectorPicture::Rasterize(Canvas& canvas, float scale, const Matrix& matrix, bool smooth,
                              const CancelToken& token) const {
  // Contours-only pictures never draw their overlay.
  const VectorOverlay* layer = Outline || !Overlay ? nullptr : &*Overlay;
  {
    Pens pens(canvas, scale, matrix, smooth);
    Layers layers(canvas);
    if (layer && layer->Under) {
      Checkpoint(token);
      layers.Push(false, 1.0);
      DrawOverlay(*this, pens, *layer);
      layers.Push(layer->Multiply, layer->Opacity);
    }
    if (Backdrop != 0 && !Outline) pens.FillRect(Width, Height, Backdrop);
    for (const VectorShape& shape : Items(Shapes)) {
      Checkpoint(token);
      DrawShape(*this, pens, shape, Stroke, true);
    }
    if (layer && layer->Under) {
      // The fills are composited onto the outlines, the result onto the canvas.
      layers.Pop();
      layers.Pop();
    } else if (layer) {
      // Each pass composites the outlines again, so multiply passes darken further.
      for (int32_t pass = 0; pass < std::max(layer->Passes, 1); ++pass) {
        Checkpoint(token);
        layers.Push(layer->Multiply, layer->Opacity);
        DrawOverlay(*this, pens, *layer);
        layers.Pop();
      }
    }
  }
  for (const VectorPatch& patch : Items(Patches)) {
    Checkpoint(token);
    DrawPatch(*this, canvas, patch, scale, matrix, smooth);
  }
}

PixelBuffer VectorPicture::Render(int32_t width, int32_t height, bool smooth, const CancelToken& token) const {
  if (width <= 0 || height <= 0)
    throw ArgumentError("a picture cannot be rendered at " + std::to_string(width) + " x " + std::to_string(height));
  CheckDrawingSurface(width, height);
  PixelBuffer buffer(width, height);
  if (Width <= 0 || Height <= 0) return buffer;
  Canvas surface(buffer);
  float s = F(width / static_cast<double>(Width));
  float aspectHeight = F(width / static_cast<double>(Width) * Height);
  // Stretched vertically only when the height misses the aspect height by a
  // pixel or more.
  float sy = std::fabs(height - aspectHeight) >= 1.0f ? F(height / static_cast<double>(aspectHeight)) : 1.0f;
  Rasterize(surface, s, Matrix::Scale(1.0f, sy), smooth, token);
  surface.Flush();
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
    Canvas surface(*buffer);
    Rasterize(surface, 1.0f, Matrix{}, true, token);
    surface.Flush();
    return std::move(*buffer);
  }

  std::fill(buffer->Pixels.begin(), buffer->Pixels.end(), Outline ? 0u : Premultiplied(Backdrop));
  if (start) start(buffer);
  // Fixed bands of rows, each with its own context, drawn in parallel: every
  // band draws the shapes in order, so the pixels do not depend on the worker
  // count. Each band passes a checkpoint every 64 shapes; the first band to
  // reach shape i reports its progress.
  const int32_t bandCount = (Height + kBandRows - 1) / kBandRows;
  // Each band is a canvas over its own rows, moved up to its place.
  std::vector<Canvas> bands;
  bands.reserve(static_cast<size_t>(bandCount));
  for (int32_t b = 0; b < bandCount; ++b) {
    int32_t first = b * kBandRows;
    bands.emplace_back(buffer->Pixels.data() + static_cast<size_t>(first) * Width, Width,
                       std::min(kBandRows, Height - first));
    bands.back().Translate(0.0f, static_cast<float>(-first));
  }
  Paint strokePaint;
  strokePaint.AntiAlias = true;
  strokePaint.Style = PaintStyle::Stroke;
  // A width of 0 or less is a pen of one pixel (the scale is 1).
  const float strokeWidth = Outline ? *Outline : Stroke;
  strokePaint.StrokeWidth = strokeWidth > 0.0f ? strokeWidth : 1.0f;
  const std::vector<VectorShape>& shapes = Items(Shapes);
  const int64_t count = static_cast<int64_t>(shapes.size());
  const float reach = std::max(Outline ? *Outline : Stroke, 1.0f) * 0.5f + 2.0f;
  std::vector<std::pair<float, float>> rows(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) rows[i] = RowsReached(shapes[i], reach);
  std::mutex reporting;
  int64_t reported = -1;
  WorkTeam(token).For(bandCount, [&](int64_t b) {
    const float top = static_cast<float>(b * kBandRows), bottom = top + kBandRows;
    Canvas& canvas = bands[static_cast<size_t>(b)];
    Path outline;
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
      DrawFullShape(*this, canvas, outline, shapes[static_cast<size_t>(i)], strokePaint);
    }
  });
  for (Canvas& band : bands) band.Flush();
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
