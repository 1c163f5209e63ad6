/*
 * Paints a watercolour version of a picture. Apply maps the settings and runs Paint through
 * RunOnBgr. Paint first builds the optional drop layer: EdgeStrokes marks contours, EdgeDrops
 * covers them with the best fitting of ten rotated drops, and StampBlocks adds a second round from
 * the same fits. Diffuse then spreads colours over the work picture in a random walk, and Finish
 * adds brightness, layer and paper. One generator serves EdgeDrops and then Diffuse, so an added,
 * removed or reordered draw changes everything after it. The live view may read the work picture
 * during the walk.
 */
#include "core/effects/painting/OldWatercolor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::OldWatercolor {

namespace {

constexpr const char* kDataName = "Grisaillerie_Watercolor1.bin";
// Larger than any limit StampBlocks gets: with 100 points of weight 255 and iterations 0,
// EdgeDrops passes 255000.
constexpr int32_t kNoFit = 99999999;
constexpr int32_t kPaperWidth = 1024;

// The live view may read the byte at the same moment, so the write goes through atomic_ref to
// avoid a data race. Relaxed order is enough because no byte announces another. The walk is the
// only writer of the work picture and can read it plainly.
void Store(uint8_t& byte, int32_t value) {
  std::atomic_ref<uint8_t>(byte).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
}

size_t At(int32_t w, int32_t x, int32_t y) { return (static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 3; }

// One drop as offsets from its top-left corner with the weights 255 - byte
// of its painted points (bytes below 245).
struct DropPoints {
  // Index k is the same point in all four arrays. Offset is computed with the picture's width and
  // holds only for that width.
  std::vector<int32_t> Dx, Dy, Weight;
  // Byte offsets of the points from the drop's top-left pixel.
  std::vector<int64_t> Offset;
};

// Tries each drop with its corner at (x - 5, y - 5). A drop's colour is the plain mean of the
// pixels under its points; its error sums their differences from that mean, weighted by ink. A
// drop replaces the stored fit only with a strictly smaller error, so the first of two equals
// stays.
void FitDrop(const BgrImage& strokes, const std::vector<DropPoints>& drops, DropFits& fits, int32_t x, int32_t y) {
  const int32_t w = strokes.Width, h = strokes.Height;
  const size_t i = static_cast<size_t>(y) * w + x;
  const bool border = x < 5 || x > w - 6 || y < 5 || y > h - 6;
  const uint8_t* data = strokes.Data.data();
  for (size_t d = 0; d < drops.size(); ++d) {
    const DropPoints& drop = drops[d];
    const size_t n = drop.Dx.size();
    int32_t mB = 0, mG = 0, mR = 0;
    int64_t error = 0;
    if (!border) {
      // Every point lies inside the picture: no tests, and offsets instead
      // of coordinates.
      const uint8_t* corner = data + At(w, x - 5, y - 5);
      int32_t sB = 0, sG = 0, sR = 0;
      for (size_t k = 0; k < n; ++k) {
        const uint8_t* p = corner + drop.Offset[k];
        sB += p[0], sG += p[1], sR += p[2];
      }
      const int32_t count = static_cast<int32_t>(n);
      if (count > 0) mB = sB / count, mG = sG / count, mR = sR / count;
      for (size_t k = 0; k < n; ++k) {
        const uint8_t* p = corner + drop.Offset[k];
        error += (drop.Weight[k] * (std::abs(p[0] - mB) + std::abs(p[2] - mR) + std::abs(p[1] - mG))) >> 5;
      }
    } else {
      int64_t sum[3] = {0, 0, 0};
      int64_t count = 0;
      for (size_t k = 0; k < n; ++k) {
        const int32_t px = x - 5 + drop.Dx[k], py = y - 5 + drop.Dy[k];
        if (px < 0 || py < 0 || px > w - 2 || py > h - 2) continue;
        const uint8_t* p = data + At(w, px, py);
        sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        ++count;
      }
      // A drop that has no point inside the picture here gets a black mean.
      if (count > 0) {
        mB = static_cast<int32_t>(sum[0] / count);
        mG = static_cast<int32_t>(sum[1] / count);
        mR = static_cast<int32_t>(sum[2] / count);
      }
      for (size_t k = 0; k < n; ++k) {
        const int32_t px = x - 5 + drop.Dx[k], py = y - 5 + drop.Dy[k];
        if (px < 0 || py < 0 || px >= w || py >= h) continue;
        const uint8_t* p = data + At(w, px, py);
        error += (drop.Weight[k] * (std::abs(p[0] - mB) + std::abs(p[2] - mR) + std::abs(p[1] - mG))) >> 5;
      }
    }
    if (error < fits.Error[i]) {
      fits.Error[i] = static_cast<int32_t>(error);
      fits.Drop[i] = static_cast<uint8_t>(d);
      fits.Mean[3 * i] = static_cast<uint8_t>(mB);
      fits.Mean[3 * i + 1] = static_cast<uint8_t>(mG);
      fits.Mean[3 * i + 2] = static_cast<uint8_t>(mR);
    }
  }
}

// The HLS hue of one channel's value, on the 0..240 scale.
double HueToRgb(double m1, double m2, double h) {
  // Callers pass a hue of 0 .. 240 shifted by at most 80, so one turn brings it back into range.
  // The value then climbs from m1 to m2 until 40, stays there until 120, falls until 160 and rests
  // at m1.
  if (h < 0) h += 240;
  else if (h > 240) h -= 240;
  double v;
  if (h < 40) v = m1 + ((m2 - m1) * h + 20) / 40;
  else if (h < 120) v = m2;
  else if (h < 160) v = m1 + ((160 - h) * (m2 - m1) + 20) / 40;
  else v = m1;
  return ClipByte((static_cast<double>(RoundToInt32(v)) * 255 + 120) / 240.0);
}

}  // namespace

std::span<const uint8_t> Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes = OldPaintings::LoadResource(kDataName);
    // Checked once at loading, because MakeDrops and Finish index the data at fixed offsets
    // without further tests.
    if (bytes.size() != kDataSize) {
      throw DataError(std::string(kDataName) + " holds " + std::to_string(bytes.size()) + " bytes, not " +
                      std::to_string(kDataSize));
    }
    return bytes;
  }();
  return data;
}

// Runs k steps of seed = seed * 134775813 + 1, with 32-bit wrap, at once: the seed after k steps
// is A[k] * seed + C[k]. For k = 2, C is 134775814. Diffuse uses this to take eight draws from one
// state.
const Jumps& GeneratorJumps() {
  static const Jumps jumps = [] {
    Jumps j{};
    j.A[0] = 1, j.C[0] = 0;
    for (size_t k = 1; k < j.A.size(); ++k) {
      j.A[k] = j.A[k - 1] * 134775813u;
      j.C[k] = j.C[k - 1] * 134775813u + 1u;
    }
    return j;
  }();
  return jumps;
}

// Only the upper end is limited; a negative value keeps its low eight bits, so -1 becomes 255.
uint8_t ClipByte(double x) {
  if (x > 255) return 255;
  return static_cast<uint8_t>(static_cast<uint32_t>(RoundToInt32(x)) & 255u);
}

// Hue, lightness and saturation all use a 0 .. 240 scale. Pure red gives hue 0, L = 120 and S =
// 240; pure green has hue 80 and pure blue 160.
Hls ToHls(int32_t r, int32_t g, int32_t b) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const int32_t L = ToInt32(((mx + mn) * 240 + 255) / 510);
  // Greys leave here, before the divisions by d, by mx + mn (0 for black) and by 510 - mx - mn (0
  // for white). Their saturation of 0 sends FromHls to its grey branch.
  if (mx == mn) return {160, L, 0};
  const double d = mx - mn;
  const int32_t S = L <= 120 ? ToInt32((d * 240 + (mx + mn) * 0.5) / (mx + mn))
                             : ToInt32((d * 240 + (510 - mx - mn) * 0.5) / (510 - mx - mn));
  const int32_t rd = ToInt32(((mx - r) * 40 + 0.5 * d) / d);
  const int32_t gd = ToInt32(((mx - g) * 40 + 0.5 * d) / d);
  const int32_t bd = ToInt32(((mx - b) * 40 + 0.5 * d) / d);
  double h = r == mx ? bd - gd : g == mx ? 80 + rd - bd : 160 + gd - rd;
  if (h < 0) h += 240;
  else if (h > 240) h -= 240;
  return {RoundToInt32(h), L, S};
}

std::array<int32_t, 3> FromHls(int32_t h, int32_t l, int32_t s) {
  if (s == 0) {
    const int32_t v = ClipByte(l * 255 / 240.0);
    return {v, v, v};
  }
  const double m2 = l <= 120 ? (l * (s + 240) + 120) / 240.0 : l + s - (l * s + 120) / 240.0;
  const double m1 = 2.0 * l - m2;
  return {static_cast<int32_t>(HueToRgb(m1, m2, h + 80)), static_cast<int32_t>(HueToRgb(m1, m2, h)),
          static_cast<int32_t>(HueToRgb(m1, m2, h - 80))};
}

// Makes iterations + 1 passes. Each step compares a pixel with its eight neighbours, picks the
// closest in colour among those that differ by at least 4, and spreads colour onto it. The walk
// goes on in the chosen direction while the match is good and otherwise jumps to a random pixel.
// Points stay in 1 .. w - 2 and 1 .. h - 2, so that all eight neighbours exist.
void Diffuse(BgrImage& picture, int32_t blending, int32_t iterations, DelphiRandom& random,
             const EffectContext& context) {
  static constexpr int32_t kDx[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  static constexpr int32_t kDy[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  const int32_t w = picture.Width, h = picture.Height;
  if (w < 3 || h < 3) return;
  const Jumps& jumps = GeneratorJumps();
  int64_t offsets[8];
  for (int k = 0; k < 8; ++k) offsets[k] = (static_cast<int64_t>(kDy[k]) * w + kDx[k]) * 3;
  // Steps from one saturation boost to the next: blending 90 and iterations 50 give 25 - 45 + 210
  // = 190. Blending up to 255 keeps it above 0.
  const int32_t period = iterations / 2 - blending / 2 + 210;
  const int32_t low = blending / 5 + 5;
  const int64_t pixels = static_cast<int64_t>(w) * h;
  const int64_t all = (static_cast<int64_t>(iterations) + 1) * pixels;
  int32_t best = 10000, px = 0, py = 0, sx = 0, sy = 0;
  uint8_t* data = picture.Data.data();
  for (int32_t pass = 0; pass <= iterations; ++pass) {
    sx = -100;
    int32_t c = 0;
    for (int64_t s = 0; s <= pixels; ++s) {
      if ((s & 65535) == 0) {
        context.Checkpoint();
        context.ReportProgress(static_cast<int32_t>(std::min<int64_t>(99, (pass * pixels + s) * 100 / all)));
      }
      if (3 < best && best < blending) {
        px += sx, py += sy;
      } else {
        px = random.Next(w - 2) + 1, py = random.Next(h - 2) + 1;
      }
      if (px < 1 || px > w - 2 || py < 1 || py > h - 2) px = random.Next(w - 2) + 1, py = random.Next(h - 2) + 1;
      uint8_t* p = data + At(w, px, py);
      {
        // The picture is far larger than the caches and the walk moves a
        // pixel a step: the rows it may bring in next are asked for now, so
        // that the wait on memory overlaps this step's work.
        const int64_t row = static_cast<int64_t>(w) * 3;
        if (py >= 2) __builtin_prefetch(p - 2 * row - 3), __builtin_prefetch(p - 2 * row + 5);
        if (py + 2 < h) __builtin_prefetch(p + 2 * row - 3), __builtin_prefetch(p + 2 * row + 5);
      }
      const int32_t B = p[0], G = p[1], R = p[2];
      int32_t nB = B, nG = G, nR = R;
      // Raises saturation by 2 percent, up to 240: 100 becomes 102, while values below 50 stay as
      // they are because of the integer division.
      if (c == 0) {
        const Hls hls = ToHls(R, G, B);
        const auto rgb = FromHls(hls.H, hls.L, std::min(hls.S * 102 / 100, 240));
        nR = rgb[0], nG = rgb[1], nB = rgb[2];
      }
      if (++c == period) c = 0;
      // Eight draws below 3, all taken from the state before the choice.
      const uint32_t state = static_cast<uint32_t>(random.Seed);
      best = 500;
      int chosen = -1;
      for (int k = 0; k < 8; ++k) {
        const uint8_t* q = p + offsets[k];
        const int32_t d = std::abs(q[2] - R) + std::abs(q[1] - G) + std::abs(q[0] - B);
        // The high half of next * 3 is 0, 1 or 2. Added to the colour distance, it varies the
        // choice among similar neighbours; the <= lets the later of two equals win.
        const uint32_t next = jumps.A[k + 1] * state + jumps.C[k + 1];
        const int32_t j = static_cast<int32_t>((static_cast<uint64_t>(next) * 3u) >> 32);
        // Taken by masks rather than a branch: whether a neighbour wins
        // follows the picture and the draws, which no predictor can guess.
        const int32_t take = -static_cast<int32_t>((d >= 4) & (d + j <= best));
        best = (d & take) | (best & ~take);
        chosen = (k & take) | (chosen & ~take);
      }
      random.Seed = static_cast<int32_t>(jumps.A[8] * state + jumps.C[8]);
      if (chosen < 0) {
        // best is still 500 here, above any blending of up to 255, so the next step jumps to a
        // random point.
        sx = -100;
        continue;
      }
      sx = kDx[chosen], sy = kDy[chosen];
      // With blending 90, a best above 105 changes nothing, 24 to 105 gives both pixels their mix,
      // and up to 23 copies this pixel's colour onto the neighbour. In a mix, t is 1 on the steps
      // where s & 7 is 5, 6 or 7.
      if (best > blending + 15) continue;
      uint8_t* q = p + offsets[chosen];
      if (best > low) {
        const int32_t t = static_cast<int32_t>(s & 7) / 5;
        nB = std::min(255, (nB + q[0]) / 2 + t);
        nG = std::min(255, (nG + q[1]) / 2 + t);
        nR = std::min(255, (nR + q[2]) / 2 + t);
        Store(p[0], nB), Store(p[1], nG), Store(p[2], nR);
      }
      Store(q[0], nB), Store(q[1], nG), Store(q[2], nR);
    }
  }
}

// Shrinks the first 62500 data bytes, a 250 x 250 mask, to 10 x 10 and turns it by 18 degrees more
// for each of the ten drops. Low bytes mean much ink, 255 none. Each call gives the same masks, so
// the drop numbers EdgeDrops stores also fit those StampBlocks makes.
std::array<std::array<uint8_t, 100>, 10> MakeDrops() {
  const std::span<const uint8_t> data = Data();
  BgrImage brush(250, 250);
  for (size_t i = 0; i < 62500; ++i) brush.Data[3 * i + 2] = data[i];
  BgrImage small(10, 10);
  OldPaintings::ResizeBilinear(brush, small);
  auto at = [&](int32_t row, int32_t column) { return small.Data[static_cast<size_t>(row * 10 + column) * 3 + 2]; };
  std::array<std::array<uint8_t, 100>, 10> drops{};
  for (int32_t j = 0; j < 10; ++j) {
    const double theta = static_cast<double>(-18 * j) * 3.141592653589793 / 180;
    const double s = StableMath::Sin(theta), c = StableMath::Cos(theta);
    for (int32_t r = 0; r < 10; ++r) {
      for (int32_t q = 0; q < 10; ++q) {
        uint8_t v;
        if (j == 0) {
          v = at(r, q);
        } else if (j == 5) {
          v = at(9 - q, r);
        } else {
          // Coordinates are doubled so that the centre, between pixels 4 and 5, falls on a whole
          // number: q = 7 becomes 5, and without rotation (5 - 1) / 2 + 5 leads back to 7.
          const int32_t xs = (RoundToInt32((2 * q - 9) * c - (2 * r - 9) * s) - 1) / 2 + 5;
          const int32_t ys = (RoundToInt32((2 * q - 9) * s + (2 * r - 9) * c) - 1) / 2 + 5;
          v = xs < 0 || xs > 9 || ys < 0 || ys > 9 ? 255 : at(ys, xs);
        }
        drops[j][static_cast<size_t>(r * 10 + q)] = v;
      }
    }
  }
  return drops;
}

// The weights add up to 255 but the shift divides by 256, so colours come out slightly darker: 200
// with a = 0 gives 51000 >> 8 = 199. Mask bytes from 245 up count as bare, the same bound
// EdgeDrops uses when it collects points.
void BlendDrop(std::span<uint8_t> picture, size_t pos, int32_t a, std::span<const uint8_t> colour, size_t cpos) {
  if (a >= 245) return;
  for (size_t i = 0; i < 3; ++i) {
    picture[pos + i] = static_cast<uint8_t>((a * picture[pos + i] + colour[cpos + i] * (255 - a)) >> 8);
  }
}

void EdgeDrops(const BgrImage& strokes, BgrImage& layer, int32_t iterations, int32_t edgeIntensity,
               DelphiRandom& random, const CancelToken& cancel) {
  const int32_t w = strokes.Width, h = strokes.Height;
  if (w < 3 || h < 3) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Holds how far each pixel lies from the average of its eight neighbours, as a mean over the
  // channels. The border stays 0, and each range writes only its own rows.
  std::vector<uint8_t> detail(n, 0);
  WorkTeam team;
  team.ForRanges(h - 2, [&](int64_t first, int64_t end) {
    for (int64_t yy = first + 1; yy < end + 1; ++yy) {
      const int32_t y = static_cast<int32_t>(yy);
      for (int32_t x = 1; x < w - 1; ++x) {
        int32_t sum = 0;
        for (int ch = 0; ch < 3; ++ch) {
          int32_t around = 0;
          for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
              if (dx != 0 || dy != 0) around += strokes.Data[At(w, x + dx, y + dy) + ch];
            }
          }
          sum += std::abs(strokes.Data[At(w, x, y) + ch] - (around >> 3));
        }
        detail[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / 3);
      }
    }
  });

  const auto masks = MakeDrops();
  std::vector<DropPoints> drops(masks.size());
  for (size_t d = 0; d < masks.size(); ++d) {
    for (int32_t k = 0; k < 100; ++k) {
      if (masks[d][k] >= 245) continue;
      drops[d].Dx.push_back(k % 10);
      drops[d].Dy.push_back(k / 10);
      drops[d].Weight.push_back(255 - masks[d][k]);
      drops[d].Offset.push_back(static_cast<int64_t>(At(w, k % 10, k / 10)));
    }
  }
  // Error limits scale with the first drop's total weight: g is 25 * ink at iterations 0 and 5 *
  // ink at 100, so more iterations accept only closer fits.
  const int32_t ink = std::accumulate(drops[0].Weight.begin(), drops[0].Weight.end(), 0);
  const int32_t g = (125 - iterations) * ink / 5;
  DropFits fits(n);
  std::span<uint8_t> out(layer.Data);

  int32_t cool = 0;
  for (int32_t y = 0; y < h; ++y) {
    PauseGate::Wait();
    cancel.ThrowIfCancellationRequested();
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const int32_t thr = g + random.Next(g >> 3);
      const int32_t d = detail[i];
      if (d < 5) {
        if (cool > 0) --cool;
      } else {
        cool = 0;
      }
      // Next stands first so that it draws even while cool is above 0; swapping the operands would
      // shift the random sequence. At d = 0 the chance to pass is 3 in 100, at d = 50 it is 53 in
      // 100.
      if (random.Next(100) < 97 - d || cool != 0) continue;
      FitDrop(strokes, drops, fits, x, y);
      const int32_t e = fits.Error[i];
      if (e > thr) continue;
      // A very close fit starts a pause that flat pixels count down, from 20 at edgeIntensity 110;
      // a pixel with detail of 5 or more ends it.
      if (e <= thr >> 3) cool = 33 - (edgeIntensity >> 3);
      // Detail of 12 or more allows a shift of -1 or 0, detail 0 one of -7 .. 6.
      const int32_t span = 14 - std::min(d, 12);
      const int32_t ox = random.Next(span) - span / 2;
      const int32_t oy = random.Next(span) - span / 2;
      const auto& mask = masks[fits.Drop[i]];
      // The range shrinks by the shift at both ends, which keeps the mask index in 0 .. 9. A shift
      // of 5 or more leaves it empty and paints nothing.
      for (int32_t yy = std::max(0, y - 5 + std::abs(oy)); yy <= std::min(h - 1, y + 4 - std::abs(oy)); ++yy) {
        for (int32_t xx = std::max(0, x - 5 + std::abs(ox)); xx <= std::min(w - 1, x + 4 - std::abs(ox)); ++xx) {
          const int32_t a = mask[static_cast<size_t>((yy - y + 5 - oy) * 10 + (xx - x + 5 - ox))];
          BlendDrop(out, At(w, xx, yy), a, fits.Mean, 3 * i);
        }
      }
    }
  }

  StampBlocks(fits, detail, layer, g * 100 / 250);
}

void StampBlocks(DropFits& fits, std::span<const uint8_t> detail, BgrImage& layer, int32_t limit) {
  const int32_t w = layer.Width, h = layer.Height;
  const auto masks = MakeDrops();
  std::span<uint8_t> out(layer.Data);
  // Blocks of 10 x 10 points, each stamped with its best fits: the points
  // are taken by error (the first in column-major order among equals) while
  // the error stays within the limit.
  std::vector<std::pair<int32_t, int32_t>> picked;  // (error, column-major index)
  // Blocks start at 5, 15 and so on and end before the border, so the index below stays inside. A
  // picture under 20 pixels wide or high has none.
  for (int32_t by = h / 10 - 1; by >= 1; --by) {
    for (int32_t bx = w / 10 - 1; bx >= 1; --bx) {
      picked.clear();
      for (int32_t cx = 0; cx < 10; ++cx) {
        for (int32_t cy = 0; cy < 10; ++cy) {
          const size_t i = static_cast<size_t>(by * 10 - 5 + cy) * w + (bx * 10 - 5 + cx);
          if (fits.Error[i] <= limit) picked.emplace_back(fits.Error[i], cx * 10 + cy);
        }
      }
      std::sort(picked.begin(), picked.end());
      // Slots 100 downwards; the last used point is stamped first.
      for (size_t r = picked.size(); r-- > 0;) {
        const int32_t slot = 100 - static_cast<int32_t>(r);
        const int32_t x = bx * 10 - 5 + picked[r].second / 10, y = by * 10 - 5 + picked[r].second % 10;
        const size_t i = static_cast<size_t>(y) * w + x;
        fits.Error[i] = kNoFit;
        if (x == 0 || y == 0) continue;
        const auto& mask = masks[fits.Drop[i]];
        // On detailed spots the best three fits average two mixes. For m = 100, v = 255, b = 0 and
        // slot 100, t is 99, the even mix 177 and the weighted one 99, so the pixel becomes 138.
        const bool mixed = slot >= 98 && detail[i] >= 10;
        for (int32_t dy = 0; dy < 10; ++dy) {
          const int32_t yy = y - 5 + dy;
          if (yy < 0 || yy >= h) continue;
          for (int32_t dx = 0; dx < 10; ++dx) {
            const int32_t xx = x - 5 + dx;
            if (xx < 0 || xx >= w) continue;
            const int32_t b = mask[static_cast<size_t>(dy * 10 + dx)];
            const size_t pos = At(w, xx, yy);
            if (!mixed) {
              BlendDrop(out, pos, b, fits.Mean, 3 * i);
              continue;
            }
            if (b >= 240) continue;
            for (int ch = 0; ch < 3; ++ch) {
              const int32_t v = out[pos + ch], m = fits.Mean[3 * i + ch];
              const int32_t t = Clamp(99 - slot + m, 0, 255);
              out[pos + ch] = static_cast<uint8_t>(((t * 50 + v * 50) / 100 + ((b * v + (255 - b) * m) >> 8)) >> 1);
            }
          }
        }
      }
    }
  }
}

BgrImage& Finish(BgrImage& picture, const BgrImage* layer, const std::array<int32_t, 3>& mean,
                 int32_t edgeIntensity, int32_t brightness, int32_t paperTexture) {
  const int32_t w = picture.Width, h = picture.Height;
  // Runs from -42 to 42 percent for brightness 0 .. 255. A value of 100 goes to 58 at -42 and to
  // 165 at 42.
  const int32_t k = (brightness - 127) / 3;
  const std::span<const uint8_t> data = Data();
  const int32_t level = data[kDataSize - 1];
  WorkTeam team;
  team.ForRanges(h, [&](int64_t first, int64_t end) {
    for (int64_t y = first; y < end; ++y) {
      uint8_t* p = &picture.Data[At(w, 0, static_cast<int32_t>(y))];
      for (int32_t x = 0; x < w; ++x, p += 3) {
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t v = p[ch];
          p[ch] = static_cast<uint8_t>(Clamp(v + (k <= 0 ? k * v : k * (255 - v)) / 100, 0, 255));
        }
        const int32_t e = (p[0] + p[1] + p[2]) / 3;
        for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(Clamp(p[ch] + (p[ch] - e) * 12 / 100, 0, 255));
      }
    }
  });
  // Belongs between the two loops: it reads whole neighbourhoods, so the brightness has to be done
  // everywhere, and coming before the layer and the paper it leaves their contrast alone.
  OldPaintings::LocalContrast(picture, 25, mean);
  team.ForRanges(h, [&](int64_t first, int64_t end) {
    for (int64_t yy = first; yy < end; ++yy) {
      const int32_t y = static_cast<int32_t>(yy);
      // The paper repeats every 1023 columns and 767 rows.
      const uint8_t* paper = &data[kPaperOffset + static_cast<size_t>(y % 767) * kPaperWidth];
      uint8_t* p = &picture.Data[At(w, 0, y)];
      const uint8_t* l = layer != nullptr ? &layer->Data[At(w, 0, y)] : nullptr;
      for (int32_t x = 0; x < w; ++x, p += 3) {
        // Multiplies the layer in with a share of edgeIntensity / 255: v = 200, a layer byte of
        // 100 and edgeIntensity 110 give (145 * 200 + 110 * 78) / 255 = 147.
        if (l != nullptr && l[3 * x + 2] < 254) {
          for (int ch = 0; ch < 3; ++ch) {
            const int32_t v = p[ch];
            p[ch] = static_cast<uint8_t>(((255 - edgeIntensity) * v + edgeIntensity * (v * l[3 * x + ch] / 255)) / 255);
          }
        }
        // The last data byte is the level at which the paper changes nothing; lower paper bytes
        // lighten the pixel. With paperTexture 50, a difference of 51 adds 10.
        const int32_t u = (level - paper[x % 1023]) * paperTexture / 255;
        for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(Clamp(p[ch] + u, 0, 255));
      }
    }
  });
  return picture;
}

BgrImage Paint(const BgrImage& source, int32_t blending, int32_t edgeIntensity, int32_t iterations,
               int32_t brightness, int32_t paperTexture, EffectContext& context) {
  auto work = std::make_shared<BgrImage>(source.Clone());
  const int32_t w = work->Width, h = work->Height;
  if (w < 3 || h < 3) return std::move(*work);
  const std::array<int32_t, 3> mean = OldPaintings::MeanColour(source);
  DelphiRandom random = context.NewRandom(1969);

  // One live view for the whole run, so the function is never replaced
  // while the caller may be calling it: the plain work picture until the
  // drop layer is ready, then a finished copy of it. The copy is read
  // through std::atomic_ref, as the walk writes the picture meanwhile.
  struct Shown {
    std::shared_ptr<BgrImage> Work;
    std::shared_ptr<const BgrImage> Layer;
    std::array<int32_t, 3> Mean;
    int32_t EdgeIntensity, Brightness, PaperTexture;
    std::atomic<bool> Finishing{false};
  };
  auto shown = std::make_shared<Shown>();
  shown->Work = work;
  shown->Mean = mean;
  shown->EdgeIntensity = edgeIntensity, shown->Brightness = brightness, shown->PaperTexture = paperTexture;
  // The function shares ownership of shown, so the pictures stay alive if it is called after Paint
  // has returned.
  context.LiveView = [shown] {
    BgrImage& from = *shown->Work;
    BgrImage copy(from.Width, from.Height);
    for (size_t i = 0; i < copy.Data.size(); ++i) {
      copy.Data[i] = std::atomic_ref<uint8_t>(from.Data[i]).load(std::memory_order_relaxed);
    }
    // Pairs with the release store made once the layer is in place: a reader that sees true also
    // sees Layer.
    if (shown->Finishing.load(std::memory_order_acquire)) {
      Finish(copy, shown->Layer.get(), shown->Mean, shown->EdgeIntensity, shown->Brightness, shown->PaperTexture);
    }
    return copy.ToPixelBuffer(copy.Width, copy.Height);
  };

  // Edge settings of 0 .. 4 reach at most 10 through Apply's curve and so paint no layer; the walk
  // then starts with the generator's first draws.
  if (edgeIntensity > 10) {
    BgrImage strokes = OldPaintings::EdgeStrokes(source, 15, edgeIntensity / 20 + 180, edgeIntensity / 20 + 15,
                                                 context.Cancel);
    OldPaintings::LocalContrast(strokes, 35, mean);
    auto layer = std::make_shared<BgrImage>(w, h);
    std::fill(layer->Data.begin(), layer->Data.end(), uint8_t{255});
    EdgeDrops(strokes, *layer, iterations, edgeIntensity, random, context.Cancel);
    OldPaintings::LocalContrast(*layer, 35, mean);
    shown->Layer = std::move(layer);
  }
  shown->Finishing.store(true, std::memory_order_release);

  Diffuse(*work, blending, iterations, random, context);
  // The live view keeps copying the work picture, so it is finished on a copy.
  BgrImage result = work->Clone();
  Finish(result, shown->Layer.get(), mean, edgeIntensity, brightness, paperTexture);
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t blending, int32_t edges, int32_t iterations,
                  int32_t brightness, int32_t paper, EffectContext& context) {
  // Each curve bends at its own point: blending 35 gives 90 and 50 gives 128. Brightness 50 gives
  // 127, for which k in Finish is 0.
  const int32_t b = OldPaintings::Contrast(blending, 90, 35);
  const int32_t e = OldPaintings::Contrast(edges, 110, 43);
  const int32_t n = Clamp(iterations, 0, 100);
  const int32_t l = OldPaintings::Contrast(brightness, 140, 55);
  const int32_t t = OldPaintings::Contrast(paper, 50, 20);
  return OldPaintings::RunOnBgr(source, [&](BgrImage& picture) { return Paint(picture, b, e, n, l, t, context); });
}

namespace {
const EffectRegistration registration{311, &Apply};
}  // namespace

}  // namespace gr::OldWatercolor
