/*
 * Turns a source picture into the colours, optical density and importance that a painting aims
 * for. Build picks palette and paper first, since the paper colour divides the source before
 * conversion to L*a*b*. It then reworks the three planes in place: shadows are tinted, importance
 * is measured, warm mid-tones are lifted, and lightness is smoothed and brightened. Density comes
 * last, from the final lightness. The order matters because each step reads what the previous ones
 * left in the planes, and masks such as chroma and hue are recomputed when they have gone stale.
 */
#include "core/watercolour/WcTarget.h"

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/brushes/Finish.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/watercolour/WcOptics.h"
#include "core/watercolour/WcPalette.h"

namespace gr {
namespace {

using Finish::Clamp01;
using Plane = std::vector<float>;

// Runs body(i) over [0, n) in the worker team's ranges; every pass here
// writes only the pixel it is given.
template <typename Body>
void EachPixel(int64_t n, const WcKit& kit, Body body) {
  kit.Team.ForRanges(n, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) body(i);
  });
}

// The plane is consumed by the blur, so callers that still need their values pass a copy.
Plane BlurBoth(Plane plane, int32_t width, int32_t height, double sigma, const WcKit& kit) {
  return kit.Blur(std::move(plane), width, height, sigma, sigma);
}

// Every step-th value of each plane, by columns and rows.
WcKit::Planes Sample(const WcKit::Planes& planes, int32_t width, int32_t height, int32_t step, int32_t& columns,
                     int32_t& rows) {
  // Rounding up keeps a partial last step: a width of 1,601 at step 2 gives 801 columns, the last
  // reading x = 1,600, which is still inside the row.
  columns = (width + step - 1) / step;
  rows = (height + step - 1) / step;
  const size_t n = static_cast<size_t>(columns) * rows;
  WcKit::Planes out;
  for (const Plane& plane : planes) {
    Plane sample(n);
    for (int32_t r = 0; r < rows; ++r) {
      const float* from = plane.data() + static_cast<size_t>(r) * step * width;
      float* to = sample.data() + static_cast<size_t>(r) * columns;
      for (int32_t x = 0; x < columns; ++x) to[x] = from[static_cast<size_t>(x) * step];
    }
    out.push_back(std::move(sample));
  }
  return out;
}

// The pixel loops index the planes without bounds checks, so sizes are settled here, before any
// work starts. More than three planes are accepted; the extra ones are not checked.
void CheckPlanes(const WcKit::Planes& planes, int32_t width, int32_t height, const char* what) {
  if (width <= 0 || height <= 0) throw ArgumentError(std::string(what) + " needs a picture of at least 1 x 1");
  const size_t n = static_cast<size_t>(width) * height;
  if (planes.size() < 3 || planes[0].size() != n || planes[1].size() != n || planes[2].size() != n) {
    throw ArgumentError(std::string(what) + " needs three planes of the picture's size");
  }
}

}  // namespace

// The factor is 180 / pi. Results run from -180 to 180, so bluish colours with negative b get
// negative hues and fall outside the warm band.
float WcTarget::Hue(float a, float b) { return F(FloatMath::Atan2(b, a) * 57.29577951308232); }

// Multiplies three linear ramps: hue rising from 28 to 36, chroma rising from 6 to 12, and hue
// falling from 70 to 78. For chroma 9 and hue 32 that is 0.5 x 0.5 x 1 = 0.25.
float WcTarget::WarmBand(float c, float h) {
  return (Clamp01((h - 28) * 0.125f) * Clamp01((c - 6) / 6)) * Clamp01((78 - h) * 0.125f);
}

void WcTarget::ForPixels(int64_t n, const std::function<void(int64_t)>& body, const WcKit& kit) {
  EachPixel(n, kit, body);
}

WcKit::Planes WcTarget::TargetColours(const WcKit::Planes& source, int64_t n, const std::array<double, 3>& paper,
                                      const WcKit& kit) {
  std::array<double, 3> divisor;
  // The floor keeps a black paper channel from causing a division by zero. With paper 0.8, a
  // source value of 0.4 becomes 0.5, and 0.9 saturates at 1.
  for (int32_t k = 0; k < 3; ++k) divisor[k] = std::max(0.001, paper[k]);
  WcKit::Planes lab;
  for (int32_t k = 0; k < 3; ++k) lab.push_back(ZeroedVector<float>(static_cast<size_t>(n)));
  EachPixel(n, kit, [&](int64_t i) {
    std::array<double, 3> v;
    for (int32_t k = 0; k < 3; ++k) v[k] = std::clamp(source[k][i] / divisor[k], 0.0, 1.0);
    const auto c = WcOptics::LabFromSrgb(v[0], v[1], v[2]);
    for (int32_t k = 0; k < 3; ++k) lab[k][i] = F(c[k]);
  });
  return lab;
}

std::vector<float> WcTarget::FocusMap(const WcKit::Planes& lab, int32_t width, int32_t height, const WcKit& kit) {
  CheckPlanes(lab, width, height, "the focus map");
  // Blur widths are stated for a long side of 2,000 pixels; at 1,000 pixels s is 0.5 and the
  // sigmas become 2 and 30.
  const double s = std::max(width, height) / 2000.0;
  WcKit::Planes fine, coarse;
  for (int32_t k = 0; k < 3; ++k) {
    fine.push_back(BlurBoth(CopiedVector(lab[k]), width, height, 4 * s, kit));
    coarse.push_back(BlurBoth(CopiedVector(lab[k]), width, height, 60 * s, kit));
  }
  std::vector<double> saliency = ZeroedVector<double>(static_cast<size_t>(width) * height);
  kit.Team.For(height, [&](int64_t y) {
    // Offsets from the centre are measured in units of 0.45 of the side. The middle of an edge
    // therefore lies at 1.11 and is weighted exp(-1.23), about 0.29, and a corner about 0.08.
    const double v = (y - 0.5 * height) / (0.45 * height);
    for (int64_t x = 0; x < width; ++x) {
      const int64_t i = y * width + x;
      const double u = (x - 0.5 * width) / (0.45 * width);
      const float dl = fine[0][i] - coarse[0][i];
      const float da = fine[1][i] - coarse[1][i];
      const float db = fine[2][i] - coarse[2][i];
      const float detail = std::sqrt(dl * dl + da * da + db * db) + WcOptics::Length(fine[1][i], fine[2][i]) * 0.3f;
      saliency[i] = StableMath::Exp(-(u * u + v * v)) * detail;
    }
  });
  // This blur makes a broad area of detail win over a single strong pixel when the maximum is
  // searched.
  saliency = kit.Blur(std::move(saliency), width, height, 40 * s, 40 * s);
  size_t focus = 0;
  for (size_t i = 1; i < saliency.size(); ++i)
    if (saliency[i] > saliency[focus]) focus = i;
  const int64_t cx = static_cast<int64_t>(focus % width);
  const int64_t cy = static_cast<int64_t>(focus / width);
  // The radius is 0.16 of the diagonal: a 1,600 x 1,200 picture has a diagonal of 2,000 and r =
  // 320. As spread is 2 r^2, r acts as the standard deviation, and the map falls to exp(-0.5),
  // about 0.61, at that distance.
  const double r = static_cast<double>(F(StableMath::Hypot(static_cast<float>(height), static_cast<float>(width)))) *
                   0.16;
  const double spread = r * (r * 2);
  std::vector<float> map = ZeroedVector<float>(saliency.size());
  kit.Team.For(height, [&](int64_t y) {
    for (int64_t x = 0; x < width; ++x) {
      const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      map[y * width + x] = F(StableMath::Exp(-static_cast<double>(d2) / spread));
    }
  });
  return map;
}

std::vector<float> WcTarget::DarkSpots(std::span<const float> lightness, int32_t width, int32_t height, double scale,
                                       const WcKit& kit) {
  if (width <= 0 || height <= 0 || lightness.size() != static_cast<size_t>(width) * height) {
    throw ArgumentError("the dark spots need a lightness plane of the picture's size");
  }
  // Written as !(scale > 0) so that NaN is refused as well; scale is a divisor below.
  if (!(scale > 0) || !std::isfinite(scale)) throw ArgumentError("the dark spots need a positive scale");
  const int64_t n = static_cast<int64_t>(width) * height;
  // Below full scale the top-hat runs on a coarser grid: scale 0.25 gives step 4, and 0.8 still
  // gives 2 because of the lower bound.
  const int32_t step = scale >= 1 ? 1 : std::max(2, RoundToInt32(1 / scale));
  int32_t sw = 0, sh = 0;
  const WcKit::Planes sampled = Sample({Plane(lightness.begin(), lightness.end())}, width, height, step, sw, sh);
  const Plane& sample = sampled[0];
  // The window is 120 pixels at scale 1, expressed in samples: at scale 0.5 the step is 2, so it
  // spans 30 samples.
  const int32_t size = std::max(3, RoundToInt32(scale * 120 / step));
  // Closing fills dark features narrower than the window with the lightness around them.
  // Subtracting the sample then leaves how much darker each feature is than its surroundings, and
  // roughly 0 elsewhere.
  Plane topHat = kit.Closing(std::span<const float>(sample), sw, sh, size);
  for (size_t i = 0; i < topHat.size(); ++i) topHat[i] -= sample[i];

  // The top-hat value of every pixel's sample cell.
  Plane depth = ZeroedVector<float>(static_cast<size_t>(n));
  WcKit::Mask dark = ZeroedVector<uint8_t>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) {
    const int64_t x = i % width, y = i / width;
    // Integer division maps a pixel to its sample cell; the rounded-up grid guarantees that the
    // cell exists for the last row and column too.
    depth[i] = topHat[(y / step) * sw + x / step];
    dark[i] = depth[i] > 18 ? 1 : 0;
  });
  dark = kit.MorphMask(kit.MorphMask(dark, width, height, 1, true), width, height, 1, false);
  int32_t count = 0;
  const std::vector<int32_t> labels = WcKit::LabelMask(dark, width, height, count);
  if (count == 0) return Plane(static_cast<size_t>(n), 0.0f);

  // Slot 0 stands for the background, so components use 1 .. count and the arrays need one more
  // entry.
  std::vector<double> area(count + 1, 0.0), sum(count + 1, 0.0);
  for (int64_t i = 0; i < n; ++i) {
    if (labels[i] == 0) continue;
    area[labels[i]] += 1;
    sum[labels[i]] += depth[i];
  }
  std::vector<double> score(count + 1, 0.0);
  std::vector<int32_t> eligible;
  const double smallest = 160 * scale * scale;
  // The limit is 3% of the picture, 24,000 pixels for 1,000 x 800. Having 0.03 in the middle makes
  // the whole product a double, so large sides cannot overflow an int.
  const double largest = width * 0.03 * height;
  for (int32_t c = 1; c <= count; ++c) {
    // Mean depth times the square root of the area balances contrast against size: depth 30 over
    // 400 pixels scores 600 and beats depth 50 over 100 pixels, which scores 500.
    score[c] = sum[c] / area[c] * std::sqrt(area[c]);
    if (area[c] >= smallest && area[c] <= largest) eligible.push_back(c);
  }
  // Equal scores stay in label order, so the choice of the six does not depend on the sort's
  // implementation.
  std::stable_sort(eligible.begin(), eligible.end(), [&](int32_t a, int32_t b) { return score[a] > score[b]; });
  if (eligible.size() > 6) eligible.resize(6);
  std::vector<uint8_t> kept(count + 1, 0);
  for (int32_t c : eligible) kept[c] = 1;

  WcKit::Mask spots = ZeroedVector<uint8_t>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) { spots[i] = kept[labels[i]] && labels[i] != 0 ? 1 : 0; });
  spots = kit.MorphMask(spots, width, height, std::max(1, ToInt32(4 * scale)), false);
  Plane mask = ZeroedVector<float>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) { mask[i] = spots[i] ? 1.0f : 0.0f; });
  mask = BlurBoth(std::move(mask), width, height, 2 * scale, kit);
  // The gain brings blurred values from 2/3 upward back to 1, so softening weakens mainly the rim;
  // 0.4 becomes 0.6.
  EachPixel(n, kit, [&](int64_t i) { mask[i] = std::clamp(1.5f * mask[i], 0.0f, 1.0f); });
  return mask;
}

WcTarget WcTarget::Build(const WcKit::Planes& source, int32_t width, int32_t height, double scale, int32_t seed,
                         const WcPicture* guide, double whiteBoost, const WcKit& kit) {
  CheckPlanes(source, width, height, "the target");
  if (guide != nullptr) CheckPlanes(guide->Planes, guide->W, guide->H, "the palette guide");
  if (!(scale > 0) || !std::isfinite(scale)) throw ArgumentError("the target needs a positive scale");
  const int64_t n = static_cast<int64_t>(width) * height;
  WcTarget target;

  // Palette and paper from the guide, sampled to 800 .. 1,599 on its long side.
  const WcKit::Planes& guidePlanes = guide != nullptr ? guide->Planes : source;
  const int32_t gw = guide != nullptr ? guide->W : width;
  const int32_t gh = guide != nullptr ? guide->H : height;
  // A guide shorter than 1,600 pixels on its long side is used whole, and one of 4,000 gets step 5
  // and 800 samples.
  const int32_t step = std::max(1, std::max(gw, gh) / 800);
  int32_t sw = 0, sh = 0;
  const WcKit::Planes sampled = Sample(guidePlanes, gw, gh, step, sw, sh);
  const WcPalette::Choice choice = WcPalette::Choose(sampled, sw, sh, seed, kit);
  target.Palette = choice.Pigments;
  target.Planes = TargetColours(source, n, choice.Paper, kit);
  // These are references into target.Planes, so writing through them changes the result itself,
  // and calls that take target.Planes see the changes.
  Plane& L = target.Planes[0];
  Plane& A = target.Planes[1];
  Plane& B = target.Planes[2];

  // Mid-tone colour weight and the local average colour it gives.
  Plane chroma = ZeroedVector<float>(static_cast<size_t>(n)), weight = ZeroedVector<float>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) {
    chroma[i] = WcOptics::Length(A[i], B[i]);
    // Lightness counts fully from 30 to 45 and not at all below 20 or above 55. Chroma 20 at
    // lightness 25 gives weight 20 x 0.5 = 10.
    weight[i] = (chroma[i] * Clamp01((L[i] - 20) / 10)) * Clamp01((55 - L[i]) / 10);
  });
  const double wide = 40 * scale;
  Plane weightBlur = BlurBoth(CopiedVector(weight), width, height, wide, kit);
  // Where no coloured mid-tone is near, the blurred weight is 0; the small addition keeps the
  // divisions below finite.
  EachPixel(n, kit, [&](int64_t i) { weightBlur[i] += 0.000001f; });
  Plane scratch = ZeroedVector<float>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) { scratch[i] = A[i] * weight[i]; });
  Plane meanA = BlurBoth(CopiedVector(scratch), width, height, wide, kit);
  EachPixel(n, kit, [&](int64_t i) { scratch[i] = B[i] * weight[i]; });
  Plane meanB = BlurBoth(CopiedVector(scratch), width, height, wide, kit);
  std::fill(scratch.begin(), scratch.end(), 1.0f);
  // Blurring a plane of ones shows what the blur does to a constant, borders included, so dividing
  // by it makes the threshold below independent of position.
  const Plane ones = BlurBoth(CopiedVector(scratch), width, height, wide, kit);

  Plane neutral = ZeroedVector<float>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) {
    // q is the confidence in the local colour: full once the mean weight reaches 3, half at 1.5.
    // Where colour is scarce, the averages fade to neutral.
    const float q = Clamp01(weightBlur[i] / (ones[i] * 3));
    meanA[i] = meanA[i] / weightBlur[i] * q;
    meanB[i] = q * (meanB[i] / weightBlur[i]);
    // Full for lightness up to 30 and chroma up to 2.5, gone at 40 and 4. It is taken before
    // ColourShadows receives the planes, so it describes the untinted colours.
    neutral[i] = Clamp01((40 - L[i]) / 10) * Clamp01((4 - chroma[i]) / 1.5f);
  });
  WcOptics::ColourShadows(target.Planes, meanA, meanB, 18, 2.5f, kit);

  // Neutral shadows take a slight warm tint.
  const double cos15 = StableMath::Cos(0.2617993877991494);
  const double sin15 = StableMath::Sin(0.2617993877991494);
  EachPixel(n, kit, [&](int64_t i) {
    const float g = neutral[i];
    // Must be computed before A is overwritten, since it needs the old chroma. At g = 1 a chroma
    // of 10 becomes 3.5 at a hue of 15 degrees, that is a = 3.38 and b = 0.91.
    const float k = (WcOptics::Length(A[i], B[i]) * 0.35f) * g;
    A[i] = F(static_cast<double>((1 - g) * A[i]) + k * cos15);
    B[i] = F(k * sin15 + static_cast<double>((1 - g) * B[i]));
  });

  target.Importance = FocusMap(target.Planes, width, height, kit);
  const Plane spots = DarkSpots(L, width, height, scale, kit);
  Plane& importance = target.Importance;
  EachPixel(n, kit, [&](int64_t i) {
    if (spots[i] > importance[i]) importance[i] = spots[i];
  });

  // Warm mid-tones are lifted towards the light warm tones around them.
  Plane hue = ZeroedVector<float>(static_cast<size_t>(n)), warm = ZeroedVector<float>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) {
    chroma[i] = WcOptics::Length(A[i], B[i]);
    hue[i] = Hue(A[i], B[i]);
    warm[i] = Clamp01((40 - chroma[i]) * 0.125f) * WarmBand(chroma[i], hue[i]);
    // Only clearly warm pixels keep their lightness, so the maximum filter below cannot pick up a
    // bright cold neighbour.
    scratch[i] = warm[i] > 0.5f ? L[i] : 0.0f;
  });
  // Setting the lowest bit makes the window odd, so it has a centre pixel: scale 0.5 gives 40,
  // then 41.
  const int32_t window = ToInt32(80 * scale) | 1;
  const Plane ceiling = BlurBoth(kit.MaxFilter(std::move(scratch), width, height, window), width, height,
                                 window * 0.25, kit);
  EachPixel(n, kit, [&](int64_t i) {
    // The goal is capped at 72, at 5 below the surrounding warm light and at 15 above the pixel
    // itself. Lightness 50 under a ceiling of 70 aims for 65, so d is 15; at full importance and
    // warmth l is 1 and the result is 59.75.
    const float t = std::min(std::min(72.0f, ceiling[i] - 5), L[i] + 15);
    const float d = t - L[i];
    // A goal below the present lightness makes d negative and l zero, so this step never darkens a
    // pixel.
    const float l = Clamp01((L[i] - 20) * 0.125f) * ((importance[i] * warm[i]) * Clamp01(d / 12));
    L[i] = (l * 0.65f) * d + L[i];
    // Colour is rebuilt from the hue and chroma stored earlier. A full lift turns the hue down by
    // 25 degrees and removes a quarter of the chroma.
    const double turned = (hue[i] - l * 25) * 0.017453292519943295;
    const float c = (1 - l * 0.25f) * chroma[i];
    A[i] = F(StableMath::Cos(turned)) * c;
    B[i] = F(StableMath::Sin(turned)) * c;
  });

  // A smoothed lightness scale, lighter in the mid-tones.
  Plane clamped = ZeroedVector<float>(static_cast<size_t>(n));
  EachPixel(n, kit, [&](int64_t i) { clamped[i] = std::clamp(L[i], 0.0f, 100.0f); });
  const Plane smooth = kit.Bilateral({clamped}, width, height, 12, 15 * scale)[0];
  scratch.assign(static_cast<size_t>(n), 0.0f);
  EachPixel(n, kit, [&](int64_t i) {
    scratch[i] = WarmBand(WcOptics::Length(A[i], B[i]), Hue(A[i], B[i])) * importance[i];
  });
  const Plane warmImportance = BlurBoth(std::move(scratch), width, height, 2 * scale, kit);

  target.Density = ZeroedVector<float>(static_cast<size_t>(n));
  const float boost = F(whiteBoost);
  EachPixel(n, kit, [&](int64_t i) {
    const float lb = smooth[i];
    const float u = Clamp01((lb - 25) / 30);
    // Warm important areas resist the general lightening, by at most 30%.
    const float k = (1 - F(warmImportance[i] * 0.3)) * u;
    const float p = F(StableMath::Pow(lb / 100, 0.6)) * 100;
    // Smoothed lightness is moved toward its brighter curve, then importance puts back the detail
    // lost in smoothing. With lb = 50 and k = 1 the curve gives 66; at importance 1 an original
    // value of 40 brings that to 56.
    float l = std::clamp((p - lb) * k + lb + importance[i] * (clamped[i] - lb), 0.0f, 100.0f);
    if (whiteBoost > 0) {
      // Extra white reaches only light, weakly coloured pixels: full from lightness 80 and chroma
      // 8 or less, none below 55 or above chroma 22. With v = 0.5, lightness 80 becomes 90 and
      // chroma halves.
      const float v = (boost * Clamp01((l - 55) / 25)) * Clamp01((22 - WcOptics::Length(A[i], B[i])) / 14);
      l = l + (100 - l) * v;
      A[i] = (1 - v) * A[i];
      B[i] = (1 - v) * B[i];
    }
    const float s = Clamp01((l - 30) / 25) * 0.25f + 1;
    A[i] = s * A[i];
    B[i] = s * B[i];
    L[i] = l;
    // Inverts the L* formula to relative luminance; the factor in the next statement turns the
    // natural logarithm into -log10. Lightness 50 gives 0.184 and density 0.73, and lightness 0
    // gives about 2.58.
    const double y = std::clamp(StableMath::Pow((static_cast<double>(l) + 16) / 116, 3), 0.0001, 1.0);
    const float density = F(StableMath::Log(y) * -0.4342944819032518);
    // Important areas lose up to 70% of their density as lightness goes from 72 to 84, which
    // leaves highlights there nearly bare.
    target.Density[i] = (1 - (importance[i] * 0.7f) * Clamp01((l - 72) / 12)) * density;
  });
  return target;
}

}  // namespace gr
