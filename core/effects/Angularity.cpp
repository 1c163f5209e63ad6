/*
 * Decides whether an effect runs on its own picture or on one simplified by the pre-pass, and runs
 * that pass.
 */
#include "core/effects/Angularity.h"

#include "core/effects/EffectContext.h"
#include "core/effects/angularity/AngularityPass.h"
#include "core/image/Numerics.h"
#include "core/image/PixelBuffer.h"

namespace gr::Angularity {

std::shared_ptr<const PixelBuffer> Apply(int32_t id, std::shared_ptr<const PixelBuffer> source,
                                         const EffectContext& context) {
  // A strength below 0 becomes 0 and so switches the pass off; 250 runs as 100.
  int32_t strength = Clamp(context.Angularity, 0, 100);
  if (strength == 0 || !AppliesTo(id) || source->Width < 2 || source->Height < 2) return source;
  return std::make_shared<const PixelBuffer>(Pass(strength, *source, context));
}

}  // namespace gr::Angularity
