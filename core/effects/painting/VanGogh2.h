// Effect 615 "Van Gogh 2": the picture painted as a collage of painted
// pieces (bands, swirls and short strokes) placed on a coarse grid and drawn
// at full size; the source's transparency is kept.
#pragma once

#include <cstdint>

#include "core/effects/EffectContext.h"
#include "core/effects/painting/VanGogh2Collage.h"
#include "core/image/PixelBuffer.h"

namespace gr::VanGogh2 {

// The parameters as the collage uses them: opacity 0..1 and the settings
// (the seed left 0), for a source of width x height in the context's picture.
struct Derived {
  float Opacity = 0.0f;
  Settings Collage;
};
Derived SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height,
                    const EffectContext& context);

// A fresh non-negative 31-bit number from the process's shared generator.
int32_t FreshSeed();

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace gr::VanGogh2
