// The multi-scale patch fill: fills every hole pixel of the working
// rectangle from 7 x 7 patches of the rest of it, coarse to fine, steered by
// rarity, a two-region split, the stroke's direction, structure lines and
// the network's optional guess, and ends with a Poisson seam correction.
// Deterministic: one fixed generator seeds all parallel work by jump-ahead,
// so the result does not depend on the worker count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "core/retouch/StructureLines.h"

namespace gr::SmartEraser {

// The fill cannot run: nothing around the hole can serve as material.
struct InvalidOperation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PatchFill {
 public:
  // One level of the picture pyramid (index 0 = full size). Absent planes
  // are empty vectors.
  struct Level {
    std::vector<uint32_t> Pixels;
    std::vector<uint8_t> Hole;
    std::vector<uint8_t> Prior;
    std::vector<float> Rarity;
    std::vector<uint8_t> Side;
    std::vector<uint8_t> Labels;
    std::vector<uint32_t> Guess;
    int32_t Width = 0;
    int32_t Height = 0;
  };

  // The stroke's direction at a target: unit vector along it and anisotropy.
  struct Direction {
    float TX = 0, TY = 0, A = 0;
  };

  // Cells of a list in raster order sorted into square tiles.
  struct TileLayout {
    int32_t Across = 0, Down = 0;
    std::vector<int32_t> Order;  // list positions by tile, list order within a tile
    std::vector<int32_t> Start;  // first entry of every tile, plus the end
  };

  // The search state of one target.
  struct Cursor {
    const PatchFill* Owner = nullptr;
    int32_t T = 0, X = 0, Y = 0;
    int32_t Line = 0;
    int32_t BestCost = 0, BestSource = -1, BestPatchCost = 0;
    float TX = 0, TY = 0, A = 0;
    uint32_t State = 0;

    uint32_t NextRandom(uint32_t n);
    void SetTarget(int32_t t);
    int32_t SpatialCost(int32_t p) const;
    int32_t RandomNear();
    int32_t EnsureSource(int32_t p);
    int32_t RandomAround(int32_t centre, int32_t s);
    int32_t AlongLine(int32_t j) const;
    void Evaluate(int32_t p);
  };

  PatchFill(std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, const std::vector<uint8_t>& prior,
            int32_t w, int32_t h, int32_t size, std::vector<Seg> segs, const std::vector<uint32_t>* guess,
            std::function<void(int)> progress);

  // Fills the hole of the pixels in place. InvalidOperation "nothing left
  // around the stroke to fill it from" when no 7 x 7 window free of hole and
  // prior pixels remains; errors of the progress callback pass through.
  void Run();

  // The stages of Run, for tests: the pyramid with its guidance maps, and
  // the set-up of one level (false when it has no target or no source).
  void BuildLevels();
  bool SetUpLevel(int32_t level);

  // Masked Poisson problems on a box of a level.
  // The hole's bounding box widened to whole coarsest-grid cells.
  static std::array<int32_t, 4> SolverBox(const std::vector<uint8_t>& mask, int32_t w, int32_t h, int32_t n);
  // Solves each unknown cell = mean of its neighbours corrected by the
  // gradients, in place in s (C planes each of gx, gy and s over bw x bh).
  static void SolvePoisson(const std::vector<uint8_t>& mask, int32_t bw, int32_t bh, int32_t a, int32_t b,
                           std::vector<std::vector<float>>& gx, std::vector<std::vector<float>>& gy,
                           std::vector<std::vector<float>>& s, int32_t n, int32_t channels);
  static TileLayout Tiles(const std::vector<int32_t>& cells, int32_t width);
  // Removes the colour steps between neighbouring hole pixels copied from
  // unrelated places (sourceMap: the source pixel of every voted pixel).
  static void SeamCorrection(std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, int32_t w,
                             int32_t h, int32_t e, const std::vector<int32_t>& sourceMap);

  // Guidance: rarity of colours near the hole and the two-region split.
  // The rarity blocks' side: doubled until at most 32,768 blocks hold band pixels.
  static int32_t RarityBlockSide(const std::vector<uint8_t>& band, int32_t w, int32_t h, int32_t e);
  static std::vector<float> RarityMap(const Level& level, const std::vector<uint8_t>& band, int32_t e);
  bool SplitRegions(Level& level, const std::vector<uint8_t>& band, const std::vector<int32_t>& d0);
  static std::array<float, 3> Feature(uint32_t pixel);
  static float FeatureDistance(const std::array<float, 3>& a, const std::array<float, 3>& b);
  uint8_t Classify(uint32_t pixel) const;
  int32_t RegionCost(int32_t p, int32_t q) const;

  // Search and vote on the current level.
  void PrepareSearch();
  uint32_t JumpAhead(uint32_t s) const;
  int32_t SearchPass(int32_t i);
  int32_t EvaluateKnown(Cursor& cursor, int32_t p, const std::vector<int32_t>& knownOffsets) const;
  void OnionInit();
  void VoteWeights();
  std::vector<int32_t> Vote();
  // Sum of the absolute byte differences of seven pixel pairs (the patch
  // difference of one row), in vector and in plain form.
  static int32_t RowDifference(const uint32_t* a, const uint32_t* b);
  static int32_t RowDifferenceScalar(const uint32_t* a, const uint32_t* b);
  // The robust choice among candidate colours: index of the winner.
  static size_t PickVote(const std::vector<uint32_t>& colours, const std::vector<double>& weights);

  // Inputs.
  std::vector<uint32_t>& Pixels;
  std::vector<uint8_t> Hole;
  std::vector<uint8_t> Prior;
  int32_t Width, Height;
  int32_t Size;
  std::vector<Seg> Segs;
  const std::vector<uint32_t>* Guess;
  std::function<void(int)> Progress;

  std::vector<Level> Levels;
  float DepthScale = 4.0f;
  int32_t RegionWeight = 300;
  std::array<float, 3> ClassMean0{}, ClassMean1{};
  Cursor Own;

  // The level being processed.
  int32_t L = 0, W = 0, H = 0, N = 0;
  Level* Cur = nullptr;
  std::vector<uint8_t> Flags;
  std::vector<uint8_t> ValidSource;
  std::vector<int32_t> Targets, Sources;
  std::vector<int32_t> Field, Cost;
  std::vector<float> VoteWeight;
  std::vector<int32_t> Distance;
  std::vector<Direction> Orientation;
  std::vector<int32_t> LineMap;
  std::vector<int32_t> DepthWeight;
  std::vector<int32_t> RarityCost;
  int32_t GuessWeight = 0;
  float DistanceFactor = 0.0f;
  int32_t LineReach = 0, LineSteps = 0;
  float LineStep = 0.0f;
  int32_t Radius = 14;
  TileLayout TargetTiles;
  int32_t Draws = 0;
  std::array<std::array<uint32_t, 256>, 4> Jump{};
  std::vector<uint32_t> Seeds;

  static constexpr uint32_t kSeed = 0x92D68CA2u;
  static constexpr int32_t kFar = 0x3FFFFFFF;

 private:
  void SetLevel(int32_t index);
  void WindowFlags();
  void BuildOrientation();
  void BuildLineMap();
  void InitFromCoarser(const std::vector<int32_t>& previous, int32_t previousWidth);
  void InitFromGuess();
  bool RegionOn() const { return RegionWeight > 0 && !Cur->Side.empty(); }
};

}  // namespace gr::SmartEraser
