// The best upscaler's network as the upscaler asks it: a picture enlarged
// four times by the upscaler add-on's network, tile by tile with context
// margins, so that large pictures fit in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/addons/Onnx.h"
#include "core/effects/CancelToken.h"

namespace gr::UpscalerNet {

// Reports tiles done of the total.
using TileProgress = std::function<void(int32_t done, int32_t total)>;

// Context taken around each tile and cut off the output again.
inline constexpr int32_t Margin = 24;

// Opaque pixels of width × height in, 4 width × 4 height opaque pixels out,
// in tiles of at most tile × tile source pixels; nothing when the network is
// not installed, fails to load or gives an output of another size, or the
// result would not fit in one array. Throws OperationCanceled (checked once
// per tile), InvalidOperation for an error of the runtime and ArgumentError
// for a tile side under 1 or too few pixels.
std::optional<std::vector<uint32_t>> Upscale(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                             int32_t tile, const TileProgress& progress, const CancelToken& token);

// The same with a lease already taken.
std::optional<std::vector<uint32_t>> RunTiles(const Onnx::Lease& lease, const std::vector<uint32_t>& pixels,
                                              int32_t width, int32_t height, int32_t tile,
                                              const TileProgress& progress, const CancelToken& token);

// One tile: its core (x0, y0)–(x1, y1) and its input rectangle (the core with
// the margins, inside the picture), in source pixels.
struct Tile {
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  int32_t InX0 = 0, InY0 = 0, InX1 = 0, InY1 = 0;
};

// Writes the tile's core of the 4× output planes (3 float planes of
// 4w × 4h, w × h the input rectangle) into the 4 width-wide output: each
// value clamped to 0..1 (not a number counts as 0), times 255, rounded to
// even, as opaque pixels.
void ToArgb(const float* data, const Tile& tile, int32_t width, std::vector<uint32_t>& output);

}  // namespace gr::UpscalerNet
