// The engine of the illustration effect: one painting object per run, working
// in L*a*b* at a reduced working size (the whole picture's long side becomes
// at most 1400 pixels), with the run's records, its geometry (working size,
// the crop's place in the whole picture), the tonal levels of a picture, and
// the stages that shape the regions: the working picture, the segmentation
// with its priority merge, the region clean-up, the shading bands and the
// accents. Every distance and area threshold is taken from the whole
// picture's scale, so a crop is shaped exactly like the same area of the
// whole picture.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/image/WcKit.h"
#include "core/image/WcRandom.h"

namespace gr::Illustration {

// A full preparation of the whole picture, which later runs cut crops from.
// Immutable once handed out.
struct Work {
  std::vector<int32_t> Labels;               // region index per working pixel
  std::array<std::vector<double>, 3> Colours;  // L*, a*, b* per region
  std::vector<double> Areas;                 // pixel count per region
  std::vector<double> Pal;                   // the distinct region colours as L*, a*, b* triples
  std::vector<uint8_t> Strokes;              // tone 0 ... 2 per working pixel
  int32_t W = 0;
  int32_t H = 0;
  int32_t RegionCount = 0;
};

// The parameters of one run and what it knows of the whole picture.
struct Settings {
  int32_t Seed = 0;
  int32_t Simplify = 0;
  int32_t Colour = 0;
  int32_t Shading = 0;
  int32_t Contours = 0;
  int32_t Texture = 0;
  // Size of the whole picture the run belongs to; 0 on a whole-picture run.
  int32_t RefW = 0;
  int32_t RefH = 0;
  // The run's picture inside the whole picture; -1 when it has no place there.
  int32_t OffX = -1;
  int32_t OffY = -1;
  // 1st and 99th percentile of the whole picture's L*, 90th of its chroma;
  // 0 when not measured.
  double LevLo = 0;
  double LevHi = 0;
  double LevChroma = 0;
  // The whole picture's palette (L*, a*, b* triples), or null.
  std::shared_ptr<const std::vector<double>> Pal;
  // The whole picture's full preparation, or null.
  std::shared_ptr<const Illustration::Work> Work;

  // The integers, the doubles (NaN equal to NaN), and Pal and Work by identity.
  bool operator==(const Settings& other) const;
  std::string ToString() const;
};

// The live-view hook: picture, when called, gives three planes R, G, B
// (0 ... 1) of width x height.
using Stage = std::function<void(std::function<WcKit::Planes()> picture, int32_t width, int32_t height)>;

// The tonal levels of a picture.
struct LevelValues {
  double LevLo = 0;
  double LevHi = 0;
  double LevChroma = 0;
  bool operator==(const LevelValues&) const = default;
};

// L* at 1 % and 99 % and the chroma at 90 % of L*a*b* planes, from
// histograms; the chroma is 50 when at most 100 pixels have a chroma above 6.
LevelValues Levels(const WcKit::Planes& lab);

// The fraction's value of those values strictly above floor, from a
// histogram of 2000 bins over lo ... hi (values outside go to the end bins):
// the centre of the bin where the running count reaches round(n x fraction),
// or hi when the bins before the last do not reach it. counted (when given)
// receives n.
double Percentile(std::span<const float> values, double lo, double hi, double fraction, double floor,
                  int64_t* counted = nullptr);

// The pictures the region stages read, all WorkW x WorkH.
struct WorkingPicture {
  WcKit::Planes Lab;       // L*a*b* after the pre-smoothing
  std::vector<float> T;    // texture map 0 ... 1 (busy areas)
  float TMax = 0;          // its largest value
  WcKit::Planes Mid;       // after two edge-preserving passes
  WcKit::Planes Fine;      // after four
  WcKit::Planes Smooth;    // fine with the busy areas simplified further
};

// Region labels 0 ... Count - 1 per working pixel.
struct LabelGrid {
  std::vector<int32_t> Labels;
  int32_t Count = 0;
};

class Painting {
 public:
  // width x height is the size of the planes the run receives. Fails with
  // ArgumentError below 2 x 2 pixels.
  Painting(WcKit kit, int32_t width, int32_t height, Illustration::Settings settings,
           std::function<void(int32_t)> progress = {}, Illustration::Stage stage = {});

  // The values the parameters give once per run: b = Simplify / 100,
  // s = 6^(2b - 1) below b = 0.5 and 3^(2b - 1) from there (1/6 ... 1 ... 3),
  // g = sqrt(s), and the other parameters as fractions.
  struct Derived {
    double B = 0.5;
    double S = 1;
    double G = 1;
    double Colour = 0.5;
    double Shading = 0.5;
    double Contours = 0.5;
    double Texture = 0.5;
  };
  static Derived Derive(const Illustration::Settings& settings);

  WcKit Kit;
  Illustration::Settings Settings;
  std::function<void(int32_t)> Progress;
  Illustration::Stage Stage;
  Derived Values;
  // Per working pixel: the pre-smoothing was applied in full (1); none when
  // the picture was reduced so much that it was not pre-smoothed.
  std::optional<std::vector<uint8_t>> Flat;
  double Scale = 1;     // d: the whole picture's working long side / 1000
  double FullArea = 1;  // the whole picture's working area, at least 1
  int32_t SrcW = 0, SrcH = 0;
  int32_t RefW = 0, RefH = 0;
  int32_t WorkW = 0, WorkH = 0;
  int64_t Count = 0;
  // This run's working grid inside the whole picture's (0 when not a crop).
  int32_t CropX = 0, CropY = 0;
  // This run's picture inside the whole picture, in picture pixels.
  int32_t OffX = 0, OffY = 0;
  int32_t FullWorkW = 0, FullWorkH = 0;
  int32_t FullW = 0, FullH = 0;

  // Calls Progress when it is set.
  void Report(int32_t percent) const;

  // ---- The stages that shape the regions, in the order they run ----------

  // R, G, B planes of SrcW x SrcH brought to the working size: as they are at
  // that size, resized when they are the whole picture, else resampled at
  // the positions the whole picture's working grid has there.
  WcKit::Planes ToWorkingSize(const WcKit::Planes& rgb) const;
  // Steps from the picture's planes to the regions with their shading bands
  // and accents: working size and L*a*b* (progress 4), pre-smoothing,
  // texture map, edge-preserving passes, smooth (20), the live view of
  // smooth, segmentation, merge and reassignment (32), clean-up, bands and
  // accents.
  struct Shaped {
    WorkingPicture Picture;
    LabelGrid Regions;
    // The regions after the clean-up, before the bands split them: the
    // parent of every band.
    LabelGrid Parents;
    // Regions 0 ... Ordinary - 1 are regions and bands, the rest accents.
    int32_t Ordinary = 0;
  };
  Shaped ShapeRegions(const WcKit::Planes& rgb);
  // The first part of ShapeRegions: the working picture with its live view
  // (progress 4 ... 20).
  WorkingPicture PrepareWorkingPicture(const WcKit::Planes& rgb);
  // The second part: regions, clean-up, bands and accents (26 ... 60).
  Shaped ShapeRegions(WorkingPicture picture);

  // Working picture.
  // Blurs flat areas of L*a*b* planes (9 picture pixels) and keeps areas
  // with structure; sets Flat. Planes of a picture reduced more than six
  // times come back unchanged and Flat stays none.
  WcKit::Planes PreSmooth(WcKit::Planes lab);
  // Busy areas (dense edges in all directions) 0 ... 1 from L*; tmax receives
  // the largest value.
  std::vector<float> TextureMap(std::span<const float> lightness, float& tmax) const;
  // The edge-preserving passes' sigmas in L*a*b* units and working pixels.
  double RangeSigma() const;
  double SpatialSigma() const;
  // Four edge-preserving passes of lab; mid receives the second, the result
  // is the fourth (fine). Progress 7, 10, 13, 16.
  WcKit::Planes SimplifyPasses(const WcKit::Planes& lab, WcKit::Planes& mid) const;
  // fine, with its busy areas (T) blended toward three heavier passes at half
  // size; fine itself when tmax is at most 0.02.
  WcKit::Planes SmoothBusy(const WcKit::Planes& fine, std::span<const float> t, float tmax) const;
  // The rest of the working picture from the pre-smoothed planes (lab).
  WorkingPicture MakeWorkingPicture(WcKit::Planes lab);

  // Regions.
  // Graph segmentation of the 8-neighbour graph of smooth. Progress 26.
  LabelGrid Segment(const WcKit::Planes& smooth) const;

  // A candidate merge: its cost and the regions' stamps when it was pushed.
  struct Pair {
    double Key = 0;
    int32_t A = 0, B = 0;
    int32_t StampA = 0, StampB = 0;
  };
  // Binary min-heap of pairs on Key; a parent with an equal key stays above.
  struct Heap {
    std::vector<Pair> Items = std::vector<Pair>(1024);
    int32_t Count = 0;
    void Push(const Pair& pair);
    Pair Pop();
  };
  // One region during the merge.
  struct MergeRegion {
    double Area = 0;
    double Texture = 0;               // sum of T
    std::array<double, 3> Sums{};     // sums of smooth's L*, a*, b*
    bool Alive = true;
    int32_t Stamp = 0;
    int32_t Parent = 0;
    std::vector<int32_t> Neighbours;  // adjacency list
  };
  // The merge cost of two regions: below 1 they merge, cheapest first.
  double Cost(const MergeRegion& i, const MergeRegion& j) const;
  // Joins neighbouring regions of the segmentation, cheapest pair first,
  // until the cheapest costs 1 or more; living regions renumbered in order.
  LabelGrid MergeRegions(const LabelGrid& segments, const WcKit::Planes& smooth, std::span<const float> t) const;
  // Moves flat pixels to a neighbouring region whose mean of lab fits them
  // better; labels unchanged when Flat is none.
  std::vector<int32_t> Reassign(std::vector<int32_t> labels, int32_t count, const WcKit::Planes& lab) const;

  // Region clean-up.
  // Chessboard distance of every pixel to the nearest pixel next to another label.
  std::vector<int32_t> BoundaryDistance(std::span<const int32_t> labels) const;
  // Gaussian-weighted vote of the labels near boundaries (at most 12 labels
  // per window); with a weight map m, pixels where m > 0.5 vote with sigma1.
  std::vector<int32_t> ModeFilter(std::span<const int32_t> labels, double sigma0, double sigma1,
                                  std::span<const float> m) const;
  // Merges small 4-connected pieces into the neighbour of the longest shared
  // boundary, unless a piece of some size is at least lim from every
  // neighbour in colour; parents (may be empty) favour neighbours of the
  // same parent label. Pieces renumbered in order of appearance.
  LabelGrid MergeSmall(std::span<const int32_t> labels, double areaBase, std::span<const float> t,
                       std::span<const int32_t> parents, const WcKit::Planes& colours, double lim,
                       double fraction) const;
  // Vote, small pieces, vote, small pieces. Progress 44.
  LabelGrid CleanRegions(const LabelGrid& regions, const WorkingPicture& picture) const;

  // Shading bands and accents.
  // Mean of v within radius along rows, then along columns, over the pixels
  // of the pixel's own label.
  std::vector<float> RegionMean(std::span<const float> v, std::span<const int32_t> labels, int32_t radius) const;
  // Splits each region of labels 0 ... n - 1 into up to four bands of g at
  // least bandWidth apart: new label 4 x region + band. Regions smaller than
  // minShare of FullArea or 8 pixels stay one band.
  std::vector<int32_t> ShadeBands(std::span<const int32_t> labels, int32_t n, std::span<const float> g,
                                  double bandWidth, double minShare) const;
  // Lightness bands inside regions, cleaned and renumbered; the regions as
  // they are at shading 0. Progress 54.
  LabelGrid Shade(const LabelGrid& regions, const WorkingPicture& picture) const;
  // Small isolated dark or light spots of L* numbered 1 ... (0 elsewhere),
  // none where many lie close together; count receives their number.
  std::vector<int32_t> FindAccents(std::span<const float> lightness, std::span<const float> t, int32_t& count) const;
  // The accents of mid appended as regions after all others. Progress 60.
  LabelGrid AddAccents(const LabelGrid& regions, const WorkingPicture& picture) const;

  // ---- Colours, texture, contours and the finished picture ----------------

  // Region colours L*, a*, b* and areas (pixel counts) per region.
  struct RegionColourSet {
    std::array<std::vector<double>, 3> Colours;
    std::vector<double> Areas;
  };
  // The tonal levels the colours are stretched to: the settings' when
  // measured (LevHi > LevLo), else those of lab.
  LevelValues ColourLevels(const WcKit::Planes& lab) const;
  // Each region's mean colour of lab, stretched to the tonal range, its
  // chroma lifted, the hue of a band held near its parent's, restyled by the
  // colour model. Regions below ordinary are bands, the rest accents.
  RegionColourSet RegionColours(const WcKit::Planes& lab, const LabelGrid& regions, int32_t ordinary,
                                std::span<const int32_t> parents) const;
  // 96 colours at simplification 0, 40 at 50, 14 at 100.
  static int32_t PaletteSize(double b);
  // Snaps the colours to the settings' palette when there is one, else
  // reduces them to PaletteSize colours when there are more.
  void ReducePalette(RegionColourSet& colours) const;
  // Weighted k-means with k-means++ seeding, three restarts on one keyed
  // stream; every colour becomes its centre.
  static void BuildPalette(std::array<std::vector<double>, 3>& colours, std::span<const double> weights,
                           int32_t size, int32_t seed);
  // Tone colours (index 3 x region + tone: 0 dark, 1 middle, 2 light) and
  // ink colours per region, as R, G, B planes 0 ... 1.
  struct Palette {
    WcKit::Planes Tones;
    WcKit::Planes Ink;
  };
  Palette ToneColours(const std::array<std::vector<double>, 3>& colours) const;

  // Brush texture: the tone 0 ... 2 of every working pixel (1 everywhere at
  // texture 0). Progress 68, 73, 78 when textured.
  // The key of the texture's random stream: "illu|seed|WorkW|WorkH".
  std::string TextureKey() const;
  std::vector<uint8_t> PlaceStrokes(std::span<const float> fineLightness, std::span<const int32_t> labels,
                                    std::span<const double> areas) const;
  // Unit stroke directions (cos, sin) per pixel: along the structure of L*,
  // a slowly varying random direction where there is little. Draws one noise
  // from the stream.
  std::array<std::vector<float>, 2> StrokeDirections(std::span<const float> lightness, WcRandom& stream) const;
  // The line integral of noise along the directions over length steps each
  // way, on a w x h grid.
  std::vector<float> Streaks(std::span<const float> noise, std::span<const float> dx, std::span<const float> dy,
                             int32_t w, int32_t h, int32_t length) const;

  // One contour stroke in this run's working pixels.
  struct Stroke {
    std::vector<float> X, Y, Width;
  };
  struct ChainEnd {
    float X = 0, Y = 0, DirX = 0, DirY = 0;
  };
  struct EndPair {
    float Cost = 0;
    int32_t A = 0, B = 0;
  };
  // The thresholds and base width of a contour value (0 ... 1).
  struct ContourLimits {
    double M = 0, High = 0, Low = 0, BaseWidth = 0;
  };
  ContourLimits ContourThresholds(double contours) const;
  // Pixels of dark line-like ridges of L* that pass the hysteresis; response
  // receives the ridge response per pixel.
  std::vector<uint8_t> Ridges(std::span<const float> lightness, std::span<const float> t,
                              const ContourLimits& limits, std::vector<float>& response) const;
  // Chains of the set pixels of a w x h mask (pixel indices in order): line
  // ends first, then closed loops; chains under 3 pixels dropped.
  static std::vector<std::vector<int32_t>> TraceChains(std::span<const uint8_t> kept, int32_t w, int32_t h);
  // Chains joined across gaps of at most gap working pixels where their ends
  // face each other.
  std::vector<std::vector<int32_t>> LinkChains(const std::vector<std::vector<int32_t>>& chains, double gap) const;
  // Smoothed, tapered strokes of chains of 4 or more pixels and at least
  // 10 d long.
  std::vector<Stroke> ChainStrokes(const std::vector<std::vector<int32_t>>& chains, std::span<const float> response,
                                   const ContourLimits& limits) const;
  // The contour strokes of the run's picture; none at contours 0.
  std::vector<Stroke> ContourStrokes(std::span<const float> lightness, std::span<const float> t) const;
  // Ink coverage 0 ... 1 at SrcW x SrcH; none without strokes.
  std::optional<std::vector<float>> DrawStrokes(const std::vector<Stroke>& strokes) const;

  // The vote's Gaussian (in working pixels) and window half-size: sigma 0.75
  // and R 2 up to 1.5 picture pixels per working pixel, sigma 1.8 and R 5
  // from 3 on.
  struct ComposeWindow {
    double Sigma = 0.75;
    int32_t Radius = 2;
  };
  ComposeWindow ComposeKernel() const;
  // The finished picture at SrcW x SrcH from the colour index per working
  // pixel (3 x region + tone), by a Gaussian vote near index edges.
  WcKit::Planes Compose(std::span<const int32_t> index, const Palette& palette,
                        const std::optional<std::vector<float>>& ink) const;

  // Runs every stage. Mode 0 returns R, G, B planes of SrcW x SrcH; mode 1
  // returns no planes and hands back the preparation in work.
  WcKit::Planes Run(const WcKit::Planes& rgb, int32_t mode, std::shared_ptr<const Illustration::Work>& work);
  // Whether the settings' work is a preparation of this run's whole picture.
  bool CanUseWork() const;

 private:
  // Fail with ArgumentError unless there are three planes (one plane) of Count values.
  void CheckPlanes(const WcKit::Planes& planes) const;
  void CheckPlane(size_t size) const;
};

}  // namespace gr::Illustration
