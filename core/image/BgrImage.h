// The 24-bit picture of the older effects: straight (unpremultiplied) colour,
// three bytes B, G, R per pixel, rows of Stride bytes. Alpha, when a picture
// has any, travels beside it as one byte per pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class BgrImage {
 public:
  std::vector<uint8_t> Data;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;

  BgrImage() = default;
  // A black picture of that size with Stride = 3 * width. A large one is
  // offered large pages: the older effects read their pictures at random
  // spots, and on small pages every row of a spot is another translation.
  BgrImage(int32_t width, int32_t height);

  // Same size, Stride = 3 * Width, a copy of the bytes.
  BgrImage Clone() const;

  struct Converted;

  // The picture in straight colour. An opaque picture is taken as it is and
  // has no alpha; otherwise colours are unpremultiplied and the alpha comes
  // back as Width * Height bytes. ArgumentError when the pixel list is not
  // Width * Height long.
  static Converted FromPixelBuffer(const PixelBuffer& buffer);

  // A width x height buffer, each channel premultiplied as c * a / 255
  // (truncating); a is the alpha byte when given, else 255.
  PixelBuffer ToPixelBuffer(int32_t width, int32_t height,
                            const std::optional<std::vector<uint8_t>>& alpha = std::nullopt) const;

  bool operator==(const BgrImage&) const = default;
};

struct BgrImage::Converted {
  BgrImage Image;
  std::optional<std::vector<uint8_t>> Alpha;
};

}  // namespace gr
