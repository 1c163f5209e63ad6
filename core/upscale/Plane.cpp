/*
 * Allocates zeroed planes and formats planes and tap tables as text.
 */
#include "core/upscale/Plane.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/image/LargeVectors.h"

namespace gr::Upscaler {

// Both sides are widened before multiplying, so the count is not limited to 32 bits. DownPass
// relies on the zeros, since it adds into its output.
Plane::Plane(int32_t width, int32_t height)
    : W(width), H(height), P(ZeroedVector<float>(static_cast<size_t>(width) * static_cast<size_t>(height))) {}

std::string Plane::ToString() const { return fmt::format("Plane {{ W = {}, H = {}, P = [{}] }}", W, H, fmt::join(P, ", ")); }

std::string Taps::ToString() const {
  return fmt::format("Taps {{ First = [{}], Count = [{}], Idx = [{}], Wt = [{}] }}", fmt::join(First, ", "),
                     fmt::join(Count, ", "), fmt::join(Idx, ", "), fmt::join(Wt, ", "));
}

}  // namespace gr::Upscaler
