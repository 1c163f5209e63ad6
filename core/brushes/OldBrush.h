// The legacy knife tip: Width x Height pixels of four bytes B, G, R, A, rows
// top to bottom; the fourth byte is the coverage (0 no paint, 255 full).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gr {

struct OldBrush {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Data;
  bool operator==(const OldBrush&) const = default;

  // The five built-in tips, read once per process from
  // "Grisaillerie_OldBrushes.bin"; DataError when that file is malformed.
  static const std::array<OldBrush, 5>& Tips();
  // Cuts a file of five records (int32 little-endian width and height, then
  // the pixels) into tips; DataError when the bytes do not hold five.
  static std::array<OldBrush, 5> Read(std::span<const uint8_t> bytes);
};

}  // namespace gr
