// Shared routines of the older painting effects, which paint 24-bit pictures
// (BgrImage) with integer arithmetic: the runner that takes them to and from
// pixel buffers, the slider mapping, mean colour, resampling, rectangle copy,
// contour strokes, local contrast and the embedded data, and the knife tips.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/brushes/OldBrush.h"
#include "core/effects/CancelToken.h"
#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"

namespace gr {

namespace OldPaintings {

using Painter = std::function<BgrImage(BgrImage&)>;

// Runs a painter on the picture's straight colours (the painter may change
// its argument) and gives its result the source's alpha, premultiplied. The
// painter returns a picture at least the source's size.
PixelBuffer RunOnBgr(const PixelBuffer& source, const Painter& painter);

// The older effects' contrast curve: a 0 .. 100 setting x (clamped) to the
// 0 .. 255 scale, in two straight pieces through (0, 0), (c, b) and
// (100, 255), rounded to nearest in integers. c must be below 100.
int32_t Contrast(int32_t x, int32_t b, int32_t c);

// Mean B, G and R. The sums start from 69, 149 and 116, as the older effects
// always had them, which lifts the mean of a small picture slightly.
std::array<int32_t, 3> MeanColour(const BgrImage& picture);

// The whole embedded file of that name; ArgumentError when the program does
// not carry it.
std::vector<uint8_t> LoadResource(std::string_view name);

// Fills dst (already sized) from src: bilinear in 15-bit fixed point, or the
// nearest pixel (a clamped plain copy between sizes less than 2 apart).
void ResizeBilinear(const BgrImage& src, BgrImage& dst);
void ResizeNearest(const BgrImage& src, BgrImage& dst);

// Copies columns x0 .. x1 - 1 and rows y0 .. y1 - 1 of src into the same
// place of dst, limited to both pictures.
void CopyRect(const BgrImage& src, BgrImage& dst, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// 511 x 511 (cos, sin) pairs of the direction along an edge whose gradient
// is (i, j), at (i + 255) * 511 + (j + 255); built once per process.
const std::vector<std::pair<double, double>>& Directions();

// Dark strokes along the source's edges on white: pixels whose gradient
// reaches the threshold draw a short line along the edge, darker the stronger
// the edge. Checks the pause gate and the token once per row.
BgrImage EdgeStrokes(const BgrImage& src, int32_t threshold, int32_t darkness, int32_t strength,
                     const CancelToken& cancel);

// Lowers the three bytes of pixel (x, y) by amount (not below 0); the last
// row and column and points outside are left alone.
void Darken(int32_t x, int32_t y, int32_t amount, BgrImage& target);

// Pushes every byte away from a blend of the mean colour and its 9 x 9
// neighbourhood, by amount percent; the last row and column keep their
// values. Rows run in parallel.
void LocalContrast(BgrImage& picture, int32_t amount, const std::array<int32_t, 3>& mean);

}  // namespace OldPaintings
}  // namespace gr
