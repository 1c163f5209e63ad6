// One glaze layer on the wet sheet: brushed-in water carries pigment over the
// paper by a shallow-water flow, spreads between wet cells, diffuses, settles
// or lifts, soaks into the paper, creeps along damp paper and dries; Finish
// lays down what is still suspended and shapes the deposit (flattening, edge
// darkening, granulation). Every pass runs only over runs of 32 x 32 tiles
// that hold or border water, dampness or pigment; each pass writes only the
// cells it handles and reads buffers it does not write, so results never
// depend on the worker count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/image/WcKit.h"
#include "core/watercolour/WcSheet.h"

namespace gr {

class WcGlaze {
 public:
  using Planes = std::vector<std::vector<float>>;
  // Cells on a side of the square tiles that the passes follow.
  static constexpr int32_t kTileSize = 32;
  // Sheets of at most this many cells have their paints' deposits shaped side
  // by side; on larger ones that would hold several paints' working planes at once.
  static constexpr int64_t kSideBySideCells = 262144;

  // The sheet must outlive the glaze.
  WcGlaze(const WcSheet& sheet, double pigmentDiffusion, double edgeDrying, double granulation, double imprint,
          const WcKit& kit);

  // Starts a layer of the given pigment-table indices: clears the water,
  // velocities and pigment, gives the layer new deposit planes and resets
  // the tiles.
  void BeginLayer(std::span<const int32_t> paints);
  // Brushes in dampness, water (scaled by factor) and one amount plane per paint.
  void AddPaint(std::span<const float> damp, std::span<const float> water, float factor, const Planes& amounts);
  // Runs n sub-steps.
  void Run(int32_t n);
  // Deposits what is still suspended, shapes every paint's deposit and
  // returns a copy of the deposit planes.
  Planes Finish();

  // What the sub-steps did, for benchmarks.
  struct SubStep {
    int64_t VelocitySteps = 0;
    int64_t Relaxations = 0;
    int64_t MoveSteps = 0;
    int64_t SpreadSteps = 0;
    int64_t DiffusionCount = 0;   // the count asked of the pigment diffusion
    int64_t DiffusionPasses = 0;  // explicit passes or super-step stages
    bool SuperStep = false;
  };
  std::vector<SubStep> Log;

  const WcSheet& Sheet;
  WcKit Kit;
  int32_t Width, Height;
  int64_t Count;
  double PigmentDiffusion, EdgeDrying, GrainStrength, Imprint;
  int32_t PaintCount = 0;
  int32_t Steps = 0;
  std::vector<float> Density, Staining, Granulation;
  int32_t TilesX = 0, TilesY = 0;
  std::vector<uint8_t> TileActive, TileTouched;
  std::vector<int32_t> ActiveRows;
  std::vector<std::vector<int32_t>> RowSpans;  // per tile row: x0, x1, x0, x1 ...
  std::vector<uint8_t> Wet, Interior;
  std::vector<float> U, U2, V, V2, Water, Water2, Damp, Damp2, Pressure;
  Planes Pigment, Pigment2, Pigment3, Deposit;
  std::vector<float> MaskV, MaskBlur, WetFlag, WetWater, Rate, Creep;
  std::vector<float> WeightRight, WeightLeft, WeightDown, WeightUp;
  std::vector<double> Divergence;
  std::optional<std::vector<float>> Previous;

  // ---- Passes (public for tests) ----------------------------------------
  void ForActiveRows(const std::function<void(int32_t, int32_t, int32_t)>& body) const;
  double MaxOverRows(const std::function<double(int32_t, int32_t, int32_t)>& body) const;
  void UpdateTiles();
  double MaxVelocity() const;
  void UpdateVelocities(double dt);
  double RelaxDivergence();
  void FlowOutward(std::span<const double> kernel);
  double MovePigment(double dt);
  void SpreadWater(double dt);
  double RatePass();
  void DiffusePigment(int64_t count);
  void SetRates(float scale, float cap);
  void SuperSteps(int64_t stages);
  void Transfer();
  void Capillary();
  void CreepEdges();
  void Dry();
  void Settle(int64_t c);
  struct CoarsePlane {
    std::vector<float> Values;
    int32_t W, H;
  };
  // Two planes' 4 x 4 block means, worked out in one pass over the block
  // rows, each then blurred.
  std::array<CoarsePlane, 2> Coarse(const std::vector<float>& first, const std::vector<float>& second) const;
  static float Bilinear(const CoarsePlane& plane, int32_t x, int32_t y);

  // Box-sized planes of doubles that one paint's shaping leaves to the next.
  // On a large sheet the paints are shaped one after another, and each fresh
  // plane would be cleared or copied by the calling thread while the workers
  // wait; a reused plane is only written by the passes that fill it. A taken
  // plane holds stale values. No more planes are kept than one shaping holds
  // at a time.
  class SparePlanes {
   public:
    std::vector<double> Take(size_t count);
    void Give(std::vector<double> plane);
    // Lets every kept plane go.
    void Release();

   private:
    static constexpr size_t kKept = 5;
    std::vector<std::vector<double>> Free;
  };
  // Spares, when given, lend and take back the working planes.
  void Shape(std::vector<float>& plane, float granulation, float staining, bool granulating,
             SparePlanes* spares = nullptr);
  // The cells of a deposit that its shaping works on: the cells above the
  // threshold and a margin around them, within the sheet.
  struct DepositBox {
    int32_t X0, Y0, W, H;
  };
  // None when no cell is above the threshold.
  std::optional<DepositBox> FindBox(const std::vector<float>& plane, bool granulating) const;
  void ShapeBox(std::vector<float>& plane, const DepositBox& box, float granulation, float staining, bool granulating,
                SparePlanes* spares);
  void FlattenAndEdges(std::vector<double>& box, int32_t bw, int32_t bh, int32_t x0, int32_t y0, float granulation,
                       float staining, bool granulating, SparePlanes* spares = nullptr);
  void Granulate(std::vector<double>& box, int32_t bw, int32_t bh, int32_t x0, int32_t y0, float granulation,
                 const WcKit::Mask& mask, const std::vector<double>& localMean, const std::vector<double>& distance,
                 const std::vector<double>& excess);
  void ForEachIndex(int64_t n, const std::function<void(int64_t)>& body) const;
  static double Median(std::span<const double> values);

  // A ceiling as an int that saturates at 2^31 - 1 and gives 0 for NaN.
  static int64_t SaturatingCeiling(double v);

 private:
  std::vector<std::vector<int32_t>> DryLists;
  int64_t SpanCells = 0;  // the cells of all spans of all active rows
  // Spans of fewer cells are worked through by the calling thread, which is
  // done with them sooner than the workers wake up; each row's work is the
  // same either way.
  static constexpr int64_t kInlineCells = 4096;
  void ExplicitDiffusion();
  // Runs body(i) for every index into ActiveRows, on the workers unless the
  // spans are small.
  void ForRowIndices(const std::function<void(int64_t)>& body) const;
};

}  // namespace gr
