// Small 24-bit pictures for the tests of the older painting effects.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/effects/drawing/GeneratedScenes.h"
#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"

namespace gr::test {

inline BgrImage ToBgr(const PixelBuffer& picture) { return BgrImage::FromPixelBuffer(picture).Image; }

// Every pixel the colour (b, g, r).
inline BgrImage Flat(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
  BgrImage picture(w, h);
  for (size_t i = 0; i < picture.Data.size(); i += 3) picture.Data[i] = b, picture.Data[i + 1] = g, picture.Data[i + 2] = r;
  return picture;
}

// Pseudo-random bytes.
inline BgrImage Noise(int32_t w, int32_t h, uint32_t seed) {
  BgrImage picture(w, h);
  for (uint8_t& b : picture.Data) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return picture;
}

// The effect at 0, 100 and +-10^6 for every parameter, and at the given
// settings on the smallest pictures it paints, gives the same bytes with one
// and eight workers; settings beyond the range act as its ends.
inline void ExpectExtremeParameters(int32_t id, const std::vector<int32_t>& settings, int32_t thinHeight) {
  const std::vector<int32_t> low(5, 0), high(5, 100), below(5, -1000000), above(5, 1000000);
  for (const auto& parameters : {low, high, below, above}) ExpectSameWithOneAndEightWorkers(id, Scene(40, 30), parameters, 4);
  ExpectSameWithOneAndEightWorkers(id, Scene(3, 3), settings, 4);
  ExpectSameWithOneAndEightWorkers(id, Scene(3, thinHeight), settings, 4);
  const PixelBuffer photo = Scene(40, 30);
  EXPECT_EQ(RunWithCores(id, photo, above, 2), RunWithCores(id, photo, high, 2));
  EXPECT_EQ(RunWithCores(id, photo, below, 2), RunWithCores(id, photo, low, 2));
}

// FNV-1a of a picture's pixels, to pin an effect's output.
inline uint64_t Digest(const PixelBuffer& picture) {
  uint64_t hash = 14695981039346656037ull;
  for (uint32_t p : picture.Pixels) {
    for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((p >> shift) & 255u)) * 1099511628211ull;
  }
  return hash;
}

// The effect on photo with each parameter set, cores workers and the seed,
// gives the pinned digest of that set.
inline void ExpectPinnedDigests(int32_t id, const PixelBuffer& photo,
                                const std::vector<std::vector<int32_t>>& parameters,
                                const std::vector<uint64_t>& pinned, int cores, int32_t seed) {
  ASSERT_EQ(parameters.size(), pinned.size());
  for (size_t k = 0; k < parameters.size(); ++k) {
    const PixelBuffer result = RunWithCores(id, photo, parameters[k], cores, seed);
    EXPECT_EQ(Digest(result), pinned[k]) << k << ": " << Digest(result) << "ull";
  }
}

}  // namespace gr::test
