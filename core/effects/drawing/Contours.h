// The contour lines of a picture: a hysteresis edge tracer (blur, Sobel,
// thinning along the gradient, two thresholds that also compare a pixel with
// the mean gradient of its neighbourhood, 8-connected chains with a minimum
// length), and an ink stage that stamps soft marks along the kept chains into
// a byte map. Several drawing and painting effects share it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

// The result of one trace; per-pixel arrays are row-major, index y * Width + x.
class Contours {
 public:
  // 1 where the pixel belongs to a kept chain.
  std::vector<uint8_t> Edge;
  // The gradient magnitude where the pixel is a local maximum along its
  // gradient and at least the low threshold, else 0; 0 on the border.
  std::vector<int32_t> Strength;
  // Sobel gradients of the grey picture (right minus left, bottom minus top);
  // 0 on the border.
  std::vector<int32_t> Gx;
  std::vector<int32_t> Gy;
  int32_t Width = 0;
  int32_t Height = 0;
  // The high threshold the trace used.
  int32_t High = 0;

  // The thresholds a level (0..100, higher finds fainter lines) gives.
  struct Thresholds {
    int32_t High = 0;
    int32_t Low = 0;
    // How far above its neighbourhood's mean gradient a strong pixel must be.
    float K = 0;
    float HalfK = 0;
    bool operator==(const Thresholds&) const = default;
  };
  static Thresholds ThresholdsFor(int32_t level);

  // Pixel classes between thinning and hysteresis.
  static constexpr uint8_t None = 0;
  static constexpr uint8_t Weak = 1;
  static constexpr uint8_t Strong = 2;

  // Traces the source blurred with sigma. Chains shorter than minimumLength
  // pixels are dropped; radius is the half size of the neighbourhood whose
  // mean gradient a pixel must exceed. Parallel loops follow the context's
  // cancellation; no checkpoint and no progress of its own.
  static Contours Trace(const PixelBuffer& source, float sigma, int32_t level, int32_t minimumLength,
                        int32_t radius, const EffectContext& context);

  // The hysteresis on a class map: every 8-connected group of weak and strong
  // pixels that holds a strong one and at least minimumLength pixels becomes
  // edge. The class map is used up (visited pixels are marked).
  static std::vector<uint8_t> KeepChains(std::vector<uint8_t>& classes, int32_t width, int32_t height,
                                         int32_t minimumLength);

  // The line radius at a pixel for a base radius: wider where the gradient
  // turns within the pixel's 3 x 3 block (corners, curls).
  int32_t LineWidth(int32_t index, int32_t width) const;

  // Darkens the map (this trace's size) with one mark centred on (x, y):
  // a soft disc of radius + soft over the square of half size extent, or for
  // radius 0 a 3 x 3 mark (centre value, sides and corners scaled). Cells
  // outside the picture are skipped; a cell only ever gets darker.
  void Stamp(std::vector<uint8_t>& map, int32_t x, int32_t y, int32_t radius, int32_t value, double soft,
             int32_t extent, double side, double corner) const;

  // The finished ink map (0 none .. 255 full) of the source's contours at a
  // level and a weight (0..100, thicker and darker lines); used as passed.
  static std::vector<uint8_t> Detect(const PixelBuffer& source, int32_t level, int32_t weight,
                                     const EffectContext& context);

  // The chain length and neighbourhood radius Detect traces with.
  struct DetectSettings {
    int32_t MinimumLength = 0;
    int32_t Radius = 0;
    int32_t BaseWidth = 0;
    float LevelFactor = 0;
    float WeightFactor = 0;
    bool operator==(const DetectSettings&) const = default;
  };
  static DetectSettings DetectSettingsFor(int32_t width, int32_t height, int32_t level, int32_t weight);
};

}  // namespace gr
