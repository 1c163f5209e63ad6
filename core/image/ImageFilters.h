// The picture filters a paint or a layer can carry, beside the blur: a drop
// shadow (with or without the picture over it), a colour filter applied to
// every pixel, a 3 x 3 convolution, an offset and the composition of two
// filters. All work in the picture's own pixels (a layer's device pixels)
// and keep its size; the large ones run in parallel by rows, with results
// that do not depend on the worker count.
#pragma once

#include <array>
#include <memory>

#include "core/image/ColourFilter.h"
#include "core/image/ImageFilter.h"
#include "core/image/Sampling.h"

namespace gr::ImageFilters {

using FilterPtr = std::shared_ptr<const ImageFilter>;

// The Gaussian blur with any tile mode: repeat and mirror lay the tiled
// picture around the edges before the blur.
FilterPtr Blur(float sigmaX, float sigmaY, TileMode tile, FilterPtr input = nullptr);
// The picture's alpha in the colour (straight), blurred and moved by
// (dx, dy), under the picture, or alone with shadowOnly.
FilterPtr DropShadow(float dx, float dy, float sigmaX, float sigmaY, uint32_t colour, bool shadowOnly,
                     FilterPtr input = nullptr);
FilterPtr ColourFilterImage(std::shared_ptr<const ColourFilter> filter, FilterPtr input = nullptr);
// Each output is gain * sum(kernel[3 j + i] * in(x + i - 1, y + j - 1)) +
// bias (bias in 0..1 of full scale), with the tile mode beyond the edges.
// With convolveAlpha the premultiplied channels are convolved and the
// colours kept within the alpha; without, the straight colours are
// convolved and each pixel keeps its alpha.
FilterPtr Convolution3x3(const std::array<float, 9>& kernel, float gain, float bias, TileMode tile,
                         bool convolveAlpha, FilterPtr input = nullptr);
// Moves the picture by whole pixels (rounded); what it uncovers is transparent.
FilterPtr Offset(float dx, float dy, FilterPtr input = nullptr);
// inner first, then outer; a missing one is skipped.
FilterPtr Compose(FilterPtr outer, FilterPtr inner);

}  // namespace gr::ImageFilters
