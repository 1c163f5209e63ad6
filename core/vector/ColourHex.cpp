/*
 * Fills the digits from the right, lowest nibble at text[6], so text[0] keeps its '#'.
 */
#include "core/vector/ColourHex.h"

namespace gr {

std::string ColourToHex(uint32_t colour) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(7, '#');
  for (int i = 0; i < 6; ++i) text[6 - i] = digits[(colour >> (4 * i)) & 0xF];
  return text;
}

}  // namespace gr
