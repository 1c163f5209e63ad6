/*
 * Draws a picture as pen strokes in two halves. Planning makes a tone plane from the source, finds
 * its lines, shades the tone into hatching maps and lets the pen turn these into stroke lists.
 * Drawing then renders four layers of those strokes in parallel and multiplies them onto the given
 * background or onto generated paper. The settings and the seed come from the reference size and
 * feed the later stages, so they are worked out first. The context carries cancellation and
 * progress, and its live view changes from the grey tone to the line map to the growing composite.
 */
#include "core/effects/drawing/BallpointPen.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/effects/drawing/LiveCanvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::BallpointPen {
namespace {

constexpr double kPerByte = 0.00392156862745098;
// The ink's red, green and blue.
constexpr uint32_t kInkRed = 0x30, kInkGreen = 0x40, kInkBlue = 0x98;

using Layers = std::array<LiveCanvas, 4>;

// The tone plane and the same tone as an opaque grey picture.
struct ToneStage {
  std::vector<float> Tone;
  std::shared_ptr<PixelBuffer> Grey;
};

// Brightness over white, saturated colours counted lighter, with a quarter
// of a smoothstep contrast.
ToneStage MakeTone(const PixelBuffer& source, const CancelToken& cancel) {
  const int32_t width = source.Width;
  ToneStage stage{ZeroedVector<float>(source.Pixels.size()), std::make_shared<PixelBuffer>(NewPicture(width, source.Height))};
  DrawingLoops::ForRows(cancel, source.Height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      uint32_t p = source.Pixels[i];
      int32_t a = static_cast<int32_t>(p >> 24);
      // Adding 255 - a lays a premultiplied colour over white: black at a = 128 becomes 127, and a
      // fully transparent pixel becomes 255.
      int32_t r = static_cast<int32_t>((p >> 16) & 0xFFu) + 255 - a;
      int32_t g = static_cast<int32_t>((p >> 8) & 0xFFu) + 255 - a;
      int32_t b = static_cast<int32_t>(p & 0xFFu) + 255 - a;
      double lum = F((r * 0.2126 + g * 0.7152 + b * 0.0722) * kPerByte);
      double high = F(static_cast<double>(std::max({r, g, b})) * kPerByte);
      // Pulls the brightness 35 % of the way to the brightest channel. Pure red has lum 0.2126 and
      // high 1, so it ends near 0.488, while greys stay practically where they are.
      if (high > lum) lum = F(lum + (high - lum) * 0.35);
      // Tones 0, 0.5 and 1 stay fixed, darker halves sink and lighter halves rise: 0.25 becomes
      // about 0.227.
      float t = F(lum + (lum * lum * (3 - lum * 2) - lum) * 0.25);
      stage.Tone[i] = t;
      stage.Grey->Pixels[i] = 0xFF000000u + (static_cast<uint32_t>(RoundToInt32(t * 255.0)) & 0xFFu) * 0x010101u;
    }
  });
  return stage;
}

// What the composite live view and the composition read of a layer pixel.
uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// The layers multiplied onto the background (or white) while they are drawn.
void ShowComposite(const Layers& layers, std::shared_ptr<const PixelBuffer> background, int32_t width, int32_t height,
                   EffectContext& context) {
  // The closure holds its own copies of the canvases and of the background pointer, so it refers
  // to no local of the caller after that has returned.
  context.LiveView = [layers, background, width, height] {
    PixelBuffer view = background ? background->Clone() : PixelBuffer(width, height);
    if (!background) view.Pixels.assign(view.Pixels.size(), 0xFFFFFFFFu);
    for (const LiveCanvas& layer : layers) {
      // RenderLayers swaps the picture in under the same hold, so the size test and the reading
      // below must stay inside it.
      auto hold = layer.Hold();
      const PixelBuffer& drawn = layer.Picture();
      if (drawn.Pixels.size() != view.Pixels.size()) continue;  // not started yet
      for (size_t i = 0; i < view.Pixels.size(); ++i) {
        uint32_t l = drawn.Pixels[i];
        // White would change nothing, and 0 is taken as not drawn yet; multiplying by it would
        // turn the view black there.
        if (l == 0 || l == 0xFFFFFFFFu) continue;
        uint32_t p = view.Pixels[i];
        view.Pixels[i] = (p & 0xFF000000u) | (Channel(p, 16) * Channel(l, 16) / 255) << 16 |
                         (Channel(p, 8) * Channel(l, 8) / 255) << 8 | Channel(p, 0) * Channel(l, 0) / 255;
      }
    }
    return view;
  };
}

// Four layers drawn in parallel, each with its own lists.
Layers RenderLayers(const Plan& plan, int32_t width, int32_t height,
                    const std::shared_ptr<const PixelBuffer>& background, EffectContext& context) {
  // The canvases start empty so that the live view can be installed before the pictures are
  // allocated; ShowComposite skips a layer until its size matches.
  Layers layers{LiveCanvas(PixelBuffer()), LiveCanvas(PixelBuffer()), LiveCanvas(PixelBuffer()),
                LiveCanvas(PixelBuffer())};
  ShowComposite(layers, background, width, height, context);
  context.Cancel.ThrowIfCancellationRequested();
  WorkTeam(context.Cancel).For(4, [&](int64_t k) {
    LiveCanvas& layer = layers[static_cast<size_t>(k)];
    // Allocated before the hold is taken, so the live view waits for the move and not for the
    // allocation.
    PixelBuffer fresh = NewPicture(width, height);
    {
      auto hold = layer.Hold();
      layer.Picture() = std::move(fresh);
    }
    RenderLayer(layer, plan.Lists, static_cast<int32_t>(k), context.Cancel);
  });
  return layers;
}

// The ink products of the layers over the background, or over warm paper
// with a faint grain in cells of about the scale.
PixelBuffer Compose(const PixelBuffer& source, const Layers& layers, float scale,
                    const std::shared_ptr<const PixelBuffer>& background, const CancelToken& cancel) {
  const int32_t width = source.Width;
  // At least 1, because the cell size divides the coordinates below.
  const int32_t cell = std::max(RoundToInt32(scale), 1);
  const std::array<const uint32_t*, 4> drawn = {layers[0].Picture().Pixels.data(), layers[1].Picture().Pixels.data(),
                                                layers[2].Picture().Pixels.data(), layers[3].Picture().Pixels.data()};
  PixelBuffer result = NewPicture(width, source.Height);
  DrawingLoops::ForRows(cancel, source.Height, [&](int64_t y) {
    for (int32_t x = 0; x < width; ++x) {
      size_t i = static_cast<size_t>(y) * width + x;
      uint32_t a = source.Pixels[i] >> 24;
      uint32_t under = background ? background->Pixels[i] : 0u;
      uint32_t underAlpha = under >> 24;
      if (a == 0 && underAlpha == 0) continue;
      float pr = 1.0f, pg = 1.0f, pb = 1.0f;
      for (const uint32_t* layer : drawn) {
        // Factors multiply, so two layers of 128 leave about 0.25 of the light. Unlike in
        // ShowComposite a 0 is not skipped here and gives black, so the layers must be completely
        // initialised by now.
        pr = F(pr * (Channel(layer[i], 16) * kPerByte));
        pg = F(pg * (Channel(layer[i], 8) * kPerByte));
        pb = F(pb * (Channel(layer[i], 0) * kPerByte));
      }
      auto tint = [](double c, float product) { return static_cast<uint32_t>(RoundToInt32(c * product)); };
      // Where the background has some opacity it replaces the paper, and the result takes the
      // background's alpha rather than the source's.
      if (underAlpha != 0) {
        result.Pixels[i] = underAlpha << 24 | tint(Channel(under, 16), pr) << 16 | tint(Channel(under, 8), pg) << 8 |
                           tint(Channel(under, 0), pb);
        continue;
      }
      // The remainder 0..6 becomes -3..3 and is shared by a whole cell and by the three channels,
      // so red runs from 245 to 251 without changing hue much.
      int32_t n = static_cast<int32_t>(CellHash(x / cell, static_cast<int32_t>(y) / cell, 0) % 7) - 3;
      double af = F(a * kPerByte);
      // Paper is scaled by the source's alpha to stay premultiplied: 248 at a = 128 gives 124
      // before the ink is applied.
      auto paper = [af](int32_t c) { return RoundEven(c * af); };
      result.Pixels[i] =
          a << 24 | tint(paper(248 + n), pr) << 16 | tint(paper(247 + n), pg) << 8 | tint(paper(243 + n), pb);
    }
  });
  return result;
}

}  // namespace

Settings Settings::From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t referenceWidth,
                        int32_t referenceHeight) {
  Settings s;
  s.Thickness = Clamp(p1, 0, 100);
  s.EdgeIntensity = Clamp(p2, 0, 100);
  s.Darkening = Clamp(p3, 0, 100);
  s.Density = Clamp(p4, 0, 100);
  s.Precision = Clamp(p5, 0, 100);
  const int32_t reference = std::max(referenceWidth, referenceHeight);
  // A longer side of 3000 gives 2; one of 600 would give 0.4 and is raised to 0.5.
  s.Scale = FloatMath::RoundClamp(F(reference / 1500.0), 0.5, 4.0);
  const double scale = s.Scale;
  s.PenWidth = F((s.Thickness * 1.1 / 100 + 0.5) * scale);
  const double q = F(std::sqrt(s.Darkening / 100.0));
  // Darkening 1 already gives about 0.358 and 100 gives 0.88, so 0 is a separate off state, which
  // PlanStrokes tests to skip shading and hatching.
  s.Dark = s.Darkening > 0 ? F(q * 0.5800000000000001 + 0.3) : 0.0f;
  s.Cross = F(q * -0.25000000000000006 + 0.55);
  s.Spacing = F((s.Density * -12.0 / 100 + 16.0) * scale);
  s.Imprecision = F((100 - s.Precision) / 100.0);
  const double j = s.Imprecision;
  s.TickUnit = F((j * 0.25 + 0.35) * scale);
  s.TickChance = F((1.0 - j * 0.5) * 0.65);
  // The reach is split into whole pixels and a remainder: precision 50 at scale 2 gives 1.5, hence
  // a radius of 1 and a Pad of 0.5.
  s.DilationRadius = ToInt32(j * 1.5 * scale);
  s.Pad = F(j * 1.5 * scale - s.DilationRadius);
  return s;
}

std::pair<int32_t, int32_t> ReferenceSize(const EffectContext& context, int32_t width, int32_t height) {
  // The width alone decides whether a full size is set.
  std::pair<int32_t, int32_t> full = context.FullSize();
  return full.first > 0 ? full : std::pair{width, height};
}

uint32_t SeedFor(int32_t recorded, int32_t referenceWidth, int32_t referenceHeight) {
  // Shifting the width keeps the two sides apart, so 3000 x 2000 and 2000 x 3000 get different
  // seeds from one recorded value.
  uint32_t seed = static_cast<uint32_t>(recorded) ^ (static_cast<uint32_t>(referenceWidth) << 16) ^
                  static_cast<uint32_t>(referenceHeight) ^ 0x9E3779B9u;
  return seed == 0 ? 1u : seed;
}

void ShowLines(std::shared_ptr<const std::vector<uint8_t>> lines, int32_t width, int32_t height,
               EffectContext& context) {
  context.LiveView = [lines, width, height] {
    PixelBuffer view(width, height);
    // Strength 0 gives white and 255 the full ink; red at strength 128 is 255 - 207 * 128 / 255 =
    // 152. The map must hold width * height bytes.
    auto ink = [](uint32_t c, uint32_t v) { return 255 - ((255 - c) * v) / 255; };
    for (size_t i = 0; i < view.Pixels.size(); ++i) {
      uint32_t v = (*lines)[i];
      view.Pixels[i] = 0xFF000000u | ink(kInkRed, v) << 16 | ink(kInkGreen, v) << 8 | ink(kInkBlue, v);
    }
    return view;
  };
}

Plan PlanStrokes(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                 EffectContext& context) {
  const int32_t width = source.Width, height = source.Height;
  const auto [referenceWidth, referenceHeight] = ReferenceSize(context, width, height);
  Plan plan;
  plan.Set = Settings::From(p1, p2, p3, p4, p5, referenceWidth, referenceHeight);
  plan.Seed = SeedFor(context.RecordSeed(0), referenceWidth, referenceHeight);
  const Settings& set = plan.Set;

  ToneStage tone = MakeTone(source, context.Cancel);
  context.SetLiveView(tone.Grey);

  LineMaps maps = FindLines(source, *tone.Grey, set.PenWidth, set.Scale, set.Thickness, set.EdgeIntensity, context);
  // Shared because the live view may still read the map after this function has returned.
  auto lines = std::make_shared<const std::vector<uint8_t>>(std::move(maps.Lines));
  ShowLines(lines, width, height, context);
  context.ReportProgress(28);

  std::vector<uint8_t> layerCount = ZeroedVector<uint8_t>(source.Pixels.size()),
                       crossMap = ZeroedVector<uint8_t>(source.Pixels.size());
  if (set.Dark > 0) {
    // This changes the tone in place, so it has to run before the pen receives the tone. With
    // darkening 0 the tone stays as measured and both maps stay zero.
    ShadeLayers(tone.Tone, *tone.Grey, layerCount, crossMap, set.Dark, set.Cross, set.Scale, set.DilationRadius,
                context.Cancel);
  }
  // The grey picture has served its last stage, and ShowLines has already replaced the view that
  // showed it.
  tone.Grey.reset();
  context.ReportProgress(32);

  Pen pen;
  pen.Tone = tone.Tone;
  pen.Lines = *lines;
  pen.Depth = maps.Depth;
  pen.Width = width;
  pen.Height = height;
  pen.Thickness = set.Thickness;
  pen.Scale = set.Scale;
  pen.Imprecision = set.Imprecision;
  pen.Dark = set.Dark;
  pen.TickUnit = set.TickUnit;
  pen.TickChance = set.TickChance;
  pen.Pad = set.Pad;
  pen.Cancel = context.Cancel;
  // The state must be set before Trace, which draws random numbers from it.
  pen.State = plan.Seed;
  pen.Trace();
  // Runs after Trace on the same pen, and the lists are moved out once both are done; another
  // order would change what is drawn.
  if (set.Dark > 0) plan.Hatching = pen.Hatch(plan.Seed, set.Spacing, set.TickUnit, layerCount, crossMap);
  plan.Lists = std::move(pen.Lists);
  context.ReportProgress(40);
  return plan;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width < 2 || source.Height < 2) return source.Clone();
  Plan plan = PlanStrokes(source, p1, p2, p3, p4, p5, context);

  std::shared_ptr<const PixelBuffer> background;
  if (std::optional<PixelBuffer> under = context.BackgroundAt(source.Width, source.Height)) {
    background = std::make_shared<const PixelBuffer>(std::move(*under));
  }
  Layers layers = RenderLayers(plan, source.Width, source.Height, background, context);
  // The strokes are in the layers now, so their memory is released before the result picture is
  // allocated.
  plan.Lists = {};
  context.ReportProgress(90);

  PixelBuffer result = Compose(source, layers, plan.Set.Scale, background, context.Cancel);
  context.ReportProgress(100);
  return result;
}

static const EffectRegistration registration{204, &Apply};

}  // namespace gr::BallpointPen
