// Colour-space helpers of the palette transfer effect that other effects
// share.
#pragma once

namespace gr::PaletteTransfer {

// One sRGB-encoded channel (normally 0 .. 1) to linear light; no clamping.
double SrgbToLinear(double c);

}  // namespace gr::PaletteTransfer
