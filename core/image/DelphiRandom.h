// The 32-bit linear congruential generator behind the older effects' random
// decisions. The same seed gives the same sequence on every machine; every
// draw advances the state exactly once. Not for use from several threads.
#pragma once

#include <cstdint>

namespace gr {

class DelphiRandom {
 public:
  explicit DelphiRandom(int32_t seed) : Seed(seed) {}

  // A draw in [0, n) for n >= 0 (n = 0 gives 0); a negative n counts as n + 2^32.
  int32_t Next(int32_t n) {
    Step();
    return static_cast<int32_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(Seed)) * static_cast<uint32_t>(n)) >> 32);
  }

  // A real draw in [0, 1): the unsigned state times 2^-32.
  double NextDouble() {
    Step();
    return static_cast<double>(static_cast<uint32_t>(Seed)) * 2.3283064365386963e-10;
  }

  // Advances the state as count draws would, in a number of steps that
  // grows with the bits of count, so that a worker can start its share of
  // a long run of draws where the draws before it leave the generator.
  void Skip(uint64_t count) {
    uint32_t mul = 1u, add = 0u;                      // the map of the steps taken so far
    uint32_t stepMul = 134775813u, stepAdd = 1u;      // the map of 2^k steps
    for (; count != 0; count >>= 1) {
      if (count & 1u) mul *= stepMul, add = add * stepMul + stepAdd;
      stepAdd *= stepMul + 1u;
      stepMul *= stepMul;
    }
    Seed = static_cast<int32_t>(static_cast<uint32_t>(Seed) * mul + add);
  }

  // The whole state, wrapping modulo 2^32.
  int32_t Seed;

 private:
  void Step() { Seed = static_cast<int32_t>(static_cast<uint32_t>(Seed) * 134775813u + 1u); }
};

}  // namespace gr
