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
Grid Layout(int32_t width, int32_t height, int32_t tileSize, int32_t cropX, int32_t cropY);

// The 6 x 6 block pattern of the tile for each of the four turns; none when
// the tile draws nothing.
std::optional<Signatures> Signature(const TileSet& tile);
// 0..3, or -1 when no turn fits clearly.
int32_t BestRotation(const std::optional<Signatures>& signatures, const std::array<float, 36>& darkness);
float Saturate(float x, float t, float g);
double ToneRatio(double x, float z);
uint32_t InkColour(float r, float g, float b, float t, float e, float gain, float z, float cap);

// Draws the non-empty cells onto the transparent layer. Bands of bandRows
// cell rows draw in parallel, each clipped to its pixel rows and drawing the
// cell rows next to it too, so the bytes equal a serial drawing; bandRows 0
// draws every cell on the calling thread.
void DrawCells(PixelBuffer& layer, const std::vector<Cell>& cells, const Grid& grid, const TileSet& tile,
               float weightScale, int32_t bandRows, const EffectContext& context);

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace TruchetTiles
}  // namespace gr
