// A change of colour applied to every drawn pixel: a 4 x 5 colour matrix on
// straight (unpremultiplied) red, green, blue and alpha in 0..1, or a colour
// laid over each pixel with a blend mode (a tint). Immutable and shareable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/image/Paint.h"

namespace gr {

class ColourFilter {
 public:
  virtual ~ColourFilter() = default;
  // Filters premultiplied pixels in place.
  virtual void FilterRow(uint32_t* pixels, int count) const = 0;
  uint32_t Filter(uint32_t premultiplied) const {
    FilterRow(&premultiplied, 1);
    return premultiplied;
  }

  // Rows R, G, B, A of [r g b a 1] weights; the last column is an offset in 0..1.
  static std::shared_ptr<const ColourFilter> Matrix(const std::array<float, 20>& rows);
  // The straight colour drawn as source over each pixel as destination.
  static std::shared_ptr<const ColourFilter> Tint(uint32_t colour, BlendMode mode);
  // inner first, then outer.
  static std::shared_ptr<const ColourFilter> Compose(std::shared_ptr<const ColourFilter> outer,
                                                     std::shared_ptr<const ColourFilter> inner);
};

}  // namespace gr
