// Brushstrokes 2: a coarse underpainting with a large bristle brush at half
// size, then 501 passes of short curved strokes placed where the painting
// differs most from the photo and following its gradients; from the
// fifteenth pass on each stroke is kept only when it brings the painting
// closer to the photo. A sharpening and a saturation pass finish it. The
// strokes are painted on the calling thread; the gradient field and the tile
// errors run over rows in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace BristleStrokes {

// One bristle brush: its alpha per pixel and the alpha repeated in all four
// bytes of a word.
struct Bristles {
  std::vector<uint8_t> Alpha;
  std::vector<uint32_t> Pixels;
  int32_t Width = 0, Height = 0;
};
// The three brushes (80 x 80, 54 x 56, 38 x 39), built once per process.
const std::vector<Bristles>& Brushes();

struct Field {
  std::vector<int32_t> Magnitude;
  std::vector<float> Angle;
};
// Scharr gradients of the strongest channel; flat pixels get random angles.
Field RandomAngles(const PixelBuffer& source, DelphiRandom& random, const EffectContext& context);

// Strokes per pass at the given iterations (0..100) and size.
int64_t StrokesPerPass(int32_t iterations, int32_t width, int32_t height);

// Parameters: brush size, iterations, abstraction, saturation, opacity
// (defaults 50, 30, 25, 60, 70), each clamped to 0..100.
PixelBuffer Apply(const PixelBuffer& source, int32_t brushSize, int32_t iterations, int32_t abstraction,
                  int32_t saturation, int32_t opacity, EffectContext& context);

// What one run did, for the tests.
struct Counts {
  int32_t UnderpaintWidth = 0, UnderpaintHeight = 0;  // 0 when a background replaced it
  int64_t Strokes = 0;                                // strokes started
  std::vector<int64_t> StrokesInPass;                 // per pass
  int64_t Undone = 0;
  int64_t Kept = 0;                                   // checked and kept
  int64_t CheckedEarly = 0;                           // checked before pass 15
  bool FastBlend = false;
  int32_t SharpenAmount = 0;
  bool SaturationPass = false;
  int32_t SaturationAmount = 0;  // what the pass was given (its factor is 1 + amount / 100)
};
PixelBuffer Paint(const PixelBuffer& source, int32_t brushSize, int32_t iterations, int32_t abstraction,
                  int32_t saturation, int32_t opacity, EffectContext& context, Counts* counts);

}  // namespace BristleStrokes
}  // namespace gr
