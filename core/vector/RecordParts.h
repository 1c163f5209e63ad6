// Equality, hashing and printing helpers shared by the records of vector
// pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/vector/SharedArray.h"

namespace gr::RecordParts {

// Float equality in which NaN equals NaN (and 0 equals -0).
inline bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

inline bool SameFloat(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || SameFloat(*a, *b);
}

// A hash consistent with SameFloat: every NaN hashes alike, and so do 0, -0.
inline size_t FloatHash(float v) {
  if (std::isnan(v)) return 0x7FC00000u;
  if (v == 0.0f) return 0;
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline void Mix(size_t& seed, size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); }

template <typename T>
size_t Identity(const std::shared_ptr<T>& pointer) {
  return std::hash<const void*>()(static_cast<const void*>(pointer.get()));
}

// "Name[count]", or "null" for a missing array.
template <typename T>
std::string ArrayText(const char* name, const SharedArray<T>& array) {
  return array ? std::string(name) + "[" + std::to_string(array->size()) + "]" : std::string("null");
}

std::string FloatText(float v);

}  // namespace gr::RecordParts
