// The engine of the comic book effect: one painting object per run, working
// at a fixed painting scale (the long side of the whole picture becomes at
// most 1536 pixels), with the per-picture stage cache, the picture's ground
// (its smoothed colours), the picture statistics, the ink stage that shapes
// the network's ink into contours and the flat-colour regions.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/effects/stylize/ComicBook.h"
#include "core/image/PixelBuffer.h"
#include "core/image/WcKit.h"

namespace gr {
class EffectContext;
}

namespace gr::ComicBook {

// The background work that delivers the ink; a faulted task rethrows its
// exception when read. Copies are the same task (they compare equal); two
// tasks made apart never are, even when they hold the same ink.
class InkTask {
 public:
  InkTask() = default;
  InkTask(std::shared_future<InkPlane> future)  // NOLINT: a future is a task
      : Future(std::move(future)), Identity(Future.valid() ? std::make_shared<char>() : nullptr) {}

  bool valid() const { return Future.valid(); }
  const InkPlane& get() const { return Future.get(); }
  template <typename Rep, typename Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period>& d) const {
    return Future.wait_for(d);
  }
  void wait() const { Future.wait(); }
  bool operator==(const InkTask& other) const { return Identity == other.Identity; }

 private:
  std::shared_future<InkPlane> Future;
  std::shared_ptr<const char> Identity;
};

// The picture's smoothed colours. The planes are shared: Flat is the very
// planes of Seen when no spread was applied, and records compare by identity.
struct Ground {
  // L*, a*, b* after the edge-preserving smoothing, in the spread space.
  std::shared_ptr<const WcKit::Planes> Seen;
  // The same planes back in the picture's own lightness and chroma range.
  std::shared_ptr<const WcKit::Planes> Flat;
  bool Spread = false;
  // R, G, B (0 ... 1) of the picture at the painting size, when made for a
  // whole picture; none otherwise.
  std::shared_ptr<const WcKit::Planes> Work;

  bool operator==(const Ground&) const = default;
  std::string ToString() const;
  std::tuple<const WcKit::Planes&, const WcKit::Planes&, bool> Deconstruct() const { return {*Seen, *Flat, Spread}; }
};
using GroundTask = std::shared_future<Ground>;

// Lightness 1st and 99th percentiles and the chroma's 90th percentile.
struct PictureStats {
  double L1 = 0;
  double L99 = 0;
  double C90 = 0;
  bool operator==(const PictureStats&) const = default;
};

// The stages of the last painting of one picture, reused while their inputs
// stay the same. Held by whoever paints under Lock.
struct Stages {
  std::mutex Lock;
  std::shared_ptr<const WcKit::Planes> Lab;
  // The ink task the following stages were computed from.
  ComicBook::InkTask InkTask;
  // Ink stage, keyed by the contours level (-1 matches nothing).
  int32_t Contours = -1;
  std::vector<float> Ink;
  std::optional<std::vector<float>> RawInk;
  std::optional<std::vector<float>> Zones;
  // Full-strength ink (0 or 1), keyed by the ink task alone.
  std::optional<std::vector<float>> InkMask;
  // Regions stage, keyed by simplification.
  std::optional<int32_t> Simplification;
  std::vector<int32_t> Labels;
  int32_t LabelCount = 0;
  // Colour stage, keyed by (simplification, contours, colour intensity, luminosity).
  WcKit::Planes Colours;
  std::optional<std::array<int32_t, 4>> ColoursKey;
  // Thinned ink, keyed by (contours, seed).
  std::vector<float> Hatched;
  std::optional<std::array<int32_t, 2>> HatchedKey;
  bool StatsValid = false;
  PictureStats Stats;
  // How often each cached stage was computed, so that the reuse can be seen.
  struct Counts {
    int32_t Ink = 0, InkMask = 0, Regions = 0, Colours = 0, Texture = 0;
  } Computed;
};

// The sizes of a painting of a w x h output whose whole picture is fw x fh.
struct PaintingSize {
  double F = 1;  // painting scale min(2, 1536 / max(fw, fh))
  int32_t Pw = 16;
  int32_t Ph = 16;
  double U = 1;  // the unit of every distance
  double A = 0;  // the whole picture's area at the painting scale
};
// onCrop: the run works on a preview crop or a patch of a larger picture, so
// the unit and area are those of the whole picture.
PaintingSize SizeFor(int32_t w, int32_t h, int32_t fw, int32_t fh, bool onCrop);

// Thresholds of the ink clean-up for x = (contours - 50) / 50 in 0 ... 1.
struct CleanSettings {
  int32_t K = 3;         // opening passes
  double L0 = 0.1;       // ink below this (after the background is taken off) is dropped
  double Upper = 0.26;   // ink above this is kept whole
  int32_t Extent = 0;    // pieces shorter than this are tested
  double ShortPeak = 0;  // a short piece needs this peak
  double AnyPeak = 0;    // every piece needs this peak
};
CleanSettings CleanSettingsFor(double x, double u);
// max(c, 50) x 3.4 / 100, 0 for contours 0.
double InkGain(int32_t contours);

// How the simplification sets the segmentation.
struct RegionSettings {
  double K = 1;
  double Threshold = 40;  // the graph segmentation's constant
  int32_t MinimumSize = 4;
};
RegionSettings RegionSettingsFor(int32_t simplification, double area);

// Lightness and chroma percentiles of sRGB planes, on a copy of at most 256
// pixels on the long side.
PictureStats Statistics(const WcKit::Planes& planes, int32_t w, int32_t h, const WcKit& kit);
// The ground of L*a*b* planes: three edge-preserving passes, in a stretched
// lightness and chroma space when the picture is dull. progress (may be
// empty) receives 40, 45 and 50 after the passes.
Ground MakeGround(const WcKit::Planes& lab, int32_t w, int32_t h, double u, const PictureStats& stats,
                  const WcKit& kit, const std::function<void(int32_t)>& progress);
// The ground of a whole picture at its painting size, with Work set; not
// cancellable.
Ground GroundFor(const PixelBuffer& picture);

class Painting {
 public:
  // The output is w x h at (cx, cy) inside the fw x fh whole picture.
  Painting(WcKit kit, int32_t w, int32_t h, int32_t fw, int32_t fh, std::pair<int32_t, int32_t> cropOffset,
           EffectContext& context);

  struct RegionRect {
    bool Set = false;
    int32_t X = 0, Y = 0, W = 0, H = 0;
  };
  struct PlacementAt {
    bool Set = false;
    int32_t X = 0, Y = 0;
  };

  WcKit Kit;
  EffectContext* Context;
  int32_t W, H, Fw, Fh, Cx, Cy;
  double F;
  int32_t Pw, Ph;
  int64_t N;
  double U, A;
  std::shared_ptr<Stages> Cache;
  bool Silent = false;
  // When set the painting covers the whole picture and the result is cut to
  // this part of it (in whole-picture pixels).
  RegionRect Region;
  // When set the ink covers only a crop starting here in the whole picture.
  PlacementAt Placement;
  // The network's ink; none means no contours.
  ComicBook::InkTask InkSource;
  // L*, a*, b* of the painting-size picture, read by the ink stage.
  std::shared_ptr<const WcKit::Planes> Lab;

  // The pause gate, the run's cancellation, then the percent unless silent.
  void ReportProgress(int32_t percent) const;
  // Waits for a task in slices of 150 ms; after each unfinished slice the
  // progress is base + round(span (1 - e^(-t / timeConstant))), t the seconds
  // waited. Cancellation is seen while waiting; a faulted task rethrows.
  template <typename Task>
  decltype(auto) Await(const Task& task, int32_t base, int32_t span, double timeConstant) const {
    AwaitReady([&](std::chrono::milliseconds slice) { return task.wait_for(slice) == std::future_status::ready; },
               task.valid(), base, span, timeConstant);
    return task.get();
  }
  // The ground task's wait: progress 35 ... 49 over about a second.
  const Ground& AwaitGround(const GroundTask& task) const { return Await(task, 35, 14, 1.0); }

  // ---- Ink ----------------------------------------------------------------

  // The ink stage: the network's ink scaled by the contours level and placed
  // into the painting, limited to colour edges and cleaned. rawInk receives
  // the ink before the clean-up, or none when there is no ink.
  std::vector<float> Step(int32_t contours, std::optional<std::vector<float>>& rawInk) const;
  // Fades ink away from colour edges; nothing above contours 99.
  void EdgeSupport(std::vector<float>& ink, const WcKit::Planes& lab, int32_t contours) const;
  // Removes broad dark areas and small or faint pieces.
  void CleanInk(std::vector<float>& ink, double x) const;
  // Where dense ink lies over weak colour structure of no direction (0 ... 1).
  std::vector<float> TextureZones(const std::vector<float>& ink, const WcKit::Planes& lab) const;
  // Drops about a third of the ink pieces between junctions inside the zones.
  void ThinTexture(std::vector<float>& ink, const std::vector<float>& zones, int32_t seed) const;
  // The Zhang-Suen skeleton of a mask.
  WcKit::Mask Skeleton(WcKit::Mask mask) const;
  // The skeleton's junctions (more than two branches) grown r times by the cross.
  WcKit::Mask JunctionZones(const WcKit::Mask& skeleton, int32_t r) const;
  // Per pixel the sum over the planes of gx^2 + gy^2 after a blur of sigma.
  std::vector<float> GradientEnergy(const WcKit::Planes& planes, double sigma) const;
  // Minimum (or maximum) over the pixel and its 4 (or, square, 8) neighbours.
  std::vector<float> MinMax3(const std::vector<float>& plane, bool square, bool maximum) const;
  // MinMax3 into a plane of the same size.
  void MinMax3Into(const std::vector<float>& plane, std::vector<float>& out, bool square, bool maximum) const;
  // Union-find forest of the 8-connected pieces of set pixels.
  std::vector<int32_t> Components(const WcKit::Mask& mask) const;

  // ---- The run --------------------------------------------------------------

  // The painting: its stages in order, each reused from the stage cache when
  // its inputs did not change. planes are R, G, B of the output size, or the
  // ground's Work planes at the painting size when Region is set. Statistics
  // with L1 >= L99 count as not given. Returns R, G, B of the output size.
  WcKit::Planes Run(std::shared_ptr<const WcKit::Planes> planes, const ComicBook::InkTask& inkTask,
                    const GroundTask& groundTask, const PictureStats& stats, int32_t simplification,
                    int32_t colourIntensity, int32_t contours, int32_t opacity, int32_t luminosity);
  // The ink laid on paper, opaque.
  static PixelBuffer ShowInk(const std::vector<float>& ink, int32_t width, int32_t height);
  // The part (x, y, w, h) of a plane of the painting size; coordinates
  // outside the painting take its nearest pixel.
  std::vector<float> Crop(const std::vector<float>& plane, int32_t x, int32_t y, int32_t w, int32_t h) const;

  // ---- Flat colours -----------------------------------------------------------

  // The regions' flat colours with their shading, painted as R, G, B planes:
  // regions merged across weak boundaries, white kept white, lightness
  // stretched, colours styled, brightened by lu and saturated by ci.
  WcKit::Planes PaintPass(const WcKit::Planes& flat, const WcKit::Planes& seen, const std::vector<float>& q,
                          const std::vector<float>& ink, const std::vector<int32_t>& labels, int32_t count,
                          double mergeThreshold, double ci, double lu, double l1, double l99, bool spread) const;

  // ---- Output ---------------------------------------------------------------------

  // Colours and ink brought to the output size and laid on grained paper;
  // g is the ink gain. Returns the output planes.
  WcKit::Planes Compose(WcKit::Planes colours, const std::vector<float>& ink,
                        const std::optional<std::vector<float>>& rawInk, double g) const;
  // The ink at the output size: where the cleaned ink kept a stroke, the
  // raw ink's smooth values, enlarged along the edges.
  std::vector<float> InkToOutput(const std::vector<float>& ink, const std::optional<std::vector<float>>& rawInk) const;
  // Planes of the output size smoothed along the edges of the painting-size
  // orientation planes.
  WcKit::Planes FlowSmooth(const WcKit::Planes& planes, const WcKit::Planes& orientation) const;

  // ---- Regions ------------------------------------------------------------

  struct RegionTotals {
    std::vector<double> Counts;
    std::vector<std::array<double, 3>> Sums;
  };
  // Graph segmentation of Seen in which full-strength ink (mask Q) costs 60.
  std::vector<int32_t> Segment(const WcKit::Planes& seen, const std::vector<float>& q, double k,
                               int32_t minimumSize, int32_t& count) const;
  // Splits off off-colour parts, hands ink pixels to the nearest region and
  // absorbs regions below the minimum size.
  std::vector<int32_t> MergeRegions(std::vector<int32_t> labels, int32_t count, const WcKit::Planes& seen,
                                    const std::vector<float>& q, int32_t minimumSize, int32_t& newCount) const;
  // The 5 x 5 majority filter of a label map.
  std::vector<int32_t> Majority(const std::vector<int32_t>& labels) const;
  RegionTotals RegionSums(const std::vector<int32_t>& labels, int32_t count, const WcKit::Planes& planes) const;
  // Sorted distinct keys min(a, b) x count + max(a, b) of touching labels.
  std::vector<uint64_t> Adjacency(const std::vector<int32_t>& labels, int32_t count) const;
  // Every ink pixel (Q >= 0.3) takes the label of the nearest other pixel.
  void FillUnderInk(std::vector<int32_t>& labels, const std::vector<float>& q) const;
  // Joins every connected region below the minimum size to its closest neighbour in colour.
  std::vector<int32_t> MergeSmall(const std::vector<int32_t>& labels, const WcKit::Planes& seen,
                                  int32_t minimumSize, int32_t& count) const;

 private:
  void AwaitReady(const std::function<bool(std::chrono::milliseconds)>& waitFor, bool valid, int32_t base,
                  int32_t span, double timeConstant) const;
};

}  // namespace gr::ComicBook
