/*
 * Prints floats through fmt as the shortest text that reads back unchanged.
 */
#include "core/vector/RecordParts.h"

#include <fmt/format.h>

namespace gr::RecordParts {

std::string FloatText(float v) { return fmt::format("{}", v); }

}  // namespace gr::RecordParts
