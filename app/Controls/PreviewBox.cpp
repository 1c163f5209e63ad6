/*
 * Draws a picture fitted into a box, a rounded frame with an inner shadow over it, and a progress
 * ring with its percentage on top. Prepare takes a snapshot of the control's state and returns a
 * delegate that paints from that alone. The fitted picture and the frame come from caches shared
 * by all boxes and are made again only when their keys or the picture change, so a new percentage
 * costs just the ring.
 */
#include "app/Controls/PreviewBox.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>

#include "app/Controls/CanvasPaint.h"
#include "app/Palette.h"
#include "core/image/MaskBlur.h"
#include "core/image/Text.h"

namespace gr {

std::shared_ptr<const PixelBuffer> PreviewBox::Placeholder;

namespace {

constexpr float kCorner = 16;
constexpr float kShadowSigma = 10;
constexpr float kRingSigma = 1.2f;
constexpr uint32_t kRingColour = 0xFF3B82F6u;
constexpr uint32_t kRingShadow = 0x96000000u;
constexpr uint32_t kTextShadow = 0xAA000000u;

// An arc of the ellipse inside the oval, from start degrees over sweep
// degrees (clockwise on the screen), as cubic pieces of at most 90 degrees.
Path Arc(const Rect& oval, float startDegrees, float sweepDegrees) {
  const double cx = (oval.Left + oval.Right) / 2.0, cy = (oval.Top + oval.Bottom) / 2.0;
  const double rx = oval.Width() / 2.0, ry = oval.Height() / 2.0;
  // The small subtraction keeps rounding noise from adding a piece: 180 degrees give 2 pieces,
  // 356.4 give 4.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweepDegrees) / 90.0 - 1e-9)));
  const double step = sweepDegrees * M_PI / 180.0 / pieces;
  // Length of the control arms, relative to the radius, that makes a cubic follow the arc; about
  // 0.5523 for 90 degrees. It takes the sign of the step, so a negative sweep works too.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double a = startDegrees * M_PI / 180.0;
  Path path;
  path.MoveTo(static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a)));
  for (int i = 0; i < pieces; ++i) {
    const double b = a + step;
    const double x1 = cx + rx * (std::cos(a) - k * std::sin(a)), y1 = cy + ry * (std::sin(a) + k * std::cos(a));
    const double x2 = cx + rx * (std::cos(b) + k * std::sin(b)), y2 = cy + ry * (std::sin(b) - k * std::cos(b));
    path.CubicTo(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2),
                 static_cast<float>(cx + rx * std::cos(b)), static_cast<float>(cy + ry * std::sin(b)));
    a = b;
  }
  return path;
}

// A rectangle with a rounded hole: what lies between them, even-odd.
Path Between(const Rect& outer, const Rect& hole) {
  // Points in the hole lie inside both shapes, an even count, and so stay unpainted.
  Path path = Canvas::RoundRect(hole, kCorner, kCorner);
  path.AddRect(outer);
  path.Rule = FillRule::EvenOdd;
  return path;
}

// The frame at one size: the inner shadow and the corners, made once.
CanvasPaint::PictureCache& FrameCache() {
  static CanvasPaint::PictureCache cache;
  return cache;
}

// The fitted picture at one size: resampled once, while the ring moves.
struct FittedPicture {
  std::mutex Mutex;
  std::weak_ptr<const PixelBuffer> Source;  // expired once the picture is gone
  CanvasPaint::PictureCache::Key Key;
  std::shared_ptr<const PixelBuffer> Laid;

  std::shared_ptr<const PixelBuffer> Get(const std::shared_ptr<const PixelBuffer>& source,
                                         const CanvasPaint::PictureCache::Key& key,
                                         const std::function<PixelBuffer()>& make) {
    // Held while make runs, so a second drawing waits for the result instead of making its own;
    // make must not call Get on the same object.
    std::lock_guard lock(Mutex);
    // Locking the weak pointer rather than comparing addresses keeps a new picture that reuses a
    // freed one's address from matching the old entry.
    if (!Laid || Source.lock() != source || key != Key) {
      Laid = std::make_shared<const PixelBuffer>(make());
      Source = source;
      Key = key;
    }
    return Laid;
  }
};

FittedPicture& Fitted() {
  static FittedPicture fitted;
  return fitted;
}

CanvasPaint::PictureCache::Key KeyOf(Canvas& canvas, const MaskBlur::Area& area, float w, float h) {
  // The rasters are made for one canvas transform, so its scale, skew and position belong to the
  // key along with the size and area.
  const Matrix m = canvas.TotalMatrix();
  return {w, h, m.ScaleX, m.SkewY, m.SkewX, m.ScaleY, m.TransX, m.TransY, static_cast<double>(area.Left),
          static_cast<double>(area.Top), static_cast<double>(area.Width), static_cast<double>(area.Height)};
}

void DrawFrame(Canvas& canvas, float w, float h, const PreviewBox::Snapshot& snapshot) {
  gr::Paint paint;
  paint.AntiAlias = true;
  paint.Colour = snapshot.Shadow;
  // The hole is shifted to the right and down: the shadow covers 7.5 units inside the left and top
  // edges but begins 4.5 units outside the right and bottom ones, so it looks deeper at the top
  // left. The outer edge is 80 units away, eight times the blur's sigma, so its own fading does
  // not show in the box.
  const Path shadow = Between(Rect{-80, -80, w + 80, h + 80}, Rect{7.5f, 7.5f, w + 4.5f, h + 4.5f});
  MaskBlur::Draw(canvas, kShadowSigma, [&](Canvas& layer) { layer.DrawPath(shadow, paint); });
  // Painted after the shadow, to cover what lies outside the rounded shape, the picture's square
  // corners included.
  paint.Colour = snapshot.Background;
  canvas.DrawPath(Between(Rect{-4, -4, w + 4, h + 4}, Rect{1.5f, 1.5f, w - 1.5f, h - 1.5f}), paint);
}

void DrawRing(Canvas& canvas, float w, float h, int percent, float sweep) {
  const float cx = w / 2, cy = h / 2;
  // Everything of the ring, its shadows and its text lies within 30 units of
  // the centre; the blurs need work only there.
  canvas.Save();
  canvas.ClipRect(Rect{cx - 30, cy - 30, cx + 30, cy + 30});
  gr::Paint stroke;
  stroke.AntiAlias = true;
  stroke.Style = PaintStyle::Stroke;
  stroke.StrokeWidth = 3;
  stroke.Cap = StrokeCap::Round;
  stroke.Colour = kRingShadow;
  // The same radius as the ring, 18.5, with the centre 1.5 units further right and down. Starting
  // at -90 degrees puts the beginning at the top.
  const Path shadowArc = Arc(Rect{cx - 17, cy - 17, cx + 20, cy + 20}, -90, sweep);
  MaskBlur::Draw(canvas, kRingSigma, [&](Canvas& layer) { layer.DrawPath(shadowArc, stroke); });
  stroke.Colour = kRingColour;
  canvas.DrawPath(Arc(Rect{cx - 18.5f, cy - 18.5f, cx + 18.5f, cy + 18.5f}, -90, sweep), stroke);

  Font font;
  font.Family = "Inter";
  font.Size = 11;
  font.SyntheticBold = true;
  const std::string text = std::to_string(percent) + "%";
  const FontMetrics metrics = Text::Metrics(font);
  const float x = cx - Text::Measure(text, font) / 2;
  // Centres the line's height on cy: an ascent of 10 and a descent of 3 put the baseline 3.5 below
  // it, with 6.5 units on either side.
  const float y = cy + (metrics.Ascent - metrics.Descent) / 2;
  gr::Paint fill;
  fill.AntiAlias = true;
  fill.Colour = kTextShadow;
  MaskBlur::Draw(canvas, kRingSigma, [&](Canvas& layer) { Text::Draw(layer, text, font, x + 1, y + 1, fill); });
  fill.Colour = 0xFFFFFFFFu;
  Text::Draw(canvas, text, font, x, y, fill);
  canvas.Restore();
}

}  // namespace

PreviewBox::PreviewBox(QQuickItem* parent) : SkiaControl(parent) {}

// 25 percent gives 90 degrees; 0 and 100 give none, so no ring is drawn before the start or at the
// end.
std::optional<float> PreviewBox::Sweep(int percent) {
  if (percent < 1 || percent > 99) return std::nullopt;
  return static_cast<float>(percent * 360.0 / 100.0);
}

PreviewBox::Snapshot PreviewBox::Take() const {
  const bool light = Palette::Light.load(std::memory_order_relaxed);
  Snapshot snapshot;
  snapshot.Picture = Image;
  // The placeholder is for the dark palette only; in the light one an empty box gets the plain
  // fill.
  if (!snapshot.Picture && !light) snapshot.Picture = Placeholder;
  snapshot.Percent = Percent;
  snapshot.Background = Palette::Adapt(0xFF111827u);
  snapshot.EmptyFill = Palette::Adapt(0xFF314158u);
  snapshot.Shadow = light ? 0xB0000000u : 0xF2000000u;
  return snapshot;
}

SkiaControl::DrawDelegate PreviewBox::Prepare(QSizeF size) {
  // Must come before Take, which reads Placeholder.
  if (!Placeholder) Placeholder = CanvasPaint::Resource(QStringLiteral(":/Assets/Images/Image1.png"));
  // The delegate captures no pointer to the control, and the snapshot shares ownership of the
  // picture, so replacing Image later does not affect a drawing under way.
  return [snapshot = Take(), size](QPainter& painter) {
    CanvasPaint::Render(painter, QRectF(QPointF(0, 0), size), [&](Canvas& canvas) {
      Paint(canvas, static_cast<float>(size.width()), static_cast<float>(size.height()), snapshot);
    });
  };
}

void PreviewBox::Paint(Canvas& canvas, float w, float h, const Snapshot& snapshot) {
  // The method's own name hides the type here, hence the qualifier.
  gr::Paint paint;
  paint.AntiAlias = true;
  if (!snapshot.Picture) {
    paint.Colour = snapshot.EmptyFill;
    canvas.DrawPath(Canvas::RoundRect(Rect{0, 0, w, h}, kCorner, kCorner), paint);
  } else {
    const PixelBuffer& picture = *snapshot.Picture;
    const float iw = static_cast<float>(picture.Width), ih = static_cast<float>(picture.Height);
    // The smaller ratio shows the whole picture: 400 x 200 in a box of 100 x 100 gives 0.25, so
    // 100 x 50 with 25 units free above and below.
    const float f = std::min(w / iw, h / ih);
    paint.Colour = 0xFFFFFFFFu;
    const MaskBlur::Area area = MaskBlur::Reach(canvas, 0);
    auto laid = Fitted().Get(snapshot.Picture, KeyOf(canvas, area, w, h), [&] {
      return MaskBlur::Blurred(canvas, 0, area, [&](Canvas& layer) {
        layer.DrawImageRect(picture, Rect{0, 0, iw, ih},
                            Rect::FromXYWH((w - iw * f) / 2, (h - ih * f) / 2, iw * f, ih * f),
                            SamplingOptions::Mitchell(), &paint);
      });
    });
    MaskBlur::Lay(canvas, *laid, area);
  }

  canvas.Save();
  // The same 4 unit margin as the background in DrawFrame, which cuts off the shadow's wide outer
  // part.
  canvas.ClipRect(Rect{-4, -4, w + 4, h + 4}, false);
  const MaskBlur::Area area = MaskBlur::Reach(canvas, 0);
  CanvasPaint::PictureCache::Key key = KeyOf(canvas, area, w, h);
  // The frame depends on these two colours as well; without them a change of palette would keep
  // showing the old frame.
  key.insert(key.end(), {static_cast<double>(snapshot.Shadow), static_cast<double>(snapshot.Background)});
  auto frame = FrameCache().Get(key, [&] { return MaskBlur::Blurred(canvas, 0, area, [&](Canvas& layer) {
                                  DrawFrame(layer, w, h, snapshot);
                                }); });
  MaskBlur::Lay(canvas, *frame, area);
  canvas.Restore();

  // Drawn last and outside the caches, as it changes with the percentage.
  if (auto sweep = Sweep(snapshot.Percent)) DrawRing(canvas, w, h, snapshot.Percent, *sweep);
}

}  // namespace gr
