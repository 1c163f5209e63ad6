// The painter of one picture in the classic painting engine: the planes,
// per-stroke buffers and scalars that every stage works on, the accessors
// the stroke stages read, and the analysis that turns the source planes into
// target colours, a skin mask, a detail map and a direction field.
//
// Planes are row-major arrays of Width x Height values; colour values are
// sRGB 0..1. A plane that has served is released (left empty).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <semaphore>
#include <vector>

#include "core/ClassicPainting/BoxPlane.h"
#include "core/ClassicPainting/BristleParams.h"
#include "core/ClassicPainting/ColourPlanes.h"
#include "core/ClassicPainting/ConcurrentBag.h"
#include "core/ClassicPainting/CpRandom.h"
#include "core/ClassicPainting/PainterStyle.h"
#include "core/ClassicPainting/PaletteLut.h"
#include "core/ClassicPainting/Point.h"
#include "core/ClassicPainting/PointF.h"
#include "core/ClassicPainting/ParallelPassRun.h"
#include "core/ClassicPainting/StrokeCall.h"
#include "core/effects/WorkTeam.h"
#include "core/image/BgrImage.h"
#include "core/image/Numerics.h"

namespace gr {
class EffectContext;
}

namespace gr::ClassicPainting {

class Painter;
struct DepositParams;

// The relief of one stroke: copies of the stroke's box and buffers, and the
// height and blend factor it adds per box pixel (in Rise and Blend for the
// painter's own job, over Grain and Body for a job of its own).
struct ReliefJob {
  std::vector<int32_t> SpanStart;
  std::vector<int32_t> SpanEnd;
  BoxPlane Alpha;
  BoxPlane Body;
  BoxPlane Grain;
  BoxPlane Laid;
  BoxPlane Rise;
  BoxPlane Blend;
  BoxPlane Temp;
  std::vector<int32_t> First;
  std::vector<int32_t> Last;
  std::vector<int32_t> WideFirst;
  std::vector<int32_t> WideLast;
  std::vector<double> Scratch;
  int32_t X0 = 0;
  int32_t Y0 = 0;
  int32_t Stride = 0;
  int32_t Rows = 0;
  int32_t Radius = 0;
  float GrainMean = 0;
  // Set when GrainMean is still to be worked out from the job's buffers
  // (on the relief thread, before the relief).
  bool GrainMeanPending = false;
  // Pixels the two blurs went over (rows and columns), for the work counts.
  int64_t BlurPixels = 0;
  // Set when the job reads this painter's own stroke buffers instead of
  // the arrays above (the painter's own job).
  const Painter* Borrowed = nullptr;
};

// Whether the stroke kernels use their eight-lane forms (where the
// processor has them); the scalar forms give the same bytes. For tests.
void UseWideLanes(bool use);
bool WideLanes();

// The work of a painting's strokes, counted per stroke for the benchmarks.
struct StrokeWork {
  int64_t Strokes = 0;
  int64_t BoxPixels = 0;
  int64_t SpanPixels = 0;
  // Span pixels times the bristles the deposit weighs at each.
  int64_t SpanBristles = 0;
  // Pixels layered over the canvas (three channels each).
  int64_t LayerPixels = 0;
  // Box pixels of the relief blurs (rows and columns, both passes).
  int64_t ReliefPixels = 0;
  // Centre lines traced, their points, and the strokes committed.
  int64_t Traces = 0;
  int64_t TracePoints = 0;
  int64_t Kept = 0;
  // Why each half of a centre line ended: its length limit, the colour
  // stop, the canvas test, or the picture's edge or a vanishing direction.
  int64_t LengthStops = 0;
  int64_t ColourStops = 0;
  int64_t CanvasStops = 0;
  int64_t OtherStops = 0;
  void Add(const StrokeWork& other) { Combine(other, 1); }
  // What was counted since earlier, a copy of this record taken then.
  StrokeWork Since(const StrokeWork& earlier) const {
    StrokeWork d = *this;
    d.Combine(earlier, -1);
    return d;
  }

 private:
  void Combine(const StrokeWork& other, int64_t sign) {
    for (int64_t StrokeWork::*count :
         {&StrokeWork::Strokes, &StrokeWork::BoxPixels, &StrokeWork::SpanPixels, &StrokeWork::SpanBristles,
          &StrokeWork::LayerPixels, &StrokeWork::ReliefPixels, &StrokeWork::Traces, &StrokeWork::TracePoints,
          &StrokeWork::Kept, &StrokeWork::LengthStops, &StrokeWork::ColourStops, &StrokeWork::CanvasStops,
          &StrokeWork::OtherStops}) {
      this->*count += sign * other.*count;
    }
  }
};

// What one stroke pass did, for the pass profile.
struct PassRecord {
  float Size = 0;
  bool FillPass = false;
  bool FinePass = false;
  bool Parallel = false;
  int64_t Points = 0;
  // Points laid sequentially after the parallel form (all of them without it).
  int64_t SequentialPoints = 0;
  double Seconds = 0;
  SpeculationCounts Speculation;
  // The pass's stroke work, the stroke threads' included.
  StrokeWork Work;
};

class Painter {
 public:
  // A coloured outline polygon of the abstract regions (colour 0xRRGGBB).
  struct Poly {
    std::vector<PointF> Points;
    uint32_t Color = 0;
    bool operator==(const Poly&) const = default;
  };

  // The 4-connected components of equal values of a label map, numbered in
  // scan order of their first pixel.
  struct ComponentMap {
    std::vector<int32_t> Of;     // per pixel its component
    std::vector<int32_t> Label;  // per component
    std::vector<int32_t> Count;
    std::vector<int32_t> First;  // index of its first pixel
  };

  // One straight cut of the abstract regions: a point of the line, the
  // sine and cosine of its angle, and the angle itself.
  struct Cut {
    float X0 = 0;
    float Y0 = 0;
    float Sin = 0;
    float Cos = 0;
    float Angle = 0;
  };

  struct WorkerOf {
    const Painter& Parent;
  };

  // The fields as every painter starts: arrays empty, a fresh palette
  // table, no outlines or workers, a completed relief task, an empty job
  // pool and min(4, max(1, workers / 2)) relief slots.
  Painter();
  // A worker painter of the stroke passes: the parent's context; the pass
  // that uses it copies everything else.
  explicit Painter(WorkerOf worker);
  // A painter made ready for one painting: the picture analysed (a reduced
  // copy above 2,200,000 pixels), the analysis kept as bytes and the canvas
  // grounded or underpainted. longSide <= 0 stands for the picture's own;
  // fullWidth <= 0 marks a painting that is not a crop. An analysis-only
  // painter keeps its float analysis planes and has no canvas.
  Painter(const BgrImage& picture, const PainterStyle& style, EffectContext& context, int longSide,
          bool analysisOnly, float cropX, float cropY, float fullWidth, float fullHeight, bool wantOutlines,
          bool showSource);
  // Waits for the relief work still pending.
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // The relief jobs that may run at once for a worker count.
  static int ReliefSlotCount(int workers);

  // ---- Reference fields ------------------------------------------------------

  std::vector<int32_t> CellStamp;
  std::vector<int32_t> TouchedCells;
  std::array<std::vector<PointF>, 2> TraceHalves;
  std::vector<PointF> TracePath;
  std::vector<float> ArcLength;
  // The picture's red, green and blue; released after the analysis.
  ColourPlanes Source;
  // The target colours of the analysis.
  ColourPlanes Smooth;
  std::vector<float> Detail;
  std::vector<float> VedutaPlane;
  std::vector<uint8_t> VedutaBytes;
  std::array<std::vector<uint8_t>, 3> SmoothBytes;
  std::vector<uint8_t> DetailBytes;
  std::vector<uint8_t> LumaBytes;
  std::vector<float> SkinMask;
  std::vector<uint8_t> SkinBytes;
  // Stroke direction per pixel: byte k is the angle k pi / 256.
  std::vector<uint8_t> Orientation;
  std::shared_ptr<const PaletteLut> Lut;
  // The colours the current pass paints toward.
  std::array<std::vector<float>, 3> Reference;
  // The next pass's colours, blurred on a thread of their own while the
  // current pass paints (NextSigma is their blur, below 0 for none). On
  // large pictures only the first rung blurs ahead (BlurAhead): beside the
  // box buffers of the strokes that follow, the three planes more would
  // make the peak.
  std::array<std::vector<float>, 3> NextReference;
  float NextSigma = -1;
  std::future<void> NextBlur;
  ColourPlanes Canvas;
  std::vector<float> Coverage;
  std::vector<float> PaintHeight;
  std::vector<float> ReliefMap;
  // The direction field as (cos 2 phi, sin 2 phi).
  std::vector<float> FlowX;
  std::vector<float> FlowY;

  // Stroke buffers, grown by the Grow functions below and never shrunk.
  BoxPlane PixDistance;
  BoxPlane PixAlong;
  BoxPlane PixAcross;
  std::vector<int32_t> PixStamp;
  std::vector<int32_t> SpanStart;
  std::vector<int32_t> SpanEnd;
  BoxPlane StrokeAlpha;
  BoxPlane PaintR;
  BoxPlane PaintG;
  BoxPlane PaintB;
  BoxPlane StrokeHeight;
  BoxPlane StrokeBody;
  BoxPlane StrokeGrain;
  BoxPlane StrokeRidge;
  BoxPlane PixEdgeDepth;
  BoxPlane PixHeadGap;
  BoxPlane ScoreBefore;
  BoxPlane ScoreAfter;
  BoxPlane ScoreAlpha;
  std::vector<float> BristleCentre;
  std::vector<float> BristleWidth;
  std::vector<float> BristleInvWidth;
  std::vector<float> BristleReach;
  std::vector<float> BristleEnd;
  std::vector<float> BristleLoad;
  std::vector<float> BristleUse;
  std::vector<float> BristleFirstTouch;
  std::vector<float> BristleMerge;
  std::vector<float> BristleBrightness;
  std::vector<float> HeadR;
  std::vector<float> HeadG;
  std::vector<float> HeadB;
  std::vector<float> TailR;
  std::vector<float> TailG;
  std::vector<float> TailB;
  std::vector<float> PickedR;
  std::vector<float> PickedG;
  std::vector<float> PickedB;
  std::vector<float> PickedAmount;
  std::vector<float> PickUpRate;
  std::vector<float> HeadKsR;
  std::vector<float> HeadKsG;
  std::vector<float> HeadKsB;
  std::vector<float> HeadLum;
  std::vector<float> TailKsR;
  std::vector<float> TailKsG;
  std::vector<float> TailKsB;
  std::vector<float> TailLum;
  std::vector<float> BristleOffset;
  std::vector<float> BristleDeposit;
  std::vector<float> BristleRidge;
  std::vector<float> BristleInvLeft;
  std::vector<float> BristleInvRight;
  std::vector<float> BristleR;
  std::vector<float> BristleG;
  std::vector<float> BristleB;
  std::vector<float> SampleSpread;
  std::vector<float> BristleContact;
  std::vector<float> BristleLife;
  std::vector<float> BristlePaint;
  // The paint step's planes by bristle, when its bristles run on the team.
  std::vector<float> BristleScratch;
  std::vector<float> TravelBefore;
  std::vector<float> TravelAfter;
  std::vector<float> SampleAlong;
  std::vector<float> SampleX;
  std::vector<float> SampleY;
  std::vector<float> SampleTx;
  std::vector<float> SampleTy;
  std::vector<float> SamplePressure;
  std::vector<float> SampleBrightness;
  std::vector<int32_t> BristleFirstSample;
  std::vector<float> AcrossStart;

  // Canvas weave (WeaveTileSize on a side) and noise (512 x 512) tiles.
  std::vector<float> WeaveTile;
  std::vector<float> NoiseTile;
  WorkTeam Team;
  EffectContext* Context = nullptr;
  std::vector<Poly> Outlines;
  std::vector<std::unique_ptr<Painter>> Workers;
  std::shared_future<void> ReliefTask;
  ConcurrentBag<std::unique_ptr<ReliefJob>> ReliefPool;
  std::counting_semaphore<std::numeric_limits<int32_t>::max()> ReliefSlots;
  ReliefJob OwnRelief;
  // The painter whose Reference, Coverage, Orientation and NoiseTile the
  // stroke stages read: this one, or for a worker painter the painter of
  // the parallel pass under way (none between passes).
  const Painter* PlaneOwner = this;
  // The parallel pass under way; its strokes are queued instead of painted.
  SpecRun* Speculative = nullptr;
  SpeculationHooks Hooks;
  std::vector<PassRecord> PassLog;
  StrokeWork Work;

  // ---- Scalar fields -----------------------------------------------------------

  int32_t Width = 0;
  int32_t Height = 0;
  int32_t PixelCount = 0;
  // Long side / 1600 (the whole picture's long side on a crop).
  float Scale = 0;
  float CanvasSlack = 0;
  float LengthScale = 0;
  // Where the painted picture lies in the whole picture, and its size.
  float CropX = 0;
  float CropY = 0;
  float FullWidth = 0;
  float FullHeight = 0;
  float StrokeMeanGrain = 0;
  int32_t StrokePixels = 0;
  // Deposited pixels of the box, counted by the first deposit.
  int64_t LayeredPixels = 0;
  int32_t ReliefStep = 0;
  int32_t CellGridWidth = 0;
  int32_t CellStampNow = 0;
  int32_t TouchedCount = 0;
  float PassPaintUse = 0;
  float AngleCos = 0;
  float AngleSin = 0;
  float RefRed = 0;
  float RefGreen = 0;
  float RefBlue = 0;
  float SecondRed = 0;
  float SecondGreen = 0;
  float SecondBlue = 0;
  float ReferenceSigma = 0;
  int32_t BoxLeft = 0;
  int32_t BoxTop = 0;
  int32_t BoxWidth = 0;
  int32_t BoxHeight = 0;
  int32_t RenderCount = 0;
  int32_t WeaveTileSize = 0;
  int32_t CropLeft = 0;
  int32_t CropTop = 0;
  float ProgressFrom = 0;
  float ProgressTo = 0;
  bool IsWorker = false;
  // Set around a render whose commit follows at once through KeepStroke,
  // which then works the grain mean out where it is needed (the relief
  // threads, for a stroke of its own job); the render marks it pending.
  bool GrainMeanLater = false;
  bool GrainMeanPending = false;
  bool HasSecond = false;
  bool AnalysisOnly = false;
  // Publish the picture's planes to the live view at once.
  bool ShowSource = false;
  bool WantOutlines = false;
  PainterStyle Style;
  CpRandom Rng{0};

  // ---- Checkpoint and accessors --------------------------------------------------

  // Pause, cancellation and progress within the current pass: the fraction
  // (clamped to 0..1) of ProgressFrom .. ProgressTo, rounded.
  void Checkpoint(float fraction);

  // SmoothBytes / 255 of one channel, as a new plane, or into plane (grown
  // when smaller).
  std::vector<float> SmoothPlane(int channel) const;
  void SmoothPlaneInto(int channel, std::vector<float>& plane, const WorkTeam* team) const;
  float SmoothAt(int channel, int index) const;
  // Reference = the target colours blurred with sigma.
  void BlurReference(float sigma);
  // The target colours blurred with sigma into planes, on the team when
  // there is one; the planes do not depend on it.
  void BlurTarget(std::array<std::vector<float>, 3>& planes, float sigma, const WorkTeam* team) const;
  // Reference for a pass blurred with sigma (from the blur made ahead when
  // it has that sigma), then the blur of the next pass started ahead when
  // nextSigma is not below 0.
  void UseReference(float sigma, float nextSigma);
  // The Reference colour of the pixel under (x, y); false with black
  // outside the picture.
  bool ReferenceColour(float x, float y, float& r, float& g, float& b) const;

  // The stroke direction (cos, sin) of a pixel, and of the pixel under
  // (x, y) clamped into the picture.
  PointF DirectionAt(int index) const;
  PointF Direction(float x, float y) const;

  // The noise tile read bilinearly, repeating every 512 pixels.
  float TileNoise(float x, float y) const;
  // Fractal noise -1 .. 1 in whole-picture coordinates, cells of cell x Scale.
  float Noise(float x, float y, float cell, int salt) const;
  // The mean of the plane over cells of the given size, columns x rows.
  std::vector<float> CellMeans(const std::vector<float>& plane, int columns, int rows, float cell) const;

  // NoiseTile: seamless 512 x 512 canvas noise for this Scale.
  void BuildNoiseTile();
  // A seamless canvas weave of an even number of threads (at least 4) about
  // spacing pixels apart; size gets its side.
  static std::vector<float> BuildWeaveTile(float spacing, int& size);

  // ---- Stroke buffer capacity ------------------------------------------------------

  // The per-pixel buffers when shorter than the box: (box pixels x 5) / 4
  // new entries, old contents dropped.
  void GrowPixelBuffers(int boxPixels);
  // The per-pixel float buffers of the stroke box.
  std::array<BoxPlane*, 16> PixelPlanes();
  // The row spans: twice the box height.
  void GrowSpans(int boxHeight);
  void GrowArcLength(int points);
  // The per-bristle arrays: 96 entries.
  void GrowBristleBuffers();
  // The per-sample and per-sample-and-bristle arrays: twice the need.
  void GrowSampleBuffers(int samples, int bristles);
  void GrowAcrossStart(int count);

  // ---- Strokes ------------------------------------------------------------------------
  // (PainterTrace.cpp, PainterStroke.cpp, PainterDeposit.cpp, PainterRelief.cpp)

  // Loads the request, traces and scores the stroke and renders it; true
  // when it was rendered and goes on to be kept.
  bool PaintSpec(const StrokeCall& call);
  // Exchanges the buffers that the commit does not read with the set.
  void SwapScratch(StrokeScratch& scratch);
  // The smoothed centre line from the seed along the direction field both
  // ways; never empty.
  std::vector<PointF> TraceStroke(float x, float y, float size, float refR, float refG, float refB);
  // The mean predicted improvement of laying the stroke; 0 when no sample
  // falls inside the picture.
  float ScoreStroke(const std::vector<PointF>& points, float width, float r, float g, float b);
  // Orientation from FlowX, FlowY.
  void BuildOrientation();
  void OrientationBand(int firstRow, int lastRow);
  // Smooth and Detail as bytes into SmoothBytes and DetailBytes (allocated).
  void ToBytesBand(int firstRow, int lastRow);
  // Cell records of worker painters.
  void MarkCell(int cell);
  void MarkStrokeCells();

  // Fills the stroke buffers for one centre line; false for a box missing
  // the picture or a failed deposit test.
  bool RenderStroke(const std::vector<PointF>& points, float width, float r, float g, float b, bool test,
                    int32_t seed);
  // Steps that do not read the raster: the tip, the bristles, the spine
  // samples and the head edge of a stroke of this length, and its deposit
  // record; reliefShare gets the tip's relief factor.
  DepositParams SetUpBristles(const std::vector<PointF>& points, float length, float w, float pad, float r, float g,
                              float b, bool test, int32_t seed, float& reliefShare);
  // The distance raster of the box, in bands on the team for a large box,
  // and beside() run once meanwhile (it must not read the raster).
  void RasterStroke(const std::vector<PointF>& points, const std::vector<float>& arcLength, float pad, int left,
                    int top, int right, int bottom, const std::function<void()>& beside);
  void SamplePolyline(const std::vector<PointF>& points, const std::vector<float>& arcLength, float pad, int left,
                      int top, int right, int firstRow, int lastRow);
  static float JoinWidth(PointF a, PointF b, PointF c, float pad);
  // The head or tail colour of one bristle; returns its shade factor.
  float BristleColour(CpRandom& rng, int32_t seed7919, float position, float noiseY, float amount, float r, float g,
                      float b, float& outR, float& outG, float& outB) const;

  // On the team for many sample x bristle entries; the bytes are the same
  // either way.
  void PrepareBristles(const BristleParams& params);
  void BristleContactBand(const BristleParams& params, int first, int last);
  void BristlePaintBand(const BristleParams& params, int first, int last, const BristleOutputs& out);
  void BristleWidthBand(const BristleParams& params, int first, int last);
  // The keep test's sums over a tested stroke's laid pixels: the scores
  // before and after and the shown opacity.
  struct ScoreSums {
    double Before = 0, After = 0, Alpha = 0;
  };
  // Mode false renders every stroke pixel; for a tested stroke it defers the
  // opaque pixels, and the layer and grain of the others, until after the
  // keep test, and adds the test's sums into scores when given (row after
  // row, as the chunks of rows are done). Mode true completes the deferred
  // pixels.
  void Deposit(const DepositParams& params, bool mode, ScoreSums* scores = nullptr);
  // Adds the keep test's terms of the given rows, in order, into scores.
  void AddScores(int firstRow, int lastRow, ScoreSums& scores) const;
  // The span pixels of the box.
  int64_t SpanTotal() const;
  // The deposited pixels of the given rows.
  int64_t LayeredIn(int firstRow, int lastRow) const;
  // The deposit-weighted mean grain of a rendered stroke from its row spans
  // (box columns from left) and its opacity, height and grain planes.
  static float MeanGrain(const int32_t* spanStart, const int32_t* spanEnd, int rows, int stride, int left,
                         const float* alpha, const float* height, const float* grain);
  void DepositRows(const DepositParams& params, int firstRow, int lastRow);
  void DeferredRows(const DepositParams& params, int firstRow, int lastRow);
  // The bodies of the two and the pixel deposit they share, with the bristle
  // sums and the layer's exponentials in eight lanes (Wide) or without; the
  // wide forms are compiled for the processors that have the lanes, so that
  // those steps are worked out inline.
  template <bool Wide>
  void DepositRowsWith(const DepositParams& params, int firstRow, int lastRow);
  template <bool Wide>
  float DepositPixelWith(const DepositParams& params, int x, int y, int p, float colourR, float colourG,
                         float colourB, float edgeDepth, float gap, float along, float across, float m, float alpha);
  template <bool Wide>
  void DeferredRowsWith(const DepositParams& params, int firstRow, int lastRow);

  // Blends the stroke into Canvas, Coverage and PaintHeight and adds its
  // relief to ReliefMap, in stroke order.
  void KeepStroke();
  // Blends a rendered stroke of source (this painter or a worker painter)
  // into the planes, in bands for a large one.
  void CompositeWhole(const Painter& source);
  void CompositeStroke(const Painter& source, int left, int top, int firstRow, int lastRow);
  void PrepareRelief();
  static void ComputeRelief(ReliefJob& job);
  void ApplyRelief(const ReliefJob& job);
  std::shared_future<void> LayRelief(std::shared_future<void> previous, std::unique_ptr<ReliefJob> job);

  // ---- Analysis ----------------------------------------------------------------------

  // The target colours: smoothing or abstract regions, local contrast, glow
  // and colour grading of Smooth; the skin mask and the palette table.
  void PrepareTarget();
  // The veduta grading of the target colours.
  void ApplyVeduta();
  // Flat regions instead of smoothing: the segmentation's colours, then the
  // regions' palette colours when the style asks for diversity.
  void Abstract();
  // Cuts the regions, chooses a palette colour per piece, redraws the
  // regions with simplified outlines and adds accents of labels2 (empty
  // when there is no second segmentation). ArgumentError for an empty
  // palette or label maps of another size.
  void AbstractRegions(const std::vector<int>& labels, int labelCount, const std::vector<int>& labels2);
  // How much detail each place holds, relative to the picture's 90th
  // percentile and fading toward the borders.
  void DetailMap();
  // The direction field FlowX, FlowY.
  void OrientationField();

  // The cuts across the whole picture, in this picture's coordinates.
  std::vector<Cut> GlobalCuts() const;

  // ---- Building blocks of the abstract regions --------------------------------------

  static ComponentMap Components(const std::vector<int>& map, int width, int height);
  // The outer boundary of a component along pixel edges, clockwise from the
  // top-left corner of its first pixel, simplified at the tolerance; empty
  // when fewer than 3 corners remain.
  static std::vector<PointF> TraceOutline(const ComponentMap& components, int component, int width, int height,
                                          float tolerance);
  // The integer hash of the region colours and cuts, in [0, 1).
  static float RegionHash(uint32_t a, uint32_t b, uint32_t c);

  // ---- Polygons ------------------------------------------------------------------------

  // The part of a closed polygon on one side of the line through (px, py)
  // with side value s(q) = (q.X - px) a - (q.Y - py) b: s > 0 when
  // keepPositive, else s <= 0. Crossing points are added where an edge
  // changes side; empty when nothing is inside.
  static std::vector<PointF> ClipPolygon(const std::vector<PointF>& polygon, float px, float py, float a, float b,
                                         bool keepPositive);
  // The unsigned area of a closed polygon (shoelace, summed in float).
  static float PolygonArea(const std::vector<PointF>& polygon);
  // Douglas-Peucker on points[first .. last]: marks the kept inner points with
  // keep[i] = 1, never clearing a mark and never marking first or last.
  // ArgumentError when the range does not lie inside points and keep.
  static void SimplifyPolyline(const std::vector<PointF>& points, int first, int last, float tolerance,
                               std::vector<uint8_t>& keep);

  // ---- Style passes ----------------------------------------------------------------------

  // VedutaPlane: the strong edges of the source, x VedutaEdges (left empty
  // when the style has none).
  void BuildVedutaPlane();
  // Thin straight lines of the reference colour where VedutaBytes marks
  // edges and the canvas still differs; nothing without VedutaBytes or when
  // smallest <= 1.5. The style record is as before afterwards.
  void VedutaLines(float largest, float smallest);
  void VedutaLinePass(float size);

  // One straight luminance edge: its ends (along the line), the unit normal
  // toward the brighter side and the mean gradient magnitude.
  struct Seg {
    float X0 = 0;
    float Y0 = 0;
    float X1 = 0;
    float Y1 = 0;
    float Nx = 0;
    float Ny = 0;
    float Strength = 0;
  };
  // The long straight edges of LumaBytes, in the order they were found;
  // none without LumaBytes.
  std::vector<Seg> EdgeSegments();
  // Redraws the segments' edges as thin hand-drawn lines into Canvas.
  void EdgeLines();
  // One line with a wandering centre, varying width, gaps and tapered ends:
  // multiplied onto Canvas or blended toward the colour.
  void DrawWavyLine(float x0, float y0, float x1, float y1, float width, float r, float g, float b, float strength,
                    int32_t seed, bool multiply);

  // Renders and commits one highlight stroke (centre line, width, colour,
  // seed, no scoring); true when the stroke was rendered.
  using StrokeLayer =
      std::function<bool(const std::vector<PointF>& points, float width, float r, float g, float b, int32_t seed)>;
  // Thick light strokes on the brightest local spots of the smoothed source.
  void HighlightPass(const StrokeLayer& lay);

  // ---- Painting ------------------------------------------------------------------------
  // (PainterPaint.cpp, PainterPlacement.cpp, PainterFinish.cpp)

  // Whether a picture of this many pixels is analysed at its own size;
  // a larger one is analysed on a copy of ReducedSize.
  static bool AnalysedWhole(int64_t pixels);
  // The reduced copy's size (about 2,000,000 pixels, at least 2 x 2) and
  // the factor m of its sides.
  static double ReducedSize(int width, int height, int& reducedWidth, int& reducedHeight);
  // The brush sizes of a painting, largest first; baseCount gets the number
  // before the extra fine size.
  static std::vector<float> BrushLadder(const PainterStyle& style, float scale, int& baseCount);
  // The start of pass i of n on the progress scale (i = n gives the end).
  static float PassProgress(int i, int n);
  // Smooth, Detail, SkinMask, VedutaPlane and the direction field as bytes;
  // the float planes are released.
  void ToBytes();
  // Paints the ladder's passes and finishes the picture.
  BgrImage Paint();
  // One rung of the ladder: points where the canvas still differs from the
  // reference (or, in the fill pass, is bare), shuffled and painted.
  void StrokePass(float size, bool fillPass, bool finePass);
  // Whether a pass of this brush size and point count runs on worker threads.
  bool ParallelForm(float size, bool fillPass, size_t points) const;
  // Whether the next pass's reference is blurred while the passes of this
  // rung and size paint: on every rung of a small picture, whose three
  // planes weigh little, and otherwise only on the first rung, whose strokes
  // start from empty box buffers, and when its passes run without stroke
  // threads.
  bool BlurAhead(int rung, float size) const;
  // The stroke buffers and the pooled relief jobs let go, once the relief
  // chain has ended: the strokes of the larger brushes are done with them.
  void ReleaseStrokeBuffers();
  // The parallel form of a pass's laying; returns the index of the first
  // point still to be laid sequentially (the item capacity ran out).
  size_t ParallelLaying(const std::vector<Point>& points, float size, bool fillPass, bool finePass,
                        PassRecord& record);
  // Copies into a worker painter what tracing, scoring and rendering read,
  // and lends it this painter's planes.
  void SyncWorker(Painter& worker) const;
  // A worker painter lets the planes go after a pass.
  static void ReleaseWorker(Painter& worker);
  // The pixel error of the current pass at a pixel.
  float PixelError(size_t p, bool fillPass) const;
  bool NeedsStroke(int x, int y, bool fillPass) const;
  void LayAt(int x, int y, float size, bool fillPass, bool finePass);
  void LayStroke(float x, float y, float size, bool fillPass, float hueShift, float valueShift, float variation);
  // Drags the paint along the stroke direction where the picture is flat.
  void FlowBlend();
  // Relief, lighting, canvas weave and varnish, as a 24-bit picture.
  BgrImage Finish();
};

// Inline: the deposit reads it at every pixel of a stroke.
inline float Painter::TileNoise(float x, float y) const {
  // ToInt32 without the trip through double where the value is in range
  // (NaN and the ends of the range take ToInt32 itself).
  auto whole = [](float v) { return std::fabs(v) < 0x1p31f ? static_cast<int32_t>(v) : ToInt32(v); };
  const int xi = whole(x), yi = whole(y);
  const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
  const float* tile = PlaneOwner->NoiseTile.data();
  auto at = [&](int a, int b) {
    return tile[static_cast<size_t>(b & 511) * static_cast<size_t>(512) + static_cast<size_t>(a & 511)];
  };
  return (1 - fy) * ((1 - fx) * at(xi, yi) + fx * at(xi + 1, yi)) +
         fy * (fx * at(xi + 1, yi + 1) + (1 - fx) * at(xi, yi + 1));
}

}  // namespace gr::ClassicPainting
