// The fallback decoder and the reduced decoding of very large pictures:
// JPEG, PNG, WebP, GIF, BMP, TIFF and AVIF, first frame or page only,
// optionally reduced so that the longer side is at most a given size. A
// reduced picture is averaged while its rows are decoded, so the full-size
// picture is never held.
#pragma once

#include <filesystem>
#include <optional>

#include "core/files/PictureReader.h"
#include "core/image/PixelBuffer.h"

namespace gr::WicDecoder {

// The picture, or none when no decoder reads the file (missing, unknown,
// damaged, out of memory). maxSide < 1 means no scaling. With maxSide ≥ 1
// the scale is r = min(1, maxSide / max(w, h)) and the new size is
// round(r·w) × round(h·r) (ties to even, at least 1); a picture is never
// enlarged. A result over the pixel limit is none. formats narrows the
// decoders tried. A picture whose file gives it an orientation (EXIF in
// JPEG and WebP, the TIFF tag) comes out upright, and the sizes are the
// upright ones.
std::optional<PixelBuffer> Decode(const std::filesystem::path& path, int maxSide,
                                  unsigned formats = AllFormats);

// The same for a reader already opened on the file.
std::optional<PixelBuffer> DecodeReader(PictureReader& reader, int maxSide);

// The reduced size for a picture and a maximum side, as Decode computes it.
std::pair<int, int> ReducedSize(int width, int height, int maxSide);

}  // namespace gr::WicDecoder
