/*
 * Draws a round magnifying lens over part of a picture. Prepare takes a snapshot of the control's
 * state, and the delegate draws from that and a shared cache. Draw has Place choose the window of
 * the picture to show, and MakeLensImage stretches it to the lens square and bends it row by row.
 * Shading and glints are then laid on top, all clipped to one circle. The bent image is made anew
 * when the picture or the window's position changes, while the shading is made once for all
 * lenses.
 */
#include "app/Controls/GalleryLens.h"

#include <algorithm>
#include <cmath>

#include "app/Controls/CanvasPaint.h"
#include "app/Palette.h"
#include "core/image/ImageFilters.h"
#include "core/image/Numerics.h"
#include "core/image/Path.h"
#include "core/image/Shader.h"

namespace gr {

namespace {

constexpr float kSide = static_cast<float>(GalleryLens::Side);
constexpr int kLast = GalleryLens::Side - 1;

Path Circle() {
  Path circle;
  circle.AddCircle(220, 220, 220);
  return circle;
}

// A radial gradient (clamped) over the whole lens area.
void Band(Canvas& canvas, Point centre, float radius, std::vector<uint32_t> colours, std::vector<float> positions,
          BlendMode blend) {
  Paint paint;
  paint.AntiAlias = true;
  paint.Blend = blend;
  paint.Colour = 0xFFFFFFFFu;
  paint.Shader = Shader::RadialGradient(centre, radius, std::move(colours), std::move(positions), TileMode::Clamp);
  canvas.DrawRect(Rect{0, 0, kSide, kSide}, paint);
}

uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

}  // namespace

GalleryLens::GalleryLens(QQuickItem* parent) : SkiaControl(parent) {}

// The window is centred on the fraction t of the side, then pushed back inside. For n = 1000 and a
// window of 440, t = 0.5 gives 500 - 220 = 280, and t = 0.9 gives 560 instead of 680.
float GalleryLens::Origin(float t, int n, float window, float m) {
  const float size = static_cast<float>(n);
  // A window a rounding error wider than the side starts at 0 as well.
  float start = std::max(0.0f, std::min(t * size - window / 2, size - window));
  // Without enlargement the start is a whole number, so picture pixels land exactly on lens
  // pixels.
  if (m <= 1) start = std::max(0.0f, std::min(RoundEven(start), size - window));
  return start;
}

GalleryLens::Window GalleryLens::Place(int width, int height, double x, double y) {
  Window window;
  // A picture smaller than the lens is enlarged until it covers it. For a lens side of 440, a
  // picture of 220 x 880 gives M = 2 and a window side of 220, its full width. Both sides must be
  // positive.
  window.M = std::max({1.0f, kSide / static_cast<float>(width), kSide / static_cast<float>(height)});
  window.Side = kSide / window.M;
  window.Left = Origin(static_cast<float>(x), width, window.Side, window.M);
  window.Top = Origin(static_cast<float>(y), height, window.Side, window.M);
  return window;
}

// Blends four neighbours in fixed point. The fractions run from 0 to 256, so the four weights add
// up to 65536 and the shift by 16 divides them out; 255 * 65536 still fits 32 bits. Channel values
// 100 and 200 with fx = 64 and fy = 0 give 8192000 >> 16 = 125. The coordinates are clamped to the
// lens square, so s must be Side x Side.
uint32_t GalleryLens::Bilinear(const PixelBuffer& s, float px, float py) {
  px = std::clamp(px, 0.0f, static_cast<float>(kLast));
  py = std::clamp(py, 0.0f, static_cast<float>(kLast));
  const int ix = static_cast<int>(px), iy = static_cast<int>(py);
  const uint32_t fx = static_cast<uint32_t>(RoundEven((px - static_cast<float>(ix)) * 256.0f));
  const uint32_t fy = static_cast<uint32_t>(RoundEven((py - static_cast<float>(iy)) * 256.0f));
  const int x1 = std::min(ix + 1, kLast), y1 = std::min(iy + 1, kLast);
  const int w = s.Width;
  const uint32_t c00 = s.Pixels[iy * w + ix], c10 = s.Pixels[iy * w + x1];
  const uint32_t c01 = s.Pixels[y1 * w + ix], c11 = s.Pixels[y1 * w + x1];
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = Channel(c00, shift) * (256 - fx) * (256 - fy) + Channel(c10, shift) * fx * (256 - fy) +
                         Channel(c01, shift) * (256 - fx) * fy + Channel(c11, shift) * fx * fy;
    out |= (sum >> 16) << shift;
  }
  return out;
}

void GalleryLens::Refract(const PixelBuffer& s, PixelBuffer& o, int row) {
  const float y = static_cast<float>(row) / kSide - 0.5f;
  uint32_t* out = o.Pixels.data() + static_cast<size_t>(row) * Side;
  for (int i = 0; i < Side; ++i) {
    const float x = static_cast<float>(i) / kSide - 0.5f;
    const float r2 = x * x + y * y;
    if (r2 > 0.26009998f) continue;  // beyond a radius of 0.51: transparent
    // Each pixel is fetched from a point nearer the middle, which magnifies: d is 0.75 in the
    // middle and 0.875 at the rim, where r2 is 0.25, so the enlargement fades outwards.
    const float d = 1.0f - (1.0f - 2.0f * r2) * 0.25f;
    auto sampleAt = [&](float k) {
      return Bilinear(s, (k * x + 0.5f) * kSide - 0.5f, (k * y + 0.5f) * kSide - 0.5f);
    };
    uint32_t e = sampleAt(d);
    // Red is fetched slightly further out and blue further in, which gives coloured fringes that
    // grow towards the rim. Shifts under a quarter of a pixel on both axes are skipped, saving two
    // samples.
    const float b = r2 * d * 0.025f;
    if (std::abs(b * x) * kSide >= 0.25f || std::abs(b * y) * kSide >= 0.25f) {
      const uint32_t alpha = e >> 24;
      // Red and blue come from other points than alpha, so they are capped at it: with
      // premultiplied colours no channel may exceed alpha.
      const uint32_t red = std::min(alpha, Channel(sampleAt(d + b), 16));
      const uint32_t blue = std::min(alpha, Channel(sampleAt(d - b), 0));
      e = (e & 0xFF00FF00u) | (red << 16) | blue;
    }
    out[i] = e;
  }
}

PixelBuffer GalleryLens::MakeLensImage(const PixelBuffer& picture, const Rect& source, bool smooth,
                                       const WorkTeam& team) {
  PixelBuffer s(Side, Side);
  {
    Canvas canvas(s);
    canvas.DrawImageRect(picture, source, Rect{0, 0, kSide, kSide},
                         smooth ? SamplingOptions::Mitchell() : SamplingOptions::Nearest());
    // The stretched picture must be complete before the rows below read it.
    canvas.Flush();
  }
  PixelBuffer o(Side, Side);
  // The rows use s and o by reference, so all of them must be done before o is returned.
  team.For(Side, [&](int64_t row) { Refract(s, o, static_cast<int>(row)); });
  return o;
}

std::shared_ptr<const PixelBuffer> GalleryLens::Highlights() {
  // A static local is initialised once, even when several threads arrive together, and the picture
  // is not changed afterwards.
  static const std::shared_ptr<const PixelBuffer> highlights = [] {
    PixelBuffer picture(Side, Side);
    Canvas canvas(picture);
    canvas.ClipPath(Circle(), ClipOp::Intersect, true);
    Paint blur;
    blur.ImageFilter = ImageFilters::Blur(8, 8, TileMode::Decal);
    // The layer limits the blur to the first band; it is applied at Restore, and the two dark
    // bands stay sharp.
    canvas.SaveLayer(nullptr, &blur);
    // The centre lies 56 units down and right of the middle at (220, 220). The upper-left rim is
    // thus about 276 away, at the gradient's bright end, while the lower-right rim is 164 away,
    // inside the clear part that reaches to 0.65 * 275 = 179.
    Band(canvas, {259.6f, 259.6f}, 275, {0x00FFFFFFu, 0x00FFFFFFu, 0x23FFFFFFu, 0x3DFFFFFFu}, {0, 0.65f, 0.85f, 1},
         BlendMode::SrcOver);
    canvas.Restore();
    Band(canvas, {297, 297}, 330, {0x00000000u, 0x00000000u, 0x1F000000u, 0x80000000u}, {0, 0.78f, 0.93f, 1},
         BlendMode::SrcOver);
    Band(canvas, {220, 220}, 220, {0x00000000u, 0x0D000000u, 0x26000000u, 0x1A000000u, 0x00000000u},
         {0, 0.35f, 0.65f, 0.85f, 1}, BlendMode::SrcOver);
    canvas.Flush();
    return std::make_shared<const PixelBuffer>(std::move(picture));
  }();
  return highlights;
}

GalleryLens::Snapshot GalleryLens::Take() const {
  return {Image, X, Y, Palette::Adapt(0xFF111827u)};
}

SkiaControl::DrawDelegate GalleryLens::Prepare(QSizeF) {
  if (!Image) return nullptr;
  // The copies let the delegate draw without touching the control, whose picture or position may
  // have changed by then.
  return [snapshot = Take(), cache = cache_](QPainter& painter) {
    CanvasPaint::Render(painter, QRectF(0, 0, Side, Side), [&](Canvas& canvas) { Draw(canvas, snapshot, *cache); });
  };
}

void GalleryLens::Draw(Canvas& canvas, const Snapshot& snapshot, Cache& cache) {
  if (!snapshot.Picture) return;
  const PixelBuffer& picture = *snapshot.Picture;
  const Window window = Place(picture.Width, picture.Height, snapshot.X, snapshot.Y);
  canvas.Save();
  canvas.ClipPath(Circle(), ClipOp::Intersect, true);
  Paint fill;
  fill.Colour = snapshot.Background;
  canvas.DrawRect(Rect{0, 0, kSide, kSide}, fill);

  std::shared_ptr<const PixelBuffer> refracted;
  {
    std::lock_guard lock(cache.Mutex);
    // The picture is compared by identity through a weak pointer, so the cache does not keep it
    // alive. Side and M need no check, as they follow from the picture's size.
    if (!cache.Refracted || cache.Picture.lock() != snapshot.Picture || cache.Left != window.Left ||
        cache.Top != window.Top) {
      // Dropping the old image first frees its memory and leaves the cache empty, not stale, if
      // making the new one throws.
      cache.Refracted.reset();
      const Rect source = Rect::FromXYWH(window.Left, window.Top, window.Side, window.Side);
      cache.Refracted = std::make_shared<const PixelBuffer>(MakeLensImage(picture, source, window.M > 1));
      cache.Picture = snapshot.Picture;
      cache.Left = window.Left;
      cache.Top = window.Top;
      ++cache.Made;
    }
    // This copy keeps the image alive after the lock is released, even if another draw replaces it
    // in the cache.
    refracted = cache.Refracted;
  }
  Paint white;
  white.Colour = 0xFFFFFFFFu;
  canvas.DrawImage(*refracted, 0, 0, SamplingOptions::Nearest(), &white);
  canvas.DrawImage(*Highlights(), 0, 0, SamplingOptions::Nearest(), &white);

  // These glints are added to what lies below, so they can only brighten it.
  Band(canvas, {132, 123.2f}, 143, {0x73FFFFFFu, 0x26FFFFFFu, 0x00FFFFFFu}, {}, BlendMode::Plus);
  Band(canvas, {316.8f, 343.2f}, 79.2f, {0x66FFFFFFu, 0x1AFFFFFFu, 0x00FFFFFFu}, {}, BlendMode::Plus);
  // A faint arc, brightest 0.78 * 418 = 326 units from its centre; the middle of the lens is 404
  // away, so the arc passes above and to the left of it.
  Band(canvas, {-66, -66}, 418, {0x00FFFFFFu, 0x00FFFFFFu, 0x2DFFFFFFu, 0x00FFFFFFu}, {0, 0.55f, 0.78f, 1},
       BlendMode::Plus);

  Paint rim;
  rim.AntiAlias = true;
  rim.Style = PaintStyle::Stroke;
  // The stroke is centred on the circle's edge and the clip cuts off its outer half, so about one
  // unit stays visible.
  rim.StrokeWidth = 2;
  rim.Colour = 0x55000000u;
  canvas.DrawPath(Circle(), rim);
  canvas.Restore();
}

}  // namespace gr
