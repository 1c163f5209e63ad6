/*
 * Draws a picture as a mosaic of tiles in two stages. Prepare turns the five parameters into a
 * grid, a signature of the tile's pattern and a table of tile coverage, then samples the source
 * into one Cell per square, rows in parallel. DrawCells then draws the cells one by one onto a
 * layer, and Apply blends that layer over a copy of the source. Signature, coverage and drawing
 * must all use the same weight scale, or the inks and turns no longer suit the tiles drawn.
 */
#include "core/effects/stylize/TruchetTiles.h"

#include <algorithm>
#include <cmath>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Sampling.h"

namespace gr::TruchetTiles {
namespace {

// A quarter turn clockwise, the direction Pen::Begin turns a tile: the bottom-left block moves to
// the top left.
void Rotate(const std::array<float, 36>& from, std::array<float, 36>& to) {
  for (int32_t i = 0; i < 6; ++i) {
    for (int32_t k = 0; k < 6; ++k) to[static_cast<size_t>(i * 6 + k)] = from[static_cast<size_t>((5 - k) * 6 + i)];
  }
}

struct Mapping {
  int32_t Size;
  float WeightScale, Gain, Z, ToneGain, Cap, Strength;
};

Mapping Map(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  Mapping m{};
  m.Size = TileSize(p1);
  // 50 keeps the tile's own weight; unlike the other parameters this one is not clamped here.
  m.WeightScale = F(p2 / 50.0);
  m.Gain = F(Unit(p3));
  m.Z = F(Unit(p4) * 0.65 + 0.1);
  m.ToneGain = F(Unit(p4) * 1.5 + 0.5);
  m.Cap = F((0.8 - 0.5 * Unit(p4)) * 255);
  m.Strength = F(Unit(p5));
  return m;
}

Cell Sample(const PixelBuffer& source, const Grid& grid, int32_t r, int32_t c, const Mapping& m, int32_t seed,
            const TileSet& tile, const std::optional<Signatures>& signatures, const std::array<float, 33>& coverage) {
  const int32_t T = grid.Size, W = source.Width, H = source.Height;
  // Large cells are sampled sparsely: T = 20 gives a step of 3, so at most 7 samples a side.
  const int32_t step = std::max(1, T / 6);
  const int32_t x0 = grid.OffX + c * T, y0 = grid.OffY + r * T;
  std::array<double, 36> sums{};
  std::array<int32_t, 36> counts{};
  int64_t samples = 0, sa = 0, sr = 0, sg = 0, sb = 0;
  for (int32_t y = std::max(0, y0); y <= std::min(y0 + T - 1, H - 1); y += step) {
    const uint32_t* row = source.Pixels.data() + static_cast<size_t>(y) * W;
    // Blocks are counted from the cell's own corner even where the picture's edge cuts it, so the
    // pattern stays in place. With T = 20, row 7 falls in block row 2, hence by = 12.
    const int32_t by = 6 * ((y - y0) * 6 / T);
    for (int32_t x = std::max(0, x0); x <= std::min(x0 + T - 1, W - 1); x += step) {
      const uint32_t p = row[x];
      const uint32_t pr = p >> 16 & 0xFF, pg = p >> 8 & 0xFF, pb = p & 0xFF;
      const size_t block = static_cast<size_t>(by + (x - x0) * 6 / T);
      sums[block] += 0.299 * pr + 0.587 * pg + 0.114 * pb;
      ++counts[block];
      ++samples;
      sa += p >> 24;
      sr += pr;
      sg += pg;
      sb += pb;
    }
  }
  Cell cell;
  // A cell without samples, or with a mean alpha below 128, keeps Ink 0 and is skipped when
  // drawing.
  if (samples == 0 || sa / samples < 128) return cell;
  const float rm = F(static_cast<double>(sr) / samples), gm = F(static_cast<double>(sg) / samples),
              bm = F(static_cast<double>(sb) / samples);
  const float t = F((0.299 * rm + 0.587 * gm + 0.114 * bm) / 255);
  const float u = 1.0f - t;
  // Contrast around middle tone: darkness 0.8 with a gain of 2 gives 1.1, clamped to 1.
  cell.Tone = TileSet::Clamp01((u - 0.5) * m.ToneGain + 0.5);
  std::array<float, 36> darkness{};
  // A block without samples takes the cell's mean darkness, so it adds little false pattern.
  for (size_t k = 0; k < 36; ++k) darkness[k] = counts[k] > 0 ? F(1.0 - sums[k] / (counts[k] * 255.0)) : u;
  // Hashing whole-picture cell numbers gives a cell the same hash in a crop as in the full run.
  const uint32_t h = TileSet::Hash(seed, c + grid.ColumnBase, r + grid.RowBase);
  if (TileSet::Chance(h, tile.Jitter)) {
    const int32_t best = BestRotation(signatures, darkness);
    cell.Turn = best >= 0 ? best : static_cast<int32_t>(h >> 8 & 3);
  }
  // Tone lies in 0..1, so the index stays within the 33 entries; 0.7 reads entry 22.
  const float e = coverage[static_cast<size_t>(RoundToInt32(cell.Tone * 32.0))];
  cell.Ink = InkColour(rm, gm, bm, t, e, m.Gain, m.Z, m.Cap);
  return cell;
}

}  // namespace

double Unit(int32_t p) { return std::clamp(p / 100.0, 0.0, 1.0); }

int32_t TileSize(int32_t p1) { return RoundToInt32(Unit(p1) * 144 + 6); }

// For crop offsets of zero or more, OffX and OffY lie in (-Size, 0], so the first cell may start
// outside the picture. Width 100, size 20 and cropX 50 give ColumnBase 2, OffX -10 and 6 columns.
Grid Layout(int32_t width, int32_t height, int32_t tileSize, int32_t cropX, int32_t cropY) {
  Grid g;
  g.Size = std::max(1, tileSize);
  g.ColumnBase = cropX / g.Size;
  g.RowBase = cropY / g.Size;
  g.OffX = g.ColumnBase * g.Size - cropX;
  g.OffY = g.RowBase * g.Size - cropY;
  g.Cols = static_cast<int32_t>((static_cast<int64_t>(width) - g.OffX + g.Size - 1) / g.Size);
  g.Rows = static_cast<int32_t>((static_cast<int64_t>(height) - g.OffY + g.Size - 1) / g.Size);
  return g;
}

// Averages a 48 x 48 rendering into blocks of 8 x 8 pixels, then removes the mean and scales to
// unit length, so that matching depends on the pattern and not on its brightness or contrast.
std::optional<Signatures> Signature(const TileSet& tile) {
  const std::vector<double> map = tile.DarknessMap(48);
  std::array<float, 36> s{};
  for (int32_t by = 0; by < 6; ++by) {
    for (int32_t bx = 0; bx < 6; ++bx) {
      float sum = 0.0f;
      for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) sum += F(map[static_cast<size_t>((by * 8 + y) * 48 + bx * 8 + x)]);
      }
      s[static_cast<size_t>(by * 6 + bx)] = sum * (1.0f / 64.0f);
    }
  }
  float mean = 0.0f;
  for (float v : s) mean += v;
  mean /= 36.0f;
  float norm = 0.0f;
  for (float& v : s) {
    v -= mean;
    norm += v * v;
  }
  norm = std::sqrt(norm);
  if (!(norm > 0.0f)) return std::nullopt;
  Signatures out;
  for (float& v : s) v /= norm;
  out[0] = s;
  // Turning only reorders the blocks, so mean and length hold without normalising again.
  for (size_t j = 1; j < 4; ++j) Rotate(out[j - 1], out[j]);
  return out;
}

int32_t BestRotation(const std::optional<Signatures>& signatures, const std::array<float, 36>& d) {
  if (!signatures) return -1;
  float mean = 0.0f;
  for (float v : d) mean += v;
  mean /= 36.0f;
  float b = 0.0f;
  for (float v : d) b += (v - mean) * (v - mean);
  b = std::sqrt(b);
  // b / 6 is the standard deviation of the 36 blocks; below 0.03 the cell is too flat to follow.
  if (!(b > 0.0f) || b / 6.0f < 0.03f) return -1;
  std::array<float, 4> dot{};
  for (size_t j = 0; j < 4; ++j) {
    // d keeps its mean, which cancels out because each signature sums to about zero.
    for (size_t k = 0; k < 36; ++k) dot[j] += d[k] * (*signatures)[j][k];
  }
  int32_t best = 0;
  for (int32_t j = 1; j < 4; ++j) {
    if (dot[static_cast<size_t>(j)] > dot[static_cast<size_t>(best)]) best = j;
  }
  const float total = dot[0] + dot[1] + dot[2] + dot[3];
  // The best match must beat the average of the four by 0.12. Matches of 0.5, 0.1, 0.1 and 0.1
  // lead by 0.3 and pass; a tile that looks alike in all turns leads by about 0 and gives -1.
  return (dot[static_cast<size_t>(best)] - total / 4.0f) / b < 0.12f ? -1 : best;
}

// Scales a channel's distance from the cell's grey by 1.4 g: x = 200, t = 0.5, g = 1 gives 229,
// and g = 0 gives plain grey.
float Saturate(float x, float t, float g) {
  const double m = 255.0 * t;
  return F(std::clamp((x - m) * g * 1.4 + m, 0.0, 255.0));
}

// The smallest coverage at which the ink for x stays at or above (1 - z) x.
double ToneRatio(double x, float z) { return (255.0 - x) / std::max(1.0, 255.0 - (1.0 - z) * x); }

// Picks an ink that, covering a fraction d of white, averages to the cell's colour. For a channel
// of 155 and e = 0.5 that would be 55, but z = 0.425 raises d to about 0.603 and the ink to about
// 89.
uint32_t InkColour(float r, float g, float b, float t, float e, float gain, float z, float cap) {
  float ch[3] = {Saturate(r, t, gain), Saturate(g, t, gain), Saturate(b, t, gain)};
  double d = std::max(0.02, static_cast<double>(e));
  for (float x : ch) d = std::max(d, ToneRatio(x, z));
  for (float& x : ch) x = F(255.0 - (255.0 - x) / d);
  const double y = 0.299 * ch[0] + 0.587 * ch[1] + 0.114 * ch[2];
  if (y > cap) {
    // The luma weights sum to 1, so taking the same amount off each channel brings the luma down
    // to cap; negative channels are clamped when packed.
    for (float& x : ch) x = F(x - (y - cap));
  }
  // Full alpha keeps even black ink different from 0, the mark of an empty cell.
  uint32_t out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    out |= static_cast<uint32_t>(std::clamp(RoundEven(static_cast<double>(ch[i])), 0.0, 255.0)) << (16 - 8 * i);
  }
  return out;
}

void DrawCells(PixelBuffer& layer, const std::vector<Cell>& cells, const Grid& grid, const TileSet& tile,
               float weightScale, const EffectContext& context) {
  const int32_t T = grid.Size, cols = grid.Cols, rows = grid.Rows;
  const int64_t total = static_cast<int64_t>(cols) * rows;
  Canvas canvas(layer);
  TileSet::Pen pen;
  for (int32_t r = 0; r < rows; ++r) {
    context.Checkpoint();
    // Progress runs on from the 20 reached after Prepare and stays below 95.
    context.ReportProgress(static_cast<int32_t>(20 + static_cast<int64_t>(r) * cols * 75 / std::max<int64_t>(1, total)));
    for (int32_t c = 0; c < cols; ++c) {
      const Cell& cell = cells[static_cast<size_t>(r) * cols + c];
      if (cell.Ink == 0) continue;
      // The adjusted tile is made per cell, as each cell has its own tone.
      pen.Begin(canvas, static_cast<float>(grid.OffX + c * T), static_cast<float>(grid.OffY + r * T),
                static_cast<float>(T), tile.ForTone(cell.Tone, weightScale), cell.Turn, cell.Ink, 0xFFFFFFFFu);
    }
  }
  canvas.Flush();
}

Plan Prepare(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
             EffectContext& context) {
  const Mapping m = Map(p1, p2, p3, p4, p5);
  Plan plan;
  plan.Layout = Layout(source.Width, source.Height, m.Size, context.CropX, context.CropY);
  plan.Tile = context.TileSet ? *context.TileSet : TileSet::Presets()[0];
  plan.WeightScale = m.WeightScale;
  plan.Strength = m.Strength;
  const Grid& grid = plan.Layout;
  const TileSet& tile = plan.Tile;
  const int32_t seed = tile.Seed ^ context.RecordSeed(0);

  const std::optional<Signatures> signatures = Signature(tile.ForTone(0.5, m.WeightScale));
  std::array<float, 33> coverage{};
  const WorkTeam team(context.Cancel);
  // Rendering 33 tones once spares a coverage measurement per cell; each task writes only its own
  // entry.
  team.For(33, [&](int64_t k) {
    coverage[static_cast<size_t>(k)] = tile.ForTone(static_cast<double>(k) / 32, m.WeightScale).Coverage(m.Size);
  });
  // Sized before the parallel loop, so workers fill separate rows without resizing or locking.
  plan.Cells.resize(static_cast<size_t>(grid.Cols) * static_cast<size_t>(grid.Rows));
  team.For(grid.Rows, [&](int64_t r) {
    for (int32_t c = 0; c < grid.Cols; ++c) {
      plan.Cells[static_cast<size_t>(r) * grid.Cols + c] =
          Sample(source, grid, static_cast<int32_t>(r), c, m, seed, tile, signatures, coverage);
    }
  });
  return plan;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width < 2 || source.Height < 2) return source.Clone();
  const Plan plan = Prepare(source, p1, p2, p3, p4, p5, context);
  context.StageCheckpoint(20);

  PixelBuffer layer = NewPicture(source.Width, source.Height);
  DrawCells(layer, plan.Cells, plan.Layout, plan.Tile, plan.WeightScale, context);

  PixelBuffer result = source.Clone();
  // Strength applies once to the finished layer, not per tile: 0.5 gives alpha 128, and 0 leaves
  // the copy untouched.
  const uint32_t alpha = static_cast<uint32_t>(RoundEven(plan.Strength * 255.0f));
  if (alpha > 0) {
    Canvas canvas(result);
    Paint paint;
    paint.Colour = alpha << 24;
    canvas.DrawImage(layer, 0.0f, 0.0f, SamplingOptions{}, &paint);
    canvas.Flush();
  }
  context.StageCheckpoint(100);
  return result;
}

}  // namespace gr::TruchetTiles

namespace {
const gr::EffectRegistration truchet{504, &gr::TruchetTiles::Apply};
}  // namespace
