// The one picture type: premultiplied 0xAARRGGBB pixels (bytes B, G, R, A in
// memory), row-major without padding. Pixel (x, y) is Pixels[y * Width + x].
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace gr {

class PixelBuffer {
 public:
  std::vector<uint32_t> Pixels;
  int32_t Width = 0;
  int32_t Height = 0;

  PixelBuffer() = default;
  // A transparent picture of that size.
  PixelBuffer(int32_t width, int32_t height)
      : Pixels(static_cast<size_t>(width) * static_cast<size_t>(height)), Width(width), Height(height) {}

  // The simple reader (JPEG, PNG, WebP, GIF, BMP). IoError "cannot decode "
  // + path when the file yields no picture; PictureTooLargeException when
  // its size is over the pixel limit, checked before decoding.
  static PixelBuffer Load(const std::filesystem::path& path);
  // The simple writer: JPEG at the quality (1-100) when the path ends in
  // ".jpg" or ".jpeg" in any case, PNG otherwise; no resolution is stored.
  void Save(const std::filesystem::path& path, int quality) const;
};

}  // namespace gr
