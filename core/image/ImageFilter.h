// A filter that turns a picture into a new picture of the same size, as drawn
// through a paint that carries it (blurs, colour matrices, convolutions).
// Filters are immutable and may be shared between threads.
#pragma once

#include "core/image/PixelBuffer.h"

namespace gr {

class ImageFilter {
 public:
  virtual ~ImageFilter() = default;
  // The filtered picture; the source is not changed.
  virtual PixelBuffer Apply(const PixelBuffer& source) const = 0;
};

}  // namespace gr
