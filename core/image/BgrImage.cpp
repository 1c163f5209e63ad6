/*
 * Converts between packed premultiplied pixels and 24-bit straight colour with separate alpha.
 * FromPixelBuffer splits a picture into the two parts and ToPixelBuffer joins them again; both
 * check the lengths first and throw ArgumentError before touching pixels that do not fit.
 */
#include "core/image/BgrImage.h"

#include <algorithm>
#include <string>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"

namespace gr {

BgrImage::BgrImage(int32_t width, int32_t height)
    : Data(ZeroedVector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 3)),
      Width(width),
      Height(height),
      Stride(3 * width) {}

BgrImage BgrImage::Clone() const {
  BgrImage copy;
  const size_t bytes = static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3;
  copy.Data.reserve(bytes);
  // Comes between reserving and filling, so that the advice is given before the copy first writes
  // to the memory.
  AdviseLargePages(copy.Data.data(), bytes);
  // Data is public and may have another length: surplus bytes are left out, and the resize below
  // fills missing ones with zeros.
  copy.Data.assign(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(std::min(Data.size(), bytes)));
  copy.Data.resize(bytes);
  copy.Width = Width, copy.Height = Height, copy.Stride = 3 * Width;
  return copy;
}

BgrImage::Converted BgrImage::FromPixelBuffer(const PixelBuffer& buffer) {
  // The 24-bit picture is made for Width x Height pixels; a pixel list of
  // another length would be read or written past one of the two arrays.
  if (buffer.Width < 0 || buffer.Height < 0 ||
      buffer.Pixels.size() != static_cast<size_t>(buffer.Width) * static_cast<size_t>(buffer.Height)) {
    throw ArgumentError("a " + std::to_string(buffer.Width) + " x " + std::to_string(buffer.Height) +
                        " picture cannot hold " + std::to_string(buffer.Pixels.size()) + " pixels");
  }
  // One pixel that is not opaque is enough to unpremultiply the whole picture and give it an alpha
  // list.
  bool opaque = std::all_of(buffer.Pixels.begin(), buffer.Pixels.end(), PixelBuffer::IsOpaque);
  Converted result;
  result.Image = BgrImage(buffer.Width, buffer.Height);
  std::vector<uint32_t> straight;
  if (!opaque) {
    straight = buffer.ReadUnpremultiplied();
    result.Alpha.emplace(buffer.Pixels.size());
  }
  const std::vector<uint32_t>& values = opaque ? buffer.Pixels : straight;
  uint8_t* data = result.Image.Data.data();
  for (size_t j = 0; j < values.size(); ++j) {
    uint32_t v = values[j];
    // Blue is the lowest byte of a packed pixel, so 0xFF102030 is stored as 0x30, 0x20, 0x10.
    data[3 * j] = static_cast<uint8_t>(v);
    data[3 * j + 1] = static_cast<uint8_t>(v >> 8);
    data[3 * j + 2] = static_cast<uint8_t>(v >> 16);
    if (result.Alpha) (*result.Alpha)[j] = static_cast<uint8_t>(v >> 24);
  }
  return result;
}

PixelBuffer BgrImage::ToPixelBuffer(int32_t width, int32_t height,
                                    const std::optional<std::vector<uint8_t>>& alpha) const {
  // Negative sides count as 0 so that the casts cannot wrap; fits rejects them next.
  size_t count = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  // The last row needs only its pixels, not a full stride: 5 x 2 pixels with a stride of 16 need
  // 16 + 15 = 31 bytes.
  bool fits = width >= 0 && height >= 0 &&
              (count == 0 || static_cast<size_t>(height - 1) * Stride + size_t{3} * width <= Data.size());
  if (!fits || (alpha && alpha->size() < count)) {
    throw ArgumentError("a " + std::to_string(width) + " x " + std::to_string(height) +
                        " picture does not fit the 24-bit data or its alpha");
  }
  PixelBuffer result(width, height);
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* row = Data.data() + static_cast<size_t>(i) * Stride;
    uint32_t* out = result.Pixels.data() + static_cast<size_t>(i) * width;
    const uint8_t* rowAlpha = alpha ? alpha->data() + static_cast<size_t>(i) * width : nullptr;
    for (int32_t j = 0; j < width; ++j) {
      uint32_t a = rowAlpha ? rowAlpha[j] : 255;
      // A channel of 200 with alpha 128 gives 25600 / 255 = 100. The result cannot exceed a, as
      // premultiplied colour requires.
      uint32_t b = row[3 * j] * a / 255;
      uint32_t g = row[3 * j + 1] * a / 255;
      uint32_t r = row[3 * j + 2] * a / 255;
      out[j] = b | g << 8 | r << 16 | a << 24;
    }
  }
  return result;
}

}  // namespace gr
