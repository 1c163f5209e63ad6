// Straightens the borders of a label map: every border between two regions
// is traced as a chain of pixel corners, simplified with a tolerance that
// depends on the two regions' sizes and colours, gentle bends are rounded,
// and the chains are drawn into a grid four times finer, which is then
// filled with region numbers. Coordinates are pixel corners (0..W, 0..H).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/effects/CancelToken.h"

namespace gr::Outlines {

// A pixel corner.
struct P {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const P&) const = default;
  std::string ToString() const;
};

// A point between corners.
struct D {
  double X = 0;
  double Y = 0;
  bool operator==(const D&) const = default;
  std::string ToString() const;
};

// One traced border: corners Start .. Start + Count - 1 of the shared list.
// Pos is the region on the right of the direction of travel (y down), Neg the
// one on the left, -1 outside the picture. A closed chain met no junction and
// its last corner equals its first.
struct Chain {
  int32_t Start = 0;
  int32_t Count = 0;
  int32_t Pos = 0;
  int32_t Neg = 0;
  bool Closed = false;
  bool operator==(const Chain&) const = default;
  std::string ToString() const;
};

struct Settings {
  double Tolerance = 0;     // base simplification distance
  double AreaFactor = 0;    // distance per square root of region area
  double SmallArea = 0;     // the tolerance ramps up from this area ...
  double FullArea = 0;      // ... to its full value at this one
  double ChordFactor = 0;   // allowed deviation per unit of chord length
  double MaxDeviation = 0;  // cap on that deviation
  double MaxBend = 0;       // largest bend in degrees that may be rounded
  double CornerLength = 0;  // shortest side of a kept corner; > 0 also tests crossings
};

// The fine label map (4W x 4H, row length 4W) of a W x H label map; means
// holds L, a, b per region. Fails with OperationCanceled when cancelled.
std::vector<int32_t> Trace(const std::vector<int32_t>& labels, int32_t width, int32_t height,
                           const Settings& settings, const std::vector<float>& means, const CancelToken& cancel);

// --- Stages, exposed for tests ---------------------------------------------

struct Traced {
  std::vector<P> Corners;
  std::vector<Chain> Chains;
};

// Every border of the label map as chains over one shared corner list.
Traced BuildChains(const std::vector<int32_t>& labels, int32_t width, int32_t height);

// The corner ranges (first, last, inclusive) a chain is simplified in: a
// closed chain of more than four corners is cut at the corner farthest from
// its start and at the corner farthest from that chord, so that each piece
// can be simplified like an open one; any other chain is one piece.
std::vector<std::pair<int32_t, int32_t>> Pieces(const P* corners, int32_t count, bool closed);

// The hash behind a chain's jitter (inputs sign-extended; -1 counts as -2).
int64_t Mix4(int64_t q1, int64_t q2, int64_t q3, int64_t q4);

// The chain's jitter in [0.6, 1.4], from its first corner and its labels.
double Jitter(const P& first, int32_t pos, int32_t neg);

// Which corners of a piece survive: an area pass (tolerance a, area factor b,
// chord factor c, deviation cap d), then a corner-preserving split that keeps
// corners whose sides are at least e long. With labels, a shortcut that
// would leave the two regions pos and neg is refused.
struct Region {
  const std::vector<int32_t>* Labels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Pos = -1;
  int32_t Neg = -1;
};
std::vector<bool> SimplifyChain(const std::vector<P>& corners, double a, double b, double c, double d, double e,
                                const Region& region);

// Runs of at least minRun gentle bends of one sign (minBend..maxBend
// degrees) replaced by Chaikin curves of the given iterations.
std::vector<D> RoundArcs(const std::vector<D>& points, int32_t minRun, double minBend, double maxBend,
                         int32_t iterations);
std::vector<D> Chaikin(std::vector<D> points, int32_t iterations);

// The line mask: one-cell digital lines on a grid of (4W + 1) x (4H + 1).
void DrawLine(std::vector<uint8_t>& mask, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Fills the mask: every enclosed area takes the region most of its cells lie
// over (ties to the smaller number), every line cell the region of the
// nearest area by a 5 x 5 chamfer distance. Returns the 4W x 4H fine map.
std::vector<int32_t> Fill(const std::vector<uint8_t>& mask, const std::vector<int32_t>& labels, int32_t width,
                          int32_t height, const CancelToken& cancel);

}  // namespace gr::Outlines
