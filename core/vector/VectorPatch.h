// A rectangle of a vector picture drawn from its own shapes and shown
// through a grey mask (a locally re-vectorised region under the user's
// stroke). An immutable record; arrays and mask bytes compare by identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/vector/SharedArray.h"
#include "core/vector/VectorShape.h"

namespace gr {

struct VectorPatch {
  // Place and size in picture pixels.
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // Colour filled under the patch's shapes; 0: none.
  uint32_t Backdrop = 0;
  // Shapes in patch coordinates (0..Width, 0..Height), drawn in order.
  SharedArray<VectorShape> Shapes = EmptyArray<VectorShape>();
  // A PNG file: a grey picture whose red channel is the patch's coverage.
  SharedArray<uint8_t> Mask = EmptyArray<uint8_t>();
  // Seam stroke width of the patch's shapes.
  float Stroke = 1.25f;
  // Opacity with which the patch is composited.
  float Opacity = 1.0f;

  bool operator==(const VectorPatch& other) const;
  size_t Hash() const;
  std::string ToString() const;

  // PNG bytes for Mask from a buffer whose alpha is the coverage: opaque grey
  // with all three channels equal to that alpha.
  static SharedArray<uint8_t> EncodeMask(const PixelBuffer& mask);
  // The coverage, Width x Height bytes row-major: the mask drawn over opaque
  // black, as it is when it has that size, else stretched with the Mitchell
  // cubic; the red channel of each pixel. None when the mask does not decode
  // or the size is not positive.
  std::optional<std::vector<uint8_t>> DecodeMask() const;
};

}  // namespace gr

template <>
struct std::hash<gr::VectorPatch> {
  size_t operator()(const gr::VectorPatch& patch) const { return patch.Hash(); }
};
