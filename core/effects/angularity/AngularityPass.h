// The angularity pass itself: the picture is reduced to about 1000 pixels
// along the longer side of the whole picture, simplified into flat regions
// with straightened borders, and the full-size source is redrawn so that
// pixels near those borders are copied from inside their region.
#pragma once

#include <cstdint>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/effects/angularity/Outlines.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class BgrImage;
class EffectContext;

namespace Angularity {

// What a strength d (1..100) and the sizes make of the pass.
struct PassSettings {
  float Strength = 0;       // s, 0.04 .. 8
  int32_t WorkWidth = 0;    // the reduced picture
  int32_t WorkHeight = 0;
  int32_t Seed = 0;         // from the reference size only
  float ChordFactor = 0;
  float CornerBase = 0;
  int32_t Radius = 0;       // the reach of the replacement search
};

// reference: the whole picture's size (the source's own when it is whole).
PassSettings SettingsFor(int32_t d, int32_t referenceWidth, int32_t referenceHeight, int32_t width,
                         int32_t height);

// How far (in working pixels) the redraw looks for a replacement at strength s.
int32_t ReplacementRadius(float s);

// The outline settings of a strength.
Outlines::Settings OutlineSettings(float s, float chordFactor, float cornerBase);

// The label maps of the reduced picture: the fine one (4W x 4H) with the
// straightened borders and the coarse one (W x H) it was traced from.
struct Simplified {
  std::vector<int32_t> Fine;
  std::vector<int32_t> Coarse;
};
Simplified Simplify(const BgrImage& picture, float s, float chordFactor, float cornerBase, int32_t seed,
                    const CancelToken& cancel);

// The source redrawn from the label maps of its reduced form (tw x th, whose
// straight-colour pixels are `resized`).
PixelBuffer Render(const PixelBuffer& source, const PixelBuffer& resized, const Simplified& maps, int32_t tw,
                   int32_t th, float s, const CancelToken& cancel);

// The whole pass at strength d (1..100) for a source of at least 2 x 2.
PixelBuffer Pass(int32_t d, const PixelBuffer& source, const EffectContext& context);

}  // namespace Angularity
}  // namespace gr
