// The Orton filter (effect 400): a dreamy glow. A strongly blurred copy is
// brightened and laid over the picture with a screen blend, after an
// optional darkening or lightening of both, then the colours are made more
// vivid.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace Orton {

// One pixel: the source and glow pixels (premultiplied) with exposure x,
// strength s (percent), vibrance v and tone t (-100 .. 100).
uint32_t Blend(uint32_t source, uint32_t glow, int32_t x, int32_t s, int32_t v, int32_t t);

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace Orton
}  // namespace gr
