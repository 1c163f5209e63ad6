/*
 * Draws paths into a caller's pixel array by one of two routes. Fill measures the path's
 * whole-pixel bounds; a large shape goes to the canvas over the pixels, a small one is rasterised
 * as coverage into the scratch mask and blended by hand. Both routes write the same array, so
 * flushes and MarkDirty calls keep the canvases in step with it.
 */
#include "core/image/ShapeFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/image/SkiaDraw.h"

namespace gr {
namespace {

// Cells of the mask a shape may use: its columns rounded up to four, times its rows.
constexpr int64_t kMaskCells = 1024;

}  // namespace

ShapeFill::ShapeFill(uint32_t* pixels, int width, int height)
    : PixelSurface(std::make_unique<Canvas>(pixels, width, height)),
      Mask(std::make_unique<std::array<uint8_t, MaskColumns * MaskRows>>()),
      Pixels(pixels),
      Width(width),
      Height(height) {
  MaskSurface = std::make_unique<Canvas>(Canvas::OverMask(Mask->data(), MaskColumns, MaskRows, MaskColumns));
  ShapePaint.AntiAlias = true;
  MaskPaint.AntiAlias = true;
  MaskPaint.Colour = 0xFF000000u;
}

// Members are destroyed in reverse order, which would free Mask before MaskSurface; Dispose
// releases the canvas first.
ShapeFill::~ShapeFill() { Dispose(); }

void ShapeFill::Dispose() {
  MaskSurface.reset();
  PixelSurface.reset();
  Mask.reset();
}

uint32_t ShapeFill::Scale(uint32_t x, uint32_t alpha) {
  uint32_t t = x * alpha + 128u;
  return ((t >> 8) + t) >> 8;
}

// Thirty columns count as 32, so 32 rows fit (1024 cells) and 33 do not.
bool ShapeFill::FitsMask(int64_t cols, int64_t rows) {
  return cols <= MaskColumns && ((cols + 3) / 4 * 4) * rows <= kMaskCells;
}

void ShapeFill::Fill(Path& path, uint32_t colour) {
  if (!PixelSurface) throw ArgumentError("the shape filler has been disposed");
  Rect b = path.Bounds();
  int32_t left = ToInt32(std::floor(b.Left)), top = ToInt32(std::floor(b.Top));
  int32_t right = ToInt32(std::ceil(b.Right)), bottom = ToInt32(std::ceil(b.Bottom));
  int64_t cols = int64_t{right} - left, rows = int64_t{bottom} - top;
  if (!FitsMask(cols, rows)) {
    ShapePaint.Colour = colour;
    SkiaDraw::FillPath(*PixelSurface, path, ShapePaint);
    PixelSurface->Flush();
    return;
  }
  if (cols <= 0 || rows <= 0) return;

  uint8_t* mask = Mask->data();
  for (int64_t i = 0; i < rows; ++i) std::memset(mask + i * MaskColumns, 0, static_cast<size_t>(cols));
  MaskSurface->MarkDirty();
  path.Offset(static_cast<float>(-left), static_cast<float>(-top));
  SkiaDraw::FillPath(*MaskSurface, path, MaskPaint);
  MaskSurface->Flush();

  uint32_t alpha = colour >> 24;
  uint32_t r = Scale((colour >> 16) & 255u, alpha), g = Scale((colour >> 8) & 255u, alpha),
           bl = Scale(colour & 255u, alpha);
  // Starts past rows above the array: top = -3 begins at i = 3.
  for (int64_t i = std::max<int64_t>(0, -int64_t{top}); i < rows && top + i < Height; ++i) {
    uint32_t* row = Pixels + static_cast<size_t>(top + i) * static_cast<size_t>(Width);
    for (int64_t j = std::max<int64_t>(0, -int64_t{left}); j < cols && left + j < Width; ++j) {
      uint32_t k = mask[i * MaskColumns + j];
      if (k == 0) continue;
      // k + 1 makes full coverage exactly 256, so an opaque colour at k = 255 gives w = 255, a = 1
      // and replaces the old pixel completely.
      uint32_t v = k + 1, w = (v * alpha) >> 8, a = 256 - w;
      uint32_t& u = row[left + j];
      u = (w + ((u >> 24) * a >> 8)) << 24 | ((r * v >> 8) + (((u >> 16) & 255u) * a >> 8)) << 16 |
          ((g * v >> 8) + (((u >> 8) & 255u) * a >> 8)) << 8 | ((bl * v >> 8) + ((u & 255u) * a >> 8));
    }
  }
  PixelSurface->MarkDirty();
}

}  // namespace gr
