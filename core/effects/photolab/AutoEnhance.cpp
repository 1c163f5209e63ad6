/*
 * Enhances a copy of the picture in place, in three passes: smoothing of blue areas, a tone curve
 * with a saturation lift, and local contrast. The curve comes from the luma histogram of the
 * untouched picture, while each pass reads the pixels the one before it left. One byte plane is
 * reused as the input of every blur, so the passes cannot overlap. Inside a pass the rows run in
 * parallel, and each row writes only its own range.
 */
#include "core/effects/photolab/AutoEnhance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr::AutoEnhance {
namespace {

constexpr double Pi = std::numbers::pi;

// Every byte the correction makes: rounded, ties to even, within 0..255.
uint8_t ByteOf(double value) { return static_cast<uint8_t>(std::clamp(RoundEven(value), 0.0, 255.0)); }

int32_t Red(uint32_t p) { return static_cast<int32_t>((p >> 16) & 0xFFu); }
int32_t Green(uint32_t p) { return static_cast<int32_t>((p >> 8) & 0xFFu); }
int32_t Blue(uint32_t p) { return static_cast<int32_t>(p & 0xFFu); }

// The weights sum to 1 and the result is a whole number from 0 to 255, so it can index the
// histogram and the tone table directly.
int32_t LumaOf(uint32_t p) { return ByteOf(0.299 * Red(p) + 0.587 * Green(p) + 0.114 * Blue(p)); }

// A pixel from its channels, each held at or below the alpha so that the
// pixel stays a valid premultiplied one (opaque pixels are not affected).
uint32_t Pack(uint32_t alpha, uint8_t r, uint8_t g, uint8_t b) {
  const auto a = static_cast<uint8_t>(alpha);
  return alpha << 24 | static_cast<uint32_t>(std::min(r, a)) << 16 | static_cast<uint32_t>(std::min(g, a)) << 8 |
         static_cast<uint32_t>(std::min(b, a));
}

// Runs body(first, last) for each row's pixel range.
void ForRows(const PixelBuffer& picture, const std::function<void(size_t, size_t)>& body) {
  // Bodies may run at the same time, so each may write only inside the range it is given.
  const auto width = static_cast<size_t>(picture.Width);
  WorkTeam().For(picture.Height, [&](int64_t y) {
    const size_t first = static_cast<size_t>(y) * width;
    body(first, first + width);
  });
}

// Holds the centre weight and one side of a symmetric kernel. The side weights count twice in the
// sum, so the full 11 taps add up to 1 and a flat area keeps its value.
std::array<double, 6> Weights() {
  std::array<double, 6> w{};
  double sum = 0;
  for (int i = 0; i <= 5; ++i) {
    w[i] = std::exp(-static_cast<double>(i * i) / 8);
    sum += i == 0 ? w[i] : 2 * w[i];
  }
  for (double& weight : w) weight /= sum;
  return w;
}

// Blurs one channel at a time and blends it in where the pixel is clearly blue. The test reads the
// current pixels, so the green and red passes see the blue that the first pass has already
// smoothed; another channel order would select other pixels.
void SmoothSky(PixelBuffer& out, std::vector<uint8_t>& plane) {
  for (int shift : {0, 8, 16}) {  // blue, green, red
    ForRows(out, [&](size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) plane[i] = static_cast<uint8_t>((out.Pixels[i] >> shift) & 0xFFu);
    });
    const std::vector<uint8_t> blurred = LocalContrast(plane, out.Width, out.Height);
    ForRows(out, [&](size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        const uint32_t p = out.Pixels[i];
        const int32_t b = Blue(p), top = std::max(Red(p), Green(p));
        // Blue must be above 110 and lead the larger of red and green by more than 20.
        if (b <= 110 || b <= top + 20) continue;
        const double e = plane[i], f = blurred[i];
        // The blend fades in as the lead grows from 20 to 40, which avoids a hard border around
        // the area.
        double d = std::clamp((b - top - 20) / 20.0, 0.0, 1.0);
        // Differences from the blur of up to 15 count fully and those of 25 or more not at all, so
        // strong edges survive. Blue 200 with top 170 and blur 180 gives 0.5 * 0.5 = 0.25, and the
        // new blue is 195.
        d *= std::clamp((25 - std::abs(e - f)) / 10, 0.0, 1.0);
        if (d <= 0) continue;
        const uint32_t channel = ByteOf(d * f + (1 - d) * e);
        out.Pixels[i] = (p & ~(0xFFu << shift)) | channel << shift;
      }
    });
  }
}

void ToneAndSaturation(PixelBuffer& out, const std::array<uint8_t, 256>& table) {
  ForRows(out, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const uint32_t p = out.Pixels[i];
      const int32_t y = LumaOf(p);
      // Avoids dividing by a luma of 0. Faint colours whose luma rounds to 0, such as a blue of 4
      // alone, become black with their alpha kept.
      if (y == 0) {
        out.Pixels[i] = p & 0xFF000000u;
        continue;
      }
      const double b = table[y], ratio = b / y;
      // The lift combines a part that shrinks towards white with a hump in the midtones: b = 100
      // gives about 1.19.
      double s = 1 + (255 - b) * 0.08 / 255 + std::sin(b * Pi / 255) * 0.15;
      // The lift fades out between 120 and 160, so brighter pixels are only scaled by the tone
      // ratio.
      if (b > 120) s = 1 + (s - 1) * std::max(0.0, (160 - b) / 40);
      // Moves the scaled channel away from the grey level b by the factor s; with s = 1 it is just
      // c * ratio.
      auto channel = [&](int32_t c) { return ByteOf(b + (c * ratio - b) * s); };
      out.Pixels[i] = Pack(p >> 24, channel(Red(p)), channel(Green(p)), channel(Blue(p)));
    }
  });
}

// Takes the luma after the tone pass, compares it with its blur and scales all three channels by
// the resulting ratio.
void AddLocalContrast(PixelBuffer& out, std::vector<uint8_t>& plane) {
  ForRows(out, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) plane[i] = static_cast<uint8_t>(LumaOf(out.Pixels[i]));
  });
  const std::vector<uint8_t> blurred = LocalContrast(plane, out.Width, out.Height);
  ForRows(out, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const double y = plane[i];
      if (y <= 0) continue;
      // The strength of 0.6 falls to 0 between luma 180 and 255, which protects highlights. Luma
      // 100 over a blur of 80 becomes 112, a ratio of 1.12.
      const double c = std::clamp(y + (y - blurred[i]) * 0.6 * std::max(0.0, 1 - std::max(0.0, y - 180) / 75), 1.0,
                                  255.0);
      const double ratio = std::min(4.0, c / y);
      const uint32_t p = out.Pixels[i];
      out.Pixels[i] = Pack(p >> 24, ByteOf(Red(p) * ratio), ByteOf(Green(p) * ratio), ByteOf(Blue(p) * ratio));
    }
  });
}

}  // namespace

std::array<uint8_t, 256> LevelsCurve(const std::array<uint32_t, 256>& histogram, int64_t pixelCount) {
  // At least one pixel is required, otherwise an empty first bin would already reach the clip
  // point in a small picture.
  const int64_t clip = std::max<int64_t>(1, static_cast<int64_t>(RoundEven(pixelCount * 0.002)));
  int low = 0, high = 255;
  int64_t count = 0;
  for (int i = 0; i < 256; ++i) {
    count += histogram[i];
    if (count >= clip) {
      low = i == 255 ? 0 : i;
      break;
    }
  }
  count = 0;
  for (int j = 255; j >= 0; --j) {
    count += histogram[j];
    if (count >= clip) {
      high = j;
      break;
    }
  }
  // A picture of a single level has no range to stretch, and dividing by high - low would fail, so
  // the full range is used.
  if (low >= high) low = 0, high = 255;

  std::array<uint8_t, 256> table{};
  for (int k = 0; k < 256; ++k) {
    const double g = std::clamp(static_cast<double>(k - low) / (high - low), 0.0, 1.0);
    // The bend is 0 at both ends and in the middle, negative below 0.5 and positive above. For g =
    // 0.25 it starts at -0.099, is softened to -0.037 and lifted to -0.017, so the table holds 59.
    double d = (2 * g - 1) * std::sin(g * Pi) * 0.28;
    if (g < 0.5 && d < 0) d *= g * 1.5;  // darkens the shadows more gently
    if (g < 0.45) d += std::sin(g * Pi / 0.45) * 0.02;  // lifts the deep shadows a little
    if (g > 0.6 && d > 0) d *= 1 - (g - 0.6) / 0.4;  // no brightening at the very top
    table[k] = ByteOf(std::clamp(g + d, 0.0, 1.0) * 255);
  }

  if (pixelCount <= 0) return table;
  double sum = 0, mapped = 0;
  for (int k = 0; k < 256; ++k) {
    sum += static_cast<double>(k) * histogram[k];
    mapped += static_cast<double>(histogram[k]) * table[k];
  }
  const double mean = sum / static_cast<double>(pixelCount), meanAfter = mapped / static_cast<double>(pixelCount);
  // The pull-back starts at a mean of 135 and is complete at 185. With mean 160 and a mapped mean
  // of 170, w is 0.5 and the factor 165/170 brings the mapped mean to about 165.
  const double w = std::clamp((mean - 135) / 50, 0.0, 1.0);
  if (w > 0 && meanAfter > mean && meanAfter > 0.5) {
    // A bright picture gets part of the curve's brightening taken back.
    const double factor = (w * (mean - meanAfter) + meanAfter) / meanAfter;
    for (uint8_t& value : table) value = ByteOf(value * factor);
  }
  return table;
}

// Returns only the blurred plane; the callers do the blending. The blur runs across and then down,
// rounding to bytes in between, and the second pass reads up to five rows either side, so the
// whole first pass must be finished before it.
std::vector<uint8_t> LocalContrast(const std::vector<uint8_t>& plane, int32_t width, int32_t height) {
  static const std::array<double, 6> w = Weights();
  const auto wide = static_cast<size_t>(width);
  std::vector<uint8_t> across = ZeroedVector<uint8_t>(plane.size()), out = ZeroedVector<uint8_t>(plane.size());
  const WorkTeam team;
  team.For(height, [&](int64_t y) {
    const uint8_t* row = plane.data() + static_cast<size_t>(y) * wide;
    uint8_t* into = across.data() + static_cast<size_t>(y) * wide;
    for (int32_t x = 0; x < width; ++x) {
      double value = w[0] * row[x];
      for (int i = 1; i <= 5; ++i) value += w[i] * (row[std::max(x - i, 0)] + row[std::min(x + i, width - 1)]);
      into[x] = ByteOf(value);
    }
  });
  team.For(height, [&](int64_t y) {
    const auto row = static_cast<int32_t>(y);
    uint8_t* into = out.data() + static_cast<size_t>(y) * wide;
    for (int32_t x = 0; x < width; ++x) {
      auto at = [&](int32_t r) { return across[static_cast<size_t>(std::clamp(r, 0, height - 1)) * wide + x]; };
      double value = w[0] * at(row);
      for (int i = 1; i <= 5; ++i) value += w[i] * (at(row - i) + at(row + i));
      into[x] = ByteOf(value);
    }
  });
  return out;
}

PixelBuffer Apply(const PixelBuffer& picture) {
  PixelBuffer out = picture.Clone();
  if (out.Pixels.empty()) return out;
  std::array<uint32_t, 256> histogram{};
  for (uint32_t p : out.Pixels) ++histogram[LumaOf(p)];
  const std::array<uint8_t, 256> table = LevelsCurve(histogram, static_cast<int64_t>(out.Pixels.size()));
  // One plane serves the three channel passes and the luma pass.
  std::vector<uint8_t> plane = ZeroedVector<uint8_t>(out.Pixels.size());
  // The sky goes first so that the later passes do not amplify its noise, and local contrast goes
  // last because it measures the luma the tone curve produced.
  SmoothSky(out, plane);
  ToneAndSaturation(out, table);
  AddLocalContrast(out, plane);
  return out;
}

}  // namespace gr::AutoEnhance
