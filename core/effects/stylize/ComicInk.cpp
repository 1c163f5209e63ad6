// The ink stage of the comic painting: the network's ink scaled by the
// contours level, placed into the painting, limited to colour edges, cleaned
// of broad dark areas and small or faint pieces, and thinned at random inside
// textured areas so that foliage or grass reads as loose strokes.
#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"
#include "core/image/WcRandom.h"

namespace gr::ComicBook {

namespace {

// body(i) for every pixel index, in chunks of rows on the team.
template <typename Body>
void ForPixels(const WcKit& kit, int32_t width, int32_t height, Body body) {
  // The body runs on several rows at once, so it may read shared planes but must write only at its
  // own index i.
  kit.Team.ForRanges(height, [&](int64_t start, int64_t end) {
    for (int64_t i = start * width; i < end * width; ++i) body(i);
  });
}

// A square maximum of radius r: a vertical, then a horizontal running maximum.
std::vector<float> SquareMaximum(const WcKit& kit, std::vector<float> plane, int32_t width, int32_t height,
                                 int32_t r) {
  // The maximum over a square is the maximum along rows of the maxima along columns, so two line
  // passes replace a search of the whole square.
  plane = kit.RankPass(std::move(plane), width, height, true, r, r, true);
  return kit.RankPass(std::move(plane), width, height, false, r, r, true);
}

// The eight neighbours P2 ... P9 (N, NE, E, SE, S, SW, W, NW) of a pixel of a
// mask; outside the picture counts as clear.
std::array<uint8_t, 8> Neighbours(const WcKit::Mask& s, int32_t width, int32_t height, int32_t x, int32_t y) {
  // Each set neighbour is returned as exactly 1 whatever the mask stores, because Thin adds the
  // eight values up to count them.
  auto at = [&](int32_t dx, int32_t dy) -> uint8_t {
    const int32_t xx = x + dx, yy = y + dy;
    if (xx < 0 || yy < 0 || xx >= width || yy >= height) return 0;
    return s[static_cast<size_t>(yy) * width + xx] != 0 ? 1 : 0;
  };
  return {at(0, -1), at(1, -1), at(1, 0), at(1, 1), at(0, 1), at(-1, 1), at(-1, 0), at(-1, -1)};
}

// The number of clear-to-set steps around the cycle P2, P3, ..., P9, P2.
int32_t Transitions(const std::array<uint8_t, 8>& p) {
  // The modulo closes the ring, so a step from NW to N counts too. With only N and S set there are
  // two steps, S after SE and N after NW; a ring that is all set or all clear has none.
  int32_t a = 0;
  for (int32_t k = 0; k < 8; ++k) a += p[k] == 0 && p[(k + 1) % 8] != 0 ? 1 : 0;
  return a;
}

// Zhang-Suen thinning in place: each sub-iteration marks on all rows, then
// clears, so the skeleton does not depend on the worker count.
void Thin(const WcKit& kit, WcKit::Mask& s, int32_t width, int32_t height) {
  WcKit::Mask marked = ZeroedVector<uint8_t>(s.size());
  std::vector<uint8_t> rowCleared(height);
  // The loop ends only after both sub-iterations of a round have cleared nothing; one idle
  // sub-iteration is not enough, as the other may still find pixels.
  for (bool clearedAny = true; clearedAny;) {
    clearedAny = false;
    for (int32_t sub = 0; sub < 2; ++sub) {
      kit.Team.For(height, [&](int64_t row) {
        const int32_t y = static_cast<int32_t>(row);
        for (int32_t x = 0; x < width; ++x) {
          const size_t i = static_cast<size_t>(y) * width + x;
          // The buffer serves every sub-iteration, so an old mark has to be wiped even where the
          // pixel is already clear.
          marked[i] = 0;
          if (s[i] == 0) continue;
          const std::array<uint8_t, 8> p = Neighbours(s, width, height, x, y);
          int32_t b = 0;
          for (uint8_t v : p) b += v;
          // Fewer than two set neighbours means a line end or a lone dot, more than six an inner
          // pixel. Any transition count but one means that clearing the pixel could break a
          // connection or open a hole.
          if (b < 2 || b > 6 || Transitions(p) != 1) continue;
          // p[0] = P2, p[2] = P4, p[4] = P6, p[6] = P8.
          const bool open = sub == 0 ? (p[0] * p[2] * p[4] == 0 && p[2] * p[4] * p[6] == 0)
                                     : (p[0] * p[2] * p[6] == 0 && p[0] * p[4] * p[6] == 0);
          // The first sub-iteration peels the south and east borders, the second the north and
          // west ones. Peeling all sides at once would erase a line two pixels thick.
          marked[i] = open ? 1 : 0;
        }
      });
      kit.Team.For(height, [&](int64_t row) {
        // Each row reports through its own byte, so the workers share no flag. The bytes are
        // overwritten by the next sub-iteration and are therefore merged into clearedAny right
        // after this pass.
        uint8_t cleared = 0;
        for (size_t i = static_cast<size_t>(row) * width; i < static_cast<size_t>(row + 1) * width; ++i) {
          if (marked[i] != 0) {
            s[i] = 0;
            cleared = 1;
          }
        }
        rowCleared[row] = cleared;
      });
      for (uint8_t c : rowCleared) clearedAny = clearedAny || c != 0;
    }
  }
}

}  // namespace

// Returns the cleaned ink and hands out, in rawInk, the same ink before cleaning. With no network
// ink or a gain of 0 the result is an all-zero plane and rawInk stays empty, so callers have to
// check it.
std::vector<float> Painting::Step(int32_t contours, std::optional<std::vector<float>>& rawInk) const {
  std::vector<float> ink = ZeroedVector<float>(static_cast<size_t>(N));
  rawInk.reset();
  const double g = InkGain(contours);
  if (!InkSource.valid() || g == 0) return ink;
  const InkPlane& net = Await(InkSource, 5, 29, std::max(0.5, static_cast<double>(Fw) * Fh / 1000000));
  const int64_t nw = net.Width, nh = net.Height;
  // Both placements below index the ink directly by row and column, so its size is checked first.
  if (nw < 1 || nh < 1 || net.Ink.size() != static_cast<size_t>(nw * nh)) {
    throw ArgumentError("the network's ink does not match its size");
  }
  auto put = [&](int64_t i, float value) { ink[i] = gr::F(std::clamp(value * g, 0.0, 1.0)); };
  if (Placement.Set) {
    // The ink of a crop at (X, Y): no ink outside it.
    const int64_t ox = RoundToInt32(Placement.X * F), oy = RoundToInt32(Placement.Y * F);
    // The bounds are the overlap of the placed ink and the painting. With ox = -3, nw = 10 and Pw
    // = 20, columns 0 to 6 are filled from ink columns 3 to 9. Without an overlap the ranges are
    // empty and the ink stays 0.
    const int64_t rowEnd = std::min<int64_t>(nh + oy, Ph), colEnd = std::min<int64_t>(nw + ox, Pw);
    const int64_t colStart = std::max<int64_t>(0, ox);
    for (int64_t i = std::max<int64_t>(0, oy); i < rowEnd; ++i) {
      for (int64_t j = colStart; j < colEnd; ++j) put(i * Pw + j, net.Ink[(i - oy) * nw + (j - ox)]);
    }
  } else {
    // The ink of the whole picture; the painting may be a crop of it.
    const int64_t ox = RoundToInt32(Cx * F), oy = RoundToInt32(Cy * F);
    // Unlike the placed crop, positions beyond the network's picture repeat its nearest border
    // pixel instead of staying empty.
    Kit.Team.For(Ph, [&](int64_t i) {
      const int64_t sy = std::clamp<int64_t>(oy + i, 0, nh - 1);
      for (int64_t j = 0; j < Pw; ++j) put(i * Pw + j, net.Ink[sy * nw + std::clamp<int64_t>(ox + j, 0, nw - 1)]);
    });
  }
  // Level 100 skips the edge limit altogether, so the L*a*b* planes are required only up to level
  // 99.
  if (contours <= 99) {
    if (Lab == nullptr) throw ArgumentError("the painting has no L*a*b* planes");
    EdgeSupport(ink, *Lab, contours);
  }
  // CleanInk works in place, so the uncleaned ink has to be copied before the call.
  rawInk = CopiedVector(ink);
  // The cleaning parameter is 0 up to level 50, 0.5 at level 75 and 1 at level 100.
  CleanInk(ink, std::clamp((contours - 50) / 50.0, 0.0, 1.0));
  return ink;
}

void Painting::EdgeSupport(std::vector<float>& ink, const WcKit::Planes& lab, int32_t contours) const {
  // At level 100 the ramp below would have zero width and divide by zero.
  if (contours > 99) return;
  std::vector<float> g = GradientEnergy(lab, 2 * U);
  // The root turns the energy into a gradient length, and the factor, equal to the blur's sigma,
  // makes up for the flattening by the blur, so the same thresholds serve every U.
  ForPixels(Kit, Pw, Ph, [&](int64_t i) { g[i] = gr::F(std::sqrt(static_cast<double>(g[i])) * (2 * U)); });
  // Ink seldom sits exactly on the steepest pixel. The maximum widens each edge into a band around
  // it, and the blur after it softens the band's square outline.
  g = SquareMaximum(Kit, std::move(g), Pw, Ph, std::max(1, RoundToInt32(2 * U)));
  g = Kit.Blur<float>(std::move(g), Pw, Ph, 1.5 * U, 1.5 * U);
  // The lower the contours level, the stronger the edge the ink needs.
  const double l = StableMath::Pow(1 - contours / 100.0, 1.3);
  ForPixels(Kit, Pw, Ph, [&](int64_t i) {
    // A smooth ramp from 5.4 l to 12.6 l. At level 0, l is 1 and full ink needs a strength of
    // 12.6; at level 50, l is about 0.41, so the ramp runs from about 2.2 to 5.1.
    const double t = std::clamp((g[i] - 5.4 * l) / (7.2 * l), 0.0, 1.0);
    ink[i] = gr::F(ink[i] * (t * t * (3 - 2 * t)));
  });
}

void Painting::CleanInk(std::vector<float>& ink, double x) const {
  const CleanSettings s = CleanSettingsFor(x, U);
  // Opening: what survives it is a broad dark area, not a line.
  std::vector<float> opened = MinMax3(ink, false, false);
  std::vector<float> other = ZeroedVector<float>(opened.size());
  // Odd steps use the cross and even steps the full square, which makes the combined shape closer
  // to a disc than either alone. Input and output must be different buffers, hence the swap.
  auto pass = [&](int32_t i, bool maximum) {
    MinMax3Into(opened, other, i % 2 == 0, maximum);
    opened.swap(other);
  };
  // The call to MinMax3 above was step 1, with the cross, so this loop completes K erosions.
  for (int32_t i = 2; i <= s.K; ++i) pass(i, false);
  // Two more dilations than erosions let the background reach past the rim of a broad area, so
  // that no outline of it is left as a line.
  for (int32_t i = 1; i <= s.K + 2; ++i) pass(i, true);
  ReleaseStorage(other);
  const std::vector<float> background = Kit.Blur<float>(std::move(opened), Pw, Ph, U, U);
  ForPixels(Kit, Pw, Ph, [&](int64_t i) {
    const double b = background[i];
    // Ink is measured above the background and stretched over the range left: 0.8 on a background
    // of 0.6 gives 0.2 / 0.4 = 0.5. The floor of 0.25 keeps small differences on a nearly black
    // background from being blown up.
    const double v = std::clamp((ink[i] - b) / std::max(0.25, 1 - b), 0.0, 1.0);
    // Ink below L0 vanishes and ink from Upper on passes unchanged. Upper has to stay above L0 for
    // the division.
    const double m = std::clamp((v - s.L0) / (s.Upper - s.L0), 0.0, 1.0);
    ink[i] = gr::F(m * v);
  });

  WcKit::Mask set = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  // The threshold decides only what forms a piece. Fainter pixels belong to none and keep their
  // value, even beside a piece that is removed.
  ForPixels(Kit, Pw, Ph, [&](int64_t i) { set[i] = ink[i] >= 0.15f ? 1 : 0; });
  std::vector<int32_t> parents = Components(set);
  struct Piece {
    int32_t MinX, MaxX, MinY, MaxY;
    float Peak;
  };
  // slot[root] - 1 is the piece of a root; 0 for none yet.
  std::vector<int32_t> slot = ZeroedVector<int32_t>(static_cast<size_t>(N));
  std::vector<Piece> pieces;
  for (int64_t i = 0; i < N; ++i) {
    if (set[i] == 0) continue;
    const int32_t root = WcPlanes::Find(parents, static_cast<int32_t>(i));
    const int32_t x = static_cast<int32_t>(i % Pw), y = static_cast<int32_t>(i / Pw);
    if (slot[root] == 0) {
      pieces.push_back({x, x, y, y, ink[i]});
      slot[root] = static_cast<int32_t>(pieces.size());
    }
    // The reference is taken after the push_back, which may move the vector's storage.
    Piece& p = pieces[slot[root] - 1];
    p.MinX = std::min(p.MinX, x);
    p.MaxX = std::max(p.MaxX, x);
    p.MinY = std::min(p.MinY, y);
    p.MaxY = std::max(p.MaxY, y);
    p.Peak = std::max(p.Peak, ink[i]);
  }
  // A second scan is needed because a piece's extent and peak are final only after the first.
  for (int64_t i = 0; i < N; ++i) {
    if (set[i] == 0) continue;
    const Piece& p = pieces[slot[WcPlanes::Find(parents, static_cast<int32_t>(i))] - 1];
    const int32_t extent = std::max(p.MaxX - p.MinX, p.MaxY - p.MinY) + 1;
    // With an Extent of 20, a piece 9 pixels long always goes, one of 15 stays only if its peak
    // reaches ShortPeak, and a longer one still has to reach AnyPeak. The extent is the longer
    // side of the bounding box.
    if (extent < s.Extent / 2 || (extent < s.Extent && p.Peak < s.ShortPeak) || p.Peak < s.AnyPeak) ink[i] = 0;
  }
}

// Gives each pixel a weight from 0 to 1 for lying in texture: dense ink, no strong colour edge
// nearby and no prevailing direction. The three factors are multiplied, so any one of them can
// rule a pixel out.
std::vector<float> Painting::TextureZones(const std::vector<float>& ink, const WcKit::Planes& lab) const {
  std::vector<float> density = ZeroedVector<float>(static_cast<size_t>(N));
  ForPixels(Kit, Pw, Ph, [&](int64_t i) { density[i] = ink[i] >= 0.15f ? 1.0f : 0.0f; });
  // Blurring the 0 and 1 plane gives the weighted share of inked pixels around each place.
  density = Kit.Blur<float>(std::move(density), Pw, Ph, 10 * U, 10 * U);
  std::vector<float> g = GradientEnergy(lab, 5 * U);
  ForPixels(Kit, Pw, Ph, [&](int64_t i) { g[i] = gr::F(std::sqrt(static_cast<double>(g[i])) * (5 * U)); });
  g = SquareMaximum(Kit, std::move(g), Pw, Ph, std::max(1, RoundToInt32(4 * U)));
  std::vector<float> z = std::move(density);
  ForPixels(Kit, Pw, Ph, [&](int64_t i) { z[i] = gr::F((1 - SmoothStep(g[i], 8, 20)) * SmoothStep(z[i], 0.22, 0.38)); });
  ReleaseStorage(g);
  const Tensor j = StructureTensor(OnePlane(CopiedVector(lab[0])), Pw, Ph, U, 8 * U, Kit);
  ForPixels(Kit, Pw, Ph, [&](int64_t i) {
    // Strokes that run in parallel have a clear common direction and are taken out of the zones.
    z[i] = gr::F(z[i] * (1 - SmoothStep(Anisotropy(j.Jxx[i], j.Jyy[i], j.Jxy[i], 1e-6), 0.25, 0.5)));
  });
  return z;
}

// Junctions of the skeleton cut the ink into pieces, each piece is kept or dropped as a whole by
// one draw, and kept pieces then grow back into the junctions.
void Painting::ThinTexture(std::vector<float>& ink, const std::vector<float>& zones, int32_t seed) const {
  WcKit::Mask m = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  ForPixels(Kit, Pw, Ph, [&](int64_t i) { m[i] = ink[i] >= 0.3f ? 1 : 0; });
  const int32_t r = std::max(2, RoundToInt32(2 * U));
  const WcKit::Mask zone = JunctionZones(Skeleton(CopiedVector(m)), r);

  WcKit::Mask free = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  ForPixels(Kit, Pw, Ph, [&](int64_t i) { free[i] = m[i] != 0 && zone[i] == 0 ? 1 : 0; });
  std::vector<int32_t> parents = Components(free);
  // Per piece between junctions: the sum of the zones and the pixel count;
  // slot[root] - 1 is the piece of a root.
  std::vector<int32_t> slot = ZeroedVector<int32_t>(static_cast<size_t>(N));
  std::vector<double> zoneSum;
  std::vector<int32_t> count;
  for (int64_t i = 0; i < N; ++i) {
    if (free[i] == 0) continue;
    const int32_t root = WcPlanes::Find(parents, static_cast<int32_t>(i));
    if (slot[root] == 0) {
      zoneSum.push_back(0);
      count.push_back(0);
      slot[root] = static_cast<int32_t>(count.size());
    }
    zoneSum[slot[root] - 1] += zones[i];
    count[slot[root] - 1] += 1;
  }
  WcKit::Mask keep = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  for (int64_t i = 0; i < N; ++i) {
    if (free[i] == 0) continue;
    const int32_t root = WcPlanes::Find(parents, static_cast<int32_t>(i));
    const int32_t piece = slot[root] - 1;
    // The key depends only on the seed and the piece's root index, so the draws do not depend on
    // the order of work.
    const uint64_t key = static_cast<uint64_t>(static_cast<int64_t>(seed) * 1000003 + root);
    // The top 24 bits scaled by 2^-24 give a number from 0 up to but not including 1; 0x800000
    // gives 0.5.
    const double draw = static_cast<double>(WcRandom::Mix(key) >> 40) * 0x1p-24;
    // A piece whose mean zone weight is at most 0.5 stays without regard to the draw: 40 pixels
    // with a sum of 18 are below the limit of 20. Of the others about 65 in 100 stay.
    keep[i] = zoneSum[piece] <= 0.5 * count[piece] || draw < 0.65 ? 1 : 0;
  }
  // A junction stays only where a kept piece reaches into it: 6r steps of
  // the cross dilation of keep, each taken only into the ink of the zones
  // (nothing else ever changes, so only those pixels are visited).
  std::vector<int32_t> waiting;
  for (int64_t i = 0; i < N; ++i) {
    if (m[i] != 0 && zone[i] != 0) waiting.push_back(static_cast<int32_t>(i));
  }
  std::vector<int32_t> reached;
  for (int32_t step = 0; step < 6 * r && !waiting.empty(); ++step) {
    reached.clear();
    size_t still = 0;
    for (const int32_t i : waiting) {
      const int32_t x = i % Pw;
      // The tests on x stop a step from wrapping round to the neighbouring row.
      const bool touches = (x > 0 && keep[i - 1] != 0) || (x + 1 < Pw && keep[i + 1] != 0) ||
                           (i >= Pw && keep[i - Pw] != 0) || (i + Pw < N && keep[i + Pw] != 0);
      if (touches) {
        reached.push_back(i);
      } else {
        waiting[still++] = i;
      }
    }
    waiting.resize(still);
    // Set only after the whole scan. Marking pixels during it would let one step run many pixels
    // along the scan order.
    for (const int32_t i : reached) keep[i] = 1;
  }
  for (int64_t i = 0; i < N; ++i) {
    // The pixel's own zone weight counts as well, so a dropped piece loses only the part that lies
    // in texture.
    if (m[i] != 0 && keep[i] == 0 && zones[i] > 0.5f) ink[i] = 0;
  }
}

WcKit::Mask Painting::Skeleton(WcKit::Mask mask) const {
  Thin(Kit, mask, Pw, Ph);
  return mask;
}

WcKit::Mask Painting::JunctionZones(const WcKit::Mask& skeleton, int32_t r) const {
  WcKit::Mask junctions = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  Kit.Team.For(Ph, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < Pw; ++x) {
      const size_t i = static_cast<size_t>(y) * Pw + x;
      // A line end has one transition and a pixel inside a line two, so more than two means that
      // at least three branches meet.
      if (skeleton[i] != 0) junctions[i] = Transitions(Neighbours(skeleton, Pw, Ph, x, y)) > 2 ? 1 : 0;
    }
  });
  return Kit.MorphMask(junctions, Pw, Ph, r, false);
}

// Returns the squared gradient length summed over the planes; callers take the root and scale it.
// The planes are handled one after another, so each sum is updated by a single worker at a time.
std::vector<float> Painting::GradientEnergy(const WcKit::Planes& planes, double sigma) const {
  std::vector<float> energy = ZeroedVector<float>(static_cast<size_t>(N));
  for (const auto& plane : planes) {
    // The differences of WcKit::Gradients (central and halved inside,
    // one-sided on the first and last row and column), summed in place.
    const std::vector<float> v = Kit.Blur<float>(plane, Pw, Ph, sigma, sigma);
    Kit.Team.For(Ph, [&](int64_t y) {
      const int64_t row = y * Pw;
      // On a border the missing neighbour is replaced by the pixel itself, and the divisor drops
      // from 2 to 1 to match the single step. A picture one row high gets a vertical difference of
      // 0.
      const int64_t up = y == 0 ? 0 : -Pw, down = y == Ph - 1 ? 0 : Pw;
      const float rowDivisor = y == 0 || y == Ph - 1 ? 1.0f : 2.0f;
      for (int64_t x = 0; x < Pw; ++x) {
        const int64_t i = row + x;
        const int64_t left = x == 0 ? 0 : -1, right = x == Pw - 1 ? 0 : 1;
        const float gy = (v[i + down] - v[i + up]) / rowDivisor;
        const float gx = (v[i + right] - v[i + left]) / (x == 0 || x == Pw - 1 ? 1.0f : 2.0f);
        energy[i] += gx * gx + gy * gy;
      }
    });
  }
  return energy;
}

std::vector<float> Painting::MinMax3(const std::vector<float>& plane, bool square, bool maximum) const {
  std::vector<float> out = ZeroedVector<float>(plane.size());
  MinMax3Into(plane, out, square, maximum);
  return out;
}

// The planes must not share storage, since neighbours are still read after a pixel is written.
// Neighbours outside the picture are left out, so an erosion does not eat in from the border.
void Painting::MinMax3Into(const std::vector<float>& plane, std::vector<float>& out, bool square,
                           bool maximum) const {
  Kit.Team.For(Ph, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    const float* above = y > 0 ? plane.data() + (y - 1) * static_cast<size_t>(Pw) : nullptr;
    const float* here = plane.data() + y * static_cast<size_t>(Pw);
    const float* below = y + 1 < Ph ? plane.data() + (y + 1) * static_cast<size_t>(Pw) : nullptr;
    float* target = out.data() + y * static_cast<size_t>(Pw);
    for (int32_t x = 0; x < Pw; ++x) {
      float v = here[x];
      auto take = [&](float other) { v = maximum ? std::max(v, other) : std::min(v, other); };
      const bool left = x > 0, right = x + 1 < Pw;
      if (left) take(here[x - 1]);
      if (right) take(here[x + 1]);
      if (above != nullptr) {
        take(above[x]);
        if (square && left) take(above[x - 1]);
        if (square && right) take(above[x + 1]);
      }
      if (below != nullptr) {
        take(below[x]);
        if (square && left) take(below[x - 1]);
        if (square && right) take(below[x + 1]);
      }
      target[x] = v;
    }
  });
}

// Joins set pixels that touch by a side or a corner. Looking east, south-west, south and
// south-east meets each pair once, from its earlier pixel. Clear pixels remain their own roots, so
// callers test the mask before using a root.
std::vector<int32_t> Painting::Components(const WcKit::Mask& mask) const {
  std::vector<int32_t> parents = WcPlanes::Iota(static_cast<int32_t>(N));
  for (int32_t y = 0; y < Ph; ++y) {
    for (int32_t x = 0; x < Pw; ++x) {
      const int32_t i = y * Pw + x;
      if (mask[i] == 0) continue;
      if (x + 1 < Pw && mask[i + 1] != 0) WcPlanes::Union(parents, i, i + 1);
      if (y + 1 == Ph) continue;
      const int32_t below = i + Pw;
      if (mask[below] != 0) WcPlanes::Union(parents, i, below);
      if (x + 1 < Pw && mask[below + 1] != 0) WcPlanes::Union(parents, i, below + 1);
      if (x > 0 && mask[below - 1] != 0) WcPlanes::Union(parents, i, below - 1);
    }
  }
  return parents;
}

}  // namespace gr::ComicBook
