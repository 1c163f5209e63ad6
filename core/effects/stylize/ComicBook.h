// Helpers of the comic book effect that other effects share. For now only
// the parameter clamp.
#pragma once

#include <cstdint>

namespace gr::ComicBook {

// The parameter itself when it lies in 0 ... 100, otherwise 50.
constexpr int32_t ParamOr50(int32_t value) { return value >= 0 && value <= 100 ? value : 50; }

}  // namespace gr::ComicBook
