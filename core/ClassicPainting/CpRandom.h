// The xorshift generator of the classic painting engine: every random
// decision of a painting comes from one, so a picture depends only on seeds.
#pragma once

#include <cstdint>

namespace gr::ClassicPainting {

struct CpRandom {
  uint32_t State = 1;  // never 0

  explicit CpRandom(int32_t seed) {
    State = static_cast<uint32_t>(seed) * 0x9E3779B1u + 0x3C6EF35Fu;
    if (State == 0) State = 1;
  }

  // A float in [0, 1) with 24 random bits.
  float NextFloat() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return static_cast<float>(State >> 8) * 0x1p-24f;
  }
};

}  // namespace gr::ClassicPainting
