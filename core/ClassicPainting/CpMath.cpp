#include "core/ClassicPainting/CpMath.h"

#include <cmath>
#include <cstdint>

#include "core/image/StableMath.h"
#include "core/image/StableMathInternal.h"

namespace gr::CpMath {

float Curve(float a, float b) {
  if (b == 0) return 1;
  if (a == 0 && b > 0) return 0;
  if (std::trunc(b) == b && std::fabs(static_cast<double>(b)) <= 2147483647.0) {
    float result = StableMath::detail::IntegerPower<float>(
        a, static_cast<uint32_t>(std::fabs(static_cast<double>(b))));
    return b < 0 ? static_cast<float>(1.0 / static_cast<double>(result)) : result;
  }
  return static_cast<float>(StableMath::Exp(StableMath::Log(static_cast<double>(a)) *
                                            static_cast<double>(b)));
}

}  // namespace gr::CpMath
