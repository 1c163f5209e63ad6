// The context of a preview run as the main window makes it: the run's
// picture is the crop at (left, top) of the whole picture, which the
// effect may read around the crop, and the live view is wanted.
#pragma once

#include <cstdint>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/image/PixelBuffer.h"

namespace gr::bench {

inline void MakePreviewContext(EffectContext& context, const std::shared_ptr<const PixelBuffer>& picture,
                               int32_t left, int32_t top) {
  context.LiveViewWanted = true;
  context.FullSource = picture;
  context.FullWidth = picture->Width;
  context.FullHeight = picture->Height;
  context.CropX = left;
  context.CropY = top;
}

}  // namespace gr::bench
