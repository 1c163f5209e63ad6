/*
 * Builds a colour table that moves a set of source colours toward a reference set, working in
 * Oklab. Transfer fits a lightness curve, clusters the remapped source and the reference into
 * small palettes, and couples the two by a blend of nearest-colour weights and optimal transport.
 * That coupling becomes a smooth chroma mapping, which is evaluated at each grid point and brought
 * back into the sRGB range. The source palette is built from remapped lightness, so a colour must
 * pass the lightness curve before it is compared with that palette.
 */
#include "core/ClassicPainting/VedutaTransfer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "core/Errors.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting::VedutaTransfer {
namespace {

constexpr int kGrid = 33;
// Both limits are written as squares because Distance returns a squared value.
constexpr double kFar = 0.1 * 0.1;    // a reference sample the palette misses
constexpr double kNear = 0.05 * 0.05;  // samples of one missed colour

// Squared distance with lightness weighted 0.6.
double Distance(const Lab& p, const Lab& q) {
  const double l = p.L - q.L, a = p.A - q.A, b = p.B - q.B;
  return 0.6 * l * l + a * a + b * b;
}

double Chroma(const Lab& p) { return std::sqrt(p.A * p.A + p.B * p.B); }

// A negative base has no real fractional power, so negative input gives 0 like zero itself.
double CubeRoot(double x) { return x > 0 ? StableMath::Pow(x, 1.0 / 3.0) : 0.0; }

const std::array<double, 256>& LinearTable() {
  // The language runs this initialiser once, even if several threads arrive together; afterwards
  // the table is only read.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = PaletteTransfer::SrgbToLinear(v / 255.0);
    return t;
  }();
  return table;
}

// The nearest colour of a list (the first of equals) and its distance.
int Nearest(const Lab& x, const std::vector<Lab>& colours, double& distance) {
  // The list must hold at least one colour, because colours[0] is the starting candidate.
  int best = 0;
  distance = Distance(x, colours[0]);
  for (size_t k = 1; k < colours.size(); ++k) {
    const double d = Distance(x, colours[k]);
    if (d < distance) {
      distance = d;
      best = static_cast<int>(k);
    }
  }
  return best;
}

// 17 lightness quantiles, interpolated between sorted values.
std::array<double, 17> Quantiles(const std::vector<Lab>& samples) {
  std::vector<double> l(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) l[i] = samples[i].L;
  std::sort(l.begin(), l.end());
  const int n = static_cast<int>(l.size());
  std::array<double, 17> q{};
  for (int i = 0; i <= 16; ++i) {
    // A single sample has no neighbour to interpolate with, so it fills all 17 places.
    if (n == 1) {
      q[i] = l[0];
      continue;
    }
    // With 5 samples and i = 6, c is 1.5, so the quantile lies halfway between l[1] and l[2].
    const double c = i * 0.0625 * (n - 1);
    // The cap at n - 2 keeps l[d + 1] inside the list: at i = 16, c is n - 1 and the fraction
    // becomes 1, which yields the last value.
    int d = std::min(static_cast<int>(c), n - 2);
    if (d < 1) d = 0;
    q[i] = l[d] + (c - d) * (l[d + 1] - l[d]);
  }
  return q;
}

// Colours and Weights run in parallel. In the palettes that Cluster and Rescue return, a weight is
// the share of samples assigned to that colour, so it is above 0 and the weights sum to 1.
struct Palette {
  std::vector<Lab> Colours;
  std::vector<double> Weights;
};

// Weighted k-means from a nearest-to-mean, farthest-point start.
Palette Cluster(const std::vector<Lab>& samples, int k, double chromaWeight) {
  const size_t n = samples.size();
  k = std::min<int>(k, static_cast<int>(n));
  Lab mean;
  for (const Lab& s : samples) {
    mean.L += s.L;
    mean.A += s.A;
    mean.B += s.B;
  }
  mean.L /= static_cast<double>(n);
  mean.A /= static_cast<double>(n);
  mean.B /= static_cast<double>(n);
  std::vector<Lab> centres;
  double unused = 0;
  // The first centre is a real sample, not the mean itself, and nothing is random, so the same
  // samples give the same palette.
  centres.push_back(samples[Nearest(mean, samples, unused)]);
  std::vector<double> reach(n);
  for (size_t i = 0; i < n; ++i) reach[i] = Distance(samples[i], centres[0]);
  // reach[i] holds the squared distance from sample i to its closest centre so far. A new centre
  // can only lower it, so one comparison per sample keeps it current.
  while (static_cast<int>(centres.size()) < k) {
    size_t far = 0;
    for (size_t i = 1; i < n; ++i) {
      if (reach[i] > reach[far]) far = i;
    }
    centres.push_back(samples[far]);
    for (size_t i = 0; i < n; ++i) reach[i] = std::min(reach[i], Distance(samples[i], centres.back()));
  }
  std::vector<int> members(centres.size());
  for (int iteration = 0; iteration < 14; ++iteration) {
    std::fill(members.begin(), members.end(), 0);
    std::vector<Lab> sum(centres.size());
    std::vector<double> weight(centres.size());
    for (const Lab& s : samples) {
      const int c = Nearest(s, centres, unused);
      // Colourful samples pull the centre harder: with chromaWeight 12 a chroma of 0.1 counts 2.2
      // against 1 for a grey. With 0 this is a plain mean. The members count stays unweighted.
      const double w = Chroma(s) * chromaWeight + 1;
      ++members[c];
      weight[c] += w;
      sum[c].L += s.L * w;
      sum[c].A += s.A * w;
      sum[c].B += s.B * w;
    }
    for (size_t c = 0; c < centres.size(); ++c) {
      // A centre without samples stays where it is for this round; its weight is 0 and cannot be
      // divided by.
      if (members[c] == 0) continue;
      centres[c] = {sum[c].L / weight[c], sum[c].A / weight[c], sum[c].B / weight[c]};
    }
  }
  Palette result;
  for (size_t c = 0; c < centres.size(); ++c) {
    // Transfer takes the logarithm of each weight, so colours with no members must not enter the
    // palette.
    if (members[c] == 0) continue;
    result.Colours.push_back(centres[c]);
    result.Weights.push_back(static_cast<double>(members[c]) / static_cast<double>(n));
  }
  return result;
}

// Brings back up to three distinct reference colours that the clustering
// averaged away, each replacing the closer of the two closest palette colours.
Palette Rescue(const Palette& palette, const std::vector<Lab>& reference) {
  // This test also guarantees that Colours[0] and Colours[1], read below as the first pair, exist.
  if (palette.Colours.size() <= 3 || reference.empty()) return palette;
  Palette p = palette;
  const double n = static_cast<double>(reference.size());
  bool merged = false;
  double distance = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<Lab> missed;
    for (const Lab& r : reference) {
      Nearest(r, p.Colours, distance);
      if (distance >= kFar) missed.push_back(r);
    }
    // Misses under 0.25 % of the reference are ignored: with 10000 samples, at least 25 must be
    // missed to go on.
    if (static_cast<double>(missed.size()) < 0.0025 * n) break;
    // The search below compares pairs, so its cost grows with the square of the count. The stride
    // keeps it under 3000 candidates; 6000 missed samples give a step of 4 and 1500 candidates.
    const size_t step = std::max<size_t>(1, missed.size() / 1500);
    size_t chosen = 0;
    int most = -1;
    for (size_t i = 0; i < missed.size(); i += step) {
      int count = 0;
      for (size_t j = 0; j < missed.size(); j += step) {
        if (Distance(missed[i], missed[j]) <= kNear) ++count;
      }
      if (count > most) {
        most = count;
        chosen = i;
      }
    }
    Lab c;
    double weight = 0;
    int taking = 0;
    // The average uses all missed samples near the chosen one, not just those the stride visited.
    for (const Lab& m : missed) {
      if (Distance(m, missed[chosen]) > kNear) continue;
      const double w = Chroma(m) * 12 + 1;
      c.L += m.L * w;
      c.A += m.A * w;
      c.B += m.B * w;
      weight += w;
      ++taking;
    }
    if (static_cast<double>(taking) < 0.0025 * n) break;
    c = {c.L / weight, c.A / weight, c.B / weight};
    double cDistance = 0;
    Nearest(c, p.Colours, cDistance);
    // Averaging can move c back toward a colour the palette already has, so its distance is tested
    // again.
    if (cDistance < kFar) break;
    size_t bi = 0, bj = 1;
    double closest = Distance(p.Colours[0], p.Colours[1]);
    for (size_t i = 0; i < p.Colours.size(); ++i) {
      for (size_t j = i + 1; j < p.Colours.size(); ++j) {
        const double d = Distance(p.Colours[i], p.Colours[j]);
        if (d < closest) {
          closest = d;
          bi = i;
          bj = j;
        }
      }
    }
    // The exchange is made only if the two colours to be fused are closer to each other than c is
    // to the palette; otherwise the fusion would lose more than c brings.
    if (!(closest < cDistance)) break;
    const double wi = std::max(p.Weights[bi], 1e-9), wj = std::max(p.Weights[bj], 1e-9);
    const Lab& a = p.Colours[bi];
    const Lab& b = p.Colours[bj];
    // a and b refer to the palette's own entries, so the fused colour has to be formed before slot
    // bj is overwritten with c.
    p.Colours[bi] = {(wi * a.L + wj * b.L) / (wi + wj), (wi * a.A + wj * b.A) / (wi + wj),
                     (wi * a.B + wj * b.B) / (wi + wj)};
    p.Colours[bj] = c;
    merged = true;
  }
  if (!merged) return p;
  // After an exchange the old weights no longer describe the colours, so each reference sample
  // votes for its nearest one and colours without votes drop out.
  std::vector<int> votes(p.Colours.size());
  for (const Lab& r : reference) ++votes[Nearest(r, p.Colours, distance)];
  Palette counted;
  for (size_t k = 0; k < p.Colours.size(); ++k) {
    if (votes[k] == 0) continue;
    counted.Colours.push_back(p.Colours[k]);
    counted.Weights.push_back(votes[k] / n);
  }
  return counted;
}

}  // namespace

double LinearToSrgb(double x) {
  // The end clamps also absorb the small overshoot that OklabToLinear accepts as inside.
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (x <= 0.0031308) return 12.92 * x;
  return 1.055 * StableMath::Pow(x, 0.4166666666666667) - 0.055;
}

Lab LinearToOklab(double r, double g, double b) {
  // Each row of factors sums to about 1, so a grey gives three equal roots: linear 0.125 in all
  // channels becomes L = 0.5 with A and B near 0.
  const double l = CubeRoot(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = CubeRoot(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = CubeRoot(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// The result tells whether the colour fits linear RGB within a tolerance of 0.0001. The three
// outputs are written in either case, unclamped.
bool OklabToLinear(double lightness, double a, double b, double& r, double& g, double& bOut) {
  const double l = lightness + 0.3963377774 * a + 0.2158037573 * b;
  const double m = lightness - 0.1055613458 * a - 0.0638541728 * b;
  const double s = lightness - 0.0894841775 * a - 1.2914855480 * b;
  const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
  r = 4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3;
  g = -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3;
  bOut = -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3;
  auto inside = [](double v) { return v >= -0.0001 && v <= 1.0001; };
  return inside(r) && inside(g) && inside(bOut);
}

std::vector<Lab> ToOklabList(std::span<const uint8_t> rgb) {
  const auto& linear = LinearTable();
  // Bytes are read in threes, red first; one or two left over at the end are ignored.
  std::vector<Lab> list(rgb.size() / 3);
  for (size_t i = 0; i < list.size(); ++i) {
    list[i] = LinearToOklab(linear[rgb[3 * i]], linear[rgb[3 * i + 1]], linear[rgb[3 * i + 2]]);
  }
  return list;
}

std::vector<float> Transfer(const std::vector<Lab>& source, const std::vector<Lab>& reference, int colours,
                            int distribution, int lightAndShadow, int saturation, std::vector<uint32_t>& palette) {
  if (source.empty() || reference.empty()) throw ArgumentError("the colour transfer needs colours on both sides");
  const double delta = std::clamp(distribution, 0, 100) / 100.0;
  const double lambda = std::clamp(lightAndShadow, 0, 100) / 100.0;
  // Saturation is divided by 50, not 100: 50 keeps the computed chroma, 100 doubles it and 0 gives
  // greys.
  const double sigma = std::clamp(saturation, 0, 100) / 50.0;
  colours = std::clamp(colours, 0, 100);

  // Lightness: the source's quantiles moved toward the reference's, each
  // step at most three times steeper or flatter than the source's own.
  std::array<double, 17> qs = Quantiles(source);
  // The tiny ramp makes the quantiles strictly increasing even when many samples share one
  // lightness, so mapLightness never divides by a zero step.
  for (int i = 0; i <= 16; ++i) qs[i] += i * 1e-6;
  const std::array<double, 17> qr = Quantiles(reference);
  std::array<double, 17> t{};
  for (int i = 1; i <= 16; ++i) {
    const double own = qs[i] - qs[i - 1];
    // If the source step is 0.02 and the reference step 0.10, the step taken is 0.06.
    t[i] = t[i - 1] + std::clamp(qr[i] - qr[i - 1], own / 3, 3 * own);
  }
  std::array<double, 17> y{};
  // Shifting by qr[8] - t[8] pins the middle quantile to the reference's median; the others follow
  // through the limited steps.
  for (int i = 0; i <= 16; ++i) y[i] = std::clamp(qr[8] - t[8] + t[i], 0.0, 1.0);
  // Beyond the outer quantiles the curve continues with slope 1. lambda then blends with the
  // input: x = 0.5, f = 0.7 and lambda = 0.4 give 0.58.
  auto mapLightness = [&](double x) {
    double f = 0;
    if (x < qs[0]) {
      f = x - qs[0] + y[0];
    } else if (x > qs[16]) {
      f = x - qs[16] + y[16];
    } else {
      int i = 0;
      while (x > qs[i]) ++i;
      f = i == 0 ? y[0] : y[i - 1] + (x - qs[i - 1]) / (qs[i] - qs[i - 1]) * (y[i] - y[i - 1]);
    }
    return std::clamp(x + (f - x) * lambda, 0.0, 1.0);
  };
  std::vector<Lab> mapped = source;
  for (Lab& s : mapped) s.L = mapLightness(s.L);

  const Palette ps = Cluster(mapped, 20, 0);
  // The reference palette asks for 2 to 16 colours; a setting of 35 gives 4.9, rounded to 5, plus
  // 2, so 7.
  const int k = RoundToInt32(colours / 100.0 * 14) + 2;
  const Palette pr = Rescue(Cluster(reference, k, 12), reference);
  const size_t g = ps.Colours.size(), h = pr.Colours.size();

  std::vector<double> cost(g * h);
  double tau = 0;
  for (size_t j = 0; j < g; ++j) {
    for (size_t q = 0; q < h; ++q) {
      cost[j * h + q] = Distance(ps.Colours[j], pr.Colours[q]);
      tau += cost[j * h + q];
    }
  }
  // tau is the mean cost between the palettes. Scaling the prior and eps by it keeps their
  // sharpness independent of how far apart the colours lie.
  tau = std::max(1e-9, tau / static_cast<double>(g * h));

  // The nearest-colour prior, one row per source colour.
  std::vector<double> prior(g * h);
  for (size_t j = 0; j < g; ++j) {
    const double* c = &cost[j * h];
    const double least = *std::min_element(c, c + h);
    double sum = 0;
    // Subtracting the least cost makes the nearest colour's term exactly 1, so the sum cannot
    // vanish. A colour costing 0.02 tau more gets about 0.37 before normalising.
    for (size_t q = 0; q < h; ++q) sum += prior[j * h + q] = StableMath::Exp(-(c[q] - least) / (0.02 * tau));
    for (size_t q = 0; q < h; ++q) prior[j * h + q] /= sum;
  }

  // Entropic optimal transport in the log domain.
  const double eps = 0.01 * tau;
  std::vector<double> u(g), v(h), terms(std::max(g, h));
  // Taking out the largest term leaves at least one exponential equal to 1, so the sum cannot
  // underflow to 0. The caller adds both returned parts to get the full logarithm.
  auto logSumExp = [&](size_t count) {
    const double most = *std::max_element(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(count));
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += StableMath::Exp(terms[i] - most);
    return std::pair{most, StableMath::Log(sum)};
  };
  // Sinkhorn iteration: u makes the row sums match the source weights, then v makes the column
  // sums match the reference weights. Each update disturbs the other, hence the repetition, which
  // runs a fixed number of rounds without a convergence test.
  for (int iteration = 0; iteration < 400; ++iteration) {
    for (size_t j = 0; j < g; ++j) {
      for (size_t q = 0; q < h; ++q) terms[q] = (v[q] - cost[j * h + q]) / eps;
      const auto [most, log] = logSumExp(h);
      u[j] = eps * (StableMath::Log(ps.Weights[j]) - most - log);
    }
    for (size_t q = 0; q < h; ++q) {
      for (size_t j = 0; j < g; ++j) terms[j] = (u[j] - cost[j * h + q]) / eps;
      const auto [most, log] = logSumExp(g);
      v[q] = eps * (StableMath::Log(pr.Weights[q]) - most - log);
    }
  }
  std::vector<double> plan(g * h);
  for (size_t j = 0; j < g; ++j) {
    double row = 0;
    std::vector<double> gjk(h);
    for (size_t q = 0; q < h; ++q) row += gjk[q] = StableMath::Exp((u[j] + v[q] - cost[j * h + q]) / eps);
    for (size_t q = 0; q < h; ++q) {
      // Both parts are normalised per row, so a row of plan sums to about 1 for any delta; 0 uses
      // the nearest-colour prior alone and 1 the transport alone.
      plan[j * h + q] = (1 - delta) * prior[j * h + q] + delta * gjk[q] / std::max(1e-30, row);
    }
  }

  double spacing = 0;
  if (g > 1) {
    for (size_t j = 0; j < g; ++j) {
      double least = INFINITY;
      for (size_t i = 0; i < g; ++i) {
        if (i != j) least = std::min(least, Distance(ps.Colours[j], ps.Colours[i]));
      }
      spacing += least;
    }
  }
  // beta is 0.35 times the mean squared distance between neighbouring source colours, so the
  // blending width follows the palette's density. A one-colour palette has no spacing and takes
  // the floor.
  const double beta = std::max(1e-9, 0.35 / static_cast<double>(g) * spacing);

  // The palette chroma and the residual chroma of one colour.
  struct Chromas {
    // The two parts stay apart because d later scales only the palette part.
    double Ap = 0, Bp = 0, Ar = 0, Br = 0;
  };
  // Scratch space that each call of map overwrites, so calls of map must not overlap.
  std::vector<double> share(g);
  auto map = [&](const Lab& x) {
    double least = INFINITY;
    for (size_t j = 0; j < g; ++j) least = std::min(least, share[j] = Distance(x, ps.Colours[j]));
    double sum = 0;
    for (size_t j = 0; j < g; ++j) sum += share[j] = StableMath::Exp(-(share[j] - least) / (2 * beta)) * ps.Weights[j];
    std::vector<double> rho(h);
    for (size_t q = 0; q < h; ++q) {
      const double lk = std::clamp(pr.Colours[q].L, 0.05, 0.95);
      // rho is 1 at the reference colour's own lightness and falls linearly to 0 at black and at
      // white: lk = 0.5 and x.L = 0.75 give 0.5. Without it, strong chroma would reach the darkest
      // and lightest tones.
      rho[q] = x.L > lk ? (1 - x.L) / (1 - lk) : x.L / lk;
    }
    Chromas out;
    for (size_t j = 0; j < g; ++j) {
      const double l = share[j] / sum;
      if (l < 1e-5) continue;
      double a = 0, b = 0;
      for (size_t q = 0; q < h; ++q) {
        a += plan[j * h + q] * rho[q] * pr.Colours[q].A;
        b += plan[j * h + q] * rho[q] * pr.Colours[q].B;
      }
      out.Ap += l * a;
      out.Bp += l * b;
      const double da = x.A - ps.Colours[j].A, db = x.B - ps.Colours[j].B;
      const double m = std::sqrt(da * da + db * db) + 1e-9;
      // The tanh keeps small offsets from the palette colour almost unchanged and limits long ones
      // to about 0.03, so fine variation survives without the old hue taking over. The 1e-9 in m
      // prevents a division by zero.
      const double soft = 0.03 * StableMath::Tanh(m / 0.03) / m;
      out.Ar += l * da * soft;
      out.Br += l * db * soft;
    }
    return out;
  };

  // Chroma scale: the mapped source as colourful as the reference.
  std::vector<Chromas> sampled;
  // A quarter of the samples serves as the estimate; index 0 is among them, so the list is not
  // empty.
  for (size_t i = 0; i < mapped.size(); i += 4) sampled.push_back(map(mapped[i]));
  double target = 0;
  for (const Lab& r : reference) target += r.A * r.A + r.B * r.B;
  target = std::sqrt(target / static_cast<double>(reference.size()));
  double d = 1;
  // The residual part does not grow with d, so a single division would miss the target. Each round
  // corrects d by the ratio of the target to the chroma measured with the current d.
  for (int round = 0; round < 3; ++round) {
    double sum = 0;
    for (const Chromas& c : sampled) {
      const double a = d * c.Ap + c.Ar, b = d * c.Bp + c.Br;
      sum += a * a + b * b;
    }
    d = target * d / std::max(1e-6, std::sqrt(sum / static_cast<double>(sampled.size())));
  }
  // The final factor lies between 1.3 and 3.25, so the palette chroma is raised even when the
  // reference is duller.
  d = std::clamp(d, 1.0, 2.5) * 1.3;

  std::vector<float> table(static_cast<size_t>(kGrid) * kGrid * kGrid * 3);
  for (int r = 0; r < kGrid; ++r) {
    for (int gg = 0; gg < kGrid; ++gg) {
      for (int b = 0; b < kGrid; ++b) {
        Lab x = LinearToOklab(PaletteTransfer::SrgbToLinear(r / 32.0), PaletteTransfer::SrgbToLinear(gg / 32.0),
                              PaletteTransfer::SrgbToLinear(b / 32.0));
        // The grid colour takes the same curve as the samples behind ps, otherwise map would
        // compare it with the wrong source colours.
        x.L = mapLightness(x.L);
        const Chromas c = map(x);
        const double a = (d * c.Ap + c.Ar) * sigma, bb = (d * c.Bp + c.Br) * sigma;
        double lr = 0, lg = 0, lb = 0;
        if (!OklabToLinear(x.L, a, bb, lr, lg, lb)) {
          // Bisection on the chroma at fixed lightness and hue. low is the largest factor found to
          // fit, starting from grey at 0, and 12 halvings narrow the gap to 1/4096.
          double low = 0, high = 1;
          for (int halving = 0; halving < 12; ++halving) {
            const double mid = (low + high) / 2;
            if (OklabToLinear(x.L, a * mid, bb * mid, lr, lg, lb)) {
              low = mid;
            } else {
              high = mid;
            }
          }
          // The last factor tried may have been outside, so the channels are computed again at
          // low.
          OklabToLinear(x.L, a * low, bb * low, lr, lg, lb);
        }
        // 3267 is 33 x 33 x 3 and 99 is 33 x 3, so red is outermost: r = 1, gg = 2, b = 3 start at
        // 3474.
        const size_t at = 3267 * static_cast<size_t>(r) + 99 * static_cast<size_t>(gg) + 3 * static_cast<size_t>(b);
        table[at] = static_cast<float>(LinearToSrgb(lr));
        table[at + 1] = static_cast<float>(LinearToSrgb(lg));
        table[at + 2] = static_cast<float>(LinearToSrgb(lb));
      }
    }
  }

  std::vector<size_t> order(h);
  std::iota(order.begin(), order.end(), size_t{0});
  // The palette is listed from the heaviest colour down; the stable sort leaves colours of equal
  // weight in cluster order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pr.Weights[a] > pr.Weights[b]; });
  palette.clear();
  for (size_t q : order) {
    double lr = 0, lg = 0, lb = 0;
    OklabToLinear(pr.Colours[q].L, pr.Colours[q].A, pr.Colours[q].B, lr, lg, lb);
    auto byte = [](double linear) {
      return static_cast<uint32_t>(std::clamp(RoundToInt32(LinearToSrgb(linear) * 255), 0, 255));
    };
    // Packed as opaque alpha, red, green, blue from the top byte down, so pure red is 0xFFFF0000.
    // Colours outside the range are clipped per channel by LinearToSrgb.
    palette.push_back(0xFF000000u | byte(lr) << 16 | byte(lg) << 8 | byte(lb));
  }
  return table;
}

}  // namespace gr::ClassicPainting::VedutaTransfer
