// Repair of a filled hole towards the inpainting network's guess: hard seams
// that the fill left in flat areas, where the guess is flat and has no edge,
// are blended towards the guess with soft weights, unless the edge goes on
// outside the hole as a real structure of the picture.
#pragma once

#include <cstdint>
#include <vector>

namespace gr::SmartEraser {

// pixels and guess: W x H packed pixels of the working rectangle, pixels
// already filled; hole: W x H bytes, non-zero inside the hole; s: the hole's
// size. Changes only the colour bytes of hole pixels, in place.
// ArgumentError when a plane is not of W x H elements.
void RepairWithGuess(std::vector<uint32_t>& pixels, const std::vector<uint32_t>& guess,
                     const std::vector<uint8_t>& hole, int32_t W, int32_t H, int32_t s);

}  // namespace gr::SmartEraser
