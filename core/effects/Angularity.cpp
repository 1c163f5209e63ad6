#include "core/effects/Angularity.h"

#include "core/effects/EffectContext.h"
#include "core/image/Numerics.h"
#include "core/image/PixelBuffer.h"

namespace gr::Angularity {

std::shared_ptr<const PixelBuffer> Apply(int32_t id, std::shared_ptr<const PixelBuffer> source,
                                         const EffectContext& context) {
  int32_t strength = Clamp(context.Angularity, 0, 100);
  if (strength == 0 || !AppliesTo(id) || source->Width < 2 || source->Height < 2) return source;
  // The region pass that simplifies the picture is not built yet, so eligible
  // runs get the source unchanged as well.
  return source;
}

}  // namespace gr::Angularity
