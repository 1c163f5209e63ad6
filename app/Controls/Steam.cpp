/*
 * Three wavy strokes are drawn, blurred and faded out by two gradients. Prepare takes a snapshot
 * of the phase and the theme flag, and its drawing calls the static Draw, which needs nothing from
 * the control. Draw asks WispX for the shape and WispAlpha for the strength of each wisp.
 */
#include "app/Controls/Steam.h"

#include <cmath>

#include "app/Controls/CanvasPaint.h"
#include "app/Palette.h"
#include "core/image/MaskBlur.h"
#include "core/image/Numerics.h"
#include "core/image/Shader.h"

namespace gr {

namespace {

constexpr double kTau = 2 * M_PI;

}  // namespace

Steam::Steam(QQuickItem* parent) : SkiaControl(parent) {}

// The wisps stand 5 units apart around the middle, and their sway grows from 0.4 at the bottom to
// 2.6 at the top. Phase is multiplied by 7 whole turns, so a step of 1 gives the same picture; a
// factor that is not whole would make it jump. The minus sign moves the waves upwards as the phase
// grows.
float Steam::WispX(float width, int i, float t, float phase) {
  const double angle = kTau * 1.9 * t - (2.1 * i + kTau * 7 * phase);
  return static_cast<float>(width / 2.0 + (i - 1) * 5 + (2.2 * t + 0.4) * std::sin(angle));
}

// The factor swings between 0.6 and 0.8, so the alpha stays within 153 to 204.
uint8_t Steam::WispAlpha(int i, float phase) {
  return static_cast<uint8_t>(RoundToInt32((0.1 * std::sin(kTau * phase + 1.3 * i) + 0.7) * 255) & 0xFF);
}

SkiaControl::DrawDelegate Steam::Prepare(QSizeF size) {
  const float phase = static_cast<float>(Phase);
  const bool light = Palette::Light.load(std::memory_order_relaxed);
  const double overhang = Overhang();
  const QRectF bounds = QRectF(QPointF(0, 0), size).adjusted(-overhang, -overhang, overhang, overhang);
  return [=](QPainter& painter) {
    CanvasPaint::Render(painter, bounds, [&](Canvas& canvas) {
      Draw(canvas, static_cast<float>(size.width()), static_cast<float>(size.height()), phase, light);
    });
  };
}

void Steam::Draw(Canvas& canvas, float w, float h, float phase, bool light) {
  const uint32_t c = light ? 0xFF3F4C5Fu : 0xFFE6EDF7u;
  // Fading towards the top…
  auto rising = Shader::LinearGradient(Point{w / 2, 0}, Point{w / 2, h}, {0x00000000u, c, c}, {0, 0.6f, 1},
                                       TileMode::Clamp);
  // …and towards both sides: the wisps' alpha is multiplied by this one's.
  auto sides = Shader::LinearGradient(Point{0, h / 2}, Point{w, h / 2},
                                      {0x00000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00000000u}, {0, 0.4f, 0.6f, 1},
                                      TileMode::Clamp);
  Paint stroke;
  stroke.AntiAlias = true;
  stroke.Style = PaintStyle::Stroke;
  stroke.StrokeWidth = 2;
  stroke.Cap = StrokeCap::Round;
  stroke.Join = StrokeJoin::Round;
  stroke.Shader = rising;

  // The layer confines the DstIn mask below to the wisps; without it the mask would also fade what
  // is already on the canvas.
  canvas.SaveLayer(nullptr, nullptr);
  for (int i = 0; i < 3; ++i) {
    Path wisp;
    // Seventeen points make sixteen straight segments, from y = h at t = 0 up to y = 0 at t = 1.
    for (int j = 0; j <= 16; ++j) {
      const float t = j / 16.0f;
      const float x = WispX(w, i, t, phase), y = h - t * h;
      if (j == 0)
        wisp.MoveTo(x, y);
      else
        wisp.LineTo(x, y);
    }
    stroke.Colour = static_cast<uint32_t>(WispAlpha(i, phase)) << 24 | 0x00FFFFFFu;
    MaskBlur::Draw(canvas, 0.5f, [&](Canvas& layer) { layer.DrawPath(wisp, stroke); });
  }
  Paint mask;
  mask.Shader = sides;
  mask.Blend = BlendMode::DstIn;
  // The rectangle takes in the 4 units of overhang, so wisp pixels out there are masked too. For w
  // = 20 the mask is full from x = 8 to 12 and half at x = 4.
  canvas.DrawRect(Rect{-4, -4, w + 4, h + 4}, mask);
  canvas.Restore();
}

}  // namespace gr
