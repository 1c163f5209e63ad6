// The library encoders: JPEG through libjpeg-turbo, WebP through libwebp
// and PNG through libpng, each from a premultiplied buffer to the bytes of a
// file in memory. The program's own PNG writer (with the resolution chunk
// and parallel compression) is PictureFile::WritePng.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr::PictureEncoders {

// Baseline JPEG at the quality (1..100), 4:2:0 chroma, with the library's
// JFIF header; alpha is dropped, so translucent pixels come out as if over
// black. None when the picture is empty or the encoder fails.
std::optional<std::vector<uint8_t>> EncodeJpeg(const PixelBuffer& buffer, int quality);

// Lossy WebP at the quality (0..100) with straight alpha when the picture
// has any. None when the picture is empty or the encoder fails.
std::optional<std::vector<uint8_t>> EncodeWebp(const PixelBuffer& buffer, int quality);

// PNG with libpng's defaults (zlib level 6, adaptive filters), RGB when
// every pixel is opaque, else RGBA with straight colours; no resolution.
std::optional<std::vector<uint8_t>> EncodePng(const PixelBuffer& buffer);

}  // namespace gr::PictureEncoders
