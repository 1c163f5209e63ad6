/*
 * Creates, copies and cuts pictures, converts between premultiplied and straight colour, and looks
 * for a plain background. A new picture starts as zeroes, which is transparent, and the other
 * methods either fill such a picture or only read. Width, Height and the length of Pixels are
 * separate public fields, so code that changes one must keep the others in step.
 */
#include "core/image/PixelBuffer.h"

#include <algorithm>
#include <string>

#include "core/Errors.h"
#include "core/image/LargeVectors.h"

namespace gr {

// Pictures are asked for with large pages: a fresh picture is first written
// much faster that way on machines where each small page costs a fault.
PixelBuffer::PixelBuffer(int32_t width, int32_t height)
    : Pixels(ZeroedVector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))),
      Width(width),
      Height(height) {}

PixelBuffer PixelBuffer::Clone() const {
  PixelBuffer copy;
  copy.Pixels = CopiedVector(Pixels);
  copy.Width = Width;
  copy.Height = Height;
  return copy;
}

PixelBuffer PixelBuffer::Crop(int32_t x, int32_t y, int32_t width, int32_t height) const {
  // 64-bit sums so that a huge offset cannot wrap back inside the picture.
  if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t{x} + width > Width ||
      int64_t{y} + height > Height) {
    throw ArgumentError("crop rectangle (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                        std::to_string(width) + " x " + std::to_string(height) +
                        ") lies outside the " + std::to_string(Width) + " x " +
                        std::to_string(Height) + " picture");
  }
  PixelBuffer result(width, height);
  for (int32_t i = 0; i < height; ++i) {
    // Pixel (x, y + i) of the source; the index is formed in size_t so that large pictures do not
    // overflow 32 bits.
    auto from = Pixels.begin() + (static_cast<size_t>(y + i) * Width + x);
    std::copy(from, from + width, result.Pixels.begin() + static_cast<size_t>(i) * width);
  }
  return result;
}

std::vector<uint32_t> PixelBuffer::ReadUnpremultiplied() const {
  std::vector<uint32_t> result = ZeroedVector<uint32_t>(Pixels.size());
  for (size_t i = 0; i < Pixels.size(); ++i) {
    uint32_t p = Pixels[i];
    uint32_t a = p >> 24;
    if (a == 255) {
      result[i] = p;
      continue;
    }
    if (a == 0) {
      result[i] = 0;
      continue;
    }
    // Adding a / 2 before dividing rounds to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 =
    // 128. The cap at 255 matters when a colour byte is larger than its alpha, as it would
    // otherwise spill into the next channel.
    auto straight = [a](uint32_t c) { return std::min<uint32_t>((c * 255 + a / 2) / a, 255); };
    result[i] = straight(p & 0xFF) | straight((p >> 8) & 0xFF) << 8 | straight((p >> 16) & 0xFF) << 16 |
                a << 24;
  }
  return result;
}

PixelBuffer PixelBuffer::FromUnpremultiplied(const std::vector<uint32_t>& straight, int32_t width,
                                             int32_t height) {
  PixelBuffer result(width, height);
  // A longer input is accepted and its extra pixels are ignored.
  if (straight.size() < result.Pixels.size()) throw ArgumentError("too few pixels for the picture size");
  for (size_t i = 0; i < result.Pixels.size(); ++i) {
    const uint32_t p = straight[i];
    const uint32_t a = p >> 24;
    if (a == 255 || a == 0) {
      result.Pixels[i] = a == 0 ? 0 : p;
      continue;
    }
    // Adding 127 rounds to nearest: c = 128 at a = 128 gives 16511 / 255 = 64.
    auto scaled = [a](uint32_t c) { return (c * a + 127) / 255; };
    result.Pixels[i] = a << 24 | scaled((p >> 16) & 0xFF) << 16 | scaled((p >> 8) & 0xFF) << 8 | scaled(p & 0xFF);
  }
  return result;
}

std::optional<uint32_t> PixelBuffer::UniformColour() const {
  if (Width <= 0 || Height <= 0 || Pixels.size() < static_cast<size_t>(Width) * Height) return std::nullopt;
  auto at = [this](int64_t row, int64_t column) { return Pixels[static_cast<size_t>(row * Width + column)]; };
  // This is the grid's first sample. As each later one must equal it, testing its opacity alone is
  // enough.
  uint32_t reference = at(Height / 64, Width / 64);
  if (!IsOpaque(reference)) return std::nullopt;
  for (int64_t i = 0; i < 32; ++i) {
    // Samples sit in the middle of 32 equal bands: a height of 640 gives rows 10, 30, up to 630.
    // Pictures under 32 rows repeat some rows, and details between samples go unnoticed.
    int64_t row = (int64_t{Height} * (2 * i + 1)) / 64;
    for (int64_t j = 0; j < 32; ++j) {
      int64_t column = (int64_t{Width} * (2 * j + 1)) / 64;
      if (at(row, column) != reference) return std::nullopt;
    }
  }
  return reference;
}

}  // namespace gr
