// The 13 watercolour pigments of the painting engine by index 0 .. 12 (their
// spectral absorption K and scattering S and the constants of the glaze), the
// matrices between an RGB triple and a 31-sample spectrum, and the colour of
// blank paper. RGB values on both sides are plane values (sRGB-encoded, 0..1).
#pragma once

#include <array>
#include <cstdint>

namespace gr::WcPigments {

inline constexpr int32_t kSamples = 31;
inline constexpr int32_t kPigmentCount = 13;

struct Pigment {
  const char* Name;
  float Density;      // scales deposition and lifting
  float Staining;     // divides the lifting rate
  float Granulation;  // couples deposition and lifting to the paper's height
  std::array<float, kSamples> Absorption;
  std::array<float, kSamples> Scattering;
};

const std::array<Pigment, kPigmentCount>& Table();

// Rows red, green, blue: a channel is the sum of spectrum x weight.
extern const std::array<std::array<double, kSamples>, 3> SpectrumToRgb;
// Sample c of a triple's spectrum is r x row[c][0] + g x row[c][1] + b x row[c][2].
extern const std::array<std::array<double, 3>, kSamples> RgbToSpectrum;
extern const std::array<double, 3> PaperWhite;

}  // namespace gr::WcPigments
