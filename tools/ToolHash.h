// The reproducible hash the asset generators draw their noise from.
#pragma once

#include <cstdint>

namespace tools {

// A hash of two integers and a salt to [0, 1).
inline double Hash(uint32_t a, uint32_t b, uint32_t salt) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h / 4294967296.0;
}

}  // namespace tools
