// The wash regions of a watercolour painting: a guide picture from the target
// colours, calm areas flattened to their local colour with keyed lightness
// noise, a graph segmentation of the guide, the merging of its segments into
// washes by how little one smooth colour model would lose, border clean-up,
// the visible edges of the target, a smooth per-region density and the order
// in which the regions are painted.
//
// The orders that decide ties are fixed: union-find, merge queue, bridge
// decisions and the schedule run on the calling thread; only passes that
// write their own pixels use the worker team.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/image/WcKit.h"

namespace gr {

class WcRegions {
 public:
  using Plane = std::vector<float>;
  using Labels = std::vector<int32_t>;

  WcRegions(WcKit kit, double scale, int32_t width, int32_t height);

  WcKit Kit;
  double Scale;
  int32_t W;
  int32_t H;
  int64_t N;

  // ---- Segmentation -------------------------------------------------------

  // A median over a disc of radius r on 256 levels of (v - offset) x factor.
  Plane MedianFilter(std::span<const float> plane, int32_t radius, float offset, float factor) const;
  // The smoothed target planes with calm areas replaced by their disc median
  // and strong detail restored.
  WcKit::Planes PrepareGuide(const WcKit::Planes& smoothed, int32_t radius) const;
  struct Flattened {
    WcKit::Planes Planes;  // the planes to segment
    Plane Flatness;        // 0 .. 1 per pixel
  };
  // How calm every pixel is, 0 .. 1, from the guide's central differences
  // (a border pixel stands in for its missing neighbour).
  Plane Flatness(const WcKit::Planes& guide) const;
  // Calm areas take their local mean colour and keyed lightness noise.
  Flattened Flatten(const WcKit::Planes& guide, int32_t seed) const;
  // The edges of the 8-connected grid in four blocks (right, down,
  // down-right, down-left), rows in order, with their colour distances.
  struct EdgeList {
    std::vector<int32_t> From, To;
    std::vector<float> Weight;
  };
  EdgeList Edges(const WcKit::Planes& planes) const;
  // Graph segmentation on the 8-connected grid; a compacted label plane.
  Labels Segment(const WcKit::Planes& planes, double k, double minSize, int32_t& count) const;
  // Edge indices by ascending weight, ties in index order (a stable radix
  // sort of the weights' bit patterns; weights must not be negative).
  static std::vector<int32_t> SortEdges(std::span<const float> weights);
  // The same order, its passes shared among the team's workers.
  static std::vector<int32_t> SortEdges(std::span<const float> weights, const WorkTeam& team);
  // Labels renumbered 0, 1, 2, ... in increasing order of the old value.
  static Labels Compact(const Labels& labels, int32_t& count);
  // body(i) for every pixel, spread over the worker team.
  void ForPixels(const std::function<void(int64_t)>& body) const;

  // ---- Merging and clean-up ---------------------------------------------

  // A queued merge of pieces A < B: its cost and both pieces' versions when
  // it was queued (a later merge of either makes it stale).
  struct Pair {
    double D = 0;
    int32_t A = 0;
    int32_t B = 0;
    int32_t VersionA = 0;
    int32_t VersionB = 0;
    bool operator==(const Pair&) const = default;
    // Smaller D first, then smaller A, B, VersionA, VersionB.
    int CompareTo(const Pair& other) const;
    std::string ToString() const;
  };

  // Every initial segment's running sums, neighbours and union-find parent
  // while segments are merged.
  class Pieces {
   public:
    explicit Pieces(int32_t count);
    std::vector<double> Count, SumM, SumL, SumF;
    std::vector<std::array<double, 5>> Moments;  // sums of x, y, x^2, xy, y^2
    std::vector<std::array<double, 12>> Colour;  // per channel: sums of c, xc, cy, c^2
    std::vector<int32_t> Version, Parent;
    std::vector<std::set<int32_t>> Neighbours;
    std::vector<uint8_t> Thin;
    std::vector<int32_t> FitVersion;
    std::vector<double> Fit;

    // The residual of a ridge least-squares plane per channel, summed; 0
    // when not positive.
    static double FitError(const std::array<double, 5>& moments, const std::array<double, 12>& colour, double n);
    double CachedFitError(int32_t a);
    // How much a joint plane would lose against the two single ones, per pixel
    // of the smaller piece; a is the piece whose neighbours are being listed.
    double MergeCost(int32_t a, int32_t b);
    void Absorb(int32_t keeper, int32_t other);
    // The root of every piece, following parents without changing them.
    std::vector<int32_t> Roots() const;
  };

  // Joins neighbouring segments while they fit their colour tolerance m,
  // then pieces smaller than l (per pixel), thinner than k or smaller than c;
  // a compacted label plane.
  Labels Merge(const Labels& labels, int32_t count, const WcKit::Planes& smoothed, std::span<const float> m,
               std::span<const float> l, double k, double j, double c, std::span<const float> flatness) const;
  // Two colour-aware majority filters, then thin bridges dissolved.
  Labels Cleanup(const Labels& labels, const WcKit::Planes& smoothed, int32_t& count) const;
  struct Means {
    std::vector<std::array<double, 3>> Values;
    std::vector<int32_t> Sizes;
  };
  Means RegionMeans(const Labels& labels, int32_t count, const WcKit::Planes& planes) const;
  // One pass of the majority filter over at most 12 labels per window.
  Labels ModeFilter(const Labels& labels, double spatialSigma, const WcKit::Planes& smoothed,
                    double colourSigma) const;
  // Regions no wider than limit lying between two neighbours whose colours
  // they bridge are shared out between them; the input when none is.
  Labels SplitBridges(const Labels& labels, int32_t& count, const WcKit::Planes& smoothed, double limit) const;

  // ---- Edges, density fit and schedule ------------------------------------

  // The Sobel derivative along y (vertical) or x, borders clamped.
  Plane Sobel(std::span<const float> plane, bool vertical) const;
  // Pixels on a visible edge of the target picture.
  std::vector<uint8_t> EdgeMask(const WcKit::Planes& target, std::span<const float> importance) const;
  // A weighted least-squares plane of values per region, limited to two
  // standard deviations around the region's mean.
  std::vector<double> PlanarFit(std::span<const float> values, const Labels& labels, int32_t count,
                                std::span<const double> weights) const;
  // The painting pass of every region (0 for unpainted ones); painted is set
  // for every region of a painted group.
  std::vector<int32_t> Schedule(const Labels& labels, int32_t count, std::span<const uint8_t> edges,
                                std::span<const std::array<double, 3>> means, std::span<const int32_t> sizes,
                                std::vector<uint8_t>& painted, std::span<const double> meanFlat) const;
  // 0 when a and b agree to 1e-12 relative (or 1e-12 absolute), else -1 or 1.
  static int FuzzyCompare(double a, double b);

 private:
  void CheckPlane(size_t size, const char* what) const;
  void CheckLabels(const Labels& labels, int32_t count) const;
  // The largest distance to a non-interior pixel per label.
  std::vector<double> InscribedRadius(const Labels& labels, int32_t count, const WcKit::Mask& interior) const;
};

}  // namespace gr
