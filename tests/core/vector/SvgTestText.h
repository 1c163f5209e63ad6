// Text helpers for the SVG reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gr::test {

// Standard Base64 with padding.
inline std::string Base64(const std::vector<uint8_t>& bytes) {
  // The 64 digits stand in value order, so a 6-bit group is its own index; the array's closing
  // null lies at index 64, beyond the mask of 63.
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes missing from the last group count as zero bits: {0xFF, 0x00} gives v = 0xFF0000,
    // digits 63, 48 and 0, and the text "/wA=".
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    text += alphabet[v >> 18 & 63];
    text += alphabet[v >> 12 & 63];
    text += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return text;
}

}  // namespace gr::test
