// Pencil Sketch 1 (id 100): the picture is turned by 30 degrees, every pixel
// is drawn either as an edge stroke or shaded with a row of the embedded
// pencil texture chosen by its brightness, and the drawing is turned back,
// so the shading strokes run diagonally.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {
class EffectContext;
}

namespace gr::PencilSketch1 {

struct Settings {
  int32_t EdgeThreshold = 0;  // p1, unclamped
  int32_t EdgeDarkness = 0;   // p2, unclamped: an edge stroke subtracts 4 x p2
  int32_t Brightness = 0;     // round(p3 * 2.55)
  int32_t Contrast = 0;       // round(p4 * 1.28)
  int32_t ColourShare = 0;    // p5 clamped to 0 ... 100

  static Settings From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);
  bool operator==(const Settings&) const = default;
};

// The size of a width x height picture turned by 30 degrees:
// ceiling(w cos + h sin) x ceiling(w sin + h cos).
struct Size {
  int32_t Width = 0, Height = 0;
  bool operator==(const Size&) const = default;
};
Size TurnedSize(int32_t width, int32_t height);

// The pencil texture as grey bytes: column x is the tone for a grey of
// about x / 2, dark on the left and white on the right.
struct Texture {
  std::vector<uint8_t> Grey;
  int32_t Width = 0, Height = 0;
};

// The embedded "PencilTexture.jpg", decoded once and shared for the life
// of the process.
const Texture& SharedTexture();
// Decodes the embedded texture anew.
Texture LoadTexture();

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// The effect with a given texture (at least 3 x 4 pixels).
PixelBuffer Draw(const PixelBuffer& source, const Settings& settings, const Texture& texture,
                 EffectContext& context);

// The picture turned about its centre by the angle and scaled, drawn with
// Mitchell sampling into a transparent target of the given size. The
// target comes back premultiplied, or in straight colour with readBack.
PixelBuffer Rotate(const PixelBuffer& image, int32_t targetWidth, int32_t targetHeight, float angle, bool readBack,
                   float scale);

}  // namespace gr::PencilSketch1
