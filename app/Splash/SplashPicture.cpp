#include "app/Splash/SplashPicture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "app/Controls/CanvasPaint.h"
#include "core/image/Canvas.h"
#include "core/image/MaskBlur.h"
#include "core/image/Numerics.h"
#include "core/image/Text.h"

namespace gr {
namespace {

constexpr float kSide = 512;
constexpr float kShadowSigma = 15;
constexpr float kShadowOffset = 3.535534f;  // 5 units at 45 degrees
constexpr uint32_t kVersionColour = 0xFF778899u;
constexpr uint32_t kGlowColour = 0xFF334356u;
constexpr uint8_t kGlowAlpha = 76;

uint32_t WithAlpha(uint32_t colour, float opacity) {
  const auto alpha = static_cast<uint32_t>(std::clamp(RoundToInt32(255.0 * opacity), 0, 255));
  return (alpha << 24) | (colour & 0x00FFFFFFu);
}

uint8_t Alpha(float opacity) { return static_cast<uint8_t>(std::clamp(RoundToInt32(255.0 * opacity), 0, 255)); }

Rect Whole(const PixelBuffer& picture) {
  return Rect{0, 0, static_cast<float>(picture.Width), static_cast<float>(picture.Height)};
}

// Both swirls share one rectangle: the back swirl scaled to fit 234 x 213,
// centred on (252, 193.5).
Rect SwirlRect(const PixelBuffer& backSwirl) {
  const float iw = static_cast<float>(backSwirl.Width), ih = static_cast<float>(backSwirl.Height);
  const float k = std::min(234.0f / iw, 213.0f / ih);
  const float w = iw * k, h = ih * k;
  return Rect::FromXYWH(252.0f - w / 2, 193.5f - h / 2, w, h);
}

// The back swirl's shadow does not change from frame to frame at one size;
// the glow changes only with its strength.
CanvasPaint::PictureCache& ShadowCache() {
  static CanvasPaint::PictureCache cache;
  return cache;
}

CanvasPaint::PictureCache& ComposedCache() {
  static CanvasPaint::PictureCache cache;
  return cache;
}

CanvasPaint::PictureCache& GlowCache() {
  static CanvasPaint::PictureCache cache;
  return cache;
}

CanvasPaint::PictureCache::Key KeyOf(Canvas& canvas, const MaskBlur::Area& area, float sigma) {
  const Matrix m = canvas.TotalMatrix();
  return {static_cast<double>(area.Left), static_cast<double>(area.Top), static_cast<double>(area.Width),
          static_cast<double>(area.Height), m.ScaleX, m.SkewY, m.SkewX, m.ScaleY, m.TransX, m.TransY, sigma};
}

// The image drawn opaque into the rectangle, resampled once per size under
// its own cache name and laid with the alpha.
void LayImage(Canvas& canvas, const char* cacheName, const PixelBuffer& image, const Rect& rect,
              const SamplingOptions& sampling, uint8_t alpha) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<CanvasPaint::PictureCache>> caches;
  CanvasPaint::PictureCache* cache = nullptr;
  {
    std::lock_guard lock(mutex);
    auto& slot = caches[cacheName];
    if (!slot) slot = std::make_unique<CanvasPaint::PictureCache>();
    cache = slot.get();
  }
  const MaskBlur::Area area = MaskBlur::Reach(canvas, 0);
  auto laid = cache->Get(KeyOf(canvas, area, 0), [&] {
    return MaskBlur::Blurred(canvas, 0, area, [&](Canvas& layer) {
      gr::Paint opaque;
      opaque.AntiAlias = true;
      opaque.Colour = 0xFFFFFFFFu;
      layer.DrawImageRect(image, Whole(image), rect, sampling, &opaque);
    });
  });
  MaskBlur::Lay(canvas, *laid, area, alpha);
}

}  // namespace

float SplashPicture::Ramp(double time, double start, double duration, double from, double to) {
  const double c = std::clamp((time - start) / duration, 0.0, 1.0);
  return static_cast<float>(from + c * (to - from));
}

SplashPicture::Frame SplashPicture::Frame::At(double time, bool animated) {
  Frame f;
  f.Fade = animated ? Ramp(time, 4.2, 1, 1, 0) : 1.0f;
  f.Logo = Ramp(time, 0.1, 2.6, 0, 1);
  f.VersionShadow = Ramp(time, 0.8, 1.9, 0, 0.85);
  f.Version = Ramp(time, 0.8, 1.9, 0, 1);
  f.SwirlShadow = Ramp(time, 0.4, 1.5, 0, 0.8);
  f.Swirl = Ramp(time, 0.4, 1.5, 0.4, 1);
  f.Glow = Ramp(time, 0, 1.9, 2, 0);
  return f;
}

std::shared_ptr<const PixelBuffer> SplashPicture::Picture(const QString& name) {
  return CanvasPaint::Resource(QStringLiteral(":/Assets/Images/Splash/") + name + QStringLiteral(".png"));
}

QString SplashPicture::StudioTextFor(double scale) {
  if (scale > 2) return QStringLiteral("StudioText@4x");
  if (scale > 1) return QStringLiteral("StudioText@2x");
  return QStringLiteral("StudioText");
}

SplashPicture::SplashPicture(QQuickItem* parent) : SkiaControl(parent) {}

SkiaControl::DrawDelegate SplashPicture::Prepare(QSizeF size) {
  const Frame frame = Frame::At(Time, Animated);
  // Decoded here, on the UI thread, so the drawing only composites.
  for (const char* name : {"Image1", "GRLogo", "StudioText", "StudioText@2x", "StudioText@4x", "BackSwirl",
                           "Topswirl"})
    Picture(QString::fromLatin1(name));
  return [frame, size](QPainter& painter) {
    CanvasPaint::Render(painter, QRectF(QPointF(0, 0), size), [&frame](Canvas& canvas) { Paint(canvas, frame); });
  };
}

void SplashPicture::Paint(Canvas& canvas, const Frame& frame) {
  // Everything below the fade is composed once per set of animation values
  // and laid with the fade's opacity: the last seconds only fade.
  const MaskBlur::Area area = MaskBlur::Reach(canvas, 0);
  CanvasPaint::PictureCache::Key key = KeyOf(canvas, area, 0);
  key.insert(key.end(), {frame.Logo, frame.VersionShadow, frame.Version, frame.SwirlShadow, frame.Swirl, frame.Glow});
  auto composed = ComposedCache().Get(
      key, [&] { return MaskBlur::Blurred(canvas, 0, area, [&](Canvas& layer) { Compose(layer, frame); }); });
  MaskBlur::Lay(canvas, *composed, area, Alpha(frame.Fade));
}

void SplashPicture::Compose(Canvas& canvas, const Frame& frame) {
  const Matrix total = canvas.TotalMatrix();
  const float scale = total.ScaleX;
  const SamplingOptions cubic = SamplingOptions::Mitchell();

  gr::Paint paint;
  paint.AntiAlias = true;
  paint.Colour = 0xFFFFFFFFu;
  // Each picture is resampled once per size and laid with this frame's
  // opacity.
  if (auto background = Picture(QStringLiteral("Image1")))
    LayImage(canvas, "Image1", *background, Rect{0, 0, kSide, kSide}, cubic, 255);
  if (auto logo = Picture(QStringLiteral("GRLogo")))
    LayImage(canvas, "GRLogo", *logo, Rect{149, 363.8667f, 369, 396.1333f}, SamplingOptions::Linear(MipmapMode::Linear),
             Alpha(frame.Logo));
  if (auto studio = Picture(StudioTextFor(scale)))
    LayImage(canvas, "StudioText", *studio, Rect{216, 402, 306, 428}, cubic, Alpha(frame.Logo));

  // The version, centred on a 17-unit line from 352 down, over its shadow.
  Font font;
  font.Family = "Inter";
  font.Size = 16;
  font.Italic = true;
  const FontMetrics metrics = Text::Metrics(font);
  const float a = static_cast<float>(RoundEven(metrics.Ascent)), d = static_cast<float>(RoundEven(metrics.Descent));
  const float baseline = a + (17 - (a + d)) * 0.5f + 352;
  gr::Paint text;
  text.AntiAlias = true;
  text.Colour = WithAlpha(0xFF000000u, frame.VersionShadow);
  if (text.Alpha() > 0) Text::Draw(canvas, VersionText, font, 365, baseline + 1, text);
  text.Colour = WithAlpha(kVersionColour, frame.Version);
  if (text.Alpha() > 0) Text::Draw(canvas, VersionText, font, 364, baseline, text);

  auto back = Picture(QStringLiteral("BackSwirl"));
  auto top = Picture(QStringLiteral("Topswirl"));
  if (!back || !top) return;
  const Rect swirl = SwirlRect(*back);

  // The back swirl's shadow alone: its shape blurred and moved 5 units down
  // to the right, blurred once per size and laid with this frame's opacity.
  paint.Colour = 0xFFFFFFFFu;
  const MaskBlur::Area shadowArea = MaskBlur::Reach(canvas, kShadowSigma);
  auto shadow = ShadowCache().Get(KeyOf(canvas, shadowArea, kShadowSigma), [&] {
    PixelBuffer blurred = MaskBlur::Blurred(canvas, kShadowSigma, shadowArea, [&](Canvas& layer) {
      layer.Translate(kShadowOffset, kShadowOffset);
      layer.DrawImageRect(*back, Whole(*back), swirl, cubic, &paint);
    });
    // Premultiplied black: only the alpha is kept.
    for (uint32_t& pixel : blurred.Pixels) pixel &= 0xFF000000u;
    return blurred;
  });
  const uint8_t shadowAlpha = static_cast<uint8_t>(
      (static_cast<uint32_t>(Alpha(frame.SwirlShadow)) * Alpha(frame.Swirl) + 127) / 255);
  if (shadow) MaskBlur::Lay(canvas, *shadow, shadowArea, shadowAlpha);

  LayImage(canvas, "BackSwirl", *back, swirl, cubic, Alpha(frame.Swirl));
  LayImage(canvas, "Topswirl", *top, swirl, cubic, 255);

  if (frame.Glow > 0) {
    // Inside the top swirl, the tint is kept where a blurred copy of the
    // swirl is thin: along its edges, in a band that narrows as the glow
    // falls.
    canvas.SaveLayer(&swirl, nullptr);
    LayImage(canvas, "Topswirl inside the glow", *top, swirl, cubic, 255);
    gr::Paint tint;
    tint.Blend = BlendMode::SrcIn;
    tint.Colour = (static_cast<uint32_t>(kGlowAlpha) << 24) | (kGlowColour & 0x00FFFFFFu);
    canvas.SaveLayer(&swirl, &tint);
    canvas.Clear(kGlowColour);
    const float sigma = frame.Glow * 10;
    // The swirl lies wholly inside the layer's bounds and only the inside is
    // kept, so the blur needs no margin beyond them: transparency there is
    // what the blur would have read anyway.
    const MaskBlur::Area glowArea = MaskBlur::Reach(canvas, 0);
    auto blurred = GlowCache().Get(KeyOf(canvas, glowArea, sigma), [&] {
      return MaskBlur::Blurred(canvas, sigma, glowArea, [&](Canvas& layer) {
        layer.DrawImageRect(*top, Whole(*top), swirl, cubic, &paint);
      });
    });
    if (blurred) MaskBlur::Lay(canvas, *blurred, glowArea, 255, BlendMode::DstOut);
    canvas.Restore();
    canvas.Restore();
  }
}

}  // namespace gr
