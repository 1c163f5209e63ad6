// Truchet tiles (504): the picture covered with a grid of square cells of
// one tile design, each tile thickened to its cell's darkness, turned to
// follow the picture's local pattern and inked in a colour from the cell.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/effects/stylize/TileSet.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace TruchetTiles {

using Signatures = std::array<std::array<float, 36>, 4>;

// The cells of a run: Ink 0 is an empty cell that is not drawn.
struct Cell {
  float Tone = 0.0f;
  uint32_t Ink = 0;
  int32_t Turn = 0;
  bool operator==(const Cell&) const = default;
};

// Where the cells of a run lie; cells are aligned to multiples of Size in
// the whole picture, so a crop shows the cells of the whole run.
struct Grid {
  int32_t Size = 20;
  int32_t ColumnBase = 0, RowBase = 0;
  int32_t OffX = 0, OffY = 0;
  int32_t Cols = 0, Rows = 0;
};

double Unit(int32_t p);
// The cell side for the first parameter: 6 to 150 pixels.
int32_t TileSize(int32_t p1);
Grid Layout(int32_t width, int32_t height, int32_t tileSize, int32_t cropX, int32_t cropY);

// The 6 x 6 block pattern of the tile for each of the four turns; none when
// the tile draws nothing.
std::optional<Signatures> Signature(const TileSet& tile);
// 0..3, or -1 when no turn fits clearly.
int32_t BestRotation(const std::optional<Signatures>& signatures, const std::array<float, 36>& darkness);
float Saturate(float x, float t, float g);
double ToneRatio(double x, float z);
uint32_t InkColour(float r, float g, float b, float t, float e, float gain, float z, float cap);

// Draws the non-empty cells onto the transparent layer in row-major order,
// on the calling thread: neighbouring cells overlap by a pixel, and the
// rasteriser's edges change by a level or two when a cell is cut by a band
// clip, so drawing in bands would not give the same bytes.
void DrawCells(PixelBuffer& layer, const std::vector<Cell>& cells, const Grid& grid, const TileSet& tile,
               float weightScale, const EffectContext& context);

// The grid and sampled cells of a run, before anything is drawn.
struct Plan {
  TruchetTiles::Grid Layout;
  std::vector<Cell> Cells;
  TileSet Tile;
  float WeightScale = 1.0f;
  float Strength = 1.0f;
};
Plan Prepare(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
             EffectContext& context);

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace TruchetTiles
}  // namespace gr
