/*
 * Corrects a picture in two stages: an optional pass that pushes each pixel's luma away from the
 * mean of its surroundings, then one colour matrix joined with either a blur or a sharpening. The
 * first stage works on an integer luma plane and scales the three colour channels by one common
 * ratio, and the second builds image filters and returns a new picture. The first stage's picture
 * is shared with the live view before the second reads it.
 */
#include "core/effects/photolab/Adjustments.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/image/ColourFilter.h"
#include "core/image/ImageFilters.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SmallBlur.h"
#include "core/image/SmoothEdges.h"

namespace gr::Adjustments {
namespace {

int32_t Channel(uint32_t pixel, int shift) { return static_cast<int32_t>((pixel >> shift) & 0xFFu); }

// The weights add up to 256, so the shift by 8 leaves a grey pixel at its own level and white at
// 255.
int32_t Luma(uint32_t pixel) { return (77 * Channel(pixel, 16) + 150 * Channel(pixel, 8) + 29 * Channel(pixel, 0)) >> 8; }

}  // namespace

// Contrast and luminosity act first and saturation mixes their result. Settings within 0.001 of
// neutral are skipped, so a neutral call yields the exact identity matrix.
std::array<float, 20> ColorMatrix(float luminosity, float contrast, float saturation) {
  float s = 1, o = 0;
  if (std::abs(contrast - 1.0f) > 0.001f) {
    s = contrast;
    // Keeps mid-grey fixed: contrast 1.5 gives the offset -0.25, and 0.5 becomes 0.75 - 0.25 =
    // 0.5.
    o = (1.0f - contrast) * 0.5f;
  }
  if (std::abs(luminosity) > 0.001f) o += luminosity;
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (std::abs(saturation - 1.0f) > 0.001f) {
    const float w[3] = {0.213f, 0.715f, 0.072f};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] = (1.0f - saturation) * w[j] + (i == j ? saturation : 0.0f);
    }
  }
  std::array<float, 20> rows{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rows[5 * i + j] = m[i][j] * s;
    // The offset passes through the saturation mix too. Each row of m sums to 1 up to rounding, so
    // greys stay grey at any saturation.
    rows[5 * i + 4] = o * (m[i][0] + m[i][1] + m[i][2]);
  }
  rows[18] = 1;
  return rows;
}

// At most one of the two fields becomes non-zero: 45 gives sigma 1, 80 gives gain 1, and 50 leaves
// both at 0.
BlurSharpen SplitBlurSharpen(int32_t value) {
  BlurSharpen split;
  if (value < 50) split.Sigma = static_cast<float>(50 - value) / 5.0f;
  if (value > 50) split.Gain = static_cast<float>(value - 50) / 30.0f;
  return split;
}

PixelBuffer Tone(const PixelBuffer& picture, float luminosity, float contrast, float saturation,
                 int32_t blurSharpen, bool decalEdges) {
  const BlurSharpen split = SplitBlurSharpen(blurSharpen);
  const ImageFilters::FilterPtr colour =
      ImageFilters::ColourFilterImage(ColourFilter::Matrix(ColorMatrix(luminosity, contrast, saturation)));
  if (split.Sigma > 0.0f) {
    // Values 41 to 49 give a sigma below 2 and take this path. In both blur paths the colour
    // matrix runs before the blur.
    if (split.Sigma < 2.0f) return SmallBlur::Blur(Resample::ApplyFilter(picture, *colour), split.Sigma, decalEdges);
    const TileMode tile = decalEdges ? TileMode::Decal : TileMode::Clamp;
    return Resample::ApplyFilter(picture, *ImageFilters::Blur(split.Sigma, split.Sigma, tile, colour));
  }
  if (split.Gain > 0.0f) {
    const float g = split.Gain;
    // The nine weights sum to 1, so flat areas keep their level. Gain 1 gives a centre of 5 and
    // four neighbours of -1.
    const std::array<float, 9> kernel{0, -g, 0, -g, 1 + 4 * g, -g, 0, -g, 0};
    return Resample::ApplyFilter(picture, *ImageFilters::Convolution3x3(kernel, 1, 0, TileMode::Clamp, true, colour));
  }
  return Resample::ApplyFilter(picture, *colour);
}

// Each pass keeps a running sum, so the cost per value does not grow with the radius. The first
// pass writes to across and the second reads only from there, which lets it overwrite plane.
void BoxBlur(std::vector<int32_t>& plane, int32_t width, int32_t height, int32_t radius, const WorkTeam& team) {
  if (width <= 0 || height <= 0) return;
  const int32_t window = 2 * radius + 1;
  std::vector<int32_t> across = ZeroedVector<int32_t>(plane.size());
  team.For(height, [&](int64_t y) {
    const int32_t* in = plane.data() + static_cast<size_t>(y) * width;
    int32_t* out = across.data() + static_cast<size_t>(y) * width;
    auto at = [&](int32_t x) { return in[std::clamp(x, 0, width - 1)]; };
    int64_t sum = 0;
    for (int32_t k = -radius; k <= radius; ++k) sum += at(k);
    for (int32_t x = 0; x < width; ++x) {
      out[x] = static_cast<int32_t>(sum / window);
      // The mean is stored before the window slides. For 10, 20, 40 and radius 1 the sums are 40,
      // 70 and 100, giving 13, 23 and 33.
      sum += at(x + radius + 1) - at(x - radius);
    }
  });
  // Columns are summed in blocks of up to 64, so memory is read along rows. Each block writes only
  // its own columns; a width of 130 makes three blocks, the last two columns wide.
  constexpr int32_t block = 64;
  team.For((width + block - 1) / block, [&](int64_t b) {
    const int32_t first = static_cast<int32_t>(b) * block;
    const int32_t n = std::min(block, width - first);
    int64_t sums[block] = {};
    auto row = [&](int32_t y) { return across.data() + static_cast<size_t>(std::clamp(y, 0, height - 1)) * width + first; };
    for (int32_t k = -radius; k <= radius; ++k) {
      const int32_t* r = row(k);
      for (int32_t c = 0; c < n; ++c) sums[c] += r[c];
    }
    for (int32_t y = 0; y < height; ++y) {
      int32_t* out = plane.data() + static_cast<size_t>(y) * width + first;
      const int32_t* enter = row(y + radius + 1);
      const int32_t* leave = row(y - radius);
      for (int32_t c = 0; c < n; ++c) {
        out[c] = static_cast<int32_t>(sums[c] / window);
        sums[c] += enter[c] - leave[c];
      }
    }
  });
}

// The parameter widens the neighbourhood, steepens the difference and raises the share of the
// effect together: 50 gives radius 10, k 2 and amount 0.5.
PixelBuffer Structure(const PixelBuffer& source, int32_t structure, const EffectContext& context) {
  const int32_t p = structure;
  const int32_t radius = p / 10 + 5;
  const float k = static_cast<float>(p) / 50.0f + 1.0f;
  const float amount = std::min(static_cast<float>(p) / 100.0f, 1.0f);
  const int32_t w = source.Width, h = source.Height;
  const WorkTeam team(context.Cancel);
  std::vector<int32_t> luma = ZeroedVector<int32_t>(source.Pixels.size());
  team.For(h, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) luma[i] = Luma(source.Pixels[i]);
  });
  context.StageCheckpoint(15);
  // BoxBlur overwrites its plane, and the loop below needs both the original luma and the mean.
  std::vector<int32_t> blurred = luma;
  BoxBlur(blurred, w, h, radius, team);
  context.StageCheckpoint(40);
  PixelBuffer result(w, h);
  team.For(h, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
      const int32_t l = luma[i];
      const float d = static_cast<float>(l - blurred[i]) / 255.0f;
      // Pixels brighter than their surroundings get half the push of darker ones.
      const float scaled = d > 0.0f ? d * k * 0.5f : d * k;
      const float e = std::clamp(scaled + 0.5f, 0.0f, 1.0f);
      const float f = static_cast<float>(l) / 255.0f;
      // An overlay blend in which e = 0.5 returns f, so a pixel equal to its neighbourhood mean
      // does not change. With parameter 50, luma 100 and mean 151, d is -0.2, e is 0.1 and the
      // target is 20; half of that change gives luma 60 and ratio 0.6.
      const float t = f < 0.5f ? 2.0f * f * e : 1.0f - 2.0f * (1.0f - f) * (1.0f - e);
      const int32_t target = RoundToInt32(t * 255.0f);
      const int32_t delta = RoundToInt32(static_cast<float>(target - l) * amount);
      // Luma 0 has no ratio to form, so such a pixel keeps its channels.
      const float ratio = l > 0 ? static_cast<float>(l + delta) / static_cast<float>(l) : 1.0f;
      const uint32_t p0 = source.Pixels[i];
      const int32_t a = static_cast<int32_t>(p0 >> 24);
      uint32_t out = static_cast<uint32_t>(a) << 24;
      for (int shift : {16, 8, 0}) {
        // Kept within the alpha, so the pixel stays a valid premultiplied one.
        const int32_t c = std::clamp(RoundToInt32(static_cast<float>(Channel(p0, shift)) * ratio), 0, 255);
        out |= static_cast<uint32_t>(std::min(c, a)) << shift;
      }
      result.Pixels[i] = out;
    }
  });
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  // A parameter of 0 or less skips the structure pass and starts from a plain copy. The live view
  // shares this buffer, and Tone writes its result to another one.
  auto stage = std::make_shared<PixelBuffer>(p4 > 0 ? Structure(source, p4, context) : source.Clone());
  context.SetLiveView(stage);
  context.StageCheckpoint(90);
  // The neutral value is 50 for all three: 100 gives a luminosity offset of 0.25 and doubles
  // contrast or saturation, while 0 gives an offset of -0.25 and factors of 0.
  const float luminosity = static_cast<float>((p1 - 50) / 200.0);
  const float contrast = static_cast<float>(p2 / 50.0);
  const float saturation = static_cast<float>(p3 / 50.0);
  PixelBuffer result = Tone(*stage, luminosity, contrast, saturation, p5, false);
  if (context.SmoothEdges.value_or(false)) result = SmoothEdges::Apply(std::move(result), context.Cancel);
  return result;
}

}  // namespace gr::Adjustments

namespace {
const gr::EffectRegistration registration{401, &gr::Adjustments::Apply};
}  // namespace
