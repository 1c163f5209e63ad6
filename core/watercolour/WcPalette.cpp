/*
 * Turns a picture into a paper colour and an ordered list of pigment indices. Choose samples the
 * planes on a grid, takes the paper from EstimatePaper, converts the samples to Lab relative to it
 * and has BuildCache store their distances to the groups of the static mix table. Greedy then
 * grows and prunes the palette by calling Score, which reads those stored distances instead of
 * walking the table for each trial. One random stream passes through DrawClusters and then
 * BuildCache, so adding, dropping or swapping draws can change the palette.
 */
#include "core/watercolour/WcPalette.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "core/image/StableMath.h"
#include "core/watercolour/WcOptics.h"
#include "core/watercolour/WcPigments.h"

namespace gr::WcPalette {

std::string Candidate::ToString() const {
  return fmt::format("Candidate {{ A = {}, B = {}, L = {}, Aa = {}, Bb = {} }}", A, B, L, Aa, Bb);
}

namespace {

constexpr int32_t kSamples = WcPigments::kSamples;
using Spectrum = std::array<double, kSamples>;

// Sums the spectrum into three channels and divides them by the paper's white, so that bare paper
// stands at 1, 1, 1. Choose divides its samples by the estimated paper in the same way, which
// makes the two sets of Lab values comparable.
void AddFromSpectrum(std::vector<Candidate>& table, int32_t a, int32_t b, const Spectrum& spectrum) {
  std::array<double, 3> rgb;
  for (int32_t ch = 0; ch < 3; ++ch) {
    double v = 0.0;
    for (int32_t c = 0; c < kSamples; ++c) v += spectrum[c] * WcPigments::SpectrumToRgb[ch][c];
    v = std::clamp(v, 0.0, 1.0);
    rgb[ch] = std::clamp(v / WcPigments::PaperWhite[ch], 0.0, 1.0);
  }
  const auto lab = WcOptics::LabFromSrgb(rgb[0], rgb[1], rgb[2]);
  table.push_back({a, b, static_cast<float>(lab[0]), static_cast<float>(lab[1]), static_cast<float>(lab[2])});
}

std::vector<Candidate> BuildMixTable() {
  const auto& pigments = WcPigments::Table();
  const auto& white = WcPigments::PaperWhite;
  const std::vector<double> thickness = WcOptics::LogSpace(0.04, 1.6, 14);
  static constexpr std::array<double, 6> kProportions = {1, 0.9, 0.75, 0.5, 0.25, 0.1};
  Spectrum paper;
  for (int32_t c = 0; c < kSamples; ++c) {
    const auto& row = WcPigments::RgbToSpectrum[c];
    paper[c] = std::clamp((white[0] * row[0] + white[1] * row[1]) + white[2] * row[2], 0.0, 1.0);
  }
  // A layer of (k, s) at thickness t over the paper, with the surface correction.
  const auto overPaper = [&](float k, float s, double t, int32_t c) {
    const auto [r, tr] = WcOptics::KubelkaMunkDouble(k, s, t);
    // The term after r is light that crosses the layer, meets the paper and crosses back, with the
    // repeated bounces between the two summed by the divisor. For r = 0.2, tr = 0.5 and paper 0.8
    // it is 0.25 * 0.8 / (1 - 0.16) = 0.238, giving 0.438 before the correction.
    return Saunderson(r + (tr * tr) * paper[c] / (1 - paper[c] * r));
  };
  std::vector<Candidate> table;
  // The loops below add 13 * 14 = 182 single washes, 78 * 6 * 14 = 6,552 mixtures and 156 * 25 =
  // 3,900 glazes to the one paper entry. Change a loop and this count changes with it.
  table.reserve(10635);
  const auto paperLab = WcOptics::LabFromSrgb(1, 1, 1);
  table.push_back({-1, -1, static_cast<float>(paperLab[0]), static_cast<float>(paperLab[1]),
                   static_cast<float>(paperLab[2])});
  Spectrum spectrum;
  for (int32_t j = 0; j < WcPigments::kPigmentCount; ++j)
    for (double t : thickness) {
      for (int32_t c = 0; c < kSamples; ++c)
        spectrum[c] = overPaper(pigments[j].Absorption[c], pigments[j].Scattering[c], t, c);
      AddFromSpectrum(table, j, -1, spectrum);
    }
  // The pigment loops stay outermost so that the 6 * 14 = 84 candidates of a pair lie side by
  // side, which RunsOf turns into one run. A proportion of 1 repeats l alone; m alone does not
  // occur here and is found through its own group.
  for (int32_t l = 0; l < WcPigments::kPigmentCount; ++l)
    for (int32_t m = l + 1; m < WcPigments::kPigmentCount; ++m)
      for (double p : kProportions)
        for (double t : thickness) {
          for (int32_t c = 0; c < kSamples; ++c) {
            const float k = static_cast<float>(pigments[l].Absorption[c] * p) +
                            static_cast<float>(pigments[m].Absorption[c] * (1 - p));
            const float s = static_cast<float>(pigments[l].Scattering[c] * p) +
                            static_cast<float>(pigments[m].Scattering[c] * (1 - p));
            spectrum[c] = overPaper(k, s, t, c);
          }
          AddFromSpectrum(table, l, m, spectrum);
        }
  const std::array<double, 5> glazes = {thickness[5], thickness[7], thickness[9], thickness[11], thickness[13]};
  for (int32_t i = 0; i < WcPigments::kPigmentCount; ++i)
    for (int32_t j = 0; j < WcPigments::kPigmentCount; ++j) {
      if (j == i) continue;
      for (double upper : glazes)
        for (double lower : glazes) {
          for (int32_t c = 0; c < kSamples; ++c) {
            const auto& below = pigments[i];
            const auto& above = pigments[j];
            const auto [r1, t1] = WcOptics::KubelkaMunkDouble(below.Absorption[c], below.Scattering[c], lower);
            // g is the lower layer over the paper, and it takes the paper's place under the upper
            // layer. The surface correction is left out here because it is applied once, to the
            // finished stack.
            const double g = r1 + (t1 * t1) * paper[c] / (1 - paper[c] * r1);
            const auto [r2, t2] = WcOptics::KubelkaMunkDouble(above.Absorption[c], above.Scattering[c], upper);
            spectrum[c] = Saunderson(r2 + (t2 * t2) * g / (1 - g * r2));
          }
          AddFromSpectrum(table, i, j, spectrum);
        }
    }
  return table;
}

void Assign(std::span<const Triple> points, std::span<const Triple> centres, std::vector<int32_t>& assignment,
            const WcKit& kit) {
  kit.Team.ForRanges(static_cast<int64_t>(points.size()), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) assignment[i] = Nearest(points[i], centres);
  });
}

}  // namespace

const std::vector<Candidate>& MixTable() {
  static const std::vector<Candidate> table = BuildMixTable();
  return table;
}

// Numbers the unordered pairs row by row in a triangle of 13 pigments, row m starting after the 13
// + 12 + ... entries before it. For 5 and 2, m = 2 and big = 5 give 26 - 1 + 3 = 28; 12 with
// itself gives 90. A negative a means paper whatever b is, and a negative b means a alone.
int32_t PairIndex(int32_t a, int32_t b) {
  if (a < 0) return kPaperGroup;
  if (b < 0) b = a;
  const int32_t m = std::min(a, b);
  const int32_t big = std::max(a, b);
  return m * 13 - m * (m - 1) / 2 + (big - m);
}

// Maps 0 to 0.03 and 1 to 0.9409 / 0.97 + 0.03 = 1, rising in between, so no reflectance from 0 up
// comes out darker than 0.03.
double Saunderson(double x) { return x * 0.9409000000000001 / (1 - x * 0.03) + 0.03; }

double SquaredDistance(const Triple& a, const Triple& b) {
  const double d0 = a[0] - b[0];
  const double d1 = a[1] - b[1];
  const double d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

int32_t Nearest(const Triple& point, std::span<const Triple> centres) {
  int32_t best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < centres.size(); ++c) {
    const double d = SquaredDistance(point, centres[c]);
    // The strict comparison keeps the lowest index on a tie. An empty span leaves best at 0, which
    // is then no valid index.
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int32_t>(c);
    }
  }
  return best;
}

Clusters WeightedKMeans(std::span<const Triple> points, std::span<const double> weights, int32_t k,
                        WcRandom& stream, const WcKit& kit) {
  if (weights.size() != points.size()) throw ArgumentError("k-means needs one weight per point");
  const int32_t n = static_cast<int32_t>(points.size());
  const int32_t used = std::max(0, std::min(k, n));
  const double total = WcKit::Sum(weights);
  std::vector<double> share(weights.size());
  for (size_t i = 0; i < weights.size(); ++i) share[i] = weights[i] / total;
  const std::vector<int32_t> first = stream.ChooseWeighted(n, used, std::span<const double>(share));
  Clusters result;
  for (int32_t index : first) result.Centres.push_back(points[index]);
  std::vector<int32_t> assignment(points.size());
  Assign(points, result.Centres, assignment, kit);
  // All 25 rounds run, with no test for convergence. Each moves the centres by the assignment
  // before it and then reassigns, so the final assignment fits the returned centres.
  for (int32_t round = 0; round < 25; ++round) {
    // Each centre from its own points in point order, the centres side by side.
    kit.Team.For(static_cast<int64_t>(result.Centres.size()), [&](int64_t c) {
      Triple sums{};
      std::vector<double> own;
      for (int32_t i = 0; i < n; ++i) {
        if (assignment[i] != c) continue;
        const double w = weights[i];
        sums[0] += w * points[i][0];
        sums[1] += w * points[i][1];
        sums[2] += w * points[i][2];
        own.push_back(w);
      }
      // A centre that lost all its points stays where it was; dividing by an empty sum would make
      // it not-a-number.
      if (own.empty()) return;
      const double sum = WcKit::Sum(own);
      result.Centres[c] = {sums[0] / sum, sums[1] / sum, sums[2] / sum};
    });
    Assign(points, result.Centres, assignment, kit);
  }
  result.Weights.assign(result.Centres.size(), 0.0);
  for (int32_t i = 0; i < n; ++i) result.Weights[assignment[i]] += weights[i];
  return result;
}

float Score(const DistanceCache& cache, std::span<const int32_t> palette) {
  // Starts from bare paper, which any palette can show, then takes the least over each unordered
  // pair, a pigment with itself included: six pigments read 21 pair rows. Adding a pigment can
  // lower these distances but never raise them.
  std::vector<float> r = cache.Rows[kPaperGroup];
  for (size_t a = 0; a < palette.size(); ++a)
    for (size_t b = a; b < palette.size(); ++b) {
      const auto& row = cache.Rows[PairIndex(palette[a], palette[b])];
      for (size_t j = 0; j < r.size(); ++j) r[j] = std::min(r[j], row[j]);
    }
  // The cap keeps a few unreachable colours from ruling the sum. The weights add up to about 1, so
  // the score reads as a mean distance between 0 and 25.
  for (size_t j = 0; j < r.size(); ++j) r[j] = std::min(25.0f, r[j]) * cache.Weights[j];
  return WcKit::Sum(r);
}

namespace {

// The mix table as runs of neighbouring candidates of one group, with the
// candidates' colours in arrays of their own.
struct GroupRuns {
  struct Run {
    int32_t Group, First, End;
  };
  std::vector<Run> Runs;
  std::vector<float> L, Aa, Bb;
};

GroupRuns RunsOf(const std::vector<Candidate>& table) {
  GroupRuns runs;
  for (size_t c = 0; c < table.size(); ++c) {
    const int32_t group = PairIndex(table[c].A, table[c].B);
    if (runs.Runs.empty() || runs.Runs.back().Group != group)
      runs.Runs.push_back({group, static_cast<int32_t>(c), static_cast<int32_t>(c)});
    ++runs.Runs.back().End;
    runs.L.push_back(table[c].L);
    runs.Aa.push_back(table[c].Aa);
    runs.Bb.push_back(table[c].Bb);
  }
  return runs;
}

// The distance cache of sample j. The square root rounds correctly and never
// falls as its argument grows, so the root of a run's least squared distance
// is the least of its candidates' distances: one root per run.
void CacheSample(const GroupRuns& runs, float l, float aa, float bb, size_t j, DistanceCache& cache) {
  for (const GroupRuns::Run& run : runs.Runs) {
    float least = std::numeric_limits<float>::infinity();
    for (int32_t c = run.First; c < run.End; ++c) {
      const float dl = l - runs.L[c];
      const float da = aa - runs.Aa[c];
      const float db = bb - runs.Bb[c];
      const float q = dl * dl + da * da + db * db;
      least = std::min(least, q);
    }
    // A group can own several runs, such as a pair's mixtures and its two glazing orders. They
    // meet in this slot, so it keeps the minimum, which relies on the infinity BuildCache fills in
    // beforehand.
    float& slot = cache.Rows[run.Group][j];
    slot = std::min(slot, std::sqrt(least));
  }
}

#if defined(__SSE2__)
// Samples j .. j + 3 in the lanes; each lane the same operations as CacheSample
// (a lane's minimum takes the new value only when it is smaller).
void CacheFourSamples(const GroupRuns& runs, const float* l, const float* aa, const float* bb, size_t j,
                      DistanceCache& cache) {
  const __m128 l4 = _mm_loadu_ps(l + j), aa4 = _mm_loadu_ps(aa + j), bb4 = _mm_loadu_ps(bb + j);
  const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
  for (const GroupRuns::Run& run : runs.Runs) {
    __m128 least = infinity;
    for (int32_t c = run.First; c < run.End; ++c) {
      const __m128 dl = _mm_sub_ps(l4, _mm_set1_ps(runs.L[c]));
      const __m128 da = _mm_sub_ps(aa4, _mm_set1_ps(runs.Aa[c]));
      const __m128 db = _mm_sub_ps(bb4, _mm_set1_ps(runs.Bb[c]));
      const __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dl, dl), _mm_mul_ps(da, da)), _mm_mul_ps(db, db));
      // The operand order matters: _mm_min_ps returns its second operand when either is
      // not-a-number, so least survives just as it does in std::min(least, q).
      least = _mm_min_ps(q, least);
    }
    float* slots = cache.Rows[run.Group].data() + j;
    _mm_storeu_ps(slots, _mm_min_ps(_mm_sqrt_ps(least), _mm_loadu_ps(slots)));
  }
}
#endif

}  // namespace

DistanceCache BuildCache(std::span<const Triple> labs, WcRandom& stream, const WcKit& kit) {
  const int32_t n = static_cast<int32_t>(labs.size());
  const std::vector<int32_t> subset = stream.ChooseWeighted(n, std::min(n, 5000));
  const size_t m = subset.size();
  std::vector<float> l(m), aa(m), bb(m);
  DistanceCache cache;
  cache.Weights.resize(m);
  for (size_t j = 0; j < m; ++j) {
    const Triple& p = labs[subset[j]];
    l[j] = static_cast<float>(p[0]);
    aa[j] = static_cast<float>(p[1]);
    bb[j] = static_cast<float>(p[2]);
    // Colourful samples count for more: grey weighs 1 and a chroma of 50 weighs 50 / 25 + 1 = 3,
    // before the division by the total.
    cache.Weights[j] =
        static_cast<float>(std::sqrt(static_cast<double>(aa[j]) * aa[j] + static_cast<double>(bb[j]) * bb[j])) / 25 + 1;
  }
  const float total = WcKit::Sum(cache.Weights);
  for (float& w : cache.Weights) w /= total;
  cache.Rows.assign(kGroups, std::vector<float>(m, std::numeric_limits<float>::infinity()));
  const GroupRuns runs = RunsOf(MixTable());
  // Four samples at a time; the last few one by one.
  const int64_t blocks = static_cast<int64_t>(m + 3) / 4;
  kit.Team.For(blocks, [&](int64_t block) {
    // Rounding up gives the leftover samples a block of their own: m = 10 makes blocks of 4, 4 and
    // 2, and the last takes the scalar path. A block writes just its own columns of the rows, so
    // the tasks never share a slot.
    const size_t first = static_cast<size_t>(block) * 4, end = std::min(first + 4, m);
#if defined(__SSE2__)
    if (end - first == 4) {
      CacheFourSamples(runs, l.data(), aa.data(), bb.data(), first, cache);
      return;
    }
#endif
    for (size_t j = first; j < end; ++j) CacheSample(runs, l[j], aa[j], bb[j], j, cache);
  });
  return cache;
}

namespace {

// The paper colour: the brightest neutral samples, scaled to the 99th
// percentile of the luminance; grey at that luminance without such samples.
std::array<double, 3> EstimatePaper(const std::array<std::vector<float>, 3>& samples, const std::vector<double>& y) {
  const size_t n = y.size();
  const double h = WcKit::Percentile(std::span<const double>(y), 0.99);
  std::vector<uint8_t> flagged(n);
  std::vector<double> bright;
  for (size_t i = 0; i < n; ++i) {
    const auto lab = WcOptics::LabFromSrgbFloat(samples[0][i], samples[1][i], samples[2][i]);
    if (StableMath::Hypot(lab[1], lab[2]) < 2.5 && y[i] >= 0.6 * h) {
      flagged[i] = 1;
      bright.push_back(y[i]);
    }
  }
  std::array<double, 3> paper = {h, h, h};
  // More than 0.2% of the samples must qualify, or the paper stays grey at h: of 16,700 samples
  // that takes 34. The average then uses the qualifying samples at or above their own 90th
  // percentile.
  if (static_cast<double>(bright.size()) > n * 0.002) {
    const double top = WcKit::Percentile(std::span<const double>(bright), 0.9);
    std::array<float, 3> sums{};
    int64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!flagged[i] || y[i] < top) continue;
      for (int32_t ch = 0; ch < 3; ++ch) sums[ch] += samples[ch][i];
      ++count;
    }
    for (int32_t ch = 0; ch < 3; ++ch) paper[ch] = static_cast<double>(sums[ch] / static_cast<float>(count));
  }
  // Scales the paper so that its weighted luminance becomes h while the ratios between channels
  // stay. The floor of 0.001 keeps a black picture from dividing by zero.
  const double f = h / std::max(0.001, (paper[0] * 0.2126 + paper[1] * 0.7152) + paper[2] * 0.0722);
  for (double& channel : paper) channel *= f;
  return paper;
}

// Cluster centres of the samples; the draws decide the stream's later state.
void DrawClusters(std::span<const Triple> labs, std::span<const double> ones, std::span<const double> chromaWeights,
                  WcRandom& stream, const WcKit& kit) {
  const size_t n = labs.size();
  // The centres are not returned, but they still matter: they decide which samples count as far
  // below, and so how often and with what k the later k-means calls draw from the stream.
  const Clusters plain = WeightedKMeans(labs, ones, 11, stream, kit);
  const Clusters coloured = WeightedKMeans(labs, chromaWeights, 11, stream, kit);
  std::vector<Triple> all = plain.Centres;
  all.insert(all.end(), coloured.Centres.begin(), coloured.Centres.end());
  std::vector<uint8_t> marked(all.size());
  for (const Triple& p : labs) marked[Nearest(p, all)] = 1;
  std::vector<Triple> centres;
  for (size_t c = 0; c < all.size(); ++c)
    if (marked[c]) centres.push_back(all[c]);
  const double minimumWeight = n * 0.001;
  for (int32_t round = 0; round < 3; ++round) {
    std::vector<Triple> far;
    for (const Triple& p : labs) {
      double best = std::numeric_limits<double>::infinity();
      for (const Triple& c : centres) best = std::min(best, SquaredDistance(p, c));
      if (std::sqrt(best) > 12) far.push_back(p);
    }
    // Without far samples, 0 is below n * 0.003 and the loop ends, so k-means is never handed an
    // empty list here.
    if (static_cast<double>(far.size()) < n * 0.003) break;
    // One centre for each full 0.2% of the samples plus one, up to 8: with n = 10,000, 50 far
    // samples give 50 / 20 = 2.5, cut to 2, plus 1 = 3.
    const int32_t k = std::min(8, static_cast<int32_t>(far.size() / (n * 0.002)) + 1);
    const std::vector<double> farOnes(far.size(), 1.0);
    const Clusters extra = WeightedKMeans(far, farOnes, k, stream, kit);
    for (size_t c = 0; c < extra.Centres.size(); ++c)
      if (extra.Weights[c] >= minimumWeight) centres.push_back(extra.Centres[c]);
  }
}

std::vector<int32_t> Greedy(const DistanceCache& cache) {
  static const std::array<std::vector<int32_t>, 3> kOpening = {
      std::vector<int32_t>{8, 2, 11}, std::vector<int32_t>{10, 0, 1}, std::vector<int32_t>{6, 7, 12, 4}};
  std::vector<int32_t> everyPigment(WcPigments::kPigmentCount);
  for (int32_t i = 0; i < WcPigments::kPigmentCount; ++i) everyPigment[i] = i;
  std::vector<int32_t> palette;
  float current = 0;
  for (int32_t round = 0; round < 12; ++round) {
    // The first three rounds each choose from one opening list. The lists share no pigment, so the
    // palette starts with one from each; later rounds may take whatever is still unused.
    const auto& tries = round < 3 ? kOpening[round] : everyPigment;
    int32_t best = -1;
    float bestScore = 0;
    for (int32_t pigment : tries) {
      if (std::find(palette.begin(), palette.end(), pigment) != palette.end()) continue;
      std::vector<int32_t> trial = palette;
      trial.push_back(pigment);
      const float score = Score(cache, trial);
      if (best < 0 || score < bestScore) {
        best = pigment;
        bestScore = score;
      }
    }
    if (best < 0) continue;
    // From six pigments on, a newcomer must lower the score by at least about 0.3: from 4.0, a
    // best score of 3.8 ends the growth and 3.6 is taken.
    if (palette.size() >= 6 && bestScore > current - 0.3f) break;
    palette.push_back(best);
    current = bestScore;
  }
  // Walks a copy because palette changes inside the loop. Each pigment is tested against the
  // palette as pruned so far and goes if losing it costs less than 0.15; pruning stops at six.
  const std::vector<int32_t> order = palette;
  for (int32_t x : order) {
    if (palette.size() <= 6) break;
    std::vector<int32_t> without;
    for (int32_t p : palette)
      if (p != x) without.push_back(p);
    if (static_cast<double>(Score(cache, without) - Score(cache, palette)) < 0.15) palette = std::move(without);
  }
  return palette;
}

}  // namespace

Choice Choose(const WcKit::Planes& planes, int32_t width, int32_t height, int32_t seed, const WcKit& kit) {
  if (width <= 0 || height <= 0) throw ArgumentError("a palette needs a picture of at least 1 x 1");
  const size_t count = static_cast<size_t>(width) * height;
  if (planes.size() < 3 || planes[0].size() < count || planes[1].size() < count || planes[2].size() < count)
    throw ArgumentError("a palette needs three colour planes of the picture's size");
  WcRandom stream("palette|" + std::to_string(seed));
  // The step is cut to a whole number: 1000 x 600 gives 6.25, hence 6, and so 167 columns by 100
  // rows. A picture whose longer side is below 320 is sampled at each pixel.
  const int32_t step = std::max(1, static_cast<int32_t>(std::max(width, height) / 160.0));
  const int32_t columns = (width + step - 1) / step;
  const int32_t rows = (height + step - 1) / step;
  const size_t n = static_cast<size_t>(columns) * rows;
  std::array<std::vector<float>, 3> samples;
  for (auto& channel : samples) channel.resize(n);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t pixel = static_cast<size_t>(i / columns) * step * width + (i % columns) * step;
    for (int32_t ch = 0; ch < 3; ++ch) samples[ch][i] = planes[ch][pixel];
    y[i] = (static_cast<double>(samples[0][i]) * 0.2126 + static_cast<double>(samples[1][i]) * 0.7152) +
           static_cast<double>(samples[2][i]) * 0.0722;
  }
  Choice choice;
  choice.Paper = EstimatePaper(samples, y);
  std::vector<Triple> labs(n);
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      std::array<double, 3> linear;
      for (int32_t ch = 0; ch < 3; ++ch) {
        // Makes the sample relative to the paper, like the candidates of the mix table. Anything
        // brighter than the paper is clamped to it, and the floor keeps a black paper from
        // dividing by zero.
        const double v = std::clamp(samples[ch][i] / std::max(0.001, choice.Paper[ch]), 0.0, 1.0);
        linear[ch] = PaletteTransfer::SrgbToLinear(v);
      }
      labs[i] = WcOptics::LabFromLinear(linear[0], linear[1], linear[2]);
    }
  });
  // Has to run before the chroma weights, the clusters and the cache, which read labs from here
  // on.
  WcOptics::ColourShadowsList(labs, 14, 5);
  const std::vector<double> ones(n, 1.0);
  std::vector<double> chromaWeights(n);
  for (size_t i = 0; i < n; ++i) {
    const double w = StableMath::Hypot(labs[i][1], labs[i][2]) * 0.25 + 1;
    chromaWeights[i] = w * w;
  }
  // Must stay ahead of BuildCache, whose subset is drawn from the same stream.
  DrawClusters(labs, ones, chromaWeights, stream, kit);
  const DistanceCache cache = BuildCache(labs, stream, kit);
  choice.Pigments = Greedy(cache);
  return choice;
}

}  // namespace gr::WcPalette
