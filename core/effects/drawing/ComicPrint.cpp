/*
 * Turns a picture into overlapping rotated grids of round ink dots on white, with optional
 * darkened contours on top. Slider values become settings first, then each pixel, blurred
 * beforehand when the spacing is wide, is split into four ink amounts. Up to four layers are
 * screened in parallel, each by one worker that locks it while drawing, so the live view can
 * composite unfinished layers. Only when all workers are done are the layers multiplied into one
 * print, released, softened and combined with the contour map and the source's alpha.
 */
#include "core/effects/drawing/ComicPrint.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/Contours.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SkiaDraw.h"
#include "core/image/StableMath.h"

namespace gr::ComicPrint {
namespace {

// A spacing slider of -10 or less would give a spacing of 0 or less, for
// which no screen grid exists; -9 gives the smallest spacing, 1.
constexpr int32_t kLowestDotSpacing = -9;

// Undoes the premultiplication, so alpha must not be 0; SeparatePixel returns before calling it
// for such pixels. The minimum catches a stored channel greater than its alpha.
float Channel(uint32_t pixel, int shift, uint32_t alpha) {
  uint32_t c = (pixel >> shift) & 0xFFu;
  return alpha == 255 ? static_cast<float>(c) : F(std::min(255.0, c * 255.0 / alpha));
}

uint8_t Amount(double fraction) { return static_cast<uint8_t>(RoundToInt32(std::clamp(fraction * 255, 0.0, 255.0))); }

// The cyan, magenta or yellow share of a boosted channel x after under-colour
// removal of k', scaled by the colour factor.
uint8_t InkAmount(float x, float removal, float colourFactor) {
  // The result cannot fall below 0: x is at most the brightest channel, so 1 - x / 255 is at least
  // k, and removal is at most 0.75 k. That bound also keeps the divisor at 0.25 or more.
  float c = F((1 - x / 255.0 - removal) / (1 - static_cast<double>(removal)));
  if (colourFactor < 1) {
    c = F(c * static_cast<double>(colourFactor));
  } else if (colourFactor > 1) {
    c = F(std::min(1.0, static_cast<double>(colourFactor) * c));
  }
  return Amount(c);
}

// The four amounts of one pixel.
void SeparatePixel(uint32_t pixel, float colourFactor, uint8_t* cmyk) {
  uint32_t a = pixel >> 24;
  // Nothing is written for a transparent pixel, so the caller must pass amounts already set to 0.
  if (a == 0) return;
  float rgb[3] = {Channel(pixel, 16, a), Channel(pixel, 8, a), Channel(pixel, 0, a)};
  float l = F(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
  // Spreads the channels away from the luminance by 1.45. For (200, 100, 100) the luminance is
  // 129.9 and the channels become about 231.5, 86.5 and 86.5.
  for (float& v : rgb) v = F(std::clamp((static_cast<double>(v) - l) * 1.45 + l, 0.0, 255.0));
  float mx = std::max({rgb[0], rgb[1], rgb[2]});
  float k = F(1 - mx / 255.0);
  // Practically black pixels print with black ink alone, without cyan, magenta or yellow beneath.
  if (k >= 0.999) {
    cmyk[3] = 255;
    return;
  }
  // A higher colour factor takes less black out of the colours: the share is 0.65 at factor 0, 0.5
  // at 1 and 0.35 at 2. Continuing the example at factor 1, k is 0.092 and removal 0.046, which
  // gives amounts of 12, 164, 164 and 23.
  double share = std::clamp(0.65 - colourFactor * 0.15, 0.25, 0.75);
  float removal = F(static_cast<double>(F(share)) * k);
  for (int c = 0; c < 3; ++c) cmyk[c] = InkAmount(rgb[c], removal, colourFactor);
  cmyk[3] = Amount(k);
}

// The print: every non-empty layer multiplied onto white, in slot order.
PixelBuffer Print(const std::array<std::optional<LiveCanvas>, 4>& layers, int32_t w, int32_t h) {
  PixelBuffer print = FilledPicture(w, h, 0xFFFFFFFFu);
  for (const auto& layer : layers) {
    if (!layer) continue;
    const std::vector<uint32_t>& dots = layer->Picture().Pixels;
    WorkTeam().ForRanges(static_cast<int64_t>(dots.size()), [&](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) {
        uint32_t under = print.Pixels[i], over = dots[i], mixed = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          // Adding 127 rounds the product to the nearest value, so white (255) leaves the other
          // layer's channel exactly as it was.
          mixed |= ((((under >> shift) & 0xFFu) * ((over >> shift) & 0xFFu) + 127) / 255) << shift;
        }
        print.Pixels[i] = mixed;
      }
    });
  }
  return print;
}

// What the live view shows: the layers while they are screened, then the
// print made from them, so that the layers can go. The function is set once;
// the switch happens inside it, under its lock.
struct LiveState {
  std::mutex Lock;
  std::shared_ptr<std::array<std::optional<LiveCanvas>, 4>> Layers;
  std::shared_ptr<const PixelBuffer> Printed;
  int32_t Width = 0, Height = 0;

  // The lock is held for the whole copy, so ShowPrint cannot release the layers while Composite
  // reads them.
  PixelBuffer Snapshot() {
    std::lock_guard lock(Lock);
    return Printed ? Printed->Clone() : Composite(*Layers, Width, Height);
  }
  void ShowPrint(std::shared_ptr<const PixelBuffer> print) {
    std::lock_guard lock(Lock);
    Printed = std::move(print);
    Layers.reset();
  }
};

// Contour ink and the source's alpha applied to the softened print.
PixelBuffer Finish(const PixelBuffer& source, const PixelBuffer& print, const std::vector<uint8_t>& map) {
  PixelBuffer result(source.Width, source.Height);
  WorkTeam().ForRanges(static_cast<int64_t>(result.Pixels.size()), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      uint32_t a = source.Pixels[i] >> 24;
      if (a == 0) continue;
      uint32_t p = print.Pixels[i];
      // The contour darkens before alpha is applied, so the result is premultiplied: a print
      // channel of 200 under map value 85 becomes 133, and at alpha 128 it is stored as 66. An
      // empty map means that contours are off.
      if (!map.empty() && map[i] > 0) p = ScaleRgb(p, 255u - map[i]);
      result.Pixels[i] = a << 24 | (ScaleRgb(p, a) & 0xFFFFFFu);
    }
  });
  return result;
}

}  // namespace

Settings SettingsFor(int32_t dotSpacing, int32_t minDotSize, int32_t maxDotSize, int32_t colorIntensity) {
  Settings s;
  s.Spacing = RoundToInt32(std::max(dotSpacing, kLowestDotSpacing) * 0.36) + 4;
  s.MaxFraction = F(maxDotSize / 100.0);
  // The smallest dot can't exceed the largest; a minimum slider above the maximum makes all dots
  // equally large.
  s.MinFraction = std::min(F(minDotSize / 100.0), s.MaxFraction);
  s.Half = F(s.Spacing * 0.5);
  s.ColourFactor = F(colorIntensity / 50.0);
  s.SeparationBlur = s.Spacing > 8 ? F(s.Spacing / 6.0) : 0.0f;
  return s;
}

Amounts Separate(const PixelBuffer& picture, float colourFactor, const EffectContext& context) {
  Amounts amounts;
  for (auto& plane : amounts) plane = ZeroedVector<uint8_t>(picture.Pixels.size());
  int32_t w = picture.Width;
  // Rows run in parallel; each writes only its own indices in the four planes.
  DrawingLoops::ForRows(context.Cancel, picture.Height, [&](int64_t y) {
    for (int32_t x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      uint8_t cmyk[4] = {0, 0, 0, 0};
      SeparatePixel(picture.Pixels[i], colourFactor, cmyk);
      for (int c = 0; c < 4; ++c) amounts[c][i] = cmyk[c];
    }
  });
  return amounts;
}

// Rotates the picture's corners into grid units, the inverse of the rotation in Screen, and widens
// the range by one cell on each side. At angle 0, a 100 x 50 picture with spacing 10 gives u from
// -1 to 11 and v from -1 to 6.
GridRange ScreenRange(int32_t width, int32_t height, int32_t spacing, float angle) {
  double sn = F(StableMath::Sin(angle)), cs = F(StableMath::Cos(angle));
  auto range = [](float a, float b, float c, float d, int64_t& first, int64_t& last) {
    first = static_cast<int64_t>(std::floor(std::min({a, b, c, d}))) - 1;
    last = static_cast<int64_t>(std::ceil(std::max({a, b, c, d}))) + 1;
  };
  GridRange g;
  range(0.0f, F(width * cs / spacing), F(height * sn / spacing), F((width * cs + height * sn) / spacing), g.FirstU,
        g.LastU);
  range(0.0f, F(-width * sn / spacing), F(height * cs / spacing), F((-width * sn + height * cs) / spacing), g.FirstV,
        g.LastV);
  return g;
}

// The exponent 0.75 is applied twice, so the radius grows with the amount to the power 0.5625,
// which enlarges light tones. With Half 11 and MaxFraction 1, amount 64 gives a radius of about
// 5.05 rather than 2.76. Amount 0 still gets the smallest dot.
float DotRadius(uint8_t amount, const Settings& settings) {
  float u = F(amount / 255.0);
  if (u > 0) u = F(StableMath::Pow(u, 0.75));
  double smallest = static_cast<double>(settings.Half) * settings.MinFraction;
  double scaled = F(StableMath::Pow(u, 0.75) * (static_cast<double>(settings.MaxFraction) * settings.Half));
  return F(std::max(smallest, scaled));
}

void Screen(const PixelBuffer& source, LiveCanvas& layer, const std::vector<uint8_t>& amount, int32_t ink,
            const Settings& settings, const EffectContext& context) {
  int32_t w = source.Width, h = source.Height, s = settings.Spacing;
  float angle = Inks[ink].Angle;
  double sn = F(StableMath::Sin(angle)), cs = F(StableMath::Cos(angle));
  GridRange grid = ScreenRange(w, h, s, angle);
  MarkBatch marks(layer.Picture(), WorkTeam(context.Cancel));
  Paint paint;
  paint.AntiAlias = true;
  paint.Colour = Inks[ink].Colour;
  Path dot;
  for (int64_t v = grid.FirstV; v <= grid.LastV; ++v) {
    // Comes before the layer is locked, so that a wait or a stop here does not block the live
    // view.
    context.Checkpoint();
    auto hold = layer.Hold();
    for (int64_t u = grid.FirstU; u <= grid.LastU; ++u) {
      double us = static_cast<double>(u * s), vs = static_cast<double>(v * s);
      float x = F(us * cs - vs * sn), y = F(us * sn + vs * cs);
      int32_t rx = RoundToInt32(x), ry = RoundToInt32(y);
      // Centres up to one spacing outside are kept, since their dots can reach into the picture;
      // they take the amount of the nearest edge pixel.
      if (rx < -s || rx >= s + w || ry < -s || ry >= s + h) continue;
      size_t at = static_cast<size_t>(Clamp(ry, 0, h - 1)) * w + Clamp(rx, 0, w - 1);
      // Tests the unblurred source, because the blur before separation can spread ink into
      // transparent areas.
      if ((source.Pixels[at] >> 24) == 0) continue;
      float r = DotRadius(amount[at], settings);
      if (r < 0.4f) continue;
      dot.Rewind();
      dot.AddCircle(x, y, r);
      marks.FillPath(dot, paint);
    }
  }
  // Marks still waiting in the batch reach the picture only here, so the lock is needed once more.
  auto hold = layer.Hold();
  marks.Flush();
}

// Holds every layer's lock until the end, so no screen draws during the copy. A screening worker
// holds only its own layer's lock, so the two cannot deadlock. Division truncates here, so the
// preview can be slightly darker than the print: 200 over 200 gives 156, not 157.
PixelBuffer Composite(const std::array<std::optional<LiveCanvas>, 4>& layers, int32_t width, int32_t height) {
  PixelBuffer result(width, height);
  std::vector<std::unique_lock<std::mutex>> holds;
  for (const auto& layer : layers) {
    if (layer) holds.push_back(layer->Hold());
  }
  for (size_t i = 0; i < result.Pixels.size(); ++i) {
    uint32_t r = 255, g = 255, b = 255;
    for (const auto& layer : layers) {
      if (!layer) continue;
      uint32_t p = layer->Picture().Pixels[i];
      if (p == 0) continue;
      r = r * ((p >> 16) & 0xFFu) / 255;
      g = g * ((p >> 8) & 0xFFu) / 255;
      b = b * (p & 0xFFu) / 255;
    }
    result.Pixels[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
  return result;
}

std::vector<uint8_t> ContourMap(const PixelBuffer& source, int32_t level, int32_t spacing,
                                const EffectContext& context) {
  int32_t w = source.Width, h = source.Height;
  std::vector<uint8_t> map = ZeroedVector<uint8_t>(source.Pixels.size());
  // Too small to trace; the all-zero map leaves the print unchanged in Finish.
  if (w < 3 || h < 3) return map;
  Contours trace = Contours::Trace(source, F(level / 100.0 + 1), level, std::max(5, RoundToInt32(0.6 * spacing)),
                                   std::max(6, spacing), context);
  // At level 50 and spacing 22, lines get 4 extra; up to level 25 they get none.
  int32_t extra = level <= 25 ? 0 : std::min(12, RoundToInt32((level - 20) / 20.0 * spacing / 9.0));
  for (size_t i = 0; i < map.size(); ++i) {
    if (!trace.Edge[i]) continue;
    // An edge as strong as High at level 50 gets 150 + 10 + 30 = 190.
    int32_t value = std::min(255, trace.Strength[i] * 150 / std::max(trace.High, 1) + level / 5 + 30);
    int32_t index = static_cast<int32_t>(i);
    int32_t radius = trace.LineWidth(index, extra);
    trace.Stamp(map, index % w, index / w, radius, value, 1.0, radius + 1, 0.65, 0.3);
  }
  return map;
}

// Scales the colour channels by k / 255, truncating, and keeps alpha; k must lie in 0..255, where
// 255 changes nothing.
uint32_t ScaleRgb(uint32_t pixel, uint32_t k) {
  uint32_t r = k * ((pixel >> 16) & 0xFFu) / 255, g = k * ((pixel >> 8) & 0xFFu) / 255, b = k * (pixel & 0xFFu) / 255;
  return (pixel & 0xFF000000u) | r << 16 | g << 8 | b;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t dotSpacing, int32_t minDotSize, int32_t maxDotSize,
                  int32_t colorIntensity, int32_t contours, EffectContext& context) {
  int32_t w = source.Width, h = source.Height;
  if (w < 2 || h < 2) return source.Clone();
  Settings settings = SettingsFor(dotSpacing, minDotSize, maxDotSize, colorIntensity);
  Amounts amounts = settings.SeparationBlur > 0
                        ? Separate(Resample::Blur(source, settings.SeparationBlur), settings.ColourFactor, context)
                        : Separate(source, settings.ColourFactor, context);

  // Which slots print is known before any screen starts, so the live view
  // never sees a slot appear.
  auto layers = std::make_shared<std::array<std::optional<LiveCanvas>, 4>>();
  // True for colour intensities below 5; the colour slots then stay empty and are skipped wherever
  // layers are read.
  bool blackOnly = settings.ColourFactor < 0.1f;
  for (int32_t slot = 0; slot < 4; ++slot) {
    if (blackOnly && SlotInks[slot] != 3) continue;
    (*layers)[slot].emplace(FilledPicture(w, h, 0xFFFFFFFFu));
  }
  auto live = std::make_shared<LiveState>();
  live->Layers = layers;
  live->Width = w;
  live->Height = h;
  // The function shares ownership of the state, so it stays valid after Apply returns.
  context.LiveView = [live] { return live->Snapshot(); };
  // Slots finish in any order; counting and reporting under one lock keeps
  // the reported values rising.
  std::mutex progressLock;
  int32_t finished = 0;
  WorkTeam(context.Cancel).For(4, [&](int64_t slot) {
    int32_t ink = SlotInks[slot];
    if ((*layers)[slot]) Screen(source, *(*layers)[slot], amounts[ink], ink, settings, context);
    // Waits before taking the progress lock, so a paused worker does not hold up the others'
    // reports. Empty slots count too, so progress still reaches 80.
    PauseGate::Wait();
    std::lock_guard lock(progressLock);
    ++finished;
    if (context.Progress) context.Progress(20 * finished);
  });
  // Keeps a cancelled run from printing partly screened layers.
  context.Cancel.ThrowIfCancellationRequested();
  amounts = {};

  auto print = std::make_shared<const PixelBuffer>(Print(*layers, w, h));
  // Dropped before ShowPrint, whose own reset then releases the last reference and frees the
  // layers.
  layers.reset();
  live->ShowPrint(print);
  PixelBuffer softened = Resample::Blur(*print, 0.4f);
  std::vector<uint8_t> map;
  if (contours >= 1) map = ContourMap(source, contours, settings.Spacing, context);
  PixelBuffer result = Finish(source, softened, map);
  context.ReportProgress(100);
  return result;
}

}  // namespace gr::ComicPrint

namespace {
const gr::EffectRegistration registration{203, &gr::ComicPrint::Apply};
}  // namespace
