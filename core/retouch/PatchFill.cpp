/*
 * Fills a hole by building a pyramid of ever smaller copies of the picture and then working from
 * the smallest back to full size. Run drives it: BuildLevels makes the pyramid and its guidance
 * maps, SetUpLevel prepares the members of one level (sizes, Targets, Sources, Field, cost maps),
 * and search and vote passes then alternate. Field, which holds the source centre chosen for each
 * target window, is handed from a level to the next finer one. The per-level helpers read the
 * level through Cur, W, H and N, so SetLevel has to run before them.
 */
#include "core/retouch/PatchFill.h"

#include <algorithm>
#include <cmath>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/retouch/EraserPlanes.h"

namespace gr::SmartEraser {
namespace {

// Rows may run in parallel and in no fixed order, so a body should write only cells of its own
// row.
void ForRows(int32_t rows, const std::function<void(int64_t)>& body) { WorkTeam().For(rows, body); }

// Box blur of radius r with zeros outside: running sums along rows, then
// along columns in strips of 64.
std::vector<float> BoxBlur(const std::vector<float>& in, int32_t w, int32_t h, int32_t r) {
  // The sums are double because a running sum adds each value and later subtracts it again, and
  // float would leave larger rounding residue. For the 0/1 hole plane the sums are whole numbers
  // and exact.
  std::vector<double> rows(in.size());
  ForRows(h, [&](int64_t y) {
    const float* row = in.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    double* out = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    double sum = 0;
    // Loads the first r cells; the main loop adds cell x + r before it writes. With r = 2 the sum
    // holds cells 0 and 1 here, 0 to 2 at x = 0, and 1 to 5 at x = 3, once cell 0 has been
    // dropped.
    for (int32_t x = 0; x < std::min(r, w); ++x) sum += row[x];
    for (int32_t x = 0; x < w; ++x) {
      if (x + r < w) sum += row[x + r];
      if (x - r - 1 >= 0) sum -= row[x - r - 1];
      out[x] = sum;
    }
  });
  std::vector<float> out(in.size());
  // The divisor is the full window even at the border, so results fade there, in keeping with
  // zeros outside.
  const double area = static_cast<double>(2 * r + 1) * static_cast<double>(2 * r + 1);
  // Each strip owns its column sums and writes only its own columns, so strips do not disturb each
  // other. A width of 130 gives 3 strips, the last one 2 columns wide.
  WorkTeam().For((w + 63) / 64, [&](int64_t strip) {
    const int32_t x0 = static_cast<int32_t>(strip) * 64, x1 = std::min(w, x0 + 64);
    std::vector<double> sum(static_cast<size_t>(x1 - x0), 0.0);
    const auto add = [&](int32_t y, double sign) {
      const double* row = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int32_t x = x0; x < x1; ++x) sum[static_cast<size_t>(x - x0)] += sign * row[x];
    };
    for (int32_t y = 0; y < std::min(r, h); ++y) add(y, 1.0);
    for (int32_t y = 0; y < h; ++y) {
      if (y + r < h) add(y + r, 1.0);
      if (y - r - 1 >= 0) add(y - r - 1, -1.0);
      for (int32_t x = x0; x < x1; ++x) {
        out[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w)] = F(sum[static_cast<size_t>(x - x0)] / area);
      }
    }
  });
  return out;
}

// True when some pixel keeps a non-zero value after two erosions (a pixel
// survives when all its existing 4-neighbours are non-zero).
bool HasCore(const std::vector<uint8_t>& hole, int32_t w, int32_t h) {
  // A 5 x 5 block away from the border shrinks to 3 x 3 and then to one pixel, so it has a core; a
  // 4 x 4 block is gone after the second pass. Missing neighbours count as non-zero, so the
  // picture's border does not erode the hole.
  std::vector<uint8_t> a(hole.size());
  for (size_t i = 0; i < hole.size(); ++i) a[i] = hole[i] != 0 ? 1 : 0;
  std::vector<uint8_t> b(hole.size(), 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
        b[i] = a[i] != 0 && (x == 0 || a[i - 1] != 0) && (x == w - 1 || a[i + 1] != 0) &&
               (y == 0 || a[i - static_cast<size_t>(w)] != 0) && (y == h - 1 || a[i + static_cast<size_t>(w)] != 0);
      }
    }
    std::swap(a, b);
  }
  return std::any_of(a.begin(), a.end(), [](uint8_t v) { return v != 0; });
}

}  // namespace

// Pixels stays a reference to the caller's vector and Guess a pointer, so both must outlive this
// object; Hole and Prior are copied.
PatchFill::PatchFill(std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole,
                     const std::vector<uint8_t>& prior, int32_t w, int32_t h, int32_t size, std::vector<Seg> segs,
                     const std::vector<uint32_t>* guess, std::function<void(int)> progress)
    : Pixels(pixels), Hole(hole), Prior(prior), Width(w), Height(h), Size(size), Segs(std::move(segs)),
      Guess(guess), Progress(std::move(progress)) {}

void PatchFill::BuildLevels() {
  // Half the size, held between 4 and 8: size 10 gives 5, size 40 gives 8.
  DepthScale = F(Clamp(0.5 * Size, 4.0, 8.0));
  // Set anew on each build, because a failed region split below turns it to 0.
  RegionWeight = 300;
  Levels.clear();
  // Room for 16 levels is taken up front so that appending that many does not move Levels[0],
  // which Cur points to while the coarser levels are built.
  Levels.reserve(16);
  const std::vector<int32_t> d0 = Dilate(Hole, Width, Height, false);
  const int32_t lambda = 3 * std::max(12, Size / 2);
  std::vector<uint8_t> band(d0.size());
  ForRows(Height, [&](int64_t y) {
    const size_t start = static_cast<size_t>(y) * static_cast<size_t>(Width);
    // The band keeps distances from 6 up to lambda. Size 40 gives lambda = 3 * 20 = 60; sizes up
    // to 25 give 36.
    for (size_t i = start; i < start + static_cast<size_t>(Width); ++i) band[i] = d0[i] > 5 && d0[i] <= lambda ? 1 : 0;
  });
  Level first;
  first.Pixels = Pixels;
  first.Hole = Hole;
  first.Prior = Prior;
  if (Guess != nullptr) first.Guess = *Guess;
  first.Width = Width, first.Height = Height;
  first.Rarity = RarityMap(first, band, Size);
  Levels.push_back(std::move(first));
  Cur = &Levels[0];
  // Without a usable split the weight becomes 0, which makes RegionOn false on every level.
  if (!SplitRegions(Levels[0], band, d0)) RegionWeight = 0;

  for (;;) {
    const Level& fine = Levels.back();
    const int32_t fw = fine.Width, fh = fine.Height;
    // Halving stops when the shorter side is under 28 or the hole is too thin to survive two
    // erosions. A side of 28 still gives a level of 14, where window centres can lie at 3 to 10.
    if (std::min(fw, fh) < 28 || !HasCore(fine.Hole, fw, fh)) break;
    Level coarse;
    // Sizes round up so that an odd last column is kept: width 29 becomes 15, and coarse column 14
    // reads column 28 twice because the sample position is clamped.
    coarse.Width = (fw + 1) / 2, coarse.Height = (fh + 1) / 2;
    const size_t size = static_cast<size_t>(coarse.Width) * static_cast<size_t>(coarse.Height);
    coarse.Pixels.assign(size, 0), coarse.Hole.assign(size, 0), coarse.Prior.assign(size, 0);
    coarse.Rarity.assign(size, 0.0f);
    const bool side = !fine.Side.empty(), labels = !fine.Labels.empty(), guess = !fine.Guess.empty();
    if (side) coarse.Side.assign(size, 0);
    if (labels) coarse.Labels.assign(size, 0);
    if (guess) coarse.Guess.assign(size, 0);
    std::atomic<bool> anyHole{false};
    ForRows(coarse.Height, [&](int64_t row) {
      const int32_t j = static_cast<int32_t>(row);
      for (int32_t i = 0; i < coarse.Width; ++i) {
        std::array<size_t, 4> four{};
        for (int32_t k = 0; k < 4; ++k) {
          const int32_t x = std::min(fw - 1, 2 * i + (k & 1)), y = std::min(fh - 1, 2 * j + (k >> 1));
          four[static_cast<size_t>(k)] = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(fw);
        }
        const size_t c = static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(coarse.Width);
        std::array<int32_t, 4> sum{0, 0, 0, 0}, guessSum{0, 0, 0, 0};
        int32_t known = 0, sideSum = 0;
        float raritySum = 0.0f;
        for (size_t f : four) {
          // One prior pixel among the four marks the coarse cell, so no coarse source window can
          // cover prior material unnoticed.
          if (fine.Prior[f] != 0) coarse.Prior[c] = 1;
          if (fine.Hole[f] == 0) {
            ++known;
            for (size_t k = 0; k < 4; ++k) sum[k] += static_cast<int32_t>((fine.Pixels[f] >> (8 * k)) & 255u);
          }
          if (guess) {
            for (size_t k = 0; k < 4; ++k) guessSum[k] += static_cast<int32_t>((fine.Guess[f] >> (8 * k)) & 255u);
          }
          if (side) sideSum += fine.Side[f];
          raritySum += fine.Rarity[f];
        }
        // Only known pixels enter the mean, so old hole colours do not bleed in. Adding known / 2
        // rounds to nearest: a sum of 11 over 3 pixels gives 12 / 3 = 4.
        if (known >= 1) {
          uint32_t mean = 0;
          for (size_t k = 0; k < 4; ++k) mean |= static_cast<uint32_t>((sum[k] + known / 2) / known) << (8 * k);
          coarse.Pixels[c] = mean;
        }
        // A cell with a single known sample keeps that colour but still counts as hole, so it will
        // be filled.
        if (known < 2) {
          coarse.Hole[c] = 1;
          anyHole.store(true, std::memory_order_relaxed);
        }
        if (guess) {
          uint32_t g = 0;
          for (size_t k = 0; k < 4; ++k) g |= static_cast<uint32_t>((guessSum[k] + 2) >> 2) << (8 * k);
          coarse.Guess[c] = g;
        }
        if (side) coarse.Side[c] = static_cast<uint8_t>((sideSum + 2) / 4);
        coarse.Rarity[c] = raritySum * 0.25f;
      }
    });
    // A coarse level without hole cells has nothing to fill and is dropped; the previous level
    // stays the coarsest.
    if (!anyHole.load()) break;
    if (labels) {
      // Labels are class numbers and cannot be averaged, so the mean colour is classified afresh;
      // 255 marks hole cells.
      for (size_t c = 0; c < size; ++c) coarse.Labels[c] = coarse.Hole[c] != 0 ? 255 : Classify(coarse.Pixels[c]);
    }
    Levels.push_back(std::move(coarse));
  }
}

// Turns full-size lengths into lengths of this level, where one pixel covers s = 2^index. For size
// 50 at level 2, s is 4: the distance factor is 800 / 50 = 16, the line reach 37 + 12 = 49 in 24
// steps of about 2.04, and the radius 25 + 3 = 28.
void PatchFill::SetLevel(int32_t index) {
  L = index;
  Cur = &Levels[static_cast<size_t>(index)];
  W = Cur->Width, H = Cur->Height, N = W * H;
  const int32_t s = 1 << index, e = Size;
  DistanceFactor = static_cast<float>(s * 200) / static_cast<float>(std::max(e, 4));
  LineReach = 3 * e / s + 12;
  LineSteps = std::min(LineReach, 24);
  LineStep = static_cast<float>(LineReach) / static_cast<float>(LineSteps);
  Radius = std::max(14, static_cast<int32_t>(RoundEven(2.0 * e / s)) + 3);
  // The guess counts less as detail grows: weight 16 from level 2 up, 8 at level 1 and 4 at full
  // size. Weight 0 switches it off.
  GuessWeight = Cur->Guess.empty() ? 0 : static_cast<int32_t>(RoundEven(16.0 * StableMath::Pow(0.5, std::max(0, 2 - index))));
}

// Records for each pixel whether its 7 x 7 window, cut at the border, touches the hole (bit 1) or
// a prior pixel (bit 2). A row pass and then a column pass combine the bits, costing 14 reads
// instead of 49.
void PatchFill::WindowFlags() {
  std::vector<uint8_t> across(static_cast<size_t>(N), 0);
  Flags.assign(static_cast<size_t>(N), 0);
  ForRows(H, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < W; ++x) {
      uint8_t f = 0;
      for (int32_t k = std::max(0, x - 3); k <= std::min(W - 1, x + 3); ++k) {
        const size_t i = static_cast<size_t>(k + y * W);
        f |= (Cur->Hole[i] != 0 ? 1 : 0) | (Cur->Prior[i] != 0 ? 2 : 0);
      }
      across[static_cast<size_t>(x + y * W)] = f;
    }
  });
  ForRows(H, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < W; ++x) {
      uint8_t f = 0;
      for (int32_t k = std::max(0, y - 3); k <= std::min(H - 1, y + 3); ++k) f |= across[static_cast<size_t>(x + k * W)];
      Flags[static_cast<size_t>(x + y * W)] = f;
    }
  });
}

// Derives the stroke's direction from the shape of the hole alone: blur the hole, take gradients,
// blur their products, and read the main gradient angle from the result. WindowFlags must have
// run, as only cells with the hole bit get a direction.
void PatchFill::BuildOrientation() {
  Orientation.assign(static_cast<size_t>(N), Direction{});
  const int32_t c = std::max(1, Size / (1 << (L + 1)));
  const int32_t r = std::max(2, 2 * c);
  // Everything below is zero farther than c + 1 + r from the hole, and the
  // running sums meet only zeros before reaching it, so working on the
  // hole's box with that margin gives the bits of the whole level.
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      if (Cur->Hole[static_cast<size_t>(x + y * W)] == 0) continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  if (maxX < 0) return;
  const int32_t margin = c + r + 4;
  const Rect box{std::max(0, minX - margin), std::max(0, minY - margin), std::min(W, maxX + 1 + margin),
                 std::min(H, maxY + 1 + margin)};
  const int32_t bw = box.Width(), bh = box.Height();
  const size_t size = static_cast<size_t>(bw) * static_cast<size_t>(bh);
  std::vector<float> hole(size);
  for (int32_t y = 0; y < bh; ++y) {
    for (int32_t x = 0; x < bw; ++x) {
      hole[static_cast<size_t>(x + y * bw)] = Cur->Hole[static_cast<size_t>(box.X0 + x + (box.Y0 + y) * W)] != 0 ? 1.0f : 0.0f;
    }
  }
  const std::vector<float> b = BoxBlur(hole, bw, bh, c);
  std::vector<float> jxx(size, 0.0f), jxy(size, 0.0f), jyy(size, 0.0f);
  // The box's border is the level's border or lies where the gradient is 0.
  ForRows(std::max(0, bh - 2), [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row) + 1;
    for (int32_t x = 1; x < bw - 1; ++x) {
      const size_t i = static_cast<size_t>(x + y * bw);
      const float gx = b[i + 1] - b[i - 1], gy = b[i + static_cast<size_t>(bw)] - b[i - static_cast<size_t>(bw)];
      jxx[i] = gx * gx, jxy[i] = gx * gy, jyy[i] = gy * gy;
    }
  });
  jxx = BoxBlur(jxx, bw, bh, r), jxy = BoxBlur(jxy, bw, bh, r), jyy = BoxBlur(jyy, bw, bh, r);
  ForRows(bh, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < bw; ++x) {
      const size_t at = static_cast<size_t>(box.X0 + x + (box.Y0 + y) * W);
      // These cells lie within 3 pixels of the hole and so inside the box, whose margin is at
      // least 7. Each thus gets A >= 1, which RandomNear needs as its divisor.
      if ((Flags[at] & 1) == 0) continue;
      const size_t i = static_cast<size_t>(x + y * bw);
      const double xx = jxx[i], xy = jxy[i], yy = jyy[i];
      // Theta points along the main gradient, across the stroke, so the stored vector is turned by
      // 90 degrees. For a vertical stroke xx dominates, theta is 0, the direction is (0, 1), and A
      // reaches 3 as coherence nears 1.
      const double theta = 0.5 * StableMath::Atan2(2.0 * xy, xx - yy);
      const double coherence = xx + yy > 1e-12 ? std::sqrt(4.0 * xy * xy + (xx - yy) * (xx - yy)) / (xx + yy) : 0.0;
      Orientation[at] = {F(-StableMath::Sin(theta)), F(StableMath::Cos(theta)), F(1.0 + 2.0 * coherence)};
    }
  });
}

// Gives each cell near a structure line the number of its nearest segment plus 1; 0 means no line.
void PatchFill::BuildLineMap() {
  LineMap.assign(static_cast<size_t>(N), 0);
  if (Segs.empty()) return;
  std::vector<float> distance(static_cast<size_t>(N), 0.0f);
  const float s = static_cast<float>(1 << L);
  for (size_t k = 0; k < Segs.size(); ++k) {
    const Seg& seg = Segs[k];
    // Converts through pixel centres, so full-size coordinate 7 lands at 7.5 / 2 - 0.5 = 3.25 on
    // level 1. The direction needs no scaling.
    const float x0 = (seg.X0 + 0.5f) / s - 0.5f, y0 = (seg.Y0 + 0.5f) / s - 0.5f;
    const float x1 = (seg.X1 + 0.5f) / s - 0.5f, y1 = (seg.Y1 + 0.5f) / s - 0.5f;
    const float length = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    // The margin of 7 covers all accepted cells, which lie at most about 4.9 pixels from the
    // segment (4.5 across, 2 beyond an end).
    const int32_t top = std::max(0, static_cast<int32_t>(std::floor(std::min(y0, y1))) - 7);
    const int32_t bottom = std::min(H - 1, static_cast<int32_t>(std::ceil(std::max(y0, y1))) + 7);
    const int32_t left = std::max(0, static_cast<int32_t>(std::floor(std::min(x0, x1))) - 7);
    const int32_t right = std::min(W - 1, static_cast<int32_t>(std::ceil(std::max(x0, x1))) + 7);
    for (int32_t y = top; y <= bottom; ++y) {
      for (int32_t x = left; x <= right; ++x) {
        const float dx = static_cast<float>(x) - x0, dy = static_cast<float>(y) - y0;
        const float along = dx * seg.DX + dy * seg.DY;
        const float across = std::fabs(dx * seg.DY - seg.DX * dy);
        if (along < -2.0f || along > length + 2.0f || across > 4.5f) continue;
        const size_t i = static_cast<size_t>(x + y * W);
        // On equal distance the earlier segment keeps the cell.
        if (LineMap[i] != 0 && distance[i] <= across) continue;
        LineMap[i] = static_cast<int32_t>(k) + 1;
        distance[i] = across;
      }
    }
  }
}

// Each target takes over its parent's source, doubled, with its own odd or even offset. Target (7,
// 4) reads parent (3, 2); if that copies from (10, 5), the candidate is (21, 10). Candidates that
// are no valid source here are replaced by a random one.
void PatchFill::InitFromCoarser(const std::vector<int32_t>& previous, int32_t previousWidth) {
  const int32_t previousHeight = static_cast<int32_t>(previous.size()) / previousWidth;
  for (int32_t t : Targets) {
    const int32_t x = t % W, y = t / W;
    const int32_t c = std::min(previousWidth - 1, x / 2) + previousWidth * std::min(previousHeight - 1, y / 2);
    const int32_t d = previous[static_cast<size_t>(c)];
    int32_t candidate = d < 0 ? -1
                              : W * (2 * (d / previousWidth) + y % 2) + 2 * (d % previousWidth) + x % 2;
    if (candidate < 0 || candidate >= N || ValidSource[static_cast<size_t>(candidate)] == 0) {
      Own.SetTarget(t);
      candidate = Own.EnsureSource(Own.RandomNear());
    }
    Field[static_cast<size_t>(t)] = candidate;
  }
  // Cost is still all 0 after SetUpLevel, so this first vote is weighted by depth alone. It gives
  // the hole colours before the first search compares them.
  VoteWeights();
  Vote();
}

// Puts the guess into the hole as starting colours, while the sources start at random; the first
// search pass then matches patches against the guess.
void PatchFill::InitFromGuess() {
  for (size_t i = 0; i < Cur->Pixels.size(); ++i) {
    if (Cur->Hole[i] != 0) Cur->Pixels[i] = Cur->Guess[i];
  }
  for (int32_t t : Targets) {
    Own.SetTarget(t);
    Field[static_cast<size_t>(t)] = Own.EnsureSource(Own.RandomNear());
  }
}

bool PatchFill::SetUpLevel(int32_t level) {
  SetLevel(level);
  WindowFlags();
  Targets.clear(), Sources.clear();
  ValidSource.assign(static_cast<size_t>(N), 0);
  // Centres keep 3 pixels from the border so that the whole 7 x 7 window lies inside. A window
  // touching the hole is a target, one free of hole and prior is a source, and one touching only
  // prior pixels is neither.
  for (int32_t y = 3; y <= H - 4; ++y) {
    for (int32_t x = 3; x <= W - 4; ++x) {
      const int32_t i = x + y * W;
      if ((Flags[static_cast<size_t>(i)] & 1) != 0) {
        Targets.push_back(i);
      } else if (Flags[static_cast<size_t>(i)] == 0) {
        Sources.push_back(i);
        ValidSource[static_cast<size_t>(i)] = 1;
      }
    }
  }
  Field.assign(static_cast<size_t>(N), -1);
  // Returns before the remaining maps are rebuilt, so after false the caller must not search this
  // level.
  if (Targets.empty() || Sources.empty()) return false;
  Distance = Dilate(Cur->Hole, W, H, true);
  BuildOrientation();
  // Patches reach full depth weight at the depth scale, scaled to the level.
  const double depthScale = std::max(1.0, static_cast<double>(DepthScale) / (1 << level));
  DepthWeight.assign(static_cast<size_t>(N), 0);
  RarityCost.assign(static_cast<size_t>(N), 0);
  ForRows(H, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(W);
    for (size_t i = start; i < start + static_cast<size_t>(W); ++i) {
      if (Cur->Hole[i] != 0) {
        // The weight is 0 up to half the depth scale and 16, meaning full, at the scale. With
        // scale 4, distance 6 gives 0, 9 gives 24 - 16 = 8, and 12 gives 16.
        DepthWeight[i] = Clamp(static_cast<int32_t>(RoundEven(32.0 * Distance[i] / 3.0 / depthScale)) - 16, 0, 16);
      }
      RarityCost[i] = static_cast<int32_t>(RoundEven(Cur->Rarity[i] * 300.0f));
    }
  });
  BuildLineMap();
  Cost.assign(static_cast<size_t>(N), 0);
  VoteWeight.assign(static_cast<size_t>(N), 0.0f);
  PrepareSearch();
  return true;
}

void PatchFill::Run() {
  CheckPlane(Pixels.size(), Width, Height, "pixel");
  CheckPlane(Hole.size(), Width, Height, "hole");
  CheckPlane(Prior.size(), Width, Height, "prior");
  if (Guess != nullptr) CheckPlane(Guess->size(), Width, Height, "guess");
  // A fresh cursor with the fixed seed makes repeated runs draw the same numbers.
  Own = Cursor{};
  Own.Owner = this;
  Own.State = kSeed;
  BuildLevels();
  const int32_t levels = static_cast<int32_t>(Levels.size());
  std::vector<int32_t> previous;
  int32_t previousWidth = 0;
  for (int32_t level = levels - 1; level >= 0; --level) {
    // A coarse level without targets or sources is skipped, and the next finer one starts from
    // scratch. At full size, targets without any source are an error.
    if (!SetUpLevel(level)) {
      if (level == 0 && !Targets.empty()) throw InvalidOperation("nothing left around the stroke to fill it from");
      previous.clear();
      continue;
    }
    if (!previous.empty()) {
      InitFromCoarser(previous, previousWidth);
    } else if (!Cur->Guess.empty()) {
      InitFromGuess();
    } else {
      OnionInit();
    }
    // Coarse levels get more passes because they are small and fix the layout: 3 at level 0, 4 at
    // level 1, 8 at level 3, 10 from level 4 up.
    const int32_t passes = Clamp(2 * level + 2, 3, 10);
    std::vector<int32_t> sourceMap;
    for (int32_t i = 1; i <= passes; ++i) {
      const int32_t changed = SearchPass(i);
      // The order matters: the search leaves patch costs, the weights are made from them, and the
      // vote writes the colours that the next search compares.
      VoteWeights();
      sourceMap = Vote();
      if (Progress) {
        // Reports 50 to 90 percent; with 4 levels, the last pass at full size gives 30 + 10 + 50 =
        // 90.
        Progress((levels - level - 1) * 40 / levels + i * 40 / (passes * levels) + 50);
      }
      // Stops early when fewer than 2 percent of the targets changed source: of 1000 targets, 19
      // changes end the level and 20 do not. The 64-bit product cannot overflow.
      if (int64_t{changed} * 50 < static_cast<int64_t>(Targets.size())) break;
    }
    if (level == 0) SeamCorrection(Cur->Pixels, Cur->Hole, W, H, Size, sourceMap);
    previous = Field;
    previousWidth = W;
  }
  // The work was done on the copy in Levels[0], so an exception from the progress callback leaves
  // the caller's pixels as they were.
  if (!Levels.empty()) Pixels = Levels[0].Pixels;
}

}  // namespace gr::SmartEraser
