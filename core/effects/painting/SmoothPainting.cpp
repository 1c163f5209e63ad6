#include "core/effects/painting/SmoothPainting.h"

namespace gr::SmoothPainting {

int32_t ChannelSum(uint32_t pixel) {
  return static_cast<int32_t>(((pixel >> 16) & 0xFFu) + ((pixel >> 8) & 0xFFu) + (pixel & 0xFFu));
}

}  // namespace gr::SmoothPainting
