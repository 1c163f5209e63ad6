/*
 * Finds the orientation by reading the byte order, following the offset to the first directory and
 * scanning its entries for the tag. Offsets count from the TIFF header, so the prefix is cut off
 * first. The read lambda checks no bounds; each call relies on a size test made before it.
 */
#include "core/files/ExifOrientation.h"

#include <cstring>

namespace gr {

int ExifOrientation(std::span<const uint8_t> exif) {
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  if (exif.size() < 8) return 1;
  const bool little = exif[0] == 'I' && exif[1] == 'I';
  if (!little && !(exif[0] == 'M' && exif[1] == 'M')) return 1;
  auto read = [&](size_t at, int bytes) -> uint32_t {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = exif[at + static_cast<size_t>(i)];
      value |= little ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
    }
    return value;
  };
  if (read(2, 2) != 42) return 1;
  const size_t directory = read(4, 4);
  if (directory > exif.size() || exif.size() - directory < 2) return 1;
  const size_t entries = read(directory, 2);
  for (size_t i = 0; i < entries; ++i) {
    // The entries follow the two-byte count: with the directory at 8, they start at 10, 22, 34 and
    // so on.
    const size_t entry = directory + 2 + 12 * i;
    if (entry + 12 > exif.size()) break;
    if (read(entry, 2) != 0x0112) continue;
    // A SHORT, stored in the first two bytes of the value field.
    if (read(entry + 2, 2) != 3 || read(entry + 4, 4) < 1) return 1;
    const uint32_t orientation = read(entry + 8, 2);
    return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
  }
  return 1;
}

}  // namespace gr
