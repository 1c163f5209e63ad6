// Shared routines of the brush-stroke painters. For now only the colour
// difference and the picture loader that the drawing effects also use.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/image/PixelBuffer.h"

namespace gr::BrushKit {

// |dR| + |dG| + |dB| of two 0xAARRGGBB pixels, alpha ignored: 0 ... 765.
constexpr int ColourDifference(uint32_t a, uint32_t b) {
  auto channelDifference = [](uint32_t p, uint32_t q, int shift) {
    int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
    return d < 0 ? -d : d;
  };
  return channelDifference(a, b, 16) + channelDifference(a, b, 8) + channelDifference(a, b, 0);
}

// The embedded picture of that exact name, decoded into a new buffer
// (opaque for a JPEG). IoError "cannot decode " + name when it is missing or
// does not decode; there is no fallback picture.
PixelBuffer LoadImage(std::string_view name);

}  // namespace gr::BrushKit
