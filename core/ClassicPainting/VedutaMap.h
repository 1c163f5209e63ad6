// The veduta tone map of one painting: a tone curve that stretches the
// picture's own luminance range and a colour table onto the reference colours
// the program carries ("CanalettoPalette.bin"). Built once from the whole
// picture and only read afterwards, also by several row bands at once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/image/BgrImage.h"

namespace gr::ClassicPainting {

class VedutaMap {
 public:
  // 33 x 33 x 33 sRGB triples, red outermost.
  static constexpr int LutSide = 33;

  // The map of a picture of any size (reduced to 800 pixels on its long side
  // for the statistics and to 200 for the colours).
  explicit VedutaMap(const BgrImage& picture);

  // The picture itself when its long side is at most limit, else a reduced
  // copy kept in reduced (at least 2 x 2).
  static const BgrImage& Fit(const BgrImage& picture, int limit, BgrImage& reduced);
  // The first bin / 255 whose running count reaches fraction x count, else 1.
  static float Percentile(float fraction, const std::array<int32_t, 256>& bins, int64_t count);
  // Channel value through the tone curve of these settings.
  static float Tone(float v, float low, float gain, float gamma);

  std::vector<float> Lut;
  // Tone curve t(v) = clamp((v - Low) x Gain, 0, 1) ^ Gamma.
  float Low = 0;
  float Gain = 1;
  float Gamma = 1;
};

}  // namespace gr::ClassicPainting
