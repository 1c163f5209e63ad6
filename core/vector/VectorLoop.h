// One closed contour of a shape. Loops are shared by reference: two
// neighbouring shapes may hold the very same loop object.
#pragma once

#include <memory>
#include <vector>

#include "core/vector/VectorSegment.h"

namespace gr {

class VectorLoop {
 public:
  VectorLoop() = default;
  VectorLoop(std::vector<VectorSegment> segments, Point start)
      : Segments(std::move(segments)), Start(start) {}

  // The pieces in order; the first starts at Start, and the loop closes back
  // to Start after the last.
  std::vector<VectorSegment> Segments;
  Point Start;
};

using LoopRef = std::shared_ptr<const VectorLoop>;

}  // namespace gr
