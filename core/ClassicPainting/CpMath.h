// Numerical kernels, lookup tables and paint planes of the classic painting
// engine. Planes are row-major float arrays without padding; every banded
// kernel writes disjoint rows or columns per band, so its result does not
// depend on the worker count. A null team runs everything on the caller.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/image/BgrImage.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr {
class WorkTeam;
namespace ClassicPainting {
struct DepositParams;
struct PaletteLut;
struct PainterStyle;
}  // namespace ClassicPainting
}  // namespace gr

namespace gr::CpMath {

// ---- Banded loops and blurs -------------------------------------------------

// Runs body(from, to) over inclusive bands of 0 .. n - 1: min(n, 3 x workers)
// bands on the team when it exists, there are at least 2 workers and n >= 2;
// otherwise body(0, n - 1) once on the caller. Nothing for n <= 0.
void ParallelBands(const WorkTeam* team, int n, const std::function<void(int, int)>& body);

// The three box radii of the three-box approximation of a Gaussian of that
// sigma (sigma >= 0.4; a radius of 0 is a box that changes nothing).
std::array<int, 3> GaussBoxRadii(float sigma);

// Three box passes approximating a Gaussian, in place (each box's rows, then
// its columns, over the plane itself: no second plane); sigma < 0.4 leaves
// the plane as it is. Edges repeat.
void GaussBlur(std::vector<float>& plane, int width, int height, float sigma, const WorkTeam* team);
std::vector<float> GaussBlurCopy(const std::vector<float>& plane, int width, int height, float sigma,
                                 const WorkTeam* team);
// GaussBlur of the plane of bytes / 255 (width x height bytes), into plane,
// which is made anew when its size differs; bit for bit the same as filling
// plane with the values and blurring it.
void GaussBlurBytes(const uint8_t* bytes, std::vector<float>& plane, int width, int height, float sigma,
                    const WorkTeam* team);

// Horizontal / vertical mean over 2r + 1 samples with clamped indices; the
// destination must hold width x height values and differ from the source.
void BoxH(const float* source, float* destination, int width, int height, int radius, const WorkTeam* team);
void BoxV(const float* source, float* destination, int width, int height, int radius, const WorkTeam* team);
// Whether the rows' boxes use four-lane registers (where the processor has
// them); the two-lane form gives the same bits. For tests.
void UseWideBoxRows(bool use);
// The sequential kernels of BoxH (rows firstRow .. lastRow) and BoxV
// (columns firstColumn .. lastColumn), inclusive.
void BoxRows(const float* source, float* destination, int width, int radius, int firstRow, int lastRow);
void BoxColumns(const float* source, float* destination, int width, int height, int radius, int firstColumn,
                int lastColumn);

// Boxes restricted to row spans (row y covers columns first[y] .. last[y];
// last < first is an empty row); the output is zero outside the spans. The
// horizontal box reads the whole row; the vertical one keeps one running sum
// per column in scratch (grown when shorter than the width), and a column
// that joins a span starts its sum from zero.
void BoxRowsInSpans(const float* source, float* destination, int width, int height, int radius,
                    const int* first, const int* last);
void BoxColumnsInSpans(const float* source, float* destination, int width, int height, int radius,
                       const int* first, const int* last, std::vector<double>& scratch);

// Edge-aware smoothing of all planes together (three iterations of
// horizontal and vertical recursive filters), in place.
void DomainTransform(std::vector<std::vector<float>>& planes, int width, int height, float sigmaS, float sigmaR,
                     const WorkTeam* team);

// ---- Resampling ---------------------------------------------------------------

// Bilinear resampling of a 0..1 plane to bytes (clamped, x 255, rounded half
// to even). A source one sample wide or high repeats its single sample.
std::vector<uint8_t> ResampleToBytes(const std::vector<float>& plane, int sourceWidth, int sourceHeight,
                                     int targetWidth, int targetHeight, const WorkTeam* team);

// Bilinear samples a of A and b of B turned into the orientation byte of
// the angle 0.5 atan2(b, a) in [0, pi), 256 steps per half turn; 0 where
// |a| + |b| < 1e-6.
std::vector<uint8_t> ResampleOrientation(const std::vector<float>& planeA, const std::vector<float>& planeB,
                                         int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                                         const WorkTeam* team);

// Area average of blocks of source pixels (every block holds at least one,
// so a larger target repeats pixels).
BgrImage ShrinkBgr(const BgrImage& source, int targetWidth, int targetHeight);

// ---- Colour and scalar functions --------------------------------------------

// CIE L*a*b* (D65) of a linear RGB colour, in single precision.
void LinearToLab(float r, float g, float b, float& l, float& a, float& bOut);
// An sRGB value 0 .. 1 to linear light (u / 12.92 up to 0.04045, else the
// 2.4 power), and linear light back to sRGB (0 for v <= 0).
float Linearize(float u);
float EncodeSrgb(float v);
// Hue in [0, 1), saturation and value of an RGB colour, and back.
void RgbToHsv(float r, float g, float b, float& h, float& s, float& v);
void HsvToRgb(float h, float s, float v, float& r, float& g, float& b);

// a to the power b in single precision: 1 when b is 0, 0 when a is 0 and
// b > 0; integral b by repeated squaring (base in double, product rounded to
// float after every step); any other b through StableMath's Exp and Log.
float Curve(float a, float b);
// Inverse hyperbolic tangent; +-infinity at exactly +-1.
float Atanh(float x);
double Sin(double angle);
double Cos(double angle);

// ---- Tables, Kubelka-Munk paint and paint planes ----------------------------

constexpr int PlaneWidth = 512;
constexpr int PlaneHeight = 128;
constexpr int PlaneSize = PlaneWidth * PlaneHeight;

// The tables are built once, on first use, and read-only afterwards. Entry
// 4097 stands for values <= 0 and 4098 for values >= 1.
std::span<const float> LinearToSrgbBySqrt();  // 4097 entries
std::span<const float> SrgbToLinear();        // 4099 entries
std::span<const float> KsTable();             // 4099 entries: K/S of the reflectance
std::span<const float> KmB();                 // 4099 entries: sqrt((K/S + 2) K/S)
std::span<const float> PaintPlanes();         // PlaneCount() planes of PlaneSize values
int PlaneCount();
std::span<const float> CosTable();  // cos(k pi / 256), k = 0 .. 255
std::span<const float> SinTable();

// x rounded to the nearest integer, ties to even, for 0 <= x < 2^23: adding
// 2^23 leaves no fraction bits, so the addition itself rounds (the default
// rounding, as std::nearbyint), without a library call.
inline float RoundSmall(float x) { return (x + 0x1p23f) - 0x1p23f; }
// RoundToInt32(x) for a float x, the same way for |x| < 2^22 (1.5 x 2^23 is
// even, so ties still go to even).
inline int32_t RoundFloatToInt32(float x) {
  if (std::fabs(x) < 0x1p22f) return static_cast<int32_t>((x + 0x1.8p23f) - 0x1.8p23f);
  return RoundToInt32(static_cast<double>(x));
}

// The table index of a colour value: 4097 for v <= 0 (and NaN), 4098 for
// v >= 1, else round(4096 v).
inline int TableIndex(float v) {
  if (!(v > 0)) return 4097;
  if (v >= 1) return 4098;
  return static_cast<int>(RoundSmall(4096.0f * v));
}
// A linear reflectance back to sRGB through the square-root table.
float LinearReflectanceToSrgb(float reflectance);

// The colour tables above as plain pointers, for the per-pixel paint
// kernels, which call the inline forms below instead of reaching the tables
// through a call each time (the same operations in the same order).
struct PaintTables {
  const float* LinearToSrgbBySqrt;
  const float* SrgbToLinear;
  const float* Ks;
  const float* B;
  const float* Planes;  // PaintPlanes()
};
const PaintTables& BuildPaintTables();
inline const PaintTables& PaintTablesRef() {
  static const PaintTables& tables = BuildPaintTables();
  return tables;
}

inline float LinearReflectanceToSrgb(const PaintTables& t, float reflectance) {
  if (!(reflectance > 0)) return 0;
  if (reflectance >= 1) return 1;
  return t.LinearToSrgbBySqrt[static_cast<size_t>(RoundSmall(4096.0f * std::sqrt(reflectance)))];
}

// Three linear reflectances, in the low lanes of reflectance, back to sRGB
// as LinearReflectanceToSrgb does (each lane its operations; the fourth lane
// is not read).
inline void ReflectancesToSrgb3(const PaintTables& t, __m128 reflectance, float& c0, float& c1, float& c2) {
  const __m128 shift = _mm_set1_ps(0x1p23f);
  const __m128 index =
      _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(4096.0f), _mm_sqrt_ps(reflectance)), shift), shift);
  alignas(16) float r[4], i[4];
  _mm_store_ps(r, reflectance);
  _mm_store_ps(i, index);
  auto srgb = [&t](float value, float at) {
    if (!(value > 0)) return 0.0f;
    if (value >= 1) return 1.0f;
    return t.LinearToSrgbBySqrt[static_cast<size_t>(at)];
  };
  c0 = srgb(r[0], i[0]);
  c1 = srgb(r[1], i[1]);
  c2 = srgb(r[2], i[2]);
}

// Three K/S values k back to sRGB: the reflectance 1 + k - sqrt(k^2 + 2k)
// of each through LinearReflectanceToSrgb, the three in the lanes of one
// register (each lane the scalar form's operations), with the three in the
// low lanes of k (the fourth lane is not read).
inline void KsToSrgb3(const PaintTables& t, __m128 k, float& c0, float& c1, float& c2) {
  ReflectancesToSrgb3(t,
                      _mm_sub_ps(_mm_add_ps(_mm_set1_ps(1.0f), k),
                                 _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(k, k), _mm_mul_ps(_mm_set1_ps(2.0f), k)))),
                      c0, c1, c2);
}
// The same with the three as floats.
inline void KsToSrgb3(const PaintTables& t, float k0, float k1, float k2, float& c0, float& c1, float& c2) {
  KsToSrgb3(t, _mm_setr_ps(k0, k1, k2, 0.0f), c0, c1, c2);
}

// The table indices of a colour's three channels, for callers that look
// the same colour up in several tables.
struct ColourIndex {
  int R, G, B;
};
inline ColourIndex TableIndices(float r, float g, float b) { return {TableIndex(r), TableIndex(g), TableIndex(b)}; }

// The luminance weight of a colour: lightness plus a floor away from zero.
inline float LuminanceWeight(const PaintTables& t, ColourIndex at) {
  const float* lin = t.SrgbToLinear;
  double sum = 0.2126 * lin[at.R] + 0.15 + 0.7152 * lin[at.G] + 0.0722 * lin[at.B];
  return static_cast<float>(sum);
}
inline float LuminanceWeight(const PaintTables& t, float r, float g, float b) {
  return LuminanceWeight(t, TableIndices(r, g, b));
}

// KmMix below, with the tables given and the table indices of both colours
// already worked out (canvasAt those of the canvas colour as it comes in).
inline void KmMix(const PaintTables& t, float& canvasR, float& canvasG, float& canvasB, ColourIndex canvasAt,
                  float paintR, float paintG, float paintB, ColourIndex paintAt, float weight) {
  if (!(weight > 0)) return;
  float w = weight;
  if (w < 1) {
    // The luminance weights of the paint and the canvas in the two lanes of
    // one register, each lane LuminanceWeight's operations.
    const float* lin = t.SrgbToLinear;
    auto lanes = [lin](int paint, int canvas) { return _mm_cvtps_pd(_mm_setr_ps(lin[paint], lin[canvas], 0, 0)); };
    const __m128d sum = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.2126), lanes(paintAt.R, canvasAt.R)), _mm_set1_pd(0.15)),
                   _mm_mul_pd(_mm_set1_pd(0.7152), lanes(paintAt.G, canvasAt.G))),
        _mm_mul_pd(_mm_set1_pd(0.0722), lanes(paintAt.B, canvasAt.B)));
    alignas(16) float weights[4];
    _mm_store_ps(weights, _mm_cvtpd_ps(sum));
    float m = w * weights[0];
    w = m / (weights[1] * (1 - w) + m);
  }
  if (w >= 1) {
    canvasR = paintR;
    canvasG = paintG;
    canvasB = paintB;
    return;
  }
  if (!(w > 0)) return;
  // (1 - w) K/S of the canvas + w K/S of the paint, the three channels in
  // the lanes of one register.
  const float* ks = t.Ks;
  const __m128 canvasKs = _mm_setr_ps(ks[canvasAt.R], ks[canvasAt.G], ks[canvasAt.B], 0.0f);
  const __m128 paintKs = _mm_setr_ps(ks[paintAt.R], ks[paintAt.G], ks[paintAt.B], 0.0f);
  KsToSrgb3(t, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1 - w), canvasKs), _mm_mul_ps(_mm_set1_ps(w), paintKs)), canvasR,
            canvasG, canvasB);
}

// KmMix below, with the tables given.
inline void KmMix(const PaintTables& t, float& canvasR, float& canvasG, float& canvasB, float paintR, float paintG,
                  float paintB, float weight) {
  if (!(weight > 0)) return;
  if (weight >= 1) {
    canvasR = paintR;
    canvasG = paintG;
    canvasB = paintB;
    return;
  }
  KmMix(t, canvasR, canvasG, canvasB, TableIndices(canvasR, canvasG, canvasB), paintR, paintG, paintB,
        TableIndices(paintR, paintG, paintB), weight);
}

// KmLayer below in two halves, for callers that take the exponentials of
// several layers together: the terms of one channel before its
// exponential, and the channel from them and e = (float) e^(-2 X) (read
// only when Kind is 3).
struct KmLayerTerms {
  float Ground;  // the ground's linear reflectance
  float A, B, X;
  int Kind;  // 0 a layer too thin to count, 1 X > 9, 2 X < 0.001, 3 the exponential form
};
// The paint and the ground given by their table indices.
inline KmLayerTerms KmLayerBegin(const PaintTables& t, int paintAt, int groundAt, float thickness) {
  KmLayerTerms k{t.SrgbToLinear[static_cast<size_t>(groundAt)], 0, 0, 0, 0};
  if (thickness < 0.0001f) return k;
  const size_t p = static_cast<size_t>(paintAt);
  k.A = 1 + t.Ks[p];
  k.B = t.B[p];
  k.X = k.B * thickness;
  k.Kind = k.X > 9 ? 1 : k.X < 0.001f ? 2 : 3;
  return k;
}
inline KmLayerTerms KmLayerBegin(const PaintTables& t, float paint, float ground, float thickness) {
  return KmLayerBegin(t, TableIndex(paint), TableIndex(ground), thickness);
}
inline float KmLayerEnd(const PaintTables& t, const KmLayerTerms& k, float thickness, float e) {
  if (k.Kind == 0) return LinearReflectanceToSrgb(t, k.Ground);
  float c;
  if (k.Kind == 1) {
    c = k.B;
  } else if (k.Kind == 2) {
    c = k.B * k.X / 3 + 1 / thickness;
  } else {
    c = k.B * (1 + e) / (1 - e);
  }
  float reflectance = (1 - k.Ground * (k.A - c)) / (k.A + c - k.Ground);
  return LinearReflectanceToSrgb(t, reflectance);
}
// KmLayer below, with the tables given.
inline float KmLayer(const PaintTables& t, float paint, float ground, float thickness) {
  const KmLayerTerms k = KmLayerBegin(t, paint, ground, thickness);
  const float e = k.Kind == 3 ? static_cast<float>(StableMath::Exp(-2.0 * static_cast<double>(k.X))) : 0.0f;
  return KmLayerEnd(t, k, thickness, e);
}

// The embedded paint planes ("CPPaint.bin"), and the reader behind them.
// DataError "CPPaint.bin" when the file is missing, its header is not
// count > 0, 512, 128, or it is shorter than its planes.
std::vector<float> LoadPaintPlanes();
std::vector<float> ReadPaintPlanes(std::span<const std::byte> file);

// f(k pi / 256) for k = 0 .. 255.
std::array<float, 256> AngleTable(const std::function<double(double)>& f);

// K/S of each sRGB channel and the paint's luminance weight.
void KmPigment(float r, float g, float b, float& ksR, float& ksG, float& ksB, float& luminance);
// Lays paint of weight w into the canvas colour (in place): w <= 0 keeps
// it, w >= 1 replaces it; in between the weight is corrected for the two
// lightnesses and the K/S values are mixed.
void KmMix(float& canvasR, float& canvasG, float& canvasB, float paintR, float paintG, float paintB, float weight);
// One channel of a paint layer of thickness t over a ground.
float KmLayer(float paint, float ground, float thickness);
// The layer thickness (0.005 .. 40) that reaches opacity o.
float KmThickness(float opacity);

// Bilinear sample of a paint plane; columns mirror at period 1024, rows at
// period 256 (x, y >= 0).
float SamplePlane(int plane, float x, float y);
// The same on the planes given (PaintPlanes().data()), inline for the
// per-pixel kernels.
inline float SamplePlane(const float* planes, int plane, float x, float y) {
  auto column = [](int n) {
    int m = n % 1024;
    return m < 512 ? m : 1023 - m;
  };
  auto row = [](int n) {
    int m = n % 256;
    return m < 128 ? m : 255 - m;
  };
  const float* p = planes + static_cast<size_t>(plane) * PlaneSize;
  const int xi = static_cast<int>(x), yi = static_cast<int>(y);
  const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
  const int c0 = column(xi), c1 = column(xi + 1);
  const float* r0 = p + static_cast<size_t>(row(yi)) * PlaneWidth;
  const float* r1 = p + static_cast<size_t>(row(yi + 1)) * PlaneWidth;
  return (1 - fy) * ((1 - fx) * r0[c0] + fx * r0[c1]) + fy * ((1 - fx) * r1[c0] + fx * r1[c1]);
}
// Plane texture spread over hashed tiles along the axes the record fixes,
// cross-faded at the tile seams.
float PlaneTexture(const ClassicPainting::DepositParams& record, float x, float y);

// The mixing of the engine's integer hashes: h ^= h >> 13, h x= 1274126177,
// then the low 24 bits of h ^ (h >> 16) as a fraction of 2^24, in [0, 1).
float Hash24(uint32_t h);

// Value noise on the integer lattice (0 .. 1), its three-octave sum, and the
// same repeating every period units (period > 0).
float ValueNoise(float x, float y, int seed);
// ValueNoise(x[u], y, seed) for u in [0, count) into out, eight at a time in
// the lanes of one AVX2 register where wide says the processor has them
// (each lane ValueNoise's operations), else one at a time.
void ValueNoiseRow(const float* x, int count, float y, int seed, float* out, bool wide);
float FractalNoise(float x, float y, int seed);
float PeriodicNoise(float x, float y, int period, int seed);

// ---- Palette lookup table -----------------------------------------------------

// The palette table of the style's Palette, PaletteMixSteps and mixing mode
// (PaletteStrength > 0 mixes in linear light, otherwise geometrically); empty
// for an empty palette. The grid points are shared out over the team.
ClassicPainting::PaletteLut BuildPaletteLut(const ClassicPainting::PainterStyle& style,
                                            const WorkTeam* team = nullptr);
// The same through a cache of the last table built: the same steps, mixing
// mode and palette give the identical table object. Safe from any thread: a
// caller never gets the table of another key.
std::shared_ptr<const ClassicPainting::PaletteLut> PaletteLutFor(const ClassicPainting::PainterStyle& style,
                                                                 const WorkTeam* team = nullptr);
// The cache key: steps, "True" or "False" for linear mixing, and the palette
// colours in decimal, e.g. "4/False/16711680,255".
std::string PaletteLutKey(const ClassicPainting::PainterStyle& style);
// A linear colour lightened toward white or scaled toward black until its
// luminance is y, encoded to sRGB.
void ToneMatch(const float colour[3], float y, float& r, float& g, float& b);
// Trilinear read of an n x n x n grid of sRGB triples (red outermost, blue
// innermost) at r, g, b clamped to 0 .. 1. ArgumentError when n < 2 or the
// grid holds fewer than 3 n^3 values.
void LutLookup(std::span<const float> grid, int n, float r, float g, float b, float& outR, float& outG,
               float& outB);

// ---- Region segmentation -----------------------------------------------------

// Cuts three sRGB planes (width x height each, not changed) into flat
// regions: edge-aware smoothing (spatial sigmaS), when blendSigma > 0 a blend
// toward a Gaussian blur away from edges, superpixels on a grid of about
// step pixels, greedy merging of neighbours while the cost stays within
// mergeLimit (small regions, and with focusWeight > 0 regions far from the
// focus point, are cheaper), and four 3 x 3 majority passes. labels gets the
// region (0 .. count - 1) of every pixel and colours the mean input colour
// of each region (0, 0, 0 for a region the majority passes emptied).
// ArgumentError for sizes below 1 or planes of another size.
void Kernel90(const std::vector<std::vector<float>>& planes, int width, int height, float step, float mergeLimit,
              float minArea, float sigmaS, float blendSigma, const WorkTeam* team, std::vector<int>& labels,
              int& count, std::vector<float>& colours, float focusX, float focusY, float halfDiagonal,
              float focusWeight);
// One majority pass over a label map: a pixel takes the label that at least
// 5 of its 3 x 3 neighbours (indices clamped at the borders) carry, else it
// keeps its own.
void Kernel90Majority(const std::vector<int>& labels, std::vector<int>& out, int width, int height,
                      const WorkTeam* team);

}  // namespace gr::CpMath
