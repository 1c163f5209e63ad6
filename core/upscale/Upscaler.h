// Enlarging a picture to a requested size for the resize tool, by one of
// three methods: 0 a plain resize, 1 the classic enlargement, 2 the 4×
// network averaged half and half with the classic enlargement (any other
// value acts as 1). Transparent pictures are enlarged as straight colour
// and alpha apart. How much memory the machine has free decides the
// network's tile size and whether the classic enlargement runs beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/PixelBuffer.h"
#include "core/upscale/ClassicEnlargement.h"
#include "core/upscale/Plane.h"

namespace gr::Upscaler {

// --- The 4× network -------------------------------------------------------------

// Reports tiles done of the total.
using TileProgress = std::function<void(int32_t done, int32_t total)>;

// The network as the upscaler calls it: opaque pixels of width × height in,
// 4 width × 4 height opaque pixels out, in tiles of at most tile × tile
// source pixels; nothing when the network is missing or gives no usable
// output. It may throw (cancellation once per tile among others): Upscale
// then goes on without it.
using Network = std::function<std::optional<std::vector<uint32_t>>(
    const std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t tile, const TileProgress& progress,
    const CancelToken& token)>;

// Makes network the one method 2 uses (an empty function: none, the
// classic enlargement alone); returns the one it replaces.
Network InstallNetwork(Network network);

// --- Memory ---------------------------------------------------------------------

// Bytes this process can still allocate: the smaller of the system's
// available memory (MemAvailable) and what the address-space limit leaves;
// 0 when the system's figure cannot be read.
uint64_t AvailableMemory();

// For tests: what AvailableMemory() reports while the object lives.
class ScopedAvailableMemory {
 public:
  explicit ScopedAvailableMemory(uint64_t bytes);
  ~ScopedAvailableMemory();
  ScopedAvailableMemory(const ScopedAvailableMemory&) = delete;
  ScopedAvailableMemory& operator=(const ScopedAvailableMemory&) = delete;

 private:
  std::optional<uint64_t> Previous;
};

// How the network runs on S source and D target pixels with avail bytes
// free (0: unknown): with the classic enlargement beside it and 768-pixel
// tiles when both fit with room to spare, else alone with tiles of 256
// pixels when memory is short and 384 otherwise.
struct NetworkPlan {
  bool Concurrent = false;
  int32_t Tile = 384;
  bool operator==(const NetworkPlan&) const = default;
};
NetworkPlan PlanNetwork(uint64_t avail, uint64_t sourcePixels, uint64_t targetPixels);

// The bytes an enlargement to D target pixels takes beyond its S-pixel
// source: the classic enlargement's planes (36 per target pixel) and the
// result, with a transparent picture's straight copy and enlarged alpha,
// and the network's output and planes (256 per source pixel) when it runs.
// A plain resize takes its result.
uint64_t MemoryNeed(uint64_t sourcePixels, uint64_t targetPixels, bool plain, bool translucent, bool network);

// --- Enlarging ------------------------------------------------------------------

// round(clamp(value, 0, 1) × 255), ties to even; 0 for a value that is not a number.
uint8_t ToByte(float value);

// Width × height pixels from the planes: opaque without alpha, otherwise
// the straight colour with the alpha plane's opacity, premultiplied.
PixelBuffer Compose(const Plane& r, const Plane& g, const Plane& b, const Plane* alpha, int32_t width, int32_t height);

// The picture at width × height by the method. Sizes that do not enlarge
// (a side smaller, or both equal) and sources under 4 pixels in either
// direction are plainly resized whatever the method. Throws
// OperationCanceled when the token is cancelled (before the work, per
// network tile, inside the classic steps), ArgumentError for an empty size,
// PictureTooLargeException over the pixel limit and OutOfMemory ("Not enough
// memory to enlarge to W × H") when the machine cannot hold the work, the
// last two before anything is allocated.
PixelBuffer Upscale(const PixelBuffer& picture, int32_t width, int32_t height, int32_t method,
                    const Progress& progress, const CancelToken& token);

}  // namespace gr::Upscaler
