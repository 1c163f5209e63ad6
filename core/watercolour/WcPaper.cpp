/*
 * Builds a sheet of paper as height, relief, absorbency and colour planes, and shades the relief
 * under a slanting light. Generate gathers random marks and noise in one height plane: Splat adds
 * Gaussian marks and Fibres adds curved threads, both split into bands of rows so that a cell is
 * written by one task. The randomness of the layers comes from one stream, so the order of the
 * draws is part of the result, and a skipped relief or absorbency still moves its counter on.
 * Shading works on a finished paper and needs the relief that Generate stored.
 */
#include "core/watercolour/WcPaper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"
#include "core/image/StableMathLanes.h"
#include "core/image/WcRandom.h"
#include "core/watercolour/WcState.h"

namespace gr {
namespace {

constexpr int32_t kMarkBand = 16;
constexpr int32_t kFibreBand = 64;
// Marks listed by one task.
constexpr size_t kMarkPiece = 65536;

// One mark's quadratic form and bounds.
struct Mark {
  // D and F are the inverse squared sigmas along and across the mark, and M is the weight of the
  // squared horizontal offset once the mark is turned. X0 to Y1 are inclusive and clipped to the
  // plane, so Y1 below Y0 means that no row is touched.
  double Cx, Cy, Amplitude;
  double Cos, Sin, D, F, M;
  int32_t X0, X1, Y0, Y1;
};

// A per-pixel pass over all cells.
template <typename Body>
void Pass(const WcKit& kit, int64_t n, Body body) {
  kit.Team.ForRanges(n, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) body(static_cast<size_t>(i));
  });
}

}  // namespace

// Adds each mark as a turned Gaussian cut off at three sigmas. A band draws its marks in index
// order, so the floating-point sums do not depend on how many workers there are. The sigmas must
// not be zero, since their squares are divisors; without angles the marks lie along x.
void WcPaper::Splat(std::vector<double>& plane, int32_t width, int32_t height, std::span<const double> x,
                    std::span<const double> y, std::span<const double> sigmaAlong, std::span<const double> sigmaAcross,
                    std::optional<std::span<const double>> angle, std::span<const double> amplitude,
                    const WcKit& kit) {
  const size_t count = x.size();
  if (y.size() != count || sigmaAlong.size() != count || sigmaAcross.size() != count ||
      amplitude.size() != count || (angle && angle->size() != count))
    throw ArgumentError("every mark needs a centre, two sigmas, an amplitude and an angle");
  if (plane.size() < static_cast<size_t>(width) * height) throw ArgumentError("the plane is too short");
  const int32_t bands = (height + kMarkBand - 1) / kMarkBand;
  // A fine grain has millions of marks: each band makes the forms of its own
  // marks as it needs them rather than all of them being held at once.
  const auto bounds = [&](size_t i, Mark& k) {
    k.Cx = x[i];
    k.Cy = y[i];
    // The larger sigma covers the mark whichever way it is turned. The casts cut toward zero,
    // hence the + 1 at the far edges: Cy = 10.2 and u = 1.5 give rows 8 to 12.
    const double u = 3 * std::max(sigmaAlong[i], sigmaAcross[i]);
    k.X0 = std::max(0, static_cast<int32_t>(k.Cx - u));
    k.X1 = std::min(width - 1, static_cast<int32_t>(k.Cx + u) + 1);
    k.Y0 = std::max(0, static_cast<int32_t>(k.Cy - u));
    k.Y1 = std::min(height - 1, static_cast<int32_t>(k.Cy + u) + 1);
  };
  // Each band's marks in increasing order. Pieces of marks are counted and
  // then listed on the workers, a piece's entries of a band after those of
  // the pieces before it, since listing millions of marks on one thread kept
  // the workers waiting.
  const size_t bandCount = static_cast<size_t>(std::max(bands, 0));
  const size_t pieces = (count + kMarkPiece - 1) / kMarkPiece;
  // Counting and listing both use this walk, so they meet the same pairs of mark and band; if they
  // differed, the offsets would no longer match the entries. A mark on rows 14 to 18 is passed on
  // twice, for bands 0 and 1.
  const auto forMarkBands = [&](int64_t piece, auto each) {
    const size_t end = std::min(count, static_cast<size_t>(piece + 1) * kMarkPiece);
    for (size_t i = static_cast<size_t>(piece) * kMarkPiece; i < end; ++i) {
      Mark k;
      bounds(i, k);
      if (k.Y1 < k.Y0) continue;
      for (int32_t band = k.Y0 / kMarkBand; band <= k.Y1 / kMarkBand; ++band) each(band, i);
    }
  };
  // Per piece and band: first the piece's count of entries, then where they go.
  std::vector<int64_t> next(pieces * bandCount, 0);
  kit.Team.For(static_cast<int64_t>(pieces), [&](int64_t piece) {
    int64_t* counts = next.data() + piece * bandCount;
    forMarkBands(piece, [&](int32_t band, size_t) { ++counts[band]; });
  });
  std::vector<int64_t> bandStart(bandCount + 1, 0);
  int64_t entries = 0;
  for (size_t band = 0; band < bandCount; ++band) {
    bandStart[band] = entries;
    // Turns the counts into start offsets in place. Two pieces with 3 and 2 entries in band 0 and
    // 1 and 4 in band 1 get offsets 0 and 3, then 5 and 6, and bandStart becomes 0, 5, 10.
    for (size_t piece = 0; piece < pieces; ++piece) {
      int64_t& slot = next[piece * bandCount + band];
      const int64_t counted = slot;
      slot = entries;
      entries += counted;
    }
  }
  bandStart[bandCount] = entries;
  std::vector<int32_t> listed = ZeroedVector<int32_t>(static_cast<size_t>(entries));
  kit.Team.For(static_cast<int64_t>(pieces), [&](int64_t piece) {
    int64_t* places = next.data() + piece * bandCount;
    forMarkBands(piece, [&](int32_t band, size_t i) { listed[places[band]++] = static_cast<int32_t>(i); });
  });
  kit.Team.For(bands, [&](int64_t band) {
    const int32_t first = static_cast<int32_t>(band) * kMarkBand;
    const int32_t last = std::min(height - 1, first + kMarkBand - 1);
    for (int64_t entry = bandStart[band]; entry < bandStart[band + 1]; ++entry) {
      const int32_t index = listed[entry];
      Mark k;
      bounds(static_cast<size_t>(index), k);
      const double theta = angle ? (*angle)[index] : 0.0;
      k.Amplitude = amplitude[index];
      k.Cos = StableMath::Cos(theta);
      k.Sin = StableMath::Sin(theta);
      k.D = 1 / (sigmaAlong[index] * sigmaAlong[index]);
      k.F = 1 / (sigmaAcross[index] * sigmaAcross[index]);
      k.M = k.D * k.Cos * k.Cos + k.F * k.Sin * k.Sin;
      const double m = k.M;
      const double s = StableMath::Exp(-m);
      for (int32_t row = std::max(first, k.Y0); row <= std::min(last, k.Y1); ++row) {
        // Along this row the exponent is -0.5 * (m * dx * dx + c * dx + b), dx being the column
        // minus Cx. The mark ends where the bracket reaches 9, which is three sigmas, and a disc
        // of 0 or less means that the row misses it.
        const double dy = row - k.Cy;
        const double c = (dy + dy) * k.Cos * k.Sin * (k.D - k.F);
        const double b = (dy * dy) * (k.D * k.Sin * k.Sin + k.F * k.Cos * k.Cos);
        const double disc = c * c - (m * 4) * (b - 9);
        if (disc <= 0) continue;
        const double root = std::sqrt(disc);
        const double left = std::max(static_cast<double>(k.X0), std::ceil((-c - root) / (m + m) + k.Cx));
        const double right = std::min(static_cast<double>(k.X1), std::floor((root - c) / (m + m) + k.Cx));
        if (right < left) continue;
        const int32_t x1 = static_cast<int32_t>(left);
        const int32_t x2 = static_cast<int32_t>(right);
        const double t = x1 - k.Cx;
        double first, ratio;
        // Gets the value at the first column and its ratio to the next. The exponent is quadratic,
        // so the ratio itself changes by the constant factor s and the loop needs no further
        // exponentials. With m = 1 and b, c and t at 0 the values run 1, 0.607, 0.135, as exp(-dx
        // * dx / 2) does.
        StableMathLanes::Exp(((m * t + c) * t + b) * -0.5, ((t + t + 1) * m + c) * -0.5, first, ratio);
        double v = k.Amplitude * first;
        double r = ratio;
        double* out = plane.data() + static_cast<size_t>(width) * row;
        for (int32_t col = x1; col <= x2; ++col) {
          out[col] += v;
          v *= r;
          r *= s;
        }
      }
    }
  });
}

// Walks each fibre in half-pixel steps and stamps a small Gaussian at each, into both planes with
// separate amplitudes. A position depends on all the steps before it, so every band walks the
// drawn fibres in full and stamps just the rows it owns.
void WcPaper::Fibres(std::vector<double>& a, std::vector<double>& b, int32_t width, int32_t height,
                     std::span<const double> x, std::span<const double> y, std::span<const double> angle,
                     std::span<const double> curvature, std::span<const double> length,
                     std::span<const double> amplitudeA, std::span<const double> amplitudeB, double widthParameter,
                     const WcKit& kit) {
  const size_t count = x.size();
  if (y.size() != count || angle.size() != count || curvature.size() != count || length.size() != count ||
      amplitudeA.size() != count || amplitudeB.size() != count)
    throw ArgumentError("every fibre needs a start, an angle, a curvature, a length and two amplitudes");
  const size_t cells = static_cast<size_t>(width) * height;
  if (a.size() < cells || b.size() < cells) throw ArgumentError("the fibre planes are too short");
  const double k = 1 / ((widthParameter + widthParameter) * widthParameter);
  std::vector<int32_t> drawn;
  // A fibre whose amplitudeB is below 0.004 in size leaves no trace in either plane, whatever its
  // amplitudeA. The original index is kept because it also feeds the wobble below.
  for (size_t j = 0; j < count; ++j)
    if (std::abs(amplitudeB[j]) >= 0.004) drawn.push_back(static_cast<int32_t>(j));
  const int32_t bands = (height + kFibreBand - 1) / kFibreBand;
  kit.Team.For(bands, [&](int64_t band) {
    const int32_t first = static_cast<int32_t>(band) * kFibreBand;
    const int32_t last = std::min(height - 1, first + kFibreBand - 1);
    for (int32_t j : drawn) {
      double px = x[j];
      double py = y[j];
      double direction = angle[j];
      double bend = 0;
      const int32_t steps = static_cast<int32_t>(length[j] * 2);
      // A fibre of a single step would otherwise divide 0 by 0 in the strength.
      const double q = steps < 2 ? 1.0 : steps - 1.0;
      for (int32_t t = 0; t < steps; ++t) {
        px += StableMath::Cos(direction) * 0.5;
        py += StableMath::Sin(direction) * 0.5;
        // The wobble is computed from the fibre and step numbers instead of drawn from a stream,
        // so each band follows the same path. The fraction of h less 0.5 lies between -0.5 and
        // 0.5, and bend keeps 85% of its last value, which makes the turns gradual.
        const double h = StableMath::Sin(j * 12.9898 + t * 78.233) * 43758.5453;
        bend = bend * 0.85 + (h - std::floor(h) - 0.5) * 0.25;
        direction += 0.5 * curvature[j] + bend;
        const int32_t xi = static_cast<int32_t>(px);
        const int32_t yi = static_cast<int32_t>(py);
        if (yi + 2 < first || yi - 1 > last) continue;
        // The sine arch starts at 0 and fades out again at the last step; the max keeps a sine
        // rounded below zero out of the root. The second factor varies the strength along the
        // fibre between 0.1 and 1.
        const double strength = std::sqrt(std::max(StableMath::Sin(t / q * std::numbers::pi), 0.0)) *
                                (StableMath::Sin(t * 0.09 + j * 1.7) * 0.45 + 0.55) * 0.5;
        double wx[4], wy[4];
        for (int32_t i = 0; i < 4; ++i) {
          const double ex = (xi + i - 1) - px;
          const double ey = (yi + i - 1) - py;
          double ey2;
          StableMathLanes::Exp(-ex * ex * k, -ey * ey * k, wx[i], ey2);
          wy[i] = ey2 * strength;
        }
        // The stamp covers 4 x 4 cells, from one before the truncated position to two after it.
        // Clipping its rows to the band is what keeps two tasks from adding to the same cell.
        for (int32_t row = std::max(yi - 1, first); row <= std::min(yi + 2, last); ++row)
          for (int32_t col = std::max(xi - 1, 0); col <= std::min(xi + 2, width - 1); ++col) {
            const double weight = wy[row - yi + 1] * wx[col - xi + 1];
            const size_t cell = static_cast<size_t>(col) + static_cast<size_t>(width) * row;
            a[cell] += weight * amplitudeA[j];
            b[cell] += weight * amplitudeB[j];
          }
      }
    }
  });
}

WcPaper WcPaper::Generate(int32_t width, int32_t height, double scale, int32_t seed, bool makeAbsorbency,
                          bool makeReliefAndColour, const WcKit& kit) {
  if (width <= 0 || height <= 0) throw ArgumentError("paper needs a size of at least 1 x 1");
  if (!(scale > 0) || !std::isfinite(scale)) throw ArgumentError("paper needs a positive scale");
  WcPaper paper;
  paper.W = width;
  paper.H = height;
  paper.Scale = scale;
  const int64_t n = static_cast<int64_t>(width) * height;
  const size_t cells = static_cast<size_t>(n);
  // The number of scale by scale squares in the sheet: 800 x 600 at scale 10 gives 4,800. The
  // Poisson means below are multiples of it, so the sheet keeps its character at other scales.
  const double density = n / (scale * scale);
  WcRandom stream("paper|cold|" + std::to_string(width) + "|" + std::to_string(height) + "|" + std::to_string(seed));
  const auto noise = [&](std::vector<double> scales, std::vector<double> weights) {
    for (double& s : scales) s *= scale;
    return kit.NoiseField(stream, width, height, scales, scales, weights, true);
  };
  const auto times = [](std::vector<double> values, double factor) {
    for (double& v : values) v *= factor;
    return values;
  };

  std::vector<float> na = noise({1.5, 3.75}, {1.0, 0.5});

  // Bumps and pits.
  std::vector<double> h = ZeroedVector<double>(cells);
  {
    const int32_t c1 = stream.Poisson(density * 6);
    // The margin is three times the largest size, 3 * 0.45 = 1.35, so bumps centred just outside
    // the sheet still reach into it.
    const double g = scale * 1.3499999642372131;
    const auto x = stream.UniformRange(-g, width + g, c1);
    const auto y = stream.UniformRange(-g, height + g, c1);
    const auto size = times(stream.UniformRange(0.2, 0.45, c1), scale);
    const auto aspect = stream.UniformRange(1.0, 1.6, c1);
    auto amp = stream.Gammas(5, 0.20000000298023224, c1);
    for (int32_t j = 0; j < c1; ++j) {
      // Centres may lie in the margin, so they are clamped before the noise is read. The noise
      // then makes some areas rougher than others, with a floor of 0.2 on the factor.
      const int32_t xc = std::clamp(static_cast<int32_t>(x[j]), 0, width - 1);
      const int32_t yc = std::clamp(static_cast<int32_t>(y[j]), 0, height - 1);
      amp[j] *= std::max(0.2f, na[static_cast<size_t>(xc) + static_cast<size_t>(width) * yc] * 0.2f + 1.0f);
    }
    const auto sign = stream.UniformRange(0, 1, c1);
    for (int32_t j = 0; j < c1; ++j)
      if (sign[j] < 0.3) amp[j] = -amp[j];
    auto theta = stream.Normals(0, 0.35, c1);
    std::vector<double> along(static_cast<size_t>(c1)), across(static_cast<size_t>(c1));
    for (int32_t j = 0; j < c1; ++j) {
      theta[j] += std::numbers::pi / 2;
      // Stretching by the root one way and shrinking by it the other keeps along * across at size
      // squared: size 4 with aspect 1.44 gives 4.8 and 3.33.
      along[j] = std::sqrt(aspect[j]) * size[j];
      across[j] = size[j] / std::sqrt(aspect[j]);
    }
    Splat(h, width, height, x, y, along, across, std::span<const double>(theta), amp, kit);
  }
  {
    const double mean = kit.MeanDouble(h);
    const double sd = kit.StdDevDouble(h);
    Pass(kit, n, [&](size_t i) {
      // Tanh squeezes the standardised bumps into -1 to 1, so that overlapping marks cannot tower
      // over the sheet. The 1e-9 keeps a flat plane from dividing by zero.
      h[i] = StableMath::Tanh((h[i] - mean) / (sd + 1e-9) * 0.699999988079071) + na[i] * 0.075f;
    });
    ReleaseStorage(na);
  }
  {
    const std::vector<float> nb = noise({0.3}, {});
    Pass(kit, n, [&](size_t i) { h[i] += nb[i] * 0.06f; });
  }
  Watercolor4::CollectIfLarge(n);

  // Blotches.
  std::vector<double> p2 = ZeroedVector<double>(cells);
  {
    const int32_t c2 = stream.Poisson(density * 0.800000011920929);
    const auto e = times(stream.UniformRange(0.6, 1.2, c2), scale);
    const auto aspect = stream.UniformRange(1.0, 1.6, c2);
    // The sizes are drawn before the positions because the margin depends on the largest of them.
    double largest = -std::numeric_limits<double>::infinity();
    for (double v : e) largest = std::max(largest, v);
    const auto x = stream.UniformRange(-3 * largest, width + 3 * largest, c2);
    const auto y = stream.UniformRange(-3 * largest, height + 3 * largest, c2);
    std::vector<double> along(static_cast<size_t>(c2)), across(static_cast<size_t>(c2));
    for (int32_t j = 0; j < c2; ++j) {
      along[j] = std::sqrt(aspect[j]) * e[j];
      across[j] = e[j] / std::sqrt(aspect[j]);
    }
    const auto theta = stream.UniformRange(0, std::numbers::pi, c2);
    const auto amp = stream.Gammas(3, 1.0 / 3, c2);
    Splat(p2, width, height, x, y, along, across, std::span<const double>(theta), amp, kit);
    const double mean = kit.MeanDouble(p2);
    const double sd = kit.StdDevDouble(p2);
    // The blotches were splatted into a plane of their own so that their mean and spread can be
    // measured apart from h; they enter with a spread of about 1.2.
    Pass(kit, n, [&](size_t i) { h[i] += (p2[i] - mean) * 1.2000000476837158 / (sd + 1e-9); });
  }

  // Grain.
  std::vector<double> p3 = ZeroedVector<double>(cells);
  {
    const int32_t c3 = stream.Poisson(density * 60);
    const auto r = times(stream.UniformRange(0.04, 0.1, c3), scale);
    const auto x = stream.UniformRange(-3, width + 3, c3);
    const auto y = stream.UniformRange(-3, height + 3, c3);
    const auto pick = stream.Indices(2, c3);
    auto amp = stream.Gammas(2, 0.5, c3);
    for (int32_t j = 0; j < c3; ++j)
      if (pick[j] == 0) amp[j] = -amp[j];
    Splat(p3, width, height, x, y, r, r, std::nullopt, amp, kit);
    const double s3 = kit.StdDevDouble(p3) + 1e-9;
    Pass(kit, n, [&](size_t i) {
      // p3 stays in its normalised form because the colour at the end uses it again.
      p3[i] /= s3;
      h[i] += p3[i] * 0.16000000000000003;
    });
  }
  Watercolor4::CollectIfLarge(n);

  // Dents.
  {
    const int32_t c4 = stream.Poisson(density * 0.009999999776482582);
    const auto r = times(stream.UniformRange(0.08, 0.2, c4), scale);
    const auto x = stream.UniformRange(0, width, c4);
    const auto y = stream.UniformRange(0, height, c4);
    // The negative factor turns these marks into hollows, added straight to h without normalising.
    const auto amp = times(stream.Gammas(2, 0.5, c4), -2);
    Splat(h, width, height, x, y, r, r, std::nullopt, amp, kit);
  }
  {
    const std::vector<float> nc = noise({6, 15}, {});
    Pass(kit, n, [&](size_t i) { h[i] *= std::max(0.3f, nc[i] * 0.08f + 1.0f); });
  }
  {
    // The two ranks are found side by side, each in a copy of its own: the
    // search is a long walk over the plane on one thread.
    double ranks[2];
    kit.Team.For(2, [&](int64_t k) {
      ranks[k] = WcKit::Percentile(std::span<const double>(h), k == 0 ? 0.005 : 0.995);
    });
    const double lo = ranks[0], hi = ranks[1];
    // A sheet too small to have a spread (lo = hi) would divide 0 by 0 here:
    // its cells at lo become 0 instead of not-a-number.
    const double spread = hi - lo;
    Pass(kit, n, [&](size_t i) {
      // The lowest and highest 0.5% are flattened and the rest is mapped to 0 to 0.18. The fibre
      // amplitudes and the relief noise that follow are added on top of this range.
      const double t = spread > 0 ? std::clamp((h[i] - lo) / spread, 0.0, 1.0) : (h[i] > lo ? 1.0 : 0.0);
      h[i] = t * 0.18000000715255737;
    });
  }

  // The relief noise is drawn here so that every later draw is the same
  // whether or not relief and colour are made.
  std::optional<std::vector<float>> relief;
  if (makeReliefAndColour) relief = noise({6, 15}, {});
  else stream.Counter += 2;

  // Fibres.
  std::vector<double> p5 = ZeroedVector<double>(cells);
  {
    const int32_t c5 = stream.Poisson(density * 10);
    // The blotches are already part of h, so their plane is cleared and used for the height of the
    // fibres. p5 takes their colour and lives on until the end.
    Pass(kit, n, [&](size_t i) { p2[i] = 0.0; });
    const auto fx = stream.UniformRange(-20, width + 20, c5);
    const auto fy = stream.UniformRange(-20, height + 20, c5);
    const auto fa = stream.UniformRange(0, 2 * std::numbers::pi, c5);
    const auto bend = stream.Normals(0, 0.05, c5);
    const auto u = stream.UniformRange(0, 1, c5);
    const auto l1 = stream.UniformRange(5, 10, c5);
    const auto l2 = stream.UniformRange(StableMath::Log(0.3), StableMath::Log(4), c5);
    std::vector<double> length(static_cast<size_t>(c5));
    // About 2% of the fibres are long, 5 to 10 scales. The others are drawn evenly in the
    // logarithm between 0.3 and 4 scales, which favours short ones.
    for (int32_t j = 0; j < c5; ++j) length[j] = u[j] < 0.02 ? l1[j] * scale : StableMath::Exp(l2[j]) * scale;
    const auto ampA = times(stream.UniformRange(0.3, 1.0, c5), 0.0008);
    const auto u2 = stream.UniformRange(0, 1, c5);
    const auto dark = stream.Normals(0, 0.03, c5);
    auto ampB = stream.Normals(0, 0.0008, c5);
    // About one fibre in a thousand gets a larger, negative amplitude. The others have a spread of
    // 0.0008 and rarely reach the 0.004 that Fibres asks for, so the dark ones make up most of
    // what is drawn.
    for (int32_t j = 0; j < c5; ++j)
      if (u2[j] < 0.001) ampB[j] = -std::abs(dark[j]);
    Fibres(p2, p5, width, height, fx, fy, fa, bend, length, ampA, ampB, 0.8, kit);
    Pass(kit, n, [&](size_t i) { h[i] += p2[i]; });
  }
  ReleaseStorage(p2);

  {
    // The extremes by rows on the workers, each row's folded from the first
    // cell as one pass over the whole plane would, then the rows' in order:
    // the same cells win as in that pass.
    std::vector<double> rowLow(static_cast<size_t>(height)), rowHigh(static_cast<size_t>(height));
    kit.Team.For(height, [&](int64_t y) {
      double low = h[0], high = h[0];
      for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
        low = std::min(low, h[i]);
        high = std::max(high, h[i]);
      }
      rowLow[y] = low;
      rowHigh[y] = high;
    });
    double mn = h[0], mx = h[0];
    for (int32_t y = 0; y < height; ++y) {
      mn = std::min(mn, rowLow[y]);
      mx = std::max(mx, rowHigh[y]);
    }
    paper.Height = ZeroedVector<float>(cells);
    // Stretches the sheet to 0 to 1; the 1e-12 makes a flat one 0 instead of not-a-number.
    Pass(kit, n, [&](size_t i) { paper.Height[i] = static_cast<float>((h[i] - mn) / (mx - mn + 1e-12)); });
  }
  if (relief) {
    std::vector<float>& r = *relief;
    // The relief is built on h itself, not on the stretched Height, and so has to be made before h
    // is released.
    Pass(kit, n, [&](size_t i) { r[i] = static_cast<float>(h[i] + r[i] * 0.04f); });
    paper.Relief = std::move(relief);
  }
  ReleaseStorage(h);
  Watercolor4::CollectIfLarge(n);

  if (makeAbsorbency) {
    std::vector<float> v = noise({3, 10, 30}, {0.5, 1, 0.7});
    for (float& value : v) value = value * 0.12f + 1.0f;
    paper.Absorbency = std::move(v);
  } else {
    stream.Counter += 3;
  }

  if (makeReliefAndColour) {
    std::vector<float> x = noise({8, 25}, {});
    Pass(kit, n, [&](size_t i) { x[i] *= 0.004f; });
    {
      const std::vector<float> n1 = noise({0.5, 2}, {});
      Pass(kit, n, [&](size_t i) { x[i] += n1[i] * 0.003f; });
    }
    {
      const std::vector<float> n2 = noise({2, 6}, {});
      Pass(kit, n, [&](size_t i) { x[i] += std::max(-1.0f, n2[i]) * 0.01f; });
    }
    {
      const std::vector<float> n3 = noise({50, 120}, {0.6, 1});
      Pass(kit, n, [&](size_t i) { x[i] += n3[i] * 0.016f; });
    }
    WcKit::Planes colour;
    for (int32_t ch = 0; ch < 3; ++ch) colour.push_back(ZeroedVector<float>(cells));
    const auto& base = WcPainting::PaperBase;
    Pass(kit, n, [&](size_t i) {
      // One factor near 1 multiplies all three channels of the base colour, so cells differ in
      // lightness while the channel ratios stay. Dark fibres have negative values in p5 and pull
      // it down.
      const double v = static_cast<double>(x[i] + 1) + p5[i] + p3[i] * 0.006;
      for (int32_t ch = 0; ch < 3; ++ch) colour[ch][i] = static_cast<float>(static_cast<double>(base[ch]) * v);
    });
    paper.Colour = std::move(colour);
  }
  return paper;
}

// Lights the relief from a direction given in degrees and returns one brightness per cell. It
// throws when the paper was generated without relief. The elevation must put the light above the
// sheet, because lz is a divisor.
std::vector<float> WcPaper::Shading(double azimuth, double elevation, double ambient, double gain, double knee,
                                    double top, const WcKit& kit) const {
  if (!Relief) throw ArgumentError("shading needs the paper's relief");
  const double az = azimuth * 0.017453292519943295;
  const double el = elevation * 0.017453292519943295;
  const double lx = StableMath::Cos(az) * StableMath::Cos(el);
  const double ly = StableMath::Sin(az) * StableMath::Cos(el);
  const double lz = StableMath::Sin(el);
  std::vector<float> scaled = ZeroedVector<float>(Relief->size());
  Pass(kit, static_cast<int64_t>(scaled.size()),
       [&](size_t i) { scaled[i] = static_cast<float>(static_cast<double>((*Relief)[i]) * Scale); });
  const auto gradients = kit.Gradients(scaled, W, H);
  const std::vector<float>& gy = gradients[0];
  const std::vector<float>& gx = gradients[1];
  std::vector<float> out = ZeroedVector<float>(scaled.size());
  Pass(kit, static_cast<int64_t>(out.size()), [&](size_t i) {
    const float root = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i] + 1.0f);
    const float inverse = static_cast<float>(1.0 / root);
    // The cosine between the light and the surface normal, which is (-gx, -gy, 1) divided by its
    // length. Slopes turned away from the light come out negative and are set to 0 below.
    const double v = (static_cast<double>(-gx[i]) * lx - static_cast<double>(gy[i]) * ly + lz) * inverse;
    const double g = std::max(v, 0.0);
    // Dividing by lz makes a flat cell come out at exactly the gain for any ambient share, while a
    // cell without direct light gets ambient * gain.
    double h = (g / lz * (1 - ambient) + ambient) * gain;
    // Above the knee the brightness bends smoothly and stays within top, which must lie above
    // knee. With knee 1 and top 1.2, an h of 1.2 becomes tanh(1) * 0.2 + 1 = 1.152.
    if (h >= knee) h = StableMath::Tanh((h - knee) / (top - knee)) * (top - knee) + knee;
    out[i] = static_cast<float>(h);
  });
  return out;
}

}  // namespace gr
