// The "#RRGGBB" text of a colour, shared by the SVG writer and the window's
// colour boxes.
#pragma once

#include <cstdint>
#include <string>

namespace gr {

// "#" and the low 24 bits of a 0xAARRGGBB colour as six upper-case
// hexadecimal digits; the alpha byte is dropped.
std::string ColourToHex(uint32_t colour);

}  // namespace gr
