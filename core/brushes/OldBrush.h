// The legacy knife tip: Width x Height pixels of four bytes B, G, R, A, rows
// top to bottom; the fourth byte is the coverage (0 no paint, 255 full).
#pragma once

#include <cstdint>
#include <vector>

namespace gr {

struct OldBrush {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Data;
  bool operator==(const OldBrush&) const = default;
};

}  // namespace gr
