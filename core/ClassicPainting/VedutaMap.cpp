/*
 * Derives a tone curve and a colour table from one picture. The constructor reduces the picture,
 * collects a luminance histogram and sets Low, Gain and Gamma from its percentiles. It then grades
 * a still smaller copy with that curve and hands the result, with the reference colours, to the
 * transfer that fills Lut. The three settings must be final before the grading loop reads them.
 */
#include "core/ClassicPainting/VedutaMap.h"

#include <algorithm>
#include <cmath>

#include "core/ClassicPainting/CpMath.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {

const BgrImage& VedutaMap::Fit(const BgrImage& picture, int limit, BgrImage& reduced) {
  // A 1600 x 1200 picture with limit 800 gives d = 0.5 and a copy of 800 x 600.
  const double d = static_cast<double>(limit) / std::max(picture.Width, picture.Height);
  if (d >= 1) return picture;
  const int w = std::max(2, RoundToInt32(picture.Width * d));
  const int h = std::max(2, RoundToInt32(picture.Height * d));
  reduced = CpMath::ShrinkBgr(picture, w, h);
  return reduced;
}

float VedutaMap::Percentile(float fraction, const std::array<int32_t, 256>& bins, int64_t count) {
  // With 1000 pixels and fraction 0.01 the goal is 10, so the bin holding the tenth darkest pixel
  // answers. A count of 0 makes the goal 0, which bin 0 already meets.
  const float goal = fraction * static_cast<float>(count);
  int64_t running = 0;
  for (int i = 0; i < 256; ++i) {
    running += bins[i];
    if (static_cast<float>(running) >= goal) return static_cast<float>(i) / 255;
  }
  return 1.0f;
}

float VedutaMap::Tone(float v, float low, float gain, float gamma) {
  return CpMath::Curve(std::clamp((v - low) * gain, 0.0f, 1.0f), gamma);
}

VedutaMap::VedutaMap(const BgrImage& picture) {
  BgrImage statistics;
  // The reference a may point into statistics, which therefore has to live as long as a is used.
  const BgrImage& a = Fit(picture, 800, statistics);

  std::array<int32_t, 256> bins{};
  for (int y = 0; y < a.Height; ++y) {
    const uint8_t* row = a.Data.data() + static_cast<size_t>(y) * static_cast<size_t>(a.Stride);
    for (int x = 0; x < a.Width; ++x) {
      const uint8_t* p = row + 3 * x;
      const double sum = static_cast<double>(static_cast<float>(p[2] / 255.0f)) * 0.299 +
                         static_cast<double>(static_cast<float>(p[1] / 255.0f)) * 0.587 +
                         static_cast<double>(static_cast<float>(p[0] / 255.0f)) * 0.114;
      const float l = static_cast<float>(sum) * 255.0f;
      ++bins[std::min(255, static_cast<int>(l))];
    }
  }
  const int64_t count = static_cast<int64_t>(a.Width) * a.Height;
  const float p1 = Percentile(0.01f, bins, count);
  const float p50 = Percentile(0.5f, bins, count);
  const float p99 = Percentile(0.99f, bins, count);
  // With p1 = 0.1 and p99 = 0.9, Low is 0.06, top is raised to 0.95 and Gain is 0.97 / 0.89, about
  // 1.09. The floor of 0.2 on the range limits Gain to 4.85 for flat pictures.
  Low = static_cast<float>(p1 * 0.6);
  const float top = std::max(0.95f, p99);
  Gain = static_cast<float>(0.97 / std::max(0.2, static_cast<double>(top - Low)));
  const float m = static_cast<float>(std::clamp(static_cast<double>(Gain * (p50 - Low)), 0.05, 0.95));
  // The exponent would bring the stretched median m to 0.35, but the clamp permits only a slight
  // lift: m = 0.3 asks for 0.87 and gets 0.93, and m of 0.35 or more gives 1. Keeping m below 1
  // keeps the divisor away from zero.
  Gamma = static_cast<float>(
      std::clamp(StableMath::Log(0.35) / StableMath::Log(static_cast<double>(m)), 0.93, 1.0));

  // The colours of a small copy through the tone curve, red first.
  BgrImage small;
  const BgrImage& c = Fit(a, 200, small);
  std::vector<uint8_t> graded(static_cast<size_t>(c.Width) * static_cast<size_t>(c.Height) * 3);
  size_t j = 0;
  for (int y = 0; y < c.Height; ++y) {
    const uint8_t* row = c.Data.data() + static_cast<size_t>(y) * static_cast<size_t>(c.Stride);
    for (int x = 0; x < c.Width; ++x, ++j) {
      for (int k = 0; k < 3; ++k) {
        const double v = row[3 * x + 2 - k] * (1.0 / 255);
        const float t = static_cast<float>(std::clamp((v - Low) * Gain, 0.0, 1.0));
        graded[3 * j + k] = static_cast<uint8_t>(RoundToInt32(StableMath::Pow(t, Gamma) * 255));
      }
    }
  }

  const std::vector<uint8_t> reference = OldPaintings::LoadResource("CanalettoPalette.bin");
  std::vector<uint32_t> unused;
  Lut = PaletteTransfer::Transfer(PaletteTransfer::ToOklabList(graded), PaletteTransfer::ToOklabList(reference),
                                  100, 35, 40, 45, unused);
}

}  // namespace gr::ClassicPainting
