// A flat-coloured (or two-colour gradient) shape: the even-odd union of its
// closed loops. An immutable record compared field by field, its loop array
// by identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/image/Path.h"
#include "core/vector/SharedArray.h"
#include "core/vector/VectorLoop.h"

namespace gr {

struct VectorShape {
  // Straight (not premultiplied) 0xAARRGGBB; with a gradient, the colour at From.
  uint32_t Color = 0;
  // Size in pixels, used by producers for ordering.
  int32_t Area = 0;
  // A loop inside another is a hole.
  SharedArray<LoopRef> Loops = EmptyArray<LoopRef>();
  // 0: solid; otherwise a linear gradient from Color at From to Color2 at To,
  // clamped beyond the end points.
  uint32_t Color2 = 0;
  Point From;
  Point To;

  bool operator==(const VectorShape&) const = default;
  size_t Hash() const;
  std::string ToString() const;

  // Rewinds the path to the shape's outline with the even-odd rule: every
  // loop is moved to, drawn segment by segment and closed. Every drawing and
  // hit test of a shape goes through this outline.
  void BuildPath(Path& path) const;
};

}  // namespace gr

template <>
struct std::hash<gr::VectorShape> {
  size_t operator()(const gr::VectorShape& shape) const { return shape.Hash(); }
};
