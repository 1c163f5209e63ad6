// The sheet of paper as the glaze simulation sees it: the paper's height
// normalised to 0..1, the slopes of the smoothed height on the faces between
// cells, the water capacity, a spreading rate, one uniform chance per cell, an
// edge-flow strength that grows from the top to the bottom and, with
// granulation, seven grain planes. The random planes come from streams keyed
// by the sheet's size only, so two sheets of one size share them whatever the
// seed. Read-only once built.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/image/WcKit.h"

namespace gr {

class WcSheet {
 public:
  // height and absorbency hold width x height values (ArgumentError else).
  WcSheet(std::span<const float> height, std::span<const float> absorbency, int32_t width, int32_t heightCells,
          bool granulation, const WcKit& kit);

  std::vector<float> PaperHeight;  // 0 .. 1
  std::vector<float> SlopeX;       // (W + 1) x H faces; faces 0 and W of a row are 0
  std::vector<float> SlopeY;       // W x (H + 1) faces; face rows 0 and H are 0
  std::vector<float> Capacity;
  std::vector<float> Spread;
  std::vector<float> Chance;  // [0, 1)
  std::vector<float> Eta;     // edge-flow strength
  // The grain planes stay empty without granulation.
  std::vector<float> Grain1, Grain2, Grain3, Grain4, Groups, Grain5, GrainSoft;
  double SpreadMean = 0;
  double SpreadMax = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

}  // namespace gr
