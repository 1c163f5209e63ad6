// Shared routines of the brush-stroke painters. For now only the colour
// difference that the drawing effects also use.
#pragma once

#include <cstdint>

namespace gr::BrushKit {

// |dR| + |dG| + |dB| of two 0xAARRGGBB pixels, alpha ignored: 0 ... 765.
constexpr int ColourDifference(uint32_t a, uint32_t b) {
  auto channelDifference = [](uint32_t p, uint32_t q, int shift) {
    int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
    return d < 0 ? -d : d;
  };
  return channelDifference(a, b, 16) + channelDifference(a, b, 8) + channelDifference(a, b, 0);
}

}  // namespace gr::BrushKit
