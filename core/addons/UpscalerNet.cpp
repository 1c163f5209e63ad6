/*
 * Enlarges a picture four times by running a neural network over tiles. Upscale takes a lease on
 * the network's session and hands it to RunTiles, which cuts the picture into cores, widens each
 * by a margin and turns its pixels into three float planes. The network's output for a tile goes
 * to ToArgb, which copies just the core into the shared output. Cores don't overlap, so each
 * output pixel is written once. A missing session, a failed tile or a result too large yields
 * nothing, while bad arguments throw.
 */
#include "core/addons/UpscalerNet.h"

#include <algorithm>

#include "core/Errors.h"
#include "core/image/Numerics.h"

namespace gr::UpscalerNet {
namespace {

// The largest array of 32-bit values the output may take.
constexpr int64_t LargestArray = 2147483591;

// Turns one network value into a colour byte: 0.5 becomes 127.5, which rounds to the even 128.
uint32_t Channel(float value) {
  // Written as a negated test so that NaN, which fails the comparison, lands here and not in the
  // cast.
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return 255;
  return static_cast<uint32_t>(RoundEven(value * 255.0f));
}

}  // namespace

void ToArgb(const float* data, const Tile& tile, int32_t width, std::vector<uint32_t>& output) {
  const size_t inWidth = static_cast<size_t>(tile.InX1 - tile.InX0) * 4;
  const size_t inHeight = static_cast<size_t>(tile.InY1 - tile.InY0) * 4;
  const size_t plane = inWidth * inHeight;
  const size_t outWidth = static_cast<size_t>(width) * 4;
  for (int32_t row = 4 * tile.Y0; row < 4 * tile.Y1; ++row) {
    const float* source = data + static_cast<size_t>(row - 4 * tile.InY0) * inWidth;
    uint32_t* target = output.data() + static_cast<size_t>(row) * outWidth;
    for (int32_t column = 4 * tile.X0; column < 4 * tile.X1; ++column) {
      // Steps over the margin, since the planes start at the input rectangle: with X0 = 1024 and
      // InX0 = 1000, output column 4096 comes from plane column 96.
      const size_t at = static_cast<size_t>(column - 4 * tile.InX0);
      target[column] = 0xFF000000u | Channel(source[at]) << 16 | Channel(source[plane + at]) << 8 |
                       Channel(source[2 * plane + at]);
    }
  }
}

std::optional<std::vector<uint32_t>> RunTiles(const Onnx::Lease& lease, const std::vector<uint32_t>& pixels,
                                              int32_t width, int32_t height, int32_t tile,
                                              const TileProgress& progress, const CancelToken& token) {
  if (tile < 1) throw ArgumentError("the tile side must be at least 1");
  if (16 * int64_t{width} * height > LargestArray) return std::nullopt;
  if (width < 0 || height < 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw ArgumentError("the picture is smaller than its size");
  }
  std::vector<uint32_t> output(static_cast<size_t>(16) * static_cast<size_t>(width) * static_cast<size_t>(height));
  // Rounds up so that a partial tile covers the rest: 2500 pixels in tiles of 1024 give (2500 +
  // 1023) / 1024 = 3.
  const int32_t across = (width + tile - 1) / tile;
  const int32_t down = (height + tile - 1) / tile;
  std::vector<float> planes;
  for (int32_t ty = 0; ty < down; ++ty) {
    for (int32_t tx = 0; tx < across; ++tx) {
      token.ThrowIfCancellationRequested();
      Tile t;
      t.X0 = tx * tile;
      t.Y0 = ty * tile;
      t.X1 = std::min(width, t.X0 + tile);
      t.Y1 = std::min(height, t.Y0 + tile);
      // At a picture edge the margin is cut short, not padded, so input rectangles differ in size
      // from tile to tile.
      t.InX0 = std::max(0, t.X0 - Margin);
      t.InY0 = std::max(0, t.Y0 - Margin);
      t.InX1 = std::min(width, t.X1 + Margin);
      t.InY1 = std::min(height, t.Y1 + Margin);
      const int32_t w = t.InX1 - t.InX0;
      const int32_t h = t.InY1 - t.InY0;
      const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
      planes.resize(3 * plane);
      for (int32_t y = 0; y < h; ++y) {
        const uint32_t* source = pixels.data() + static_cast<size_t>(t.InY0 + y) * width + t.InX0;
        float* red = planes.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t pixel = source[x];
          red[x] = static_cast<float>(((pixel >> 16) & 0xFF) / 255.0);
          red[plane + x] = static_cast<float>(((pixel >> 8) & 0xFF) / 255.0);
          red[2 * plane + x] = static_cast<float>((pixel & 0xFF) / 255.0);
        }
      }
      const bool done = Onnx::RunRaw(lease, {{"image", planes.data(), 3}}, w, h, Onnx::ElementType::Float, 4,
                                     [&](const void* data) { ToArgb(static_cast<const float*>(data), t, width, output); });
      // One failed tile gives up the whole picture, so a caller never receives a partly filled
      // output.
      if (!done) return std::nullopt;
      if (progress) progress(tx + ty * across + 1, across * down);
    }
  }
  return output;
}

std::optional<std::vector<uint32_t>> Upscale(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                             int32_t tile, const TileProgress& progress, const CancelToken& token) {
  for (;;) {
    Onnx::Lease lease(AddOn::UpscaleNN);
    if (!lease.HasSession()) return std::nullopt;
    const bool gpu = Onnx::UsesGpu(AddOn::UpscaleNN);
    // On the graphics card tiles are at least 1024 a side; a larger request is kept.
    auto result = RunTiles(lease, pixels, width, height, gpu ? std::max(1024, tile) : tile, progress, token);
    lease.Dispose();
    // A graphics-card session that gave nothing gets one more try on the
    // processor, with the tile side the caller asked for.
    if (!result && gpu && Onnx::DropGpu(AddOn::UpscaleNN)) continue;
    return result;
  }
}

}  // namespace gr::UpscalerNet
