// The one way the program runs an effect: look the id up, pass the source
// through the angularity pre-pass, run the effect, and multiply the result of
// the drawing effects that use a canvas onto the context's background.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace EffectRunner {

// Runs effect `id` on the source with parameters[0..4] (further values are
// ignored). Without a context the run gets a fresh one that the caller never
// sees. alternative picks the parallel variant where an effect has one; every
// caller of the program passes true. An unknown id fails with ArgumentError
// before anything runs, and so does a source too large for the effect's
// drawing surfaces (PictureTooLargeException) or a run whose estimated peak
// memory (EffectMemory) exceeds what the system has available (OutOfMemory).
// Fewer than five parameters fail after the pre-pass. Running out of memory
// during the run (std::bad_alloc) fails with OutOfMemory; other failures of
// the effect, cancellation among them, pass through unchanged.
PixelBuffer Run(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& parameters,
                EffectContext* context = nullptr, bool alternative = true);

// The drawing effects whose results are multiplied onto the background.
constexpr bool UsesBackground(int32_t id) {
  return id == 100 || id == 101 || id == 102 || id == 200 || id == 201;
}

// The effects for which the window offers its erase-background switch.
constexpr bool SupportsEraseBackground(int32_t id) {
  return (id >= 100 && id <= 106) || (id >= 200 && id <= 204) || (id >= 300 && id <= 305) || id == 307 ||
         id == 308 || (id >= 500 && id <= 503) || id == 615;
}

// A picture of the result's size: opaque white, the background drawn over it
// at the top left at its own size (clipped or surrounded by white), then the
// result multiplied in. White strokes let the canvas show, black stay black.
PixelBuffer MultiplyOnto(const PixelBuffer& background, const PixelBuffer& result);

}  // namespace EffectRunner
}  // namespace gr
