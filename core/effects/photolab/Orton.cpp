/*
 * Blurs a copy of the picture and lays it over the original as a glow. Apply makes the blurred
 * picture once, then calls Blend on a worker team, reading from the source and writing to a
 * separate output that a live view may be showing meanwhile.
 */
#include "core/effects/photolab/Orton.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr::Orton {
namespace {

int32_t Clamp(int32_t v) { return std::clamp(v, 0, 255); }

int32_t Channel(uint32_t pixel, int shift) { return static_cast<int32_t>((pixel >> shift) & 0xFFu); }

}  // namespace

uint32_t Blend(uint32_t source, uint32_t glow, int32_t x, int32_t s, int32_t v, int32_t t) {
  const float h = static_cast<float>(t) / 100.0f + 1.0f;
  int32_t out[3];
  for (int k = 0; k < 3; ++k) {
    const int shift = 16 - 8 * k;
    const int32_t c = Channel(source, shift), f = Channel(glow, shift);
    int32_t l, m;
    // Below zero, the tone darkens both layers by the factor h; from zero up, it lifts the source
    // and leaves the glow as it is.
    if (t < 0) {
      l = Clamp(RoundToInt32(static_cast<float>(c) * h));
      m = Clamp(RoundToInt32(static_cast<float>(f) * h));
    } else {
      l = Clamp(c + t);
      m = f;
    }
    if (x > 0) m = Clamp(m + x * m / 200);
    // The bracket is the screen result minus l, so s scales the shift: l = 100, m = 150 and s = 50
    // give 92 * 50 / 100 = 46, hence 146.
    out[k] = Clamp(l + ((255 - m) * (255 - l) / -255 - l + 255) * s / 100);
  }
  if (v >= 1) {
    const int32_t w = (77 * out[0] + 150 * out[1] + 29 * out[2]) >> 8;
    // Moves each channel away from the grey w: with w = 100 and v = 50, 130 becomes 145.
    for (int32_t& c : out) c = Clamp(w + (c - w) * (v + 100) / 100);
  }
  // The tone and the screen may lift a translucent pixel's colour above its
  // alpha; it is held there so the pixel stays a valid premultiplied one.
  const int32_t a = static_cast<int32_t>(source >> 24);
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(std::min(out[0], a)) << 16 |
         static_cast<uint32_t>(std::min(out[1], a)) << 8 | static_cast<uint32_t>(std::min(out[2], a));
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  auto output = std::make_shared<PixelBuffer>(source.Clone());
  if (context.LiveViewWanted) context.SetLiveView(output);
  const int32_t w = source.Width, h = source.Height;
  if (w == 0 || h == 0) return *output;
  const PixelBuffer glow = Resample::Blur(source, static_cast<float>(p1));
  context.StageCheckpoint(50);
  const int32_t t = 2 * p5 - 100;
  WorkTeam(context.Cancel).For(h, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
      const uint32_t p = source.Pixels[i];
      if ((p >> 24) < 6) continue;
      // A live view may read this pixel at the same moment, so the store is atomic; no pixel
      // depends on another, so relaxed order is enough.
      std::atomic_ref<uint32_t>(output->Pixels[i]).store(Blend(p, glow.Pixels[i], p2, p3, p4, t), std::memory_order_relaxed);
    }
  });
  context.StageCheckpoint(100);
  // A live view keeps reading its picture, so it gets to keep it.
  return context.LiveViewWanted ? *output : std::move(*output);
}

}  // namespace gr::Orton

namespace {
const gr::EffectRegistration registration{400, &gr::Orton::Apply};
}  // namespace
