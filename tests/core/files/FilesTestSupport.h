// Helpers of the picture-file tests: generated pictures, file bytes and PNG
// chunk parsing; scratch folders come from support/TempDir.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/files/PixelPacking.h"
#include "support/TempDir.h"
#include "core/image/PixelBuffer.h"

namespace gr::testing_files {

// Bytes come through stream buffer iterators, which skip no whitespace, so binary data arrives
// unchanged. A file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before, so a test can reuse one name. The stream closes on return,
// so the bytes are written out before a reader opens the path.
inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An opaque picture with smooth gradients and a few hard edges; with
// translucent set, alpha varies over the picture (0 and 255 included).
inline PixelBuffer Pattern(int width, int height, bool translucent = false) {
  PixelBuffer buffer(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The ramp reaches 255 in the last column: at width 48, x = 1 gives 5 and x = 47 gives 255.
      // The max keeps a picture one pixel wide from dividing by zero.
      uint32_t r = static_cast<uint32_t>(x * 255 / std::max(1, width - 1));
      uint32_t g = static_cast<uint32_t>(y * 255 / std::max(1, height - 1));
      // Squares of 8 x 8 pixels alternate: (8, 0) gives 200, (8, 8) gives 30 again.
      uint32_t b = ((x / 8 + y / 8) % 2) ? 200 : 30;
      // Wraps at 256: (0, 0) is fully transparent and (29, 4) gives 203 + 52 = 255.
      uint32_t a = translucent ? static_cast<uint32_t>((x * 7 + y * 13) % 256) : 255;
      buffer.Pixels[static_cast<size_t>(y) * width + x] = PixelPacking::Premultiply(r, g, b, a);
    }
  }
  return buffer;
}

// The largest gap in any one byte of a pixel, alpha included: 0xFF102030 against 0xFF10202C gives
// 4. Pixels beyond the shorter buffer are ignored and widths are not compared, so callers check
// the size themselves.
inline int MaxChannelDifference(const PixelBuffer& a, const PixelBuffer& b) {
  int worst = 0;
  for (size_t i = 0; i < a.Pixels.size() && i < b.Pixels.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      int d = std::abs(static_cast<int>(a.Pixels[i] >> shift & 0xFF) - static_cast<int>(b.Pixels[i] >> shift & 0xFF));
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// Crc is the value stored in the file; PngChunks does not compute it again.
struct Chunk {
  std::string Type;
  std::vector<uint8_t> Data;
  uint32_t Crc;
};

// Needs four readable bytes at p. Widening before the shift keeps a top byte of 0x80 or more out
// of the sign bit of an int.
inline uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The chunks of a PNG file after its signature.
inline std::vector<Chunk> PngChunks(const std::vector<uint8_t>& file) {
  std::vector<Chunk> chunks;
  size_t p = 8;
  // Twelve bytes are the least a chunk takes: length, type and checksum, four each.
  while (p + 12 <= file.size()) {
    const uint32_t length = Big32(&file[p]);
    Chunk chunk;
    chunk.Type.assign(reinterpret_cast<const char*>(&file[p + 4]), 4);
    chunk.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(p + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(p + 8 + length));
    chunk.Crc = Big32(&file[p + 8 + length]);
    chunks.push_back(std::move(chunk));
    // An IHDR with 13 data bytes moves p from 8 to 33, where the next length starts.
    p += 12 + length;
  }
  return chunks;
}

}  // namespace gr::testing_files
