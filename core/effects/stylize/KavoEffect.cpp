/*
 * Runs a picture through a fixed chain of float filters that give it a painted look, with drawn
 * lines in variant 1. Create turns the sliders into Settings and starts one Run per call;
 * Run::Apply unpacks the straight colour into a shared array, lets each stage rework it in place,
 * and packs the result with the source's alpha. Each SetStage call must come before the stage
 * whose progress it describes. The live view can read the shared array while stages write it,
 * hence the atomic stores. Colour has a four-lane and a one-pixel path that must follow the same
 * operations.
 */
#include "core/effects/stylize/KavoEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/KavoLanes.h"
#include "core/image/LargeVectors.h"
#include "core/image/PairMath.h"
#include "core/image/StableMath.h"

namespace gr::KavoEffect {
namespace {

// 0 ... 1 to a byte; not-a-number gives 0.
inline uint8_t ToByte(float v) {
  const float c = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
  // Adding 0.5 before the cut rounds to the nearest byte: 0.5 becomes 127.5, then 128.
  return static_cast<uint8_t>(static_cast<int32_t>(c * 255.0f + 0.5f));
}

// A premultiplied pixel's straight colour, as PixelBuffer::ReadUnpremultiplied gives it.
inline uint32_t Straight(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  // Half of alpha is added so the division rounds: c = 64 at a = 128 gives 128. The minimum
  // catches a channel larger than its alpha, such as 120 at a = 100, which would give 306 and
  // spill into the next byte.
  auto straight = [a](uint32_t c) { return std::min<uint32_t>((c * 255 + a / 2) / a, 255); };
  return straight(p & 0xFF) | straight((p >> 8) & 0xFF) << 8 | straight((p >> 16) & 0xFF) << 16 | a << 24;
}

// Written so that not-a-number fails the first comparison and gives 0.
inline double Unit(double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; }

inline double Linearise(double u) {
  // Holding u to 0 ... 1 first keeps the power's base positive.
  u = Unit(u);
  return u <= 0.04045 ? u / 12.92 : StableMath::Pow((u + 0.055) / 1.055, 2.4);
}

inline double Encode(double v) {
  // FromLab can produce channels outside 0 ... 1 for strong colours. They are cut here, before the
  // power; the outer Unit catches rounding past the ends.
  v = Unit(v);
  return Unit(v <= 0.0031308 ? 12.92 * v : 1.055 * StableMath::Pow(v, 1.0 / 2.4) - 0.055);
}

// LabF is a cube root with a straight piece near zero, where the root would be too steep. LabG
// undoes it, and its limit 0.206893 is the cube root of 0.008856, so both switch at the same
// colour.
inline double LabF(double t) { return t > 0.008856 ? StableMath::Pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }
inline double LabG(double t) { return t > 0.206893 ? t * t * t : (t - 16.0 / 116.0) / 7.787; }

// The colour stage four pixels at once: each lane the double operations of
// the one-pixel functions above, in their order (StableMath's for the powers).
KAVO_WIDE [[gnu::always_inline]] inline __m256d Set(double v) { return _mm256_set1_pd(v); }
KAVO_WIDE [[gnu::always_inline]] inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
KAVO_WIDE [[gnu::always_inline]] inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
KAVO_WIDE [[gnu::always_inline]] inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
KAVO_WIDE [[gnu::always_inline]] inline __m256d Div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
// where ? a : b
KAVO_WIDE [[gnu::always_inline]] inline __m256d Pick(__m256d where, __m256d a, __m256d b) {
  // The blend instruction takes its second operand where the mask is set, hence b before a.
  return _mm256_blendv_pd(b, a, where);
}
// The ordered comparison is false for not-a-number, as the plain > is, so Unit4 sends such lanes
// to 0 just as Unit does.
KAVO_WIDE [[gnu::always_inline]] inline __m256d Greater(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }

KAVO_WIDE [[gnu::always_inline]] inline __m256d Unit4(__m256d v) {
  const __m256d one = Set(1.0), zero = _mm256_setzero_pd();
  return Pick(Greater(v, zero), Pick(_mm256_cmp_pd(v, one, _CMP_LT_OQ), v, one), zero);
}

// StableMath::Log for lanes of positive normal numbers; other lanes go to it
// one by one.
KAVO_WIDE inline __m256d Log4(__m256d x) {
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256i m = _mm256_and_si256(bits, _mm256_set1_epi64x(0xFFFFFFFFFFFFFll));
  // Splits x into f * 2^e with f near 1, so that the series below works on a small u. Lanes whose
  // fraction reaches the limit are halved and get one more in e: 1.25 stays f = 1.25 with e = 0,
  // while 1.75 becomes f = 0.875 with e = 1.
  const __m256i low = _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x6A09E667F3BCDll), m);
  __m256i e = _mm256_sub_epi64(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(1023));
  e = _mm256_add_epi64(e, _mm256_andnot_si256(low, _mm256_set1_epi64x(1)));
  const __m256i exponent =
      _mm256_blendv_epi8(_mm256_set1_epi64x(0x3FE0000000000000ll), _mm256_set1_epi64x(0x3FF0000000000000ll), low);
  const __m256d f = _mm256_castsi256_pd(_mm256_add_epi64(m, exponent));
  // StableMath's Log1pKernel.
  const __m256d u = Sub(f, Set(1.0));
  const __m256d s = Div(u, Add(u, Set(2.0)));
  const __m256d hu = Mul(u, Set(0.5));
  const __m256d hfsq = Mul(u, hu);
  const __m256d c3 = Mul(hu, hfsq);
  const __m256d z = Mul(s, s);
  const __m256d w = Mul(z, z);
  __m256d p = Add(Mul(w, Set(0.06555496093966279)), Set(0.05905179857823471));
  p = Add(Mul(p, w), Set(0.07692341923031541));
  p = Add(Mul(p, w), Set(0.11111111117771544));
  // The tiny constant goes in before the large one. Folded together they would round to the large
  // one alone, and the lanes would lose their last bits. The same holds for the pair around r.
  p = Add(Add(Mul(p, w), Set(7.017193254278944e-18)), Set(0.20000000000000073));
  __m256d q = Add(Mul(w, Set(0.04987082245921066)), Set(0.06665539663763492));
  q = Add(Mul(q, w), Set(0.09090908460171164));
  q = Add(Mul(q, w), Set(0.14285714285678625));
  __m256d r = Add(Mul(w, q), Set(1.8250737837400312e-17));
  r = Add(r, Mul(p, z));
  r = Add(r, Set(0.3333333333333333));
  __m256d t = Mul(Mul(Mul(Set(2.0), r), z), s);
  t = Add(t, c3);
  t = Sub(t, hfsq);
  t = Sub(t, Mul(c3, s));
  const __m256d log1p = Add(u, t);
  // AVX2 has no conversion from 64-bit integers to double, so the low halves of the four exponents
  // are gathered and converted as 32-bit values, which hold them easily.
  const __m128i e32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(e, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  const __m256d ed = _mm256_cvtepi32_pd(e32);
  // ln 2 is split in two, and its small part is added first so that it is not rounded away against
  // the large one.
  __m256d result = Add(Add(log1p, Mul(ed, Set(5.5459262969660605e-09))), Mul(ed, Set(0.693147175014019)));
  // Zero, negative, subnormal, infinite and not-a-number lanes.
  const __m256d normal = _mm256_and_pd(_mm256_cmp_pd(x, Set(2.2250738585072014e-308), _CMP_GE_OQ),
                                       _mm256_cmp_pd(x, Set(std::numeric_limits<double>::infinity()), _CMP_LT_OQ));
  // The bit split is meaningless for these lanes, so their results are replaced. One such lane
  // costs a store and a scalar call, which is why callers keep zeros out of Pow4.
  if (_mm256_movemask_pd(normal) != 15) {
    alignas(32) double lanes[4], values[4];
    _mm256_store_pd(lanes, result);
    _mm256_store_pd(values, x);
    const int mask = _mm256_movemask_pd(normal);
    for (int lane = 0; lane < 4; ++lane) {
      if (!(mask & (1 << lane))) lanes[lane] = StableMath::Log(values[lane]);
    }
    result = _mm256_load_pd(lanes);
  }
  return result;
}

// StableMath::Pow(a, b) for a b that is not a whole number.
KAVO_WIDE [[gnu::always_inline]] inline __m256d Pow4(const PairMath::Exponential& exp, __m256d a, double b) {
  // Computed as exp(b * log a), so a must be positive to stay on the fast path of Log4.
  return exp.Four(Mul(Log4(a), Set(b)));
}

KAVO_WIDE [[gnu::always_inline]] inline __m256d Linearise4(const PairMath::Exponential& exp, __m256d u) {
  u = Unit4(u);
  // Both pieces are computed for every lane and Pick keeps one. No lane needs replacing here, as
  // the base is at least 0.055 / 1.055, about 0.052.
  const __m256d curve = Pow4(exp, Div(Add(u, Set(0.055)), Set(1.055)), 2.4);
  return Pick(_mm256_cmp_pd(u, Set(0.04045), _CMP_LE_OQ), Div(u, Set(12.92)), curve);
}

KAVO_WIDE [[gnu::always_inline]] inline __m256d Encode4(const PairMath::Exponential& exp, __m256d v) {
  v = Unit4(v);
  const __m256d linear = _mm256_cmp_pd(v, Set(0.0031308), _CMP_LE_OQ);
  // Lanes of the linear part take the power of 1 and drop it.
  const __m256d curve = Sub(Mul(Set(1.055), Pow4(exp, Pick(linear, Set(1.0), v), 1.0 / 2.4)), Set(0.055));
  return Unit4(Pick(linear, Mul(Set(12.92), v), curve));
}

KAVO_WIDE [[gnu::always_inline]] inline __m256d LabF4(const PairMath::Exponential& exp, __m256d t) {
  const __m256d curved = Greater(t, Set(0.008856));
  // Black gives t = 0, which has no finite logarithm, so lanes on the straight piece take the root
  // of 1 and drop it.
  const __m256d root = Pow4(exp, Pick(curved, t, Set(1.0)), 1.0 / 3.0);
  return Pick(curved, root, Add(Mul(Set(7.787), t), Set(16.0 / 116.0)));
}

KAVO_WIDE [[gnu::always_inline]] inline __m256d LabG4(__m256d t) {
  return Pick(Greater(t, Set(0.206893)), Mul(Mul(t, t), t), Div(Sub(t, Set(16.0 / 116.0)), Set(7.787)));
}

// Pixels [0, end) of a row in fours (end a multiple of 4), as Run::Colour.
KAVO_WIDE void ColourWide(float* row, int32_t end, const Settings& settings, int32_t variant) {
  const PairMath::Exponential exp;
  for (int32_t x = 0; x < end; x += 4) {
    float* p = row + static_cast<size_t>(x) * 3;
    __m256d channel[3];
    // Turns four interleaved pixels into one vector per channel, blue at index 0 and red at index
    // 2.
    for (int c = 0; c < 3; ++c) channel[c] = _mm256_setr_pd(p[c], p[3 + c], p[6 + c], p[9 + c]);
    const __m256d r = Linearise4(exp, channel[2]), g = Linearise4(exp, channel[1]), b = Linearise4(exp, channel[0]);
    // Dividing by the row sum makes white come out as 1: 0.4124564 + 0.3575761 + 0.1804375 =
    // 0.95047.
    const __m256d x3 =
        Div(Add(Add(Mul(Set(0.4124564), r), Mul(Set(0.3575761), g)), Mul(Set(0.1804375), b)), Set(0.95047));
    const __m256d y3 = Add(Add(Mul(Set(0.2126729), r), Mul(Set(0.7151522), g)), Mul(Set(0.072175), b));
    const __m256d z3 =
        Div(Add(Add(Mul(Set(0.0193339), r), Mul(Set(0.119192), g)), Mul(Set(0.9503041), b)), Set(1.08883));
    const __m256d fx = LabF4(exp, x3), fy = LabF4(exp, y3), fz = LabF4(exp, z3);
    __m256d l = Sub(Mul(Set(116.0), fy), Set(16.0));
    __m256d a = Mul(Set(500.0), Sub(fx, fy));
    __m256d bb = Mul(Set(200.0), Sub(fy, fz));
    // The shift comes before the saturation and is scaled by it: -4 at a saturation of 1.15 moves
    // a grey to -4.6.
    a = Add(a, Set(settings.AShift));
    if (variant == 1) {
      const __m256d limit = Set(settings.ShadowLimit);
      const __m256d lifted =
          Add(l, Mul(Sub(Set(1.0), Div(l, limit)), Set(settings.ShadowLift)));
      l = Pick(_mm256_cmp_pd(l, limit, _CMP_LT_OQ), lifted, l);
    }
    const __m256d saturation = Set(settings.Saturation);
    a = Mul(saturation, a);
    bb = Mul(saturation, bb);
    // FromLab.
    const __m256d gy = Div(Add(l, Set(16.0)), Set(116.0));
    const __m256d gx = Add(gy, Div(a, Set(500.0)));
    const __m256d gz = Sub(gy, Div(bb, Set(200.0)));
    const __m256d cx = Mul(Set(0.95047), LabG4(gx)), cy = LabG4(gy), cz = Mul(Set(1.08883), LabG4(gz));
    const __m256d outR = Sub(Sub(Mul(Set(3.2404542), cx), Mul(Set(1.5371385), cy)), Mul(Set(0.4985314), cz));
    const __m256d outG = Add(Add(Mul(Set(-0.969266), cx), Mul(Set(1.8760108), cy)), Mul(Set(0.041556), cz));
    const __m256d outB = Add(Sub(Mul(Set(0.0556434), cx), Mul(Set(0.2040259), cy)), Mul(Set(1.0572252), cz));
    const __m256d encoded[3] = {Encode4(exp, outB), Encode4(exp, outG), Encode4(exp, outR)};
    for (int c = 0; c < 3; ++c) {
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, _mm256_cvtpd_ps(encoded[c]));
      for (int lane = 0; lane < 4; ++lane) {
        // The live view may load the same floats at this moment. Relaxed order is enough, since it
        // may show a mix of old and new pixels but needs each float whole.
        std::atomic_ref<float>(p[3 * lane + c]).store(lanes[lane], std::memory_order_relaxed);
      }
    }
  }
}

}  // namespace

// Starts from the defaults and overrides what the sliders reach. The sliders are held to 0 ...
// 100, and for the scaled values 50 is the neutral middle.
Settings MakeSettings(int32_t variant, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  Settings s;
  s.Saturation = variant == 1 ? 1.15f : 1.0f;
  const float q2 = static_cast<float>(std::clamp(p2, 0, 100));
  const float q4 = static_cast<float>(std::clamp(p4, 0, 100));
  const float q5 = static_cast<float>(std::clamp(p5, 0, 100));
  if (q2 == 0) s.BilateralPasses = 0;
  s.BrushScale = ParamScale(p1);
  // p2 drives both smoothing steps: 0, 50 and 100 give a PreBlur of 0.375, 0.75 and 1.125, and a
  // RangeSigma of 0, 0.2 and 0.4.
  s.PreBlur = 0.75f * (q2 / 100.0f + 0.5f);
  s.RangeSigma = q2 * 0.2f / 50.0f;
  if (variant == 0) s.StrokeLength = 10.8f * ParamScale(p3);
  // Below 50 the fine sharpening fades linearly, 0.79 at 25 and none at 0; from 50 up the default
  // 1.58 stays.
  if (variant == 0 && q4 < 50) s.SharpAmount = q4 * 1.58f / 50.0f;
  // Both halves reach 0 at 50: 25 gives -0.3 and 100 gives 1.5. Variant 1 keeps the default 0, so
  // Apply skips its second Unsharp.
  if (variant == 0) s.EdgeAmount = q4 >= 50 ? (q4 - 50) * 1.5f / 50.0f : (50 - q4) * -0.6f / 50.0f;
  // 50 leaves the variant's own saturation, 100 doubles it and 0 removes all colour.
  s.Saturation *= q5 / 50.0f;
  if (variant == 1) {
    // Lines reach full strength at 20 already. At 0 Apply does not compute them at all.
    s.LineStrength = std::min(1.0f, q4 / 20.0f);
    s.LineWidth = 1.1f * ParamScale(p3);
    // The two formulas meet at 0.006 for 50. Below it the threshold grows to 0.024 at 0, above it
    // falls to 0 at 100.
    s.LineThreshold = q4 < 50 ? 0.006f * static_cast<float>(StableMath::Pow(2.0, (50 - q4) / 25.0))
                              : 0.006f * (100 - q4) / 50.0f;
    s.LineSharpness = 160.0f * ParamScale(p4);
  }
  return s;
}

// ParallelRows divides by Width, so it is kept at 1 or more.
Run::Run(EffectContext& context, int32_t width) : Context(context), Width(std::max(1, width)) {}

void Run::SetStage(int32_t from, int32_t to) {
  From = from;
  To = to;
}

void Run::ParallelRows(int32_t rows, const std::function<void(int32_t)>& body) {
  // Wide pictures get fewer rows per chunk, so the time between checkpoints stays similar: 400
  // rows at a width of 1000, and never fewer than 8.
  const int32_t chunk = std::max(8, 400000 / Width);
  const WorkTeam team(Context.Cancel);
  for (int32_t start = 0; start < rows; start += chunk) {
    const int32_t end = std::min(rows, start + chunk);
    team.For(end - start, [&](int64_t i) { body(start + static_cast<int32_t>(i)); });
    Context.Checkpoint();
    // Maps the finished rows into the stage's range: 400 of 1000 rows in the stage 38 ... 70 give
    // 38 + 12 = 50.
    const int32_t progress =
        From + static_cast<int32_t>(static_cast<int64_t>(To - From) * end / std::max(rows, 1));
    // A stage may call this several times, as each bilateral pass can, and every call starts again
    // at From. Keeping the maximum stops the progress from running backwards.
    Highest = std::max(Highest, progress);
    if (Context.FullWidth <= 0) Context.ReportProgress(std::max(1, Highest));
  }
}

// White gives x, y and z of about 1 and so L* near 100 with a* and b* near 0; black gives L* = 0,
// as LabF(0) is 16 / 116.
std::array<double, 3> Run::ToLab(double blue, double green, double red) {
  const double r = Linearise(red), g = Linearise(green), b = Linearise(blue);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
  const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

std::array<double, 3> Run::FromLab(double l, double a, double b) {
  const double fy = (l + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  const double x = 0.95047 * LabG(fx), y = LabG(fy), z = 1.08883 * LabG(fz);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
  const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // Returned as blue, green, red, the order ToLab takes and the picture stores.
  return {Encode(bl), Encode(g), Encode(r)};
}

void Run::Colour(std::vector<float>& picture, int32_t w, int32_t h, const Settings& settings, int32_t variant) {
  const bool wide = Lanes::Wide();
  ParallelRows(h, [&](int32_t y) {
    float* row = &picture[static_cast<size_t>(y) * w * 3];
    // The wide path handles whole groups of four and the loop below the rest: at w = 10 pixels 0
    // to 7 go wide and 8 and 9 singly. Any difference between the paths would show in the last
    // columns.
    const int32_t end = wide ? w / 4 * 4 : 0;
    if (end > 0) ColourWide(row, end, settings, variant);
    for (int32_t x = end; x < w; ++x) {
      float* p = row + static_cast<size_t>(x) * 3;
      auto [l, a, b] = ToLab(p[0], p[1], p[2]);
      a += settings.AShift;
      // Lifts dark tones by an amount that fades out at the limit: with a limit of 40 and a lift
      // of 14.8, 0 becomes 14.8, 20 becomes 27.4, and 40 stays, so no step appears.
      if (variant == 1 && l < settings.ShadowLimit) l += (1 - l / settings.ShadowLimit) * settings.ShadowLift;
      const auto bgr = FromLab(l, settings.Saturation * a, settings.Saturation * b);
      for (int c = 0; c < 3; ++c) std::atomic_ref<float>(p[c]).store(static_cast<float>(bgr[c]), std::memory_order_relaxed);
    }
  });
}

void Run::PublishLive(std::shared_ptr<std::vector<float>> picture, int32_t w, int32_t h) {
  // The callback holds its own share of the picture, so the array outlives Apply for as long as
  // the callback exists.
  Context.LiveView = [picture, w, h] {
    const int32_t lw = std::max(1, w / 2), lh = std::max(1, h / 2);
    PixelBuffer view = NewPicture(lw, lh);
    for (int32_t y = 0; y < lh; ++y) {
      for (int32_t x = 0; x < lw; ++x) {
        // Takes every second pixel of every second row. Halving rounds down, so 2 * x stays inside
        // the row: w = 5 reads columns 0 and 2. A side of 1 still gives one pixel.
        float* p = &(*picture)[(static_cast<size_t>(2 * y) * w + 2 * x) * 3];
        uint32_t bgr[3];
        for (int c = 0; c < 3; ++c) {
          bgr[c] = ToByte(std::atomic_ref<float>(p[c]).load(std::memory_order_relaxed));
        }
        view.Pixels[static_cast<size_t>(y) * lw + x] = 0xFF000000u | (bgr[2] << 16) | (bgr[1] << 8) | bgr[0];
      }
    }
    return view;
  };
}

PixelBuffer Run::Apply(const PixelBuffer& source, int32_t variant, const Settings& settings, int32_t size,
                       int32_t cropX, int32_t cropY) {
  const int32_t w = source.Width, h = source.Height;
  // Negative sides are rejected before the casts, which would turn them into huge sizes.
  if (w < 0 || h < 0 || source.Pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
    throw ArgumentError("a " + std::to_string(w) + " x " + std::to_string(h) + " picture cannot hold " +
                        std::to_string(source.Pixels.size()) + " pixels");
  }
  // Leaves before anything indexes the first pixel of an empty array.
  if (w == 0 || h == 0) return PixelBuffer(w, h);
  // The chunk size must follow the picture actually processed.
  Width = w;
  auto shared = std::make_shared<std::vector<float>>(ZeroedVector<float>(static_cast<size_t>(w) * h * 3));
  std::vector<float>& picture = *shared;
  // The straight colour of each pixel; its alpha goes back on at the end.
  WorkTeam(Context.Cancel).For(h, [&](int64_t y) {
    const uint32_t* in = &source.Pixels[static_cast<size_t>(y) * w];
    float* out = &picture[static_cast<size_t>(y) * w * 3];
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = Straight(in[x]);
      for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<float>((p >> (8 * c)) & 255u) / 255.0f;
    }
  });
  // Published only once the unpacking is done, because that loop writes plain floats.
  PublishLive(shared, w, h);
  // Every sigma is multiplied by s, so the look follows the picture's size: a long side of 1138
  // gives 1 at a BrushScale of 1, and 2276 gives 2.
  const float s = static_cast<float>(size) / 1138.0f * settings.BrushScale;

  SetStage(0, 5);
  Blur(picture, w, h, 3, s * settings.PreBlur);
  SetStage(5, 30);
  if (settings.RangeSigma > 0) {
    for (int32_t pass = 0; pass < settings.BilateralPasses; ++pass) {
      Bilateral(picture, w, h, settings.RangeSigma, s * settings.SpatialSigma);
    }
  }
  SetStage(30, 38);
  // The tangents are taken from the smoothed picture and serve both Smear and FlowSmooth, so they
  // are given back only after the second of these.
  auto [tx, ty] = Tangents(picture, w, h, s * settings.TensorSigma);
  SetStage(38, 70);
  Smear(picture, w, h, cropX, cropY, tx, ty, settings, s);
  SetStage(70, 78);
  FlowSmooth(picture, w, h, 3, tx, ty, s * settings.FlowSigma);
  Recycle(std::move(tx));
  Recycle(std::move(ty));
  SetStage(78, 82);
  if (settings.SharpSigma > 0 && settings.SharpAmount != 0) {
    Unsharp(picture, w, h, s * settings.SharpSigma, settings.SharpAmount);
  }
  if (settings.EdgeSigma > 0 && settings.EdgeAmount != 0) {
    Unsharp(picture, w, h, s * settings.EdgeSigma, settings.EdgeAmount);
  }
  // Brings the filtered values back into 0 ... 1 before Lines and Colour read them.
  ParallelRows(h, [&](int32_t y) {
    float* row = &picture[static_cast<size_t>(y) * w * 3];
    for (int32_t i = 0; i < 3 * w; ++i) {
      std::atomic_ref<float>(row[i]).store(std::clamp(row[i], 0.0f, 1.0f), std::memory_order_relaxed);
    }
  });
  std::vector<float> lines;
  SetStage(82, 93);
  // Lines reads the picture before Colour changes it. An empty vector means no lines, and the
  // packing below then leaves the brightness alone.
  if (variant == 1 && settings.LineStrength > 0) lines = Lines(picture, w, h, settings, s);
  SetStage(93, 99);
  Colour(picture, w, h, settings, variant);
  PixelBuffer result = NewPicture(w, h);
  ParallelRows(h, [&](int32_t y) {
    const float* row = &picture[static_cast<size_t>(y) * w * 3];
    const uint32_t* in = &source.Pixels[static_cast<size_t>(y) * w];
    uint32_t* out = &result.Pixels[static_cast<size_t>(y) * w];
    for (int32_t x = 0; x < w; ++x) {
      // A line value of 1 leaves the pixel as it is and 0 darkens it by the full strength: at 0.5
      // it keeps half its brightness.
      const float dark = lines.empty() ? 1.0f : 1 - settings.LineStrength * (1 - lines[static_cast<size_t>(y) * w + x]);
      const uint32_t a = in[x] >> 24;
      uint32_t pixel = a << 24;
      // Puts the premultiplication back, rounding down: a byte of 200 at alpha 128 gives 100. The
      // product never exceeds alpha, so each channel stays inside its own byte.
      for (int c = 0; c < 3; ++c) pixel |= ToByte(row[3 * x + c] * dark) * a / 255u << (8 * c);
      out[x] = pixel;
    }
  });
  return result;
}

// The returned function keeps nothing but the variant; settings and Run are made afresh in each
// call, so calls share no state through it.
EffectFunc Create(int32_t variant) {
  return [variant](const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                   EffectContext& context) {
    int32_t size = std::max(source.Width, source.Height);
    // When the source is only a part, the scale comes from the whole picture's long side.
    // Otherwise strokes in a crop would be smaller than in the full result.
    if (context.FullWidth > 0 || context.PatchSource != nullptr) {
      const auto [fw, fh] = context.FullSize();
      size = std::max(size, std::max(fw, fh));
    }
    const int32_t cropX = context.FullWidth > 0 ? context.CropX : 0;
    const int32_t cropY = context.FullWidth > 0 ? context.CropY : 0;
    Settings settings = MakeSettings(variant, p1, p2, p3, p4, p5);
    // The run must use the seed that RecordSeed returns, not the default passed to it.
    settings.Seed = context.RecordSeed(settings.Seed);
    Run run(context, source.Width);
    return run.Apply(source, variant, settings, size, cropX, cropY);
  };
}

}  // namespace gr::KavoEffect

namespace {
// Objects at namespace scope, so both effects register during static initialisation without a call
// from elsewhere.
const gr::EffectRegistration watercolour{612, gr::KavoEffect::Create(0)};
const gr::EffectRegistration illustration{613, gr::KavoEffect::Create(1)};
}  // namespace
