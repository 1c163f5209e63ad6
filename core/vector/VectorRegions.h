// The regions of a Vectorize run: the cleaned label map cut into
// 4-connected regions of one palette index, then simplified: small regions
// merged into a suitable neighbour, thin bands between two regions absorbed,
// small regions merged again and diagonal-only contacts broken. After every
// stage the regions are numbered afresh by the raster position of their
// first pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/vector/VectorPalette.h"

namespace gr {

class EffectContext;

class VectorRegions {
 public:
  // The run's smoothed pixels and palette (read only).
  const std::vector<uint32_t>* Smoothed = nullptr;
  const VectorPalette* Palette = nullptr;
  // For the pause gate, progress and cancellation.
  const EffectContext* Context = nullptr;
  WorkTeam Team;

  // Region of every pixel, row-major.
  std::vector<int32_t> RegionOf;
  // Pixel count and palette index (255: transparent) of each region.
  std::vector<int32_t> Area;
  std::vector<uint8_t> Label;
  // Boundary unit edges between pixels of different labels: 2 i for pixel i
  // and its right neighbour, 2 i + 1 for pixel i and the pixel below.
  std::vector<int32_t> Edges;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t MinArea = 0;
  int32_t Count = 0;

  // Labels, merges and relabels; afterwards RegionOf, Area, Label and Count
  // are final and Edges is empty. Reports progress 52, 54 and 58.
  void Build(int32_t width, int32_t height, const std::vector<uint8_t>& labels, const std::vector<uint32_t>& smoothed,
             const VectorPalette& palette, int32_t minArea, const EffectContext& context);

  // 4-connected labelling of a label map by union-find in one raster pass.
  void Connect(const std::vector<uint8_t>& labels);
  // map[i] = value[RegionOf[i]].
  std::vector<uint8_t> PaintLabels(const std::vector<uint8_t>& value) const;

  void MergeSmall();
  void AbsorbBands();
  void FixDiagonals();

  // MinArea for a box colour, max(1, MinArea / 3) for an accent (and 255).
  int32_t MinAreaOf(int32_t region) const;

 private:
  // The two pixels of a boundary edge.
  void EdgePixels(int32_t edge, int32_t& p, int32_t& q) const {
    p = edge >> 1;
    q = (edge & 1) != 0 ? p + Width : p + 1;
  }
  int32_t LabelDistance(int32_t a, int32_t b) const;
  // A run of consecutive boundary edges between the same two regions (the
  // region of the edge's first pixel, then of its second).
  struct EdgeRun {
    int32_t A, B, Count;
  };
  // The edges as such runs, in edge order; without the edges that touch a
  // transparent region unless asked for.
  std::vector<EdgeRun> EdgeRuns(bool withTransparent) const;
};

}  // namespace gr
