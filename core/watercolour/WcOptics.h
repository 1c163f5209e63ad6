// The physical colour model of the watercolour engine: Kubelka-Munk layers of
// the pigment table, glazing layers over colour planes, pigment families
// (single pigments and two-pigment mixtures over white paper at 64
// thicknesses), the CIE L*a*b* conversions and the coloured-shadows pass.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/image/WcKit.h"

namespace gr {

// One painted layer: its pigments and, per pigment, a plane of amounts.
struct WcLayer {
  std::vector<int32_t> Paints;             // pigment indices, 1 .. 13 of them
  std::vector<std::vector<float>> Amounts;  // one plane per paint
  bool operator==(const WcLayer&) const = default;
  std::string ToString() const;
};

// One pigment or a two-pigment mixture, evaluated over white paper.
struct WcFamily {
  std::vector<int32_t> Paints;                 // one or two pigment indices
  std::vector<double> Fractions;               // as many, summing to 1
  std::vector<double> Density;                 // 64 optical densities, never decreasing
  std::vector<std::array<double, 3>> Lab;      // 64 L*a*b* colours
  bool operator==(const WcFamily&) const = default;
  std::string ToString() const;
};

namespace WcOptics {

using Lab3 = std::array<double, 3>;

// The common thickness axis of every family: LogSpace(0.005, 4, 64).
const std::vector<double>& Thickness();

// Reflectance and transmittance of one layer in single precision; the
// exponential form differs from the sinh/cosh form only in rounding.
std::pair<float, float> KubelkaMunk(float k, float s, float thickness, bool exponential);
std::pair<double, double> KubelkaMunkDouble(float k, float s, double thickness);

// Glazes the layers (bottom first) over three colour planes and applies the
// surface correction; three new planes, not clamped. Layers with no paints,
// more than 13, an unknown pigment or a plane shorter than width x height
// raise ArgumentError before anything is computed.
WcKit::Planes Mix(const WcKit::Planes& planes, int32_t width, int32_t height, std::span<const WcLayer> layers,
                  float thicknessScale, const WcKit& kit);

// Mix a layer at a time: the cells' spectra over the planes, each layer laid
// on them in turn, and the colours of what is laid so far, the same values as
// Mix of the layers laid. Holds 31 floats a cell.
class Glazing {
 public:
  Glazing(const WcKit::Planes& planes, int32_t width, int32_t height, float thicknessScale, const WcKit& kit);
  void Lay(const WcLayer& layer);
  WcKit::Planes Colours() const;

 private:
  WcKit Kit;
  int32_t Width, Height;
  float ThicknessScale;
  std::vector<float> Spectra;
};

WcFamily Family(std::span<const int32_t> paints, std::span<const double> fractions, const WcKit& kit);
// Every single pigment, then every pair i < j in the proportions 0.9, 0.75,
// 0.5, 0.25 and 0.1 of the first.
std::vector<WcFamily> Families(std::span<const int32_t> palette, const WcKit& kit);
// The family that best paints samples of the given L*, a*, b* and
// densities, or -1 when there is none.
int32_t BestFamily(std::span<const WcFamily> families, const std::array<std::span<const float>, 3>& target,
                   std::span<const float> densities, const WcKit& kit);
// One component of a family's colour at a thickness, linear between grid points.
double LabAt(double thickness, std::span<const Lab3> lab, int32_t component);

Lab3 LabFromLinear(double r, double g, double b);
Lab3 LabFromSrgb(double r, double g, double b);
Lab3 LabFromSrgbFloat(float r, float g, float b);
float SrgbToLinearFloat(float x);
// count values evenly spaced in log10 from first to last, both ends exact.
std::vector<double> LogSpace(double first, double last, int32_t count);
// Cube root with one Newton step.
double Cbrt(double x);
std::pair<double, double> Normalize(double x, double y);
float Length(float x, float y);
struct Cast {
  float Strength;
  float A;
  float B;
};
Cast ColourCast(float meanA, float meanB);

// Gives dark and greyish tones a hue, in place on L*, a*, b* planes; p and q
// hold the colour direction used for greyish pixels.
void ColourShadows(WcKit::Planes& lab, std::span<const float> p, std::span<const float> q, float minimumLightness,
                   float chromaReference, const WcKit& kit);
// The same on a list of triples, in double precision and without p and q.
void ColourShadowsList(std::vector<Lab3>& lab, double minimumLightness, double chromaReference);

}  // namespace WcOptics
}  // namespace gr
