// The one picture type: premultiplied 0xAARRGGBB pixels (bytes B, G, R, A in
// memory), row-major without padding. Pixel (x, y) is Pixels[y * Width + x].
// The layout is Cairo's CAIRO_FORMAT_ARGB32, so a surface can wrap Pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace gr {

class PixelBuffer {
 public:
  std::vector<uint32_t> Pixels;
  int32_t Width = 0;
  int32_t Height = 0;

  PixelBuffer() = default;
  // A transparent picture of that size.
  PixelBuffer(int32_t width, int32_t height);

  // A pixel is opaque when its value is at least 0xFF000000; every opacity
  // test of the program is this comparison.
  static constexpr bool IsOpaque(uint32_t pixel) { return pixel >= 0xFF000000u; }

  // A new buffer with a copy of the pixels.
  PixelBuffer Clone() const;

  // A new width x height buffer whose row i is the source row y + i from
  // column x. The rectangle must lie inside the picture (ArgumentError).
  PixelBuffer Crop(int32_t x, int32_t y, int32_t width, int32_t height) const;

  // Decodes a picture file (JPEG, PNG, WebP, GIF, BMP); IoError "cannot
  // decode " + path when it yields no picture, PictureTooLargeException when
  // its size is over the pixel limit (checked before decoding). Defined with
  // the picture codecs.
  static PixelBuffer Load(const std::filesystem::path& path);

  // The simple writer for brush pictures: JPEG with the quality (1-100) when
  // the name ends in .jpg or .jpeg (any case), else PNG. Defined with the
  // picture codecs.
  void Save(const std::filesystem::path& path, int quality) const;

  // The pixels with straight (unpremultiplied) colour: c * 255 / a rounded to
  // nearest, 0 where alpha is 0.
  std::vector<uint32_t> ReadUnpremultiplied() const;
  // The inverse: a width x height picture from straight 0xAARRGGBB pixels,
  // each colour byte scaled by its alpha and rounded to nearest.
  static PixelBuffer FromUnpremultiplied(const std::vector<uint32_t>& straight, int32_t width, int32_t height);

  // The single colour of a plain opaque canvas, found on a 32 x 32 grid of
  // samples; nothing for a translucent, varied or empty picture.
  std::optional<uint32_t> UniformColour() const;

  bool operator==(const PixelBuffer&) const = default;
};

}  // namespace gr
