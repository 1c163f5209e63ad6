// The illustration's shading bands and accents: large regions are split into
// up to four lightness bands (light, middle and dark areas inside one
// region), and small isolated dark or light spots (eyes, highlights, holes)
// become regions of their own so the simplification does not swallow them.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Errors.h"
#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::Illustration {

// ---- Shading ------------------------------------------------------------------

std::vector<float> Painting::RegionMean(std::span<const float> v, std::span<const int32_t> labels,
                                        int32_t radius) const {
  CheckPlane(v.size());
  CheckPlane(labels.size());
  const int32_t w = WorkW, h = WorkH;
  // The mean is taken in two passes, along rows and then down columns over the row means, so the
  // cost grows with the radius and not with its square. Only pixels of the same label count, which
  // keeps lightness from leaking across region borders: values 10, 20, 90 with labels 1, 1, 2 and
  // radius 1 give 15, 15, 90.
  std::vector<float> across = ZeroedVector<float>(static_cast<size_t>(Count));
  Kit.Team.For(h, [&](int64_t row) {
    const size_t at = static_cast<size_t>(row) * w;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t own = labels[at + x];
      double sum = 0;
      int32_t n = 0;
      for (int32_t xx = std::max(0, x - radius); xx <= std::min(w - 1, x + radius); ++xx) {
        // Skips rather than stops, so pixels of the same region beyond a gap still count.
        if (labels[at + xx] != own) continue;
        sum += v[at + xx];
        ++n;
      }
      // With a radius of zero or more the pixel itself is counted, so n is at least 1.
      across[at + x] = F(sum / n);
    }
  });
  std::vector<float> down = ZeroedVector<float>(static_cast<size_t>(Count));
  Kit.Team.For(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t own = labels[static_cast<size_t>(y) * w + x];
      double sum = 0;
      int32_t n = 0;
      for (int32_t yy = std::max(0, y - radius); yy <= std::min(h - 1, y + radius); ++yy) {
        const size_t j = static_cast<size_t>(yy) * w + x;
        if (labels[j] != own) continue;
        sum += across[j];
        ++n;
      }
      down[static_cast<size_t>(y) * w + x] = F(sum / n);
    }
  });
  return down;
}

std::vector<int32_t> Painting::ShadeBands(std::span<const int32_t> labels, int32_t n, std::span<const float> g,
                                          double bandWidth, double minShare) const {
  CheckPlane(labels.size());
  CheckPlane(g.size());
  // The result packs region and band as 4 * label + band, so region 7 owns 28 to 31, band 0 being
  // the darkest. Regions that are not split keep band 0.
  std::vector<int32_t> out = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  // The pixels grouped by label, each group in ascending index.
  std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
  for (int64_t i = 0; i < Count; ++i) {
    const int32_t label = labels[i];
    if (label < 0 || label >= n) throw ArgumentError("a label lies outside the region count");
    out[i] = 4 * label;
    // Counted one slot further on, so that the running sum below turns counts into group starts:
    // sizes 3, 0, 2 become 0, 3, 3, 5, and the last entry closes the last group.
    ++start[static_cast<size_t>(label) + 1];
  }
  for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<int64_t> members = ZeroedVector<int64_t>(static_cast<size_t>(Count));
  {
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int64_t i = 0; i < Count; ++i) members[next[labels[i]]++] = i;
  }
  // Measured against the whole picture and not this grid, so a crop applies the same pixel
  // minimum: a share of 0.0004 of 1,000,000 pixels is 400.
  const double minimum = minShare * FullArea;
  // Regions can run in parallel because each one writes only the pixels of its own group.
  Kit.Team.For(n, [&](int64_t region) {
    const int64_t first = start[region], c = start[region + 1] - first;
    if (!(c >= minimum && c >= 8)) return;
    std::vector<float> v(static_cast<size_t>(c));
    for (int64_t k = 0; k < c; ++k) v[k] = g[members[first + k]];
    std::sort(v.begin(), v.end());
    auto quantile = [&](double q) {
      // Interpolates between the two nearest sorted values: with 11 values, q = 0.25 gives x =
      // 2.5, halfway between v[2] and v[3]. The test on a keeps v[a + 1] inside the list when q
      // reaches 1.
      const double x = q * static_cast<double>(c - 1);
      const int64_t a = static_cast<int64_t>(x);
      return a < c - 1 ? v[a] + (x - a) * (static_cast<double>(v[a + 1]) - v[a]) : static_cast<double>(v[c - 1]);
    };
    // The span after trimming 3 % at each end sets the number of bands.
    const double lo = quantile(0.03), hi = quantile(0.97);
    // With a band width of 10, a span of 24 gives 3 bands, a span of 4 gives 1 and leaves the
    // region whole, and a span of 95 is held at 4, the most that the packed label has room for.
    const int32_t k = std::min(ToInt32((hi - lo) / bandWidth) + 1, 4);
    if (k < 2) return;
    std::vector<double> centre(static_cast<size_t>(k));
    // The centres start at the middle quantile of each band, for three bands at 1/6, 1/2 and 5/6,
    // and so in ascending order.
    for (int32_t e = 0; e < k; ++e) centre[e] = quantile((e + 0.5) / k);
    std::vector<double> prefix(static_cast<size_t>(c) + 1, 0.0);
    // Gives the sum of any run of sorted values by one subtraction, so a round need not walk
    // through the pixels.
    for (int64_t j = 0; j < c; ++j) prefix[j + 1] = prefix[j] + v[j];
    std::vector<int64_t> split(static_cast<size_t>(k) + 1);
    // One-dimensional k-means: as the values are sorted, a band is just the stretch between two
    // splits. Each round cuts midway between neighbouring centres, then moves each centre to the
    // mean of its stretch.
    for (int32_t round = 0; round < 12; ++round) {
      split[0] = 0;
      split[k] = c;
      for (int32_t e = 1; e < k; ++e) {
        const double middle = (centre[e - 1] + centre[e]) / 2;
        // Finds the first value above the middle, so a value equal to it belongs to the lower
        // band; the comparison with the thresholds further down decides ties the same way.
        split[e] = std::upper_bound(v.begin(), v.end(), middle,
                                    [](double m, float value) { return m < static_cast<double>(value); }) -
                   v.begin();
      }
      // An empty band keeps its centre.
      for (int32_t e = 0; e < k; ++e) {
        if (split[e] < split[e + 1]) {
          centre[e] = (prefix[split[e + 1]] - prefix[split[e]]) / static_cast<double>(split[e + 1] - split[e]);
        }
      }
    }
    std::vector<double> thresholds;
    for (int32_t e = 0; e + 1 < k; ++e) {
      // Bands whose centres lie closer than half a band width get no threshold and so join. With
      // width 10 and centres 20, 24, 40 only the threshold 32 remains, which leaves two bands.
      if (centre[e + 1] - centre[e] >= bandWidth / 2) thresholds.push_back((centre[e] + centre[e + 1]) / 2);
    }
    for (int64_t j = 0; j < c; ++j) {
      const int64_t i = members[first + j];
      int32_t band = 0;
      // The band is the number of thresholds the pixel exceeds, at most three, so the packed label
      // cannot run into the next region's four.
      for (const double threshold : thresholds) band += threshold < g[i] ? 1 : 0;
      out[i] = 4 * static_cast<int32_t>(region) + band;
    }
  });
  return out;
}

LabelGrid Painting::Shade(const LabelGrid& regions, const WorkingPicture& picture) const {
  const double shading = Values.Shading;
  if (!(shading > 0)) {
    // The mark is reported on this path too, so progress does not depend on whether shading is on.
    Report(54);
    return regions;
  }
  const bool busy = picture.TMax > 0.3;
  const double d = Scale, g = Values.G, s = Values.S;
  const std::vector<float> lb = Kit.Blur<float>(picture.Smooth.at(0), WorkW, WorkH, 1.2 * d, 1.2 * d);
  const int32_t reach = std::max(2, RoundToInt32(4 * d * g));
  std::vector<float> level = RegionMean(lb, regions.Labels, reach);
  if (busy) {
    // Busy areas take the lightness of a wider neighbourhood.
    const std::vector<float> wide = RegionMean(lb, regions.Labels, 3 * reach);
    // A blend by the texture value: level 40, wide 60 and T 0.25 give 45.
    for (int64_t i = 0; i < Count; ++i) level[i] = level[i] * (1 - picture.T[i]) + wide[i] * picture.T[i];
  }
  // Stronger shading narrows the bands and so can split a region further: shading 0.5 gives a
  // width of 20, shading 1 gives 6.
  std::vector<int32_t> bands = ShadeBands(regions.Labels, regions.Count, level, 34 - 28 * shading, s * 4e-4);
  const std::span<const float> none;
  bands = ModeFilter(bands, 2.2 * d * g, busy ? 4.4 * d * g : 0, busy ? picture.T : none);
  LabelGrid shaded = MergeSmall(bands, FullArea * 2e-4 * StableMath::Pow(s, 2), picture.T, regions.Labels,
                                picture.Mid, 24, 0.2);
  Report(54);
  return shaded;
}

// ---- Accents ------------------------------------------------------------------

std::vector<int32_t> Painting::FindAccents(std::span<const float> lightness, std::span<const float> t,
                                           int32_t& count) const {
  CheckPlane(lightness.size());
  CheckPlane(t.size());
  const double d = Scale;
  const std::vector<float> plane(lightness.begin(), lightness.end());
  // An accent shows in the difference of a narrow and a wide blur, negative where a spot is darker
  // than its surroundings and positive where it is lighter. The result holds 0 for no spot and 1
  // to count for the accepted ones.
  const std::vector<float> near = Kit.Blur<float>(plane, WorkW, WorkH, 1.6 * d, 1.6 * d);
  const std::vector<float> far = Kit.Blur<float>(plane, WorkW, WorkH, 6 * d, 6 * d);
  std::vector<float> dog = ZeroedVector<float>(static_cast<size_t>(Count));
  std::vector<int32_t> kind = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      dog[i] = near[i] - far[i];
      // A light spot has to stand out more than a dark one, 9 against 6 here, and 16 against 13
      // for the peak further down.
      kind[i] = dog[i] < -6 ? 1 : (dog[i] > 9 ? 2 : 0);
    }
  });
  int32_t pieceCount = 0;
  const std::vector<int32_t> pieces = WcPlanes::GridLabels(kind, WorkW, WorkH, pieceCount);
  struct Piece {
    double Area = 0;
    int32_t Kind = 0;
    float Peak = 0;
    double Texture = 0;
    double SumX = 0;
    double SumY = 0;
  };
  std::vector<Piece> info(static_cast<size_t>(pieceCount));
  for (int64_t i = 0; i < Count; ++i) {
    Piece& p = info[pieces[i]];
    p.Area += 1;
    // Overwritten by every pixel, which relies on GridLabels never joining pixels of different
    // kinds in one piece.
    p.Kind = kind[i];
    p.Peak = std::max(p.Peak, std::fabs(dog[i]));
    p.Texture += t[i];
    p.SumX += static_cast<double>(i % WorkW);
    p.SumY += static_cast<double>(i / WorkW);
  }
  // The lower limit follows the working scale, 36 pixels at a scale of 2; the upper one follows
  // the whole picture, 1500 of 1,000,000 pixels.
  const double minArea = 9 * StableMath::Pow(d, 2), maxArea = 0.0015 * FullArea;
  std::vector<int64_t> centre(static_cast<size_t>(pieceCount), -1);
  std::vector<float> density = ZeroedVector<float>(static_cast<size_t>(Count));
  for (int32_t k = 0; k < pieceCount; ++k) {
    const Piece& p = info[k];
    if (p.Kind == 0 || p.Area < minArea || p.Area > maxArea || !(p.Texture / p.Area < 0.3)) continue;
    if (p.Peak < (p.Kind == 1 ? 13 : 16)) continue;
    const int32_t row = Clamp(RoundToInt32(p.SumY / p.Area), 0, WorkH - 1);
    const int32_t column = Clamp(RoundToInt32(p.SumX / p.Area), 0, WorkW - 1);
    centre[k] = static_cast<int64_t>(row) * WorkW + column;
    // Added, not set, because two pieces can share a centre, such as a ring and the spot inside
    // it.
    density[centre[k]] += 1;
  }
  const double spread = 30 * d;
  density = Kit.Blur<float>(std::move(density), WorkW, WorkH, spread, spread);
  // About twelve or fewer candidates around a spot: a field of dots (print
  // screen, texture) gives none.
  const double around = 2 * std::numbers::pi * StableMath::Pow(spread, 2);
  std::vector<int32_t> number(static_cast<size_t>(pieceCount), 0);
  count = 0;
  for (int32_t k = 0; k < pieceCount; ++k) {
    // The test for -1 must come first, as a rejected piece has no centre to look up. Numbers start
    // at 1, leaving 0 for pixels outside any spot.
    if (centre[k] >= 0 && density[centre[k]] * around <= 12) number[k] = ++count;
  }
  std::vector<int32_t> spots = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  for (int64_t i = 0; i < Count; ++i) spots[i] = number[pieces[i]];
  return spots;
}

LabelGrid Painting::AddAccents(const LabelGrid& regions, const WorkingPicture& picture) const {
  CheckPlane(regions.Labels.size());
  int32_t spots = 0;
  const std::vector<int32_t> spot = FindAccents(picture.Mid.at(0), picture.T, spots);
  LabelGrid out = regions;
  if (spots > 0) {
    for (int64_t i = 0; i < Count; ++i) {
      // Spots are numbered on after the existing regions: with 50 regions, spot 1 becomes label 50
      // and spot 3 label 52. The old labels are not renumbered, so a region fully covered by spots
      // keeps its number without any pixels.
      if (spot[i] > 0) out.Labels[i] = regions.Count + spot[i] - 1;
    }
    out.Count = regions.Count + spots;
  }
  Report(60);
  return out;
}

}  // namespace gr::Illustration
