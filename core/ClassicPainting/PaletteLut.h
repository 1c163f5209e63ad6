// The palette table of a painter style: the paintable entries (every palette
// colour and the mixes of each pair) and, for every point of a 21 x 21 x 21
// grid over sRGB, the entry that matches it best once lightened or darkened
// to the point's luminance. Immutable once built, so it may be shared.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gr::ClassicPainting {

// One paintable entry: a palette colour (First == Second, Weight 1) or a
// mix of two of them with Weight the share of First; linear colour.
struct Mix {
  float R = 0;
  float G = 0;
  float B = 0;
  float Luma = 0;  // 0.2126 R + 0.7152 G + 0.0722 B
  int32_t First = 0;
  int32_t Second = 0;
  float Weight = 0;

  bool operator==(const Mix&) const = default;
};

struct PaletteLut {
  static constexpr int GridSize = 21;  // grid value n stands for sRGB n / 20
  static constexpr int GridPoints = GridSize * GridSize * GridSize;

  // sRGB red, green, blue of the best entry after tone matching, at
  // 3 x (441 i + 21 j + k) for red i, green j and blue k.
  std::vector<float> Colours;
  // The index of that entry in Entries, at 441 i + 21 j + k.
  std::vector<int32_t> Entry;
  std::vector<Mix> Entries;
  // Linear red, green, blue of each palette colour (each at least 0.004).
  std::vector<std::array<float, 3>> Base;

  bool operator==(const PaletteLut&) const = default;
};

}  // namespace gr::ClassicPainting
