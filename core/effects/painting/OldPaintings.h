// Shared routines of the older painting effects.
#pragma once

#include <cstdint>

namespace gr::OldPaintings {

// The older effects' contrast curve: a 0 .. 100 setting x (clamped) to the
// 0 .. 255 scale, in two straight pieces through (0, 0), (c, b) and
// (100, 255), rounded to nearest in integers. c must be below 100.
int32_t Contrast(int32_t x, int32_t b, int32_t c);

}  // namespace gr::OldPaintings
