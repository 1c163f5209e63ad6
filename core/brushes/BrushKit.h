// Shared routines of the brush-stroke painters: cutting brush sheets into
// tips, the orientation of a tip, the blank canvas a painting starts from,
// gradient maps, single-pixel comparisons and blending, and the stamping
// paint. None keeps state; all are reentrant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/image/Paint.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

// A brush tip (premultiplied, normally 256 x 256; the shape is its alpha)
// with the orientation it already has in its picture, in radians.
struct Brush {
  std::shared_ptr<const PixelBuffer> Image;
  float Angle = 0.0f;
  // Equal when they hold the same picture object and equal angles.
  bool operator==(const Brush&) const = default;
};

namespace BrushKit {

// The side of one sheet cell and the cells per sheet row.
inline constexpr int32_t CellSide = 256;
inline constexpr int32_t CellsPerRow = 8;

// |dR| + |dG| + |dB| of two 0xAARRGGBB pixels, alpha ignored: 0 ... 765.
constexpr int ColourDifference(uint32_t a, uint32_t b) {
  auto channelDifference = [](uint32_t p, uint32_t q, int shift) {
    int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
    return d < 0 ? -d : d;
  };
  return channelDifference(a, b, 16) + channelDifference(a, b, 8) + channelDifference(a, b, 0);
}

// 2 |dA| + |dR| + |dG| + |dB|: 0 ... 1275.
constexpr int ColourDistance(uint32_t a, uint32_t b) {
  int da = static_cast<int>(a >> 24) - static_cast<int>(b >> 24);
  return 2 * (da < 0 ? -da : da) + ColourDifference(a, b);
}

// One premultiplied source-over step; an opaque source replaces dst.
constexpr uint32_t BlendOver(uint32_t src, uint32_t dst) {
  if (src >= 0xFF000000u) return src;
  const uint32_t k = 255u - (src >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t t = ((dst >> shift) & 255u) * k;
    out |= (((src >> shift) & 255u) + ((t + t / 128u) >> 8)) % 256u << shift;
  }
  return out;
}

// The embedded picture of that exact name, decoded into a new buffer
// (opaque for a JPEG). IoError "cannot decode " + name when it is missing or
// does not decode; there is no fallback picture.
PixelBuffer LoadImage(std::string_view name);

using AngleOf = std::function<float(const PixelBuffer& tile)>;

// Cuts a sheet of 256 x 256 cells, eight to a row, into brushes in cell
// order; empty cells (no alpha of 11 or more), cells past the sheet's width
// and a partial last row are left out.
std::vector<Brush> CutBrushes(const PixelBuffer& sheet, const AngleOf& angleOf);
// The embedded sheet of that name, cut.
std::vector<Brush> LoadBrushes(std::string_view sheetName, const AngleOf& angleOf);

// The axis of the tip's alpha mass over pixels whose alpha exceeds the
// threshold, in radians; 0 when their total alpha is below minWeight.
float DominantAngle(const PixelBuffer& tip, int32_t threshold, double minWeight);

// The canvas a painting starts from: the context's background, else opaque
// white for a whole opaque picture, else transparent.
PixelBuffer BlankCanvas(const PixelBuffer& source, const EffectContext& context);

struct GradientMaps {
  std::vector<uint8_t> Magnitude;
  std::vector<float> Angle;
};
// Sobel gradients of the grey level (or of the red byte); border and
// pictures under 3 x 3 give zeros.
GradientMaps Gradients(const PixelBuffer& source, bool useRed);

// An antialiased fill paint whose alpha is the opacity (0..1), black.
Paint MakePaint(float opacity);

}  // namespace BrushKit
}  // namespace gr
