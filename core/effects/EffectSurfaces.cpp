/*
 * Compares the surface an effect draws on with the drawing-surface limit. Only id 100 is measured
 * by its turned working picture; the other ids are measured by the source size itself.
 */
#include "core/effects/EffectSurfaces.h"

#include "core/Errors.h"
#include "core/effects/drawing/PencilSketch1.h"
#include "core/image/SurfaceLimit.h"

namespace gr::EffectSurfaces {

std::pair<int64_t, int64_t> Largest(int32_t id, int32_t width, int32_t height) {
  if (id == 100) {
    const PencilSketch1::Size turned = PencilSketch1::TurnedSize(width, height);
    return {turned.Width, turned.Height};
  }
  return {width, height};
}

void Check(int32_t id, int32_t width, int32_t height) {
  const auto [surfaceWidth, surfaceHeight] = Largest(id, width, height);
  if (!FitsDrawingSurface(surfaceWidth, surfaceHeight)) throw PictureTooLargeException(width, height);
}

}  // namespace gr::EffectSurfaces
