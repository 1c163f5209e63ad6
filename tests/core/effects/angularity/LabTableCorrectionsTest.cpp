// The Lab grid is the plain computation of every cell, then exactly the
// listed one-step corrections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "core/effects/angularity/LabTable.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// The cell values before any correction: L, a and b of the sRGB grid point
// in 14-bit fixed point, in the grid's order (red fastest).
std::vector<int32_t> PlainGrid() {
  std::vector<float> axis(33);
  for (int i = 0; i < 33; ++i) axis[i] = LabTable::SrgbToLinear(static_cast<float>(i) * 0.03125f);
  std::vector<int32_t> grid;
  grid.reserve(33 * 33 * 33 * 3);
  for (int bi = 0; bi < 33; ++bi) {
    for (int gi = 0; gi < 33; ++gi) {
      for (int ri = 0; ri < 33; ++ri) {
        float r = axis[ri], g = axis[gi], b = axis[bi];
        float x = r * 0.43395275f + g * 0.37621942f + b * 0.18982783f;
        float y = r * 0.212671f + g * 0.71516f + b * 0.072169f;
        float z = r * 0.017757915f + g * 0.10947652f + b * 0.87276554f;
        float fx = LabTable::LabF(x), fy = LabTable::LabF(y), fz = LabTable::LabF(z);
        float lightness = y > 0.008856452f ? fy * 116.0f - 16.0f : y * 24389.0f / 27.0f;
        float a = (fx - fy) * 500.0f + 128.0f;
        float bb = (fy - fz) * 200.0f + 128.0f;
        grid.push_back(RoundToInt32(static_cast<double>(lightness) * 16384.0 / 100.0) & 0xFFFF);
        grid.push_back(RoundToInt32(static_cast<double>(a) * 16384.0 * 0.00390625) & 0xFFFF);
        grid.push_back(RoundToInt32(static_cast<double>(bb) * 16384.0 * 0.00390625) & 0xFFFF);
      }
    }
  }
  return grid;
}

TEST(LabTableCorrections, OnlyTheListedCellsMoveByOne) {
  // e >= 0 adds one at e, a negative e subtracts one at -e - 1.
  const int32_t list[] = {
      -4533,   5548,    -5692,   -8677,   -8705,   -9033,   -15154,  16951,  -17655, -19302, 21647,   -23539,
      24760,   26999,   27523,   31055,   -31671,  -32417,  -32452,  34468,  36814,  -40612, 41473,   45604,
      45703,   46711,   -46922,  48557,   -49465,  -49469,  -51617,  -52063, -53710, -57359, -57850,  -58076,
      -62057,  -62950,  -63836,  66724,   67075,   -68428,  -68864,  69983,  -74426, 74560,  -77167,  -77203,
      -77275,  79208,   79900,   -79939,  -80710,  -81110,  -83252,  -83535, -83940, 84697,  -86155,  -89880,
      -90529,  94510,   95068,   -95081,  -95468,  98806,   -100420, -100671, -103060, -103457, -104111, -104690};
  std::map<size_t, int32_t> expectedShift;
  for (int32_t e : list) {
    if (e >= 0) {
      expectedShift[static_cast<size_t>(e)] += 1;
    } else {
      expectedShift[static_cast<size_t>(-e - 1)] -= 1;
    }
  }
  std::vector<int32_t> plain = PlainGrid();
  const std::vector<uint16_t>& table = LabTable::Table();
  ASSERT_EQ(table.size(), plain.size());
  int32_t moved = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    auto it = expectedShift.find(i);
    int32_t shift = it == expectedShift.end() ? 0 : it->second;
    EXPECT_EQ(static_cast<int32_t>(table[i]) - plain[i], shift) << "cell value " << i;
    moved += shift != 0;
  }
  EXPECT_EQ(moved, 72);
}

}  // namespace
}  // namespace gr
