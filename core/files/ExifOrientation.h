// The orientation tag of EXIF data (the TIFF structure inside a JPEG's APP1
// segment or a WebP file's EXIF chunk): how the stored rows are to be turned
// or mirrored to stand upright, 1 (as stored) to 8.
#pragma once

#include <cstdint>
#include <span>

namespace gr {

// The orientation in EXIF data that starts with its TIFF header, or with
// "Exif" and two zero bytes before it; 1 when it has none or is damaged.
int ExifOrientation(std::span<const uint8_t> exif);

}  // namespace gr
