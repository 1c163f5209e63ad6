// Outlines of the final regions of a Vectorize run: every region boundary
// is walked on the lattice of pixel corners, cut at junction vertices into
// arcs, and each arc is stored, smoothed and fitted once, so that the two
// shapes on either side of it share the very same curve. A closed boundary
// between an island and its hole is one VectorLoop held by both shapes.
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/vector/SharedArray.h"
#include "core/vector/VectorLoop.h"
#include "core/vector/Vectorize.h"

namespace gr {

class EffectContext;
class VectorRegions;

class VectorTrace {
 public:
  // A lattice vertex: (x, y) is the top-left corner of pixel (x, y).
  struct Pt {
    int32_t X = 0;
    int32_t Y = 0;
    // Smaller Y first, then smaller X.
    bool Precedes(const Pt& other) const { return Y < other.Y || (Y == other.Y && X < other.X); }
    bool operator==(const Pt&) const = default;
    std::string ToString() const;
  };
  // One piece of a walked loop; Reversed: the loop runs against the arc.
  struct Step {
    int32_t Arc = 0;
    bool Reversed = false;
    bool operator==(const Step&) const = default;
    std::string ToString() const;
  };
  // A candidate common tangent where a loop passes from arc A into arc B
  // (AEnd: at A's last point, else its first; likewise BEnd); T points from
  // A into B.
  struct NodeTangent {
    int32_t A = 0;
    bool AEnd = false;
    int32_t B = 0;
    bool BEnd = false;
    float Residual = 0;
    Point T;
    bool operator==(const NodeTangent&) const = default;
    std::string ToString() const;
  };
  // One walked boundary of one region as a cycle of arcs.
  struct RawLoop {
    int32_t Region = 0;
    std::vector<Step> Steps;
  };
  // One stored boundary piece, shared by the loops on both of its sides.
  struct Arc {
    // Corner points in the stored direction; an open arc ends at junctions.
    std::vector<Pt> Points;
    // The prepared path, dropped once the arc is fitted.
    std::vector<Point> Path;
    LoopRef Loop;
    int32_t MinLoopPoints = INT_MAX;
    float Thickness = FLT_MAX;
    bool Closed = false;
    // Imposed unit tangents pointing into the arc at its first and last point.
    std::optional<Point> StartTangent;
    std::optional<Point> EndTangent;
    // The next arc with the same hash, -1 at the end of the chain.
    int32_t NextSameHash = -1;
  };

  const VectorRegions* Regions = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  // Pixels whose west side has already been walked southwards.
  std::vector<uint8_t> Visited;
  std::vector<Pt> Corners;
  std::vector<int32_t> Nodes;
  std::vector<RawLoop> RawLoops;
  std::vector<Arc> Arcs;
  std::unordered_map<uint64_t, int32_t> ArcByHash;
  const EffectContext* Context = nullptr;
  WorkTeam Team;
  // The result: the loops of every region (empty for transparent regions).
  std::vector<SharedArray<LoopRef>> RegionLoops;

  // Walks, fits and fills RegionLoops; reports 62 ... 75 while walking, 78
  // after walking and 88 at the end.
  void Trace(const VectorRegions& regions, int32_t width, int32_t height, const Vectorize::Settings& settings,
             const EffectContext& context);

  // At least three different regions meet at the vertex, or two meet only
  // diagonally.
  static bool IsNode(int32_t tl, int32_t tr, int32_t bl, int32_t br);
  // 64-bit FNV-1a over the points' 32-bit coordinates.
  static uint64_t HashOf(const std::vector<Pt>& points);

  void TraceLoop(int32_t x, int32_t y);
  struct Added {
    int32_t Arc = 0;
    bool Reversed = false;
  };
  Added AddArc(std::vector<Pt> points);
  int32_t AddClosedArc();
  int32_t FindArc(std::vector<Pt> points, bool closed);
  // Arc lengths, region width estimates, MinLoopPoints and Thickness.
  void MeasureArcs(const std::vector<int32_t>& loopStart, const std::vector<int32_t>& loopOrder);
  void SetNodeTangents(const Vectorize::Settings& settings);
  void FitArc(Arc& arc, const Vectorize::Settings& settings);

  // The fitted outline of a walked loop.
  VectorLoop FittedLoop(const RawLoop& loop) const;
  // The exact lattice polygon of a walked loop.
  VectorLoop PixelLoop(const RawLoop& loop) const;
  // The largest loop's area minus the others' (curves sampled).
  static double ShapeArea(const std::vector<LoopRef>& loops);

 private:
  int32_t RegionAt(int32_t x, int32_t y) const;
};

}  // namespace gr
