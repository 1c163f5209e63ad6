// An outline layer of a vector picture: the contours of a list of shapes
// stroked with one width and composited over (or under) the fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/vector/SharedArray.h"
#include "core/vector/VectorShape.h"

namespace gr {

struct VectorOverlay {
  // The shapes whose contours are stroked; null: the picture's own shapes.
  SharedArray<VectorShape> Shapes;
  // Stroke colour; 0: each shape in its own colour.
  uint32_t Color = 0;
  // Stroke width in picture pixels.
  float Width = 0.0f;
  // 0..1, the layer's opacity when it is composited.
  float Opacity = 1.0f;
  // Composite with the multiply blend instead of normal blending.
  bool Multiply = false;
  // The outlines lie under the fills: the fills are composited onto them.
  bool Under = false;
  // How many times the layer is composited.
  int32_t Passes = 1;
  // What the layer was merged from, compared by identity to recognise a
  // repeated merge; not printed. Pictures read from files have none.
  std::shared_ptr<const void> SourceKey;

  bool operator==(const VectorOverlay& other) const;
  size_t Hash() const;
  std::string ToString() const;
};

}  // namespace gr

template <>
struct std::hash<gr::VectorOverlay> {
  size_t operator()(const gr::VectorOverlay& overlay) const { return overlay.Hash(); }
};
