/*
 * Turns a map of regions into closed outlines of lines and curves. Borders are walked from their
 * region's side, cut where regions meet and stored as arcs that both sides share, so that
 * neighbours get the same fitted curve. Measures, smoothed paths and junction tangents are then
 * written onto the arcs, in that order, since the tangents read the first two. Fitting follows
 * because it empties the paths, and the loops are put together from the fitted arcs.
 */
#include "core/vector/VectorTrace.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/effects/EffectContext.h"
#include "core/effects/photolab/PaintKit.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Sorting.h"
#include "core/vector/QuadFit.h"
#include "core/vector/VectorLoopFit.h"
#include "core/vector/VectorRegions.h"

namespace gr {
namespace {

constexpr int32_t kTransparent = 255;
// Headings: 0 east, 1 south, 2 west, 3 north.
constexpr int32_t kDx[4] = {1, 0, -1, 0};
constexpr int32_t kDy[4] = {0, 1, 0, -1};

std::vector<Point> ToFloats(const std::vector<VectorTrace::Pt>& points) {
  std::vector<Point> result;
  result.reserve(points.size());
  for (const VectorTrace::Pt& p : points) result.push_back({static_cast<float>(p.X), static_cast<float>(p.Y)});
  return result;
}

double CurvePoint(double p0, double c1, double c2, double p3, double t) {
  double r = 1 - t;
  return p0 * r * r * r + 3 * c1 * t * r * r + 3 * c2 * t * t * r + p3 * t * t * t;
}

double L1(Point a, Point b) { return std::fabs(static_cast<double>(b.X) - a.X) + std::fabs(static_cast<double>(b.Y) - a.Y); }

}  // namespace

std::string VectorTrace::Pt::ToString() const { return fmt::format("Pt {{ X = {}, Y = {} }}", X, Y); }

std::string VectorTrace::Step::ToString() const {
  return fmt::format("Step {{ Arc = {}, Reversed = {} }}", Arc, Reversed);
}

std::string VectorTrace::NodeTangent::ToString() const {
  return fmt::format("NodeTangent {{ A = {}, AEnd = {}, B = {}, BEnd = {}, Residual = {}, T = {} }}", A, AEnd, B, BEnd,
                     Residual, T.ToString());
}

// True where an arc must end. The pixels 1 1 / 1 2 hold two values and make a plain corner, 1 1 /
// 2 3 hold three and make a node; 1 2 / 2 1 holds two but is caught by the crosswise test.
bool VectorTrace::IsNode(int32_t tl, int32_t tr, int32_t bl, int32_t br) {
  if (tl == br && tr == bl && tl != tr) return true;
  int32_t distinct = 1;
  if (tr != tl) ++distinct;
  if (bl != tl && bl != tr) ++distinct;
  if (br != tl && br != tr && br != bl) ++distinct;
  return distinct >= 3;
}

uint64_t VectorTrace::HashOf(const std::vector<Pt>& points) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const Pt& p : points) {
    hash = (hash ^ static_cast<uint32_t>(p.X)) * 0x100000001b3ull;
    hash = (hash ^ static_cast<uint32_t>(p.Y)) * 0x100000001b3ull;
  }
  return hash;
}

int32_t VectorTrace::RegionAt(int32_t x, int32_t y) const {
  // Outside the picture counts as region -1, which equals no real index, so the rim is walked and
  // tested for nodes like an inner border.
  if (x < 0 || y < 0 || x >= Width || y >= Height) return -1;
  return Regions->RegionOf[static_cast<size_t>(y) * Width + x];
}

// --- Walking ------------------------------------------------------------------------------------

void VectorTrace::TraceLoop(int32_t x, int32_t y) {
  // (x, y) must be a pixel of the region whose left neighbour is foreign. The walk starts at its
  // top left lattice point heading south, with the region to the east.
  const int32_t b = RegionAt(x, y);
  Corners.clear();
  Nodes.clear();
  int32_t vx = x, vy = y, heading = 1;
  for (;;) {
    // On a southward edge this pixel is the region's own. A closed walk has at least one such
    // edge, so these marks are enough to keep Trace from starting the loop again.
    if (heading == 1) Visited[static_cast<size_t>(vy) * Width + vx] = 1;
    vx += kDx[heading];
    vy += kDy[heading];
    const int32_t tl = RegionAt(vx - 1, vy - 1), tr = RegionAt(vx, vy - 1);
    const int32_t bl = RegionAt(vx - 1, vy), br = RegionAt(vx, vy);
    int32_t aheadLeft, aheadRight;
    // The two pixels in front decide the turn: a foreign left one turns left, two own ones turn
    // right. Testing the left first keeps the walk from crossing over where the region touches
    // itself only diagonally.
    switch (heading) {
      case 0: aheadLeft = tr; aheadRight = br; break;
      case 1: aheadLeft = br; aheadRight = bl; break;
      case 2: aheadLeft = bl; aheadRight = tl; break;
      default: aheadLeft = tl; aheadRight = tr; break;
    }
    // The region stays on the walker's left.
    int32_t next = aheadLeft != b ? (heading + 3) % 4 : (aheadRight != b ? heading : (heading + 1) % 4);
    const bool node = IsNode(tl, tr, bl, br);
    if (next != heading || node) {
      if (node) Nodes.push_back(static_cast<int32_t>(Corners.size()));
      Corners.push_back({vx, vy});
    }
    heading = next;
    // The heading belongs to the stop test, since a walk can pass one lattice point twice where
    // its region touches itself diagonally.
    if (vx == x && vy == y && heading == 1) break;
  }

  const int32_t n = static_cast<int32_t>(Corners.size());
  if (n < 3) return;
  RawLoop loop{b, {}};
  if (Nodes.empty()) {
    loop.Steps.push_back({AddClosedArc(), false});
  } else {
    const int32_t k = static_cast<int32_t>(Nodes.size());
    for (int32_t g = 0; g < k; ++g) {
      // The last arc wraps round to the first node. With n = 8 and Nodes 2 and 5, the arcs take
      // corners 2 to 5 and 5 to 10, the latter being 5, 6, 7, 0, 1, 2. A single node gives one
      // open arc that starts and ends on it.
      const int32_t o = Nodes[g], t = g + 1 < k ? Nodes[g + 1] : n + Nodes[0];
      std::vector<Pt> points;
      points.reserve(static_cast<size_t>(t - o + 1));
      for (int32_t w = 0; w <= t - o; ++w) points.push_back(Corners[(o + w) % n]);
      Added added = AddArc(std::move(points));
      loop.Steps.push_back({added.Arc, added.Reversed});
    }
  }
  RawLoops.push_back(std::move(loop));
}

// --- One stored copy per arc --------------------------------------------------------------------------

VectorTrace::Added VectorTrace::AddArc(std::vector<Pt> points) {
  // Neighbours walk a shared stretch in opposite directions. The list is compared with its own
  // reverse, and the first differing pair picks one direction for both; the returned flag tells
  // the step to run the arc backwards.
  const size_t n = points.size();
  bool reversed = false;
  for (size_t i = 0; i < n; ++i) {
    const Pt& fromEnd = points[n - 1 - i];
    const Pt& fromStart = points[i];
    if (fromEnd.Precedes(fromStart)) {
      reversed = true;
      break;
    }
    if (fromStart.Precedes(fromEnd)) break;
  }
  if (reversed) std::reverse(points.begin(), points.end());
  return {FindArc(std::move(points), false), reversed};
}

int32_t VectorTrace::AddClosedArc() {
  // The two sides may start this loop at different corners, so start and direction are both fixed
  // here. No reversed flag is needed, as an even-odd fill does not depend on direction.
  const int32_t n = static_cast<int32_t>(Corners.size());
  int32_t m = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (Corners[i].Precedes(Corners[m])) m = i;
  }
  // Stored from the top-most, left-most corner running east (clockwise on
  // the screen), whichever side walked it.
  const bool backwards = Corners[(m - 1 + n) % n].Precedes(Corners[(m + 1) % n]);
  std::vector<Pt> points;
  points.reserve(static_cast<size_t>(n));
  for (int32_t w = 0; w < n; ++w) points.push_back(Corners[backwards ? (m - w + n) % n : (m + w) % n]);
  return FindArc(std::move(points), true);
}

// Arcs are referred to by index, because adding one may move the storage. Equal hashes form a
// chain through NextSameHash; a new arc is linked behind its tail, last, which stays -1 for a new
// hash.
int32_t VectorTrace::FindArc(std::vector<Pt> points, bool closed) {
  const uint64_t hash = HashOf(points);
  auto found = ArcByHash.find(hash);
  int32_t last = -1;
  if (found != ArcByHash.end()) {
    // A hash hit is confirmed point by point, so that two different arcs
    // with the same hash never become one.
    for (int32_t a = found->second; a >= 0; a = Arcs[a].NextSameHash) {
      if (Arcs[a].Closed == closed && Arcs[a].Points == points) return a;
      last = a;
    }
  }
  const int32_t index = static_cast<int32_t>(Arcs.size());
  Arc arc;
  arc.Points = std::move(points);
  arc.Closed = closed;
  Arcs.push_back(std::move(arc));
  if (last >= 0) {
    Arcs[last].NextSameHash = index;
  } else {
    ArcByHash.emplace(hash, index);
  }
  return index;
}

// --- Measures and tangents ----------------------------------------------------------------------------------

void VectorTrace::MeasureArcs(const std::vector<int32_t>& loopStart, const std::vector<int32_t>& loopOrder) {
  std::vector<float> length(Arcs.size());
  for (size_t a = 0; a < Arcs.size(); ++a) {
    const std::vector<Pt>& p = Arcs[a].Points;
    float sum = 0;
    for (size_t i = 1; i < p.size(); ++i) sum += static_cast<float>(std::abs(p[i].X - p[i - 1].X) + std::abs(p[i].Y - p[i - 1].Y));
    length[a] = sum;
  }
  const int32_t regions = static_cast<int32_t>(loopStart.size()) - 1;
  for (int32_t r = 0; r < regions; ++r) {
    if (loopStart[r] == loopStart[r + 1]) continue;
    float total = 0;
    for (int32_t k = loopStart[r]; k < loopStart[r + 1]; ++k) {
      for (const Step& step : RawLoops[loopOrder[k]].Steps) total += length[step.Arc];
    }
    // Approximates the width of a strip: 4 by 100 pixels with arcs summing to 208 gives 800 / 208,
    // about 3.85. A zero total yields FLT_MAX, which leaves the minimum below unchanged.
    const float width = total > 0 ? F(2.0 * Regions->Area[r] / total) : FLT_MAX;
    for (int32_t k = loopStart[r]; k < loopStart[r + 1]; ++k) {
      const RawLoop& loop = RawLoops[loopOrder[k]];
      int32_t points = 0;
      for (const Step& step : loop.Steps) points += static_cast<int32_t>(Arcs[step.Arc].Points.size());
      for (const Step& step : loop.Steps) {
        Arc& arc = Arcs[step.Arc];
        // An arc between two walked regions is reached from both, so the smaller loop and the
        // thinner region set the tolerances of the shared curve.
        arc.MinLoopPoints = std::min(arc.MinLoopPoints, points);
        arc.Thickness = std::min(arc.Thickness, width);
      }
    }
  }
}

void VectorTrace::SetNodeTangents(const Vectorize::Settings& settings) {
  // One list per loop lets the workers append without locks, and joining them in loop order keeps
  // the sort's input independent of thread timing.
  std::vector<std::vector<NodeTangent>> perLoop(RawLoops.size());
  Team.Token().ThrowIfCancellationRequested();
  Team.For(static_cast<int64_t>(RawLoops.size()), [&](int64_t l) {
    const std::vector<Step>& steps = RawLoops[l].Steps;
    const size_t k = steps.size();
    for (size_t i = 0; i < k; ++i) {
      const Step& from = steps[i];
      const Step& into = steps[(i + 1) % k];
      const Arc& a = Arcs[from.Arc];
      const Arc& b = Arcs[into.Arc];
      if (a.Closed || b.Closed) continue;
      // The junction is the end of from when that arc is walked forward and its start when
      // reversed; for into it is the other way round. dirA and dirB step away from the junction.
      const bool aEnd = !from.Reversed, bEnd = into.Reversed;
      const int hA = aEnd ? static_cast<int>(a.Path.size()) - 1 : 0, dirA = aEnd ? -1 : 1;
      const int hB = bEnd ? static_cast<int>(b.Path.size()) - 1 : 0, dirB = bEnd ? -1 : 1;
      // The smaller loop sets the window: 48 points give 8, while 20 are raised to 6 and 100 cut
      // to 12.
      const float window = F(Clamp(std::min(a.MinLoopPoints, b.MinLoopPoints) / 6.0, 6.0, 12.0));
      Point tA = VectorLoopFit::TangentAt(a.Path, hA, dirA, kNoLimit, window);
      Point tB = VectorLoopFit::TangentAt(b.Path, hB, dirB, kNoLimit, window);
      // Both tangents look away from the junction, so arcs running straight through have opposite
      // ones and a negated dot product near 1. Below CornerCos the junction stays a corner.
      if (-(static_cast<double>(tA.X) * tB.X + static_cast<double>(tA.Y) * tB.Y) < settings.CornerCos) continue;
      auto [t, residual] = VectorLoopFit::JoinTangent(a.Path, hA, dirA, b.Path, hB, dirB, window);
      perLoop[l].push_back({from.Arc, aEnd, into.Arc, bEnd, F(residual), t});
    }
  });
  std::vector<NodeTangent> candidates;
  for (auto& loop : perLoop) candidates.insert(candidates.end(), loop.begin(), loop.end());
  Sorting::QuickSort(candidates, [](const NodeTangent& x, const NodeTangent& y) {
    return PaintKit::CompareApprox(x.Residual, y.Residual);
  });
  // Each arc end takes at most one tangent, from its best-fitting junction.
  for (const NodeTangent& c : candidates) {
    std::optional<Point>& slotA = c.AEnd ? Arcs[c.A].EndTangent : Arcs[c.A].StartTangent;
    std::optional<Point>& slotB = c.BEnd ? Arcs[c.B].EndTangent : Arcs[c.B].StartTangent;
    // Both ends must be free, or one side would get a tangent that the other does not follow.
    // Where three arcs meet, the possible pairs overlap, so at most one pair is joined and the
    // third arc ends without a tangent.
    if (slotA || slotB) continue;
    slotA = Point{-c.T.X, -c.T.Y};
    slotB = c.T;
  }
}

// --- Fitting -------------------------------------------------------------------------------------------

void VectorTrace::FitArc(Arc& arc, const Vectorize::Settings& settings) {
  // INT_MAX means that no loop measured the arc, so its own point count serves. For 60 points and
  // Thickness 3, l / 20 = 3 is cut to h = 1.5.
  const double l = arc.MinLoopPoints == INT_MAX ? static_cast<double>(arc.Points.size()) : arc.MinLoopPoints;
  const double h = arc.Thickness / 2.0;
  // Longer loops get coarser tolerances, thin regions finer ones.
  double e = Clamp(l / 20, 1.0, static_cast<double>(settings.Tolerance) * settings.ToleranceBoost);
  if (e > h) e = std::max(1.0, h);
  // g is a squared measure, hence h * h: 60 points give 16, cut to 2.25 at Thickness 3 unless
  // FitError is lower. The floors 1 and 0.64 hold however thin the region is.
  double g = Clamp((l / 15) * (l / 15), 0.64, static_cast<double>(settings.FitError));
  if (g > h * h) g = std::max(0.64, h * h);
  VectorLoopFit::FitOptions options;
  options.Window = F(Clamp(l / 6, 6.0, 20.0));
  options.CornerCos = settings.CornerCos;
  options.CornerCos2 = settings.CornerCos2;
  options.Error2 = F(g);
  options.Line2 = F((settings.Roundness * e) * (settings.Roundness * e));
  VectorLoop loop = arc.Closed ? VectorLoopFit::FitClosed(arc.Path, F(e), options)
                               : VectorLoopFit::FitOpen(arc.Path, F(e), arc.StartTangent, arc.EndTangent, options);
  arc.Loop = std::make_shared<const VectorLoop>(std::move(loop));
  // Releases the path's memory; the node tangents, which read it, must be set before.
  arc.Path = {};
}

VectorLoop VectorTrace::FittedLoop(const RawLoop& raw) const {
  const Arc& first = Arcs[raw.Steps[0].Arc];
  if (raw.Steps.size() == 1 && first.Closed) return *first.Loop;
  VectorLoop loop;
  if (raw.Steps[0].Reversed) {
    loop.Start = first.Loop->Segments.empty() ? first.Loop->Start : first.Loop->Segments.back().End;
  } else {
    loop.Start = first.Loop->Start;
  }
  for (const Step& step : raw.Steps) {
    const VectorLoop& piece = *Arcs[step.Arc].Loop;
    if (!step.Reversed) {
      loop.Segments.insert(loop.Segments.end(), piece.Segments.begin(), piece.Segments.end());
      continue;
    }
    // Backwards, a segment ends where the one before it ended, or at the piece's start, and its
    // control points swap. A piece P0, P1, P2 adds segments to P1 and then to P0.
    for (size_t k = piece.Segments.size(); k-- > 0;) {
      const VectorSegment& s = piece.Segments[k];
      Point end = k > 0 ? piece.Segments[k - 1].End : piece.Start;
      loop.Segments.push_back(s.Curve ? VectorSegment::Cubic(s.C2, s.C1, end) : VectorSegment::Line(end));
    }
  }
  return loop;
}

VectorLoop VectorTrace::PixelLoop(const RawLoop& raw) const {
  VectorLoop loop;
  bool started = false;
  for (size_t s = 0; s < raw.Steps.size(); ++s) {
    const Step& step = raw.Steps[s];
    const std::vector<Pt>& points = Arcs[step.Arc].Points;
    const size_t n = points.size();
    // Later arcs skip their first point, the node on which the arc before ended.
    for (size_t i = s == 0 ? 0 : 1; i < n; ++i) {
      const Pt& p = points[step.Reversed ? n - 1 - i : i];
      Point at{static_cast<float>(p.X), static_cast<float>(p.Y)};
      if (!started) {
        loop.Start = at;
        started = true;
      } else {
        loop.Segments.push_back(VectorSegment::Line(at));
      }
    }
  }
  return loop;
}

double VectorTrace::ShapeArea(const std::vector<LoopRef>& loops) {
  double largest = 0, sum = 0;
  for (const LoopRef& loop : loops) {
    double twice = 0;
    double px = loop->Start.X, py = loop->Start.Y;
    auto add = [&](double x, double y) {
      twice += px * y - x * py;
      px = x;
      py = y;
    };
    Point at = loop->Start;
    for (const VectorSegment& s : loop->Segments) {
      if (s.Curve) {
        // Curves are measured as chords, about one per 4 units of control polygon: 40 units give n
        // = 10, so 9 inner points and then the end.
        int32_t n = Clamp(RoundToInt32((L1(at, s.C1) + L1(s.C1, s.C2) + L1(s.C2, s.End)) * 0.25), 2, 16);
        for (int32_t j = 1; j < n; ++j) {
          double t = static_cast<double>(j) / n;
          add(CurvePoint(at.X, s.C1.X, s.C2.X, s.End.X, t), CurvePoint(at.Y, s.C1.Y, s.C2.Y, s.End.Y, t));
        }
      }
      add(s.End.X, s.End.Y);
      at = s.End;
    }
    add(loop->Start.X, loop->Start.Y);
    double area = std::fabs(twice / 2);
    largest = std::max(largest, area);
    sum += area;
  }
  // The largest loop less the others, taken as its holes: 100, 10 and 5 give 200 - 115 = 85. No
  // loops give 0.
  return 2 * largest - sum;
}

// --- The whole pass --------------------------------------------------------------------------------------

void VectorTrace::Trace(const VectorRegions& regions, int32_t width, int32_t height,
                        const Vectorize::Settings& settings, const EffectContext& context) {
  Regions = &regions;
  Width = width;
  Height = height;
  Context = &context;
  Team = WorkTeam(context.Cancel);
  Visited.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);

  // 1. Walk every boundary once from each side.
  for (int32_t y = 0; y < height; ++y) {
    context.Checkpoint();
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const int32_t r = regions.RegionOf[i];
      if (regions.Label[r] == kTransparent || Visited[i]) continue;
      if (x > 0 && regions.RegionOf[i - 1] == r) continue;
      TraceLoop(x, y);
    }
    if (y % 64 == 0) context.ReportProgress(62 + static_cast<int32_t>(14LL * y / height));
  }
  context.ReportProgress(78);
  ReleaseStorage(Visited);

  // 2. Loops by region, in walking order, and the arc measures.
  const int32_t count = regions.Count;
  std::vector<int32_t> loopStart(static_cast<size_t>(count) + 1, 0);
  // A counting sort that keeps the walking order. Loops of regions 0, 2, 0 with count 3 give
  // loopStart 0, 2, 2, 3 and loopOrder 0, 2, 1; region 1 has equal bounds and so no loops.
  for (const RawLoop& loop : RawLoops) ++loopStart[loop.Region + 1];
  for (int32_t r = 0; r < count; ++r) loopStart[r + 1] += loopStart[r];
  std::vector<int32_t> loopOrder(RawLoops.size());
  {
    std::vector<int32_t> fill(loopStart.begin(), loopStart.end() - 1);
    for (size_t l = 0; l < RawLoops.size(); ++l) loopOrder[fill[RawLoops[l].Region]++] = static_cast<int32_t>(l);
  }
  MeasureArcs(loopStart, loopOrder);

  // 3. Paths; the ends of open arcs stay on their lattice points.
  Team.Token().ThrowIfCancellationRequested();
  Team.For(static_cast<int64_t>(Arcs.size()), [&](int64_t a) {
    Arc& arc = Arcs[a];
    arc.Path = VectorLoopFit::ResampleSmooth(ToFloats(arc.Points), settings.OutlineSmoothing, arc.Closed);
  });

  // 4. Common tangents at smooth junctions.
  SetNodeTangents(settings);

  // 5. One fit per arc.
  Team.Token().ThrowIfCancellationRequested();
  Team.For(static_cast<int64_t>(Arcs.size()), [&](int64_t a) { FitArc(Arcs[a], settings); });

  // 6. The loops of every region.
  RegionLoops.assign(count, EmptyArray<LoopRef>());
  Team.Token().ThrowIfCancellationRequested();
  Team.For(count, [&](int64_t r) {
    if (loopStart[r] == loopStart[r + 1]) return;
    std::vector<LoopRef> loops;
    for (int32_t k = loopStart[r]; k < loopStart[r + 1]; ++k) {
      const RawLoop& raw = RawLoops[loopOrder[k]];
      const Arc& first = Arcs[raw.Steps[0].Arc];
      if (raw.Steps.size() == 1 && first.Closed) {
        loops.push_back(first.Loop);
      } else {
        loops.push_back(std::make_shared<const VectorLoop>(FittedLoop(raw)));
      }
    }
    // Curves that enclose far more than the region's pixels are replaced by
    // the exact pixel outline.
    if (!loops.empty() && ShapeArea(loops) > 2.0 * regions.Area[r] + 1024) {
      // A region of 500 pixels allows 2024, and the constant gives small ones slack, so 10 pixels
      // still allow 1044. The shared arcs stay as they are; just this region takes the pixel
      // steps.
      loops.clear();
      for (int32_t k = loopStart[r]; k < loopStart[r + 1]; ++k) {
        loops.push_back(std::make_shared<const VectorLoop>(PixelLoop(RawLoops[loopOrder[k]])));
      }
    }
    RegionLoops[r] = MakeArray(std::move(loops));
  });
  context.ReportProgress(88);
}

}  // namespace gr
