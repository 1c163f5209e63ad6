// The smooth painting effect's shared routine. For now only the brightness
// measure that the vectorizer's smoothing also uses.
#pragma once

#include <cstdint>

namespace gr::SmoothPainting {

// R + G + B of a pixel word as stored (premultiplied), 0 ... 765.
int32_t ChannelSum(uint32_t pixel);

}  // namespace gr::SmoothPainting
