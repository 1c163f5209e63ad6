// The illustration's region colours: each region's mean colour stretched to
// the picture's tonal range, its chroma lifted and its hue held near the
// region it was split from, restyled by the colour model; then reduced to a
// palette, and turned into tone and ink colours.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"
#include "core/image/WcRandom.h"

namespace gr::Illustration {

namespace {

// Turns regions into a small set of paint colours, held as three planes of lightness, a and b with
// one entry per region number. RegionColours averages the pixels and adjusts the means,
// ReducePalette then overwrites them in place, and ToneColours derives the drawing colours from
// the planes it is handed. ReducePalette either snaps to a palette given in the settings or has
// BuildPalette cluster the colours. The region number is the index throughout, so no step may
// reorder the entries.
double SquaredDistance(const std::array<std::vector<double>, 3>& colours, size_t i, const std::array<double, 3>& c) {
  const double dl = colours[0][i] - c[0], da = colours[1][i] - c[1], db = colours[2][i] - c[2];
  return dl * dl + da * da + db * db;
}

}  // namespace

// Levels given in the settings win over measured ones; LevHi equal to or below LevLo means none
// were given.
LevelValues Painting::ColourLevels(const WcKit::Planes& lab) const {
  if (Settings.LevHi > Settings.LevLo) return {Settings.LevLo, Settings.LevHi, Settings.LevChroma};
  return Levels(lab);
}

// Labels must lie in 0 to Count - 1, as they index the sums directly. Regions numbered from
// ordinary upwards keep their own hue and do not count towards their parent's mean.
Painting::RegionColourSet Painting::RegionColours(const WcKit::Planes& lab, const LabelGrid& regions, int32_t ordinary,
                                                  std::span<const int32_t> parents) const {
  CheckPlanes(lab);
  CheckPlane(regions.Labels.size());
  CheckPlane(parents.size());
  const size_t n = static_cast<size_t>(std::max(0, regions.Count));
  RegionColourSet out;
  for (auto& plane : out.Colours) plane.assign(n, 0.0);
  out.Areas.assign(n, 0.0);
  for (int64_t i = 0; i < Count; ++i) {
    const int32_t k = regions.Labels[i];
    out.Areas[k] += 1;
    for (size_t c = 0; c < 3; ++c) out.Colours[c][k] += lab[c][i];
  }
  for (size_t k = 0; k < n; ++k) {
    for (size_t c = 0; c < 3; ++c) out.Colours[c][k] /= std::max(1.0, out.Areas[k]);
  }

  const LevelValues levels = ColourLevels(lab);
  // Levels 10 and 90 give e = 92 / 80 = 1.15 around centre 50, so lightness 90 becomes 40 * 1.15 +
  // 52 = 98 and 10 becomes 6. A range of 92 or more is left as it is, without recentring.
  const double e = std::min(1.4, 92 / std::max(1.0, levels.LevHi - levels.LevLo));
  if (e > 1) {
    const double centre = (levels.LevLo + levels.LevHi) / 2;
    for (double& l : out.Colours[0]) l = Clamp((l - centre) * e + 52, 2.0, 98.0);
  }
  // A chroma level of 40 gives a gain of 1.2; from 48 up nothing changes, and from 30 down the
  // gain stays at 1.6.
  const double gain = Clamp(48 / std::max(0.001, levels.LevChroma), 1.0, 1.6);
  for (size_t k = 0; k < n; ++k) {
    out.Colours[1][k] *= gain;
    out.Colours[2][k] *= gain;
  }

  // The first pixel of a region names its parent.
  std::vector<int32_t> parent(n, -1);
  int32_t parentCount = 0;
  // Scanning backwards lets the first pixel write last. A negative parent leaves parentCount alone
  // and is skipped below.
  for (int64_t i = Count - 1; i >= 0; --i) {
    parent[regions.Labels[i]] = parents[i];
    parentCount = std::max(parentCount, parents[i] + 1);
  }
  // Parent hues come from area-weighted sums of a and b rather than of angles, which would fail
  // where the angle wraps round.
  std::vector<double> sumA(static_cast<size_t>(parentCount), 0.0), sumB(sumA), sumArea(sumA);
  for (size_t k = 0; k < std::min(n, static_cast<size_t>(std::max(0, ordinary))); ++k) {
    if (parent[k] < 0) continue;
    sumA[parent[k]] += out.Colours[1][k] * out.Areas[k];
    sumB[parent[k]] += out.Colours[2][k] * out.Areas[k];
    sumArea[parent[k]] += out.Areas[k];
  }
  const double colour = Values.Colour;
  for (size_t k = 0; k < n; ++k) {
    const double a = out.Colours[1][k], b = out.Colours[2][k];
    const double chroma = StableMath::Hypot(a, b);
    double hue = StableMath::Atan2(b, a);
    if (static_cast<int64_t>(k) < ordinary && parent[k] >= 0) {
      const size_t p = static_cast<size_t>(parent[k]);
      const double ma = sumA[p] / std::max(1.0, sumArea[p]), mb = sumB[p] / std::max(1.0, sumArea[p]);
      const double u = StableMath::Hypot(ma, mb), v = StableMath::Atan2(mb, ma);
      // Sine and cosine bring the difference into the half turn either side of zero: 170 degrees
      // against -170 gives -20, not 340.
      const double dh = StableMath::Atan2(StableMath::Sin(hue - v), StableMath::Cos(hue - v));
      // Up to 74 degrees from a grey parent's hue, 14 from a colourful one's.
      const double g = Clamp((10 - u) * 0.125, 0.0, 1.0);
      const double limit = g * 1.0471975803375244 + 0.24434609711170197;
      hue = v + Clamp(dh, -limit, limit);
    }
    // Rebuilding a and b from the limited hue keeps the chroma; at chroma 0 the hue has no effect.
    const auto shaded = WcPlanes::ShadeColour(out.Colours[0][k], StableMath::Cos(hue) * chroma,
                                              StableMath::Sin(hue) * chroma, colour);
    for (size_t c = 0; c < 3; ++c) out.Colours[c][k] = shaded[c];
  }
  return out;
}

// Falls from 96 colours at b = 0 to 40 at 0.5, where both branches meet, and to 14 at 1.
int32_t Painting::PaletteSize(double b) {
  return b <= 0.5 ? RoundToInt32(96 - 112 * b) : RoundToInt32(40 - 52 * (b - 0.5));
}

void Painting::ReducePalette(RegionColourSet& set) const {
  const size_t n = set.Areas.size();
  if (Settings.Pal && Settings.Pal->size() >= 3) {
    const std::vector<double>& pal = *Settings.Pal;
    for (size_t k = 0; k < n; ++k) {
      double best = 1e300;
      size_t chosen = 0;
      // The palette is a flat list of colour triples; an incomplete one at the end is ignored.
      for (size_t j = 0; j + 2 < pal.size(); j += 3) {
        const double d = SquaredDistance(set.Colours, k, {pal[j], pal[j + 1], pal[j + 2]});
        if (d < best) {
          best = d;
          chosen = j;
        }
      }
      for (size_t c = 0; c < 3; ++c) set.Colours[c][k] = pal[chosen + c];
    }
    return;
  }
  const int32_t size = PaletteSize(Values.B);
  if (static_cast<size_t>(size) >= n) return;
  std::vector<double> weights(n);
  // The power damps large regions: 10000 pixels weigh about 39.8 and 100 pixels about 6.3, so
  // small accents still influence the palette.
  for (size_t k = 0; k < n; ++k) weights[k] = StableMath::Pow(set.Areas[k], 0.4);
  BuildPalette(set.Colours, weights, size, Settings.Seed);
}

// Weighted k-means that replaces each colour by its cluster centre, keeping the cheapest of three
// restarts. All restarts draw from one stream seeded by seed, so they start differently, yet the
// same input gives the same palette.
void Painting::BuildPalette(std::array<std::vector<double>, 3>& colours, std::span<const double> weights, int32_t size,
                            int32_t seed) {
  const size_t n = weights.size();
  if (n == 0 || size < 1) return;
  const size_t p = static_cast<size_t>(size);
  WcRandom stream("illu-palette|" + std::to_string(seed));
  double best = 1e300;
  std::vector<int32_t> bestAssign(n, 0);
  std::vector<std::array<double, 3>> bestCentres(p);
  for (int32_t restart = 0; restart < 3; ++restart) {
    std::vector<std::array<double, 3>> centres(p);
    std::vector<double> minDist(n, 1e30);
    for (size_t c = 0; c < p; ++c) {
      double total = 0;
      // The first centre is drawn by weight alone, later ones by weight times squared distance to
      // the nearest centre so far, which spreads them out. With weights 1, 3, 6 and u = 0.35 the
      // target is 3.5, and the running sum passes it at the second region.
      for (size_t i = 0; i < n; ++i) total += c == 0 ? weights[i] : weights[i] * minDist[i];
      const double u = stream.UniformRange(0, 1, 1)[0];
      size_t chosen = n - 1;
      double running = 0;
      for (size_t i = 0; i < n; ++i) {
        running += c == 0 ? weights[i] : weights[i] * minDist[i];
        if (running >= total * u) {
          chosen = i;
          break;
        }
      }
      centres[c] = {colours[0][chosen], colours[1][chosen], colours[2][chosen]};
      for (size_t i = 0; i < n; ++i) minDist[i] = std::min(minDist[i], SquaredDistance(colours, i, centres[c]));
    }
    // No cluster has number -1, so the first round always counts as changed.
    std::vector<int32_t> assign(n, -1);
    double cost = 0;
    for (int32_t round = 0; round < 60; ++round) {
      bool changed = false;
      cost = 0;
      for (size_t i = 0; i < n; ++i) {
        double nearest = 1e30;
        int32_t chosen = 0;
        for (size_t c = 0; c < p; ++c) {
          const double d = SquaredDistance(colours, i, centres[c]);
          if (d < nearest) {
            nearest = d;
            chosen = static_cast<int32_t>(c);
          }
        }
        if (assign[i] != chosen) changed = true;
        assign[i] = chosen;
        cost += nearest * weights[i];
      }
      // Stopping before the update leaves the centres exactly those the assignment and cost were
      // measured against.
      if (!changed) break;
      std::vector<std::array<double, 3>> sums(p, {0, 0, 0});
      std::vector<double> totals(p, 0.0);
      for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 3; ++c) sums[assign[i]][c] += colours[c][i] * weights[i];
        totals[assign[i]] += weights[i];
      }
      for (size_t c = 0; c < p; ++c) {
        // A centre that attracted no weight stays where it was, which also avoids dividing by
        // zero.
        if (totals[c] > 0) centres[c] = {sums[c][0] / totals[c], sums[c][1] / totals[c], sums[c][2] / totals[c]};
      }
    }
    if (cost < best) {
      best = cost;
      bestAssign = assign;
      bestCentres = centres;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < 3; ++c) colours[c][i] = bestCentres[bestAssign[i]][c];
  }
}

// Region k has its dark, middle and light tone at 3 * k, 3 * k + 1 and 3 * k + 2 of each plane.
// With Texture 1 the step is 9, so lightness 50 gives 44.6, 50 and 59.
Painting::Palette Painting::ToneColours(const std::array<std::vector<double>, 3>& colours) const {
  const size_t n = colours[0].size();
  Palette out;
  out.Tones.assign(3, std::vector<float>(3 * n));
  out.Ink.assign(3, std::vector<float>(n));
  const double step = Values.Texture * 7 + 2;
  // Each region writes only its own entries, so ranges can run side by side.
  Kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    for (int64_t k = start; k < end; ++k) {
      const double l = colours[0][k], a = colours[1][k], b = colours[2][k];
      const std::array<std::array<double, 3>, 3> tones{WcPlanes::FitGamut(Clamp(l - 0.6 * step, 2.0, 99.0), a, b),
                                                       WcPlanes::FitGamut(Clamp(l, 2.0, 99.0), a, b),
                                                       WcPlanes::FitGamut(Clamp(l + step, 2.0, 99.0), a, b)};
      for (size_t t = 0; t < 3; ++t) {
        for (size_t c = 0; c < 3; ++c) out.Tones[c][3 * k + t] = F(tones[t][c]);
      }
      // Ink is a darker, duller version of the region's colour: lightness 50 gives 7, and anything
      // below about 36.7 gives the minimum of 3.
      const auto ink = WcPlanes::FitGamut(Clamp(0.3 * l - 8, 3.0, 34.0), 0.8 * a, 0.8 * b);
      for (size_t c = 0; c < 3; ++c) out.Ink[c][k] = F(ink[c]);
    }
  });
  return out;
}

}  // namespace gr::Illustration
