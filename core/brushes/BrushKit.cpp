/*
 * Turns embedded brush sheets into oriented tips and gives painters their starting canvas, edge
 * maps and stamping paint. A sheet is decoded by name and cut into cells; blank cells are dropped,
 * and a callback supplies the angle of each cell that is kept. The moment-based angle routine fits
 * that callback once its threshold and weight are bound. The remaining routines stand alone and
 * hand their results back by value.
 */
#include "core/brushes/BrushKit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"
#include "core/effects/EffectContext.h"
#include "core/image/StableMath.h"

namespace gr::BrushKit {

PixelBuffer LoadImage(std::string_view name) {
  std::optional<PixelBuffer> picture;
  if (auto bytes = Assets::Find(name)) {
    // The embedded pictures are JPEGs, PNGs or WebPs (the brush sheets).
    const std::span<const uint8_t> data{reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()};
    // A null reader means the format did not accept the bytes, so the next one is tried.
    std::unique_ptr<PictureReader> reader = OpenJpegBytes(data);
    if (!reader) reader = OpenPngBytes(data);
    if (!reader) reader = OpenWebpBytes(data);
    if (reader) picture = WicDecoder::DecodeReader(*reader, 0);
  }
  if (!picture) throw IoError("cannot decode " + std::string(name));
  // The explicit move is needed because returning *picture would copy the pixels.
  return std::move(*picture);
}

}  // namespace gr::BrushKit

namespace gr::BrushKit {

std::vector<Brush> CutBrushes(const PixelBuffer& sheet, const AngleOf& angleOf) {
  std::vector<Brush> brushes;
  const int32_t W = sheet.Width;
  // Integer division sets the row count: a height of 600 gives 2 rows, so 16 cells.
  const int32_t cells = sheet.Height / CellSide * CellsPerRow;
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t column = i % CellsPerRow, row = i / CellsPerRow;
    // The cell's right edge must lie within the sheet. At width 1000, columns 0 to 2 are kept and
    // column 3, which needs 1024, is skipped; copying it would run into the next row's pixels.
    if (W < CellSide * (column + 1)) continue;
    auto tile = std::make_shared<PixelBuffer>(CellSide, CellSide);
    for (int32_t j = 0; j < CellSide; ++j) {
      const uint32_t* from =
          sheet.Pixels.data() + CellSide * column + static_cast<size_t>(CellSide * row + j) * W;
      std::copy(from, from + CellSide, tile->Pixels.begin() + static_cast<ptrdiff_t>(j) * CellSide);
    }
    // Alpha is the top byte, so comparing whole pixels tests it alone: 0x0AFFFFFF is the largest
    // value with alpha 10, 0x0B000000 the smallest with 11.
    if (std::none_of(tile->Pixels.begin(), tile->Pixels.end(), [](uint32_t p) { return p > 0x0AFFFFFFu; })) {
      continue;
    }
    // The angle is taken before the tile's pointer is moved into the list; without a callback it
    // is 0.
    float angle = angleOf ? angleOf(*tile) : 0.0f;
    brushes.push_back({std::move(tile), angle});
  }
  return brushes;
}

std::vector<Brush> LoadBrushes(std::string_view sheetName, const AngleOf& angleOf) {
  return CutBrushes(LoadImage(sheetName), angleOf);
}

// Works in two passes, because the second moments are measured from the alpha-weighted centre that
// the first pass finds. Both passes must skip the same pixels, or the centre would not belong to
// the mass being measured.
float DominantAngle(const PixelBuffer& tip, int32_t threshold, double minWeight) {
  const int32_t w = tip.Width;
  double sx = 0, sy = 0, s = 0;
  for (size_t k = 0; k < tip.Pixels.size(); ++k) {
    const int32_t a = static_cast<int32_t>(tip.Pixels[k] >> 24);
    if (a <= threshold) continue;
    sx += static_cast<double>(k % w) * a;
    sy += static_cast<double>(k / w) * a;
    s += a;
  }
  if (minWeight > s) return 0.0f;
  double sxx = 0, syy = 0, sxy = 0;
  for (size_t k = 0; k < tip.Pixels.size(); ++k) {
    const int32_t a = static_cast<int32_t>(tip.Pixels[k] >> 24);
    if (a <= threshold) continue;
    const double dx = static_cast<double>(k % w) - sx / s, dy = static_cast<double>(k / w) - sy / s;
    sxx += dx * dx * a;
    syy += dy * dy * a;
    sxy += a * (dx * dy);
  }
  // Half the arctangent gives the long axis, between -pi/2 and pi/2, with y pointing down. Equal
  // pixels at (0,0), (1,1) and (2,2) make sxx equal to syy and sxy positive, so the result is
  // pi/4.
  return static_cast<float>(0.5 * StableMath::Atan2(2 * sxy, sxx - syy));
}

PixelBuffer BlankCanvas(const PixelBuffer& source, const EffectContext& context) {
  if (auto background = context.BackgroundAt(source.Width, source.Height)) return std::move(*background);
  PixelBuffer canvas(source.Width, source.Height);
  // A positive FullWidth keeps the canvas transparent even when every source pixel is opaque.
  if (context.FullWidth > 0) return canvas;
  if (std::all_of(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return p >= 0xFF000000u; })) {
    std::fill(canvas.Pixels.begin(), canvas.Pixels.end(), 0xFFFFFFFFu);
  }
  return canvas;
}

GradientMaps Gradients(const PixelBuffer& source, bool useRed) {
  const int32_t W = source.Width, H = source.Height;
  GradientMaps maps{std::vector<uint8_t>(source.Pixels.size()), std::vector<float>(source.Pixels.size())};
  // The maps already have the source's size and hold zeros, so callers can index them as usual.
  if (W < 3 || H < 3) return maps;
  std::vector<int32_t> grey(source.Pixels.size());
  for (size_t k = 0; k < grey.size(); ++k) {
    const uint32_t p = source.Pixels[k];
    const int32_t r = static_cast<int32_t>((p >> 16) & 255u);
    grey[k] = useRed ? r
                     : (30 * r + 59 * static_cast<int32_t>((p >> 8) & 255u) + 11 * static_cast<int32_t>(p & 255u)) /
                           100;
  }
  for (int32_t y = 1; y < H - 1; ++y) {
    for (int32_t x = 1; x < W - 1; ++x) {
      auto g = [&](int32_t dx, int32_t dy) { return grey[static_cast<size_t>(y + dy) * W + (x + dx)]; };
      // Right minus left here and lower minus upper below, so the angle points towards the
      // brighter side.
      const int32_t gx = g(1, -1) + 2 * g(1, 0) + g(1, 1) - g(-1, -1) - 2 * g(-1, 0) - g(-1, 1);
      const int32_t gy = g(-1, 1) + 2 * g(0, 1) + g(1, 1) - g(-1, -1) - 2 * g(0, -1) - g(1, -1);
      const size_t k = static_cast<size_t>(y) * W + x;
      // The sum can exceed a byte, so it is capped. A vertical edge from 0 to 50 gives gx 200 and
      // magnitude 200; one from 0 to 100 gives 400, stored as 255.
      maps.Magnitude[k] = static_cast<uint8_t>(std::min(std::abs(gx) + std::abs(gy), 255));
      maps.Angle[k] = FloatMath::Atan2(static_cast<float>(gy), static_cast<float>(gx));
    }
  }
  return maps;
}

Paint MakePaint(float opacity) {
  Paint paint;
  paint.AntiAlias = true;
  paint.Style = PaintStyle::Fill;
  const double alpha = std::clamp(static_cast<double>(opacity), 0.0, 1.0) * 255.0;
  // NaN passes through the clamp and is turned into 0 here, as converting it to an integer is
  // undefined. An opacity of 0.5 gives 127.5, which rounds to 128 in the default rounding mode.
  paint.Colour = static_cast<uint32_t>(std::nearbyint(std::isnan(alpha) ? 0.0 : alpha)) << 24;
  return paint;
}

}  // namespace gr::BrushKit
