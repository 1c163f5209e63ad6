// The patch fill's guidance maps: how rare a pixel's colour is around the
// hole (and how textured it is), and the split of the surroundings into two
// colour regions with a side map interpolated into the hole.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/retouch/EraserPlanes.h"
#include "core/retouch/PatchFill.h"

namespace gr::SmartEraser {
namespace {

// Builds two guides from the pixels around a hole. RarityMap divides the image into blocks, finds
// the colours common in the band near each one, and scores known pixels from 0 to 1 by how far
// their colour or texture departs from that. SplitRegions tries to divide the band into two colour
// classes, labels the known pixels and solves for a side value in the hole. It stores Side and
// Labels in the level only if the split is convincing, and RegionCost later reads them. Classify
// depends on the class means that SplitRegions sets.
constexpr int32_t kKeys = 4096;
// Caps histogram memory: 32768 blocks times 4096 two-byte counters is 256 MiB.
constexpr int32_t kMaxBlocks = 32768;
// Chunk limits depend only on the number of items, not on the threads, so floating-point partial
// sums can be merged in a fixed order.
constexpr int64_t kChunk = 4096;

// Extracts one of the key's three 4-bit levels: key 0x3A7 with k = 1 gives 10.
int32_t Nibble(int32_t key, int32_t k) { return (key >> (4 * k)) & 15; }

// Calls visit(neighbour) for the key and its existing neighbours in the
// 16 x 16 x 16 key grid.
template <typename Visit>
void KeyAndNeighbours(int32_t key, Visit visit) {
  visit(key);
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t step = 1 << (4 * k);
    // Without the range tests a step would carry into the next channel: 0x00F + 1 is 0x010, a
    // quite different colour. A key at a corner of the grid has 3 neighbours, an inner one 6.
    if (Nibble(key, k) > 0) visit(key - step);
    if (Nibble(key, k) < 15) visit(key + step);
  }
}

// The block grid of the rarity map and its band counts.
struct Blocks {
  int32_t Side = 8, Across = 0, Down = 0;
  std::vector<int32_t> BandCount;  // per block
  std::vector<int32_t> Number;     // per block: index among blocks with band pixels, or -1
  int32_t Numbered = 0;

  // With Side 8 and Across 5, pixel (17, 9) lies in block 2 + 1 * 5 = 7.
  int32_t Of(int32_t x, int32_t y) const { return x / Side + (y / Side) * Across; }
};

Blocks CountBlocks(const std::vector<uint8_t>& band, int32_t w, int32_t h, int32_t side) {
  Blocks b;
  b.Side = side;
  // Rounds up, so the last column and row of blocks may be narrower: w = 100 with side 8 gives 13
  // blocks, the last one 4 pixels wide.
  b.Across = (w + side - 1) / side, b.Down = (h + side - 1) / side;
  b.BandCount.assign(static_cast<size_t>(b.Across) * static_cast<size_t>(b.Down), 0);
  // One task handles a whole row of blocks, so no two tasks increment the same counter.
  WorkTeam().For(b.Down, [&](int64_t by) {
    const int32_t y0 = static_cast<int32_t>(by) * side, y1 = std::min(h, y0 + side);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (band[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w)] != 0) {
          ++b.BandCount[static_cast<size_t>(b.Of(x, y))];
        }
      }
    }
  });
  b.Number.assign(b.BandCount.size(), -1);
  for (size_t i = 0; i < b.BandCount.size(); ++i) {
    if (b.BandCount[i] > 0) b.Number[i] = b.Numbered++;
  }
  return b;
}

// Sums of a plane over a (2r + 1)-wide window along rows, zero outside.
template <typename T, typename S>
void WindowSumRows(const std::vector<T>& in, std::vector<S>& out, int32_t w, int32_t h, int32_t r) {
  WorkTeam().For(h, [&](int64_t y) {
    const T* row = in.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    S* o = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    S sum = 0;
    for (int32_t x = 0; x < std::min(r, w); ++x) sum += static_cast<S>(row[x]);
    for (int32_t x = 0; x < w; ++x) {
      if (x + r < w) sum += static_cast<S>(row[x + r]);
      if (x - r - 1 >= 0) sum -= static_cast<S>(row[x - r - 1]);
      o[x] = sum;
    }
  });
}

// The same along columns, in strips of 64 columns.
template <typename T, typename S>
void WindowSumColumns(const std::vector<T>& in, std::vector<S>& out, int32_t w, int32_t h, int32_t r) {
  WorkTeam().For((w + 63) / 64, [&](int64_t strip) {
    const int32_t x0 = static_cast<int32_t>(strip) * 64, x1 = std::min(w, x0 + 64);
    std::vector<S> sum(static_cast<size_t>(x1 - x0), 0);
    const auto add = [&](int32_t y, int sign) {
      const T* row = in.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int32_t x = x0; x < x1; ++x) sum[static_cast<size_t>(x - x0)] += static_cast<S>(sign) * static_cast<S>(row[x]);
    };
    for (int32_t y = 0; y < std::min(r, h); ++y) add(y, 1);
    for (int32_t y = 0; y < h; ++y) {
      if (y + r < h) add(y + r, 1);
      if (y - r - 1 >= 0) add(y - r - 1, -1);
      std::copy(sum.begin(), sum.end(), out.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x0)));
    }
  });
}

}  // namespace

// Starts from a third of e, at least 8, and doubles the side until the numbered blocks fit the
// limit. It ends at the latest when one block covers the image.
int32_t PatchFill::RarityBlockSide(const std::vector<uint8_t>& band, int32_t w, int32_t h, int32_t e) {
  int32_t side = std::max(8, e / 3);
  while (CountBlocks(band, w, h, side).Numbered > kMaxBlocks) side *= 2;
  return side;
}

// Returns a cost from 0 to 1 per pixel, with hole pixels at 0. Colour rarity comes first, texture
// can only raise it, and the local baseline is subtracted last because it needs the combined
// values. A band without pixels gives a map of zeros.
std::vector<float> PatchFill::RarityMap(const Level& level, const std::vector<uint8_t>& band, int32_t e) {
  const int32_t w = level.Width, h = level.Height;
  const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<float> rarity(size, 0.0f);
  const Blocks blocks = CountBlocks(band, w, h, RarityBlockSide(band, w, h, e));
  if (blocks.Numbered == 0) return rarity;
  const int32_t side = blocks.Side;
  const size_t blockCount = blocks.BandCount.size();

  // Histograms of the band's colour keys, spread to neighbouring keys.
  std::vector<uint16_t> histogram(static_cast<size_t>(blocks.Numbered) * kKeys, 0);
  WorkTeam().For(blocks.Down, [&](int64_t by) {
    const int32_t y0 = static_cast<int32_t>(by) * side, y1 = std::min(h, y0 + side);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (band[i] == 0) continue;
        // Number cannot be -1 here, since this very pixel was counted in its block.
        uint16_t* counts = histogram.data() + static_cast<size_t>(blocks.Number[static_cast<size_t>(blocks.Of(x, y))]) * kKeys;
        KeyAndNeighbours(ColourKey12(level.Pixels[i]), [&](int32_t key) {
          // Stops at the largest 16-bit value instead of wrapping round to zero, which would make
          // a very common colour look absent.
          if (counts[key] < 65535) ++counts[key];
        });
      }
    }
  });
  // The significant colours of every block with more than 7 band pixels.
  std::vector<std::vector<int32_t>> significant(blockCount);
  for (size_t b = 0; b < blockCount; ++b) {
    const int32_t n = blocks.BandCount[b];
    if (n <= 7) continue;
    const uint16_t* counts = histogram.data() + static_cast<size_t>(blocks.Number[b]) * kKeys;
    // A colour needs about 2 % of the block's band pixels, and at least 2 of them: n = 400 asks
    // for 8, n = 64 for 2.
    const int32_t limit = std::max(2, n / 50);
    for (int32_t key = 0; key < kKeys; ++key) {
      if (counts[key] >= limit) significant[b].push_back(key);
    }
  }
  // Only the lists of significant keys are needed from here on, and the histograms are by far the
  // largest buffer.
  ReleaseStorage(histogram);

  const float numerator = F(1.5 * e + 2.0 * side);
  // The radius in block units: e = 60 gives side 20, so (90 + 40) / 20 = 6.5 blocks and a reach of
  // 7.
  const double rho = static_cast<double>(numerator) / side;
  const int32_t reach = static_cast<int32_t>(std::ceil(rho));
  const double rho2 = rho * rho;
  // Calls visit(block) for the blocks within the radius of (bx, by).
  const auto nearby = [&](int32_t bx, int32_t by, int32_t minBand, auto visit) {
    for (int32_t ky = std::max(0, by - reach); ky <= std::min(blocks.Down - 1, by + reach); ++ky) {
      for (int32_t kx = std::max(0, bx - reach); kx <= std::min(blocks.Across - 1, bx + reach); ++kx) {
        const size_t k = static_cast<size_t>(kx) + static_cast<size_t>(ky) * static_cast<size_t>(blocks.Across);
        if (blocks.BandCount[k] < minBand) continue;
        // Cuts the square scan down to a disc: for a radius of 6.5, offset (6, 2) has 40 <= 42.25
        // and counts, while (6, 3) has 45 and does not.
        if (static_cast<double>((kx - bx) * (kx - bx) + (ky - by) * (ky - by)) > rho2) continue;
        visit(k);
      }
    }
  };

  // Colour rarity: the distance to the nearest common colour around.
  WorkTeam().For(blocks.Down, [&](int64_t row) {
    const int32_t by = static_cast<int32_t>(row);
    // These scratch arrays belong to one block row, so parallel rows do not share them.
    std::vector<int32_t> seen(kKeys, 0);
    std::vector<float> cache(kKeys);
    std::vector<uint8_t> cached(kKeys);
    for (int32_t bx = 0; bx < blocks.Across; ++bx) {
      std::vector<int32_t> order;
      int32_t m = 0;
      nearby(bx, by, 8, [&](size_t k) {
        ++m;
        for (int32_t key : significant[k]) {
          // Counts in how many nearby blocks a key is significant; order remembers the keys
          // touched, so that only those need resetting.
          if (seen[static_cast<size_t>(key)]++ == 0) order.push_back(key);
        }
      });
      std::vector<std::pair<int32_t, float>> common;
      for (int32_t key : order) {
        const int32_t count = seen[static_cast<size_t>(key)];
        // Resets the counter before any early exit from the loop body, so the next block starts
        // from zeros.
        seen[static_cast<size_t>(key)] = 0;
        if (static_cast<float>(count) < 0.2f * static_cast<float>(m)) continue;
        const float share = static_cast<float>(count) / static_cast<float>(m);
        // A colour found in half of the nearby blocks or more has no penalty, one in 20 % has the
        // full 1, and a share of 0.35 gives 0.5.
        common.emplace_back(key, 1.0f - Clamp((share - 0.2f) / 0.3f, 0.0f, 1.0f));
      }
      // The common colours differ from block to block, so costs remembered per key are valid for
      // one block only.
      std::fill(cached.begin(), cached.end(), 0);
      const int32_t x0 = bx * side, y0 = by * side;
      for (int32_t y = y0; y < std::min(h, y0 + side); ++y) {
        for (int32_t x = x0; x < std::min(w, x0 + side); ++x) {
          const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
          if (level.Hole[i] != 0) continue;
          const int32_t t = ColourKey12(level.Pixels[i]);
          if (cached[static_cast<size_t>(t)] == 0) {
            // Also the result when there are no common colours at all, so the cost never exceeds
            // 1.
            float best = 1.0f;
            for (const auto& [c, penalty] : common) {
              const int32_t d = std::max({std::abs(Nibble(c, 0) - Nibble(t, 0)), std::abs(Nibble(c, 1) - Nibble(t, 1)),
                                          std::abs(Nibble(c, 2) - Nibble(t, 2))});
              // One level of difference is free; two levels from a colour without penalty cost
              // 0.5, and three or more cost 1.
              best = std::min(best, penalty + 0.5f * static_cast<float>(std::max(0, d - 1)));
            }
            cache[static_cast<size_t>(t)] = best;
            cached[static_cast<size_t>(t)] = 1;
          }
          rarity[i] = cache[static_cast<size_t>(t)];
        }
      }
    }
  });

  // Texture: strong local gradients make a pixel expensive too.
  std::vector<int32_t> g(size, 0), rows(size, 0), sums(size, 0);
  WorkTeam().For(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
      const int32_t luma = Luma(level.Pixels[i]);
      int32_t v = 0;
      // Adds the brightness steps to the left and upper neighbours; the first column and row
      // simply lack one of them.
      if (x > 0) v += std::abs(luma - Luma(level.Pixels[i - 1]));
      if (y > 0) v += std::abs(luma - Luma(level.Pixels[i - static_cast<size_t>(w)]));
      g[i] = v;
    }
  });
  // Two passes of radius 2 give the gradient sum over a 5 x 5 square, hence the division by 25
  // further down.
  WindowSumRows(g, rows, w, h, 2);
  WindowSumColumns(rows, sums, w, h, 2);
  constexpr int32_t kLevels = 51001;
  std::vector<std::atomic<int64_t>> texture(kLevels);
  WorkTeam().For((w + 63) / 64, [&](int64_t strip) {
    // Each strip counts privately and then adds its nonzero counters to the shared ones. Integer
    // additions give the same totals in whatever order the strips finish, so relaxed atomics
    // suffice.
    std::vector<int64_t> local(kLevels, 0);
    const int32_t x0 = static_cast<int32_t>(strip) * 64, x1 = std::min(w, x0 + 64);
    bool any = false;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = x0; x < x1; ++x) {
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (band[i] != 0) ++local[static_cast<size_t>(std::min(sums[i], kLevels - 1))], any = true;
      }
    }
    if (!any) return;
    for (size_t k = 0; k < local.size(); ++k) {
      if (local[k] != 0) texture[k].fetch_add(local[k], std::memory_order_relaxed);
    }
  });
  int64_t total = 0;
  for (const auto& t : texture) total += t.load(std::memory_order_relaxed);
  int64_t cumulative = 0;
  int32_t k70 = 0;
  for (int32_t k = 0; k < kLevels; ++k) {
    cumulative += texture[static_cast<size_t>(k)].load(std::memory_order_relaxed);
    // Finds the lowest level at which more than 70 % of the band's pixels are covered: of 1000
    // pixels, the level where the count first reaches 701.
    if (cumulative > 7 * total / 10) {
      k70 = k;
      break;
    }
  }
  // Adding 4 keeps the divisor above zero in a perfectly flat band and keeps faint noise from
  // counting as texture there.
  const float threshold = static_cast<float>(k70) / 25.0f + 4.0f;
  WorkTeam().For(h, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(w);
    for (size_t i = start; i < start + static_cast<size_t>(w); ++i) {
      if (level.Hole[i] != 0) continue;
      const float mean = static_cast<float>(sums[i]) / 25.0f;
      // With threshold 10, a mean gradient up to 20 costs nothing, 27.5 costs 0.5, and 35 or more
      // costs 1. The larger of colour and texture cost wins.
      rarity[i] = std::max(rarity[i], Clamp((mean / threshold - 2.0f) / 1.5f, 0.0f, 1.0f));
    }
  });

  // Local baseline: what is usual around a block costs nothing.
  std::vector<float> blockMean(blockCount, 0.0f);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
      if (band[i] == 0) continue;
      const size_t b = static_cast<size_t>(blocks.Of(x, y));
      // Averages over band pixels only. All block means are complete before the next loop rewrites
      // rarity, so no block sees values that were already rebased.
      blockMean[b] += rarity[i] / static_cast<float>(blocks.BandCount[b]);
    }
  }
  WorkTeam().For(blocks.Down, [&](int64_t row) {
    const int32_t by = static_cast<int32_t>(row);
    for (int32_t bx = 0; bx < blocks.Across; ++bx) {
      float sum = 0.0f;
      int32_t count = 0;
      nearby(bx, by, 8, [&](size_t k) { sum += blockMean[k], ++count; });
      if (count == 0) continue;
      // The cap of 0.9 keeps the divisor below at 0.1 or more, so the rescaling cannot divide by
      // zero.
      const float base = std::min(0.9f, 1.5f * (sum / static_cast<float>(count)));
      const int32_t x0 = bx * side, y0 = by * side;
      for (int32_t y = y0; y < std::min(h, y0 + side); ++y) {
        for (int32_t x = x0; x < std::min(w, x0 + side); ++x) {
          float& r = rarity[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w)];
          // Moves the baseline to 0 and keeps 1 at 1: a mean of 0.2 gives base 0.3, and a cost of
          // 0.65 becomes 0.35 / 0.7 = 0.5.
          r = std::max(0.0f, (r - base) / (1.0f - base));
        }
      }
    }
  });
  return rarity;
}

// Colour differences weigh more than brightness: a grey that gets 50 lighter moves only by 20,
// along the third axis, while 50 more red alone moves the first axis by 50.
std::array<float, 3> PatchFill::Feature(uint32_t pixel) {
  const float r = static_cast<float>((pixel >> 16) & 255u), g = static_cast<float>((pixel >> 8) & 255u),
              b = static_cast<float>(pixel & 255u);
  return {r - g, b - g, 0.4f * (r + g + b) / 3.0f};
}

// Returns the squared distance, which is enough for comparisons; code that needs a length takes
// the root itself.
float PatchFill::FeatureDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Returns class 0 or 1, or 255 when undecided. The distances are squared, so one mean must be more
// than about 1.41 times as far away as the other: 100 against 201 decides, 100 against 200 does
// not.
uint8_t PatchFill::Classify(uint32_t pixel) const {
  const std::array<float, 3> f = Feature(pixel);
  const float d0 = FeatureDistance(f, ClassMean0), d1 = FeatureDistance(f, ClassMean1);
  if (d1 > 2.0f * d0) return 0;
  if (d0 > 2.0f * d1) return 1;
  return 255;
}

// Compares the label of p with the side value at q, where 255 stands for class 0 and 0 for class
// 1. With RegionWeight 100 and a side of 204, label 0 costs 19 and label 1 costs 79. An undecided
// pixel pays the cheaper of the two. Cur must already hold Side and Labels.
int32_t PatchFill::RegionCost(int32_t p, int32_t q) const {
  const int32_t s = Cur->Side[static_cast<size_t>(q)];
  const uint8_t label = Cur->Labels[static_cast<size_t>(p)];
  if (label == 0) return (RegionWeight * (255 - s)) >> 8;
  if (label == 1) return (RegionWeight * s) >> 8;
  return (RegionWeight * std::min(s, 255 - s)) >> 8;
}

// Returns false as soon as the band does not look like two regions. The level is untouched in that
// case, but ClassMean0 and ClassMean1 may already have been overwritten.
bool PatchFill::SplitRegions(Level& level, const std::vector<uint8_t>& band, const std::vector<int32_t>& d0) {
  const int32_t w = level.Width, h = level.Height;
  const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<int32_t> bandList;
  for (size_t i = 0; i < size; ++i) {
    if (band[i] != 0) bandList.push_back(static_cast<int32_t>(i));
  }
  if (bandList.size() < 64) return false;
  const int64_t n = static_cast<int64_t>(bandList.size());

  // Colours smoothed over the known pixels of each 5 x 5 square.
  std::vector<uint32_t> smooth(size, 0);
  WorkTeam().For(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    std::vector<std::array<int32_t, 5>> column(static_cast<size_t>(w), {0, 0, 0, 0, 0});
    for (int32_t yy = std::max(0, y - 2); yy <= std::min(h - 1, y + 2); ++yy) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(yy) * static_cast<size_t>(w);
        if (level.Hole[i] != 0) continue;
        const uint32_t p = level.Pixels[i];
        auto& k = column[static_cast<size_t>(x)];
        for (size_t c = 0; c < 4; ++c) k[c] += static_cast<int32_t>((p >> (8 * c)) & 255u);
        ++k[4];
      }
    }
    std::array<int32_t, 5> run{0, 0, 0, 0, 0};
    const auto add = [&](int32_t x, int sign) {
      for (size_t c = 0; c < 5; ++c) run[c] += sign * column[static_cast<size_t>(x)][c];
    };
    for (int32_t x = 0; x < std::min(2, w); ++x) add(x, 1);
    for (int32_t x = 0; x < w; ++x) {
      if (x + 2 < w) add(x + 2, 1);
      if (x - 3 >= 0) add(x - 3, -1);
      const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
      // Hole pixels keep the value 0, and the labelling below skips them.
      if (level.Hole[i] != 0 || run[4] == 0) continue;
      uint32_t out = 0;
      // Adding half the count rounds to nearest: a sum of 53 over 5 pixels gives 55 / 5 = 11.
      for (size_t c = 0; c < 4; ++c) out |= static_cast<uint32_t>((run[c] + run[4] / 2) / run[4]) << (8 * c);
      smooth[i] = out;
    }
  });

  std::vector<std::array<float, 3>> features(bandList.size());
  const int64_t chunks = (n + kChunk - 1) / kChunk;
  WorkTeam().For(chunks, [&](int64_t c) {
    for (int64_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
      features[static_cast<size_t>(i)] = Feature(smooth[static_cast<size_t>(bandList[static_cast<size_t>(i)])]);
    }
  });

  // Principal axis of the band's features, then two-means along it.
  std::array<double, 3> mu{0, 0, 0};
  for (const auto& f : features) {
    for (size_t k = 0; k < 3; ++k) mu[k] += f[k];
  }
  for (double& m : mu) m /= static_cast<double>(n);
  std::array<std::array<double, 3>, 3> scatter{};
  for (const auto& f : features) {
    for (size_t a = 0; a < 3; ++a) {
      for (size_t b = 0; b < 3; ++b) scatter[a][b] += (f[a] - mu[a]) * (f[b] - mu[b]);
    }
  }
  // Power iteration: multiplying by the scatter matrix again and again turns v towards the
  // direction of greatest variation. Once v has unit length, lambda approaches the scatter along
  // that direction.
  std::array<double, 3> v{1, 1, 1};
  double lambda = 0;
  for (int iteration = 0; iteration < 12; ++iteration) {
    std::array<double, 3> cv{0, 0, 0};
    for (size_t a = 0; a < 3; ++a) {
      for (size_t b = 0; b < 3; ++b) cv[a] += scatter[a][b] * v[b];
    }
    lambda = std::sqrt(cv[0] * cv[0] + cv[1] * cv[1] + cv[2] * cv[2]);
    // Nothing to split, for instance when all features are equal; it also avoids the division by
    // zero below.
    if (lambda == 0) return false;
    for (size_t a = 0; a < 3; ++a) v[a] = cv[a] / lambda;
  }
  const double spread = std::sqrt(lambda / static_cast<double>(n));
  for (size_t k = 0; k < 3; ++k) {
    // Starts the two means one standard deviation to either side of the centre, along the main
    // axis.
    ClassMean0[k] = F(mu[k] - v[k] * spread);
    ClassMean1[k] = F(mu[k] + v[k] * spread);
  }
  struct Partial {
    std::array<double, 3> Sum0{}, Sum1{};
    int64_t Count0 = 0, Count1 = 0;
  };
  int64_t smaller = 0;
  for (int iteration = 0; iteration < 8; ++iteration) {
    // Each chunk sums on its own and the results are merged in chunk order, so rounding, and with
    // it the split, does not depend on scheduling.
    std::vector<Partial> partial(static_cast<size_t>(chunks));
    WorkTeam().For(chunks, [&](int64_t c) {
      Partial& p = partial[static_cast<size_t>(c)];
      for (int64_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
        const auto& f = features[static_cast<size_t>(i)];
        // A tie goes to class 0, so each feature is counted exactly once.
        const bool first = FeatureDistance(f, ClassMean0) <= FeatureDistance(f, ClassMean1);
        for (size_t k = 0; k < 3; ++k) (first ? p.Sum0 : p.Sum1)[k] += f[k];
        ++(first ? p.Count0 : p.Count1);
      }
    });
    Partial all;
    for (const Partial& p : partial) {
      for (size_t k = 0; k < 3; ++k) all.Sum0[k] += p.Sum0[k], all.Sum1[k] += p.Sum1[k];
      all.Count0 += p.Count0, all.Count1 += p.Count1;
    }
    // An empty class has no mean, and a band that falls into one class has no two regions.
    if (all.Count0 == 0 || all.Count1 == 0) return false;
    for (size_t k = 0; k < 3; ++k) {
      ClassMean0[k] = F(all.Sum0[k] / static_cast<double>(all.Count0));
      ClassMean1[k] = F(all.Sum1[k] / static_cast<double>(all.Count1));
    }
    smaller = std::min(all.Count0, all.Count1);
  }
  const float separation = std::sqrt(FeatureDistance(ClassMean0, ClassMean1));
  double spreadSum = 0;
  for (const auto& f : features) spreadSum += std::min(FeatureDistance(f, ClassMean0), FeatureDistance(f, ClassMean1));
  const double rms = std::sqrt(spreadSum / static_cast<double>(n));
  // Accepts the split only if the means lie at least twice the typical deviation and at least 24
  // apart, and the smaller class holds an eighth of the band. With rms 10, a separation of 24
  // passes; of 800 pixels, the smaller class needs 100.
  if (2.0 * rms > separation || separation < 24.0f || 8 * smaller < n) return false;

  std::vector<uint8_t> labels(size, 255);
  WorkTeam().For(h, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(w);
    for (size_t i = start; i < start + static_cast<size_t>(w); ++i) {
      if (level.Hole[i] == 0) labels[i] = Classify(smooth[i]);
    }
  });
  // Ring labels: the majority of the two classes around each band pixel.
  std::vector<uint8_t> ringLabel(size, 255);
  WorkTeam().For(chunks, [&](int64_t chunk) {
    for (int64_t k = chunk * kChunk; k < std::min(n, (chunk + 1) * kChunk); ++k) {
      const int32_t q = bandList[static_cast<size_t>(k)];
      const int32_t x = q % w, y = q / w;
      int32_t zeros = 0, ones = 0;
      for (int32_t yy = std::max(0, y - 2); yy <= std::min(h - 1, y + 2); ++yy) {
        for (int32_t xx = std::max(0, x - 2); xx <= std::min(w - 1, x + 2); ++xx) {
          const uint8_t l = labels[static_cast<size_t>(xx) + static_cast<size_t>(yy) * static_cast<size_t>(w)];
          // Hole pixels and undecided ones carry 255 and vote for neither class; a tie leaves the
          // ring label at 255.
          zeros += l == 0, ones += l == 1;
        }
      }
      ringLabel[static_cast<size_t>(q)] = zeros > ones ? 0 : (ones > zeros ? 1 : 255);
    }
  });
  float cx = 0.0f, cy = 0.0f;
  {
    double sx = 0, sy = 0, count = 0;
    for (size_t i = 0; i < size; ++i) {
      if (level.Hole[i] != 0) sx += static_cast<double>(i % static_cast<size_t>(w)), sy += static_cast<double>(i / static_cast<size_t>(w)), count += 1;
    }
    // The centre of the hole is the pivot for the angles below, so sorting by angle walks once
    // around the hole.
    cx = F(sx / count), cy = F(sy / count);
  }
  struct RingPixel {
    double Angle;
    uint8_t Label;
  };
  std::vector<RingPixel> ring;
  for (size_t i = 0; i < size; ++i) {
    if (d0[i] < 6 || d0[i] > 9 || ringLabel[i] == 255) continue;
    const float x = static_cast<float>(i % static_cast<size_t>(w)), y = static_cast<float>(i / static_cast<size_t>(w));
    ring.push_back({StableMath::Atan2(y - cy, x - cx), ringLabel[i]});
  }
  if (ring.size() < 16) return false;
  // A stable sort keeps pixels with equal angles in image order, which makes the runs
  // reproducible.
  std::stable_sort(ring.begin(), ring.end(), [](const RingPixel& a, const RingPixel& b) { return a.Angle < b.Angle; });
  int32_t longRuns = 0;
  size_t runStart = 0;
  // Going one past the end closes the last run. Runs of 5 or fewer are not counted, though they
  // still cut the run around them in two.
  for (size_t i = 1; i <= ring.size(); ++i) {
    if (i < ring.size() && ring[i].Label == ring[runStart].Label) continue;
    if (i - runStart > 5) ++longRuns;
    runStart = i;
  }
  // One border across the hole gives two arcs, or three runs when an arc is cut where the angle
  // jumps from pi to -pi. More than four means the regions are too mixed up for a simple split.
  if (longRuns > 4) return false;

  // The side field: the known labels interpolated harmonically into the hole.
  std::vector<float> field(size, 0.0f);
  for (size_t i = 0; i < size; ++i) {
    if (level.Hole[i] != 0) continue;
    // Class 0 is 1, class 1 is 0 and undecided pixels sit halfway; these are the fixed values
    // around the hole.
    field[i] = labels[i] == 0 ? 1.0f : (labels[i] == 1 ? 0.0f : 0.5f);
  }
  const std::array<int32_t, 4> box = SolverBox(level.Hole, w, h, Size);
  const Rect r{box[0], box[1], box[2], box[3]};
  if (!r.IsEmpty()) {
    const size_t boxSize = static_cast<size_t>(r.Width()) * static_cast<size_t>(r.Height());
    // With zero gradients the solver draws each hole pixel to the mean of its neighbours, so the
    // field passes smoothly from one class to the other.
    std::vector<std::vector<float>> gx(1, std::vector<float>(boxSize, 0.0f)), gy = gx;
    std::vector<std::vector<float>> s{Crop(field, w, r)};
    SolvePoisson(Crop(level.Hole, w, r), r.Width(), r.Height(), w, h, gx, gy, s, Size, 1);
    Paste(field, w, r, s[0]);
  }
  std::vector<uint8_t> side(size);
  for (size_t i = 0; i < size; ++i) {
    // Steepens the transition around the middle: 0.7 becomes 0.8 and is stored as 204, while
    // values below 1/6 or above 5/6 saturate at 0 or 255.
    side[i] = static_cast<uint8_t>(RoundEven(Clamp((field[i] - 0.5f) * 1.5f + 0.5f, 0.0f, 1.0f) * 255.0f));
  }

  if (!level.Guess.empty()) {
    // Where the guess clearly shows one class, lean the side towards it.
    std::vector<float> lean(size);
    for (size_t i = 0; i < size; ++i) lean[i] = side[i];
    WorkTeam().For(h, [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row);
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (level.Hole[i] == 0) continue;
        std::array<int32_t, 5> sum{0, 0, 0, 0, 0};
        for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
          for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
            const uint32_t p = level.Guess[static_cast<size_t>(xx) + static_cast<size_t>(yy) * static_cast<size_t>(w)];
            for (size_t c = 0; c < 4; ++c) sum[c] += static_cast<int32_t>((p >> (8 * c)) & 255u);
            ++sum[4];
          }
        }
        uint32_t g = 0;
        for (size_t c = 0; c < 4; ++c) g |= static_cast<uint32_t>((sum[c] + sum[4] / 2) / sum[4]) << (8 * c);
        const std::array<float, 3> f = Feature(g);
        const float e0 = std::sqrt(FeatureDistance(f, ClassMean0)), e1 = std::sqrt(FeatureDistance(f, ClassMean1));
        if (std::min(e0, e1) > 0.75f * separation) {
          // The guess resembles neither class here, so the side becomes neutral instead of leaning
          // on a poor match.
          lean[i] = 127.5f;
          continue;
        }
        // The relative gap between the distances sets the pull: 10 against 30 gives 0.5 and the
        // full pull, 20 against 30 gives 0.2 and about 0.14, and up to 0.15 there is none. The
        // small constant prevents a division of zero by zero.
        const float t = Clamp((std::fabs(e0 - e1) / (e0 + e1 + 0.001f) - 0.15f) / 0.35f, 0.0f, 1.0f);
        const float s = side[i];
        // Moves the side towards 255 for class 0 and towards 0 for class 1: from 100 with t = 0.5
        // it goes to 177.5 or 50.
        lean[i] = e1 > e0 ? s + t * (255.0f - s) : s - t * s;
      }
    });
    // Smooths the leaned values over hole pixels only. This needs its own pass, because it reads
    // neighbours that the first pass must have finished; count is at least 1, since the pixel
    // itself is in the hole.
    WorkTeam().For(h, [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row);
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (level.Hole[i] == 0) continue;
        float sum = 0.0f;
        int32_t count = 0;
        for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
          for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
            const size_t k = static_cast<size_t>(xx) + static_cast<size_t>(yy) * static_cast<size_t>(w);
            if (level.Hole[k] != 0) sum += lean[k], ++count;
          }
        }
        side[i] = static_cast<uint8_t>(RoundEven(sum / static_cast<float>(count)));
      }
    });
  }
  // Stored together at the very end, so a rejected split never leaves the level with only one of
  // the two maps.
  level.Side = std::move(side);
  level.Labels = std::move(labels);
  return true;
}

}  // namespace gr::SmartEraser
