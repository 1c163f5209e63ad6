// Flow-guided smoothing of contours: the local edge direction comes from a
// structure tensor, and each pixel on a strong, coherent edge is averaged
// along the edge over a Gaussian profile; flat areas keep their values.
#pragma once

#include <vector>

#include "core/effects/CancelToken.h"
#include "core/effects/WorkTeam.h"
#include "core/image/PixelBuffer.h"

namespace gr::SmoothEdges {

// Two passes (tensor scale 3 with line sigma 2, then 5 and 3 following the
// flow). A picture narrower or lower than 3 pixels comes back as it is,
// without a copy. A cancelled token stops with OperationCanceled.
PixelBuffer Apply(PixelBuffer source, const CancelToken& cancel);

// One pass with tensor sigma a and line sigma b.
PixelBuffer Pass(const PixelBuffer& source, float a, float b, bool followFlow, const CancelToken& cancel);

// Gaussian blur of a float plane in place, edges clamped, radius ceil(3 sigma).
void BlurPlane(std::vector<float>& plane, int width, int height, float sigma, const WorkTeam& team);

}  // namespace gr::SmoothEdges
