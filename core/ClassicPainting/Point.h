// A pixel position of the classic painting engine.
#pragma once

#include <cstdint>
#include <string>

namespace gr::ClassicPainting {

struct Point {
  int32_t X = 0;
  int32_t Y = 0;

  bool operator==(const Point&) const = default;
  int32_t Hash() const;
  // "Point { X = 3, Y = 4 }"
  std::string ToString() const;
};

}  // namespace gr::ClassicPainting
