/*
 * Redraws a picture as many separate squares, discs or triangles. The three entry points call Run
 * with a shape type and a style; Run prepares a work picture, a Filler places the shapes on it,
 * and Render draws the placed list in order, with contours on top if asked for. Previews work at
 * 1.5 times the source size and are shrunk back at the end. The live view reads the same filler
 * while it is still placing shapes, so work picture and filler are held by shared pointers.
 */
#include "core/effects/stylize/SpaceFilling.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/SpaceFillingFiller.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SkiaDraw.h"

namespace gr::SpaceFilling {
namespace {

SamplingOptions NearestMipmap() { return {FilterMode::Nearest, MipmapMode::Nearest}; }

void UnitTriangle(Path& path) {
  // The corners lie on a circle of radius 1 around the origin, so scaling by a size makes that
  // size the distance from centre to corner.
  path.MoveTo(1.0f, 0.0f);
  path.LineTo(-0.5f, 0.8660254f);
  path.LineTo(-0.5f, -0.8660254f);
  path.Close();
}

// Where a shape is drawn from its own coordinates: turned and moved, and for
// triangles also scaled to their size.
Matrix Turned(const Placed& p, float scale) {
  return Matrix::Affine(scale * p.Cos, -(scale * p.Sin), p.X, scale * p.Sin, scale * p.Cos, p.Y);
}

// Every shape is filled 0.1 pixel larger than its size, so that neighbours
// leave no hairline seams. The outline of a shape drawn as a path.
template <typename T>
void FillOutline(Path& path, const Placed& p) {
  const float a = F(p.Size + 0.1);
  // The caller passes the same path for shape after shape, so the previous outline must go first.
  path.Rewind();
  if constexpr (std::is_same_v<T, Square>) {
    path.AddRect(Rect{-a, -a, a, a});
    path.Transform(Turned(p, 1.0f));
  } else if constexpr (std::is_same_v<T, Disc>) {
    // A disc looks the same at any turn, so it is placed directly and needs no matrix.
    path.AddCircle(p.X, p.Y, a);
  } else {
    UnitTriangle(path);
    path.Transform(Turned(p, a));
  }
}

template <typename T>
void DrawFill(gr::Canvas& canvas, Path& path, const Paint& paint, const Placed& p) {
  if constexpr (std::is_same_v<T, Square>) {
    // An unturned square can go to the canvas as a plain rectangle. Save and Restore keep its move
    // from adding to that of the next shape.
    if (p.Sin == 0.0f) {
      const float a = F(p.Size + 0.1);
      canvas.Save();
      if (p.X != 0.0f || p.Y != 0.0f) canvas.Translate(p.X, p.Y);
      canvas.DrawRect(Rect{-a, -a, a, a}, paint);
      canvas.Restore();
      return;
    }
  }
  FillOutline<T>(path, p);
  SkiaDraw::FillPath(canvas, path, paint);
}

void Checkpoint(const CancelToken& cancel) {
  // The wait comes first, so a cancel requested during a pause stops the run before anything more
  // is drawn.
  PauseGate::Wait();
  cancel.ThrowIfCancellationRequested();
}

// The background the shapes are drawn on, or nothing.
std::optional<PixelBuffer> NewCanvas(const PixelBuffer& work, const EffectContext& context) {
  // With FullWidth above 0 the work picture is the enlarged preview, so the background is enlarged
  // by the same factor to stay in register with it.
  if (!context.Background || context.FullWidth <= 0) return context.BackgroundAt(work.Width, work.Height);
  PixelBuffer canvas(work.Width, work.Height);
  DrawEnlarged(*context.Background, canvas);
  return canvas;
}

// The contours of the shapes, stroked on a layer of their own which is then
// laid on the canvas with the contour colour's opacity, so that strokes of
// neighbours that overlap do not darken each other.
template <typename T>
void DrawPlaced(gr::Canvas& canvas, const PixelBuffer& output, const std::vector<Placed>& placed, uint32_t colour,
                double minWidth, const CancelToken& cancel) {
  PixelBuffer layer(output.Width, output.Height);
  {
    gr::Canvas layerCanvas(layer);
    Paint stroke;
    stroke.AntiAlias = true;
    stroke.Style = PaintStyle::Stroke;
    // Strokes are drawn opaque whatever the contour's alpha; the alpha is applied once, when the
    // whole layer is laid down. With alpha 128, a spot crossed by two strokes is therefore as
    // strong as one crossed by a single stroke.
    stroke.Colour = colour | 0xFF000000u;
    Paint fill;
    fill.AntiAlias = true;
    Path path, scratch;
    for (const Placed& p : placed) {
      Checkpoint(cancel);
      path.Rewind();
      // The contour is 8 percent of the shape's size but at least minWidth: a size of 50 gives 4
      // pixels.
      const float width = F(std::max(minWidth, 0.08 * p.Size));
      Matrix matrix;
      if constexpr (std::is_same_v<T, Square>) {
        const float a = F(p.Size + 0.1);
        path.AddRect(Rect{-a, -a, a, a});
        matrix = Turned(p, 1.0f);
        stroke.StrokeWidth = width;
      } else if constexpr (std::is_same_v<T, Disc>) {
        path.AddCircle(p.X, p.Y, p.Size);
        stroke.StrokeWidth = width;
      } else {
        const float s = F(p.Size + 0.1);
        UnitTriangle(path);
        matrix = Turned(p, s);
        // The matrix enlarges the unit triangle and its stroke alike, so the width is divided by
        // the scale to come out in pixels.
        stroke.StrokeWidth = F(std::max(minWidth, 0.08 * p.Size) / s);
      }
      SkiaDraw::DrawShape(layerCanvas, path, matrix, stroke, fill, scratch);
    }
    // The layer is read as an image below, so its drawing must be complete by then.
    layerCanvas.Flush();
  }
  Paint laid;
  // Only the alpha is kept, as the layer already holds the contour's colour.
  laid.Colour = colour & 0xFF000000u;
  canvas.DrawImage(layer, 0.0f, 0.0f, SamplingOptions::Nearest(), &laid);
}

}  // namespace

template <typename T>
PixelBuffer Render(const PixelBuffer& work, const std::vector<Placed>& placed, const EffectContext& context,
                   const Style& style) {
  std::optional<PixelBuffer> background = NewCanvas(work, context);
  PixelBuffer picture = background ? std::move(*background) : NewPicture(work.Width, work.Height);
  Paint paint;
  paint.AntiAlias = true;
  Path path;
  {
    gr::Canvas canvas(picture);
    if (!context.Background) {
      // Without a background, gaps between shapes turn white if the work picture is fully opaque;
      // a single pixel that is not opaque makes them transparent instead.
      const bool opaque = std::all_of(work.Pixels.begin(), work.Pixels.end(), PixelBuffer::IsOpaque);
      canvas.Clear(opaque ? 0xFFFFFFFFu : 0x00FFFFFFu);
    }
    // Squares without a turn are drawn as moved rectangles, which only a
    // canvas does; discs and triangles are paths, rasterised on the workers
    // with the pixels of drawing them one after another.
    if constexpr (std::is_same_v<T, Square>) {
      // List order is drawing order: where the enlarged edges overlap, the later shape lies on
      // top.
      for (const Placed& p : placed) {
        Checkpoint(context.Cancel);
        paint.Colour = p.Color;
        DrawFill<T>(canvas, path, paint, p);
      }
    }
    // The canvas must be finished before the batch below draws into the same pixels.
    canvas.Flush();
  }
  if constexpr (!std::is_same_v<T, Square>) {
    MarkBatch marks(picture, WorkTeam(context.Cancel));
    for (const Placed& p : placed) {
      Checkpoint(context.Cancel);
      paint.Colour = p.Color;
      FillOutline<T>(path, p);
      marks.FillPath(path, paint);
    }
    // The fills have to be in the picture before the contours go over them.
    marks.Flush();
  }
  if (context.ShapeContour) {
    gr::Canvas canvas(picture);
    DrawPlaced<T>(canvas, picture, placed, *context.ShapeContour, style.MinContourWidth, context.Cancel);
    canvas.Flush();
  }
  return picture;
}

namespace {

// The live view: the shapes of the levels finished so far, each call adding
// only those placed since the last one to a canvas kept between calls.
template <typename T>
class Progressive {
 public:
  // Keeps the background and the full width rather than the context itself, so a snapshot does not
  // depend on the context still existing.
  Progressive(std::shared_ptr<const PixelBuffer> work, std::shared_ptr<const Filler<T>> filler,
              const EffectContext& context)
      : Work(std::move(work)), Source(std::move(filler)), Background(context.Background),
        FullWidth(context.FullWidth) {}

  PixelBuffer Snapshot() {
    // Picture and Drawn belong together: two calls at once could draw the same shapes twice or
    // copy a half-drawn canvas.
    const std::lock_guard lock(Mutex);
    if (!Picture) {
      // A bare context carries the two kept values, so that NewCanvas can be shared with Render.
      EffectContext shape;
      shape.Background = Background;
      shape.FullWidth = FullWidth;
      std::optional<PixelBuffer> canvas = NewCanvas(*Work, shape);
      Picture = canvas ? std::move(*canvas) : PixelBuffer(Work->Width, Work->Height);
      // Without a background the live view starts on opaque white, also for pictures with
      // transparency.
      if (!Background) std::fill(Picture->Pixels.begin(), Picture->Pixels.end(), 0xFFFFFFFFu);
    }
    const std::shared_ptr<const std::vector<Placed>> placed = Source->Snapshot();
    // The filler may have nothing to show yet. Drawn counts the shapes already on the canvas, so
    // with 120 drawn and 150 placed, shapes 120 to 149 are added. This relies on the list growing
    // at its end and keeping its earlier entries.
    if (placed && Drawn < placed->size()) {
      gr::Canvas canvas(*Picture);
      Paint paint;
      paint.AntiAlias = true;
      Path path;
      for (; Drawn < placed->size(); ++Drawn) {
        paint.Colour = (*placed)[Drawn].Color;
        DrawFill<T>(canvas, path, paint, (*placed)[Drawn]);
      }
      canvas.Flush();
    }
    // A copy is handed out because later calls go on drawing into the kept picture.
    return Picture->Clone();
  }

 private:
  std::mutex Mutex;
  std::shared_ptr<const PixelBuffer> Work;
  std::shared_ptr<const Filler<T>> Source;
  std::shared_ptr<const PixelBuffer> Background;
  int32_t FullWidth;
  std::optional<PixelBuffer> Picture;
  size_t Drawn = 0;
};

}  // namespace

template <typename T>
std::function<PixelBuffer()> LiveView(std::shared_ptr<const PixelBuffer> work,
                                      std::shared_ptr<const Filler<T>> filler, const EffectContext& context) {
  auto view = std::make_shared<Progressive<T>>(std::move(work), std::move(filler), context);
  // The callback owns the view, so copies of it share one canvas and one count.
  return [view] { return view->Snapshot(); };
}

namespace {

template <typename T>
PixelBuffer Run(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                EffectContext& context, const Style& style) {
  if (source.Width < 4 || source.Height < 4) return source.Clone();
  const bool preview = context.FullWidth > 0;
  std::shared_ptr<PixelBuffer> work;
  if (preview) {
    // A preview of 100 x 80 is worked on at 150 x 120.
    work = std::make_shared<PixelBuffer>(RoundToInt32(1.5 * source.Width), RoundToInt32(1.5 * source.Height));
    DrawEnlarged(source, *work);
  } else {
    // Halved and enlarged back: for even sizes every 2 x 2 block holds one
    // value, which calms the placement's view of fine noise.
    const PixelBuffer half = Resample::Resize(source, source.Width / 2, source.Height / 2, NearestMipmap(), false);
    work = std::make_shared<PixelBuffer>(Resample::Resize(half, source.Width, source.Height, NearestMipmap(), false));
  }
  auto filler = std::make_shared<Filler<T>>(*work, p1, p2, p3, p4, p5, context, style);
  // The view is set before Fill starts, so that it can show shapes while they are being placed.
  if (context.LiveViewWanted) {
    context.LiveView = LiveView<T>(work, filler, context);
  }
  const std::vector<Placed> placed = filler->Fill();
  PixelBuffer result = Render<T>(*work, placed, context, style);
  context.ReportProgress(100);
  if (!preview) return result;
  // Brings the enlarged preview back to the size the caller passed in; a full run already has it.
  return Resample::Resize(result, source.Width, source.Height, NearestMipmap(), false);
}

}  // namespace

void DrawEnlarged(const PixelBuffer& picture, PixelBuffer& destination) {
  gr::Canvas canvas(destination);
  // Clearing first leaves anything the enlarged picture does not reach transparent.
  canvas.Clear(0x00FFFFFFu);
  canvas.Scale(1.5f, 1.5f);
  canvas.DrawImage(picture, 0.0f, 0.0f, NearestMipmap());
  canvas.Flush();
}

PixelBuffer Mosaic(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                   EffectContext& context) {
  return Run<Square>(source, p1, p2, p3, p4, p5, context, Style::Mosaic());
}

PixelBuffer Circles(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                    EffectContext& context) {
  return Run<Disc>(source, p1, p2, p3, p4, p5, context, Style::Circles());
}

PixelBuffer Triangles(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                      EffectContext& context) {
  return Run<Triangle>(source, p1, p2, p3, p4, p5, context, Style::Triangles());
}

// The template bodies are in this source file, so other files can link only to the shapes
// instantiated here. A further shape type needs its own line below.
#define GR_SHAPE_DRAWING(T)                                                                               \
  template PixelBuffer Render<T>(const PixelBuffer&, const std::vector<Placed>&, const EffectContext&,         \
                                 const Style&);                                                               \
  template std::function<PixelBuffer()> LiveView<T>(std::shared_ptr<const PixelBuffer>,                       \
                                                    std::shared_ptr<const Filler<T>>, const EffectContext&);
GR_SHAPE_DRAWING(Square)
GR_SHAPE_DRAWING(Disc)
GR_SHAPE_DRAWING(Triangle)
#undef GR_SHAPE_DRAWING

}  // namespace gr::SpaceFilling

namespace {
// Constructed at program start, these tie the effect numbers to the three entry points.
const gr::EffectRegistration mosaic{500, &gr::SpaceFilling::Mosaic};
const gr::EffectRegistration circles{502, &gr::SpaceFilling::Circles};
const gr::EffectRegistration triangles{503, &gr::SpaceFilling::Triangles};
}  // namespace
