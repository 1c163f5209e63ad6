// Rendering one traced centre line as a bristle-brush stroke into the
// painter's stroke buffers: the box and distance raster, the brush tip and
// its profile, the bristles, the spine samples, the head edge and the
// deposit record. The canvas is not touched; KeepStroke commits the result.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/DepositParams.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStrokeMath.h"
#include "core/effects/Parallelism.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

using stroke::SmoothStep;

// Sizes the stack array of bristle shares in SetUpBristles and caps the bristle count there, so
// the cap and the array have to change together.
constexpr int kMaxBristles = 96;
// Boxes of at least this many pixels are rastered in bands on the team.
constexpr int kParallelBoxPixels = 7999;

// The shape values of one brush tip.
struct TipProfile {
  // Head, Tail and Fade are lengths in pixels, since the brush width is already multiplied in;
  // EndLoad is the value the pressure taper ends at. The tip table in SetUpBristles fills these by
  // position, so reordering the fields silently shifts its numbers.
  float Head, Tail, Fade, EndLoad, Bump, Spread, Wobble, ReachVar, NoiseAmp, Blob, Relief, Texture, Ridge;
};

// The end shape of a bristle or of the head edge: 1 at the middle, falling
// to 0 at t = 1 with the roundness k.
float EdgeCurve(float t, float k) {
  // From t = 1 on, the result is 0 without calling Curve. The callers clamp t to 1, so a bristle
  // or edge point outside the reach gets exactly 0.
  return t < 1 ? CpMath::Curve(1 - CpMath::Curve(t, k), 1 / k) : 0.0f;
}

// One row of one polyline segment for the wide raster: the row's offset
// from the segment start, the segment's start, delta, direction, limits and
// arc length, whether it is the first or last segment, and the row's stroke
// buffers from the box's left edge.
struct SegmentRow {
  float Fy, Px, Dx, Dy, Ux, Uy, M, O, Pad, L, Arc;
  bool First, Last;
  int32_t Stamp;
  int32_t* Stamps;
  float* Distance;
  float* Across;
  float* Along;
};

// Shared by all painters in the process. It is atomic because strokes may read it on several
// threads while it is switched.
std::atomic<bool> useWide{true};

// sqrt(x^2 + y^2) of each lane computed in double, as PointF::Length does.
__attribute__((target("avx2"))) __m128 LengthLanes(__m128 x, __m128 y) {
  // The square of a float fits a double exactly, so only the sum, the root and the final narrowing
  // round.
  const __m256d a = _mm256_cvtps_pd(x), b = _mm256_cvtps_pd(y);
  return _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b))));
}

__attribute__((target("avx2"))) __m256 LengthLanes(__m256 x, __m256 y) {
  // _mm256_set_m128 takes the high half first, which keeps the lanes in pixel order.
  return _mm256_set_m128(LengthLanes(_mm256_extractf128_ps(x, 1), _mm256_extractf128_ps(y, 1)),
                         LengthLanes(_mm256_castps256_ps128(x), _mm256_castps256_ps128(y)));
}

// Pixels i ... i + 7 of the row (box columns): each lane does the scalar
// pixel's operations and the taken lanes are written as it writes them;
// they come back as bits.
__attribute__((target("avx2"))) int RasterEight(const SegmentRow& s, int x, int i) {
  // The steps follow the scalar order, column plus 0.5 and then minus Px, so that both paths round
  // alike.
  const __m256 fx = _mm256_sub_ps(
      _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                    _mm256_set1_ps(0.5f)),
      _mm256_set1_ps(s.Px));
  __m256 along = _mm256_add_ps(_mm256_mul_ps(fx, _mm256_set1_ps(s.Ux)), _mm256_set1_ps(s.Fy * s.Uy));
  // Flipping the sign bit with the xor is the scalar path's -fx.
  const __m256 across = _mm256_add_ps(_mm256_mul_ps(_mm256_xor_ps(fx, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(s.Uy)),
                                      _mm256_set1_ps(s.Fy * s.Ux));
  const __m256 pad = _mm256_set1_ps(s.Pad);
  __m256 q = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), across);
  // The scalar pixel leaves on "less" or "greater", so a lane stays on "not less" and "not
  // greater". The unordered forms also let a NaN through, just as the scalar tests do.
  __m256 taken = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(along, _mm256_set1_ps(s.M), _CMP_NLT_UQ),
                                             _mm256_cmp_ps(along, _mm256_set1_ps(s.O), _CMP_NGT_UQ)),
                               _mm256_cmp_ps(q, pad, _CMP_NGT_UQ));
  if (_mm256_movemask_ps(taken) == 0) return 0;
  const __m256 before = _mm256_cmp_ps(along, _mm256_setzero_ps(), _CMP_LT_OQ);
  const __m256 beyond = _mm256_cmp_ps(along, _mm256_set1_ps(s.L), _CMP_GT_OQ);
  const __m256 caps = _mm256_or_ps(before, beyond);
  // The costly length in double is computed only if a lane still taken lies beyond an end of the
  // segment.
  if (_mm256_movemask_ps(_mm256_and_ps(taken, caps)) != 0) {
    // Beyond an end the distance is to that end point.
    const __m256 fy = _mm256_set1_ps(s.Fy);
    const __m256 cx = _mm256_blendv_ps(fx, _mm256_sub_ps(fx, _mm256_set1_ps(s.Dx)), beyond);
    const __m256 cy = _mm256_blendv_ps(fy, _mm256_sub_ps(fy, _mm256_set1_ps(s.Dy)), beyond);
    q = _mm256_blendv_ps(q, LengthLanes(cx, cy), caps);
    // The limits so far describe a rectangle, but the end is round. With pad 10, a pixel at along
    // -8 and across 8 passes both limits, yet its distance to the end point is 11.3, so it drops
    // out here.
    taken = _mm256_and_ps(taken, _mm256_cmp_ps(q, pad, _CMP_NGT_UQ));
  }
  const __m256i stamps = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.Stamps + i));
  // A pixel counts as seen if this stroke has stamped it with a distance that is no larger. On a
  // tie the earlier segment keeps it, as in the scalar path.
  const __m256 seen =
      _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(stamps, _mm256_set1_epi32(s.Stamp))),
                    _mm256_cmp_ps(q, _mm256_loadu_ps(s.Distance + i), _CMP_NLT_UQ));
  taken = _mm256_andnot_ps(seen, taken);
  const int bits = _mm256_movemask_ps(taken);
  if (bits == 0) return 0;
  // At an inner joint the position is held at the joint, so a pixel in the overlap takes no arc
  // length that belongs to the neighbour. Only the stroke's two outer ends run on, below 0 and
  // past the full length. This comes after the distance, which needs the unclamped side tests.
  if (!s.First) along = _mm256_blendv_ps(along, _mm256_setzero_ps(), before);
  if (!s.Last) along = _mm256_blendv_ps(along, _mm256_set1_ps(s.L), beyond);
  const __m256i mask = _mm256_castps_si256(taken);
  // Masked stores leave the other lanes as they were, so pixels that belong to a nearer segment
  // keep all four of their values.
  _mm256_maskstore_epi32(s.Stamps + i, mask, _mm256_set1_epi32(s.Stamp));
  _mm256_maskstore_ps(s.Distance + i, mask, q);
  _mm256_maskstore_ps(s.Across + i, mask, across);
  _mm256_maskstore_ps(s.Along + i, mask, _mm256_add_ps(_mm256_set1_ps(s.Arc), along));
  return bits;
}

}  // namespace

// SamplePolyline asks WideLanes once per row, so a switch during a stroke takes effect from a
// following row on.
void UseWideLanes(bool use) { useWide = use; }

bool WideLanes() {
  // The processor is asked once, on the first call. Later calls just load the switch, for which
  // relaxed order is enough because no other data is published through it.
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available && useWide.load(std::memory_order_relaxed);
}

// Tells how far a segment must reach past a joint to cover the wedge on the outside of the bend:
// pad times the tangent of half the turning angle, at most pad, plus 1.5 pixels. With pad 10, a
// straight joint gives about 1.5, a turn of 60 degrees 5.77 + 1.5 = 7.27 and a right angle 11.5.
// If either segment has no length there is no angle, and the full pad is used.
float Painter::JoinWidth(PointF a, PointF b, PointF c, float pad) {
  const PointF p = b - a, q = c - b;
  const float lp = p.Length(), lq = q.Length();
  if (lp < 1e-6f || lq < 1e-6f) return pad;
  // Rounding can carry the cosine slightly past 1 or -1, which would put a negative number under
  // the root below.
  const float d = std::clamp(PointF::Dot(p, q) / (lp * lq), -1.0f, 1.0f);
  return std::min(pad, pad * std::sqrt((1 - d) / (d + 1 + 1e-6f))) + 1.5f;
}

// Goes through the segments in order and lets each pixel keep the values of its nearest segment.
// Writes stay within firstRow to lastRow, in the pixel buffers as well as in the spans, so calls
// with separate row ranges can run at the same time.
void Painter::SamplePolyline(const std::vector<PointF>& points, const std::vector<float>& arcLength, float pad,
                             int left, int top, int right, int firstRow, int lastRow) {
  const int count = static_cast<int>(points.size());
  // A single point is drawn as one tiny segment along the direction at that point. It is first and
  // last at once, so both ends get the full pad and no neighbouring point is read.
  const int segments = count == 1 ? 1 : count - 1;
  for (int i = 0; i < segments; ++i) {
    const PointF p = points[static_cast<size_t>(i)];
    PointF delta;
    if (count == 1) {
      const PointF dir = Direction(p.X, p.Y);
      delta = {0.01f * dir.X, 0.01f * dir.Y};
    } else {
      delta = points[static_cast<size_t>(i + 1)] - p;
    }
    const float l = delta.Length();
    // Repeated points give no direction, and dividing by their length would spoil the unit vector.
    if (l < 1e-6f) continue;
    const float ux = delta.X / l, uy = delta.Y / l;
    const bool first = i == 0, last = i == segments - 1;
    const float m = first ? -pad : -JoinWidth(points[static_cast<size_t>(i - 1)], p,
                                              points[static_cast<size_t>(i + 1)], pad);
    const float o = last ? l + pad
                         : l + JoinWidth(p, points[static_cast<size_t>(i + 1)], points[static_cast<size_t>(i + 2)],
                                         pad);
    const float arc = arcLength[static_cast<size_t>(i)];
    // The rows the padded segment can touch, cut to the rows of this call.
    const int rowFrom = std::max(firstRow, static_cast<int>(std::floor(std::min(p.Y, p.Y + delta.Y) - pad)));
    const int rowTo = std::min(lastRow, static_cast<int>(std::ceil(std::max(p.Y, p.Y + delta.Y) + pad)));
    const bool vertical = std::fabs(ux) <= 1e-6f, horizontal = std::fabs(uy) <= 1e-6f;
    for (int y = rowFrom; y <= rowTo; ++y) {
      const float fy = static_cast<float>(y) + 0.5f - p.Y;
      // The column range from the along and across limits (in offsets N of
      // the pixel centre from p), widened by one and checked per pixel.
      double lo = -1e30, hi = 1e30;
      // For a vertical segment the along value is the same over the whole row, so one test settles
      // it and the division by ux is avoided. A unit direction can't be vertical and horizontal at
      // once, so at least one of the two branches narrows the huge starting range before it is
      // turned into columns.
      if (vertical) {
        const float along = fy * uy;
        if (along < m || along > o) continue;
      } else {
        // Solves m <= fx * ux + fy * uy <= o for fx. A negative ux turns the bounds round, hence
        // the swap.
        double a = (m - fy * uy) / ux, b = (o - fy * uy) / ux;
        if (a > b) std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
      }
      if (horizontal) {
        if (std::fabs(fy * ux) > pad) continue;
      } else {
        // The same for the across limit: -fx * uy + fy * ux has to lie between -pad and pad.
        double a = (fy * ux - pad) / uy, b = (fy * ux + pad) / uy;
        if (a > b) std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
      }
      if (lo > hi) continue;
      // Column x has its centre at x + 0.5, which is why 0.5 is taken off. With p.X = 10 and lo =
      // -3.2 the value is 6.3, its floor 6, and the widened start 5.
      const int xFrom = std::max(left, static_cast<int>(std::floor(p.X + lo - 0.5)) - 1);
      const int xTo = std::min(right, static_cast<int>(std::ceil(p.X + hi - 0.5)) + 1);
      const int row = y - top;
      // Spans hold canvas columns, while the pixel buffers count from the left edge of the box.
      int& spanStart = SpanStart[static_cast<size_t>(row)];
      int& spanEnd = SpanEnd[static_cast<size_t>(row)];
      const size_t rowBase = static_cast<size_t>(row) * static_cast<size_t>(BoxWidth);
      // The scalar form of RasterEight. The two have to change together, or a stroke would depend
      // on which lanes drew it.
      auto pixel = [&](int x) {
        const float fx = static_cast<float>(x) + 0.5f - p.X;
        float along = fx * ux + fy * uy;
        const float across = -fx * uy + fy * ux;
        if (along < m || along > o || std::fabs(across) > pad) return;
        float q;
        if (along < 0) {
          q = PointF{fx, fy}.Length();
        } else if (along > l) {
          q = PointF{fx - delta.X, fy - delta.Y}.Length();
        } else {
          q = std::fabs(across);
        }
        if (q > pad) return;
        const size_t k = rowBase + static_cast<size_t>(x - left);
        // Stamps of earlier strokes differ from RenderCount, so old distances are ignored without
        // clearing the buffers.
        if (PixStamp[k] == RenderCount && !(q < PixDistance[k])) return;
        if (!first && along < 0) along = 0;
        if (!last && along > l) along = l;
        PixStamp[k] = RenderCount;
        PixDistance[k] = q;
        PixAcross[k] = across;
        // The position along the whole stroke: negative in front of the first point and larger
        // than the length behind the last.
        PixAlong[k] = arc + along;
        spanStart = std::min(spanStart, x);
        spanEnd = std::max(spanEnd, x);
      };
      int x = xFrom;
      if (WideLanes()) {
        const SegmentRow segmentRow{fy,  p.X, delta.X, delta.Y, ux, uy, m, o, pad, l, arc, first, last, RenderCount,
                                    PixStamp.data() + rowBase, PixDistance.data() + rowBase,
                                    PixAcross.data() + rowBase, PixAlong.data() + rowBase};
        // A block is taken only if all eight columns lie within xTo, so the loads stay inside the
        // row's part of the box.
        for (; x + 7 <= xTo; x += 8) {
          const int bits = RasterEight(segmentRow, x, x - left);
          if (bits != 0) {
            // The lowest set bit is the first column taken and the highest the last. Bits 00111100
            // give x + 2 and x + 5.
            spanStart = std::min(spanStart, x + std::countr_zero(static_cast<unsigned>(bits)));
            spanEnd = std::max(spanEnd, x + 31 - std::countl_zero(static_cast<unsigned>(bits)));
          }
        }
      }
      // Takes the columns left over from the blocks, or the whole row if wide lanes are off.
      for (; x <= xTo; ++x) pixel(x);
    }
  }
}

// Runs beside exactly once on either path. RenderStroke reads what it filled straight after this
// returns, so both the raster and beside have to be finished by then.
void Painter::RasterStroke(const std::vector<PointF>& points, const std::vector<float>& arcLength, float pad,
                           int left, int top, int right, int bottom, const std::function<void()>& beside) {
  const int rows = bottom - top + 1;
  const int workers = Parallelism::WorkerCount();
  if (BoxWidth * BoxHeight <= kParallelBoxPixels || IsWorker || workers < 2 || rows < 2) {
    SamplePolyline(points, arcLength, pad, left, top, right, top, bottom);
    beside();
    return;
  }
  // Index 0 is the work beside the bands.
  const int bands = std::min(rows, 3 * workers);
  Team.For(bands + 1, [&](int64_t i) {
    if (i == 0) {
      beside();
      return;
    }
    const int band = static_cast<int>(i) - 1;
    // Each band ends one row before the next begins, so no row is missed or shared. Ten rows in
    // four bands give 0-1, 2-4, 5-6 and 7-9.
    SamplePolyline(points, arcLength, pad, left, top, right, top + band * rows / bands,
                   top + (band + 1) * rows / bands - 1);
  });
}

// Derives one bristle colour from the stroke colour. The noise over the bristle position relates
// neighbours to each other and the random share sets each apart. Every call takes two random
// numbers; the colour goes to the out parameters and the brightness factor is returned.
float Painter::BristleColour(CpRandom& rng, int32_t seed7919, float position, float noiseY, float amount, float r,
                             float g, float b, float& outR, float& outG, float& outB) const {
  // The factor 4 stretches the contrast round the middle: a mix of 0.375 arrives at SmoothStep as
  // 0 and one of 0.625 as 1.
  const float side = SmoothStep((0.2f * rng.NextFloat() + 0.8f * CpMath::ValueNoise(1.9f * position, noiseY, seed7919 + 21) -
                             0.5f) * 4 + 0.5f);
  const float light =
      (0.25f * rng.NextFloat() + 0.75f * CpMath::ValueNoise(2.4f * position, noiseY + 2, seed7919 + 22) - 0.5f) *
      amount;
  const float shade = 1 + 2 * Style.BristleShade * light;
  outR = r;
  outG = g;
  outB = b;
  CpMath::KmMix(outR, outG, outB, SecondRed, SecondGreen, SecondBlue, amount * Style.SideColour * side);
  // Lighter bristles are mixed with white, since multiplying by a shade above 1 could push a
  // channel past 1. Darker ones are simply scaled down.
  if (light > 0) {
    CpMath::KmMix(outR, outG, outB, 1, 1, 1, 3 * Style.BristleShade * light);
  } else {
    outR *= shade;
    outG *= shade;
    outB *= shade;
  }
  return shade;
}

// Turns the seed, the style and the line into all that the deposit needs besides the raster. It
// may run while the bands are writing, so it must not touch the pixel buffers or the spans. The
// order and number of random draws are part of the result: one draw more or less changes every
// later value for the same seed.
DepositParams Painter::SetUpBristles(const std::vector<PointF>& points, float length, float w, float pad, float r,
                                    float g, float b, bool test, int32_t seed, float& reliefShare) {
  const int count = static_cast<int>(points.size());
  // 2-3. The tip and its profile.
  const float M = length;
  // Multiplied as unsigned so that a large seed wraps round instead of overflowing a signed
  // integer.
  const int32_t s7919 = static_cast<int32_t>(static_cast<uint32_t>(seed) * 7919u);
  CpRandom rng(s7919);
  const double lambda = stroke::Luminance(r, g, b);
  int tip = Style.BrushTip;
  if (Style.BrushTipLight >= 0 && lambda > Style.LightThreshold) tip = Style.BrushTipLight;
  if (tip < 0 || tip >= 6) tip = 0;
  // Tips 1 and 4 need a line of at least 1.5 w; shorter strokes fall back to tip 0.
  if ((tip == 1 || tip == 4) && 1.5f * w > M) tip = 0;
  const float fade = std::min(M, 1.5f * w);
  TipProfile t{};
  switch (tip) {
    case 1: t = {0.1f * w, 0.14f * w, 0, 1, 0, 0.03f, 0.2f, 0.1f, 0.3f, 0.2f, 0.18f, Style.StrokeTexture, 0.12f}; break;
    case 2: t = {0.6f * w, 0.5f * w, fade, 0.85f, 0.07f, 0.08f, 0.3f, 0.1f, 0.3f, 0.5f, 0.15f, Style.StrokeTexture, 0.35f}; break;
    case 3: t = {0.6f * w, 0, 0, 0.12f, 0.12f, 0.15f, 0.3f, 0.1f, 0.3f, 0.3f, 0.22f, Style.StrokeTexture, 0.1f}; break;
    case 4: t = {0.2f * w, 0.45f * w, fade, 0.75f, 0, 0, 0, 0.03f, 0.04f, 0.15f, 0.08f, 0.02f, 0.3f}; break;
    case 5: t = {w, w, 0, 1, 0, 0.08f, 0.3f, 0.1f, 0.3f, 0.3f, 0.2f, Style.StrokeTexture, 0.1f}; break;
    default:
      t = {Style.HeadLength * w, Style.TailLength * w, fade, 1 - Style.PaintLoad, 0.07f, 0.08f, 0.3f, 0.1f, 0.3f,
           0.3f, 0.22f, Style.StrokeTexture, 0.15f};
      break;
  }

  // 4. Draws.
  const float spacing = std::max(1.2f, (0.5f * rng.NextFloat() + 0.8f) * (Style.BristleSpacing * Scale + 0.04f * w));
  // The table leaves this tip's tail at 0 because it is drawn here. The fade is chosen so that M +
  // Tail - Fade is 0.4 M: the pressure starts to fall at 40 percent of the line.
  if (tip == 3) {
    t.Tail = (0.5f * rng.NextFloat() + 0.5f) * w;
    t.Fade = 0.6f * M + t.Tail;
  }
  // The floors come after the drawn tail so that they cover it too.
  t.Head = std::max(t.Head, 0.6f);
  t.Tail = std::max(t.Tail, 0.6f);
  // These five draws are made for every tip. The branches below draw again on top, so the tips use
  // up different amounts of the random sequence.
  float headRound = 1.2f * rng.NextFloat() + 2;
  float headSlant = 0.25f * (2 * rng.NextFloat() - 1);
  float tailRound = 2.3f * rng.NextFloat() + 1.2f;
  float tailSlant = 0.2f * (2 * rng.NextFloat() - 1);
  float tailJitter = 0.3f * rng.NextFloat() + 0.05f;
  if (tip == 1 || tip == 4) {
    headSlant = 0.3f * (2 * rng.NextFloat() - 1);
    tailSlant = 0.3f * (2 * rng.NextFloat() - 1);
    tailJitter = 0.4f * rng.NextFloat() + 0.08f;
  } else if (tip == 3) {
    headRound = 0.5f * rng.NextFloat() + 2;
    tailRound = 0.6f * rng.NextFloat() + 1.1f;
  } else if (tip == 5) {
    headRound = 0.6f * rng.NextFloat() + 2;
    headSlant *= 0.1f;
    tailRound = 0.6f * rng.NextFloat() + 2;
    tailSlant *= 0.1f;
    tailJitter = 0.1f * rng.NextFloat() + 0.05f;
  }

  // 5. Second colour.
  if (!HasSecond) {
    SecondRed = r;
    SecondGreen = g;
    SecondBlue = b;
  }
  HasSecond = false;

  // 6. Opacity, density, paint use.
  const float opacity = stroke::LayerOpacityOf(Style, r, g, b);
  // Darker colours get less body and lighter ones more: the factor is 1 - 0.8 LightBody at
  // luminance 0, 1 + 1.4 LightBody at 1, and neutral near 0.6.
  const float density =
      Style.LightBody > 0 ? std::max(0.1f, F(1 + Style.LightBody * (2.2 * lambda * lambda - 0.8))) : 1.0f;
  float paintUse = Style.PaintUse * PassPaintUse;
  if (Style.LightPaintUse > 0) paintUse *= 1 + Style.LightPaintUse * SmoothStep(F((lambda - 0.45) * 3));
  const float loadGain = 0.5f * rng.NextFloat() + 0.75f;

  // 7. Bristle count and spacing.
  int d;
  // The brush is 2 w across. With w = 20 and spacing 2.8 there are 14 bristles, each allotted 2.86
  // pixels. Narrow brushes still get a minimum of 3 to 7: w = 2 gives at least 3.
  if (tip == 4) {
    d = std::clamp(RoundToInt32(2 * w / (3 * spacing)), 2, 24);
  } else {
    const int a = RoundToInt32(2 * w / spacing);
    const int least = std::clamp(RoundToInt32(2 * w / 1.3f), 3, 7);
    d = a >= least ? std::min(a, kMaxBristles) : least;
  }
  const float sp = 2 * w / static_cast<float>(d);

  // 8-9. Bristles.
  float shares[kMaxBristles];
  float shareSum = 0;
  // A pass of its own, because the sum must be known before the first share can be scaled.
  for (int k = 0; k < d; ++k) {
    shares[k] = tip == 4 ? 1.0f : 0.9f * rng.NextFloat() + 0.55f;
    shareSum += shares[k];
  }
  float c = -1;
  float endMax = -std::numeric_limits<float>::max();
  for (int k = 0; k < d; ++k) {
    const size_t i = static_cast<size_t>(k);
    // The scaled shares add up to 2, so the centres run across -1 to 1. Shares 1, 1 and 2 give
    // widths 0.5, 0.5 and 1 with centres -0.75, -0.25 and 0.5.
    const float x = 2 * shares[k] / shareSum;
    const float centre = x * 0.5f + c;
    c += x;
    BristleCentre[i] = centre;
    BristleWidth[i] = tip == 4 ? 1.6f * sp : (0.45f * rng.NextFloat() + 0.85f) * w * x;
    BristleInvWidth[i] = 1 / std::max(0.7f, BristleWidth[i]);
    const float reach = (2 * rng.NextFloat() - 1) * t.ReachVar + 1;
    BristleReach[i] = reach;
    // Bristles near the rim get less of the tail and so end earlier, which rounds the stroke's
    // end. Tips 1 and 4 keep the full tail for a blunt one.
    const float e = (tip == 1 || tip == 4) ? 1.0f : EdgeCurve(std::min(1.0f, std::fabs(centre) / reach), tailRound);
    BristleEnd[i] = ((2 * rng.NextFloat() - 1) * tailJitter + tailSlant * centre) * w + M + t.Tail * e;
    endMax = std::max(endMax, BristleEnd[i]);
    BristleLoad[i] = ((CpMath::ValueNoise(2.5f * centre, 1.5f, s7919 + 23) - 0.5f) * 0.5f + 1 +
                      (rng.NextFloat() - 0.5f) * 0.2f) *
                     1.45f * loadGain * (1 - 0.35f * centre * centre * std::fabs(centre));
    BristleUse[i] = 0.6f * rng.NextFloat() + 0.7f;
    // The largest float, so that any real position compares as earlier.
    BristleFirstTouch[i] = std::numeric_limits<float>::max();
    const float u = rng.NextFloat();
    // Cubing the draw makes small values common and large ones rare: 0.5 gives 0.19 and a draw
    // near 1 gives 0.85. PickUpRate below is skewed the same way.
    BristleMerge[i] = 0.75f * u * u * u + 0.1f;
    BristleBrightness[i] = BristleColour(rng, s7919, centre, 0.5f, 1, r, g, b, HeadR[i], HeadG[i], HeadB[i]);
    // The tail colour reads other noise rows with a weaker amount, so a bristle can shift in
    // colour along the stroke. Its brightness factor is dropped; the head's is the one kept.
    BristleColour(rng, s7919, centre, 7.5f, 0.7f, r, g, b, TailR[i], TailG[i], TailB[i]);
    CpMath::KmPigment(HeadR[i], HeadG[i], HeadB[i], HeadKsR[i], HeadKsG[i], HeadKsB[i], HeadLum[i]);
    CpMath::KmPigment(TailR[i], TailG[i], TailB[i], TailKsR[i], TailKsG[i], TailKsB[i], TailLum[i]);
    PickedAmount[i] = 0;
    PickedR[i] = PickedG[i] = PickedB[i] = 0;
    const float v = rng.NextFloat();
    PickUpRate[i] = 2.2f * v * v * v + 0.15f;
    // The value is unused, but the draw moves the sequence on. Without it the next bristle and
    // everything drawn later would change.
    rng.NextFloat();
  }

  // 10. Spine samples.
  const float step = std::max(0.75f, 0.06f * w);
  const float start = -t.Head - 0.45f * w - std::max(0.7f, 0.06f * w) - 1;
  // Covers the furthest bristle end as well as the nominal tail, since jitter and slant can carry
  // a bristle past it.
  const float end = std::max((1 + t.ReachVar) * t.Tail + M + 1, endMax + std::max(0.7f, 0.2f * w));
  // The two extra samples carry the last one past the end. From -23.2 to 120 at step 1.2 there are
  // 122 samples, the last at 122.0.
  const int n = static_cast<int>(std::ceil((end - start) / step)) + 2;
  GrowSampleBuffers(n, d);
  const PointF single = count == 1 ? Direction(points[0].X, points[0].Y) : PointF{};
  const float dryY = std::max(1.0f, std::min((M + t.Head + t.Tail) * 0.5f, 2 * w));
  int segment = 0;
  for (int k = 0; k < n; ++k) {
    const size_t j = static_cast<size_t>(k);
    const float V = start + static_cast<float>(k) * step;
    PointF origin, tangent;
    float along;
    if (count == 1) {
      origin = points[0];
      tangent = single;
      along = V;
    } else {
      while (segment < count - 2 && V > ArcLength[static_cast<size_t>(segment + 1)]) ++segment;
      const PointF a = points[static_cast<size_t>(segment)], bb = points[static_cast<size_t>(segment + 1)];
      const PointF delta = bb - a;
      const float l = delta.Length();
      tangent = l < 1e-6f ? PointF{1, 0} : PointF{delta.X / l, delta.Y / l};
      origin = a;
      along = V - ArcLength[static_cast<size_t>(segment)];
    }
    SampleX[j] = origin.X + along * tangent.X;
    SampleY[j] = origin.Y + along * tangent.Y;
    SampleTx[j] = tangent.X;
    SampleTy[j] = tangent.Y;
    SampleAlong[j] = V;
    float taper = 1;
    // The test on Fade also keeps the division below away from zero for tips without a fade.
    if (!(tip == 1 || tip == 4 || V < M + t.Tail - t.Fade || t.Fade <= 0)) {
      taper = 1 - (1 - t.EndLoad) * SmoothStep((V - M - t.Tail + t.Fade) / t.Fade);
    }
    // Centres the pressure bump a quarter of w behind the start of the line; at 0.95 w it has
    // dropped to 37 percent of its height.
    const float z = (V - 0.25f * w) / (0.7f * w);
    SamplePressure[j] = (F(StableMath::Exp(-(z * z))) * t.Bump +
                         (CpMath::ValueNoise(1.3f * V / (2.5f * w), 0.5f, s7919 + 6) - 0.5f) * t.NoiseAmp + 1) *
                        taper;
    SampleBrightness[j] =
        SmoothStep((V + t.Head) / std::max(1.0f, t.Head)) * 0.65f * SmoothStep((M + t.Tail - V) / std::max(1.0f, t.Tail)) +
        0.35f;
    float spread = SmoothStep((V - M + 0.5f * w) / (t.Tail + 0.5f * w)) * t.Spread + 1;
    // Dry brush narrows the spread at both ends of the stroke, and the effect dies away over dryY.
    if (Style.DryBrush > 0) {
      spread *= (1 - Style.DryBrush * (1 - SmoothStep((V + t.Head) / dryY))) *
                (1 - Style.DryBrush * (1 - SmoothStep((M + t.Tail - V) / dryY)));
    }
    SampleSpread[j] = spread;
  }

  // 11. Bristles along the samples.
  BristleParams bristles;
  bristles.SampleCount = n;
  bristles.BristleCount = d;
  bristles.Seed7919 = s7919;
  bristles.Width = w;
  bristles.Step = step;
  bristles.InvTailRamp = 1 / std::max(0.7f, 0.2f * w);
  bristles.ContactGain = w / std::max(0.5f, 1.2f * sp);
  bristles.Wobble = t.Wobble;
  bristles.Spacing = sp;
  bristles.NoiseScale = 1 / (2.5f * w);
  bristles.PaintUse = paintUse;
  bristles.Blob = t.Blob;
  bristles.RidgeGain = t.Ridge * 0.12f * w / step;
  bristles.PickUp = 0.75f * Style.WetBlend;
  bristles.PickedDecay = 1 / (1.5f * w);

  // 12. Head edge.
  const int across = static_cast<int>(std::ceil(2 * pad));
  GrowAcrossStart(2 * across + 2);
  // Takes no random draws, so its place among the steps does not affect the sequence.
  auto headEdge = [&] {
    // The edge's two value noises along the across steps, a block at a time.
    constexpr int kBlock = 64;
    float fine[kBlock], coarse[kBlock], fineAt[kBlock], coarseAt[kBlock];
    const bool wide = WideLanes();
    for (int from = 0; from <= 2 * across + 1; from += kBlock) {
      const int count = std::min(kBlock, 2 * across + 2 - from);
      for (int c = 0; c < count; ++c) {
        const float u = 0.5f * static_cast<float>(from + c) - 0.5f * static_cast<float>(across);
        fineAt[c] = 17 * u / (2.5f * w);
        coarseAt[c] = 5 * u / (2.5f * w);
      }
      CpMath::ValueNoiseRow(fineAt, count, 5.5f, s7919 + 42, fine, wide);
      CpMath::ValueNoiseRow(coarseAt, count, 3.5f, s7919 + 41, coarse, wide);
      for (int c = 0; c < count; ++c) {
        const int k = from + c;
        const float u = 0.5f * static_cast<float>(k) - 0.5f * static_cast<float>(across);
        float base;
        // Tips 1 and 4 start on a straight slanted line; the others on a curve that reaches
        // furthest forward in the middle and falls back to the line's start at the rim.
        if (tip == 1 || tip == 4) {
          base = u * headSlant - t.Head;
        } else {
          const float tt = std::min(1.0f, std::fabs(u) / ((1 + t.ReachVar + t.Bump + 0.5f * t.NoiseAmp) * w));
          base = -t.Head * EdgeCurve(tt, headRound) + headSlant * u;
        }
        AcrossStart[static_cast<size_t>(k)] = base + ((fine[c] - 0.5f) * 0.05f + (coarse[c] - 0.5f) * 0.1f) * w;
      }
    }
  };

  // 13. The deposit record.
  DepositParams rec;
  rec.BoxLeft = BoxLeft;
  rec.BoxTop = BoxTop;
  rec.SampleCount = n;
  rec.BristleCount = d;
  rec.AcrossSteps = across;
  rec.Seed7919 = s7919;
  rec.Tip = tip;
  rec.Test = test;
  // NoiseY is drawn before NoiseX; swapping the two lines would exchange their values.
  rec.NoiseY = 400 * rng.NextFloat() + 1000;
  rec.NoiseX = 400 * rng.NextFloat() + 1000;
  rec.TextureScale = std::min(1.0f, std::sqrt(2.25f / Scale));
  // The hashed values below depend on the seed alone and not on the random sequence. Each uses its
  // own offset so that they differ from one another.
  const uint32_t z = static_cast<uint32_t>(s7919) * 374761393u;
  const int planes = CpMath::PlaneCount();
  // The product can round up to the plane count itself, so it is held to the last valid index.
  rec.PlaneIndex = std::min(static_cast<int>(static_cast<float>(planes) * CpMath::Hash24(z + 950039722u)), planes - 1);
  // The room left when the scaled stroke is laid into 512 texels. The start is picked inside that
  // room, plus 0 or 512, so the stroke does not cross a multiple of 512. A stroke with no room is
  // marked fixed instead. The across direction does the same with 128.
  const float spanX = 512 - (end - start) * rec.TextureScale;
  if (spanX > 0) {
    rec.TextureX = CpMath::Hash24(z + 238425471u) * spanX +
                   static_cast<float>(static_cast<int>(2 * CpMath::Hash24(z - 473188780u)) * 512);
  } else {
    rec.FixedX = true;
  }
  const float spanY = 128 - 2 * pad * rec.TextureScale;
  if (spanY > 0) {
    rec.TextureY = CpMath::Hash24(z - 1184803031u) * spanY +
                   static_cast<float>(static_cast<int>(2 * CpMath::Hash24(z - 1896417282u)) * 128);
  } else {
    rec.FixedY = true;
  }
  rec.Grain = (Style.GrainAmount + 0.4f) * (0.8f * CpMath::Hash24(z + 1119785586u) + 0.6f) *
              std::clamp(std::sqrt(w / (8 * Scale)), 0.4f, 1.0f);
  rec.Width = w;
  rec.Start = start;
  rec.InvStep = 1 / step;
  rec.Pad = pad;
  rec.HeadRamp = 1 / std::max(0.7f, 0.06f * w);
  rec.Step = step;
  rec.TextureFloor = 0.6f * t.Texture + 0.14f;
  rec.WetEdge = 1.6f * Style.WetBlend;
  rec.EdgeBand = std::max(1.5f, 0.3f * w);
  rec.InvEdgeBand = 1 / rec.EdgeBand;
  rec.WetHead = 3 * Style.WetBlend;
  rec.HeadBand = 2 * w;
  rec.LayerThickness = CpMath::KmThickness(opacity);
  rec.LayerOpacity = opacity;
  rec.Density = density;
  // The head edge and the record come before the bristles, which they do
  // not read, so that the set-up of a large stroke ends in the bristles'
  // loops on the team and the deposit follows while the helpers are awake.
  headEdge();
  PrepareBristles(bristles);
  reliefShare = t.Relief;
  return rec;
}

// Renders one stroke and returns whether it should be kept. False means that its box misses the
// canvas or that the test found too little gain. The points must not be empty, as the first one is
// read at once.
bool Painter::RenderStroke(const std::vector<PointF>& points, float w, float r, float g, float b, bool test,
                           int32_t seed) {
  // 1. Length and box.
  const int count = static_cast<int>(points.size());
  float minX = points[0].X, maxX = minX, minY = points[0].Y, maxY = minY;
  for (const PointF& p : points) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  // Half as much again as w, plus 2 pixels: 32 for w = 20.
  const float pad = F(w * 1.5 + 2.0);
  const int left = std::max(0, static_cast<int>(std::floor(minX - pad)));
  const int right = std::min(Width - 1, static_cast<int>(std::ceil(maxX + pad)));
  const int top = std::max(0, static_cast<int>(std::floor(minY - pad)));
  const int bottom = std::min(Height - 1, static_cast<int>(std::ceil(maxY + pad)));
  if (left > right || top > bottom) return false;
  // Filled before the raster starts, because both the bands and the bristle set-up read it.
  GrowArcLength(count);
  float length = 0;
  ArcLength[0] = 0;
  for (int j = 1; j < count; ++j) {
    length += (points[static_cast<size_t>(j)] - points[static_cast<size_t>(j - 1)]).Length();
    ArcLength[static_cast<size_t>(j)] = length;
  }
  BoxLeft = left;
  BoxTop = top;
  BoxWidth = right - left + 1;
  BoxHeight = bottom - top + 1;
  // The buffers the bands write are sized here, before any parallel work, so none of them moves
  // while it is in use.
  GrowPixelBuffers(BoxWidth * BoxHeight);
  GrowSpans(BoxHeight);
  GrowBristleBuffers();
  // Makes all stamps of earlier strokes stale, so it has to come before the raster.
  ++RenderCount;
  // An empty span starts at the largest integer and ends at -1: the first pixel sets both ends,
  // and loops over an untouched row do not run.
  std::fill_n(SpanStart.begin(), BoxHeight, std::numeric_limits<int32_t>::max());
  std::fill_n(SpanEnd.begin(), BoxHeight, -1);

  // Steps 2-13 never read the raster: on the team they run beside its bands.
  DepositParams rec;
  float reliefShare = 0;
  RasterStroke(points, ArcLength, pad, left, top, right, bottom,
               [&] { rec = SetUpBristles(points, length, w, pad, r, g, b, test, seed, reliefShare); });
  if (IsWorker) MarkStrokeCells();
  ++Work.Strokes;
  Work.BoxPixels += static_cast<int64_t>(BoxWidth) * BoxHeight;

  // 14. Deposit and test.
  ScoreSums scores;
  // A tested stroke is scored by this first deposit and goes on to the second only if it passes.
  // An untested one needs just this call.
  Deposit(rec, false, test ? &scores : nullptr);
  if (test) {
    // The score has to drop by at least the margin, which grows with the stroke's summed alpha.
    // With KeepMargin 5 and alpha 1000 the margin is 20: going from 300 to 285 is rejected, to 275
    // kept.
    if (scores.Before - static_cast<double>(Style.KeepMargin) * 0.004 * scores.Alpha < scores.After) return false;
    Deposit(rec, true);
  }

  // 15. Results for the commit. The grain mean is one long chain of sums
  // over the stroke: a commit that follows at once leaves it to the relief.
  Work.LayerPixels += LayeredPixels;
  GrainMeanPending = GrainMeanLater;
  if (!GrainMeanPending) {
    StrokeMeanGrain = MeanGrain(SpanStart.data(), SpanEnd.data(), BoxHeight, BoxWidth, BoxLeft, StrokeAlpha.data(),
                                StrokeHeight.data(), StrokeGrain.data());
  }
  // At least 1, also for very thin strokes. A relief share of 0.22 with w = 20 gives 8.8, rounded
  // to 9.
  ReliefStep = std::max(1, RoundToInt32(2 * reliefShare * w));
  StrokePixels = static_cast<int32_t>(SpanTotal());
  return true;
}

// Adds to the sums it is given without resetting them, so several row ranges can be gathered into
// one total.
void Painter::AddScores(int firstRow, int lastRow, ScoreSums& scores) const {
  for (int row = firstRow; row <= lastRow; ++row) {
    const size_t base = static_cast<size_t>(row) * static_cast<size_t>(BoxWidth);
    for (int x = SpanStart[static_cast<size_t>(row)]; x <= SpanEnd[static_cast<size_t>(row)]; ++x) {
      const size_t p = base + static_cast<size_t>(x - BoxLeft);
      if (!(StrokeAlpha[p] > 0)) continue;
      scores.Before += ScoreBefore[p];
      scores.After += ScoreAfter[p];
      scores.Alpha += ScoreAlpha[p];
    }
  }
}

// Averages the grain weighted by height times alpha, reading nothing but its arguments. Weights
// 0.5 and 1.5 with grains 0.2 and 0.6 give 1.0 / 2 = 0.5.
float Painter::MeanGrain(const int32_t* spanStart, const int32_t* spanEnd, int rows, int stride, int left,
                         const float* alpha, const float* height, const float* grain) {
  double grainSum = 0, weightSum = 0;
  for (int row = 0; row < rows; ++row) {
    const int first = spanStart[row], last = spanEnd[row];
    const size_t base = static_cast<size_t>(row) * static_cast<size_t>(stride);
    for (int x = first; x <= last; ++x) {
      const size_t p = base + static_cast<size_t>(x - left);
      if (!(alpha[p] > 0)) continue;
      const double weight = static_cast<double>(height[p]) * alpha[p];
      grainSum += weight * grain[p];
      weightSum += weight;
    }
  }
  // With no painted pixel both sums are 0, and 0 is returned without dividing.
  return F(weightSum > 0 ? grainSum / weightSum : grainSum);
}

}  // namespace gr::ClassicPainting
