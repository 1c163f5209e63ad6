#include "core/vector/RecordParts.h"

#include <fmt/format.h>

#include "core/vector/VectorPoint.h"

namespace gr {

std::string PointText(const Point& point) {
  return "{X=" + RecordParts::FloatText(point.X) + ", Y=" + RecordParts::FloatText(point.Y) + "}";
}

namespace RecordParts {

std::string FloatText(float v) { return fmt::format("{}", v); }

}  // namespace RecordParts
}  // namespace gr
