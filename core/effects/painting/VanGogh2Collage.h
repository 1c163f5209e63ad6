// The collage painter of effect 615: painted pieces placed one by one on a
// coarse grid that stands for the picture (at most 700 cells on the longer
// side), each chosen among random poses for how much it brings the painted
// grid closer to the picture, then all drawn again at full size over a soft
// blurred underlayer. All randomness comes from small generators seeded from
// the run's seed and the task's index, so the result does not depend on the
// worker count.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/painting/VanGogh2Pieces.h"
#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

namespace gr::VanGogh2 {

// The score that stands for "no pose".
inline constexpr int64_t kNoScore = std::numeric_limits<int64_t>::min();
// The score of a proposed pose that is still to be tested for rejection:
// the test runs with the scoring, spread over the workers.
inline constexpr int64_t kUnchecked = kNoScore + 1;

// One placement of a piece: centre (grid cells), size (cells per piece
// pixel), turn, mirroring along its own x axis, colour shift and, for a bent
// piece, the curvature of the arc it is laid along (1 / radius in cells).
struct Pose {
  int32_t Index = 0;
  float X = 0.0f, Y = 0.0f;
  float Scale = 0.0f;
  float Angle = 0.0f;
  bool Flip = false;
  int32_t ShiftB = 0, ShiftG = 0, ShiftR = 0;
  float Warp = 0.0f;
  float TangentCos = 0.0f, TangentSin = 0.0f;
  int64_t Score = kNoScore;
  bool operator==(const Pose&) const = default;
};

// What the grid knows of one cell.
struct Cell {
  uint32_t Target = 0;  // the reference colour
  uint16_t Hits = 0;    // sum of the alphas drawn over it, at most 65,535
  uint8_t Cover = 0;    // how much of it is painted, 0..255
  uint8_t Flags = 0;    // bit 0: in an open flat area; bit 1: under a band or a swirl
};

// The run's settings as the effect entry derives them from its parameters.
struct Settings {
  int32_t Tries = 1;
  int32_t Count = 0;  // pieces to place
  int32_t Seed = 0;
  int32_t AccuracyLevel = 0;
  int32_t FullSide = 0;  // the whole picture's longer side when the run works on a crop of it
  float AccuracyFactor = 0.0f;
  float SizeScale = 1.0f;
  bool operator==(const Settings&) const = default;
};

// The small generator of the placement: 32-bit xorshift.
struct Rng {
  uint32_t State;
  uint32_t NextUInt() {
    uint32_t x = State;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    State = x;
    return x;
  }
  float NextFloat() { return static_cast<float>(NextUInt() >> 8) * 5.9604644775390625e-8f; }
  uint32_t Below(uint32_t m) { return static_cast<uint32_t>((static_cast<uint64_t>(NextUInt()) * m) >> 32); }
};

// Seed mixing: h ^= h >> 15, h *= 0x2C1B3C6D, h ^= h >> 12; 0 becomes 1.
uint32_t Mix(uint32_t h);

class Collage {
 public:
  // The refinement variants of a round.
  static constexpr int32_t kVariants = 16;
  using Drawer = std::function<void(const Pose&)>;
  struct Placement {
    float X, Y, Size;
  };

  Collage(const PixelBuffer& source, PieceSet pieces, const Settings& settings, EffectContext& context);

  // The whole run: reference grid, analysis, placement, gaps, full-size drawing.
  PixelBuffer Render();

  // --- Grid helpers --------------------------------------------------------
  static double Hypot(double a, double b);
  static int32_t ColourDistance(uint32_t a, uint32_t b);
  int32_t CellAt(float x, float y) const;
  int32_t ErrorAt(int32_t x, int32_t y) const {
    x = x < 0 ? 0 : (x >= GridWidth ? GridWidth - 1 : x);
    y = y < 0 ? 0 : (y >= GridHeight ? GridHeight - 1 : y);
    return Errors[static_cast<size_t>(y) * static_cast<size_t>(GridWidth) + static_cast<size_t>(x)];
  }

  // --- Analysis ------------------------------------------------------------
  // In place: the float sum of the window [x - r, x + r] x [y - r, y + r] cut to the grid.
  void BoxBlur(std::vector<float>& plane, int32_t r) const;
  void BuildLevels(const std::vector<uint32_t>& reference);
  void AnalyseStructure(const std::vector<uint32_t>& reference);
  void DrawBackground(const PixelBuffer& background);
  // The reference grid: the source drawn small over opaque white.
  std::vector<uint32_t> Reference() const;
  // Sets the cells, errors and canvas for a run (with or without a background).
  void PrepareCells(const std::vector<uint32_t>& reference);

  // --- Placement -----------------------------------------------------------
  void PlaceObjects(const Drawer& drawer);
  void FillGaps(const Drawer& drawer);
  void ScoreCandidate(int32_t piece);
  void RefineCandidate(int32_t k);
  // A round's scoring runs its pieces (or refinement variants) together so
  // that the many poses, whatever piece or variant they belong to, are
  // scored side by side: each piece (or variant) draws its poses in its own
  // order, every pose is scored, and each then keeps its best in that
  // order, so the outcome is that of ScoreCandidate (RefineCandidate) run
  // for each in turn. A pose that is not to be scored carries kNoScore,
  // which never wins.
  void ScoreAllCandidates();
  void RefineAllCandidates();
  size_t TrialsPerPiece() const;  // the remembered pose, then the random ones
  // The first count poses of Trials, which grows to hold them.
  std::span<Pose> TrialSpan(size_t count);
  void ProposeCandidates(int32_t piece, std::span<Pose> trials);
  void ChooseCandidate(int32_t piece, std::span<const Pose> trials);
  int32_t RefinementsPerVariant() const;
  void ProposeRefinements(int32_t k, std::span<Pose> trials) const;
  void ChooseRefinement(int32_t k, std::span<const Pose> trials);
  // Scores every pose whose score is not kNoScore, at that sampling step; a
  // pose marked kUnchecked that is rejected gets kNoScore instead.
  void ScoreTrials(std::span<Pose> trials, int32_t step, bool parallel) const;
  void ScoreTrial(Pose& trial, int32_t step) const;
  // The trials in groups of per: propose(g, group g's trials) draws a
  // group's poses, and every pose is then scored as ScoreTrials scores it,
  // all in one parallel loop.
  void ProposeAndScore(std::span<Pose> trials, size_t per, int32_t step,
                       const std::function<void(int32_t, std::span<Pose>)>& propose) const;
  // The gap pass's poses around a cell, in drawing order, and the first of the best.
  void ProposeGap(int32_t x, int32_t y, std::vector<Pose>& trials) const;
  static Pose FirstBest(std::span<const Pose> trials);
  // A random pose of the piece, placed anywhere (weighted by the spot
  // errors) or, with radius >= 0, within radius of (cx, cy). With screen it
  // is tested for rejection as soon as its place and size are known: a
  // rejected pose comes back with kNoScore and the rest of it unset, having
  // made the same draws, and one that passes with a score of 0.
  Pose RandomPose(Rng& rng, int32_t piece, int32_t radius, float cx, float cy, bool screen = false) const;
  void ShiftColour(Pose& pose) const;
  int64_t Evaluate(const Pose& pose, int32_t step) const;
  int64_t EvaluateWarped(const Pose& pose, int32_t step) const;
  int64_t ScoreSamples(const Pose& pose, const int32_t* pixels, const int32_t* cells, int32_t count) const;
  // The same with the piece pixels' values already read (at most 1,024 samples).
  int64_t ScoreValues(const Pose& pose, const uint32_t* values, const int32_t* cells, int32_t count) const;
  bool Rejected(const Pose& pose) const;
  // Stops counting once the count reaches enough (a count of at least
  // enough is all a caller learns then).
  int32_t CountEdgeCells(double cx, double cy, int32_t r,
                         int32_t enough = std::numeric_limits<int32_t>::max()) const;
  // The edge cells CountEdgeCells would count in the whole square
  // [gx - r, gx + r] x [gy - r, gy + r] around the disc (its rows and
  // columns, cut to the grid), from the square sums: never fewer than the
  // disc's. The largest int32_t before the analysis.
  int32_t EdgeCellsInSquare(double cx, double cy, int32_t r) const;
  Pose BestPose(const Pose& start) const;
  void SetProgress(float t);
  void BendFlow(const Pose& pose);
  // After a band was placed: pieces whose remembered pose lies within 1.25
  // times the band's size of it look for a new pose.
  void ForgetNear(const Pose& band);
  Pose GapPose(int32_t x, int32_t y) const;

  // --- Drawing -------------------------------------------------------------
  // Linear with the nearest mipmap when drawn smaller than the piece, else the cubic.
  static SamplingOptions SamplingFor(float s);
  // The paint of a pose: its colour shift as a colour matrix, none without a shift.
  static Paint PaintFor(const Pose& pose);
  // The row bands of the full-size drawing and of the final composition of
  // a picture of that height.
  static int32_t ComposeBands(int32_t height);
  // The pose on a canvas of k target pixels per grid cell.
  void DrawPose(gr::Canvas& canvas, const Pose& pose, float k) const;
  // The bent case: image (the piece or one of its mipmap levels) laid along the arc.
  void DrawWarped(gr::Canvas& canvas, const Pose& pose, float k, const PixelBuffer& image, const Paint& paint,
                  const SamplingOptions& sampling) const;
  // The mipmap level a reduction to s of the size chooses: round(log2(1 / s)).
  static int MipLevelFor(float s);
  void UpdateCells(const Pose& pose);
  // Sets the spot errors of the rectangle [x0, x1] x [y0, y1] (cut to the grid) from the errors.
  void UpdateSpotErrors(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // Poses in order, split so that the poses of one layer share no tile of 8 x 8 cells.
  std::vector<std::vector<Pose>> BuildLayers(const std::vector<Pose>& poses) const;
  PixelBuffer DrawPieces(const std::vector<Pose>& poses) const;
  // The two halves of DrawPieces: every pose at full size on the background
  // (or a transparent picture), then, without a background, the picture over
  // white with its blurred copies beneath.
  PixelBuffer DrawLayers(const std::vector<Pose>& poses) const;
  PixelBuffer Underlay(const PixelBuffer& canvas) const;
  // The grid-canvas drawer of a run: draws, updates the cells, records the pose.
  Drawer GridDrawer(gr::Canvas& canvas, std::vector<Pose>& placed);
  // The pose on canvas, which lies over the grid canvas; a large pose by bands of rows on the workers.
  void DrawOnGrid(gr::Canvas& canvas, const Pose& pose);

  // --- State ---------------------------------------------------------------
  const PixelBuffer& Source;
  PieceSet PieceHolder;
  const std::vector<Piece>& Pieces;
  EffectContext& Context;
  WorkTeam Team;
  std::vector<uint32_t> Canvas;  // gw x gh, premultiplied, opaque
  std::vector<int16_t> Errors;  // at most 765 + 90: narrow, so the proposals' random reads stay in cache
  // Per cell, the error there and at the four cells 6 away diagonally (each
  // cut to the grid), which a random pose compares to choose its place: kept
  // with the errors, so that a choice reads one value rather than five.
  std::vector<int16_t> SpotErrors;
  std::vector<Cell> Cells;
  std::vector<std::vector<uint32_t>> Levels;  // box radii 2, 4, 8, 16, 32, 64
  std::vector<float> Flow, FlowStrength, Coherence;
  std::vector<float> SwirlWeight, SwirlX, SwirlY;
  std::vector<uint8_t> Calm;
  std::vector<int16_t> EdgeSums;  // (gw + 2) x gh, at most 351: narrow, so the rejection tests' reads stay in cache
  std::vector<int32_t> EdgeRows;  // gh + 1: edge cells in the rows above each row
  // (gw + 2) x (gh + 2): at (x + 2, y + 2) the edge cells at or above and
  // left of (x, y) in the rows and columns of the same parities as y and x.
  std::vector<int32_t> EdgeSquares;
  std::vector<std::vector<Placement>> PlacedByPiece;
  std::vector<Placement> Bands;
  std::vector<Pose> LastPose;
  std::vector<uint8_t> HasLastPose;
  std::vector<Pose> Candidates;
  std::vector<Pose> Trials;  // the poses of one round's scoring, reused (see TrialSpan)
  int32_t GridWidth = 1, GridHeight = 1;
  int32_t Tries = 1;
  int32_t CandidatesPerPiece = 1;
  float CellSize = 1.0f;
  float SizeUnit = 1.0f;
  int32_t Iteration = 0, Round = 0, Step = 4;
  int32_t ErrorWeight = 0;
  float T = 0.0f;
  float SizeCap = 0.45f;
  float Spacing = 1.2f;
  bool Early = true;
  Settings Run;
  Pose Current;
  // Whether the scoring walks eight rows at once where the processor has
  // the lanes (four otherwise); the tests turn it off to try the four.
  bool EightLanes = true;
  // The grid canvas as the live view shows it, written through std::atomic_ref.
  std::shared_ptr<PixelBuffer> Live;

 private:
  // Copies the canvas rectangle [x0, x1] x [y0, y1] (cut to the grid) to the live view.
  void Publish(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
};

}  // namespace gr::VanGogh2
