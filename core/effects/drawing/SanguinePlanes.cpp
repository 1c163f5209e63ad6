// The plane routines of the chalk drawing: the area filters that simplify the
// lightness, equalisation, gradients, the stroke direction field, the
// hatching texture and the coverage of one medium.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/Sanguine.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcRandom.h"

namespace gr::Sanguine {
namespace {

// Levels become 65535 - level, for the closing.
void InvertLevels(std::vector<uint16_t>& levels) {
  // Applying this twice gives the levels back, so FilterAreas can run it before and after one and
  // the same filter to treat dark areas as bright ones.
  for (uint16_t& v : levels) v = static_cast<uint16_t>(65535 - v);
}

// The arrays of one area filter, kept over the rounds of a run.
struct AreaWork {
  std::vector<int32_t> Start;   // counting-sort offsets by level
  std::vector<int32_t> Order;   // pixel indices by level, highest first
  std::vector<int32_t> Parent;  // -1 while a pixel is not visited
  std::vector<int32_t> Area;
};

// Pixel indices by level, highest first, equal levels by rising index.
void SortHighestFirst(const std::vector<uint16_t>& levels, AreaWork& work) {
  // Each level is counted one slot above its key 65535 - level, so after the running sum
  // Start[key] is the first free place of that key. Level 0 needs slot 65536, hence 65537 entries.
  // Levels 5, 9, 5 give the order 1, 0, 2.
  work.Start.assign(65537, 0);
  for (uint16_t v : levels) ++work.Start[65535 - v + 1];
  for (size_t k = 1; k < work.Start.size(); ++k) work.Start[k] += work.Start[k - 1];
  if (work.Order.capacity() < levels.size()) work.Order = ZeroedVector<int32_t>(levels.size());
  work.Order.resize(levels.size());
  // The offset moves on with each pixel placed, and going through i upwards keeps equal levels in
  // index order.
  for (size_t i = 0; i < levels.size(); ++i) work.Order[work.Start[65535 - levels[i]]++] = static_cast<int32_t>(i);
}

// Lowers each bright area smaller than the limit to the level at which it has grown large enough,
// using union-find over pixels taken from the highest level down. In a row 10, 50, 10 with limit
// 2, the 50 is absorbed by its neighbour and all three end at 10. A limit of 1 or less changes
// nothing. With invert, small dark areas are raised instead.
void FilterAreas(std::vector<uint16_t>& levels, int32_t w, int32_t h, int64_t areaLimit, bool invert,
                 AreaWork& work) {
  if (invert) InvertLevels(levels);
  SortHighestFirst(levels, work);
  // No area exceeds the pixel count, so a larger limit acts as count + 1.
  const int32_t limit = static_cast<int32_t>(std::min<int64_t>(areaLimit, static_cast<int64_t>(levels.size()) + 1));
  std::vector<int32_t>& parent = work.Parent;
  std::vector<int32_t>& area = work.Area;
  // Fresh storage is first touched by the workers, then filled.
  if (parent.capacity() < levels.size()) parent = ZeroedVector<int32_t>(levels.size());
  if (area.capacity() < levels.size()) area = ZeroedVector<int32_t>(levels.size());
  parent.assign(levels.size(), -1);
  area.resize(levels.size());
  // The levels stay untouched during this loop, because join compares the original ones; they are
  // rewritten only afterwards.
  for (const int32_t p : work.Order) {
    parent[p] = p;
    area[p] = 1;
    auto join = [&](int32_t n) {
      // An unvisited neighbour is lower, or equal with a higher index. It makes the link itself
      // when its turn comes, and FindRoot must not be given a -1 entry.
      if (parent[n] == -1) return;
      const int32_t r = FindRoot(parent, n);
      // Two neighbours of p can belong to one component; without this test its area would be
      // counted twice.
      if (r == p) return;
      // A higher component that has reached the limit keeps its own level, so it is not linked to
      // p. Since p's component lies around it and is at least as large, p is marked as having
      // reached the limit too.
      if (levels[r] != levels[p] && area[r] >= limit) {
        area[p] = limit;  // p's component is closed
      } else {
        area[p] += area[r];
        // The newest pixel becomes the root, so a root carries the lowest level of its component.
        parent[r] = p;
      }
    };
    const int32_t x = p % w, y = p / w;
    if (y > 0) join(p - w);
    if (y < h - 1) join(p + w);
    if (x > 0) join(p - 1);
    if (x < w - 1) join(p + 1);
  }
  // A parent comes later in Order than its children, so going backwards settles the parent's level
  // before a child copies it. Roots keep theirs.
  for (auto it = work.Order.rbegin(); it != work.Order.rend(); ++it) {
    if (parent[*it] != *it) levels[*it] = levels[parent[*it]];
  }
  if (invert) InvertLevels(levels);
}

}  // namespace

// The cubic 3t² - 2t³, flat at both ends: 0.25 gives 0.15625 and 0.5 gives 0.5.
float SmoothShape(float t) {
  if (t <= 0.0f) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  return (t * t) * (3.0f - (t + t));
}

// The edges must differ, as their distance is the divisor.
float SmoothStep(float x, float e0, float e1) { return SmoothShape((x - e0) / (e1 - e0)); }

// Mirrors any index into 0..n-1 with the border element repeated, n being positive. For n = 4 the
// period is 8: -1 becomes 7 and then 0, while 4 becomes 3.
int64_t Reflect(int64_t a, int64_t n) {
  const int64_t period = 2 * n;
  a %= period;
  if (a < 0) a += period;
  return a < n ? a : period - a - 1;
}

// Mirrors only once and then clamps, so it agrees with Reflect up to n steps outside. For n = 4,
// index -6 becomes 5 and is clamped to 3, where Reflect gives 2.
int64_t ReflectClamp(int64_t a, int64_t n) {
  if (a < 0) {
    a = -a - 1;
  } else if (a >= n) {
    a = 2 * n - a - 1;
  }
  return Clamp<int64_t>(a, 0, n - 1);
}

// ---- Area filters --------------------------------------------------------------

int32_t FindRoot(std::vector<int32_t>& parents, int32_t i) {
  int32_t root = i;
  while (parents[root] != root) root = parents[root];
  // The second walk points every pixel on the path straight at the root, which keeps later
  // searches short.
  while (parents[i] != root) {
    const int32_t next = parents[i];
    parents[i] = root;
    i = next;
  }
  return root;
}

void AreaFilter(std::vector<uint16_t>& levels, int32_t w, int32_t h, int64_t areaLimit, bool invert) {
  AreaWork work;
  FilterAreas(levels, w, h, areaLimit, invert, work);
}

// Whether a component reaches the limit is decided within limit - 1 pixels
// of any of its pixels (a search from it finds that many pixels no farther),
// so a tile's pixels come out of a filter of the tile widened by that much
// exactly as out of the whole picture's; the tiles run on the workers.
void AreaFilterInTiles(std::vector<uint16_t>& levels, int32_t w, int32_t h, int64_t areaLimit, bool invert,
                       const WorkTeam& team, int32_t tileSide) {
  const int64_t reach64 = std::max<int64_t>(0, areaLimit - 1);
  // A border as long as the longer side already covers the whole picture, and the cap keeps the
  // value within 32 bits.
  const int32_t reach = static_cast<int32_t>(std::min<int64_t>(reach64, std::max(w, h)));
  const int32_t across = (w + tileSide - 1) / tileSide, down = (h + tileSide - 1) / tileSide;
  // Results go to a separate plane because neighbouring tiles still read the unfiltered levels in
  // their borders.
  std::vector<uint16_t> out = ZeroedVector<uint16_t>(levels.size());
  // Each tile's arrays come from a pool, so that the workers reuse their pages.
  std::mutex poolLock;
  std::vector<std::pair<AreaWork, std::vector<uint16_t>>> pool;
  team.For(int64_t{across} * down, [&](int64_t t) {
    std::pair<AreaWork, std::vector<uint16_t>> mine;
    {
      std::lock_guard lock(poolLock);
      // With an empty pool the worker starts with empty arrays, which FilterAreas sizes itself.
      // Old contents of a reused crop do no harm, as the copy below overwrites all of it.
      if (!pool.empty()) mine = std::move(pool.back()), pool.pop_back();
    }
    auto& [work, crop] = mine;
    const int32_t x0 = static_cast<int32_t>(t % across) * tileSide, y0 = static_cast<int32_t>(t / across) * tileSide;
    const int32_t x1 = std::min(w, x0 + tileSide), y1 = std::min(h, y0 + tileSide);
    const int32_t cx0 = std::max(0, x0 - reach), cy0 = std::max(0, y0 - reach);
    const int32_t cx1 = std::min(w, x1 + reach), cy1 = std::min(h, y1 + reach);
    const int32_t cw = cx1 - cx0, ch = cy1 - cy0;
    crop.resize(static_cast<size_t>(cw) * ch);
    for (int32_t y = cy0; y < cy1; ++y) {
      std::copy_n(levels.begin() + static_cast<size_t>(y) * w + cx0, cw,
                  crop.begin() + static_cast<size_t>(y - cy0) * cw);
    }
    FilterAreas(crop, cw, ch, areaLimit, invert, work);
    for (int32_t y = y0; y < y1; ++y) {
      // Only the tile itself is kept; pixels in the border may be wrong, since their own
      // surroundings were cut off.
      std::copy_n(crop.begin() + static_cast<size_t>(y - cy0) * cw + (x0 - cx0), x1 - x0,
                  out.begin() + static_cast<size_t>(y) * w + x0);
    }
    std::lock_guard lock(poolLock);
    pool.push_back(std::move(mine));
  });
  levels.swap(out);
}

// Removes bright and then dark areas at limits growing threefold, the last one cut to the largest:
// 2, 6, 18, 54, 100 for a largest of 100. Each round works on the result of the one before, so the
// order of rounds matters.
void AreaFilterRounds(std::vector<uint16_t>& levels, int32_t w, int32_t h, int64_t largest,
                      const CancelToken& cancel) {
  // Tiles pay for their widened borders: a round runs in tiles while the
  // border is at most half a tile.
  constexpr int32_t kTileSide = 320;
  const WorkTeam team(cancel);
  const bool tiled = team.Degree() > 1 && int64_t{w} * h > int64_t{4} * kTileSide * kTileSide;
  AreaWork work;
  for (int64_t d = 2;; d *= 3) {
    PauseGate::Wait();
    cancel.ThrowIfCancellationRequested();
    const int64_t limit = std::min(d, largest);
    for (bool invert : {false, true}) {
      // The border is limit - 1 pixels, so limits up to 161 may run in tiles; 162 already takes
      // the whole picture.
      if (tiled && limit - 1 <= kTileSide / 2) {
        AreaFilterInTiles(levels, w, h, limit, invert, team, kTileSide);
      } else {
        FilterAreas(levels, w, h, limit, invert, work);
      }
    }
    if (limit >= largest) return;
  }
}

// ---- Equalisation --------------------------------------------------------------

void Equalise(Plane& plane, const WcKit& kit) {
  const auto [low, high] = std::minmax_element(plane.begin(), plane.end());
  const float min = *low, max = *high;
  // A flat plane has no range to divide by and stays as it is.
  if (max <= min) return;
  const float c = 4095.0f / (max - min);
  // Counts go one slot up and leave bins[0] at 0, so after the running sum bins[i] is the share
  // below bin i, and bins[i + 1] exists even for the last bin, 4095.
  std::vector<double> bins(4097, 0.0);
  for (float v : plane) bins[std::min(4096, ToInt32((v - min) * c) + 1)] += 1;
  for (size_t k = 1; k < bins.size(); ++k) bins[k] += bins[k - 1];
  const double count = static_cast<double>(plane.size());
  for (double& b : bins) b /= count;
  kit.Team.ForRanges(static_cast<int64_t>(plane.size()), [&](int64_t first, int64_t last) {
    for (int64_t j = first; j < last; ++j) {
      const float t = (plane[j] - min) * c;
      const int32_t i = std::min(4095, ToInt32(t));
      plane[j] = F(bins[i] + (static_cast<double>(t) - i) * (bins[i + 1] - bins[i]));
    }
  });
}

// ---- Gradients and directions ------------------------------------------------------

std::array<Plane, 2> Sobel(const Plane& plane, int32_t w, int32_t h, const WcKit& kit) {
  // The first plane holds the horizontal differences, the second the vertical ones. They are not
  // normalised: a ramp rising by 1 per pixel gives 8 inside the picture.
  std::array<Plane, 2> g{Plane(plane.size()), Plane(plane.size())};
  kit.Team.For(h, [&](int64_t y) {
    const float* up = plane.data() + static_cast<size_t>(std::max<int64_t>(0, y - 1)) * w;
    const float* mid = plane.data() + static_cast<size_t>(y) * w;
    const float* down = plane.data() + static_cast<size_t>(std::min<int64_t>(h - 1, y + 1)) * w;
    float* gx = g[0].data() + static_cast<size_t>(y) * w;
    float* gy = g[1].data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      // Border pixels stand in for their missing neighbours, as the row pointers above do for the
      // first and last row.
      const int32_t l = std::max(0, x - 1), c = x, r = std::min(w - 1, x + 1);
      gx[x] = ((up[r] + 2.0f * mid[r]) + down[r]) - ((up[l] + 2.0f * mid[l]) + down[l]);
      gy[x] = ((down[l] + 2.0f * down[c]) + down[r]) - ((2.0f * up[c] + up[l]) + up[r]);
    }
  });
  return g;
}

// Finds an angle in radians along the local edges from blurred gradient products, and leans
// towards -60 degrees where there is no clear direction. Directions are kept as vectors of twice
// the angle, because a stroke turned by 180 degrees is the same stroke.
Plane StrokeAngles(const Plane& plane, int32_t w, int32_t h, double sigma, const WcKit& kit) {
  auto [gx, gy] = Sobel(plane, w, h, kit);
  const size_t n = plane.size();
  Plane xx = ZeroedVector<float>(n);
  Plane yy = ZeroedVector<float>(n);
  Plane xy = ZeroedVector<float>(n);
  for (size_t i = 0; i < n; ++i) {
    xx[i] = gx[i] * gx[i];
    yy[i] = gy[i] * gy[i];
    xy[i] = gx[i] * gy[i];
  }
  ReleaseStorage(gx);
  ReleaseStorage(gy);
  xx = kit.Blur(std::move(xx), w, h, sigma, sigma);
  yy = kit.Blur(std::move(yy), w, h, sigma, sigma);
  xy = kit.Blur(std::move(xy), w, h, sigma, sigma);
  Plane trace = ZeroedVector<float>(n);
  for (size_t i = 0; i < n; ++i) trace[i] = xx[i] + yy[i];
  const float p60 = static_cast<float>(WcKit::Percentile(std::span<const float>(trace), 0.6));

  const double flat = -2.094395160675049;  // -120 degrees, doubled
  const double cd = StableMath::Cos(flat), sd = StableMath::Sin(flat);
  // The vectors take the places of xx (X) and yy (Y).
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      const float a = xx[i], b = yy[i], j = xy[i];
      const float diff = a - b;
      const double root = static_cast<float>(
          std::sqrt(static_cast<double>(diff) * diff + 4.0 * static_cast<double>(j) * j));
      // The ratio is near 1 where the gradients around agree on one direction and near 0 where
      // they don't; the small addend avoids 0 / 0 on flat ground.
      float k = F(root / (static_cast<double>(trace[i]) + 1e-9));
      // Pixels whose gradient energy is below the 60th percentile trust their direction less. A
      // percentile of 0 can't serve as divisor, so the step is then left out.
      if (p60 > 0.0f) k = k * SmoothShape(trace[i] / p60);
      k = k * 0.85f;
      // The minus signs turn the doubled angle by 180 degrees, hence the stroke by 90, from across
      // the edge to along it. A purely horizontal gradient gives u < 0 and v = 0; with k = 0.85
      // the mix below comes to about -172 degrees, a stroke at -86.
      const float u = -diff, v = -2.0f * j;
      const float norm = F(std::sqrt(static_cast<double>(u * u + v * v)) + 1e-9);
      const float rest = 1.0f - k;
      xx[i] = F(static_cast<double>((u * k) / norm) + rest * cd);
      yy[i] = F(static_cast<double>((k * v) / norm) + rest * sd);
    }
  });
  ReleaseStorage(trace);
  ReleaseStorage(xy);
  // Vectors are blurred instead of angles, as averaging 89 and -89 degrees would give 0 for two
  // nearly equal strokes.
  xx = kit.Blur(std::move(xx), w, h, sigma, sigma);
  yy = kit.Blur(std::move(yy), w, h, sigma, sigma);
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) xx[i] = FloatMath::Atan2(yy[i], xx[i]) * 0.5f;
  });
  return xx;
}

// ---- Hatching texture ----------------------------------------------------------------

Plane HatchNoise(int32_t w, int32_t h, int32_t cropX, int32_t cropY, int32_t seed, const WcKit& kit) {
  const uint64_t key = static_cast<uint64_t>(static_cast<int64_t>(seed)) * 0x9E3779B97F4A7C15ull;
  Plane noise = ZeroedVector<float>(static_cast<size_t>(w) * h);
  kit.Team.For(h, [&](int64_t y) {
    // Row and column are counted in the uncropped picture, so a crop gets the same noise values at
    // the same places. The column fills the upper 32 bits and the row the lower, which keeps
    // positions distinct.
    const uint64_t row = static_cast<uint32_t>(y + cropY);
    for (int32_t x = 0; x < w; ++x) {
      const uint64_t column = static_cast<uint64_t>(static_cast<uint32_t>(x + cropX)) << 32;
      // The upper 24 bits scaled by 2^-24 fit a float exactly and stay below 1.
      noise[static_cast<size_t>(y) * w + x] =
          static_cast<float>(static_cast<double>(WcRandom::Mix(key ^ column ^ row) >> 40) * 0x1p-24);
    }
  });
  return noise;
}

// Smears blurred noise along the stroke angles into streaks, then stretches the result to 0..1.
// The percentiles are taken from this plane alone, so the stretch depends on the area passed in.
Plane HatchTexture(const Plane& angles, int32_t w, int32_t h, int32_t cropX, int32_t cropY, int32_t seed,
                   const WcKit& kit) {
  Plane noise = HatchNoise(w, h, cropX, cropY, seed, kit);
  noise = kit.Blur(std::move(noise), w, h, 1.2, 1.2);

  Plane smeared = ZeroedVector<float>(angles.size());
  kit.Team.For(h, [&](int64_t y) {
    auto at = [&](int64_t px, int64_t py) { return noise[static_cast<size_t>(py) * w + px]; };
    for (int32_t x = 0; x < w; ++x) {
      const double theta = angles[static_cast<size_t>(y) * w + x];
      const float c = static_cast<float>(StableMath::Cos(theta)), s = static_cast<float>(StableMath::Sin(theta));
      float sum = 0.0f;
      // Averages 31 bilinear samples one pixel apart on a straight line centred on the pixel, all
      // using the angle of that centre.
      for (int32_t j = -15; j <= 15; ++j) {
        const float px = static_cast<float>(j) * c + static_cast<float>(x);
        const float py = static_cast<float>(j) * s + static_cast<float>(y);
        int64_t x0 = ToInt32(std::floor(px)), y0 = ToInt32(std::floor(py));
        const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
        int64_t x1 = x0 + 1, y1 = y0 + 1;
        // Only samples with a corner outside the picture pay for the mirroring. The fractions were
        // taken before it and stay valid.
        if (!(x0 >= 0 && y0 >= 0 && x1 < w && y1 < h)) {
          x0 = ReflectClamp(x0, w);
          x1 = ReflectClamp(x1, w);
          y0 = ReflectClamp(y0, h);
          y1 = ReflectClamp(y1, h);
        }
        sum += ((1.0f - fx) * at(x0, y0) + fx * at(x1, y0)) * (1.0f - fy);
        sum += ((1.0f - fx) * at(x0, y1) + fx * at(x1, y1)) * fy;
      }
      smeared[static_cast<size_t>(y) * w + x] = sum / 31.0f;
    }
  });
  ReleaseStorage(noise);

  const float t = static_cast<float>(WcKit::Percentile(std::span<const float>(smeared), 0.01));
  const float t99 = static_cast<float>(WcKit::Percentile(std::span<const float>(smeared), 0.99));
  // An almost uniform texture can have equal percentiles; the small step keeps the divisor above
  // 0.
  const float range = (t >= t99 ? static_cast<float>(t + 1e-6) : t99) - t;
  for (float& v : smeared) v = Clamp((v - t) / range, 0.0f, 1.0f);
  return smeared;
}

// Compares the texture value b with a threshold that falls as m grows, so a heavier tone covers
// more of the texture. With strength 1, width 0.2 and m = 0.5 the ramp runs from 0.4 to 0.6, and b
// = 0.5 gives 0.5. The width must be above 0 to keep the ramp's edges apart.
float Coverage(float m, float b, float width, float strength) {
  if (m <= 0.05f) return 0.0f;
  const float e = 1.0f - strength * m;
  const double half = width * 0.5;
  const float f = SmoothStep(b, static_cast<float>(e - half), static_cast<float>(e + half));
  // Fades the coverage in between m = 0.05 and 0.15, so that the cut-off above leaves no visible
  // jump; m = 0.1 halves it.
  const float g = SmoothShape((m - 0.05f) / 0.10000001f);
  return f * g;
}

}  // namespace gr::Sanguine
