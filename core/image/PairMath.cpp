/*
 * Fills the table of per-index steps that the pair and four-lane exponentials look up, and tells
 * callers once per process whether AVX2 is there.
 */
#include "core/image/PairMath.h"

#include "core/image/StableMathInternal.h"

namespace gr::PairMath {

static_assert(StableMath::detail::kExpTableFirst == -23 && StableMath::detail::kExpTableSize == 69);

bool HasFourLanes() {
#if defined(__SSE2__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

Exponential::Exponential() {
  for (int j = StableMath::detail::kExpTableFirst; j <= StableMath::detail::kExpTableLast; ++j) {
    const StableMath::detail::ExpEntry& entry = StableMath::detail::ExpTable(j);
    // E takes the rounded sum of entry plus one, and F the part that rounding lost.
    double s = entry.Hi + 1;
    double f = (entry.Hi - (s - 1)) + entry.Lo;
    double e = s + f;
    f = f - (e - s);
    Steps[j - kFirst] = {e, f};
  }
}

}  // namespace gr::PairMath
