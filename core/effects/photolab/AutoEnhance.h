// One-click correction without parameters: calms noisy blue skies, stretches
// the tonal range with an S-shaped curve (held back for pictures that are
// already bright), lifts saturation in shadows and midtones and adds a mild
// local contrast. Not an effect of the catalogue: the window's enhance
// command and the script engine call it on the current picture.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr::AutoEnhance {

// The enhanced picture, a new buffer of the same size; alpha is kept. Works
// on the stored (premultiplied) bytes, rows in parallel on the program's
// workers; no progress, no cancellation.
PixelBuffer Apply(const PixelBuffer& picture);

// The tone table for a 256-bin luma histogram of pixelCount pixels: an S curve
// between the 0.2 % clip points, pulled back towards the input's mean for
// bright pictures.
std::array<uint8_t, 256> LevelsCurve(const std::array<uint32_t, 256>& histogram, int64_t pixelCount);

// A Gaussian blur of radius 5 (11 taps, sigma 2) of a width x height byte
// plane, edges clamped: the base of the local contrast.
std::vector<uint8_t> LocalContrast(const std::vector<uint8_t>& plane, int32_t width, int32_t height);

}  // namespace gr::AutoEnhance
