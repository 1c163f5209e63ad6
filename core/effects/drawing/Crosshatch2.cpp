/*
 * Turns a picture into pen-and-ink hatching on paper. Apply runs the stages in turn: tone and its
 * grey copy, two blurs whose difference gives the line map, contour detection, strokes laid band
 * by band, layers drawn in parallel, and one multiplication of it all onto the paper. The stages
 * pass per-pixel arrays of the picture's size along, and large ones are released once their last
 * reader is done. The layer slots are shared with the live view, which may read them during
 * drawing, so both sides hold the slot's lock.
 */
#include "core/effects/drawing/Crosshatch2.h"

#include <algorithm>
#include <optional>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/drawing/Contours.h"
#include "core/effects/drawing/Crosshatch2Strokes.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::PenHatch {
namespace {

constexpr double kByte = 0.00392156862745098;  // 1 / 255
// SettingsFor multiplies these by Strength. They must stay in falling order, because BandMap only
// counts the levels above a tone and Band::Build takes a count above i to mean darker than level
// i.
constexpr std::array<float, 4> kBaseLevels{1.0f, 0.7f, 0.48f, 0.3f};
// More strokes than this widen the spacing and the bands are built again.
constexpr double kStrokeBudget = 400000;
// The bands of the last attempt are kept even when they still exceed the budget.
constexpr int kBudgetAttempts = 6;

int32_t Percent(int32_t p) { return Clamp(p, 0, 100); }

uint32_t Red(uint32_t p) { return (p >> 16) & 0xFFu; }
uint32_t Green(uint32_t p) { return (p >> 8) & 0xFFu; }
uint32_t Blue(uint32_t p) { return p & 0xFFu; }

// Contour ink, and the contour pixels that stop the strokes.
struct Contour {
  std::shared_ptr<const std::vector<uint8_t>> Ink;  // null without ink
  std::vector<uint8_t> EdgeMask;
};

// The stop mask does not follow the visible ink at low line strength. From 50 up the ink map
// itself marks the stops; below 50 a second detection at strength 50 and weight 0 does, so strokes
// still halt at contours when little or no ink is drawn.
Contour FindContours(const PixelBuffer& source, const Settings& settings, const EffectContext& context) {
  Contour contour;
  if (settings.LineStrength >= 1) {
    // Scale 1 gives weight 35; from a scale of about 2.86 the product passes 100 and is cut there.
    int32_t weight = Clamp(RoundToInt32(settings.Scale * 35.0), 0, 100);
    contour.Ink = std::make_shared<const std::vector<uint8_t>>(
        Contours::Detect(source, settings.LineStrength, weight, context));
  }
  std::vector<uint8_t> stops;
  if (settings.LineStrength < 50) stops = Contours::Detect(source, 50, 0, context);
  // Ink cannot be null in this branch, since a strength of 50 or more also passed the test for 1
  // above.
  const std::vector<uint8_t>& map = settings.LineStrength >= 50 ? *contour.Ink : stops;
  contour.EdgeMask = ZeroedVector<uint8_t>(map.size());
  for (size_t i = 0; i < map.size(); ++i) contour.EdgeMask[i] = map[i] > 7 ? 1 : 0;
  return contour;
}

// The four bands of strokes, built again with a wider spacing while they
// hold more strokes than the budget; every attempt restarts the generator.
std::array<Band, 4> LayStrokes(const std::vector<float>& tone, const std::vector<uint8_t>& edgeMask,
                               const std::vector<uint32_t>* colourSource, const Settings& settings,
                               uint32_t seed, int32_t w, int32_t h, const CancelToken& cancel) {
  std::vector<uint8_t> bandMap = BandMap(tone, settings.Levels, w, h, cancel);
  // Rough strokes may overshoot their region: the whole part of reach widens the band map, and the
  // fraction lengthens each run at both ends. Roughness 50 at scale 1 gives reach 1.5, so radius 1
  // and frac 0.5.
  const double reach = settings.Rough * 3.0 * settings.Scale;
  const int32_t radius = ToInt32(reach);
  const float frac = F(reach - radius);
  std::vector<uint8_t> dilated = Dilate(bandMap, w, h, radius, cancel);
  // At scale 1 the slider moves the base spacing from 3 to 14 pixels; 50 gives 8.5.
  const float baseSpacing = F((settings.HatchSpacing * 11 / 100.0 + 3) * settings.Scale);
  Hatch engine(bandMap, dilated, edgeMask, colourSource, w, h, F(settings.ColourIntensity / 100.0), settings.Scale,
               settings.Rough, frac, baseSpacing, cancel);
  std::array<Band, 4> bands;
  float multiplier = 1.0f;
  for (int attempt = 0; attempt < kBudgetAttempts; ++attempt) {
    // One random sequence runs through all four bands, so the order of the loop below is part of
    // the result.
    engine.State = seed;
    double total = 0;
    for (int32_t i = 0; i < 4; ++i) {
      bands[i] = Band::Build(engine, i, multiplier);
      total += static_cast<double>(bands[i].Strokes.size());
    }
    if (total <= kStrokeBudget) break;
    // The factor builds on the previous one: 800000 strokes on the first attempt give sqrt(2) *
    // 1.05, about 1.485.
    multiplier = F(std::sqrt(total / kStrokeBudget) * multiplier * 1.05);
  }
  return bands;
}

// Each band with strokes drawn on its own white layer, four at once.
void DrawLayers(const std::array<Band, 4>& bands, const LayerSlots& layers, int32_t w, int32_t h,
                const CancelToken& cancel) {
  // The loop's rows are band indices here, so each band is one unit of work and touches only its
  // own slot.
  DrawingLoops::ForRows(cancel, 4, [&](int64_t i) {
    if (bands[i].Strokes.empty()) return;
    LayerSlot& slot = *layers[i];
    // Allocated before the lock is taken, so the live view waits only for the move. Until
    // RenderBand clears the buffer it holds zeros, which the live view skips.
    std::vector<uint32_t> fresh = ZeroedVector<uint32_t>(static_cast<size_t>(w) * h);
    {
      std::lock_guard hold(slot.Lock);
      slot.Pixels = std::move(fresh);
    }
    RenderBand(slot.Pixels.data(), bands[i], w, h, cancel, &slot.Lock);
  });
}

// Line map, ink and layers multiplied onto the paper; transparent where the
// source is (nearly) transparent.
PixelBuffer Composite(const PixelBuffer& source, const std::vector<float>& shade, const std::vector<uint8_t>* ink,
                      const LayerSlots& layers, const std::optional<PixelBuffer>& paper, int32_t cell,
                      const CancelToken& cancel) {
  const int32_t w = source.Width;
  PixelBuffer result = NewPicture(w, source.Height);
  std::vector<const uint32_t*> drawn;
  for (const auto& slot : layers) {
    // A band without strokes left its slot empty, and leaving it out equals multiplying by white.
    if (!slot->Pixels.empty()) drawn.push_back(slot->Pixels.data());
  }
  DrawingLoops::ForRows(cancel, source.Height, [&](int64_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if ((source.Pixels[i] >> 24) < 10) continue;
      float v = shade[i];
      if (ink != nullptr) v = F(v * ((255 - (*ink)[i]) * kByte));
      float r = v, g = v, b = v;
      for (const uint32_t* layer : drawn) {
        const uint32_t l = layer[i];
        r = F(r * (Red(l) * kByte));
        g = F(g * (Green(l) * kByte));
        b = F(b * (Blue(l) * kByte));
      }
      std::array<uint32_t, 3> tint = paper ? std::array<uint32_t, 3>{Red(paper->Pixels[i]), Green(paper->Pixels[i]),
                                                                     Blue(paper->Pixels[i])}
                                           : PaperSpeckle(x, static_cast<int32_t>(y), cell);
      // The factors do not exceed 1, so a channel stays within its paper tint and needs no clamp
      // before the shifts: tint 244 with r at 0.5 gives 122.
      result.Pixels[i] = 0xFF000000u | static_cast<uint32_t>(RoundToInt32(tint[0] * static_cast<double>(r))) << 16 |
                         static_cast<uint32_t>(RoundToInt32(tint[1] * static_cast<double>(g))) << 8 |
                         static_cast<uint32_t>(RoundToInt32(tint[2] * static_cast<double>(b)));
    }
  });
  return result;
}

}  // namespace

// With a full size given, Scale and the sizes derived from it depend on that and not on the
// picture at hand. Each dimension falls back to the working size on its own.
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height,
                     int32_t fullWidth, int32_t fullHeight) {
  Settings s;
  s.ColourIntensity = Percent(p1);
  s.LineStrength = Percent(p2);
  s.Shading = Percent(p3);
  s.HatchSpacing = Percent(p4);
  s.Roughness = Percent(p5);
  s.BasisWidth = fullWidth > 0 ? fullWidth : width;
  s.BasisHeight = fullHeight > 0 ? fullHeight : height;
  // A longer side of 3000 gives 2; one of 600 would give 0.4 and is raised to 0.5.
  s.Scale = FloatMath::RoundClamp(F(std::max(s.BasisWidth, s.BasisHeight) / 1500.0), 0.5, 4);
  s.Sigma1 = F(s.Scale * 1.8);
  s.Sigma2 = F(s.Sigma1 * 1.6);
  s.Rough = F(s.Roughness / 100.0);
  // Line strength moves Epsilon from -0.05 at 0 to 0.01 at 100, and Phi from 5 to 40, so lines set
  // in sooner and fall off more steeply.
  s.Epsilon = F(s.LineStrength * 0.060000000000000005 / 100 - 0.05);
  s.Phi = F(s.LineStrength * 35 / 100.0 + 5);
  // Shading 1 already gives 0.2555 and 100 gives 0.8, with levels 0.8, 0.56, 0.384 and 0.24.
  // Shading 0 gives 0, which Apply takes as no hatching.
  s.Strength = s.Shading >= 1 ? F(s.Shading * 0.55 / 100 + 0.25) : 0.0f;
  for (size_t i = 0; i < 4; ++i) s.Levels[i] = F(static_cast<double>(kBaseLevels[i]) * s.Strength);
  return s;
}

// Hatch::Next only shifts and XORs its state, so a state of 0 would stay 0 for good; a mix that
// cancels out is therefore replaced by 1.
uint32_t StrokeSeed(int32_t basisWidth, int32_t basisHeight, int32_t recordedSeed) {
  uint32_t q = static_cast<uint32_t>(basisWidth) << 16 ^ static_cast<uint32_t>(basisHeight) ^ 0x9E3779B9u ^
               static_cast<uint32_t>(recordedSeed);
  return q == 0 ? 1u : q;
}

// The curve mixes 30 percent of a smoothstep into the luminance: 0, 0.5 and 1 stay put, 0.25 falls
// to about 0.222 and 0.75 rises to about 0.778. Alpha is not read, so transparent pixels get a
// tone from their stored colour.
Tone FindTone(const PixelBuffer& source, const CancelToken& cancel) {
  const int32_t w = source.Width;
  Tone tone{ZeroedVector<float>(source.Pixels.size()), std::make_shared<PixelBuffer>(NewPicture(w, source.Height))};
  DrawingLoops::ForRows(cancel, source.Height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
      const uint32_t p = source.Pixels[i];
      const float d = F((0.2126 * Red(p) + 0.7152 * Green(p) + 0.0722 * Blue(p)) * kByte);
      const double dd = d;
      const float t = F(dd + (dd * dd * (3 - 2 * dd) - dd) * 0.3);
      tone.Values[i] = t;
      // The multiplication copies the grey byte into all three channels, which is why LineMap can
      // read blue alone.
      tone.Grey->Pixels[i] = 0xFF000000u | static_cast<uint32_t>(RoundToInt32(t * 255.0)) * 0x010101u;
    }
  });
  return tone;
}

// Subtracting 98 percent of the wide blur leaves a flat grey g at 0.02 g, while the dark side of
// an edge goes lower. Values from epsilon up are paper; below it tanh falls smoothly toward 0.
// With epsilon 0.01 and phi 40, a flat grey of 0.25 gives d = 0.005 and a shade of 1 + tanh(-0.2),
// about 0.80.
std::vector<float> LineMap(const std::vector<uint32_t>& blur1, const std::vector<uint32_t>& blur2, float epsilon,
                           float phi, int32_t width, int32_t height, const CancelToken& cancel) {
  std::vector<float> shade = ZeroedVector<float>(static_cast<size_t>(width) * height);
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      const float d =
          F(static_cast<double>(F(Blue(blur1[i]) * kByte)) - static_cast<double>(F(kByte * Blue(blur2[i]))) * 0.98);
      shade[i] = d >= epsilon ? 1.0f
                              : std::max(0.0f, F(StableMath::Tanh((static_cast<double>(d) - epsilon) * phi) + 1));
    }
  });
  return shade;
}

// With levels 0.8, 0.56, 0.384 and 0.24 a tone of 0.5 counts 2, so bands 0 and 1 cover the pixel.
// A tone equal to a level is not counted.
std::vector<uint8_t> BandMap(const std::vector<float>& tone, const std::array<float, 4>& levels, int32_t width,
                             int32_t height, const CancelToken& cancel) {
  std::vector<uint8_t> map = ZeroedVector<uint8_t>(tone.size());
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      uint8_t count = 0;
      for (float level : levels) count += level > tone[i] ? 1 : 0;
      map[i] = count;
    }
  });
  return map;
}

// The square maximum is split into a pass along the rows and one down the columns, so the work per
// pixel grows with the radius and not its square. The second pass reads rows around its own, so
// the first must be complete before it begins.
std::vector<uint8_t> Dilate(std::vector<uint8_t> map, int32_t width, int32_t height, int32_t radius,
                            const CancelToken& cancel) {
  if (radius <= 0) return map;
  std::vector<uint8_t> across = ZeroedVector<uint8_t>(map.size());
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    const uint8_t* row = map.data() + static_cast<size_t>(y) * width;
    uint8_t* out = across.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t from = std::max(0, x - radius), to = std::min(width - 1, x + radius);
      out[x] = *std::max_element(row + from, row + to + 1);
    }
  });
  std::vector<uint8_t> result = ZeroedVector<uint8_t>(map.size());
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    const int32_t from = std::max<int32_t>(0, static_cast<int32_t>(y) - radius);
    const int32_t to = std::min<int32_t>(height - 1, static_cast<int32_t>(y) + radius);
    uint8_t* out = result.data() + static_cast<size_t>(y) * width;
    // The window's first row seeds the maximum, so the loop starts one row later.
    std::copy_n(across.data() + static_cast<size_t>(from) * width, width, out);
    for (int32_t r = from + 1; r <= to; ++r) {
      const uint8_t* row = across.data() + static_cast<size_t>(r) * width;
      for (int32_t x = 0; x < width; ++x) out[x] = std::max(out[x], row[x]);
    }
  });
  return result;
}

// All pixels of a cell hash the same two quotients and so share a tint. The remainder adds 0 to 6
// to the three channels alike, red running from 244 to 250. The cell size must be at least 1, and
// the unsigned products wrap.
std::array<uint32_t, 3> PaperSpeckle(int32_t x, int32_t y, int32_t cell) {
  uint32_t k = static_cast<uint32_t>(x / cell) * 374761393u + static_cast<uint32_t>(y / cell) * 668265263u;
  k ^= k >> 13;
  k *= 1274126177u;
  k ^= k >> 16;
  const uint32_t j = k % 7;
  return {244 + j, 240 + j, 233 + j};
}

// The closure holds shared pointers, so it stays usable after Apply's own handles are gone. Shade
// and ink are read without a lock and must not change once published.
void PublishLiveView(std::shared_ptr<const std::vector<float>> shade, std::shared_ptr<const std::vector<uint8_t>> ink,
                     LayerSlots layers, int32_t width, int32_t height, EffectContext& context) {
  context.LiveView = [shade, ink, layers, width, height] {
    PixelBuffer view(width, height);
    std::vector<float> r(view.Pixels.size()), g, b;
    for (size_t i = 0; i < r.size(); ++i) {
      float v = (*shade)[i];
      if (ink) v *= (255 - (*ink)[i]) / 255.0f;
      r[i] = v;
    }
    g = r;
    b = r;
    for (const auto& slot : layers) {
      std::lock_guard hold(slot->Lock);
      if (slot->Pixels.empty()) continue;
      for (size_t i = 0; i < r.size(); ++i) {
        const uint32_t l = slot->Pixels[i];
        // A zero word belongs to a layer allocated but not yet cleared to white; multiplying by it
        // would blacken the view.
        if (l == 0) continue;
        r[i] *= Red(l) / 255.0f;
        g[i] *= Green(l) / 255.0f;
        b[i] *= Blue(l) / 255.0f;
      }
    }
    for (size_t i = 0; i < r.size(); ++i) {
      // 247, 243 and 236 are PaperSpeckle's bases plus 3, the middle of its offsets.
      view.Pixels[i] = 0xFF000000u | static_cast<uint32_t>(ToInt32(std::max(0.0f, r[i] * 247.0f))) << 16 |
                       static_cast<uint32_t>(ToInt32(std::max(0.0f, g[i] * 243.0f))) << 8 |
                       static_cast<uint32_t>(ToInt32(std::max(0.0f, b[i] * 236.0f)));
    }
    return view;
  };
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  const int32_t w = source.Width, h = source.Height;
  if (w < 2 || h < 2) return source.Clone();
  const Settings settings = SettingsFor(p1, p2, p3, p4, p5, w, h, context.FullWidth, context.FullHeight);
  const CancelToken& cancel = context.Cancel;

  Tone tone = FindTone(source, cancel);
  context.SetLiveView(tone.Grey);
  std::vector<uint32_t> blur1 = Resample::Blur(*tone.Grey, settings.Sigma1).Pixels;
  std::vector<uint32_t> blur2 = Resample::Blur(*tone.Grey, settings.Sigma2).Pixels;
  tone.Grey.reset();  // the live view keeps it until the line map replaces it
  context.ReportProgress(25);

  auto shade = std::make_shared<std::vector<float>>(
      LineMap(blur1, blur2, settings.Epsilon, settings.Phi, w, h, cancel));
  ReleaseStorage(blur1);
  ReleaseStorage(blur2);
  context.SetLiveViewPlanes({shade, shade, shade}, w, h);
  Contour contour = FindContours(source, settings, context);
  std::optional<std::vector<uint32_t>> colourSource;
  if (settings.ColourIntensity >= 1) colourSource = Resample::Blur(source, F(settings.Scale * 2.0)).Pixels;
  context.ReportProgress(30);

  std::array<Band, 4> bands;
  // With shading 0 the bands stay empty, no seed is recorded and only lines and ink reach the
  // paper.
  if (settings.Strength > 0) {
    const uint32_t seed = StrokeSeed(settings.BasisWidth, settings.BasisHeight, context.RecordSeed(0));
    bands = LayStrokes(tone.Values, contour.EdgeMask, colourSource ? &*colourSource : nullptr, settings, seed, w, h,
                       cancel);
  }
  // The bands own their points and colours by now, so the arrays they were made from can go before
  // the layers are allocated.
  ReleaseStorage(tone.Values);
  ReleaseStorage(contour.EdgeMask);
  colourSource.reset();
  context.ReportProgress(40);

  LayerSlots layers;
  for (auto& slot : layers) slot = std::make_shared<LayerSlot>();
  // Published before drawing starts, so the view fills up as strokes land in the slots.
  PublishLiveView(shade, contour.Ink, layers, w, h, context);
  DrawLayers(bands, layers, w, h, cancel);
  context.ReportProgress(90);

  std::optional<PixelBuffer> paper = context.BackgroundOnColour(w, h, 0xFFFFFFFFu);
  // PaperSpeckle divides by this, so a small scale must not round it to 0.
  const int32_t cell = std::max(1, RoundToInt32(settings.Scale));
  PixelBuffer result = Composite(source, *shade, contour.Ink.get(), layers, paper, cell, cancel);
  context.ReportProgress(100);
  return result;
}

}  // namespace gr::PenHatch

namespace {
const gr::EffectRegistration registration{104, &gr::PenHatch::Apply};
}  // namespace
