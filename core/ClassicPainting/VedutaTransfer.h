// The colour mapping behind the veduta tone map: OKLab colour lists and the
// 33 x 33 x 33 colour table that moves a picture's colour distribution onto a
// palette's (lightness curve, clustered palettes linked by nearest colours
// and optimal transport). Only what the veduta grading needs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gr::ClassicPainting::VedutaTransfer {

// An OKLab colour.
struct Lab {
  double L = 0;
  double A = 0;
  double B = 0;
  bool operator==(const Lab&) const = default;
};

// Linear light back to sRGB, clamped to 0 .. 1.
double LinearToSrgb(double x);
Lab LinearToOklab(double r, double g, double b);
// Linear red, green and blue; true when all three lie in -0.0001 .. 1.0001.
bool OklabToLinear(double l, double a, double b, double& r, double& g, double& bOut);

// One colour per complete red, green, blue byte triple (trailing bytes are
// ignored).
std::vector<Lab> ToOklabList(std::span<const uint8_t> rgb);

// The colour table (33^3 entries of three sRGB floats, red outermost) that
// maps colours of the source samples onto the palette of the reference
// samples, for the settings colours, distribution, light and shadow and
// saturation (each clamped to 0 .. 100). palette gets the reference palette
// as 0xFFRRGGBB, heaviest first. ArgumentError when either list is empty.
std::vector<float> Transfer(const std::vector<Lab>& source, const std::vector<Lab>& reference, int colours,
                            int distribution, int lightAndShadow, int saturation, std::vector<uint32_t>& palette);

}  // namespace gr::ClassicPainting::VedutaTransfer
