/*
 * Turns a picture into a toned, grainy one by sending each pixel through a colour matrix, a
 * saturation step, a contrast step, shared noise and a shared vignette. Both public entries lead
 * to Run, which clones the source, derives one Settings from the sliders and has
 * VintageSepia::EachRow call ProcessRow on the clone in place. The settings stay fixed while rows
 * run, and a pixel's result depends only on its own value and position, so rows may finish in any
 * order.
 */
#include "core/effects/photolab/RetroFilm.h"

#include <algorithm>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/image/Numerics.h"

namespace gr::RetroFilm {
namespace {

float Unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

PixelBuffer Run(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                EffectContext& context, bool parallel) {
  // Held by shared_ptr because a live view may still hold the picture after this run returns.
  auto working = std::make_shared<PixelBuffer>(source.Clone());
  if (working->Width == 0 || working->Height == 0) return *working;
  const Settings settings = Setup(p1, p2, p3, p4, p5, context, working->Width, working->Height);
  // Set before the first row so the view can show rows as they are finished.
  if (context.LiveViewWanted) context.SetLiveView(working);
  VintageSepia::EachRow(*working, context, parallel,
                        [&](uint32_t* row, int32_t y) { ProcessRow(row, working->Width, y, settings); });
  // A live view keeps reading its picture, so it gets to keep it.
  return context.LiveViewWanted ? *working : std::move(*working);
}

}  // namespace

Settings Setup(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, const EffectContext& context,
               int32_t width, int32_t height) {
  auto unit = [](int32_t p) { return static_cast<float>(std::clamp(p, 0, 100)) / 100.0f; };
  Settings s;
  s.Grain = std::clamp(p4, 0, 100);
  // Runs from 0.5 at p1 = 0 to 2.0 at 100; about 33 leaves the saturation as it is.
  s.Saturation = unit(p1) * 1.5f + 0.5f;
  // Runs from 0.8 to 1.6, with p3 = 25 as the neutral 1.0.
  s.Contrast = unit(p3) * 0.8f + 0.8f;
  // p2 / 100 * 0.1 - 0.04, in a form that gives exactly 0 at 40.
  s.Warmth = static_cast<float>(std::clamp(p2, 0, 100) - 40) / 1000.0f;
  // Warmth lifts red fully and green by 0.4 of it, and lowers blue by half. At p2 = 100 it is
  // 0.06, so the offsets become 0.09, 0.034 and 0.02.
  const float w = s.Warmth;
  s.Mix = {{{1.12f, 0.05f, -0.02f, 0.03f + w}, {-0.02f, 1.0f, 0.05f, 0.01f + 0.4f * w},
            {-0.04f, -0.04f, 0.9f, 0.05f - 0.5f * w}}};
  s.Amplitude = RoundToInt32(s.Grain * 0.408);
  s.Shade = VintageSepia::Vignette::For(p5, context, width, height);
  return s;
}

void ProcessRow(uint32_t* row, int32_t width, int32_t y, const Settings& s) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t p = row[x];
    const int32_t a = static_cast<int32_t>(p >> 24);
    if (a < 5) continue;
    float in[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t c = static_cast<int32_t>((p >> (16 - 8 * k)) & 0xFFu);
      // Undoes the premultiplication: a stored 64 at alpha 128 becomes 127.5 / 255 = 0.5.
      in[k] = a == 255 ? static_cast<float>(c) / 255.0f
                       : static_cast<float>(c) * 255.0f / static_cast<float>(a) / 255.0f;
    }
    float mixed[3];
    for (int k = 0; k < 3; ++k) {
      const auto& m = s.Mix[k];
      // The weighted sums can leave 0 .. 1; white gives red 1.12 + 0.05 - 0.02 + 0.03 = 1.18
      // before the cast, hence the clamp.
      mixed[k] = Unit(m[0] * in[0] + m[1] * in[1] + m[2] * in[2] + m[3]);
    }
    const float luma = 0.299f * mixed[0] + 0.587f * mixed[1] + 0.114f * mixed[2];
    int32_t c[3];
    for (int k = 0; k < 3; ++k) {
      const float saturated = Unit((mixed[k] - luma) * s.Saturation + luma);
      // Contrast pivots on 0.5: at 1.6 a value of 0.75 becomes 0.9, while 0.5 stays put.
      const float contrasted = Unit((saturated - 0.5f) * s.Contrast + 0.5f);
      c[k] = RoundToInt32(contrasted * 255.0f);
    }
    if (s.Grain >= 1) {
      // One offset serves all three channels, so grain shifts brightness rather than adding
      // coloured specks. At amplitude 41 it spans -41 .. 40.
      const int32_t f = VintageSepia::Noise(x, y) * s.Amplitude / 256;
      for (int32_t& v : c) v = std::clamp(v + f, 0, 255);
    }
    VintageSepia::StorePixel(row, x, y, a, c, s.Shade);
  }
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  return Run(source, p1, p2, p3, p4, p5, context, false);
}

PixelBuffer ApplyParallel(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                          EffectContext& context) {
  return Run(source, p1, p2, p3, p4, p5, context, true);
}

}  // namespace gr::RetroFilm

namespace {
const gr::EffectRegistration registration{403, &gr::RetroFilm::Apply, &gr::RetroFilm::ApplyParallel};
}  // namespace
