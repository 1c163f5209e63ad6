// Fast, reproducible conversion of a 24-bit picture to CIE L*a*b* (D65):
// a 33 x 33 x 33 grid of Lab values in 14-bit fixed point, read with integer
// trilinear interpolation. Built once per process on first use.
#pragma once

#include <cstdint>
#include <vector>

namespace gr {

class BgrImage;

namespace LabTable {

struct Planes {
  std::vector<float> L, A, B;
};

// Three new Width x Height planes: L in 0..100, a and b around 0.
Planes Convert(const BgrImage& picture);

// The grid (33^3 cells of L, a, b, red fastest) and the 14-bit position of
// each 8-bit channel value on it.
const std::vector<uint16_t>& Table();
const std::vector<int32_t>& ByteMap();

// Linear light of an sRGB value in 0..1, and the Lab companding function.
float SrgbToLinear(float x);
float LabF(float t);

}  // namespace LabTable
}  // namespace gr
