// The outline of a stroke, as the convex pieces whose union it is: a
// rectangle along every segment, a wedge, triangle or disc at every join and
// a square or disc at open ends, all turned the same way round so that a
// nonzero union of them is the stroke's area.
#pragma once

#include <vector>

#include "core/image/Paint.h"
#include "core/vector/SvgGeometry.h"

namespace gr::SvgStroker {

// The pieces of the stroke of the flattened contours with the pen's width,
// caps, joins and miter limit; round parts deviate from circles by at most
// the tolerance. A zero-length contour gives a dot for round and square
// caps and nothing for butt caps.
std::vector<SvgGeometry::Polygon> Pieces(const std::vector<SvgGeometry::Contour>& contours, const Paint& pen,
                                         double tolerance);

}  // namespace gr::SvgStroker
