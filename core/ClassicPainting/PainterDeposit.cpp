// The bristle kernels of a stroke: following every bristle along the spine
// samples (contact, paint left, colour, pick-up, widths), and the per-pixel
// deposit that turns the nearest bristles into opacity, Kubelka-Munk
// layered colour, paint height, grain and ridge.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/DepositParams.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStrokeMath.h"
#include "core/ClassicPainting/SharedPlanes.h"
#include "core/effects/Parallelism.h"
#include "core/image/Numerics.h"
#include "core/image/PairMath.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

using stroke::At;
using stroke::ColourDistance;
using stroke::SmoothStep;

constexpr float kMax = std::numeric_limits<float>::max();
// Bristle set-ups of at least this many sample x bristle entries, and
// deposits of at least this many span pixels, run on the team.
constexpr int kParallelEntries = 1999;
// The planes the bristle paint step writes.
constexpr size_t kPaintPlanes = 7;
constexpr int kParallelSpanPixels = 1500;
// Sixteen chunks per worker, for at most eight workers: the cost of a
// pixel varies a lot across a stroke, and free workers take the chunks left.
constexpr int kChunksPerWorker = 16;
constexpr int kMaxChunks = 128;


float Exp(float x) { return F(StableMath::Exp(x)); }

// Samples of one bristle whose exponentials are taken together.
constexpr int kExpBlock = 64;

const PairMath::Exponential& SharedExponential() {
  static const PairMath::Exponential exponential;
  return exponential;
}

// The start of ExpInPlace four at a time, in the lanes of one AVX2 register
// (each lane the pair's operations); the count done.
__attribute__((target("avx2"))) int ExpInPlaceFour(float* values, int count) {
  const PairMath::Exponential& exponential = SharedExponential();
  int i = 0;
  for (; i + 3 < count; i += 4) {
    const __m256d e = exponential.Four(_mm256_cvtps_pd(_mm_loadu_ps(values + i)));
    _mm_storeu_ps(values + i, _mm256_cvtpd_ps(e));
  }
  return i;
}

// e^x of values[0 .. count) in place, two at a time, or four where the
// processor has four lanes (four says so), with the bits of Exp.
void ExpInPlace(float* values, int count, bool four) {
  const PairMath::Exponential& exponential = SharedExponential();
  int i = four ? ExpInPlaceFour(values, count) : 0;
  for (; i + 1 < count; i += 2) {
    const PairMath::Pair e = exponential(PairMath::Pair{values[i], values[i + 1]});
    values[i] = F(e[0]);
    values[i + 1] = F(e[1]);
  }
  if (i < count) values[i] = Exp(values[i]);
}

// The exponentials of two pairs in the four lanes of one AVX2 register, each
// lane the pair's operations.
__attribute__((target("avx2"))) inline void ExpFour(const PairMath::Exponential& exponential,
                                                    PairMath::Pair& first, PairMath::Pair& second) {
  alignas(32) double lanes[4] = {first[0], first[1], second[0], second[1]};
  _mm256_store_pd(lanes, exponential.Four(_mm256_load_pd(lanes)));
  first = PairMath::Pair{lanes[0], lanes[1]};
  second = PairMath::Pair{lanes[2], lanes[3]};
}

// CpMath::KmLayerEnd of the three channels k[0 .. 2] with their
// exponentials e, in the lanes of one register (each lane the scalar form's
// operations, the form of each lane's kind picked after).
[[gnu::always_inline]] inline void KmLayerEnd3(const CpMath::PaintTables& t, const CpMath::KmLayerTerms* k,
                                               float thickness, float e0, float e1, float e2, float& c0, float& c1,
                                               float& c2) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 ground = _mm_setr_ps(k[0].Ground, k[1].Ground, k[2].Ground, 0.0f);
  const __m128 A = _mm_setr_ps(k[0].A, k[1].A, k[2].A, 1.0f);
  const __m128 B = _mm_setr_ps(k[0].B, k[1].B, k[2].B, 0.0f);
  const __m128 e = _mm_setr_ps(e0, e1, e2, 0.0f);
  const __m128i kind = _mm_setr_epi32(k[0].Kind, k[1].Kind, k[2].Kind, 1);
  auto select = [](__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
  };
  auto kindIs = [kind](int value) { return _mm_castsi128_ps(_mm_cmpeq_epi32(kind, _mm_set1_epi32(value))); };
  __m128 c = select(kindIs(3), _mm_div_ps(_mm_mul_ps(B, _mm_add_ps(one, e)), _mm_sub_ps(one, e)), B);
  if (k[0].Kind == 2 || k[1].Kind == 2 || k[2].Kind == 2) {
    const __m128 X = _mm_setr_ps(k[0].X, k[1].X, k[2].X, 0.0f);
    const __m128 thin = _mm_add_ps(_mm_div_ps(_mm_mul_ps(B, X), _mm_set1_ps(3.0f)), _mm_set1_ps(1 / thickness));
    c = select(kindIs(2), thin, c);
  }
  const __m128 layered = _mm_div_ps(_mm_sub_ps(one, _mm_mul_ps(ground, _mm_sub_ps(A, c))),
                                    _mm_sub_ps(_mm_add_ps(A, c), ground));
  CpMath::ReflectancesToSrgb3(t, select(kindIs(0), ground, layered), c0, c1, c2);
}

// A layer of paint of thickness u over the ground (each channel as
// CpMath::KmLayer, below a thickness of 40) and its hiding power,
// 1 - e^(-1.5 u) below a thickness of 6: the exponentials of the three
// channels and of the hiding power are taken together, in pairs, or all
// four in one register where the processor has four lanes (four says so).
// The paint and the ground come with their table indices.
[[gnu::always_inline]] inline float LayerOver(const CpMath::PaintTables& tables, float& r, float& g, float& b,
                                              CpMath::ColourIndex paintAt, CpMath::ColourIndex groundAt, float u,
                                              bool four) {
  static const PairMath::Exponential exponential;
  const bool layered = u < 40, hides = !(u > 6);
  CpMath::KmLayerTerms terms[3] = {};
  // Arguments the results are not needed for stay -1, inside the pair's range.
  PairMath::Pair first{-1.0, -1.0}, second{-1.0, -1.0};
  if (layered) {
    terms[0] = CpMath::KmLayerBegin(tables, paintAt.R, groundAt.R, u);
    terms[1] = CpMath::KmLayerBegin(tables, paintAt.G, groundAt.G, u);
    terms[2] = CpMath::KmLayerBegin(tables, paintAt.B, groundAt.B, u);
    if (terms[0].Kind == 3) first[0] = -2.0 * static_cast<double>(terms[0].X);
    if (terms[1].Kind == 3) first[1] = -2.0 * static_cast<double>(terms[1].X);
    if (terms[2].Kind == 3) second[0] = -2.0 * static_cast<double>(terms[2].X);
  }
  if (hides) second[1] = static_cast<double>(-1.5f * u);
  const bool firstNeeded = terms[0].Kind == 3 || terms[1].Kind == 3, secondNeeded = terms[2].Kind == 3 || hides;
  if (four && firstNeeded && secondNeeded) {
    ExpFour(exponential, first, second);
  } else {
    if (firstNeeded) first = exponential(first);
    if (secondNeeded) second = exponential(second);
  }
  if (layered) KmLayerEnd3(tables, terms, u, F(first[0]), F(first[1]), F(second[0]), r, g, b);
  return hides ? 1 - F(second[1]) : 1.0f;
}

// The bristle planes a pixel's deposit reads, each indexed by bristle +
// sample x bristle count.
struct BristleRows {
  const float* Offset;
  const float* InvRight;
  const float* InvLeft;
  const float* Deposit;
  const float* R;
  const float* G;
  const float* B;
  const float* Ridge;
  const float* Brightness;  // by bristle only
};

// What the bristles lo ... hi of samples j and j + 1 leave at a pixel:
// coverage, its slopes across and along, the deposit-weighted coverage, the
// fourth-power colour and shade sums and the ridge.
struct BristleSums {
  float T = 0, X = 0, W = 0, Y = 0, Sum4 = 0, R = 0, G = 0, B = 0, Shade = 0, Ridge = 0;
};

BristleSums SumBristles(const BristleRows& b, int lo, int hi, size_t row, size_t d, float phi, float e) {
  auto lerp = [phi](const float* v, size_t a, size_t c) { return v[a] + (v[c] - v[a]) * phi; };
  BristleSums s;
  for (int bristle = lo; bristle <= hi; ++bristle) {
    const size_t k0 = static_cast<size_t>(bristle) + row, k1 = k0 + d;
    const float o = lerp(b.Offset, k0, k1);
    const float inv = e > o ? lerp(b.InvRight, k0, k1) : -lerp(b.InvLeft, k0, k1);
    const float r = (e - o) * inv;
    if (r >= 1) continue;
    const float D = lerp(b.Deposit, k0, k1);
    if (D <= 0) continue;
    const float t = (1 - r) * 2.2222222222222223f;
    const float H = t >= 1 ? 1.0f : t * t * (3 - 2 * t);
    const float I = H * D;
    s.T += I;
    if (t < 1) s.X -= (1 - t) * (D * 6 * t) * 2.2222222222222223f * inv;
    s.W += D * I;
    const float I2 = I * I, N = I2 * I2;
    s.Sum4 += N;
    s.R += lerp(b.R, k0, k1) * N;
    s.G += lerp(b.G, k0, k1) * N;
    s.B += lerp(b.B, k0, k1) * N;
    s.Shade += N * b.Brightness[static_cast<size_t>(bristle)];
    s.Ridge += lerp(b.Ridge, k0, k1) * H;
    s.Y += (b.Deposit[k1] - b.Deposit[k0]) * H;
  }
  return s;
}

// The same with one bristle per lane (at most seven): every lane does the
// loop's operations in its order, and the sums then add the lanes one
// after the other, so each sum meets its terms in the loop's order. A
// bristle the loop skips is left out of the sums; in a taken lane the
// across slope the loop does not add (where t >= 1) is +0, which leaves the
// sum as it was (it cannot be -0: it starts at +0 and only subtracts).
__attribute__((target("avx2"))) inline __m256 LerpLanes(const float* v, size_t k0, size_t k1, __m256i lanes,
                                                         __m256 phi, __m256& first, __m256& second) {
  first = _mm256_maskload_ps(v + k0, lanes);
  second = _mm256_maskload_ps(v + k1, lanes);
  return _mm256_add_ps(first, _mm256_mul_ps(_mm256_sub_ps(second, first), phi));
}

__attribute__((target("avx2"))) inline BristleSums SumBristlesWide(const BristleRows& b, int lo, int hi,
                                                                   size_t row, size_t d, float phi, float e) {
  BristleSums s;
  const int count = hi - lo + 1;
  if (count <= 0) return s;
  const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const size_t k0 = static_cast<size_t>(lo) + row, k1 = k0 + d;
  const __m256 vphi = _mm256_set1_ps(phi), ve = _mm256_set1_ps(e), one = _mm256_set1_ps(1.0f);
  __m256 a, c;
  const __m256 o = LerpLanes(b.Offset, k0, k1, lanes, vphi, a, c);
  const __m256 right = LerpLanes(b.InvRight, k0, k1, lanes, vphi, a, c);
  const __m256 left = _mm256_xor_ps(LerpLanes(b.InvLeft, k0, k1, lanes, vphi, a, c), _mm256_set1_ps(-0.0f));
  const __m256 inv = _mm256_blendv_ps(left, right, _mm256_cmp_ps(ve, o, _CMP_GT_OQ));
  const __m256 r = _mm256_mul_ps(_mm256_sub_ps(ve, o), inv);
  __m256 d0, d1;
  const __m256 D = LerpLanes(b.Deposit, k0, k1, lanes, vphi, d0, d1);
  const __m256 taken = _mm256_and_ps(_mm256_and_ps(_mm256_castsi256_ps(lanes), _mm256_cmp_ps(r, one, _CMP_NGE_UQ)),
                                     _mm256_cmp_ps(D, _mm256_setzero_ps(), _CMP_NLE_UQ));
  int bits = _mm256_movemask_ps(taken);
  if (bits == 0) return s;
  const __m256 k = _mm256_set1_ps(2.2222222222222223f);
  const __m256 t = _mm256_mul_ps(_mm256_sub_ps(one, r), k);
  const __m256 smooth =
      _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), t)));
  const __m256 below = _mm256_cmp_ps(t, one, _CMP_LT_OQ);
  const __m256 H = _mm256_blendv_ps(smooth, one, _mm256_cmp_ps(t, one, _CMP_GE_OQ));
  const __m256 I = _mm256_mul_ps(H, D);
  const __m256 slope = _mm256_mul_ps(
      _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, t), _mm256_mul_ps(_mm256_mul_ps(D, _mm256_set1_ps(6.0f)), t)), k),
      inv);
  const __m256 I2 = _mm256_mul_ps(I, I), N = _mm256_mul_ps(I2, I2);
  alignas(32) float terms[10][8];
  _mm256_store_ps(terms[0], I);
  _mm256_store_ps(terms[1], _mm256_and_ps(slope, below));
  _mm256_store_ps(terms[2], _mm256_mul_ps(D, I));
  _mm256_store_ps(terms[3], _mm256_mul_ps(_mm256_sub_ps(d1, d0), H));
  _mm256_store_ps(terms[4], N);
  _mm256_store_ps(terms[5], _mm256_mul_ps(LerpLanes(b.R, k0, k1, lanes, vphi, a, c), N));
  _mm256_store_ps(terms[6], _mm256_mul_ps(LerpLanes(b.G, k0, k1, lanes, vphi, a, c), N));
  _mm256_store_ps(terms[7], _mm256_mul_ps(LerpLanes(b.B, k0, k1, lanes, vphi, a, c), N));
  _mm256_store_ps(terms[8], _mm256_mul_ps(N, _mm256_maskload_ps(b.Brightness + lo, lanes)));
  _mm256_store_ps(terms[9], _mm256_mul_ps(LerpLanes(b.Ridge, k0, k1, lanes, vphi, a, c), H));
  // Only the taken lanes are added, in bristle order.
  for (; bits != 0; bits &= bits - 1) {
    const int l = std::countr_zero(static_cast<unsigned>(bits));
    s.T += terms[0][l];
    s.X -= terms[1][l];
    s.W += terms[2][l];
    s.Y += terms[3][l];
    s.Sum4 += terms[4][l];
    s.R += terms[5][l];
    s.G += terms[6][l];
    s.B += terms[7][l];
    s.Shade += terms[8][l];
    s.Ridge += terms[9][l];
  }
  return s;
}

// The canvas under a pixel: its colour, the colour's table indices (which
// serve both wet mixes and the layer) and the coverage.
struct Ground {
  float R, G, B, Coverage;
  CpMath::ColourIndex At;
};

Ground GroundAt(const Painter& painter, size_t i) {
  Ground g;
  g.Coverage = LoadShared(painter.PlaneOwner->Coverage, i);
  g.R = LoadShared(painter.Canvas[0], i);
  g.G = LoadShared(painter.Canvas[1], i);
  g.B = LoadShared(painter.Canvas[2], i);
  g.At = CpMath::TableIndices(g.R, g.G, g.B);
  return g;
}

// The wet mixes of a pixel's paint (cr, cg, cb, with its table indices
// paintAt, worked out again only after a mix has changed it) with the
// canvas under it.
void MixWet(const Painter& painter, const DepositParams& P, const CpMath::PaintTables& tables, int x, int y,
            const Ground& ground, float& cr, float& cg, float& cb, CpMath::ColourIndex& paintAt, float edgeDepth,
            float gap, float a, float e) {
  const int width = painter.Width, height = painter.Height;
  const size_t i = At(x, y, width);
  const auto& reference = painter.PlaneOwner->Reference;
  const float gr = ground.R, gg = ground.G, gb = ground.B, cov = ground.Coverage;
  auto mixCanvas = [&](float weight) {
    if (!(weight > 0)) return;
    CpMath::KmMix(tables, cr, cg, cb, paintAt, gr, gg, gb, ground.At, weight);
    paintAt = CpMath::TableIndices(cr, cg, cb);
  };
  // Wet edge: the soft edge of the paint mixes with the wet canvas, less so
  // across the picture's own edges.
  if (P.WetEdge > 0 && edgeDepth < 2 * P.EdgeBand && cov > 0 &&
      reference[0].size() == static_cast<size_t>(painter.PixelCount)) {
    const int xl = std::max(0, x - 1), xr = std::min(width - 1, x + 1);
    const int yu = std::max(0, y - 1), yd = std::min(height - 1, y + 1);
    float contrast = 0;
    for (size_t c = 0; c < 3; ++c) {
      const std::vector<float>& R = reference[c];
      contrast += std::fabs(R[At(xr, y, width)] - R[At(xl, y, width)]) + std::fabs(R[At(x, yd, width)] - R[At(x, yu, width)]);
    }
    const float f = SmoothStep((contrast * painter.ReferenceSigma * 0.5f - 0.04f) * 12);
    const float g = SmoothStep(edgeDepth * P.InvEdgeBand / ((1 - f) * 1.4f + 0.6f));
    const float h = SmoothStep((ColourDistance(gr, gg, gb, reference[0][i], reference[1][i], reference[2][i]) - 0.04f) * 8);
    const float v = ((1 - f) * 0.7f + 0.3f) * (cov * P.WetEdge * (1 - g) * (1 - h)) *
                    (1.5f * painter.TileNoise(0.7f * e + P.NoiseX + 57, 0.04f * a + P.NoiseY) + 0.25f);
    if (v > 0) mixCanvas(std::min(0.92f, v));
  }
  // Wet head: where the stroke lands it drags the canvas colour along.
  if (P.WetHead > 0 && gap < P.HeadBand && cov > 0) {
    const float falloff = 1 - std::max(0.0f, gap) / P.HeadBand;
    const float w2 = cov * P.WetHead * falloff * falloff;
    const float c = SmoothStep((ColourDistance(cr, cg, cb, gr, gg, gb) - 0.05f) * 6);
    const float v = (painter.TileNoise(0.7f * e + P.NoiseX + 91, 0.05f * a + P.NoiseY) + 0.5f) * (1 - c) * w2;
    if (v > 0) mixCanvas(std::min(0.9f, v));
  }
}

// The thickness of a pixel's layer: its mean load m times the stroke's
// layer thickness, thicker for lighter paint.
float LayerThickness(const CpMath::PaintTables& tables, CpMath::ColourIndex paintAt, float m, float strokeThickness) {
  const float* lin = tables.SrgbToLinear;
  const float yLin = 0.2126f * lin[static_cast<size_t>(paintAt.R)] + 0.7152f * lin[static_cast<size_t>(paintAt.G)] +
                     0.0722f * lin[static_cast<size_t>(paintAt.B)];
  return m * strokeThickness * (yLin + 0.15f) * 3.0303030303030303f;
}

// The height of the paint a pixel's layer of mean load m and opacity alpha
// leaves.
float LayerHeight(const PainterStyle& style, const DepositParams& P, float m, float alpha) {
  return style.Impasto * P.Density * 0.7f * std::min(1.8f, m) * std::min(1.0f, 1.25f * m) * alpha * P.LayerOpacity;
}

// The hiding power of a layer of thickness u alone, as LayerOver gives it
// (through the pair's exponential, inline, which costs less than a call of
// the scalar one; the second lane is not needed).
[[gnu::always_inline]] inline float Hiding(float u) {
  static const PairMath::Exponential exponential;
  if (u > 6) return 1.0f;
  return 1 - F(exponential(PairMath::Pair{static_cast<double>(-1.5f * u), -1.0})[0]);
}

// The bristle paint step of eight bristles side by side, one per lane of the
// AVX2 registers: every lane does the scalar step's operations in its order
// (no fused multiply-adds; a choice between forms is made per lane after
// both are worked out, and table look-ups are gathers of the same entries).

// TableIndex of each lane.
__attribute__((target("avx2"))) inline __m256i TableIndexLanes(__m256 v) {
  const __m256 shift = _mm256_set1_ps(0x1p23f);
  const __m256 rounded = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(4096.0f), v), shift), shift);
  const __m256 above = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 whole = _mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_GE_OQ);
  __m256i index = _mm256_cvttps_epi32(_mm256_and_ps(rounded, _mm256_andnot_ps(whole, above)));
  index = _mm256_blendv_epi8(_mm256_set1_epi32(4097), index, _mm256_castps_si256(above));
  return _mm256_blendv_epi8(index, _mm256_set1_epi32(4098), _mm256_castps_si256(whole));
}

struct ColourLanes {
  __m256 R, G, B;
};
struct IndexLanes {
  __m256i R, G, B;
};

__attribute__((target("avx2"))) inline IndexLanes TableIndicesLanes(const ColourLanes& c) {
  return {TableIndexLanes(c.R), TableIndexLanes(c.G), TableIndexLanes(c.B)};
}

// A linear reflectance of each lane back to sRGB (ReflectancesToSrgb3).
__attribute__((target("avx2"))) inline __m256 ReflectanceToSrgbLanes(const CpMath::PaintTables& t, __m256 r) {
  const __m256 shift = _mm256_set1_ps(0x1p23f);
  const __m256 index =
      _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(4096.0f), _mm256_sqrt_ps(r)), shift), shift);
  const __m256 above = _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 whole = _mm256_cmp_ps(r, _mm256_set1_ps(1.0f), _CMP_GE_OQ);
  const __m256 inside = _mm256_andnot_ps(whole, above);
  const __m256i at = _mm256_cvttps_epi32(_mm256_and_ps(index, inside));
  const __m256 looked = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), t.LinearToSrgbBySqrt, at, inside, 4);
  return _mm256_blendv_ps(looked, _mm256_set1_ps(1.0f), whole);
}

// K/S of each lane back to sRGB (KsToSrgb3).
__attribute__((target("avx2"))) inline __m256 KsToSrgbLanes(const CpMath::PaintTables& t, __m256 k) {
  const __m256 one = _mm256_set1_ps(1.0f);
  return ReflectanceToSrgbLanes(
      t, _mm256_sub_ps(_mm256_add_ps(one, k),
                       _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(k, k), _mm256_mul_ps(_mm256_set1_ps(2.0f), k)))));
}

__attribute__((target("avx2"))) inline __m256 GatherLanes(const float* table, __m256i at) {
  return _mm256_i32gather_ps(table, at, 4);
}

// LuminanceWeight's sum of four lanes in double, rounded to float.
__attribute__((target("avx2"))) inline __m128 LuminanceFour(const float* lin, __m128i r, __m128i g, __m128i b) {
  const __m256d lr = _mm256_cvtps_pd(_mm_i32gather_ps(lin, r, 4));
  const __m256d lg = _mm256_cvtps_pd(_mm_i32gather_ps(lin, g, 4));
  const __m256d lb = _mm256_cvtps_pd(_mm_i32gather_ps(lin, b, 4));
  const __m256d sum =
      _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.2126), lr), _mm256_set1_pd(0.15)),
                                  _mm256_mul_pd(_mm256_set1_pd(0.7152), lg)),
                    _mm256_mul_pd(_mm256_set1_pd(0.0722), lb));
  return _mm256_cvtpd_ps(sum);
}

// The same of eight lanes.
__attribute__((target("avx2"))) inline __m256 LuminanceLanes(const float* lin, const IndexLanes& at) {
  const __m128 low =
      LuminanceFour(lin, _mm256_castsi256_si128(at.R), _mm256_castsi256_si128(at.G), _mm256_castsi256_si128(at.B));
  const __m128 high = LuminanceFour(lin, _mm256_extracti128_si256(at.R, 1), _mm256_extracti128_si256(at.G, 1),
                                    _mm256_extracti128_si256(at.B, 1));
  return _mm256_set_m128(high, low);
}

// (1 - w) x a + w x b of each lane.
__attribute__((target("avx2"))) inline __m256 BlendLanes(__m256 a, __m256 b, __m256 w) {
  return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), w), a), _mm256_mul_ps(w, b));
}

// CpMath::KmMix of each lane where mixing holds, with both colours' table
// indices; the other lanes keep their canvas colour.
__attribute__((target("avx2"))) inline void KmMixLanes(const CpMath::PaintTables& t, ColourLanes& canvas,
                                                       const IndexLanes& canvasAt, const ColourLanes& paint,
                                                       const IndexLanes& paintAt, __m256 weight, __m256 mixing) {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  mixing = _mm256_and_ps(mixing, _mm256_cmp_ps(weight, zero, _CMP_GT_OQ));
  if (_mm256_movemask_ps(mixing) == 0) return;
  __m256 w = weight;
  const __m256 below = _mm256_cmp_ps(w, one, _CMP_LT_OQ);
  if (_mm256_movemask_ps(_mm256_and_ps(mixing, below)) != 0) {
    const __m256 paintWeight = LuminanceLanes(t.SrgbToLinear, paintAt);
    const __m256 canvasWeight = LuminanceLanes(t.SrgbToLinear, canvasAt);
    const __m256 m = _mm256_mul_ps(w, paintWeight);
    w = _mm256_blendv_ps(w, _mm256_div_ps(m, _mm256_add_ps(_mm256_mul_ps(canvasWeight, _mm256_sub_ps(one, w)), m)),
                         below);
  }
  const __m256 whole = _mm256_and_ps(mixing, _mm256_cmp_ps(w, one, _CMP_GE_OQ));
  const __m256 part = _mm256_andnot_ps(whole, _mm256_and_ps(mixing, _mm256_cmp_ps(w, zero, _CMP_GT_OQ)));
  if (_mm256_movemask_ps(part) != 0) {
    // (1 - w) K/S of the canvas + w K/S of the paint.
    const __m256 r = KsToSrgbLanes(t, BlendLanes(GatherLanes(t.Ks, canvasAt.R), GatherLanes(t.Ks, paintAt.R), w));
    const __m256 g = KsToSrgbLanes(t, BlendLanes(GatherLanes(t.Ks, canvasAt.G), GatherLanes(t.Ks, paintAt.G), w));
    const __m256 b = KsToSrgbLanes(t, BlendLanes(GatherLanes(t.Ks, canvasAt.B), GatherLanes(t.Ks, paintAt.B), w));
    canvas.R = _mm256_blendv_ps(canvas.R, r, part);
    canvas.G = _mm256_blendv_ps(canvas.G, g, part);
    canvas.B = _mm256_blendv_ps(canvas.B, b, part);
  }
  canvas.R = _mm256_blendv_ps(canvas.R, paint.R, whole);
  canvas.G = _mm256_blendv_ps(canvas.G, paint.G, whole);
  canvas.B = _mm256_blendv_ps(canvas.B, paint.B, whole);
}

// The values of bristles first ... first + 7 of a plane by bristle, zeros in
// the lanes outside lanes.
__attribute__((target("avx2"))) inline __m256 MaskedLanes(const std::vector<float>& plane, size_t first,
                                                          __m256i lanes) {
  return _mm256_maskload_ps(plane.data() + first, lanes);
}

// Eight values of bristles i ... i + 7 (the first count of them, those of
// lanes) at index base + lane x stride.
__attribute__((target("avx2"))) inline void StoreLanes(float* plane, size_t base, size_t stride, __m256i lanes,
                                                       int count, __m256 values) {
  if (stride == 1) {
    _mm256_maskstore_ps(plane + base, lanes, values);
    return;
  }
  alignas(32) float v[8];
  _mm256_store_ps(v, values);
  for (size_t l = 0; l < static_cast<size_t>(count); ++l) plane[base + l * stride] = v[l];
}

// Bristles first ... first + count - 1 (count at most 8) of the paint step
// (Painter::BristlePaintBand), one per lane; the lanes past count read and
// write nothing.
__attribute__((target("avx2"))) void PaintEightBristles(Painter& self, const BristleParams& bp, int first, int count,
                                                        const BristleOutputs& out) {
  const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const int n = bp.SampleCount, d = bp.BristleCount;
  const float w = bp.Width;
  const float* canvasR = self.Canvas[0].data();
  const float* canvasG = self.Canvas[1].data();
  const float* canvasB = self.Canvas[2].data();
  const float* coverage = self.PlaneOwner->Coverage.data();
  const CpMath::PaintTables& tables = CpMath::PaintTablesRef();
  const size_t b0 = static_cast<size_t>(first);
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 centre = MaskedLanes(self.BristleCentre, b0, lanes);
  const __m256 bristleLoad = MaskedLanes(self.BristleLoad, b0, lanes);
  const __m256 touch = MaskedLanes(self.BristleFirstTouch, b0, lanes);
  const __m256 landed = _mm256_and_ps(_mm256_cmp_ps(touch, _mm256_set1_ps(kMax), _CMP_NEQ_UQ),
                                      _mm256_cmp_ps(touch, _mm256_set1_ps(-kMax), _CMP_NEQ_UQ));
  const __m256i firstSample = _mm256_maskload_epi32(self.BristleFirstSample.data() + b0, lanes);
  const ColourLanes head{MaskedLanes(self.HeadR, b0, lanes), MaskedLanes(self.HeadG, b0, lanes),
                         MaskedLanes(self.HeadB, b0, lanes)};
  const ColourLanes tail{MaskedLanes(self.TailR, b0, lanes), MaskedLanes(self.TailG, b0, lanes),
                         MaskedLanes(self.TailB, b0, lanes)};
  const ColourLanes headKs{MaskedLanes(self.HeadKsR, b0, lanes), MaskedLanes(self.HeadKsG, b0, lanes),
                           MaskedLanes(self.HeadKsB, b0, lanes)};
  const ColourLanes tailKs{MaskedLanes(self.TailKsR, b0, lanes), MaskedLanes(self.TailKsG, b0, lanes),
                           MaskedLanes(self.TailKsB, b0, lanes)};
  const __m256 headLum = MaskedLanes(self.HeadLum, b0, lanes), tailLum = MaskedLanes(self.TailLum, b0, lanes);
  // The pick-up's share of each bristle, the scalar step's product up to
  // the contact.
  const __m256 pickShare = _mm256_mul_ps(
      _mm256_mul_ps(_mm256_set1_ps(bp.PickUp), MaskedLanes(self.PickUpRate, b0, lanes)),
      _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(1.2f), centre), centre), _mm256_set1_ps(0.6f)));
  const __m256 wobble = _mm256_set1_ps(bp.Wobble * bp.Spacing), centreW = _mm256_mul_ps(centre, _mm256_set1_ps(w));
  __m256 picked = MaskedLanes(self.PickedAmount, b0, lanes);
  ColourLanes pickedColour{MaskedLanes(self.PickedR, b0, lanes), MaskedLanes(self.PickedG, b0, lanes),
                           MaskedLanes(self.PickedB, b0, lanes)};
  // The picked colour's table indices change only with a pick-up.
  IndexLanes pickedAt = TableIndicesLanes(pickedColour);
  __m256 before = zero;
  // The block's exponentials and noise, worked out bristle by bristle as the
  // scalar step does and kept sample by sample, one lane per bristle.
  alignas(32) float loadDecay[kExpBlock][8], blob[kExpBlock][8], pickDecay[kExpBlock][8], noise[kExpBlock][8];
  float row[4][kExpBlock], noiseAt[kExpBlock];
  if (count < 8) {
    // The lanes past count work on zeros (in the slots a block uses).
    const int slots = std::min(kExpBlock, n) * 8;
    std::fill_n(&loadDecay[0][0], slots, 0.0f);
    std::fill_n(&blob[0][0], slots, 0.0f);
    std::fill_n(&pickDecay[0][0], slots, 0.0f);
    std::fill_n(&noise[0][0], slots, 0.0f);
  }
  for (int j = 0; j < n; ++j) {
    const size_t sj = static_cast<size_t>(j);
    const int slot = j % kExpBlock;
    if (slot == 0) {
      const int samples = std::min(kExpBlock, n - j);
      for (int l = 0; l < count; ++l) {
        const int i = first + l;
        const size_t bi = static_cast<size_t>(i);
        const float bristleTouch = self.BristleFirstTouch[bi];
        for (int u = 0; u < samples; ++u) {
          const size_t ku = static_cast<size_t>(i + (j + u) * d), su = static_cast<size_t>(j + u);
          row[0][u] = -bp.PaintUse * 0.18f * self.BristleUse[bi] * self.TravelBefore[ku] / w;
          row[1][u] = (bristleTouch - self.SampleAlong[su]) / (0.35f * w);
          row[2][u] = -self.BristleContact[ku] * bp.Step * bp.PickedDecay;
          noiseAt[u] = self.SampleAlong[su] * bp.NoiseScale;
        }
        CpMath::ValueNoiseRow(noiseAt, samples, 0.7f * static_cast<float>(i), bp.Seed7919 + 5, row[3], true);
        ExpInPlace(row[0], samples, true);
        if (bristleTouch != kMax && bristleTouch != -kMax) ExpInPlace(row[1], samples, true);
        if (bp.PickUp > 0) ExpInPlace(row[2], samples, true);
        // The canvas under the samples, which the pick-up reads at the end
        // of each sample's chain, mostly from memory: asked for now.
        if (bp.PickUp > 0) {
          const float wobbleSpan = bp.Wobble * bp.Spacing, across = self.BristleCentre[bi] * w;
          for (int u = 0; u < samples; ++u) {
            const size_t su = static_cast<size_t>(j + u);
            const float offset = wobbleSpan * (row[3][u] - 0.5f) * 2 + across * self.SampleSpread[su];
            const float px = self.SampleX[su] - self.SampleTy[su] * offset;
            const float py = self.SampleY[su] + self.SampleTx[su] * offset;
            if (!(px >= 0 && px < static_cast<float>(self.Width) && py >= 0 && py < static_cast<float>(self.Height))) {
              continue;
            }
            const size_t p = At(static_cast<int>(px), static_cast<int>(py), self.Width);
            _mm_prefetch(reinterpret_cast<const char*>(coverage + p), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(canvasR + p), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(canvasG + p), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(canvasB + p), _MM_HINT_T0);
          }
        }
        for (int u = 0; u < samples; ++u) {
          loadDecay[u][l] = row[0][u];
          blob[u][l] = row[1][u];
          pickDecay[u][l] = row[2][u];
          noise[u][l] = row[3][u];
        }
      }
    }
    const size_t k = b0 + sj * static_cast<size_t>(d);
    const size_t o = b0 * out.BristleStride + sj * out.SampleStride;
    const __m256 offset = _mm256_add_ps(
        _mm256_mul_ps(_mm256_mul_ps(wobble, _mm256_sub_ps(_mm256_load_ps(noise[slot]), _mm256_set1_ps(0.5f))),
                      _mm256_set1_ps(2.0f)),
        _mm256_mul_ps(centreW, _mm256_set1_ps(self.SampleSpread[sj])));
    StoreLanes(out.Offset, o, out.BristleStride, lanes, count, offset);
    const __m256 contact = _mm256_maskload_ps(self.BristleContact.data() + k, lanes);
    __m256 load = _mm256_mul_ps(_mm256_load_ps(loadDecay[slot]), bristleLoad);
    const __m256 blobbed =
        _mm256_and_ps(landed, _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(j + 1), firstSample)));
    load = _mm256_blendv_ps(
        load, _mm256_add_ps(load, _mm256_mul_ps(_mm256_set1_ps(bp.Blob), _mm256_load_ps(blob[slot]))), blobbed);
    const __m256 touching = _mm256_cmp_ps(contact, zero, _CMP_GT_OQ);
    picked = _mm256_blendv_ps(picked, _mm256_mul_ps(picked, _mm256_load_ps(pickDecay[slot])),
                              _mm256_and_ps(_mm256_cmp_ps(picked, zero, _CMP_GT_OQ), touching));
    const __m256 paint = _mm256_add_ps(load, picked);
    StoreLanes(out.Paint, o, out.BristleStride, lanes, count, paint);
    const __m256 deposit = _mm256_mul_ps(_mm256_mul_ps(contact, paint), _mm256_set1_ps(self.SampleBrightness[sj]));
    StoreLanes(out.Deposit, o, out.BristleStride, lanes, count, deposit);
    StoreLanes(out.Ridge, o, out.BristleStride, lanes, count,
               j == 0
                   ? zero
                   : _mm256_mul_ps(_mm256_max_ps(_mm256_sub_ps(before, deposit), zero), _mm256_set1_ps(bp.RidgeGain)));
    before = deposit;
    // The colour from the head colour to the tail colour as the paint goes.
    __m256 used = _mm256_sub_ps(one, _mm256_div_ps(load, bristleLoad));
    used = _mm256_blendv_ps(_mm256_blendv_ps(used, one, _mm256_cmp_ps(one, used, _CMP_LT_OQ)), zero,
                            _mm256_cmp_ps(used, zero, _CMP_LT_OQ));
    const __m256 mix = _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), used), used);
    const __m256 isHead = _mm256_cmp_ps(mix, zero, _CMP_LE_OQ);
    const __m256 isTail = _mm256_andnot_ps(isHead, _mm256_cmp_ps(mix, one, _CMP_GE_OQ));
    ColourLanes colour;
    const __m256 between = _mm256_andnot_ps(_mm256_or_ps(isHead, isTail), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
    if (_mm256_movemask_ps(between) != 0) {
      const __m256 tailMix = _mm256_mul_ps(tailLum, mix);
      const __m256 weight =
          _mm256_div_ps(tailMix, _mm256_add_ps(tailMix, _mm256_mul_ps(_mm256_sub_ps(one, mix), headLum)));
      colour = {KsToSrgbLanes(tables, BlendLanes(headKs.R, tailKs.R, weight)),
                KsToSrgbLanes(tables, BlendLanes(headKs.G, tailKs.G, weight)),
                KsToSrgbLanes(tables, BlendLanes(headKs.B, tailKs.B, weight))};
    } else {
      colour = head;
    }
    colour.R = _mm256_blendv_ps(_mm256_blendv_ps(colour.R, tail.R, isTail), head.R, isHead);
    colour.G = _mm256_blendv_ps(_mm256_blendv_ps(colour.G, tail.G, isTail), head.G, isHead);
    colour.B = _mm256_blendv_ps(_mm256_blendv_ps(colour.B, tail.B, isTail), head.B, isHead);
    const __m256 carrying = _mm256_cmp_ps(picked, zero, _CMP_GT_OQ);
    if (_mm256_movemask_ps(carrying) != 0) {
      KmMixLanes(tables, colour, TableIndicesLanes(colour), pickedColour, pickedAt, _mm256_div_ps(picked, paint),
                 carrying);
    }
    StoreLanes(out.R, o, out.BristleStride, lanes, count, colour.R);
    StoreLanes(out.G, o, out.BristleStride, lanes, count, colour.G);
    StoreLanes(out.B, o, out.BristleStride, lanes, count, colour.B);
    // Wet paint under the bristle joins its load for the samples after.
    if (bp.PickUp > 0 && _mm256_movemask_ps(touching) != 0) {
      const __m256 px =
          _mm256_sub_ps(_mm256_set1_ps(self.SampleX[sj]), _mm256_mul_ps(_mm256_set1_ps(self.SampleTy[sj]), offset));
      const __m256 py =
          _mm256_add_ps(_mm256_set1_ps(self.SampleY[sj]), _mm256_mul_ps(_mm256_set1_ps(self.SampleTx[sj]), offset));
      const __m256 inside =
          _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(px, zero, _CMP_GE_OQ),
                                      _mm256_cmp_ps(px, _mm256_set1_ps(static_cast<float>(self.Width)), _CMP_LT_OQ)),
                        _mm256_and_ps(_mm256_cmp_ps(py, zero, _CMP_GE_OQ),
                                      _mm256_cmp_ps(py, _mm256_set1_ps(static_cast<float>(self.Height)), _CMP_LT_OQ)));
      const __m256 readingLanes = _mm256_and_ps(_mm256_and_ps(touching, inside), _mm256_castsi256_ps(lanes));
      const int reading = _mm256_movemask_ps(readingLanes);
      if (reading != 0) {
        alignas(32) float xs[8], ys[8], cov[8] = {}, under[3][8] = {};
        _mm256_store_ps(xs, px);
        _mm256_store_ps(ys, py);
        for (int bits = reading; bits != 0; bits &= bits - 1) {
          const int l = std::countr_zero(static_cast<unsigned>(bits));
          const int ix = static_cast<int>(xs[l]), iy = static_cast<int>(ys[l]);
          if (self.IsWorker) self.MarkCell((iy >> 3) * self.CellGridWidth + (ix >> 3));
          const size_t p = At(ix, iy, self.Width);
          cov[l] = LoadShared(coverage, p);
          under[0][l] = LoadShared(canvasR, p);
          under[1][l] = LoadShared(canvasG, p);
          under[2][l] = LoadShared(canvasB, p);
        }
        const __m256 a =
            _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(pickShare, contact), _mm256_load_ps(cov)),
                                        _mm256_set1_ps(bp.Step)),
                          _mm256_set1_ps(w));
        const __m256 taking = _mm256_and_ps(readingLanes, _mm256_cmp_ps(a, zero, _CMP_GT_OQ));
        if (_mm256_movemask_ps(taking) != 0) {
          picked = _mm256_blendv_ps(picked, _mm256_add_ps(picked, a), taking);
          const ColourLanes canvas{_mm256_load_ps(under[0]), _mm256_load_ps(under[1]), _mm256_load_ps(under[2])};
          KmMixLanes(tables, pickedColour, pickedAt, canvas, TableIndicesLanes(canvas), _mm256_div_ps(a, picked),
                     taking);
          const IndexLanes now = TableIndicesLanes(pickedColour);
          pickedAt = {_mm256_blendv_epi8(pickedAt.R, now.R, _mm256_castps_si256(taking)),
                      _mm256_blendv_epi8(pickedAt.G, now.G, _mm256_castps_si256(taking)),
                      _mm256_blendv_epi8(pickedAt.B, now.B, _mm256_castps_si256(taking))};
        }
      }
    }
  }
  _mm256_maskstore_ps(self.PickedAmount.data() + b0, lanes, picked);
  _mm256_maskstore_ps(self.PickedR.data() + b0, lanes, pickedColour.R);
  _mm256_maskstore_ps(self.PickedG.data() + b0, lanes, pickedColour.G);
  _mm256_maskstore_ps(self.PickedB.data() + b0, lanes, pickedColour.B);
}

}  // namespace

void Painter::BristleContactBand(const BristleParams& bp, int first, int last) {
  const int n = bp.SampleCount, d = bp.BristleCount;
  for (int i = first; i <= last; ++i) {
    const size_t bi = static_cast<size_t>(i);
    BristleFirstSample[bi] = -1;
    float travelled = 0;
    for (int j = 0; j < n; ++j) {
      const size_t k = static_cast<size_t>(i + j * d), sj = static_cast<size_t>(j);
      const float life = SmoothStep((BristleEnd[bi] - SampleAlong[sj]) * bp.InvTailRamp);
      BristleLife[k] = life;
      const float contact =
          SmoothStep((SamplePressure[sj] * BristleReach[bi] - std::fabs(BristleCentre[bi])) * bp.ContactGain) * life;
      BristleContact[k] = contact;
      if (contact > 0.1f && BristleFirstTouch[bi] == kMax) {
        BristleFirstSample[bi] = j;
        BristleFirstTouch[bi] = SampleAlong[sj] < 0.3f * bp.Width ? SampleAlong[sj] : -kMax;
      }
      TravelBefore[k] = travelled;
      travelled += bp.Step * (0.6f * contact + 0.4f);
      TravelAfter[k] = travelled;
    }
  }
}

void Painter::BristlePaintBand(const BristleParams& bp, int first, int last, const BristleOutputs& out) {
  const int n = bp.SampleCount, d = bp.BristleCount;
  const float w = bp.Width;
  const float* canvasR = Canvas[0].data();
  const float* canvasG = Canvas[1].data();
  const float* canvasB = Canvas[2].data();
  const float* coverage = PlaneOwner->Coverage.data();
  const CpMath::PaintTables& tables = CpMath::PaintTablesRef();
  const bool four = WideLanes();
  int i = first;
  if (four) {
    for (; i <= last; i += 8) PaintEightBristles(*this, bp, i, std::min(8, last - i + 1), out);
  }
  for (; i <= last; ++i) {
    const size_t bi = static_cast<size_t>(i);
    const float touch = BristleFirstTouch[bi];
    const bool landed = touch != kMax && touch != -kMax;
    const size_t outBase = bi * out.BristleStride;
    // The picked paint stays in registers along the bristle.
    float picked = PickedAmount[bi], pickedR = PickedR[bi], pickedG = PickedG[bi], pickedB = PickedB[bi];
    // Its table indices change only with a pick-up.
    CpMath::ColourIndex pickedAt = CpMath::TableIndices(pickedR, pickedG, pickedB);
    // The exponentials of a block of samples do not depend on the paint
    // picked up along the way, so they are taken before it, in pairs.
    float loadDecay[kExpBlock], blob[kExpBlock], pickDecay[kExpBlock];
    // The wobble's value noise along the bristle, a block at a time as well.
    float noiseAt[kExpBlock], noise[kExpBlock];
    const float noiseRow = 0.7f * static_cast<float>(i);
    for (int j = 0; j < n; ++j) {
      const size_t k = static_cast<size_t>(i + j * d), sj = static_cast<size_t>(j);
      const int slot = j % kExpBlock;
      if (slot == 0) {
        const int count = std::min(kExpBlock, n - j);
        for (int u = 0; u < count; ++u) {
          const size_t ku = static_cast<size_t>(i + (j + u) * d), su = static_cast<size_t>(j + u);
          loadDecay[u] = -bp.PaintUse * 0.18f * BristleUse[bi] * TravelBefore[ku] / w;
          blob[u] = (touch - SampleAlong[su]) / (0.35f * w);
          pickDecay[u] = -BristleContact[ku] * bp.Step * bp.PickedDecay;
          noiseAt[u] = SampleAlong[su] * bp.NoiseScale;
        }
        CpMath::ValueNoiseRow(noiseAt, count, noiseRow, bp.Seed7919 + 5, noise, four);
        ExpInPlace(loadDecay, count, four);
        if (landed) ExpInPlace(blob, count, four);
        if (bp.PickUp > 0) ExpInPlace(pickDecay, count, four);
      }
      const float offset =
          bp.Wobble * bp.Spacing * (noise[slot] - 0.5f) * 2 + BristleCentre[bi] * w * SampleSpread[sj];
      const size_t o = outBase + sj * out.SampleStride;
      out.Offset[o] = offset;
      const float contact = BristleContact[k];
      float load = loadDecay[slot] * BristleLoad[bi];
      if (landed && j >= BristleFirstSample[bi]) load += bp.Blob * blob[slot];
      // Picked paint exists only where the style picks up wet paint, the
      // case whose pick-up decays were exponentiated above.
      if (picked > 0 && contact > 0) picked *= pickDecay[slot];
      const float paint = load + picked;
      out.Paint[o] = paint;
      out.Deposit[o] = contact * paint * SampleBrightness[sj];
      out.Ridge[o] =
          j == 0 ? 0.0f : std::max(0.0f, out.Deposit[o - out.SampleStride] - out.Deposit[o]) * bp.RidgeGain;
      // The colour moves from the head colour to the tail colour as the
      // bristle uses its paint.
      const float used = std::clamp(1 - load / BristleLoad[bi], 0.0f, 1.0f);
      const float mix = (2 - used) * used;
      float cr, cg, cb;
      if (mix <= 0) {
        cr = HeadR[bi], cg = HeadG[bi], cb = HeadB[bi];
      } else if (mix >= 1) {
        cr = TailR[bi], cg = TailG[bi], cb = TailB[bi];
      } else {
        const float weight = TailLum[bi] * mix / (TailLum[bi] * mix + (1 - mix) * HeadLum[bi]);
        auto ks = [weight](float head, float tail) { return (1 - weight) * head + weight * tail; };
        CpMath::KsToSrgb3(tables, ks(HeadKsR[bi], TailKsR[bi]), ks(HeadKsG[bi], TailKsG[bi]),
                          ks(HeadKsB[bi], TailKsB[bi]), cr, cg, cb);
      }
      if (picked > 0) {
        CpMath::KmMix(tables, cr, cg, cb, CpMath::TableIndices(cr, cg, cb), pickedR, pickedG, pickedB, pickedAt,
                      picked / paint);
      }
      out.R[o] = cr;
      out.G[o] = cg;
      out.B[o] = cb;
      // Wet paint under the bristle joins its load for the samples after.
      if (bp.PickUp > 0 && contact > 0) {
        const float px = SampleX[sj] - SampleTy[sj] * offset, py = SampleY[sj] + SampleTx[sj] * offset;
        if (px >= 0 && px < static_cast<float>(Width) && py >= 0 && py < static_cast<float>(Height)) {
          const int ix = static_cast<int>(px), iy = static_cast<int>(py);
          if (IsWorker) MarkCell((iy >> 3) * CellGridWidth + (ix >> 3));
          const size_t p = At(ix, iy, Width);
          const float centre = BristleCentre[bi];
          const float a =
              bp.PickUp * PickUpRate[bi] * (1.2f * centre * centre + 0.6f) * contact * LoadShared(coverage, p) *
              bp.Step / w;
          if (a > 0) {
            picked += a;
            CpMath::KmMix(tables, pickedR, pickedG, pickedB, LoadShared(canvasR, p), LoadShared(canvasG, p),
                          LoadShared(canvasB, p), a / picked);
            pickedAt = CpMath::TableIndices(pickedR, pickedG, pickedB);
          }
        }
      }
    }
    PickedAmount[bi] = picked;
    PickedR[bi] = pickedR;
    PickedG[bi] = pickedG;
    PickedB[bi] = pickedB;
  }
}

void Painter::BristleWidthBand(const BristleParams& bp, int first, int last) {
  const int d = bp.BristleCount;
  auto merge = [](float m, float p, float q) { return SmoothStep((m - (p + q) * 0.5f) * 10); };
  for (int j = first; j <= last; ++j) {
    const size_t sj = static_cast<size_t>(j);
    for (int i = 0; i < d; ++i) {
      const size_t k = static_cast<size_t>(i + j * d), bi = static_cast<size_t>(i);
      float h = BristleInvWidth[bi] /
                ((std::min(1.5f, BristlePaint[k]) * 0.35f + 0.75f) * (0.7f * BristleContact[k] + 0.3f));
      if (Style.DryBrush > 0 && SampleSpread[sj] < 1) h /= SampleSpread[sj];
      BristleInvLeft[k] = h;
      BristleInvRight[k] = h;
      if (i > 0) BristleInvLeft[k] = h / (1 - 0.75f * merge(BristleMerge[bi - 1], BristlePaint[k - 1], BristlePaint[k]));
      if (i < d - 1) {
        BristleInvRight[k] = h / (1 - 0.75f * merge(BristleMerge[bi], BristlePaint[k], BristlePaint[k + 1]));
      }
    }
  }
}

void Painter::PrepareBristles(const BristleParams& bp) {
  const int n = bp.SampleCount, d = bp.BristleCount;
  // A worker painter marks the cells it reads from one thread only.
  const WorkTeam* team =
      !IsWorker && Parallelism::WorkerCount() > 1 && static_cast<int64_t>(n) * d > kParallelEntries ? &Team : nullptr;
  // The contact step is light, and its planes interleave the bristles: one
  // thread.
  BristleContactBand(bp, 0, d - 1);
  // Bristles that first touch after the head are taken to have used as
  // much paint as their neighbours.
  for (int j = 1; j < n; ++j) {
    for (int i = 0; i < d; ++i) {
      const size_t bi = static_cast<size_t>(i);
      if (BristleFirstSample[bi] != j || BristleFirstTouch[bi] != -kMax) continue;
      const size_t k = static_cast<size_t>(i + j * d);
      float travelled = TravelBefore[k];
      if (i > 0) travelled = std::max(travelled, TravelAfter[k - 1]);
      if (i < d - 1) travelled = std::max(travelled, TravelAfter[k - static_cast<size_t>(d) + 1]);
      for (int s = j; s < n; ++s) {
        const size_t ks = static_cast<size_t>(i + s * d);
        TravelBefore[ks] = travelled;
        travelled += bp.Step * (0.6f * BristleContact[ks] + 0.4f);
        TravelAfter[ks] = travelled;
      }
    }
  }
  if (team == nullptr) {
    const BristleOutputs out{BristleOffset.data(), BristlePaint.data(), BristleDeposit.data(), BristleRidge.data(),
                             BristleR.data(),      BristleG.data(),     BristleB.data(),       1,
                             static_cast<size_t>(d)};
    BristlePaintBand(bp, 0, d - 1, out);
    BristleWidthBand(bp, 0, n - 1);
    return;
  }
  // On the team each bristle's entries go to planes of their own first, so
  // that threads do not write into each other's cache lines, and each band
  // of samples then moves its rows into place before its widths.
  const size_t entries = static_cast<size_t>(n) * static_cast<size_t>(d);
  if (BristleScratch.size() < kPaintPlanes * entries) BristleScratch.resize(2 * kPaintPlanes * entries);
  float* scratch = BristleScratch.data();
  const BristleOutputs byBristle{scratch,
                                 scratch + entries,
                                 scratch + 2 * entries,
                                 scratch + 3 * entries,
                                 scratch + 4 * entries,
                                 scratch + 5 * entries,
                                 scratch + 6 * entries,
                                 static_cast<size_t>(n),
                                 1};
  CpMath::ParallelBands(team, d, [&](int from, int to) { BristlePaintBand(bp, from, to, byBristle); });
  float* const planes[kPaintPlanes] = {BristleOffset.data(), BristlePaint.data(), BristleDeposit.data(),
                                       BristleRidge.data(),  BristleR.data(),     BristleG.data(),
                                       BristleB.data()};
  CpMath::ParallelBands(team, n, [&](int from, int to) {
    for (size_t c = 0; c < kPaintPlanes; ++c) {
      const float* source = scratch + c * entries;
      for (int j = from; j <= to; ++j) {
        float* row = planes[c] + static_cast<size_t>(j) * static_cast<size_t>(d);
        for (int i = 0; i < d; ++i) row[i] = source[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)];
      }
    }
    BristleWidthBand(bp, from, to);
  });
}

int64_t Painter::SpanTotal() const {
  int64_t total = 0;
  for (int r = 0; r < BoxHeight; ++r) {
    total += std::max(0, SpanEnd[static_cast<size_t>(r)] - SpanStart[static_cast<size_t>(r)] + 1);
  }
  return total;
}

int64_t Painter::LayeredIn(int firstRow, int lastRow) const {
  int64_t count = 0;
  for (int row = firstRow; row <= lastRow; ++row) {
    const int first = SpanStart[static_cast<size_t>(row)], last = SpanEnd[static_cast<size_t>(row)];
    if (first > last) continue;
    const float* alpha = StrokeAlpha.data() + static_cast<size_t>(row) * static_cast<size_t>(BoxWidth) +
                         static_cast<size_t>(first - BoxLeft);
    int laid = 0;
    for (int x = 0; x <= last - first; ++x) laid += alpha[x] > 0 ? 1 : 0;
    count += laid;
  }
  return count;
}

void Painter::Deposit(const DepositParams& params, bool mode, ScoreSums* scores) {
  // The first deposit also counts the pixels it lays, chunk by chunk.
  std::array<int64_t, kMaxChunks> layered{};
  auto rows = [&](int first, int last, size_t chunk) {
    if (first > last) return;
    if (mode) {
      DeferredRows(params, first, last);
    } else {
      DepositRows(params, first, last);
      layered[chunk] = LayeredIn(first, last);
    }
  };
  auto count = [&] {
    if (mode) return;
    LayeredPixels = 0;
    for (const int64_t laid : layered) LayeredPixels += laid;
  };
  const int64_t total = SpanTotal();
  if (!mode) {
    Work.SpanPixels += total;
    Work.SpanBristles += total * std::min(7, params.BristleCount);
  }
  const int workers = Parallelism::WorkerCount();
  // A worker painter already runs beside the others.
  if (workers <= 1 || total < kParallelSpanPixels || IsWorker) {
    rows(0, BoxHeight - 1, 0);
    count();
    if (scores != nullptr) AddScores(0, BoxHeight - 1, *scores);
    return;
  }
  // Chunks of about equal pixel counts: chunk c ends after the first row at
  // which the running count reaches total x c / k.
  const int chunks = std::min({kChunksPerWorker * workers, kMaxChunks, BoxHeight});
  std::array<int, kMaxChunks + 1> bounds;
  bounds.fill(BoxHeight);
  bounds[0] = 0;
  int64_t running = 0;
  int c = 1;
  for (int r = 0; r < BoxHeight && c < chunks; ++r) {
    running += std::max(0, SpanEnd[static_cast<size_t>(r)] - SpanStart[static_cast<size_t>(r)] + 1);
    while (c < chunks && running * chunks >= total * c) bounds[static_cast<size_t>(c++)] = r + 1;
  }
  // The keep test's sums are one chain over the rows in order: whichever
  // thread has just done a chunk adds the chunks done so far, one thread at
  // a time, so that the chain follows the deposit instead of waiting for it.
  std::array<std::atomic<bool>, kMaxChunks> done{};
  std::atomic<bool> adding{false};
  int added = 0;
  auto addDone = [&] {
    for (;;) {
      if (adding.exchange(true, std::memory_order_acquire)) return;
      while (added < chunks && done[static_cast<size_t>(added)].load(std::memory_order_acquire)) {
        AddScores(bounds[static_cast<size_t>(added)], bounds[static_cast<size_t>(added) + 1] - 1, *scores);
        ++added;
      }
      const int reached = added;
      adding.store(false, std::memory_order_release);
      // A chunk done while this thread held the sums found them taken:
      // it is usually seen here and added; any left over are added once
      // the loop has ended.
      if (reached == chunks || !done[static_cast<size_t>(reached)].load(std::memory_order_acquire)) return;
    }
  };
  Team.For(chunks, [&](int64_t i) {
    rows(bounds[static_cast<size_t>(i)], bounds[static_cast<size_t>(i) + 1] - 1, static_cast<size_t>(i));
    if (scores == nullptr) return;
    done[static_cast<size_t>(i)].store(true, std::memory_order_release);
    addDone();
  });
  count();
  if (scores != nullptr) {
    for (; added < chunks; ++added) {
      AddScores(bounds[static_cast<size_t>(added)], bounds[static_cast<size_t>(added) + 1] - 1, *scores);
    }
  }
}

template <bool Wide>
[[gnu::always_inline]] inline float Painter::DepositPixelWith(const DepositParams& P, int x, int y, int p, float cr,
                                                              float cg, float cb, float edgeDepth, float gap, float a,
                                                              float e, float m, float alpha) {
  const size_t i = At(x, y, Width);
  const size_t k = static_cast<size_t>(p);
  const CpMath::PaintTables& tables = CpMath::PaintTablesRef();
  const Ground ground = GroundAt(*this, i);
  CpMath::ColourIndex paintAt = CpMath::TableIndices(cr, cg, cb);
  // A negative gap marks a colour that the tested pass has mixed already
  // (a deposited pixel's own gap is above 0: pixels at or behind the head
  // edge are skipped).
  if (!(gap < 0)) MixWet(*this, P, tables, x, y, ground, cr, cg, cb, paintAt, edgeDepth, gap, a, e);
  // The layer over the canvas.
  const float u = LayerThickness(tables, paintAt, m, P.LayerThickness);
  const float hiding = LayerOver(tables, cr, cg, cb, paintAt, ground.At, u, Wide);
  PaintR[k] = cr;
  PaintG[k] = cg;
  PaintB[k] = cb;
  StrokeHeight[k] = LayerHeight(Style, P, m, alpha);
  const float gx = std::fabs(a - P.Start) * P.TextureScale + P.TextureX;
  const float gy = P.TextureScale * std::fabs(e + P.Pad) + P.TextureY;
  StrokeGrain[k] = P.Grain * ((P.FixedX || P.FixedY) ? CpMath::PlaneTexture(P, gx, gy)
                                                       : CpMath::SamplePlane(tables.Planes, P.PlaneIndex, gx, gy));
  return hiding * alpha;
}

template <bool Wide>
[[gnu::always_inline]] inline void Painter::DepositRowsWith(const DepositParams& P, int firstRow, int lastRow) {
  const int n = P.SampleCount, d = P.BristleCount;
  const float w = P.Width;
  const float* canvasR = Canvas[0].data();
  const float* canvasG = Canvas[1].data();
  const float* canvasB = Canvas[2].data();
  const float* coverage = PlaneOwner->Coverage.data();
  const auto& reference = PlaneOwner->Reference;
  const float* noise = PlaneOwner->NoiseTile.data();
  const BristleRows rows{BristleOffset.data(), BristleInvRight.data(), BristleInvLeft.data(), BristleDeposit.data(),
                         BristleR.data(),      BristleG.data(),        BristleB.data(),       BristleRidge.data(),
                         BristleBrightness.data()};
  const CpMath::PaintTables& tables = CpMath::PaintTablesRef();
  for (int row = firstRow; row <= lastRow; ++row) {
    const int y = row + BoxTop;
    const size_t rowBase = static_cast<size_t>(row) * static_cast<size_t>(BoxWidth);
    const int start = SpanStart[static_cast<size_t>(row)], end = SpanEnd[static_cast<size_t>(row)];
    if (start > end) continue;
    // The canvas noise row of this picture row; its column follows x.
    const float* noiseRow = noise + static_cast<size_t>((y + CropTop) % 512) * 512;
    int noiseColumn = (start + CropLeft) % 512;
    for (int x = start; x <= end; ++x, noiseColumn = noiseColumn == 511 ? 0 : noiseColumn + 1) {
      const size_t p = rowBase + static_cast<size_t>(x - BoxLeft);
      StrokeAlpha[p] = 0;
      StrokeBody[p] = 0;
      if (PixStamp[p] != RenderCount || !(PixDistance[p] <= P.Pad)) continue;
      const float a = PixAlong[p], e = PixAcross[p];
      const float f = (a - P.Start) * P.InvStep;
      if (!(f >= 0 && f <= static_cast<float>(n) - 1.001f)) continue;
      const int j = static_cast<int>(f);
      const float phi = f - static_cast<float>(j);
      const size_t sj = static_cast<size_t>(j);
      const int nearest = CpMath::RoundFloatToInt32((e / (w * SampleSpread[sj]) + 1) * 0.5f * static_cast<float>(d) - 0.5f);
      const int lo = std::max(0, nearest - 3), hi = std::min(nearest + 3, d - 1);
      const size_t sampleRow = static_cast<size_t>(j) * static_cast<size_t>(d);
      BristleSums sums;
      if constexpr (Wide) {
        sums = SumBristlesWide(rows, lo, hi, sampleRow, static_cast<size_t>(d), phi, e);
      } else {
        sums = SumBristles(rows, lo, hi, sampleRow, static_cast<size_t>(d), phi, e);
      }
      float T = sums.T, X = sums.X, W = sums.W, Y = sums.Y;
      const float sum4 = sums.Sum4, sumR = sums.R, sumG = sums.G, sumB = sums.B, shadeSum = sums.Shade,
                  ridgeSum = sums.Ridge;
      if (T <= 0.01f) continue;
      // The head edge.
      const int c = std::clamp(CpMath::RoundFloatToInt32(2 * e) + P.AcrossSteps, 0, 2 * P.AcrossSteps);
      const float gap = a - AcrossStart[static_cast<size_t>(c)];
      const float q = gap * P.HeadRamp;
      if (q <= 0) continue;
      if (q < 1) {
        const float C = SmoothStep(q);
        Y = Y * C + P.HeadRamp * T * 6 * q * (1 - q) * P.Step;
        X *= C;
        T *= C;
        W *= C;
      }
      // Texture and threshold.
      const float zNoise = noiseRow[noiseColumn];
      const float tex = 0.45f * TileNoise(e + P.NoiseX, 0.3f * a + P.NoiseY) + 0.55f * zNoise;
      const float level = F(0.6 * tex + T - 0.54);
      const float slope = std::sqrt(X * X + (Y * P.InvStep) * (Y * P.InvStep));
      const float edgeDepth = level / std::max(0.0001f, slope);
      float alpha = SmoothStep(level / std::max(P.TextureFloor, slope) + 0.5f);
      if (alpha <= 0) continue;
      float dry = 0.75f * TileNoise(0.8f * e + P.NoiseX, P.NoiseY + 0.12f * a) + 0.25f * tex;
      if (P.Tip == 4) dry = 1 - dry;
      const float mean = W / T;
      alpha *= SmoothStep(((dry - 0.5f) * 0.8f + 1.6f * mean - 0.55f) * 3);
      if (alpha <= 0.002f) continue;
      StrokeAlpha[p] = alpha;
      StrokeBody[p] = alpha;
      StrokeRidge[p] = ridgeSum * Style.Impasto * P.Density;
      const float cr = sumR / sum4, cg = sumG / sum4, cb = sumB / sum4;
      float shown = alpha;
      if (P.Test && mean * P.LayerThickness * 0.45454545454545453f > 6.01f) {
        // An opaque layer: its costly layering waits for the test.
        PaintR[p] = cr;
        PaintG[p] = cg;
        PaintB[p] = cb;
        StrokeHeight[p] = -mean;
        PixEdgeDepth[p] = edgeDepth;
        PixHeadGap[p] = gap;
      } else if (P.Test) {
        // The test needs only the layer's hiding power, which follows from
        // the mixed colour: the layer itself and its grain wait for the test
        // as well. The mixed colour is kept, with the mean in place of the
        // edge depth and a negative gap to mark it.
        const Ground ground = GroundAt(*this, At(x, y, Width));
        float mr = cr, mg = cg, mb = cb;
        CpMath::ColourIndex paintAt = CpMath::TableIndices(mr, mg, mb);
        MixWet(*this, P, tables, x, y, ground, mr, mg, mb, paintAt, edgeDepth, gap, a, e);
        shown = Hiding(LayerThickness(tables, paintAt, mean, P.LayerThickness)) * alpha;
        PaintR[p] = mr;
        PaintG[p] = mg;
        PaintB[p] = mb;
        StrokeHeight[p] = LayerHeight(Style, P, mean, alpha);
        PixEdgeDepth[p] = mean;
        PixHeadGap[p] = -1;
      } else {
        shown = DepositPixelWith<Wide>(P, x, y, static_cast<int>(p), cr, cg, cb, edgeDepth, gap, a, e, mean, alpha);
      }
      if (P.Test) {
        const size_t i = At(x, y, Width);
        const float Cr = LoadShared(canvasR, i), Cg = LoadShared(canvasG, i), Cb = LoadShared(canvasB, i);
        const float Sr = reference[0][i], Sg = reference[1][i], Sb = reference[2][i];
        const float cov = LoadShared(coverage, i);
        const float shade = shadeSum / sum4;
        ScoreBefore[p] = ColourDistance(Cr, Cg, Cb, Sr, Sg, Sb) + CanvasSlack * (1 - cov);
        ScoreAfter[p] = ColourDistance(Cr + (shade * RefRed - Cr) * shown, Cg + (shade * RefGreen - Cg) * shown,
                                       Cb + (shade * RefBlue - Cb) * shown, Sr, Sg, Sb) +
                        (1 - (cov + (1 - cov) * shown)) * CanvasSlack;
        ScoreAlpha[p] = shown;
      }
    }
  }
}

namespace {

__attribute__((target("avx2"))) void DepositRowsWide(Painter& painter, const DepositParams& P, int firstRow,
                                                     int lastRow) {
  painter.DepositRowsWith<true>(P, firstRow, lastRow);
}

}  // namespace

void Painter::DepositRows(const DepositParams& P, int firstRow, int lastRow) {
  if (WideLanes()) {
    DepositRowsWide(*this, P, firstRow, lastRow);
  } else {
    DepositRowsWith<false>(P, firstRow, lastRow);
  }
}

template <bool Wide>
[[gnu::always_inline]] inline void Painter::DeferredRowsWith(const DepositParams& P, int firstRow, int lastRow) {
  for (int row = firstRow; row <= lastRow; ++row) {
    const size_t rowBase = static_cast<size_t>(row) * static_cast<size_t>(BoxWidth);
    for (int x = SpanStart[static_cast<size_t>(row)]; x <= SpanEnd[static_cast<size_t>(row)]; ++x) {
      const size_t p = rowBase + static_cast<size_t>(x - BoxLeft);
      if (!(StrokeAlpha[p] > 0)) continue;
      if (StrokeHeight[p] < 0) {
        DepositPixelWith<Wide>(P, x, row + BoxTop, static_cast<int>(p), PaintR[p], PaintG[p], PaintB[p],
                               PixEdgeDepth[p], PixHeadGap[p], PixAlong[p], PixAcross[p], -StrokeHeight[p],
                               StrokeAlpha[p]);
      } else if (PixHeadGap[p] < 0) {
        // Mixed already; the edge depth holds the mean.
        DepositPixelWith<Wide>(P, x, row + BoxTop, static_cast<int>(p), PaintR[p], PaintG[p], PaintB[p], 0,
                               PixHeadGap[p], PixAlong[p], PixAcross[p], PixEdgeDepth[p], StrokeAlpha[p]);
      }
    }
  }
}

namespace {

__attribute__((target("avx2"))) void DeferredRowsWide(Painter& painter, const DepositParams& P, int firstRow,
                                                      int lastRow) {
  painter.DeferredRowsWith<true>(P, firstRow, lastRow);
}

}  // namespace

void Painter::DeferredRows(const DepositParams& P, int firstRow, int lastRow) {
  if (WideLanes()) {
    DeferredRowsWide(*this, P, firstRow, lastRow);
  } else {
    DeferredRowsWith<false>(P, firstRow, lastRow);
  }
}

}  // namespace gr::ClassicPainting
