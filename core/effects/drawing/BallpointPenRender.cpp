// Drawing the planned ballpoint strokes into one layer picture: each stroke
// a quadratic curve with round caps, its ticks thinner and half as dark.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/effects/PauseGate.h"
#include "core/effects/drawing/BallpointPenStrokes.h"
#include "core/effects/drawing/LiveCanvas.h"
#include "core/image/Canvas.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/SkiaDraw.h"

namespace gr::BallpointPen {
namespace {

constexpr uint32_t kInk = 0x304098u;

// The paints and paths one layer draws with.
struct Pens {
  Paint Stroke;
  Paint Fill;
  Path Curve;
  Pens() {
    Stroke.AntiAlias = true;
    Stroke.Style = PaintStyle::Stroke;
    Stroke.Cap = StrokeCap::Round;
    Fill.AntiAlias = true;
    Fill.Style = PaintStyle::Fill;
  }
};

// A tick continues the curve's end direction as seen from the control point.
void DrawTick(MarkBatch& marks, Pens& pens, const Stroke& stroke, float x, float y, float length) {
  if (!(length > 0)) return;
  float dx = F(static_cast<double>(x) - stroke.Cx), dy = F(static_cast<double>(y) - stroke.Cy);
  float d = F(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  if (d <= 0.001) return;
  pens.Curve.Rewind();
  pens.Curve.MoveTo(x, y);
  pens.Curve.LineTo(F(x + static_cast<double>(dx) / d * length), F(static_cast<double>(dy) / d * length + y));
  marks.StrokePath(pens.Curve, pens.Stroke, pens.Fill);
}

void DrawStroke(MarkBatch& marks, Pens& pens, const Stroke& stroke) {
  pens.Stroke.Colour = InkColour(stroke.Opacity);
  pens.Stroke.StrokeWidth = stroke.Width;
  pens.Curve.Rewind();
  pens.Curve.MoveTo(stroke.X0, stroke.Y0);
  pens.Curve.QuadTo(stroke.Cx, stroke.Cy, stroke.X1, stroke.Y1);
  marks.StrokePath(pens.Curve, pens.Stroke, pens.Fill);
  if (stroke.StartTick > 0 || stroke.EndTick > 0) {
    pens.Stroke.Colour = InkColour(F(stroke.Opacity * 0.5));
    pens.Stroke.StrokeWidth = F(stroke.Width * 0.75);
    DrawTick(marks, pens, stroke, stroke.X0, stroke.Y0, stroke.StartTick);
    DrawTick(marks, pens, stroke, stroke.X1, stroke.Y1, stroke.EndTick);
  }
}

}  // namespace

uint32_t InkColour(float opacity) {
  int32_t alpha = std::min(RoundToInt32(opacity * 192.0), 255);
  return static_cast<uint32_t>(alpha) << 24 | kInk;
}

void RenderLayer(LiveCanvas& layer, const StrokeLists& lists, int32_t first, const CancelToken& cancel) {
  std::unique_lock hold = layer.Hold();
  Canvas canvas(layer.Picture());
  canvas.Clear(0xFFFFFFFFu);
  canvas.Flush();
  hold.unlock();
  MarkBatch marks(layer.Picture(), WorkTeam(cancel));
  Pens pens;
  for (size_t j = static_cast<size_t>(first); j < lists.size(); j += 4) {
    for (const Stroke& stroke : lists[j]) {
      PauseGate::Wait();
      cancel.ThrowIfCancellationRequested();
      // A full batch draws itself, so the picture is held around each stroke.
      hold.lock();
      DrawStroke(marks, pens, stroke);
      hold.unlock();
    }
  }
  hold.lock();
  marks.Flush();
}

}  // namespace gr::BallpointPen
