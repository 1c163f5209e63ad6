/*
 * Builds a colour table from two sets of OKLab samples and looks every pixel up in it. Apply
 * gathers the samples and calls Transfer, which fixes the lightness curve first, clusters the
 * already curved source, links the two palettes, and only then fills the table by sending each
 * grid point through the same curve and links. Apply then interpolates between grid points, so the
 * cost per pixel does not depend on the palettes. Distances are squared throughout, so thresholds
 * and bandwidths are squared too. Palette weights must stay positive, because the linking step
 * takes their logarithms.
 */
#include "core/effects/photolab/PaletteTransfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/Errors.h"
#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/FastRound.h"
#include "core/effects/photolab/Luts.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::PaletteTransfer {
namespace {

// Table strides for one grid step in each channel: 3 floats per entry, 3 * 33 = 99 and 3 * 33 * 33
// = 3267. They must change together with kGrid.
constexpr int32_t kStepR = 3267, kStepG = 99, kStepB = 3;

// Zero and negative input gives 0, since a fractional power of a negative number would be NaN.
double CubeRoot(double x) { return x > 0 ? StableMath::Pow(x, 1.0 / 3.0) : 0.0; }

double Chroma(const Lab& c) { return std::sqrt(c.A * c.A + c.B * c.B); }

// The nearest colour of a list (the first of equals) and its distance.
std::pair<size_t, double> Nearest(const Lab& x, const std::vector<Lab>& colours) {
  // The list must not be empty, as its first colour is read unconditionally. The strict comparison
  // below is what keeps the first of equals.
  size_t best = 0;
  double bestDistance = Distance(x, colours[0]);
  for (size_t i = 1; i < colours.size(); ++i) {
    const double d = Distance(x, colours[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return {best, bestDistance};
}

// The lightness curve of one transfer: the source quantiles and where they go.
struct LightnessMap {
  // The knots must rise strictly, because the interpolation divides by their differences;
  // MakeLightnessMap ensures this.
  std::array<double, 17> From{};
  std::array<double, 17> To{};
  // 0 leaves lightness as it is, 1 applies the curve in full.
  double Amount = 0;

  double operator()(double x) const {
    double f;
    // Outside the knots the curve goes on with slope 1, shifted to meet the end knot, so it has no
    // jump there.
    if (x < From[0]) {
      f = x - From[0] + To[0];
    } else if (x > From[16]) {
      f = x - From[16] + To[16];
    } else {
      // The search stops at the first knot not below x; it stays at 0 only when x equals From[0],
      // where there is no previous knot to interpolate from.
      size_t i = 0;
      while (x > From[i]) ++i;
      f = i == 0 ? To[0] : To[i - 1] + (x - From[i - 1]) / (From[i] - From[i - 1]) * (To[i] - To[i - 1]);
    }
    return std::clamp(x + (f - x) * Amount, 0.0, 1.0);
  }
};

// Builds To by accumulating limited reference steps from knot to knot, then shifts the whole curve
// so that the medians meet.
LightnessMap MakeLightnessMap(const std::vector<Lab>& source, const std::vector<Lab>& reference, double amount) {
  LightnessMap map;
  map.Amount = amount;
  map.From = Detail::Quantiles(source);
  // Equal quantiles, as in a flat picture, would give steps of zero width; the tiny ramp keeps
  // neighbours at least 1e-6 apart.
  for (size_t i = 0; i < 17; ++i) map.From[i] += static_cast<double>(i) * 1e-6;
  const std::array<double, 17> qr = Detail::Quantiles(reference);
  std::array<double, 17> t{};
  for (size_t i = 1; i < 17; ++i) {
    const double ds = map.From[i] - map.From[i - 1];
    // Limits the slope to 1/3..3 so that contrast is neither crushed nor torn apart. With a source
    // step of 0.06, a reference step of 0.30 is cut to 0.18 and one of 0 is raised to 0.02.
    t[i] = t[i - 1] + std::clamp(qr[i] - qr[i - 1], ds / 3, 3 * ds);
  }
  // Knot 8 is the median, so the source's median lands on the reference's. The clamp may flatten
  // the ends of the curve.
  for (size_t i = 0; i < 17; ++i) map.To[i] = std::clamp(qr[8] - t[8] + t[i], 0.0, 1.0);
  return map;
}

// The links between the two palettes and how one colour travels along them.
struct Mapping {
  Detail::Palette Source, Reference;
  std::vector<double> Q;  // g x h link weights, row-major
  // Softness of the assignment to source colours, in squared distance; must be above zero.
  double Bandwidth = 0;

  // Ap and Bp are the chroma brought over from the reference palette, Ar and Br the colour's own
  // small deviation from its source colours. They stay apart because Transfer scales only the
  // first pair.
  struct Chroma {
    double Ap = 0, Bp = 0, Ar = 0, Br = 0;
  };

  // Shares x softly among the source colours, then sums the linked reference chroma by those
  // shares. x must already have gone through the lightness curve, as the source palette was
  // clustered from curved samples.
  Chroma Map(const Lab& x) const {
    const size_t g = Source.Colours.size(), h = Reference.Colours.size();
    std::vector<double> e(g), rho(h);
    double least = Distance(x, Source.Colours[0]);
    for (size_t j = 0; j < g; ++j) {
      e[j] = Distance(x, Source.Colours[j]);
      least = std::min(least, e[j]);
    }
    double sum = 0;
    for (size_t j = 0; j < g; ++j) {
      // Subtracting the least distance makes the nearest colour's exponential exactly 1, so the
      // sum cannot underflow to zero. With a bandwidth of 0.01, a colour 0.02 further away than
      // the nearest keeps exp(-1), about 0.37, of its weight.
      e[j] = StableMath::Exp(-(e[j] - least) / (2 * Bandwidth)) * Source.Weights[j];
      sum += e[j];
    }
    for (size_t k = 0; k < h; ++k) {
      // Chroma fades linearly to none at black and white and is full at the reference colour's own
      // lightness: for lk = 0.6, both L = 0.3 and L = 0.8 give 0.5. The clamp keeps both divisors
      // away from zero.
      const double lk = std::clamp(Reference.Colours[k].L, 0.05, 0.95);
      rho[k] = x.L > lk ? (1 - x.L) / (1 - lk) : x.L / lk;
    }
    Chroma out;
    for (size_t j = 0; j < g; ++j) {
      const double l = e[j] / sum;
      // Negligible shares are skipped to save the inner loop. The rest is not renormalised; with
      // at most 20 source colours the loss stays below 0.0002.
      if (l < 1e-5) continue;
      double a = 0, b = 0;
      for (size_t k = 0; k < h; ++k) {
        const double q = Q[j * h + k] * rho[k];
        a += q * Reference.Colours[k].A;
        b += q * Reference.Colours[k].B;
      }
      out.Ap += l * a;
      out.Bp += l * b;
      const double da = x.A - Source.Colours[j].A, db = x.B - Source.Colours[j].B;
      const double m = std::sqrt(da * da + db * db) + 1e-9;
      // Keeps the direction of the deviation but limits its length to 0.03: small ones pass almost
      // unchanged, one of 0.03 becomes about 0.023. The 1e-9 in m avoids 0 / 0 when x lies exactly
      // on a source colour.
      const double s = l * 0.03 * StableMath::Tanh(m / 0.03) / m;
      out.Ar += s * da;
      out.Br += s * db;
    }
    return out;
  }
};

// Entropic optimal transport between the palettes in the log domain, blended
// with the nearest-colour prior.
std::vector<double> Links(const Detail::Palette& ps, const Detail::Palette& pr, double delta) {
  // Both palettes need at least one colour. Each row of the result sums to about 1 and tells how
  // one source colour is divided among the reference colours.
  const size_t g = ps.Colours.size(), h = pr.Colours.size();
  std::vector<double> c(g * h);
  double mean = 0;
  for (size_t j = 0; j < g; ++j) {
    for (size_t k = 0; k < h; ++k) {
      c[j * h + k] = Distance(ps.Colours[j], pr.Colours[k]);
      mean += c[j * h + k];
    }
  }
  // The mean cost sets the scale for both softness values below, so the links depend on relative
  // distances, not on how far apart the palettes are overall. The floor avoids division by zero
  // for identical single colours.
  const double tau = std::max(1e-9, mean / static_cast<double>(g * h));
  std::vector<double> prior(g * h);
  for (size_t j = 0; j < g; ++j) {
    // Taking the row's least cost off first makes its largest term 1, so the division by the sum
    // is sound even for distant palettes.
    const double least = *std::min_element(c.begin() + j * h, c.begin() + (j + 1) * h);
    double sum = 0;
    for (size_t k = 0; k < h; ++k) {
      prior[j * h + k] = StableMath::Exp(-(c[j * h + k] - least) / (0.02 * tau));
      sum += prior[j * h + k];
    }
    for (size_t k = 0; k < h; ++k) prior[j * h + k] /= sum;
  }
  const double eps = 0.01 * tau;
  // One half-step: the potential of each item of one side from the other
  // side's potentials, cost(i, o) the cost between item i and other o.
  const auto update = [&](std::vector<double>& potential, const std::vector<double>& other,
                          const std::vector<double>& weights, const auto& cost) {
    std::vector<double> x(other.size());
    for (size_t i = 0; i < potential.size(); ++i) {
      double m = -std::numeric_limits<double>::infinity();
      // Stores each exponent while finding the largest. Costs are around 100 eps, so
      // exponentiating without taking m off could underflow every term and leave the logarithm
      // with zero.
      for (size_t o = 0; o < other.size(); ++o) m = std::max(m, x[o] = (other[o] - cost(i, o)) / eps);
      double sum = 0;
      for (size_t o = 0; o < other.size(); ++o) sum += StableMath::Exp(x[o] - m);
      potential[i] = eps * (StableMath::Log(weights[i]) - m - StableMath::Log(sum));
    }
  };
  std::vector<double> u(g, 0.0), v(h, 0.0);
  // A fixed number of rounds without a convergence test. The second update must see the first
  // one's fresh potentials; ending on v fits the reference shares, while the rows are only
  // approximately right and are normalised below.
  for (int iteration = 0; iteration < 400; ++iteration) {
    update(u, v, ps.Weights, [&](size_t j, size_t k) { return c[j * h + k]; });
    update(v, u, pr.Weights, [&](size_t k, size_t j) { return c[j * h + k]; });
  }
  std::vector<double> q(g * h);
  for (size_t j = 0; j < g; ++j) {
    double total = 0;
    for (size_t k = 0; k < h; ++k) total += q[j * h + k] = StableMath::Exp((u[j] + v[k] - c[j * h + k]) / eps);
    for (size_t k = 0; k < h; ++k) {
      // Dividing by the row total turns transported mass into shares of that source colour. A
      // delta of 0 gives pure nearest-colour links, 1 pure transport, which also respects how
      // common each reference colour is.
      q[j * h + k] = (1 - delta) * prior[j * h + k] + delta * q[j * h + k] / std::max(1e-30, total);
    }
  }
  return q;
}

// 0.35 times the mean squared distance from each colour to its nearest neighbour. A single colour
// has no neighbour, so the loop is skipped and the floor of 1e-9 is returned, which keeps Map's
// division valid.
double Bandwidth(const std::vector<Lab>& colours) {
  const size_t g = colours.size();
  double sum = 0;
  for (size_t j = 0; g > 1 && j < g; ++j) {
    double least = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < g; ++i) {
      if (i != j) least = std::min(least, Distance(colours[j], colours[i]));
    }
    sum += least;
  }
  return std::max(1e-9, 0.35 / static_cast<double>(g) * sum);
}

// LinearToSrgb clamps, so a palette colour outside the gamut still fits its 8 bits and cannot
// spill into the neighbouring channel.
uint32_t Opaque(const Lab& colour) {
  const Linear rgb = OklabToLinear(colour.L, colour.A, colour.B);
  const auto byte = [](double c) { return static_cast<uint32_t>(RoundEven(LinearToSrgb(c) * 255)); };
  return 0xFF000000u | byte(rgb.R) << 16 | byte(rgb.G) << 8 | byte(rgb.B);
}

}  // namespace

std::string ToString(const Lab& colour) {
  return fmt::format("Lab {{ L = {}, A = {}, B = {} }}", colour.L, colour.A, colour.B);
}

std::ostream& operator<<(std::ostream& out, const Lab& colour) { return out << ToString(colour); }

double SrgbToLinear(double c) {
  // Negative input also takes this linear branch, so the power below gets a positive base.
  if (c <= 0.04045) return c / 12.92;
  return StableMath::Pow((c + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double c) {
  if (c <= 0) return 0;
  if (c >= 1) return 1;
  if (c <= 0.0031308) return 12.92 * c;
  return 1.055 * StableMath::Pow(c, 0.4166666666666667) - 0.055;
}

const std::array<double, 256>& SrgbToLinearTable() {
  // Initialised once by the first caller; the language makes concurrent first calls wait for it.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> values{};
    for (int v = 0; v < 256; ++v) values[v] = SrgbToLinear(v / 255.0);
    return values;
  }();
  return table;
}

// Each matrix row for l, m and s sums to about 1, so a grey gets A and B near 0 and an L equal to
// the cube root of its linear value: 0.125 gives 0.5.
Lab LinearToOklab(double r, double g, double b) {
  const double l = CubeRoot(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = CubeRoot(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = CubeRoot(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// The channels are returned unclamped, so callers must check InGamut or clamp them themselves.
Linear OklabToLinear(double lightness, double a, double b) {
  const double l = lightness + 0.3963377774 * a + 0.2158037573 * b;
  const double m = lightness - 0.1055613458 * a - 0.0638541728 * b;
  const double s = lightness - 0.0894841775 * a - 1.2914855480 * b;
  const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
  Linear out{4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
             -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
             -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3, false};
  // The small tolerance keeps colours on the gamut's edge, such as white, from failing through
  // rounding in the matrices.
  const auto inside = [](double c) { return c >= -0.0001 && c <= 1.0001; };
  out.InGamut = inside(out.R) && inside(out.G) && inside(out.B);
  return out;
}

std::vector<Lab> ToOklabList(std::span<const uint8_t> bytes) {
  const auto& linear = SrgbToLinearTable();
  std::vector<Lab> colours;
  colours.reserve(bytes.size() / 3);
  // The bound drops an incomplete last triple: 7 bytes give 2 colours.
  for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    colours.push_back(LinearToOklab(linear[bytes[i]], linear[bytes[i + 1]], linear[bytes[i + 2]]));
  }
  return colours;
}

std::vector<Lab> Sample(const PixelBuffer& picture) {
  if (picture.Width <= 0 || picture.Height <= 0) return {};
  // Capped at 1, so small pictures are not enlarged; 4000 x 1000 gives 0.05 and thus 200 x 50. The
  // lower limit of 1 below keeps very narrow pictures from losing a side.
  const double s = std::min(1.0, 200.0 / std::max(picture.Width, picture.Height));
  const int32_t w = std::max(1, RoundToInt32(picture.Width * s)), h = std::max(1, RoundToInt32(picture.Height * s));
  const PixelBuffer small = Resample::Resize(picture, w, h, SamplingOptions::LinearMipmapNearest(), true);
  const auto& linear = SrgbToLinearTable();
  std::vector<Lab> samples;
  samples.reserve(small.Pixels.size());
  for (uint32_t p : small.Pixels) {
    if ((p >> 24) < 128) continue;
    samples.push_back(LinearToOklab(linear[p >> 16 & 0xFFu], linear[p >> 8 & 0xFFu], linear[p & 0xFFu]));
  }
  return samples;
}

namespace Detail {

// Interpolates between sorted neighbours: with 5 samples, quantile 6 sits at position 6 / 16 * 4 =
// 1.5, midway between the second and third. No samples give all zeros.
std::array<double, 17> Quantiles(const std::vector<Lab>& samples) {
  std::vector<double> l(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) l[i] = samples[i].L;
  std::sort(l.begin(), l.end());
  std::array<double, 17> q{};
  const int64_t n = static_cast<int64_t>(l.size());
  if (n == 0) return q;
  for (int i = 0; i < 17; ++i) {
    // A single sample has no upper neighbour, so reading l[d + 1] would run past the end.
    if (n == 1) {
      q[i] = l[0];
      continue;
    }
    const double c = i * 0.0625 * static_cast<double>(n - 1);
    // Capped so that d + 1 stays a valid index; the last quantile then gets fraction 1 and is
    // exactly the largest sample.
    int64_t d = std::min(static_cast<int64_t>(c), n - 2);
    if (d < 1) d = 0;
    q[i] = l[d] + (c - static_cast<double>(d)) * (l[d + 1] - l[d]);
  }
  return q;
}

// Seeds by picking the sample farthest from all centres so far, then runs 14 rounds of k-means.
// Nothing is random, so equal input gives equal palettes.
Palette Cluster(const std::vector<Lab>& samples, int32_t k, double chromaWeight) {
  const size_t n = samples.size();
  const size_t count = std::min(static_cast<size_t>(std::max(k, 0)), n);
  if (count == 0) return {};
  Lab mean;
  for (const Lab& s : samples) {
    mean.L += s.L;
    mean.A += s.A;
    mean.B += s.B;
  }
  mean = {mean.L / static_cast<double>(n), mean.A / static_cast<double>(n), mean.B / static_cast<double>(n)};
  std::vector<Lab> centres{samples[Nearest(mean, samples).first]};
  std::vector<double> nearest(n);
  for (size_t i = 0; i < n; ++i) nearest[i] = Distance(samples[i], centres[0]);
  while (centres.size() < count) {
    // With fewer distinct colours than centres this picks duplicates at distance 0. Nearest gives
    // ties to the earlier centre, so the duplicates gain no members and are dropped at the end.
    const size_t far = static_cast<size_t>(std::max_element(nearest.begin(), nearest.end()) - nearest.begin());
    centres.push_back(samples[far]);
    for (size_t i = 0; i < n; ++i) nearest[i] = std::min(nearest[i], Distance(samples[i], centres.back()));
  }
  std::vector<double> weight(n);
  // Pulls centres towards vivid samples: with a chromaWeight of 12, a chroma of 0.25 counts 4
  // times as much as grey. A weight of 0 treats all samples alike.
  for (size_t i = 0; i < n; ++i) weight[i] = Chroma(samples[i]) * chromaWeight + 1;
  std::vector<size_t> members(count);
  std::vector<Lab> sums(count);
  std::vector<double> weights(count);
  for (int iteration = 0; iteration < 14; ++iteration) {
    std::fill(members.begin(), members.end(), 0);
    std::fill(sums.begin(), sums.end(), Lab{});
    std::fill(weights.begin(), weights.end(), 0.0);
    for (size_t i = 0; i < n; ++i) {
      const size_t c = Nearest(samples[i], centres).first;
      ++members[c];
      sums[c].L += weight[i] * samples[i].L;
      sums[c].A += weight[i] * samples[i].A;
      sums[c].B += weight[i] * samples[i].B;
      weights[c] += weight[i];
    }
    for (size_t c = 0; c < count; ++c) {
      // A centre without members stays where it is; averaging would divide by zero.
      if (members[c] > 0) centres[c] = {sums[c].L / weights[c], sums[c].A / weights[c], sums[c].B / weights[c]};
    }
  }
  Palette palette;
  for (size_t c = 0; c < count; ++c) {
    if (members[c] == 0) continue;
    palette.Colours.push_back(centres[c]);
    // The share counts samples, not their chroma weights, so the shares sum to 1, and skipping
    // empty centres keeps each above zero.
    palette.Weights.push_back(static_cast<double>(members[c]) / static_cast<double>(n));
  }
  return palette;
}

// Up to three rounds, each trading the closest pair of palette colours for one missing colour, so
// the palette does not grow. Palettes of three or fewer are returned as they are.
Palette Rescue(const Palette& palette, const std::vector<Lab>& reference) {
  if (palette.Colours.size() <= 3 || reference.empty()) return palette;
  // Squared, to match Distance: the real radii are 0.1 and 0.05.
  constexpr double far = 0.1 * 0.1, near = 0.05 * 0.05;
  const double n = static_cast<double>(reference.size());
  Palette out = palette;
  bool merged = false;
  for (int round = 0; round < 3; ++round) {
    std::vector<Lab> lonely;
    for (const Lab& s : reference) {
      if (Nearest(s, out.Colours).second >= far) lonely.push_back(s);
    }
    // Stops when under 0.25 % of the samples are far from the palette, such as 99 of 40000. This
    // also catches an empty list, which the code below could not index.
    if (static_cast<double>(lonely.size()) < 0.0025 * n) break;
    // Thins the pairwise search, whose cost is quadratic: fewer than 3000 candidates are compared
    // however many samples are lonely.
    const size_t step = std::max<size_t>(1, lonely.size() / 1500);
    size_t chosen = 0, bestCount = 0;
    for (size_t i = 0; i < lonely.size(); i += step) {
      size_t around = 0;
      for (size_t j = 0; j < lonely.size(); j += step) around += Distance(lonely[i], lonely[j]) <= near;
      if (around > bestCount) {
        bestCount = around;
        chosen = i;
      }
    }
    Lab c;
    double total = 0;
    size_t taking = 0;
    for (const Lab& s : lonely) {
      if (Distance(s, lonely[chosen]) > near) continue;
      const double w = Chroma(s) * 12 + 1;
      c.L += w * s.L;
      c.A += w * s.A;
      c.B += w * s.B;
      total += w;
      ++taking;
    }
    if (static_cast<double>(taking) < 0.0025 * n) break;
    c = {c.L / total, c.A / total, c.B / total};
    // The average can lie closer to the palette than the samples it came from, so the distance is
    // tested again.
    const double gap = Nearest(c, out.Colours).second;
    if (gap < far) break;
    size_t pi = 0, pj = 1;
    double closest = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < out.Colours.size(); ++i) {
      for (size_t j = i + 1; j < out.Colours.size(); ++j) {
        const double d = Distance(out.Colours[i], out.Colours[j]);
        if (d < closest) {
          closest = d;
          pi = i;
          pj = j;
        }
      }
    }
    // Merging a pair that is at least as far apart as the new colour's gap would lose as much as
    // it gains.
    if (closest >= gap) break;
    const double wi = std::max(out.Weights[pi], 1e-9), wj = std::max(out.Weights[pj], 1e-9);
    const Lab &ci = out.Colours[pi], &cj = out.Colours[pj];
    // The merged colour must be written before slot pj is overwritten, since cj refers to that
    // slot.
    out.Colours[pi] = {(wi * ci.L + wj * cj.L) / (wi + wj), (wi * ci.A + wj * cj.A) / (wi + wj),
                       (wi * ci.B + wj * cj.B) / (wi + wj)};
    out.Colours[pj] = c;
    merged = true;
  }
  if (!merged) return out;
  // The palette has changed, so the shares are counted afresh; colours that win no sample are
  // dropped to keep the weights positive.
  std::vector<size_t> votes(out.Colours.size());
  for (const Lab& s : reference) ++votes[Nearest(s, out.Colours).first];
  Palette counted;
  for (size_t i = 0; i < votes.size(); ++i) {
    if (votes[i] == 0) continue;
    counted.Colours.push_back(out.Colours[i]);
    counted.Weights.push_back(static_cast<double>(votes[i]) / n);
  }
  return counted;
}

}  // namespace Detail

std::vector<float> Transfer(const std::vector<Lab>& source, const std::vector<Lab>& reference, int32_t colours,
                            int32_t distribution, int32_t lightAndShadow, int32_t saturation,
                            std::vector<uint32_t>& paletteColours) {
  if (source.empty() || reference.empty()) throw ArgumentError("The palette transfer needs colours on both sides");
  const double delta = std::clamp(distribution, 0, 100) / 100.0;
  const double lambda = std::clamp(lightAndShadow, 0, 100) / 100.0;
  // Saturation 50 is neutral, 0 gives grey and 100 doubles the chroma.
  const double sigma = std::clamp(saturation, 0, 100) / 50.0;
  const LightnessMap lightness = MakeLightnessMap(source, reference, lambda);
  std::vector<Lab> mapped = source;
  for (Lab& s : mapped) s.L = lightness(s.L);

  Mapping mapping;
  mapping.Source = Detail::Cluster(mapped, 20, 0);
  // Gives 2 to 16 reference colours; a control value of 50 gives 9.
  const int32_t k = RoundToInt32(std::clamp(colours, 0, 100) / 100.0 * 14) + 2;
  mapping.Reference = Detail::Rescue(Detail::Cluster(reference, k, 12), reference);
  mapping.Q = Links(mapping.Source, mapping.Reference, delta);
  mapping.Bandwidth = Bandwidth(mapping.Source.Colours);

  // The chroma scale that gives the mapped source the reference's spread.
  const WorkTeam team;
  // Rounded up, so that every fourth sample from the first is probed: 10 samples give indices 0, 4
  // and 8. Each task writes only its own slot.
  const size_t probes = (mapped.size() + 3) / 4;
  std::vector<Mapping::Chroma> probe(probes);
  team.For(static_cast<int64_t>(probes), [&](int64_t i) { probe[i] = mapping.Map(mapped[4 * i]); });
  double target = 0;
  for (const Lab& r : reference) target += r.A * r.A + r.B * r.B;
  target = std::sqrt(target / static_cast<double>(reference.size()));
  double scale = 1;
  // The deviation part is not scaled, so one division would miss the target spread; repeating it
  // brings the scale closer. The floor protects against a colourless result.
  for (int round = 0; round < 3; ++round) {
    double spread = 0;
    for (const Mapping::Chroma& p : probe) {
      const double a = scale * p.Ap + p.Ar, b = scale * p.Bp + p.Br;
      spread += a * a + b * b;
    }
    scale = target * scale / std::max(1e-6, std::sqrt(spread / static_cast<double>(probes)));
  }
  // The final factor lies between 1.3 and 3.25, so the transferred chroma is not weakened even for
  // a dull reference.
  scale = std::clamp(scale, 1.0, 2.5) * 1.3;

  std::vector<float> table(kTableSize);
  // Each task fills the slice of one r value, and slices do not overlap, so no locking is needed.
  team.For(kGrid, [&](int64_t r) {
    for (int32_t g = 0; g < kGrid; ++g) {
      for (int32_t b = 0; b < kGrid; ++b) {
        Lab x = LinearToOklab(SrgbToLinear(r / 32.0), SrgbToLinear(g / 32.0), SrgbToLinear(b / 32.0));
        x.L = lightness(x.L);
        const Mapping::Chroma m = mapping.Map(x);
        const double a = (scale * m.Ap + m.Ar) * sigma, bb = (scale * m.Bp + m.Br) * sigma;
        Linear rgb = OklabToLinear(x.L, a, bb);
        if (!rgb.InGamut) {
          // Finds by bisection the largest share of the chroma that fits the gamut, keeping
          // lightness and hue. If the limit is 0.7, mid goes 0.5 (fits), 0.75 (too much), 0.625
          // (fits). Twelve halvings narrow it to 1/4096, and low is used because it is the side
          // that fits.
          double low = 0, high = 1;
          for (int halving = 0; halving < 12; ++halving) {
            const double mid = (low + high) / 2;
            (OklabToLinear(x.L, a * mid, bb * mid).InGamut ? low : high) = mid;
          }
          rgb = OklabToLinear(x.L, a * low, bb * low);
        }
        const size_t at = static_cast<size_t>(kStepR * r + kStepG * g + kStepB * b);
        table[at] = static_cast<float>(LinearToSrgb(rgb.R));
        table[at + 1] = static_cast<float>(LinearToSrgb(rgb.G));
        table[at + 2] = static_cast<float>(LinearToSrgb(rgb.B));
      }
    }
  });

  // Sorts indices so that colours and weights stay paired; the stable sort keeps equal weights in
  // palette order.
  std::vector<size_t> order(mapping.Reference.Colours.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t i, size_t j) { return mapping.Reference.Weights[i] > mapping.Reference.Weights[j]; });
  paletteColours.clear();
  for (size_t i : order) paletteColours.push_back(Opaque(mapping.Reference.Colours[i]));
  return table;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  // Only the analysis uses the context's picture when there is one; the table is applied to
  // source.
  const PixelBuffer& analysed = context.FullSource   ? *context.FullSource
                                : context.PatchSource ? *context.PatchSource
                                                      : source;
  const std::vector<Lab> samples = Sample(analysed);
  // Transfer throws on an empty side, so a picture with no sufficiently opaque pixels comes back
  // as a copy.
  if (samples.empty()) return source.Clone();
  context.ReportProgress(5);
  const std::shared_ptr<const PaletteReference> reference =
      context.PaletteReference ? context.PaletteReference : PaletteReference::Default();
  if (reference->Samples.empty()) return source.Clone();
  std::vector<uint32_t> palette;
  const std::vector<float> table = Transfer(samples, reference->Samples, p2, p3, p4, p5, palette);
  context.PaletteColours = std::move(palette);
  context.ReportProgress(50);

  std::array<int32_t, 256> index{};
  std::array<float, 256> fraction{};
  for (int v = 0; v < 256; ++v) {
    const float x = static_cast<float>(v * 32) / 255.0f;
    // Value 100 gives 12.549, so cell 12 and fraction 0.549. Value 255 gives exactly 32; capping
    // the cell at 31 makes its fraction 1 and keeps the cell's far corner inside the table.
    index[v] = std::min(static_cast<int32_t>(x), 31);
    fraction[v] = x - static_cast<float>(index[v]);
  }
  const double t = std::clamp(p1, 0, 100) / 100.0;
  const int32_t steps[3] = {kStepR, kStepG, kStepB};
  // Walks from the cell's base corner to its far corner, one channel at a time in the order given,
  // and blends the four corners passed. For fractions r 0.2, g 0.7, b 0.5 taken largest first, the
  // path is g, b, r with weights 0.3, 0.2, 0.3 and 0.2, which sum to 1.
  const auto look = [&](int32_t r, int32_t g, int32_t b) {
    const float f[3] = {fraction[r], fraction[g], fraction[b]};
    const std::array<int, 3> order = TetrahedronOrder(f[0], f[1], f[2]);
    const double f1 = f[order[0]], f2 = f[order[1]], f3 = f[order[2]];
    const size_t base = static_cast<size_t>(kStepR * index[r] + kStepG * index[g] + kStepB * index[b]);
    const size_t v1 = base + steps[order[0]], v2 = v1 + steps[order[1]], far = base + kStepR + kStepG + kStepB;
    std::array<int32_t, 3> out{};
    for (int j = 0; j < 3; ++j) {
      const float value = F(table[base + j] * (1 - f1) + table[v1 + j] * (f1 - f2) + table[v2 + j] * (f2 - f3) +
                            table[far + j] * f3);
      out[j] = RoundSmall(std::clamp(static_cast<double>(value) * 255.0, 0.0, 255.0));
    }
    return out;
  };
  return LookUpRows(source, t, WorkTeam(context.Cancel), look, [] {});
}

}  // namespace gr::PaletteTransfer

namespace gr {

// Samples come from the reduced picture, not the original, so they match what Picture holds. A
// picture of 2048 x 1024 is stored as 512 x 256.
PaletteReference PaletteReference::FromPicture(const PixelBuffer& picture) {
  PaletteReference reference;
  if (picture.Width > 0 && picture.Height > 0) {
    const float s = std::min(1.0f, 512.0f / static_cast<float>(std::max(picture.Width, picture.Height)));
    const int32_t w = std::max(1, RoundToInt32(static_cast<double>(picture.Width * s)));
    const int32_t h = std::max(1, RoundToInt32(static_cast<double>(picture.Height * s)));
    reference.Picture = Resample::Resize(picture, w, h, SamplingOptions::Mitchell(), false);
  }
  reference.Samples = PaletteTransfer::Sample(reference.Picture);
  return reference;
}

std::shared_ptr<const PaletteReference> PaletteReference::Default() {
  // Loaded on first use and shared from then on. If loading throws, the static stays uninitialised
  // and the next call tries again.
  static const std::shared_ptr<const PaletteReference> reference =
      std::make_shared<const PaletteReference>(FromPicture(BrushKit::LoadImage("PaletteRef.jpg")));
  return reference;
}

}  // namespace gr

namespace {
// Constructed during static initialisation, so the effect is registered without any explicit call.
const gr::EffectRegistration registration{406, &gr::PaletteTransfer::Apply};
}  // namespace
