// One undo step: the result picture, the source picture it was made from and
// the vector form of a vector result (or none). Pictures are never changed
// once pushed; steps compare pictures by identity.
#pragma once

#include <memory>

#include "core/image/PixelBuffer.h"

namespace gr {

class VectorPicture;

struct HistoryStep {
  std::shared_ptr<const PixelBuffer> Result;
  std::shared_ptr<const PixelBuffer> Source;
  std::shared_ptr<const VectorPicture> Vector;
};

}  // namespace gr
