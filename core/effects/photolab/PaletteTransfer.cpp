#include "core/effects/photolab/PaletteTransfer.h"

#include "core/image/StableMath.h"

namespace gr::PaletteTransfer {

double SrgbToLinear(double c) {
  if (c <= 0.04045) return c / 12.92;
  return StableMath::Pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace gr::PaletteTransfer
