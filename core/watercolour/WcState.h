// What the stages of the watercolour engine share: the settings of a run, the
// planar picture, the progress relay, the state of one painting, the paper
// colour tables and two small helpers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/image/WcKit.h"
#include "core/watercolour/WcOptics.h"

namespace gr {

class WcPaper;
class WcRandom;

// The settings of one run, from the seed and the five parameters (0 .. 100).
struct WcSettings {
  int32_t Seed = 0;
  int32_t Detail = 0;      // level of details
  int32_t Contours = 0;    // contour strength
  int32_t WhitePaper = 0;  // white paper
  int32_t Texture = 0;     // paper texture
  int32_t Colour = 0;      // colour intensity
  double DetailFactor = 0;   // 2^((50 - Detail) / 25): 4, 1, 0.25 at 0, 50, 100
  double TextureFactor = 0;  // Texture / 50
  int32_t MorePaper = 0;     // WhitePaper - 50 above 50, else 0

  static WcSettings Make(int32_t seed, int32_t detail, int32_t contours, int32_t whitePaper, int32_t texture,
                         int32_t colour);
  bool operator==(const WcSettings&) const = default;
  std::string ToString() const;
};

// Three colour planes (R, G, B, 0 .. 1, never premultiplied) of W x H.
struct WcPicture {
  WcKit::Planes Planes;
  int32_t W = 0;
  int32_t H = 0;
  bool operator==(const WcPicture&) const = default;
};

// Passes a run's progress on: every report is a checkpoint (pause gate, then
// cancellation), and only a percentage above the last one passed on reaches
// the listener, so the reported progress never goes back.
class WcProgressRelay {
 public:
  explicit WcProgressRelay(const EffectContext& context) : Context(context) {}
  void Report(int32_t percent);
  int32_t Last() const { return LastReported; }

 private:
  const EffectContext& Context;
  int32_t LastReported = 0;
};

// A plane of mostly zero cells held as its runs of non-zero cells (a run
// takes in gaps of a few zeros); every cell outside the runs is +0, so the
// plane unpacks to the same bits. The laid layers wait in this form for the
// composition, since each wash leaves paint on only a part of the sheet.
struct WcPackedPlane {
  std::vector<int64_t> Starts;   // the first cell of every run, increasing
  std::vector<int64_t> Offsets;  // where every run's values begin; one more entry holds the end
  std::vector<float> Values;
  int64_t Count = 0;

  static WcPackedPlane Pack(std::span<const float> plane);
  std::vector<float> Unpack(const WcKit& kit) const;
  float At(int64_t i) const;
};

// A laid layer as packed planes, one per paint.
struct WcPackedLayer {
  std::vector<int32_t> Paints;
  std::vector<WcPackedPlane> Amounts;
};

// The state of one painting, shared by the pipeline and its passes
// (n regions, P used pigments, N = Width x Height cells).
struct WcPainting {
  WcPainting(WcSettings params, WcKit kit) : Params(params), Kit(std::move(kit)) {}

  WcSettings Params;
  WcKit Kit;
  std::vector<int32_t> Labels;                    // [N] region of every cell
  std::vector<int32_t> RegionSizes;               // [n]
  std::vector<int32_t> RegionPass;                // [n] layer pass of every region
  std::vector<std::array<double, 3>> RegionMeans;  // [n] mean L*, a*, b* of the smoothed target
  std::vector<uint8_t> Painted;                   // [n] the region receives paint
  std::vector<uint8_t> Edges;                     // [N] strong target edges
  std::vector<float> TargetDensity;               // [N]
  WcKit::Planes TargetPlanes;                     // target L*, a*, b* while families are chosen
  std::vector<double> Fitted;                     // [N] density the washes paint, >= 0
  std::vector<WcFamily> Families;
  std::vector<int32_t> RegionFamily;              // [n]
  std::vector<int32_t> Pigments;                  // [P] used pigments, sorted by name
  std::vector<std::vector<float>> Shares;         // [families][P]
  std::vector<float> Underwash;                   // [N] density of the first pass
  std::vector<uint8_t> Glazed;                    // [n] the region gets its own pass
  std::vector<uint8_t> Gap;                       // [N] 0 none, 1 fringe, 2 core
  std::vector<int32_t> Bleed;                     // [N] region bleeding into the cell, or -1
  std::vector<double> RegionDensity;              // [n] mean of Fitted
  std::vector<std::vector<float>> PigmentNoise;   // [P][N] 0.4 .. 1.8
  WcKit::Planes Result;                           // [3][N] the painted planes
  double Scale = 1;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Count = 0;
  bool Reduced = false;

  static constexpr std::array<float, 3> PaperTint = {1.02f, 1.035f, 1.06f};
  static constexpr std::array<float, 3> PaperBase = {0.952f, 0.938f, 0.905f};

  // body(i) for every cell, spread over the worker team.
  void ForPixels(const std::function<void(int64_t)>& body) const;
  // The mean of f over the cells of every region, cells in index order.
  std::vector<double> RegionMean(const std::function<double(int64_t)>& f) const;
  // Three planes of m values: PaperBase x PaperTint per channel.
  static WcKit::Planes PaperPlanes(int64_t m);

  // ---- The pipeline ---------------------------------------------------------

  // Receives a picture for the live view: three planes of w x h (not clamped).
  using ShowFunc = std::function<void(WcKit::Planes, int32_t, int32_t)>;
  // Paints the (padded) planes of W x H at scale s; called once per painting.
  // reduced: the result will be upscaled, so the paper stays untextured and
  // bare paper comes out as 1.
  // The planes are let go once the target is made.
  WcKit::Planes Paint(WcKit::Planes planes, int32_t width, int32_t height, double s, const WcPicture* guide,
                      bool reduced, WcProgressRelay& relay, const ShowFunc* show);

  // Lets the cell planes go that only the building of passes reads, once the
  // last pass is built: the layers' glazes and the composition do not read them.
  void ReleasePassInputs();
  // The best family of every painted region; a region without one (only
  // non-finite targets) is taken out of the painting.
  void ChooseFamilies();
  // Adds, per cell, the layer's amounts (summed in paint order) to sum, which
  // is made zero when empty; layer after layer this gives the running total
  // of the layers laid so far.
  void AddDeposits(const WcLayer& layer, std::vector<float>& sum) const;
  // The layers through the pigment optics on the paper.
  WcKit::Planes Compose(const std::vector<WcLayer>& layers, WcPaper& paper) const;
  // The reduced painting's mix divided by the colour of bare paper, so that
  // bare paper comes out as 1.
  WcKit::Planes OnBarePaper(WcKit::Planes mixed) const;
  // The live view's grid takes every step-th cell: at most about 900 a side.
  int32_t ViewStep() const;
  void ShowRegions(const ShowFunc& show) const;
  // Lays the newest layer on the live view's glazing and shows it.
  void ShowLayer(const WcPackedLayer& layer, std::optional<WcOptics::Glazing>& view, const ShowFunc& show) const;

  // ---- White-paper gaps and bleeds --------------------------------------------

  struct GapsAndBleeds {
    std::vector<uint8_t> Gap;    // 0 none, 1 fringe, 2 core
    std::vector<int32_t> Bleed;  // bleeding region, or -1
  };
  // Takes the stream's next three sub-streams.
  GapsAndBleeds Gaps(WcRandom& stream) const;

  // ---- Wash passes ----------------------------------------------------------

  enum class PassKind { First, Layer, Last };
  struct Pass {
    bool Valid = false;
    std::vector<float> Mask;                  // 1 on the selected cells
    std::vector<float> Soft;                  // the soft edge, 0 .. 1
    std::vector<int32_t> Paints;              // a subset of Pigments, in order
    std::vector<std::vector<float>> Amounts;  // one plane per paint
  };
  // Cells of whole 3 x 3 blocks of dark accents the washes miss, or nothing.
  std::optional<std::vector<uint8_t>> Accents() const;
  // The glazed regions of pass k with what bleeds into them.
  Pass LayerPass(int32_t k) const;
  Pass BuildPass(const std::vector<int32_t>& labels, const std::vector<double>& fitted,
                 const std::function<bool(int64_t)>& select, double sigma, PassKind kind) const;
  // Pulls the deposits back toward the amounts the pass meant to lay.
  void MatchAmounts(std::span<const float> soft, const std::vector<std::vector<float>>& amounts,
                    std::vector<std::vector<float>>& deposits) const;
  // The layer thickness at which family f reaches density x.
  double ThicknessOf(int32_t family, double x) const;
};

namespace Watercolor4 {

// 0.299 R + 0.587 G + 0.114 B of cell i, summed in double.
float Luma(const WcKit::Planes& planes, int64_t i);
// Whether a plane of n cells counts as large: a large picture lets planes go
// as soon as it can and makes its parts one after the other, which keeps its
// peak down; a small one keeps planes and runs independent parts side by side.
constexpr bool IsLarge(int64_t n) { return n > 999999; }
// Returns freed memory to the system when a large plane's cells were just
// dropped; never changes a result.
void CollectIfLarge(int64_t n);

}  // namespace Watercolor4
}  // namespace gr
