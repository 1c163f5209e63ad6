/*
 * Flattens a picture's colours and draws dark contour lines over them. Apply smooths a blurred
 * copy and strengthens its colours, or starts from a white page when the intensity is 0; Edges
 * then traces the source into a map of line strengths and Darken multiplies it in. With a
 * background in the context, OntoCanvas finally picks which finished pixels replace the canvas, so
 * it has to run after Darken. The passes over the pixel data rely on the result, source and edge
 * map having the same size.
 */
#include "core/effects/stylize/Cartoon.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/Contours.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SimilaritySmooth.h"

namespace gr::Cartoon {
namespace {

int32_t Slider(int32_t p) { return std::clamp(p, 0, 100); }

int32_t Alpha(uint32_t pixel) { return static_cast<int32_t>(pixel >> 24); }

int32_t Unpremultiplied(uint32_t pixel, int shift) {
  const int32_t a = Alpha(pixel);
  if (a == 0) return 0;
  // The cap covers a colour byte larger than its alpha, which would otherwise come out above 255.
  return std::min(255, static_cast<int32_t>((pixel >> shift) & 0xFFu) * 255 / a);
}

// White with the source's transparency: the page of the lines alone.
PixelBuffer WhitePage(const PixelBuffer& source) {
  PixelBuffer page(source.Width, source.Height);
  // The multiplication copies the alpha into all four bytes, which is premultiplied white: alpha
  // 0x80 gives 0x80808080.
  for (size_t i = 0; i < page.Pixels.size(); ++i) page.Pixels[i] = (source.Pixels[i] >> 24) * 0x01010101u;
  return page;
}

// Every channel scaled by (255 - e) / 255 where an edge crosses an opaque
// or translucent pixel.
void Darken(PixelBuffer& result, const PixelBuffer& source, const std::vector<uint8_t>& edges,
            const EffectContext& context) {
  const int32_t w = result.Width;
  WorkTeam(context.Cancel).For(result.Height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
      const uint32_t e = edges[i];
      if (e == 0 || Alpha(source.Pixels[i]) == 0) continue;
      const uint32_t p = result.Pixels[i];
      // Scaling can only lower a channel, so the pixel stays validly premultiplied under its
      // unchanged alpha. An edge of 102 turns 200 into 200 * 153 / 255 = 120.
      auto c = [&](int shift) { return ((p >> shift) & 0xFFu) * (255 - e) / 255 << shift; };
      result.Pixels[i] = (p & 0xFF000000u) | c(16) | c(8) | c(0);
    }
  });
}

// The cartoon laid onto the background canvas: contour pixels always, and
// pixels whose smoothed colour lies nearer the source than the canvas does.
PixelBuffer OntoCanvas(const PixelBuffer& result, const PixelBuffer& source, const std::vector<uint8_t>& edges,
                       const std::optional<PixelBuffer>& smoothed, const PixelBuffer& background) {
  // A background of another size is not stretched or cropped; a new picture of the source's size
  // takes its place.
  PixelBuffer canvas = background.Width == source.Width && background.Height == source.Height
                           ? background
                           : PixelBuffer(source.Width, source.Height);
  for (size_t i = 0; i < canvas.Pixels.size(); ++i) {
    const uint32_t s = source.Pixels[i];
    if (Alpha(s) == 0) continue;
    // Without a smoothed picture, at intensity 0, only contour pixels are copied. On equal
    // distances the canvas pixel stays.
    if (edges[i] > 0 ||
        (smoothed && ColourDistance(smoothed->Pixels[i], s) < ColourDistance(canvas.Pixels[i], s))) {
      canvas.Pixels[i] = result.Pixels[i];
    }
  }
  return canvas;
}

}  // namespace

Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, bool crop) {
  p1 = Slider(p1);
  Settings s;
  // Over p1 = 0 .. 100 the radius runs from 5 to 15 and the passes from 3 to 8.
  s.Radius = RoundToInt32(0.1 * p1) + 5;
  s.Passes = RoundToInt32(0.05 * p1) + 3;
  // A crop trades smoothing for speed: as the slider gives at least 3 passes, it always ends with
  // 2, and with a radius of 5 or 6.
  if (crop) {
    s.Passes = std::min(s.Passes, 2);
    s.Radius = std::min(s.Radius, 6);
  }
  s.BlurSigma = 0.8f + 0.018f * static_cast<float>(p1);
  s.ColourSigma = 0.8f * static_cast<float>(p1) + 40.0f;
  s.Detail = Slider(p2);
  s.Darkness = Slider(p3);
  s.Intensity = Slider(p4);
  s.Thickness = Slider(p5);
  // Reaches 2.4 at intensity 100; the brightness gain below follows the line darkness instead and
  // reaches 1.16.
  s.SaturationGain = 1.0f + 0.014f * static_cast<float>(s.Intensity);
  s.BrightnessGain = 1.0f + 0.0016f * static_cast<float>(s.Darkness);
  return s;
}

std::vector<uint8_t> Edges(const PixelBuffer& picture, int32_t detail, int32_t darkness, int32_t thickness,
                           const EffectContext& context) {
  const int32_t w = picture.Width, h = picture.Height;
  const int32_t m = std::min(w, h);
  const int32_t t = RoundToInt32(0.05 * thickness);
  std::vector<uint8_t> map(static_cast<size_t>(w) * h, 0);
  // The map is still full size but all zero, so callers can index it by pixel and simply draw no
  // lines.
  if (w < 3 || h < 3) return map;
  // Both limits follow the shorter side. At 1200 pixels the chain is 4 and the window 10; at 3000
  // they are 10 and 14.
  const int32_t chain = std::max(4, m / 300);
  const int32_t window = std::clamp(m / 120, 6, 14);
  const Contours c = Contours::Trace(picture, 1.0f, detail, chain, window, context);
  // Keeps the division below defined when the trace reports a High of 0.
  const int32_t high = std::max(1, c.High);
  for (size_t i = 0; i < map.size(); ++i) {
    if (c.Edge[i] == 0) continue;
    // A pixel at full strength with detail 50 has the base 175 + 10 + 20 = 205, which darkness 60
    // brings to 123. Darkness 0 gives 0 and so draws nothing.
    const int64_t base = 175LL * c.Strength[i] / high + detail / 5 + 20;
    const int32_t v = std::min(255, RoundToInt32(static_cast<double>(base) * darkness / 100.0));
    if (v <= 0) continue;
    const int32_t width = c.LineWidth(static_cast<int32_t>(i), t);
    c.Stamp(map, static_cast<int32_t>(i % w), static_cast<int32_t>(i / w), width, v, 1.0, width + 1, 0.65, 0.3);
  }
  return map;
}

uint32_t Enhance(uint32_t pixel, float saturation, float brightness) {
  const int32_t a = Alpha(pixel);
  if (a == 0) return pixel;
  int32_t c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = static_cast<int32_t>((pixel >> (16 - 8 * k)) & 0xFFu);
    if (a < 255) c[k] = std::min(255, c[k] * 255 / a);
  }
  // The mean is the pivot of the saturation. Channels 200, 100, 60 have mean 120; a saturation of
  // 1.5 spreads them to 240, 90, 30, and a brightness of 1.1 then gives 255 (capped), 99, 33.
  const int32_t mean = (c[0] + c[1] + c[2]) / 3;
  uint32_t out = static_cast<uint32_t>(a) << 24;
  for (int k = 0; k < 3; ++k) {
    const float spread = static_cast<float>(mean) + static_cast<float>(c[k] - mean) * saturation;
    const int32_t x = std::clamp(RoundToInt32(spread), 0, 255);
    int32_t y = std::clamp(RoundToInt32(static_cast<float>(x) * brightness), 0, 255);
    if (a < 255) y = a * y / 255;
    out |= static_cast<uint32_t>(y) << (16 - 8 * k);
  }
  return out;
}

// The sum of squared differences, left without a root because it is only compared. Its largest
// value, 3 * 255 * 255 = 195075, fits easily. A fully transparent pixel counts as black.
int32_t ColourDistance(uint32_t a, uint32_t b) {
  int32_t sum = 0;
  for (int shift : {16, 8, 0}) {
    const int32_t d = Unpremultiplied(a, shift) - Unpremultiplied(b, shift);
    sum += d * d;
  }
  return sum;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width < 2 || source.Height < 2) return source;
  // A positive FullWidth marks the source as a crop of a larger picture and selects the lighter
  // smoothing.
  const Settings s = SettingsFor(p1, p2, p3, p4, p5, context.FullWidth > 0);
  context.StageCheckpoint(8);
  const bool onCanvas = context.Background != nullptr;

  PixelBuffer result;
  std::optional<PixelBuffer> smoothedCopy;
  if (s.Intensity != 0) {
    const PixelBuffer blurred = Resample::Blur(source, s.BlurSigma);
    const int32_t passes = s.Passes;
    // Fits the passes between the checkpoints at 8 and 67: pass 4 of 8 reports 10 + 24 = 34.
    auto perPass = [&](int pass) { context.ReportProgress(10 + pass * 48 / passes); };
    result = SimilaritySmooth::Apply(blurred, s.Radius, 30, passes, 1.5f, s.ColourSigma, Parallelism::Options(),
                                     perPass, false, onCanvas ? nullptr : &context);
    // Taken before Enhance, because OntoCanvas compares these colours with the source and the
    // strengthened ones would lie further away.
    if (onCanvas) smoothedCopy = result;
    const int32_t w = result.Width;
    WorkTeam(context.Cancel).For(result.Height, [&](int64_t y) {
      for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
        result.Pixels[i] = Enhance(result.Pixels[i], s.SaturationGain, s.BrightnessGain);
      }
    });
  } else {
    result = WhitePage(source);
  }

  context.StageCheckpoint(67);
  // A copy, so the view never reads the picture while the lines darken it.
  if (!onCanvas) context.SetLiveView(std::make_shared<PixelBuffer>(result));
  // Traced from the source, not the result, so the lines do not depend on the smoothing and also
  // appear on the white page.
  const std::vector<uint8_t> edges = Edges(source, s.Detail, s.Darkness, s.Thickness, context);
  Darken(result, source, edges, context);
  if (onCanvas) result = OntoCanvas(result, source, edges, smoothedCopy, *context.Background);
  context.StageCheckpoint(100);
  return result;
}

}  // namespace gr::Cartoon

namespace {
// Registered with a single entry, as Apply already spreads its own row loops over a WorkTeam.
const gr::EffectRegistration registration{501, &gr::Cartoon::Apply};
}  // namespace
