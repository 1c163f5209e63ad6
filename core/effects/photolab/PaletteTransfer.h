// The palette transfer effect (406): recolours a picture with the colours of
// a reference picture. Both are sampled and compared in OKLab; the source's
// lightness distribution is moved towards the reference's, both are reduced
// to small palettes by weighted k-means, the palettes are linked by a blend of
// nearest-colour matching and entropic optimal transport, and the result is
// baked into a 33 x 33 x 33 colour table applied to every pixel. The
// colour-space helpers and Transfer are shared with other effects.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace PaletteTransfer {

// An OKLab colour: L about 0..1, A and B about -0.5..0.5.
struct Lab {
  double L = 0;
  double A = 0;
  double B = 0;
  bool operator==(const Lab&) const = default;
};
// "Lab { L = 0.5, A = 0, B = -0.1 }".
std::string ToString(const Lab& colour);
std::ostream& operator<<(std::ostream& out, const Lab& colour);

// The squared colour distance of the transfer, lightness weighted 0.6.
inline double Distance(const Lab& p, const Lab& q) {
  const double l = p.L - q.L, a = p.A - q.A, b = p.B - q.B;
  return 0.6 * l * l + a * a + b * b;
}

// One sRGB-encoded channel (normally 0 .. 1) to linear light; no clamping.
double SrgbToLinear(double c);
// Linear light to sRGB encoding, clamped to 0 .. 1.
double LinearToSrgb(double c);
// SrgbToLinear of v / 255 for every byte value.
const std::array<double, 256>& SrgbToLinearTable();

Lab LinearToOklab(double r, double g, double b);
// Linear R, G, B of an OKLab colour.
struct Linear {
  double R = 0;
  double G = 0;
  double B = 0;
  // All three channels within -0.0001 .. 1.0001.
  bool InGamut = false;
};
Linear OklabToLinear(double l, double a, double b);

// One colour per complete R, G, B triple of the bytes.
std::vector<Lab> ToOklabList(std::span<const uint8_t> bytes);

// The samples of a picture: at most 200 pixels on the longer side, the
// pixels of alpha 128 or more in row order.
std::vector<Lab> Sample(const PixelBuffer& picture);

// Entries of the colour table Transfer makes: sRGB R, G, B of grid point
// (r, g, b), each coordinate 0..32 standing for coordinate / 32, at
// 3267 r + 99 g + 3 b.
inline constexpr int32_t kGrid = 33;
inline constexpr size_t kTableSize = size_t{3} * kGrid * kGrid * kGrid;

// The colour table that takes the source's colours to the reference's;
// both sample lists non-empty (else ArgumentError), the four controls 0..100
// (clamped).
// paletteColours receives the reference palette, opaque 0xFFRRGGBB, by
// decreasing weight. A pure function of its inputs.
std::vector<float> Transfer(const std::vector<Lab>& source, const std::vector<Lab>& reference, int32_t colours,
                            int32_t distribution, int32_t lightAndShadow, int32_t saturation,
                            std::vector<uint32_t>& paletteColours);

// The steps of Transfer, open for tests.
namespace Detail {
// 17 lightness quantiles (0, 1/16, ... 1) of the samples.
std::array<double, 17> Quantiles(const std::vector<Lab>& samples);
// Weighted k-means: the centres that kept members, with member shares.
struct Palette {
  std::vector<Lab> Colours;
  std::vector<double> Weights;
};
Palette Cluster(const std::vector<Lab>& samples, int32_t k, double chromaWeight);
// Adds reference colours that no palette colour is near, merging the two
// closest palette colours to make room.
Palette Rescue(const Palette& palette, const std::vector<Lab>& reference);
}  // namespace Detail

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace PaletteTransfer

// A reference picture for the palette transfer, in sampled form.
class PaletteReference {
 public:
  // The picture with its longer side at most 512 pixels.
  PixelBuffer Picture;
  // The file the user chose; empty for the built-in reference.
  std::filesystem::path File;
  std::vector<PaletteTransfer::Lab> Samples;

  // Picture and Samples of a picture (File is left to the caller).
  static PaletteReference FromPicture(const PixelBuffer& picture);
  // The built-in reference, a landscape painting (built once).
  static std::shared_ptr<const PaletteReference> Default();
};

}  // namespace gr
