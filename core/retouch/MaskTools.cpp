#include "core/retouch/MaskTools.h"

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/files/PictureLimit.h"
#include "core/image/Canvas.h"
#include "core/image/Numerics.h"
#include "core/image/Shader.h"

namespace gr::MaskTools {

namespace {

// One axis of a piece being widened, in single precision as the brush
// coordinates are.
struct Span {
  float Low, High;
};

// Cuts the span to [low, high].
Span ClampTo(Span s, float low, float high) { return {std::clamp(s.Low, low, high), std::clamp(s.High, low, high)}; }

// Widens a span narrower than 128 pixels to 128 on both sides, then moves it
// back inside [low, high] where it fits, so a stroke at a border grows
// inwards.
Span Widen(Span s, float low, float high) {
  const float width = s.High - s.Low;
  if (width < 128.0f) {
    const float grow = (128.0f - width) / 2.0f;
    s.Low -= grow;
    s.High += grow;
    const float shift = std::max(0.0f, low - s.Low) - std::max(0.0f, s.High - high);
    s.Low += shift;
    s.High += shift;
  }
  return s;
}

}  // namespace

PixelBuffer BrushStamp(float diameter, float softness) {
  const int64_t n = std::max<int64_t>(2, int64_t{RoundToInt32(diameter)} + 2);
  CheckPictureLimit(n, n);
  PixelBuffer stamp(static_cast<int32_t>(n), static_cast<int32_t>(n));
  // Nothing to draw for a dab of no size (also a diameter that is not a number).
  if (!(diameter > 0.0f)) return stamp;
  const float centre = static_cast<float>(n) / 2.0f;
  const float radius = diameter / 2.0f;
  Paint paint;
  paint.AntiAlias = true;
  paint.Colour = 0xFFFFFFFFu;
  if (softness > 0.01f) {
    paint.Shader = Shader::RadialGradient({centre, centre}, radius, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x00FFFFFFu},
                                          {0.0f, std::max(0.0f, 1.0f - softness), 1.0f}, TileMode::Clamp);
  }
  Path dab;
  dab.AddCircle(centre, centre, radius);
  Canvas canvas(stamp);
  canvas.DrawPath(dab, paint);
  canvas.Flush();
  return stamp;
}

Rectangle Bounds(const PixelBuffer& mask, const Rectangle& rectangle) {
  const int32_t x0 = std::max(0, rectangle.X0), x1 = std::min(rectangle.X1, mask.Width);
  const int32_t y0 = std::max(0, rectangle.Y0), y1 = std::min(rectangle.Y1, mask.Height);
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
  for (int32_t y = y0; y < y1; ++y) {
    const uint32_t* row = mask.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(mask.Width);
    for (int32_t x = x0; x < x1; ++x) {
      if (row[x] <= 0x00FFFFFFu) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = y;
    }
  }
  if (maxX < 0) return {};
  return {minX, minY, maxX + 1, maxY + 1};
}

Context ContextRect(const PixelBuffer& picture, const PixelBuffer& source, const Rectangle& rectangle) {
  // The source is centred on the picture; (ex, ey) may be negative.
  const int32_t ex = (picture.Width - source.Width) / 2;
  const int32_t ey = (picture.Height - source.Height) / 2;
  const float lx0 = static_cast<float>(ex >= 1 ? ex : 0);
  const float ly0 = static_cast<float>(ey >= 1 ? ey : 0);
  const float lx1 = static_cast<float>(std::min<int64_t>(int64_t{source.Width} + ex, picture.Width));
  const float ly1 = static_cast<float>(std::min<int64_t>(int64_t{source.Height} + ey, picture.Height));

  Span h{std::max(static_cast<float>(rectangle.X0), lx0), std::min(static_cast<float>(rectangle.X1), lx1)};
  Span v{std::max(static_cast<float>(rectangle.Y0), ly0), std::min(static_cast<float>(rectangle.Y1), ly1)};
  if (!(h.Low < h.High) || !(v.Low < v.High)) return {};

  const float growX = 0.01f * static_cast<float>(source.Width) + 4.0f;
  const float growY = 0.01f * static_cast<float>(source.Height) + 4.0f;
  h = ClampTo({h.Low - growX, h.High + growX}, lx0, lx1);
  v = ClampTo({v.Low - growY, v.High + growY}, ly0, ly1);
  h = ClampTo(Widen(h, lx0, lx1), lx0, lx1);
  v = ClampTo(Widen(v, ly0, ly1), ly0, ly1);

  const Rectangle area{ToInt32(std::floor(h.Low)), ToInt32(std::floor(v.Low)), ToInt32(std::ceil(h.High)),
                       ToInt32(std::ceil(v.High))};
  if (area.IsEmpty()) return {};
  return {true, area.X0 - ex, area.Y0 - ey, area};
}

Applied ApplyInMask(const PixelBuffer& picture, const PixelBuffer& source, const PixelBuffer& mask,
                    const Rectangle& rectangle, float opacity, const Recompute& recompute) {
  if (mask.Width != picture.Width || mask.Height != picture.Height) {
    throw ArgumentError("the mask is " + std::to_string(mask.Width) + " x " + std::to_string(mask.Height) +
                        " pixels, the picture " + std::to_string(picture.Width) + " x " +
                        std::to_string(picture.Height));
  }
  const Context c = ContextRect(picture, source, rectangle);
  if (!c.Ok) return {};
  const Rectangle& r = c.Area;
  const int32_t w = r.X1 - r.X0, h = r.Y1 - r.Y0;
  const PixelBuffer sourcePiece = source.Crop(c.SourceX, c.SourceY, w, h);
  const PixelBuffer picturePiece = picture.Crop(r.X0, r.Y0, w, h);
  const PixelBuffer result = recompute(sourcePiece, picturePiece, c.SourceX, c.SourceY);
  const PixelBuffer maskPiece = mask.Crop(r.X0, r.Y0, w, h);

  // The recomputed piece with every channel scaled by the mask's alpha.
  PixelBuffer masked(w, h);
  {
    Canvas canvas(masked);
    canvas.DrawImage(result, 0.0f, 0.0f, SamplingOptions::Nearest());
    Paint keep;
    keep.Blend = BlendMode::DstIn;
    canvas.DrawImage(maskPiece, 0.0f, 0.0f, SamplingOptions::Nearest(), &keep);
    canvas.Flush();
  }

  Applied applied{true, picture.Clone(), r};
  Canvas canvas(applied.Picture);
  Paint laid;
  // The opacity as the paint's alpha byte; a value that is not a number lays nothing.
  const float alpha = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  laid.Colour = static_cast<uint32_t>(RoundToInt32(alpha * 255.0f)) << 24;
  canvas.DrawImage(masked, static_cast<float>(r.X0), static_cast<float>(r.Y0), SamplingOptions::Nearest(), &laid);
  canvas.Flush();
  return applied;
}

}  // namespace gr::MaskTools
