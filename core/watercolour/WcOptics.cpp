/*
 * Lays watercolour layers over colours by the Kubelka-Munk model and picks and shades colours in
 * Lab. An RGB cell becomes a reflectance spectrum, each layer in turn replaces that spectrum with
 * the one seen through it, and a surface correction comes last on the way back to RGB. Mix runs
 * the whole path per cell, while Glazing keeps the spectra so that layers can be laid one call at
 * a time. Family sends a ramp of thicknesses through Mix, and BestFamily compares such ramps with
 * sampled colours, both on the one grid from Thickness. The shadow functions at the end work on
 * Lab values alone.
 */
#include "core/watercolour/WcOptics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/Errors.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"
#include "core/image/StableMathLanes.h"
#include "core/watercolour/WcPigments.h"

namespace gr {

std::string WcLayer::ToString() const {
  std::vector<size_t> sizes;
  for (const auto& plane : Amounts) sizes.push_back(plane.size());
  return fmt::format("WcLayer {{ Paints = [{}], Amounts = {} planes of [{}] }}", fmt::join(Paints, ", "),
                     Amounts.size(), fmt::join(sizes, ", "));
}

std::string WcFamily::ToString() const {
  return fmt::format("WcFamily {{ Paints = [{}], Fractions = [{}], Density = {} values, Lab = {} values }}",
                     fmt::join(Paints, ", "), fmt::join(Fractions, ", "), Density.size(), Lab.size());
}

namespace WcOptics {
namespace {

constexpr int32_t kSamples = WcPigments::kSamples;
constexpr int32_t kMaxPaints = WcPigments::kPigmentCount;
// Thickness, Family, LabAt and BestFamily all index by this, so a family's Density and Lab must
// hold exactly this many values.
constexpr int32_t kGrid = 64;
// The base-ten logarithm of e: it turns a natural logarithm into a base-ten one.
constexpr double kLog10E = 0.4342944819032518;

// The concatenated curves of one layer, read contiguously per pixel.
struct LayerCurves {
  // Sample c of the layer's paint k lies at k * kSamples + c, in both vectors.
  std::vector<float> K;
  std::vector<float> S;
};

// Runs before the cell loops, because CurvesOf and LayCell index the pigment table, the amount
// planes and a fixed array of kMaxPaints weights without any check. Spare amount planes, and
// planes longer than count, are accepted and their surplus is not read.
void CheckLayer(const WcLayer& layer, int64_t count) {
  if (layer.Paints.empty()) throw ArgumentError("a layer holds no paint");
  if (layer.Paints.size() > static_cast<size_t>(kMaxPaints)) throw ArgumentError("a layer holds more than 13 paints");
  if (layer.Amounts.size() < layer.Paints.size()) throw ArgumentError("a layer lacks an amount plane");
  for (size_t k = 0; k < layer.Paints.size(); ++k) {
    if (layer.Paints[k] < 0 || layer.Paints[k] >= kMaxPaints) throw ArgumentError("unknown pigment index");
    if (static_cast<int64_t>(layer.Amounts[k].size()) < count) throw ArgumentError("an amount plane is too short");
  }
}

void CheckLayers(const WcKit::Planes& planes, int64_t count, std::span<const WcLayer> layers) {
  if (planes.size() < 3) throw ArgumentError("glazing needs three colour planes");
  for (size_t ch = 0; ch < 3; ++ch)
    if (static_cast<int64_t>(planes[ch].size()) < count) throw ArgumentError("a colour plane is too short");
  for (const WcLayer& layer : layers) CheckLayer(layer, count);
}

}  // namespace

// Built on the first call; the language makes this initialisation happen once even when several
// threads of Families arrive together. The values rise by a constant factor of about 1.11 from
// 0.005 to 4.
const std::vector<double>& Thickness() {
  static const std::vector<double> grid = LogSpace(0.005, 4, kGrid);
  return grid;
}

namespace {

// The part of one layer's optics before its hyperbolic functions.
struct LayerTerms {
  // With absorption K and scattering S, A is 1 + K/S, B is the root of A * A - 1, and Bsx is B * S
  // * thickness, the argument of the hyperbolic functions.
  float A, B, Bsx;
};

LayerTerms TermsOf(float k, float s, float thickness) {
  // The floor keeps k / sp finite for a paint that does not scatter.
  const float sp = s < 1e-4f ? 1e-4f : s;
  const float a = k / sp + 1.0f;
  // Without absorption a is 1 and the root would be 0. The floor holds b at 1e-4, so the
  // denominator a * sinh + b * cosh stays above zero even at thickness 0.
  const float b = std::sqrt(std::max(a * a - 1.0f, 1e-8f));
  // The cap keeps sinh and cosh near 5e12, well inside float range. For k = 0.5, s = 1 and
  // thickness 2: a = 1.5, b = 1.118 and bsx = 2.236.
  return {a, b, std::min((sp * b) * thickness, 30.0f)};
}

// The exponential form's reflectance and transmittance from e = Exp(bsx).
std::pair<float, float> FromExponential(const LayerTerms& terms, double e) {
  // Both hyperbolic functions come from the one exponential and its inverse. For thickness 0, e is
  // 1, so the reflectance is 0 and the transmittance 1: the layer is invisible.
  const double inverse = 1.0 / e;
  const double sh = (e - inverse) * 0.5;
  const float t = static_cast<float>(terms.A * sh);
  const float d = static_cast<float>(((e + inverse) * 0.5) * terms.B + t);
  return {static_cast<float>(sh / d), terms.B / d};
}

}  // namespace

// Returns reflectance and transmittance of a layer on its own, without its ground. The two forms
// are the same formula with different rounding, so a caller has to keep to one of them for results
// that repeat exactly.
std::pair<float, float> KubelkaMunk(float k, float s, float thickness, bool exponential) {
  const LayerTerms terms = TermsOf(k, s, thickness);
  if (!exponential) {
    const float a = terms.A, b = terms.B, bsx = terms.Bsx;
    const float sh = static_cast<float>(StableMath::Sinh(bsx));
    const float ch = static_cast<float>(StableMath::Cosh(bsx));
    const float d = a * sh + ch * b;
    return {sh / d, b / d};
  }
  return FromExponential(terms, StableMath::Exp(terms.Bsx));
}

// The terms a and b are still rounded to float as in TermsOf; double precision begins with the
// product by thickness.
std::pair<double, double> KubelkaMunkDouble(float k, float s, double thickness) {
  const float sp = s < 1e-4f ? 1e-4f : s;
  const float a = k / sp + 1.0f;
  const float b = std::sqrt(std::max(a * a - 1.0f, 1e-8f));
  const double bsx = std::min(static_cast<double>(sp * b) * thickness, 30.0);
  const double sh = StableMath::Sinh(bsx);
  const double ch = StableMath::Cosh(bsx);
  const double d = ch * b + a * sh;
  return {sh / d, b / d};
}

namespace {

using Spectrum = std::array<float, kSamples>;

// Keeps the order of layer.Paints, so that curve k belongs to amount plane k. The pigment indices
// must have passed CheckLayer.
LayerCurves CurvesOf(const WcLayer& layer) {
  const auto& table = WcPigments::Table();
  LayerCurves curves;
  for (int32_t paint : layer.Paints) {
    const auto& pigment = table[static_cast<size_t>(paint)];
    curves.K.insert(curves.K.end(), pigment.Absorption.begin(), pigment.Absorption.end());
    curves.S.insert(curves.S.end(), pigment.Scattering.begin(), pigment.Scattering.end());
  }
  return curves;
}

// The spectrum of a cell's colour.
void CellSpectrum(double r, double g, double b, float* spectrum) {
  const auto& toSpectrum = WcPigments::RgbToSpectrum;
  for (int32_t c = 0; c < kSamples; ++c) {
    // The matrix can take a strong colour outside 0 to 1, which no reflectance may be, and the
    // glazing formula divides by 1 minus a product with this value.
    const float v = static_cast<float>(r * toSpectrum[c][0] + g * toSpectrum[c][1] + b * toSpectrum[c][2]);
    spectrum[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  }
}

// Lays cell i of a layer over the cell's spectrum.
void LayCell(const WcLayer& layer, const LayerCurves& curves, size_t i, float thicknessScale, bool exponential,
             float* spectrum) {
  const size_t paints = layer.Paints.size();
  float total = layer.Amounts[0][i];
  for (size_t k = 1; k < paints; ++k) total += layer.Amounts[k][i];
  // A cell without paint keeps its spectrum exactly, and the work for all its samples is saved.
  if (total == 0.0f) return;
  std::array<float, kMaxPaints> weights;
  // Splits the amounts into shares and a thickness: 0.3 and 0.1 give the shares 0.75 and 0.25 and,
  // at scale 1, the thickness 0.4. The floor keeps the shares finite when the total is tiny.
  const float divisor = std::max(total, 1e-8f);
  for (size_t k = 0; k < paints; ++k) weights[k] = layer.Amounts[k][i] / divisor;
  const float thickness = total * thicknessScale;
  const float* kc = curves.K.data();
  const float* sc = curves.S.data();
  // The mixed absorption and scattering of sample c.
  const auto mixed = [&](int32_t c) {
    float kk = kc[c] * weights[0];
    float ss = weights[0] * sc[c];
    for (size_t k = 1; k < paints; ++k) {
      kk += kc[k * kSamples + c] * weights[k];
      ss += weights[k] * sc[k * kSamples + c];
    }
    return std::pair{kk, ss};
  };
  const auto glaze = [&](int32_t c, std::pair<float, float> layer) {
    const auto [rl, tl] = layer;
    // Light crosses the layer twice and bounces between layer and ground, which the denominator
    // sums up. With rl = 0.2, tl = 0.5 and a ground of 0.8 the result is 0.25 * 0.8 / 0.84 + 0.2 =
    // 0.438.
    spectrum[c] = (tl * tl) * spectrum[c] / (1.0f - spectrum[c] * rl) + rl;
  };
  int32_t c = 0;
  if (exponential) {
    // Samples are independent of each other: two at a time share one
    // two-lane exponential.
    for (; c + 1 < kSamples; c += 2) {
      const auto [k0, s0] = mixed(c);
      const auto [k1, s1] = mixed(c + 1);
      const LayerTerms t0 = TermsOf(k0, s0, thickness), t1 = TermsOf(k1, s1, thickness);
      double e0, e1;
      StableMathLanes::Exp(t0.Bsx, t1.Bsx, e0, e1);
      glaze(c, FromExponential(t0, e0));
      glaze(c + 1, FromExponential(t1, e1));
    }
  }
  // c carries on from the paired loop: what is left is the last sample if their number is odd, or
  // all samples in the hyperbolic form.
  for (; c < kSamples; ++c) {
    const auto [kk, ss] = mixed(c);
    glaze(c, KubelkaMunk(kk, ss, thickness, exponential));
  }
}

// The surface correction and the colour of a spectrum, into cell i of out.
void CellColour(Spectrum spectrum, WcKit::Planes& out, size_t i) {
  const auto& toRgb = WcPigments::SpectrumToRgb;
  // Maps 0 to 0.03 and leaves 1 at 1, since 0.9409 / 0.97 is 0.97. It must be applied once, after
  // the last layer; the spectrum is a copy, so the caller's stays uncorrected.
  for (int32_t c = 0; c < kSamples; ++c) spectrum[c] = (spectrum[c] * 0.9409f) / (1.0f - spectrum[c] * 0.03f) + 0.03f;
  for (int32_t ch = 0; ch < 3; ++ch) {
    // Summed in double and rounded once at the end. The result is not clamped, so a channel may
    // lie slightly outside 0 to 1.
    double sum = 0.0;
    for (int32_t c = 0; c < kSamples; ++c) sum += static_cast<double>(spectrum[c]) * toRgb[ch][c];
    out[ch][i] = static_cast<float>(sum);
  }
}

}  // namespace

// The first layer lies lowest, and swapping layers changes the result, because each one takes the
// spectrum left by those before it as its ground. The input planes are not changed.
WcKit::Planes Mix(const WcKit::Planes& planes, int32_t width, int32_t height, std::span<const WcLayer> layers,
                  float thicknessScale, const WcKit& kit) {
  if (width < 0 || height < 0) throw ArgumentError("glazing needs a size of at least 0 x 0");
  const int64_t count = static_cast<int64_t>(width) * height;
  CheckLayers(planes, count, layers);
  std::vector<LayerCurves> curves;
  for (const WcLayer& layer : layers) curves.push_back(CurvesOf(layer));
  // The kit's setting also chooses the arithmetic, not just the threading; Lay makes the same
  // choice, so both ways of glazing follow one form.
  const bool exponential = kit.UseParallel();
  WcKit::Planes out;
  for (int32_t c = 0; c < 3; ++c) out.push_back(ZeroedVector<float>(static_cast<size_t>(count)));
  // A row writes only its own cells of out and has its own spectrum, so rows can run in any order.
  kit.Team.For(height, [&](int64_t row) {
    Spectrum spectrum;
    for (int64_t i = row * width; i < (row + 1) * width; ++i) {
      const size_t cell = static_cast<size_t>(i);
      CellSpectrum(planes[0][cell], planes[1][cell], planes[2][cell], spectrum.data());
      for (size_t l = 0; l < layers.size(); ++l)
        LayCell(layers[l], curves[l], cell, thicknessScale, exponential, spectrum.data());
      CellColour(spectrum, out, cell);
    }
  });
  return out;
}

Glazing::Glazing(const WcKit::Planes& planes, int32_t width, int32_t height, float thicknessScale, const WcKit& kit)
    : Kit(kit), Width(width), Height(height), ThicknessScale(thicknessScale) {
  if (width < 0 || height < 0) throw ArgumentError("glazing needs a size of at least 0 x 0");
  const int64_t count = static_cast<int64_t>(width) * height;
  CheckLayers(planes, count, {});
  // Holds kSamples floats per cell, one cell's samples side by side, so the memory is many times
  // that of the colour planes.
  Spectra = ZeroedVector<float>(static_cast<size_t>(count) * kSamples);
  Kit.Team.For(height, [&](int64_t row) {
    for (int64_t i = row * width; i < (row + 1) * width; ++i) {
      const size_t cell = static_cast<size_t>(i);
      CellSpectrum(planes[0][cell], planes[1][cell], planes[2][cell], Spectra.data() + cell * kSamples);
    }
  });
}

// Changes Spectra in place, so the order of calls is the order of the layers and a layer cannot be
// taken off again. A bad layer throws before any cell is touched.
void Glazing::Lay(const WcLayer& layer) {
  const int64_t count = static_cast<int64_t>(Width) * Height;
  CheckLayer(layer, count);
  const LayerCurves curves = CurvesOf(layer);
  const bool exponential = Kit.UseParallel();
  Kit.Team.For(Height, [&](int64_t row) {
    for (int64_t i = row * Width; i < (row + 1) * Width; ++i) {
      const size_t cell = static_cast<size_t>(i);
      LayCell(layer, curves, cell, ThicknessScale, exponential, Spectra.data() + cell * kSamples);
    }
  });
}

// The surface correction goes into a copy of each spectrum, so this can be called between layers
// and more can be laid afterwards.
WcKit::Planes Glazing::Colours() const {
  const int64_t count = static_cast<int64_t>(Width) * Height;
  WcKit::Planes out;
  for (int32_t c = 0; c < 3; ++c) out.push_back(ZeroedVector<float>(static_cast<size_t>(count)));
  Kit.Team.For(Height, [&](int64_t row) {
    for (int64_t i = row * Width; i < (row + 1) * Width; ++i) {
      const size_t cell = static_cast<size_t>(i);
      Spectrum spectrum;
      std::copy_n(Spectra.data() + cell * kSamples, kSamples, spectrum.begin());
      CellColour(spectrum, out, cell);
    }
  });
  return out;
}

// The ramp is laid as an image 64 cells wide and 1 high, one cell per thickness, on plain paper
// white.
WcFamily Family(std::span<const int32_t> paints, std::span<const double> fractions, const WcKit& kit) {
  if (paints.size() != fractions.size()) throw ArgumentError("a family needs one fraction per paint");
  const auto& white = WcPigments::PaperWhite;
  const auto& grid = Thickness();
  WcKit::Planes planes(3);
  for (int32_t ch = 0; ch < 3; ++ch) planes[ch].assign(kGrid, static_cast<float>(white[ch]));
  WcLayer layer;
  layer.Paints.assign(paints.begin(), paints.end());
  for (double f : fractions) {
    std::vector<float> amounts(kGrid);
    // With fractions that add up to 1, the cell's total is the grid thickness itself: at thickness
    // 4, fractions of 0.75 and 0.25 give amounts of 3 and 1.
    for (int32_t t = 0; t < kGrid; ++t) amounts[t] = static_cast<float>(grid[t] * f);
    layer.Amounts.push_back(std::move(amounts));
  }
  const WcKit::Planes mixed = Mix(planes, kGrid, 1, std::span<const WcLayer>(&layer, 1), 1.0f, kit);
  WcFamily family;
  family.Paints = layer.Paints;
  family.Fractions.assign(fractions.begin(), fractions.end());
  family.Density.resize(kGrid);
  family.Lab.resize(kGrid);
  // Starts below any density so that the first is taken. Keeping the maximum makes Density
  // non-decreasing, as BestFamily needs when it looks up a thickness by density.
  double running = -std::numeric_limits<double>::infinity();
  for (int32_t t = 0; t < kGrid; ++t) {
    std::array<double, 3> linear;
    for (int32_t ch = 0; ch < 3; ++ch) {
      // Measured against the paper, so bare paper counts as 1 in each channel and has a density
      // near 0.
      const double v = std::clamp(mixed[ch][t] / white[ch], 0.0, 1.0);
      linear[ch] = PaletteTransfer::SrgbToLinear(v);
    }
    family.Lab[t] = LabFromLinear(linear[0], linear[1], linear[2]);
    // Takes the lightness back to a relative luminance, then to its negative base-ten logarithm.
    // L* 50 gives y = 0.184 and a density of 0.73; L* 0 gives 2.58.
    const double y = StableMath::Pow((family.Lab[t][0] + 16) / 116, 3);
    const double density = -StableMath::Log(std::max(y, 1e-4)) * kLog10E;
    // A NaN density stays in the running maximum from there on.
    if (density > running || std::isnan(density)) running = density;
    family.Density[t] = running;
  }
  return family;
}

// Single paints come first, in palette order, then each pair with its five proportions: three
// paints make 3 + 3 * 5 = 18 families. An index from BestFamily refers to this order.
std::vector<WcFamily> Families(std::span<const int32_t> palette, const WcKit& kit) {
  // The paints and fractions of every family in order; the families
  // themselves are made side by side, each on its own.
  std::vector<std::vector<int32_t>> paints;
  std::vector<std::vector<double>> fractions;
  for (int32_t p : palette) {
    paints.push_back({p});
    fractions.push_back({1.0});
  }
  static constexpr std::array<double, 5> kProportions = {0.9, 0.75, 0.5, 0.25, 0.1};
  for (size_t i = 0; i < palette.size(); ++i)
    for (size_t j = i + 1; j < palette.size(); ++j)
      for (double x : kProportions) {
        paints.push_back({palette[i], palette[j]});
        fractions.push_back({x, 1 - x});
      }
  // Sized beforehand, so each task writes its own slot. The loop over rows inside Mix has just one
  // row here.
  std::vector<WcFamily> families(paints.size());
  kit.Team.For(static_cast<int64_t>(paints.size()),
               [&](int64_t f) { families[f] = Family(paints[f], fractions[f], kit); });
  return families;
}

// Reduces the target to three colours, at its 20, 50 and 80 percent densities, and returns the
// index of the family that comes nearest to them at the same densities, or -1 when there is
// nothing to compare.
int32_t BestFamily(std::span<const WcFamily> families, const std::array<std::span<const float>, 3>& target,
                   std::span<const float> densities, const WcKit& kit) {
  const size_t n = densities.size();
  for (const auto& component : target)
    if (component.size() != n) throw ArgumentError("every target sample needs a density");
  if (families.empty() || n == 0) return -1;
  const std::array<double, 3> levels = {WcKit::Percentile(densities, 0.2), WcKit::Percentile(densities, 0.5),
                                        WcKit::Percentile(densities, 0.8)};
  // A quarter of the spread, but at least 0.03: a deviation of 0.2 gives 0.05, while 0.1 would
  // give 0.025 and is raised to 0.03.
  const double tolerance =
      std::max(0.03, static_cast<double>(static_cast<float>(static_cast<double>(kit.StdDev(densities)) * 0.25)));
  std::array<std::array<float, 3>, 3> colours{};
  for (int32_t k = 0; k < 3; ++k) {
    const float c = static_cast<float>(levels[k]);
    std::array<float, 3> sums{};
    int64_t members = 0;
    for (size_t i = 0; i < n; ++i) {
      if (std::abs(static_cast<double>(densities[i] - c)) > tolerance) continue;
      for (int32_t comp = 0; comp < 3; ++comp) sums[comp] += target[comp][i];
      ++members;
    }
    // When no sample lies close enough to the level, the mean of all samples stands in, which also
    // avoids a division by zero.
    if (members == 0) {
      sums = {};
      for (size_t i = 0; i < n; ++i)
        for (int32_t comp = 0; comp < 3; ++comp) sums[comp] += target[comp][i];
      members = static_cast<int64_t>(n);
    }
    for (int32_t comp = 0; comp < 3; ++comp) colours[k][comp] = sums[comp] / static_cast<float>(members);
  }
  const auto& grid = Thickness();
  double bestScore = 1e9;
  int32_t best = -1;
  for (size_t f = 0; f < families.size(); ++f) {
    const WcFamily& family = families[f];
    const double last = family.Density[kGrid - 1];
    // Counts against a family whose thickest coat stays too light; a shortfall of up to 0.05 is
    // free. With a level of 1.2 and a last density of 1.0 the penalty is 0.2 * 40 = 8.
    const double penalty = levels[2] - 0.05 > last ? (levels[2] - last) * 40 : 0.0;
    double distances = 0.0;
    for (int32_t k = 0; k < 3; ++k) {
      const double t = WcKit::Interpolate(levels[k], family.Density, grid);
      double squares = 0.0;
      for (int32_t comp = 0; comp < 3; ++comp) {
        const double diff = LabAt(t, family.Lab, comp) - colours[k][comp];
        squares += diff * diff;
      }
      distances += std::sqrt(squares);
    }
    const double score = distances / 3 + penalty;
    // Strictly less, so the earlier family wins a tie; in the order of Families that favours a
    // single paint over a pair. A NaN score fails the comparison and is passed over.
    if (score < bestScore) {
      bestScore = score;
      best = static_cast<int32_t>(f);
    }
  }
  return best;
}

// Interpolates linearly in thickness between grid points and holds the end values outside the
// grid. lab needs one entry per grid point.
double LabAt(double thickness, std::span<const Lab3> lab, int32_t component) {
  const auto& grid = Thickness();
  if (thickness < grid[0]) return lab[0][component];
  if (thickness >= grid[kGrid - 1]) return lab[kGrid - 1][component];
  int32_t lo = 0;
  int32_t hi = kGrid - 1;
  // Halves the range while keeping grid[lo] <= thickness < grid[hi], so lo + 1 is a valid index
  // afterwards.
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (thickness >= grid[mid]) lo = mid;
    else hi = mid;
  }
  if (thickness == grid[lo]) return lab[lo][component];
  return (lab[lo + 1][component] - lab[lo][component]) / (grid[lo + 1] - grid[lo]) * (thickness - grid[lo]) +
         lab[lo][component];
}

// Dividing x and z by the D65 white makes equal r, g and b come out neutral: 1, 1, 1 gives L* 100
// with a* and b* close to 0.
Lab3 LabFromLinear(double r, double g, double b) {
  const double x = ((0.4124 * r + 0.3576 * g) + 0.1805 * b) / 0.95047;
  const double y = (0.2126 * r + 0.7152 * g) + 0.0722 * b;
  const double z = ((0.0193 * r + 0.1192 * g) + 0.9505 * b) / 1.08883;
  // The straight piece replaces the cube root near black, where its slope would grow without
  // bound. Its constant is 16 / 116, so black gets L* 0.
  const auto f = [](double t) { return t > 0.008856 ? Cbrt(t) : 7.787 * t + 0.13793103448275862; };
  const double fx = f(x);
  const double fy = f(y);
  const double fz = f(z);
  return {116 * fy - 16, (fx - fy) * 500, (fy - fz) * 200};
}

Lab3 LabFromSrgb(double r, double g, double b) {
  return LabFromLinear(PaletteTransfer::SrgbToLinear(r), PaletteTransfer::SrgbToLinear(g),
                       PaletteTransfer::SrgbToLinear(b));
}

Lab3 LabFromSrgbFloat(float r, float g, float b) {
  return LabFromLinear(SrgbToLinearFloat(r), SrgbToLinearFloat(g), SrgbToLinearFloat(b));
}

// Negative input takes the linear branch, so Pow never gets a negative base. The exponent is the
// float nearest to 2.4, widened to double. An input of 0.5 gives about 0.214.
float SrgbToLinearFloat(float x) {
  if (x <= 0.04045f) return x / 12.92f;
  return static_cast<float>(StableMath::Pow(static_cast<double>((x + 0.055f) / 1.055f), 2.4000000953674316));
}

// Steps evenly in the logarithm, so 1 to 100 in three values gives 1, 10, 100. Both ends must be
// above 0.
std::vector<double> LogSpace(double first, double last, int32_t count) {
  if (count <= 0) return {};
  const double la = StableMath::Log(first) * kLog10E;
  const double lb = StableMath::Log(last) * kLog10E;
  std::vector<double> values(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) values[i] = StableMath::Pow(10, (i * (lb - la)) / (count - 1) + la);
  // The ends are set outright, since going through the logarithm and back may round them. With a
  // count of 1 both writes hit the same value and last remains.
  values[0] = first;
  values[count - 1] = last;
  return values;
}

double Cbrt(double x) {
  // The correction step below divides by y squared, so zero has to leave here.
  if (x == 0) return 0;
  const double ax = std::abs(x);
  double y = StableMath::Pow(ax, 0.3333333333333333);
  // One Newton step sharpens the power's result. It works on the magnitude, and the sign is put
  // back afterwards.
  y = y - (y * y * y - ax) / ((y * 3) * y);
  return x < 0 ? -y : y;
}

// The length is 1 only for vectors of at least 1e-6; shorter ones come back shorter than 1, and
// zero stays zero instead of dividing by it.
std::pair<double, double> Normalize(double x, double y) {
  const double c = std::max(StableMath::Hypot(x, y), 1e-6);
  return {x / c, y / c};
}

float Length(float x, float y) {
  return static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
}

// Strength grows with the length and is full from 8 on. Means of 3 and 4 have the length 5, so the
// strength is 0.625 and the direction 0.6, 0.8.
Cast ColourCast(float meanA, float meanB) {
  const float length = Length(meanA, meanB);
  const float strength = std::min(1.0f, length * 0.125f);
  const float divisor = std::max(length, 1e-6f);
  return {strength, meanA / divisor, meanB / divisor};
}

// First gathers the colour casts of light and middle tones over the whole image, then lifts, turns
// and strengthens the colour of each dark or greyish cell. p and q hold a local a*, b* direction
// per cell. ColourShadowsList repeats the thresholds and weights, so a change here belongs there
// too.
void ColourShadows(WcKit::Planes& lab, std::span<const float> p, std::span<const float> q, float minimumLightness,
                   float chromaReference, const WcKit& kit) {
  if (lab.size() < 3) throw ArgumentError("coloured shadows need L*, a* and b* planes");
  const size_t n = lab[0].size();
  if (lab[1].size() != n || lab[2].size() != n || p.size() != n || q.size() != n)
    throw ArgumentError("coloured shadows need planes of one size");
  if (n == 0) return;
  const std::vector<float> lightness = CopiedVector(lab[0]);
  std::vector<float> chroma = ZeroedVector<float>(n);
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) chroma[i] = Length(lab[1][i], lab[2][i]);
  });
  // The cap at 25 keeps 40 - darkest at 15 or more, so the lift below cannot divide by zero.
  const float darkest = std::min(static_cast<float>(WcKit::Percentile(std::span<const float>(lightness), 0.01)), 25.0f);
  float lightA = 0, lightB = 0, midA = 0, midB = 0;
  int64_t lightCount = 0, midCount = 0;
  // A plain serial loop: float sums depend on their order, and this way they do not vary with the
  // number of threads.
  for (size_t i = 0; i < n; ++i) {
    const float l = lightness[i];
    if (l > 70) {
      lightA += lab[1][i];
      lightB += lab[2][i];
      ++lightCount;
    }
    if (l > 20 && l < 55 && chroma[i] > 4) {
      midA += lab[1][i];
      midB += lab[2][i];
      ++midCount;
    }
  }
  // A cast needs more than 20 cells; with fewer it counts as neutral and its strength is 0.
  const auto mean = [](float sum, int64_t count) { return count > 20 ? sum / static_cast<float>(count) : 0.0f; };
  const Cast light = ColourCast(mean(lightA, lightCount), mean(lightB, lightCount));
  const Cast mid = ColourCast(mean(midA, midCount), mean(midB, midCount));
  // The deep shadows' direction: away from the light's cast, partly along the middle tones' cast,
  // plus a fixed pull towards blue. Without any cast it is about 0.17, -0.985.
  const auto dirA = Normalize(static_cast<double>((-light.Strength) * light.A + (mid.Strength * 0.6f) * mid.A) +
                                  0.08500000089406967,
                              static_cast<double>((-light.Strength) * light.B + (mid.Strength * 0.6f) * mid.B) -
                                  0.4925000071525574);
  // The direction for the lighter shadows. Its fixed pull points the same way but is shorter, so
  // the middle tones' cast turns it more.
  const auto dirB = Normalize(static_cast<double>(mid.A * mid.Strength) + 0.051000000536441804,
                              static_cast<double>(mid.Strength * mid.B) - 0.2955000042915344);
  const float minL = minimumLightness;
  const float chromaRef = chromaReference;
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const float l = lightness[i];
      const float ch = chroma[i];
      if (l < 40) {
        // Stretches darkest to 40 onto minL to 40, which joins the untouched tones at 40 without a
        // step. With darkest 10 and minL 16, a lightness of 25 becomes 15 * 24 / 30 + 16 = 28.
        // Cells below darkest stop at minL.
        const float t = ((l - darkest) * (40 - minL)) / (40 - darkest) + minL;
        lab[0][i] = minL > t ? minL : t;
      }
      // 0 up to a lightness of 25 and 1 from 45, blending from dirA to dirB.
      const float s = std::clamp((l - 25) / 20, 0.0f, 1.0f);
      const double hx = static_cast<double>(1 - s) * dirA.first + static_cast<double>(s) * dirB.first;
      const double hy = static_cast<double>(1 - s) * dirA.second + static_cast<double>(s) * dirB.second;
      const float u = Length(p[i], q[i]);
      // The local direction takes over as its length nears 6; at length 3 it counts half and the
      // shadow direction the other half.
      const float v = std::clamp(u / 6, 0.0f, 1.0f);
      const float um = std::max(1e-6f, u);
      const auto [bx, by] = Normalize(static_cast<double>((v * p[i]) / um) + hx * static_cast<double>(1 - v),
                                      static_cast<double>((v * q[i]) / um) + static_cast<double>(1 - v) * hy);
      const float cm = std::max(1e-6f, ch);
      const float a = lab[1][i] / cm;
      const float b = lab[2][i] / cm;
      // How grey the cell is: 1 up to 30 percent of the reference chroma, 0 from the reference on.
      // With a reference of 10, a chroma of 6.5 gives 0.5. The reference must be above 0.
      const float k = std::clamp((chromaRef - ch) / static_cast<float>(static_cast<double>(chromaRef) * 0.7), 0.0f,
                                 1.0f);
      const auto [nx, ny] = Normalize(static_cast<double>(a * (1 - k)) + static_cast<double>(k) * bx,
                                      static_cast<double>(b * (1 - k)) + static_cast<double>(k) * by);
      // The least chroma for the cell's lightness before the lift: 14 up to 10, fading out at 35,
      // or 7 up to 35, fading out at 55. At 20 the first gives 8.4 and wins; at 30 it gives 2.8
      // and the second's 7 wins.
      float m = std::max(std::clamp((35 - l) / 25, 0.0f, 1.0f) * 14, std::clamp((55 - l) / 20, 0.0f, 1.0f) * 7);
      // A cell that already has more chroma keeps its own amount.
      m = std::max(m, ch);
      lab[1][i] = static_cast<float>(nx * m);
      lab[2][i] = static_cast<float>(m * ny);
    }
  });
}

// The same shading in double for a short list of colours. There are no local directions here, so
// the blend of dirA and dirB is used as it stands.
void ColourShadowsList(std::vector<Lab3>& lab, double minimumLightness, double chromaReference) {
  const size_t n = lab.size();
  if (n == 0) return;
  std::vector<double> lightness(n);
  std::vector<double> chroma(n);
  for (size_t i = 0; i < n; ++i) {
    lightness[i] = lab[i][0];
    chroma[i] = StableMath::Hypot(lab[i][1], lab[i][2]);
  }
  const double darkest = std::min(25.0, WcKit::Percentile(std::span<const double>(lightness), 0.01));
  double lightA = 0, lightB = 0, midA = 0, midB = 0;
  int64_t lightCount = 0, midCount = 0;
  for (size_t i = 0; i < n; ++i) {
    const double l = lightness[i];
    if (l > 70) {
      lightA += lab[i][1];
      lightB += lab[i][2];
      ++lightCount;
    }
    if (l > 20 && l < 55 && chroma[i] > 4) {
      midA += lab[i][1];
      midB += lab[i][2];
      ++midCount;
    }
  }
  // A list of 20 colours or fewer therefore shows no cast, and both directions fall back to their
  // fixed pull.
  const auto mean = [](double sum, int64_t count) { return count > 20 ? sum / static_cast<double>(count) : 0.0; };
  const double l1a = mean(lightA, lightCount), l1b = mean(lightB, lightCount);
  const double m2a = mean(midA, midCount), m2b = mean(midB, midCount);
  const double s1 = std::min(1.0, StableMath::Hypot(l1a, l1b) * 0.125);
  const double s2 = std::min(1.0, StableMath::Hypot(m2a, m2b) * 0.125);
  const auto u1 = Normalize(l1a, l1b);
  const auto u2 = Normalize(m2a, m2b);
  const auto dirB = Normalize(s2 * u2.first + 0.051000000536441804, s2 * u2.second - 0.2955000042915344);
  const auto dirA = Normalize((-s1) * u1.first + u2.first * (s2 * 0.6) + 0.08500000089406967,
                              (-s1) * u1.second + u2.second * (s2 * 0.6) - 0.4925000071525574);
  for (size_t i = 0; i < n; ++i) {
    const double l = lightness[i];
    const double ch = chroma[i];
    if (l < 40) {
      const double t = ((l - darkest) * (40 - minimumLightness)) / (40 - darkest) + minimumLightness;
      lab[i][0] = std::max(t, minimumLightness);
    }
    const double s = std::clamp((l - 25) / 20, 0.0, 1.0);
    const double hx = (1 - s) * dirA.first + s * dirB.first;
    const double hy = (1 - s) * dirA.second + s * dirB.second;
    const double cm = std::max(1e-6, ch);
    const double a = lab[i][1] / cm;
    const double b = lab[i][2] / cm;
    const double k = std::clamp((chromaReference - ch) / (chromaReference * 0.7), 0.0, 1.0);
    // The mixed direction is brought to length 1 only here, so hx and hy may be shorter before.
    const auto [nx, ny] = Normalize(hx * k + a * (1 - k), hy * k + b * (1 - k));
    const double m = std::max(std::clamp((35 - l) / 25, 0.0, 1.0) * 14, std::clamp((55 - l) / 20, 0.0, 1.0) * 7);
    lab[i][1] = std::max(ch, m) * nx;
    lab[i][2] = std::max(ch, m) * ny;
  }
}

}  // namespace WcOptics
}  // namespace gr
