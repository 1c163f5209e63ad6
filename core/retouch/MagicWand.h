// The magic wand: clicks on the picture turn into a selection of similar
// colour (added, removed, replaced or inverted click by click), which
// becomes a white mask picture with an optional soft edge or is cut out of
// the picture. Every operation works on copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/PixelBuffer.h"

namespace gr::MagicWand {

// One click of the wand at picture pixel (X, Y). Invert wins over Remove,
// Remove over Add; a click with none of them replaces the selection.
struct Click {
  int32_t X = 0;
  int32_t Y = 0;
  bool Add = false;
  bool Remove = false;
  bool Invert = false;
  bool operator==(const Click&) const = default;
  // "Click { X = 3, Y = 4, Add = True, Remove = False, Invert = False }".
  std::string ToString() const;
};

// A selection: width x height bytes, row-major, 1 = selected, 0 = not.
using Selection = std::vector<uint8_t>;

// True when each of the four stored (premultiplied) bytes of a and b
// differs by at most the tolerance.
bool Matches(uint32_t a, uint32_t b, int tolerance);

// The pixels that match the colour at (x, y): with contiguous set, the
// 4-connected area around it, else every matching pixel of the picture.
// The position must lie inside the picture (ArgumentError).
Selection Fill(const PixelBuffer& picture, int32_t x, int32_t y, int tolerance, bool contiguous);

// The selection the clicks make, in order, from an empty one; clicks
// outside the picture (except Invert) are ignored. The token is tested
// before every click (OperationCanceled).
Selection Select(const PixelBuffer& picture, const std::vector<Click>& clicks, int tolerance, bool contiguous,
                 const CancelToken& cancel);

// The selection as a width x height picture, selected pixels opaque white
// and the rest transparent, blurred with sigma feather / 2 when feather is
// above 0.05. ArgumentError when the selection is not of that size.
PixelBuffer ToPicture(const Selection& selection, int32_t width, int32_t height, float feather);

// A copy of the picture with every pixel scaled towards transparent by the
// selection picture's alpha (each byte x (255 - alpha) / 255 where alpha is
// at least 1). ArgumentError when the selection picture is not of the
// picture's size.
PixelBuffer Cut(const PixelBuffer& picture, const PixelBuffer& selection);

}  // namespace gr::MagicWand
