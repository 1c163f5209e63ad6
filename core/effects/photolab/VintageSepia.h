// Vintage / Sepia (effect 402): an aged photograph. A soft blur, partial
// desaturation, a sepia tone, film grain of hashed noise and an embedded
// film texture, and a darkening vignette centred on the whole picture. The
// grain noise, the vignette and the row drivers are shared with the retro
// film effect. Both entries (rows one after another, rows in parallel) give
// the same picture.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace VintageSepia {

// The embedded film texture as grey bytes, with its integer mean.
struct Texture {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Mean = 0;
  std::vector<uint8_t> Grey;
};
// Decoded on first use and kept; IoError when the asset cannot be read.
const Texture& FilmTexture();

// The hashed grain noise at (x, y): -256 .. 255.
int32_t Noise(int32_t x, int32_t y);

// A darkening towards the corners of the whole picture: the centre and the
// radii come from the full size and the crop offset of the run.
struct Vignette {
  int32_t Amount = 0;  // 0 .. 100
  float Cx = 0, Cy = 0;
  float Inner = 0, Inner2 = 0, Span = 0.001f, Depth = 0;
  static Vignette For(int32_t amount, const EffectContext& context, int32_t width, int32_t height);
  // The factor a channel is multiplied by at (x, y); 1 inside the inner radius.
  float Factor(int32_t x, int32_t y) const;
};

struct Settings {
  int32_t Colour = 0;  // m, of 256
  int32_t Sepia = 0;   // o, of 256
  int32_t Grain = 0;
  int32_t Amplitude = 0;
  Vignette Shade;
  const Texture* Film = nullptr;  // only with grain
};
Settings Setup(int32_t p1, int32_t p2, int32_t p3, int32_t p4, const EffectContext& context, int32_t width,
               int32_t height);

// Transforms one row in place.
void ProcessRow(uint32_t* row, int32_t width, int32_t y, const Settings& settings);

// The last steps of a pixel of both film effects: the vignette on the
// straight channels, premultiplication by the kept alpha and the store
// (through std::atomic_ref, as a live view may be reading the row).
void StorePixel(uint32_t* row, int32_t x, int32_t y, int32_t alpha, int32_t (&channels)[3], const Vignette& shade);

// Runs a row transform over the picture: one row after another with a
// checkpoint before each (progress every 64 rows), or rows in parallel with
// a shared count of finished rows reporting every 64th.
void EachRow(PixelBuffer& picture, const EffectContext& context, bool parallel,
             const std::function<void(uint32_t* row, int32_t y)>& transform);

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);
PixelBuffer ApplyParallel(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                          EffectContext& context);

}  // namespace VintageSepia
}  // namespace gr
