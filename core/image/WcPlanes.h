// Float colour planes of a picture and their conversions (sRGB, CIE L*a*b*,
// gamut fitting, a colour-temperature shading model), and a union-find
// toolkit with grid labelling, a counting sort and graph segmentation.
// Colour planes come in the order R, G, B (0 .. 1, sRGB-encoded) or L*, a*, b*.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/image/WcKit.h"

namespace gr::WcPlanes {

using Planes = WcKit::Planes;
// Straight alpha, one byte per pixel; none for an opaque picture.
using AlphaBytes = std::optional<std::vector<uint8_t>>;

struct PixelPlanes {
  WcKit::Planes Planes;  // R, G, B: the straight 8-bit channels divided by 255
  AlphaBytes Alpha;
};

struct FitPlanes {
  WcKit::Planes Planes;
  int32_t Width = 0;
  int32_t Height = 0;
};

// ---- Planes -----------------------------------------------------------------

PixelPlanes FromPixels(const PixelBuffer& buffer, const WcKit& kit);
// The picture scaled so that its longer side is at most longestSide (never
// enlarged), as planes without alpha.
FitPlanes FromPixelsFit(const PixelBuffer& buffer, int32_t longestSide, const WcKit& kit);
// Each value clamped to [0, 1] and stored as (int)(v * 255 + 0.5); the alpha
// bytes (opaque when none) premultiply the result.
PixelBuffer ToPixels(std::span<const float> r, std::span<const float> g, std::span<const float> b,
                     const AlphaBytes& alpha, int32_t width, int32_t height, const WcKit& kit);
// Three new planes L*, a*, b* from the first three (sRGB) planes, each value
// clamped to [0, 1] first.
Planes ToLabPlanes(const Planes& planes, int32_t width, int32_t height, const WcKit& kit);
// Every plane through WcKit::Resize.
Planes Resize(const Planes& planes, int32_t w1, int32_t h1, int32_t w2, int32_t h2, const WcKit& kit);

// ---- Colour -----------------------------------------------------------------

// The inverse of the L*a*b* companding function.
double LabFInverse(double t);
// Linear light to sRGB encoding.
double GammaEncode(double c);
// CIE L*a*b* (D65) to sRGB, not clamped.
std::array<double, 3> LabToRgb(double l, double a, double b);
// Keeps L* and scales the chroma until the colour fits the sRGB cube; the
// channels come back clamped to [0, 1].
std::array<double, 3> FitGamut(double l, double a, double b);
// Turns angle a toward b along the shorter way by at most step.
double TurnToward(double a, double b, double step);
// Cool darks, warm lights, compressed lightness and tinted greys; strength
// s from 0 to 1. Returns L*, a*, b*.
std::array<double, 3> ShadeColour(double l, double a, double b, double s);

// ---- Union-find and segmentation --------------------------------------------

// A fresh forest of n roots.
std::vector<int32_t> Iota(int32_t n);
// The root of i, halving the path on the way.
int32_t Find(std::vector<int32_t>& parent, int32_t i);
// Hangs b's root under a's when they differ; returns b's root either way.
int32_t Union(std::vector<int32_t>& parent, int32_t a, int32_t b);
// Labels 0 .. count - 1 numbering the sets in order of their first element.
std::vector<int32_t> Compact(std::vector<int32_t>& parent, int32_t& count);
// Labels of the 4-connected regions of equal values, in order of appearance.
std::vector<int32_t> GridLabels(std::span<const int32_t> values, int32_t width, int32_t height, int32_t& count);
// Indices sorted stably by the quantised key (int)(key * scale), which must
// not be negative.
std::vector<int32_t> CountingOrder(std::span<const float> keys, int32_t count, double scale);
// Graph segmentation with the threshold k / size: edges merge in the given
// order, then components below minimumSize join a neighbour.
std::vector<int32_t> Segment(int32_t n, std::span<const int32_t> first, std::span<const int32_t> second,
                             std::span<const float> weight, std::span<const int32_t> order, double k,
                             int32_t minimumSize, int32_t& count);

}  // namespace gr::WcPlanes
