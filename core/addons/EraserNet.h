// The smart eraser's network as the eraser asks it: a picture of the hole,
// painted by the eraser add-on's network, to guide the patch fill.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace gr::EraserNet {

// The network's picture of the working rectangle: every known pixel as it
// was, every hole pixel (hole byte not 0) in the network's opaque colour.
// Nothing when a side is under 8 pixels, a pixel is not fully opaque, the
// network is not installed or fails, or its output has another size. An
// error of the runtime during the run throws InvalidOperation.
std::optional<std::vector<uint32_t>> Guess(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole,
                                           int32_t width, int32_t height);

// The answer from the network's output (3 byte planes R, G, B of n values):
// hole pixels from the output, known pixels from the input.
std::vector<uint32_t> Compose(const uint8_t* output, const std::vector<uint32_t>& pixels,
                              const std::vector<uint8_t>& hole, size_t n);

}  // namespace gr::EraserNet
